/*
 * Checks the platform calls by running them against real files in temporary directories and
 * comparing result codes, returned counts and file contents. A few tests reach states a plain disk
 * does not offer, through hooks that make a chosen write fail or give a drive a chosen size.
 * Within a test the steps build on each other: a handle is opened, used, closed and then used
 * again on purpose, and the profile tests read back what earlier calls wrote. Refusals are checked
 * as closely as successes, since callers tell the cases apart by the DBIERR code.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testkit.h"
#include "ulmex_test.h"

namespace {

// One path and the four parts it must split into. The parts are exact substrings, separators and
// the dot included, so joining them in order gives the path again.
struct SplitCase {
    const char* path;
    const char* drive;
    const char* dir;
    const char* name;
    const char* ext;
};

TEST(Names, SplitTable) {
    const SplitCase cases[] = {
        {"C:\\data\\orders.db", "C:", "\\data\\", "orders", ".db"},
        {"/tmp/priv/answer.db", "/", "tmp/priv/", "answer", ".db"},
        {"dir/KRLSC000.SCF", "", "dir/", "KRLSC000", ".SCF"},
        {"plain", "", "", "plain", ""},
        {"a.b/c", "", "a.b/", "c", ""},
        {"x.tar.gz", "", "", "x.tar", ".gz"},
    };
    // Only the last dot after the last separator starts an extension: "x.tar.gz" gives "x.tar" and
    // ".gz", while the dot in "a.b/c" stays in the directory. A leading slash counts as the drive,
    // which leaves "tmp/priv/" as the directory.
    for (const SplitCase& c : cases) {
        char drive[261], dir[261], name[261], ext[261];
        ASSERT_EQ(OsNmPrsFName(c.path, drive, dir, name, ext), 0) << c.path;
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
        char joined[261];
        ASSERT_EQ(OsNmBldFName(joined, drive, dir, name, ext), 0);
        EXPECT_STREQ(joined, c.path);
    }
    char out[261];
    OsNmGetFName("/tmp/priv/answer.db", out);
    EXPECT_STREQ(out, "answer.db");
    EXPECT_EQ(OsNmPrsFName(nullptr, out, out, out, out), DBIERR_INVALIDPARAM);
    // 300 characters cannot fit the 261-byte buffers used here, so the call has to refuse the path
    // rather than cut it or write past the end.
    const std::string tooLong(300, 'a');
    EXPECT_EQ(OsNmPrsFName(tooLong.c_str(), nullptr, nullptr, out, nullptr), DBIERR_INVALIDPARAM);
}

TEST(Files, ReadWriteSizeAndErrors) {
    testkit::TempDir dir;
    const std::string path = dir.File("data.bin");
    void* f = nullptr;
    // Opening for reading alone must not create the file, so this runs before the open that does.
    EXPECT_EQ(OsOpenFile(path.c_str(), OSFILE_READ, &f), DBIERR_OBJNOTFOUND);
    ASSERT_EQ(OsOpenFile(path.c_str(), OSFILE_READ | OSFILE_WRITE | OSFILE_CREATE, &f), 0);
    std::uint32_t n = 0;
    // The arguments are offset, then count: five bytes at offset 10 make the file 15 bytes long,
    // including the gap before them.
    ASSERT_EQ(OsWriteFile(f, 10, 5, "hello", &n), 0);
    EXPECT_EQ(n, 5u);
    std::uint32_t size = 0;
    OsGetFileSize(f, &size);
    EXPECT_EQ(size, 15u);
    char buf[16] = {};
    // A read across the end is a success with a short count: from offset 8 of 15 bytes, 7 of the
    // 16 asked for arrive. "hello" starts at 10, which is buf + 2.
    ASSERT_EQ(OsReadFile(f, 8, 16, buf, &n), 0);
    EXPECT_EQ(n, 7u);
    EXPECT_EQ(std::memcmp(buf + 2, "hello", 5), 0);
    // Makes the second write from here fail, and only that one: "x" succeeds, "y" reports a full
    // disk and "z" succeeds again.
    UlxTestFailWrite(2);
    EXPECT_EQ(OsWriteFile(f, 0, 1, "x", &n), 0);
    EXPECT_EQ(OsWriteFile(f, 0, 1, "y", &n), DBIERR_NODISKSPACE);
    EXPECT_EQ(OsWriteFile(f, 0, 1, "z", &n), 0);
    ASSERT_EQ(OsCloseFile(f), 0);
    // f still holds the old value after the close, so a closed handle has to be recognised and
    // refused, by a second close as by a read.
    EXPECT_EQ(OsCloseFile(f), DBIERR_INVALIDPARAM);
    EXPECT_EQ(OsReadFile(f, 0, 1, buf, &n), DBIERR_INVALIDPARAM);
    ASSERT_EQ(OsOpenFile(path.c_str(), OSFILE_READ, &f), 0);
    EXPECT_EQ(OsWriteFile(f, 0, 1, "x", &n), DBIERR_NOTSUFFRIGHTS);
    OsCloseFile(f);
    EXPECT_EQ(OsUnlink(path.c_str()), 0);
    EXPECT_EQ(OsUnlink(path.c_str()), DBIERR_OBJNOTFOUND);
    // The file is already gone here, so this code rather than DBIERR_OBJNOTFOUND shows that
    // missing access flags are refused before the file is looked for.
    EXPECT_EQ(OsOpenFile(path.c_str(), 0, &f), DBIERR_INVALIDPARAM);
}

TEST(Files, BackslashesSeparateOnEveryBuild) {
    testkit::TempDir dir;
    dir.MakeDir("sub");
    std::string path = dir.Path() + "\\sub\\KRLSC000.SCF";
    void* f = nullptr;
    ASSERT_EQ(OsOpenFile(path.c_str(), OSFILE_WRITE | OSFILE_CREATE, &f), 0);
    OsCloseFile(f);
    EXPECT_EQ(dir.Read("sub/KRLSC000.SCF"), "");
    // OsGetTempName rewrites the name in place, so it gets a writable, NUL-terminated copy.
    // KRLSC000 exists, so the digits move on to 001, and the backslashes come back as they were
    // given.
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    ASSERT_EQ(OsGetTempName(name.data()), 0);
    EXPECT_EQ(std::string(name.data()), dir.Path() + "\\sub\\KRLSC001.SCF");
    OSDirEntry e{};
    ASSERT_EQ(OsDirFirst((dir.Path() + "\\sub\\*.SCF").c_str(), &e), 0);
    EXPECT_STREQ(e.name, "KRLSC000.SCF");
    OsDirClose(&e);
    const std::string ini = dir.Path() + "\\sub\\P.INI";
    ASSERT_EQ(OsWritePrivateProfileString("S", "K", "v", ini.c_str()), 0);
    EXPECT_EQ(dir.Read("sub/P.INI"), "[S]\nK=v\n\n");
    EXPECT_EQ(OsUnlink(path.c_str()), 0);
}

TEST(Files, TempNamesSkipNamesInUse) {
    testkit::TempDir dir;
    dir.Write("KRLSC000.SCF", "");
    dir.Write("KRLSC001.SCF", "");
    std::string name = dir.File("KRLSC000.SCF");
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back('\0');
    ASSERT_EQ(OsGetTempName(buf.data()), 0);
    EXPECT_EQ(std::string(buf.data()), dir.File("KRLSC002.SCF"));
    // One digit allows ten names, T0 to T9, and all ten exist, so the search has to end with an
    // error instead of widening the number.
    dir.Write("T0.X", "");
    for (char c = '1'; c <= '9'; ++c) dir.Write(std::string("T") + c + ".X", "");
    std::string full = dir.File("T0.X");
    std::vector<char> b2(full.begin(), full.end());
    b2.push_back('\0');
    EXPECT_EQ(OsGetTempName(b2.data()), DBIERR_OBJNOTFOUND);
    char noDigits[] = "name.x";
    EXPECT_EQ(OsGetTempName(noDigits), DBIERR_INVALIDPARAM);
}

TEST(Files, DirectoryEntriesCarryTheSizeAtByte4) {
    testkit::TempDir dir;
    dir.Write("a.db", "12345");
    dir.Write("b.db", "1234567");
    dir.Write("c.txt", "1");
    OSDirEntry e{};
    // The pattern is in upper case and the files in lower case, so the match must ignore case.
    ASSERT_EQ(OsDirFirst(dir.File("*.DB").c_str(), &e), 0);
    std::vector<std::pair<std::string, std::uint32_t>> seen;
    do {
        // Reads the size by its byte position instead of through a member, so a change in the
        // layout of OSDirEntry fails here.
        std::uint32_t sizeAt4 = 0;
        std::memcpy(&sizeAt4, reinterpret_cast<const char*>(&e) + 4, 4);
        seen.emplace_back(e.name, sizeAt4);
    } while (OsDirNext(&e) == 0);
    OsDirClose(&e);
    // The order of a directory listing is not part of the check, so the entries are sorted before
    // they are compared.
    std::sort(seen.begin(), seen.end());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (std::pair<std::string, std::uint32_t>{"a.db", 5}));
    EXPECT_EQ(seen[1], (std::pair<std::string, std::uint32_t>{"b.db", 7}));
    // A search that finds nothing leaves no open search in e, so going on from it is a bad
    // parameter, not the end of a list.
    EXPECT_EQ(OsDirFirst(dir.File("none*").c_str(), &e), DBIERR_OBJNOTFOUND);
    EXPECT_EQ(OsDirNext(&e), DBIERR_INVALIDPARAM);
}

TEST(Files, DriveSizeOverride) {
    EXPECT_GT(SvDrvGetSize("/"), 0u);
    // Set as "Q:" and asked for as "q:": drive names match without regard to case.
    UlxTestSetDriveSize("Q:", 1234);
    EXPECT_EQ(SvDrvGetSize("q:"), 1234u);
    UlxTestSetDriveSize(nullptr, 0);
}

TEST(Profiles, ReadWriteDeleteAndList) {
    testkit::TempDir dir;
    const std::string ini = dir.File("SCACHE.INI");
    char out[256];
    EXPECT_EQ(OsGetPrivateProfileString("ALIAS", "KEY", "dflt", out, sizeof out, ini.c_str()), 4u);
    EXPECT_STREQ(out, "dflt");
    ASSERT_EQ(OsWritePrivateProfileString("ALIAS", "KEY", "value one", ini.c_str()), 0);
    ASSERT_EQ(OsWritePrivateProfileString("ALIAS", "Other", "2", ini.c_str()), 0);
    ASSERT_EQ(OsWritePrivateProfileString("SECOND", "k", "v", ini.c_str()), 0);
    EXPECT_EQ(OsGetPrivateProfileString("alias", "key", "", out, sizeof out, ini.c_str()), 9u);
    EXPECT_STREQ(out, "value one");
    // A null key lists the section's keys, each ended by a NUL, with one more NUL after the last.
    // The count leaves that last one out: 4 bytes for KEY and 6 for Other make 10, and n + 1 takes
    // in all 11.
    const std::uint32_t n =
        OsGetPrivateProfileString("ALIAS", nullptr, "", out, sizeof out, ini.c_str());
    EXPECT_EQ(std::string(out, n + 1), std::string("KEY\0Other\0\0", 11));
    // A null section lists the section names in the same form, so the second name starts 6 bytes
    // in, after "ALIAS" and its NUL.
    OsGetPrivateProfileString(nullptr, nullptr, "", out, sizeof out, ini.c_str());
    EXPECT_STREQ(out, "ALIAS");
    EXPECT_STREQ(out + 6, "SECOND");
    ASSERT_EQ(OsWritePrivateProfileString("ALIAS", "KEY", "changed", ini.c_str()), 0);
    OsGetPrivateProfileString("ALIAS", "KEY", "", out, sizeof out, ini.c_str());
    EXPECT_STREQ(out, "changed");
    // A null value deletes the key, and a null key, further down, deletes the section with the
    // keys left in it.
    ASSERT_EQ(OsWritePrivateProfileString("ALIAS", "KEY", nullptr, ini.c_str()), 0);
    OsGetPrivateProfileString("ALIAS", "KEY", "gone", out, sizeof out, ini.c_str());
    EXPECT_STREQ(out, "gone");
    ASSERT_EQ(OsWritePrivateProfileString("ALIAS", nullptr, nullptr, ini.c_str()), 0);
    OsGetPrivateProfileString(nullptr, nullptr, "", out, sizeof out, ini.c_str());
    EXPECT_STREQ(out, "SECOND");
    EXPECT_EQ(dir.Read("SCACHE.INI"), "[SECOND]\nk=v\n\n");
}

TEST(Profiles, RefusesValuesThatWouldChangeTheFile) {
    testkit::TempDir dir;
    const std::string ini = dir.File("P.INI");
    // One character over the longest value accepted, which is 260 and is written below.
    const std::string big(261, 'x');
    EXPECT_EQ(OsWritePrivateProfileString("S", "K", big.c_str(), ini.c_str()), DBIERR_INVALIDPARAM);
    // A line break would start a section of its own, "=" would move the split between key and
    // value, and "]" would end the section name early.
    EXPECT_EQ(OsWritePrivateProfileString("S", "K", "a\n[EVIL]", ini.c_str()), DBIERR_INVALIDPARAM);
    EXPECT_EQ(OsWritePrivateProfileString("S", "K=1", "a", ini.c_str()), DBIERR_INVALIDPARAM);
    EXPECT_EQ(OsWritePrivateProfileString("S]x", "K", "a", ini.c_str()), DBIERR_INVALIDPARAM);
    const std::string max(260, 'y');
    ASSERT_EQ(OsWritePrivateProfileString("S", "K", max.c_str(), ini.c_str()), 0);
    char out[300];
    EXPECT_EQ(OsGetPrivateProfileString("S", "K", "", out, sizeof out, ini.c_str()), 260u);
    // A buffer of 5 takes 4 characters and the NUL, and the count tells what was copied, not the
    // full length of 260.
    EXPECT_EQ(OsGetPrivateProfileString("S", "K", "", out, 5, ini.c_str()), 4u);
    EXPECT_STREQ(out, "yyyy");
}

TEST(Libraries, SearchFindsFilesAndRefusesMissingOnes) {
    testkit::TempDir dir;
    dir.Write("NTWDBLIB.DLL", "not really a library");
    char full[261];
    ASSERT_EQ(OsFileExistsSearch(dir.File("NTWDBLIB.DLL").c_str(), full), 0);
    EXPECT_NE(std::string(full).find("NTWDBLIB.DLL"), std::string::npos);
    EXPECT_EQ(OsFileExistsSearch("NO-SUCH-LIBRARY.DLL", full), DBIERR_OBJNOTFOUND);
    void* lib = nullptr;
    EXPECT_EQ(OsLoadDll("NO-SUCH-LIBRARY.DLL", nullptr, &lib), DBIERR_OBJNOTFOUND);
    // The file is there but is no library, which gets a different code from a file that is not
    // found.
    EXPECT_EQ(OsLoadDll("NTWDBLIB.DLL", dir.Path().c_str(), &lib), DBIERR_LIBRARYMISSING);
    EXPECT_EQ(lib, nullptr);
    void* fn = nullptr;
    EXPECT_EQ(OsGetProcAddressByName(nullptr, "x", &fn), DBIERR_INVALIDPARAM);
}

} // namespace
