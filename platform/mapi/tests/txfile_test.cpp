/*
 * Checks that the store's files survive interrupted writes, damage and killed processes. Many
 * tests load a small fixture, rewrite the bytes of a book file before logging on, and then compare
 * the names and counters the session reports. An incomplete last transaction is dropped and
 * counted, whereas damage followed by further data fails the logon. Later tests run a helper
 * process against the same directory and kill it by letting its Process object go out of scope.
 * The environment variables that direct the helper are set just before it starts and cleared right
 * after.
 */
#include <fstream>
#include <set>
#include <sstream>

#include "mapitest.h"

using namespace mapitest;

namespace {

const char* kStore = R"(mapistub-fixture 1
profile "P" default
book sab shared "System Addresses"
book pab personal "Personal Address Book"
entry sab ann person
    3001001E "Ann"
)";

// Binary mode keeps the CRLF line ends that the tests compare. A file that does not exist reads as
// an empty string, which the polling loops below depend on.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the whole file. Callers append by passing the old content plus a suffix, which works
// because arguments are evaluated before the file is truncated. The temporary stream closes at the
// end of the statement, so the bytes are written out before the next call.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class PersistenceTest : public MapiTest {
protected:
    // Loads without logging on, so that a test can alter the files before the first session opens
    // them.
    void SetUp() override { Load(kStore); }
    std::string BookFile() const { return dir_.File("book-shared-1.msj"); }
};

TEST_F(PersistenceTest, StoreFilesAreTransactionsWithChecksums) {
    std::string book = ReadAll(BookFile());
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(book.rfind("tx 1 ", 0), 0u);
    // The stored entry differs from the fixture text: it carries an id, which later transactions
    // use to refer to the same entry.
    EXPECT_NE(book.find("entry sab ann person id=1\r\n    3001001E \"Ann\"\r\n"),
              std::string::npos);
    EXPECT_NE(ReadAll(dir_.File("catalog.msj")).find("book sab shared \"System Addresses\""),
              std::string::npos);
}

TEST_F(PersistenceTest, ATornLastTransactionIsCutOffAndCounted) {
    // A process killed while writing leaves the start of a transaction.
    WriteAll(BookFile(), ReadAll(BookFile()) + "tx 2 2 00000000\r\nentry sab bob per");
    ASSERT_EQ(Logon(), S_OK);
    // The logon succeeds and the tail is counted; bob, whose entry was cut off, does not appear.
    EXPECT_EQ(Counters().tornTails, 1u);
    EXPECT_EQ(Names(Contents("System Addresses")), std::vector<std::string>{"Ann"});
}

// The torn tail goes at the next logon, so that what is appended afterwards reads back.
TEST_F(PersistenceTest, SavesAfterATornTailReadBack) {
    WriteAll(BookFile(), ReadAll(BookFile()) + "tx 2 2 00000000\r\nentry sab bob per");
    ASSERT_EQ(Logon(), S_OK);
    IABContainer* sab = Book("System Addresses");
    SPropValue* props = nullptr;
    ULONG count = 0;
    // The container publishes the template for new mail users as a property, and CreateEntry needs
    // that entry id.
    SizedSPropTagArray(1, tags) = {1, {PR_DEF_CREATE_MAILUSER}};
    ASSERT_EQ(sab->GetProps(reinterpret_cast<SPropTagArray*>(&tags), 0, &count, &props), S_OK);
    IMAPIProp* entry = nullptr;
    ASSERT_EQ(sab->CreateEntry(props[0].Value.bin.cb,
                               reinterpret_cast<ENTRYID*>(props[0].Value.bin.lpb), 0, &entry),
              S_OK);
    // The entry id passed to CreateEntry lies inside this buffer, so it can be freed only after
    // the call.
    MAPIFreeBuffer(props);
    SPropValue name{};
    name.ulPropTag = PR_DISPLAY_NAME_A;
    name.Value.lpszA = const_cast<LPSTR>("Bea");
    ASSERT_EQ(entry->SetProps(1, &name, nullptr), S_OK);
    ASSERT_EQ(entry->SaveChanges(0), S_OK);
    entry->Release();
    // Read back as the file stands: no compaction on the way out.
    std::string saved = ReadAll(BookFile());
    // Ends the session by hand so that the same store can be opened again. The bytes captured
    // before are then put back, undoing whatever closing wrote. The framework calls TearDown once
    // more after the test.
    TearDown();
    WriteAll(BookFile(), saved);
    ASSERT_EQ(Logon(), S_OK);
    // No torn tail and both names present: the fragment was gone before Bea was appended.
    EXPECT_EQ(Counters().tornTails, 0u);
    EXPECT_EQ(Names(Contents("System Addresses")), (std::vector<std::string>{"Ann", "Bea"}));
}

TEST_F(PersistenceTest, ADamagedEarlierTransactionFailsTheLogon) {
    std::string book = ReadAll(BookFile());
    std::string damaged = book;
    // One changed letter leaves the structure intact but no longer matches the checksum.
    damaged[damaged.find("Ann")] = 'X';
    // The intact copy behind it keeps the damaged transaction from being the last one, so it
    // cannot pass for an interrupted write.
    WriteAll(BookFile(), damaged + book);
    EXPECT_EQ(Logon(), MAPI_E_CORRUPT_DATA);
}

TEST_F(PersistenceTest, ALaterCompleteTransactionReplacesTheEntry) {
    std::string body = "entry sab ann person id=1\r\n    3001001E \"Anna\"\r\n";
    char header[64];
    // The CRC-32 of the body, computed here the standard way.
    ULONG crc = 0xFFFFFFFF;
    // Works bit by bit with the reflected polynomial. The unsigned type keeps bytes above 127 from
    // being sign-extended into the upper bits.
    for (unsigned char c : body) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? 0xEDB88320 ^ (crc >> 1) : crc >> 1;
    }
    // The final inversion completes the CRC, written as eight upper-case hex digits.
    std::snprintf(header, sizeof header, "tx 2 2 %08lX\r\n", crc ^ 0xFFFFFFFF);
    WriteAll(BookFile(), ReadAll(BookFile()) + header + body);
    ASSERT_EQ(Logon(), S_OK);
    EXPECT_EQ(Counters().tornTails, 0u);
    // Both transactions use id=1, so the later one replaces Ann and does not add a second row.
    EXPECT_EQ(Names(Contents("System Addresses")), std::vector<std::string>{"Anna"});
}

TEST_F(PersistenceTest, BookFilesNoCatalogueNamesAreIgnored) {
    // The content is not a valid transaction, yet the logon succeeds, because a file the catalogue
    // does not name is counted and not loaded.
    WriteAll(dir_.File("book-personal-9.msj"), "garbage");
    ASSERT_EQ(Logon(), S_OK);
    EXPECT_EQ(Counters().orphanFiles, 1u);
}

} // namespace

namespace {

TEST_F(PersistenceTest, ADumpOfABookLoadsAsAFixture) {
    ASSERT_EQ(Logon(), S_OK);
    std::string dump = dir_.File("dump.txt");
    ASSERT_EQ(MapiStubDumpBook("System Addresses", dump.c_str()), S_OK);
    EXPECT_EQ(MapiStubDumpBook("Nothing", dump.c_str()), MAPI_E_NOT_FOUND);
    EXPECT_EQ(MapiStubFlush(), S_OK);
    std::string text = ReadAll(dump);
    size_t at = text.find("book sab shared \"System Addresses\" profiles=P ");
    ASSERT_NE(at, std::string::npos);
    // The 10 is the length of "profiles=P". The book now belongs to profile Q, which is declared
    // in front of the dump when it is loaded.
    text.replace(text.find("profiles=P", at), 10, "profiles=Q");
    TearDown();
    testkit::TempDir other;
    ASSERT_EQ(MapiStubLoadFixture(("profile \"Q\" default\n" + text).c_str(), other.Path().c_str()),
              S_OK);
    ASSERT_EQ(Logon(), S_OK);
    IMAPITable* table = Contents("System Addresses");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(Names(table), std::vector<std::string>{"Ann"});
    // Closes the session while its directory still exists; the local TempDir is destroyed before
    // the framework's own TearDown runs.
    TearDown();
}

} // namespace

namespace {

// A writer killed at any moment leaves every book readable with every save it acknowledged.
TEST_F(PersistenceTest, AWriterKilledWhileSavingLosesNoAcknowledgedSave) {
    std::string acks = dir_.File("acks");
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // A child process inherits the environment at its start, so the variable can be cleared as
        // soon as the process has been created.
        SetEnvironmentVariableA("MAPISTUB_ROOT", dir_.Path().c_str());
        {
            testkit::Process saver(testkit::ExecutableDir() + "mapi_store_holder.exe save \"" +
                                   acks + "\"");
            SetEnvironmentVariableA("MAPISTUB_ROOT", nullptr);
            ASSERT_TRUE(saver.Started());
            // Waits at most 600 * 20 ms, or 12 seconds. The threshold rises with the round, to
            // 400, 800 and then 1200 bytes, because the file keeps the acknowledgements of earlier
            // rounds.
            for (int i = 0; i < 600 && ReadAll(acks).size() < size_t(round) * 400; ++i) Sleep(20);
        } // killed here, most likely in the middle of a save
        std::string acknowledged = ReadAll(acks);
        ASSERT_FALSE(acknowledged.empty());
        ASSERT_EQ(Logon(), S_OK);
        // The kill may fall between two saves or inside one, so either zero or one torn tail is
        // correct.
        EXPECT_LE(Counters().tornTails, 1u);
        std::vector<std::string> names = Names(Contents("Personal Address Book"), 500);
        std::set<std::string> present(names.begin(), names.end());
        std::istringstream lines(acknowledged);
        std::string n;
        size_t checked = 0;
        while (std::getline(lines, n)) {
            if (!n.empty() && n.back() == '\r') n.pop_back();
            if (n.empty()) continue;
            EXPECT_TRUE(present.count("Saved " + n)) << "acknowledged save " << n << " lost";
            ++checked;
        }
        // Without this, a file holding only blank lines would pass without a single name having
        // been compared.
        EXPECT_GT(checked, 0u);
        // The session must end before the next round's process opens the same store.
        TearDown();
    }
}

TEST_F(PersistenceTest, AKilledProcessLeavesTheStoreWholeAndFree) {
    std::string ready = dir_.File("ready");
    SetEnvironmentVariableA("MAPISTUB_ROOT", dir_.Path().c_str());
    {
        testkit::Process holder(testkit::ExecutableDir() + "mapi_store_holder.exe \"" + ready +
                                "\"");
        SetEnvironmentVariableA("MAPISTUB_ROOT", nullptr);
        ASSERT_TRUE(holder.Started());
        // The ready file signals that the holder has the store open; the wait is limited to 400 *
        // 50 ms, or 20 seconds.
        for (int i = 0; i < 400 && GetFileAttributesA(ready.c_str()) == INVALID_FILE_ATTRIBUTES;
             ++i)
            Sleep(50);
        ASSERT_NE(GetFileAttributesA(ready.c_str()), INVALID_FILE_ATTRIBUTES);
        // While another process holds the store, a logon here is refused. After the kill the same
        // call succeeds, so the hold ends with its owner.
        EXPECT_EQ(Logon(), MAPI_E_LOGON_FAILED);
    } // the holder is killed here
    ASSERT_EQ(Logon(), S_OK);
    EXPECT_EQ(Names(Contents("System Addresses")), std::vector<std::string>{"Ann"});
    EXPECT_EQ(Counters().tornTails, 0u);
}

} // namespace

namespace {

// A process started with the store's environment seeds an empty store directory.
std::string SeedThroughEnvironment(const std::string& dir, const char* fixture) {
    // The helper creates this file once it is up, which shows that the catalogue can be read.
    std::string ready = dir + "\\ready";
    SetEnvironmentVariableA("MAPISTUB_ROOT", dir.c_str());
    // A null fixture removes the variable, so the process has to fall back on its default.
    SetEnvironmentVariableA("MAPISTUB_FIXTURE", fixture);
    testkit::Process holder(testkit::ExecutableDir() + "mapi_store_holder.exe \"" + ready + "\"");
    SetEnvironmentVariableA("MAPISTUB_ROOT", nullptr);
    SetEnvironmentVariableA("MAPISTUB_FIXTURE", nullptr);
    for (int i = 0; i < 400 && GetFileAttributesA(ready.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
        Sleep(50);
    // The text is read before the local holder is destroyed, so the process is still running at
    // this point.
    return ReadAll(dir + "\\catalog.msj");
}

// Uses no fixture class, because loading a store first would leave nothing to seed.
TEST(StoreEnvironment, AnEmptyStoreIsSeededFromTheNamedFixtureOrTheDefault) {
    testkit::TempDir named, plain;
    std::string fixture = named.File("seed.txt");
    WriteAll(fixture, "mapistub-fixture 1\nprofile \"Seeded\" default\n"
                      "book b personal \"From The Fixture\"\n");
    std::string seeded = SeedThroughEnvironment(named.Path(), fixture.c_str());
    EXPECT_NE(seeded.find("\"From The Fixture\""), std::string::npos);
    std::string byDefault = SeedThroughEnvironment(plain.Path(), nullptr);
    EXPECT_NE(byDefault.find("book sab shared \"System Addresses\""), std::string::npos);
    EXPECT_NE(byDefault.find("dll=\"VELKI8.DLL\""), std::string::npos);
}

} // namespace
