// A client program over TRQ32.DLL, calling it the way the Oskarine driver does: attach with a
// parameter block, the server version from the database info, prepare with descriptor areas
// too small and prepared again, ? inputs of every type, fetches to the end, statement info,
// procedure outputs, BLOBs in segments, dates at the ends of the range, and detach with a
// transaction open; malformed blocks and areas are refused without reading past them.
#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fixture.h"
#include "trq32.h"

using namespace sqlsim_tests;

namespace {

// The loading test looks up these 31 names one by one with dlsym, so an entry point left out of
// the list goes unchecked there.
const char* const kEntries[] = {"osk_attach_database",  "osk_blob_default_desc",
                                "osk_blob_gen_bpb",     "osk_blob_info",
                                "osk_blob_lookup_desc", "osk_close_blob",
                                "osk_commit_retaining", "osk_commit_transaction",
                                "osk_create_blob",      "osk_create_blob2",
                                "osk_database_info",    "osk_decode_date",
                                "osk_detach_database",  "osk_dsql_allocate_statement",
                                "osk_dsql_execute",     "osk_dsql_execute2",
                                "osk_dsql_fetch",       "osk_dsql_free_statement",
                                "osk_dsql_prepare",     "osk_dsql_set_cursor_name",
                                "osk_dsql_sql_info",    "osk_encode_date",
                                "osk_get_segment",      "osk_interprete",
                                "osk_open_blob",        "osk_open_blob2",
                                "osk_put_segment",      "osk_rollback_transaction",
                                "osk_sqlcode",          "osk_start_transaction",
                                "osk_vax_integer"};

// Days from 1858-11-17, the day the 8-byte date counts from.
int32_t ModifiedJulianDay(int y, int m, int d) {
    // January and February count as months of the year before, which puts the leap day at the end
    // of the counting year. 1996-01-05 becomes year 1995 here, with month 1 unchanged.
    y -= m <= 2;
    // Division in C++ truncates towards zero, so 399 is taken off a negative year to round down to
    // its 400-year era. For 1995 the era is 4 and the year within it 395.
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    // Day of the year from 1 March: months from March on run in groups of five with 153 days,
    // which the fraction reproduces in whole numbers. Month 1 maps to 10, so 5 January gives 1532
    // / 5 + 5 - 1 = 310.
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era has 146097 days; 719468 moves the origin from 1 March of year 0 to 1970-01-01, and
    // 40587 is that day's own number in the 1858 count. For 1996-01-05: 4 * 146097 + 144580 -
    // 719468 + 40587 = 50087.
    return era * 146097 + doe - 719468 + 40587;
}

// A version 1 area of n entries, zeroed, in a buffer of exactly its size.
std::unique_ptr<char[]> Area1(int n) {
    // The trailing parentheses zero the memory, so the count in use and the entries' pointers
    // start empty. With no spare bytes after the last entry, a write to one entry too many leaves
    // the allocation.
    std::unique_ptr<char[]> buffer(new char[OSK_AREA1_SIZE(n)]());
    auto* area = reinterpret_cast<OskArea1*>(buffer.get());
    area->version = 1;
    // The used count stays 0 here, because a prepare sets it to the number of columns it found,
    // which may be more than the number allocated.
    area->allocated = static_cast<int16_t>(n);
    return buffer;
}

// The version 0 counterpart of Area1. The tests fill its entries by hand before an execute, as
// inputs or as outputs, so the used count is set along with the allocated one instead of being
// left to a prepare.
std::unique_ptr<char[]> Area0(int n) {
    std::unique_ptr<char[]> buffer(new char[OSK_AREA0_SIZE(n)]());
    auto* area = reinterpret_cast<OskArea0*>(buffer.get());
    area->allocated = area->used = static_cast<int16_t>(n);
    return buffer;
}

// The connection block the driver builds: version 1, then user, password and character set.
std::string ConnectBlock(const std::string& user, const std::string& password,
                         const std::string& charset = "") {
    // The version byte comes first, followed by items of a code, a one-byte length and the text.
    // User sysdba alone gives the bytes 1, 28, 6 and then the six letters.
    std::string b(1, '\1');
    // An empty text leaves its item out altogether, so an attach without a character set sends no
    // item 48. The length has a single byte, so a text may have at most 255 characters.
    for (auto [code, text] : {std::pair{28, user}, {29, password}, {48, charset}})
        if (!text.empty())
            b += std::string(1, static_cast<char>(code)) + static_cast<char>(text.size()) + text;
    return b;
}

// Shared state for the tests: one status vector that the calls overwrite in turn, and the handles
// of one attachment and one transaction. The helpers work on these members, so a test attaches
// first, then calls Start, then prepares statements.
class TrqTest : public SimTest {
protected:
    OskStatus status_[OSK_STATUS_WORDS] = {};
    uint32_t db_ = 0, tr_ = 0;

    // Every line osk_interprete gives, the way the driver collects them.
    std::string Message() {
        // The status vector holds the outcome of the latest call, so this must run before another
        // call replaces it.
        std::string out;
        // osk_interprete moves the pointer on by itself and returns 0 after the last line. Walking
        // a copy leaves status_ ready to be read again from its start.
        OskStatus* p = status_;
        char line[2048];
        while (int32_t n = osk_interprete(line, &p))
            out += std::string(line, static_cast<std::size_t>(n)) + "\n";
        return out;
    }
    // Returns the status instead of asserting, because several tests expect the attach to be
    // refused.
    OskStatus Attach(const char* path, const std::string& user, const std::string& password,
                     const std::string& charset = "") {
        std::string block = ConnectBlock(user, password, charset);
        // Cleared first, so that a refused attach can be seen to leave the handle at 0.
        db_ = 0;
        return osk_attach_database(status_, 0, path, &db_, static_cast<int16_t>(block.size()),
                                   block.data());
    }
    // Opens the transaction the statement helpers run in. A failed ASSERT returns from this
    // function alone; the calling test goes on.
    void Start(bool readCommitted = false) {
        tr_ = 0;
        // The escapes are octal: the read committed block is the three bytes 3, 15, 7 and the
        // other is 3, 7. The length passed below has to match the block chosen.
        const char* block = readCommitted ? "\3\17\7" : "\3\7";
        ASSERT_EQ(0, osk_start_transaction(status_, &tr_, 1, &db_, readCommitted ? 3 : 2, block))
            << Message();
    }
    // Asks for two items in one request and reduces the answer to 4 or 3. It uses EXPECT because
    // ASSERT can't be used in a function that returns a value.
    int Version() {
        const char items[] = {32, 33};
        char reply[24] = {};
        EXPECT_EQ(0, osk_database_info(status_, &db_, 2, items, sizeof reply, reply));
        EXPECT_EQ(32, reply[0]);
        // An answer is the item byte, a two-byte length and the value. With a four-byte value the
        // first takes 1 + 2 + 4 = 7 bytes, so the second starts at offset 7.
        EXPECT_EQ(33, reply[7]);
        // Offset 3 is the lowest byte of the first value, and the numbers are stored low byte
        // first. A value of 8 or more stands for version 4.
        return reply[3] >= 8 ? 4 : 3;
    }
    // The handle is returned by value, so callers keep their own copy and pass its address to the
    // later calls.
    uint32_t Statement() {
        uint32_t s = 0;
        EXPECT_EQ(0, osk_dsql_allocate_statement(status_, &db_, &s));
        return s;
    }
    // Runs a statement without inputs or outputs.
    void Exec(const char* sql) {
        // Needs an open transaction in tr_. The statement has its own handle, so a test can call
        // this while it holds another prepared statement.
        uint32_t s = Statement();
        ASSERT_EQ(0, osk_dsql_prepare(status_, &tr_, &s, 0, sql, 1, nullptr)) << sql << Message();
        ASSERT_EQ(0, osk_dsql_execute(status_, &tr_, &s, 0, nullptr)) << sql << Message();
        // Option 2 gives up the statement altogether and sets the handle to 0.
        osk_dsql_free_statement(status_, &s, 2);
    }
};

// Buffers bound to a version 1 area's entries, as the driver binds its row buffers.
struct Row {
    // Owns the memory that the area's entries point to, so it has to outlive the fetches into that
    // area.
    std::vector<std::vector<char>> data;
    std::vector<int16_t> indicators;
    // Call this after a prepare that found room for the whole row: the used count drives the loop,
    // and the lengths and types come from the described entries. After a prepare that answered 40
    // for 32 entries it would run past the area.
    void Bind(OskArea1* area) {
        data.assign(static_cast<std::size_t>(area->used), {});
        // Sized in full before the loop takes addresses of its elements; growing the vector later
        // would leave the entries with dangling indicator pointers.
        indicators.assign(data.size(), 0);
        for (std::size_t k = 0; k < data.size(); ++k) {
            OskVar1& v = area->entries[k];
            // The lowest bit of the type says that the column may be NULL, so it is masked off
            // before the comparison.
            int type = v.sqlType & ~1;
            // A VARCHAR entry's length counts the text alone, and two more bytes hold the length
            // word in front of it. A varchar (10) gets 12 bytes.
            data[k].resize(static_cast<std::size_t>(v.length) + (type == OSK_SQL_VARCHAR ? 2 : 0));
            v.data = data[k].data();
            v.indicator = &indicators[k];
        }
    }
    // Copies the bytes out, since a char buffer may not be read through a pointer to another type.
    // The column's buffer must hold at least sizeof(T) bytes.
    template <class T> T As(std::size_t k) const {
        T v;
        std::memcpy(&v, data[k].data(), sizeof v);
        return v;
    }
    // For a varying column the word in front gives the length and the text starts at offset 2. A
    // fixed column returns its whole buffer, padding blanks included.
    std::string Text(std::size_t k, bool varying) const {
        if (!varying) return {data[k].begin(), data[k].end()};
        return std::string(data[k].data() + 2, As<uint16_t>(k));
    }
};

} // namespace

TEST_F(TrqTest, LoadsByFileNameWithEveryEntryPoint) {
    void* lib = dlopen("TRQ32.DLL", RTLD_NOW);
    ASSERT_NE(nullptr, lib) << dlerror();
    for (const char* name : kEntries) EXPECT_NE(nullptr, dlsym(lib, name)) << name;
    dlclose(lib);
    // A second library under the same file name in another folder, which has osk_sqlcode but lacks
    // osk_vax_integer. RTLD_LOCAL keeps its symbols from serving other lookups.
    void* incomplete = dlopen("vendor-init/TRQ32.DLL", RTLD_NOW | RTLD_LOCAL);
    // A name with a slash is a path from the current directory, so the first try depends on where
    // the test runs. The second starts from the folder of the library that osk_sqlcode was loaded
    // from, which dladdr reports.
    if (!incomplete) {
        Dl_info self{};
        dladdr(reinterpret_cast<void*>(&osk_sqlcode), &self);
        std::string dir = std::string(self.dli_fname);
        dir = dir.substr(0, dir.rfind('/'));
        incomplete = dlopen((dir + "/vendor-init/TRQ32.DLL").c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ASSERT_NE(nullptr, incomplete) << dlerror();
    EXPECT_EQ(nullptr, dlsym(incomplete, "osk_vax_integer"));
    EXPECT_NE(nullptr, dlsym(incomplete, "osk_sqlcode"));
    dlclose(incomplete);
}

TEST_F(TrqTest, AttachChecksPathUserPasswordAndCharacterSet) {
    // Path, user, password, character set and expected code. The user name is accepted in either
    // case, and an unknown character set refuses the attach just as a wrong password does.
    const std::tuple<const char*, const char*, const char*, const char*, int> cases[] = {
        {"srv:/data/emp.db", "sysdba", "masterkey", "WIN_1252", 0},
        {"srv:/data/emp.db", "SYSDBA", "masterkey", "DOS_437", 0},
        {"srv:/data/emp.db", "clerk", "clerkpw", "CP_3_850", 0},
        {"srv:/data/emp.db", "sysdba", "wrongpass", "", OSK_ATTACH_REFUSED},
        {"srv:/data/emp.db", "nobody", "masterkey", "", OSK_ATTACH_REFUSED},
        {"srv:/data/other.db", "sysdba", "masterkey", "", OSK_ATTACH_REFUSED},
        {"srv:/data/emp.db", "sysdba", "masterkey", "KLINGON", OSK_ATTACH_REFUSED},
    };
    for (const auto& [path, user, password, charset, code] : cases) {
        EXPECT_EQ(code, Attach(path, user, password, charset)) << path << " " << user;
        // The code comes back twice, as the return value and in the second word of the status
        // vector.
        EXPECT_EQ(code, status_[1]);
        if (code) {
            EXPECT_EQ(-902, osk_sqlcode(status_)); // which the driver maps to 0x271E
            EXPECT_EQ(0u, db_);
            // The refusal text must not repeat the password that was tried.
            EXPECT_EQ(std::string::npos, Message().find(password));
        } else {
            EXPECT_NE(0u, db_);
            EXPECT_EQ(0, osk_detach_database(status_, &db_));
            EXPECT_EQ(0u, db_);
        }
    }
    // The last case was refused, so db_ is 0 here and the call is a detach of no database.
    EXPECT_EQ(OSK_BAD_DATABASE, osk_detach_database(status_, &db_)); // the driver's detach test
    // The log is read after accepted and refused attaches alike, so it covers passwords that were
    // right as well as the wrong one.
    std::string everything = sqlsim_log_lines(0, SQLSIM_ALL, nullptr, 0);
    for (const char* secret : {"masterkey", "clerkpw", "wrongpass"})
        EXPECT_EQ(std::string::npos, everything.find(secret)) << everything;
}

TEST_F(TrqTest, DatabaseInfoGivesTheVersion) {
    CreateOskarineSchema("OSK3", false);
    ASSERT_EQ(0, Attach("srv:/data/emp.db", "sysdba", "masterkey"));
    EXPECT_EQ(4, Version());
    // One item with its four-byte value takes 7 bytes, so 8 bytes have no room for the second and
    // the request is refused.
    char small[8];
    const char items[] = {32, 33};
    EXPECT_EQ(OSK_REPLY_TOO_SMALL, osk_database_info(status_, &db_, 2, items, sizeof small, small));
    ASSERT_EQ(0, osk_detach_database(status_, &db_));
    // The two paths lead to servers of different versions, and db_ is free to be reused because
    // the detach above set it to 0.
    ASSERT_EQ(0, Attach("srv:/data/emp3.db", "sysdba", "masterkey"));
    EXPECT_EQ(3, Version());
    // version 3 tells neither the statement kind nor the rows affected
    Start();
    uint32_t s = Statement();
    ASSERT_EQ(0, osk_dsql_prepare(status_, &tr_, &s, 0,
                                  "INSERT INTO DEPT VALUES (30, 'SALES', 'CHICAGO')", 1, nullptr));
    ASSERT_EQ(0, osk_dsql_execute(status_, &tr_, &s, 0, nullptr)) << Message();
    char reply[33];
    // The same two items are answered on a version 4 server in the next test, with a reply buffer
    // of this size, so the refusal here comes from the version.
    for (char item : {char{21}, char{23}})
        EXPECT_EQ(OSK_BAD_BLOCK, osk_dsql_sql_info(status_, &s, 1, &item, sizeof reply, reply));
    ASSERT_EQ(0, osk_dsql_free_statement(status_, &s, 2));
    ASSERT_EQ(0, osk_detach_database(status_, &db_));
}

TEST_F(TrqTest, OneClientProgramFromAttachToDetach) {
    CreateOskarineSchema("OSK4", true);
    ASSERT_EQ(0, Attach("srv:/data/emp.db", "sysdba", "masterkey", "WIN_1252"));
    ASSERT_EQ(4, Version());
    Start();
    // a prepare of 40 columns into an area of 32 answers the real count, and is prepared again
    std::string wide = "CREATE TABLE WIDE (";
    // Gives "C1 integer, C2 integer" and so on up to C40, eight more columns than the first area
    // below has entries.
    for (int k = 1; k <= 40; ++k) wide += (k > 1 ? ", C" : "C") + std::to_string(k) + " integer";
    Exec((wide + ")").c_str());
    // C2 to C39 are left NULL, which the indicator check on the second column relies on.
    Exec("INSERT INTO WIDE (C1, C40) VALUES (1, 40)");
    uint32_t s = Statement();
    auto small = Area1(32);
    auto* area = reinterpret_cast<OskArea1*>(small.get());
    ASSERT_EQ(0, osk_dsql_prepare(status_, &tr_, &s, 0, "select * from WIDE", 1, area))
        << Message();
    // The prepare succeeds even though the area is too small, so the used count is the one sign
    // that columns are missing.
    ASSERT_EQ(40, area->used);
    auto large = Area1(area->used);
    area = reinterpret_cast<OskArea1*>(large.get());
    // The same handle is prepared a second time without being freed in between.
    ASSERT_EQ(0, osk_dsql_prepare(status_, &tr_, &s, 0, "select * from WIDE", 1, area));
    EXPECT_EQ(40, area->used);
    EXPECT_EQ(std::string("C40"),
              std::string(area->entries[39].name, area->entries[39].nameLength));
    // The added 1 is the nullable bit that comes with the column's type.
    EXPECT_EQ(OSK_SQL_LONG + 1, area->entries[39].sqlType);
    Row wideRow;
    wideRow.Bind(area);
    ASSERT_EQ(0, osk_dsql_execute(status_, &tr_, &s, 0, nullptr));
    ASSERT_EQ(0, osk_dsql_fetch(status_, &s, 1, area));
    EXPECT_EQ(40, wideRow.As<int32_t>(39));
    EXPECT_EQ(-1, wideRow.indicators[1]);
    // 100 is the answer when no row is left; it is not an error code.
    EXPECT_EQ(100, osk_dsql_fetch(status_, &s, 1, area));
    ASSERT_EQ(0, osk_dsql_free_statement(status_, &s, 2));
    EXPECT_EQ(0u, s);

    // ? inputs of every type, each through the version 0 area the driver fills
    Exec("CREATE TABLE TYPES (S numeric(4, 1), L numeric(9, 2), F float, D double precision, "
         "C char (5), V varchar (10), DT date, B blob (,1))");
    OskQuad blobId{};
    uint32_t blob = 0;
    // Gives back two things: a handle for writing, which the close sets to 0, and an id, which
    // lasts and is what the row stores.
    ASSERT_EQ(0, osk_create_blob(status_, &db_, &tr_, &blob, &blobId));
    std::string text(300, 'x');
    // Two segments, 200 and 100 bytes long, so that the reading part below meets one longer than
    // its buffer and one shorter.
    ASSERT_EQ(0, osk_put_segment(status_, &blob, 200, text.data()));
    ASSERT_EQ(0, osk_put_segment(status_, &blob, 100, text.data()));
    ASSERT_EQ(0, osk_close_blob(status_, &blob));
    EXPECT_EQ(0u, blob);
    int16_t shortValue = 123;    // 12.3 at scale -1
    int32_t longValue = 1234567; // 12345.67 at scale -2
    float floatValue = 1.5f;
    double doubleValue = -2.25;
    char charValue[5] = {'a', 'b', 'c', ' ', ' '};
    // The length word is stored low byte first, so 3, 0 means three characters.
    char varValue[2 + 10] = {3, 0, 'x', 'y', 'z'};
    // The time counts ten-thousandths of a second: 45000000 / 10000 = 4500 seconds, or 75 minutes.
    OskQuad date{ModifiedJulianDay(1996, 1, 5), 45000000}; // 01:15:00
    auto inBuffer = Area0(8);
    auto* in = reinterpret_cast<OskArea0*>(inBuffer.get());
    std::vector<int16_t> nulls(8, 0);
    auto set = [&](int k, int type, int length, void* data) {
        // A version 0 entry has no scale field here: the length carries the size in its low byte
        // and the scale in its high byte. Size 4 with scale -2 is 0xFE04, which as a signed 16-bit
        // number is -508. The data pointer refers to the caller's variable, which must live until
        // the execute.
        in->entries[k] = {static_cast<int16_t>(type + 1),
                          static_cast<int16_t>(length),
                          static_cast<char*>(data),
                          &nulls[static_cast<std::size_t>(k)],
                          0,
                          {}};
    };
    set(0, OSK_SQL_SHORT, 2 | (0xFF << 8), &shortValue); // scale -1 in the high byte
    set(1, OSK_SQL_LONG, 4 | (0xFE << 8), &longValue);   // scale -2
    set(2, OSK_SQL_FLOAT, 4, &floatValue);
    set(3, OSK_SQL_DOUBLE, 8, &doubleValue);
    set(4, OSK_SQL_CHAR, 5, charValue);
    set(5, OSK_SQL_VARCHAR, 10, varValue);
    set(6, OSK_SQL_DATE, 8, &date);
    set(7, OSK_SQL_BLOB, 8, &blobId);
    s = Statement();
    ASSERT_EQ(0, osk_dsql_prepare(
                     status_, &tr_, &s, 0,
                     "INSERT INTO TYPES (S, L, F, D, C, V, DT, B) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                     1, nullptr))
        << Message();
    ASSERT_EQ(0, osk_dsql_execute(status_, &tr_, &s, 0, in)) << Message();
    // The entries hold addresses into this vector. Assigning the same number of elements reuses
    // its storage, so the pointers stay valid; a longer assignment could move it.
    nulls.assign(8, -1); // the same statement with every input NULL
    ASSERT_EQ(0, osk_dsql_execute(status_, &tr_, &s, 0, in)) << Message();
    const char rowsAffected[] = {23};
    char reply[33] = {};
    ASSERT_EQ(0, osk_dsql_sql_info(status_, &s, 1, rowsAffected, sizeof reply, reply));
    EXPECT_EQ(23, reply[0]);
    // The counts come as sub-items of 1 + 2 + 4 = 7 bytes after the three-byte header. The first
    // starts at offset 3 and the second at 10, with its value at 13.
    EXPECT_EQ(14, reply[10]); // inserted: the second sub-item
    // The statement ran twice and inserted a row each time, so a count of 1 shows that the latest
    // execute alone is counted.
    EXPECT_EQ(1, osk_vax_integer(reply + 13, 4));
    const char kind[] = {21};
    ASSERT_EQ(0, osk_dsql_sql_info(status_, &s, 1, kind, 8, reply));
    EXPECT_EQ(21, reply[0]);
    // The value's width is read from its own length word first, instead of being taken as four
    // bytes.
    EXPECT_EQ(2, osk_vax_integer(reply + 3, osk_vax_integer(reply + 1, 2))); // an insert
    osk_dsql_free_statement(status_, &s, 2);

    // fetches to the end give the values back as they went in
    s = Statement();
    auto outBuffer = Area1(8);
    area = reinterpret_cast<OskArea1*>(outBuffer.get());
    ASSERT_EQ(0, osk_dsql_prepare(status_, &tr_, &s, 0,
                                  "select S, L, F, D, C, V, DT, B from TYPES order by S", 1, area))
        << Message();
    const int types[] = {OSK_SQL_SHORT, OSK_SQL_LONG,    OSK_SQL_FLOAT, OSK_SQL_DOUBLE,
                         OSK_SQL_CHAR,  OSK_SQL_VARCHAR, OSK_SQL_DATE,  OSK_SQL_BLOB};
    // The columns were declared without NOT NULL, so their types come back with the nullable bit
    // set.
    for (int k = 0; k < 8; ++k) EXPECT_EQ(types[k] + 1, area->entries[k].sqlType) << k;
    // Version 1 entries have the scale in a field of its own, unlike the packed length of the
    // input area above.
    EXPECT_EQ(-1, area->entries[0].scale);
    EXPECT_EQ(-2, area->entries[1].scale);
    EXPECT_EQ(1, area->entries[7].subType);
    EXPECT_EQ(std::string("TYPES"),
              std::string(area->entries[0].table, area->entries[0].tableLength));
    // The owner is given in capitals although the attach used lower case.
    EXPECT_EQ(std::string("SYSDBA"),
              std::string(area->entries[0].owner, area->entries[0].ownerLength));
    Row row;
    row.Bind(area);
    ASSERT_EQ(0, osk_dsql_execute(status_, &tr_, &s, 0, nullptr));
    ASSERT_EQ(0, osk_dsql_fetch(status_, &s, 1, area)) << Message();
    // The scaled numbers come back as the integers that went in: 123 with scale -1 is 12.3.
    EXPECT_EQ(123, row.As<int16_t>(0));
    EXPECT_EQ(1234567, row.As<int32_t>(1));
    EXPECT_EQ(1.5f, row.As<float>(2));
    EXPECT_EQ(-2.25, row.As<double>(3));
    // A char (5) keeps its padding, so the two blanks belong to the value.
    EXPECT_EQ("abc  ", row.Text(4, false));
    EXPECT_EQ("xyz", row.Text(5, true));
    OskQuad fetched = row.As<OskQuad>(6);
    EXPECT_EQ(date.high, fetched.high);
    EXPECT_EQ(date.low, fetched.low);
    OskQuad fetchedId = row.As<OskQuad>(7);
    EXPECT_EQ(0, std::memcmp(&fetchedId, &blobId, 8));
    ASSERT_EQ(0, osk_dsql_fetch(status_, &s, 1, area)); // NULLs sort high
    for (int k = 0; k < 8; ++k) EXPECT_EQ(-1, row.indicators[static_cast<std::size_t>(k)]) << k;
    EXPECT_EQ(100, osk_dsql_fetch(status_, &s, 1, area));
    // Fetching again after the end gives the same answer instead of an error.
    EXPECT_EQ(100, osk_dsql_fetch(status_, &s, 1, area));

    // the BLOB read back: a segment longer than the room comes in parts with 0x1400002E
    ASSERT_EQ(0, osk_open_blob(status_, &db_, &tr_, &blob, &fetchedId));
    const char total[] = {6};
    char info[10] = {};
    ASSERT_EQ(0, osk_blob_info(status_, &blob, 1, total, sizeof info, info));
    EXPECT_EQ(6, info[0]);
    // The total of both segments, 200 + 100, read from the value after the three-byte header.
    EXPECT_EQ(300, osk_vax_integer(info + 3, 4));
    std::string read;
    // At 150 bytes the first segment comes as 150 and then 50, and the second of 100 fits in one
    // piece.
    char piece[150];
    uint16_t got = 0;
    EXPECT_EQ(OSK_SEGMENT, osk_get_segment(status_, &blob, &got, sizeof piece, piece));
    EXPECT_EQ(OSK_SEGMENT, status_[1]);
    EXPECT_EQ(150, got);
    read.append(piece, got);
    for (OskStatus rc = 0; (rc == 0 || rc == OSK_SEGMENT);) {
        rc = osk_get_segment(status_, &blob, &got, sizeof piece, piece);
        // The end of the BLOB may be reported with code 0, so the loop can't rely on the code and
        // stops when no bytes came.
        if (got == 0) break;
        read.append(piece, got);
    }
    EXPECT_EQ(text, read);
    ASSERT_EQ(0, osk_close_blob(status_, &blob));

    // a procedure's outputs through execute2 and a version 0 output area
    s = Statement();
    auto procArea = Area1(8);
    area = reinterpret_cast<OskArea1*>(procArea.get());
    ASSERT_EQ(0, osk_dsql_prepare(status_, &tr_, &s, 0, "EXECUTE PROCEDURE GET_EMP ?", 1, area))
        << Message();
    // The prepare describes the procedure's three outputs, not its single input.
    ASSERT_EQ(3, area->used);
    ASSERT_EQ(0, osk_dsql_sql_info(status_, &s, 1, kind, 8, reply));
    EXPECT_EQ(8, osk_vax_integer(reply + 3, 4));
    int32_t empno = 7369;
    auto procIn = Area0(1);
    in = reinterpret_cast<OskArea0*>(procIn.get());
    int16_t noNull = 0;
    in->entries[0] = {OSK_SQL_LONG + 1, 4, reinterpret_cast<char*>(&empno), &noNull, 0, {}};
    auto procOut = Area0(3);
    auto* out = reinterpret_cast<OskArea0*>(procOut.get());
    // Two bytes for the length word and ten for the text, matching the length of 10 in the entry
    // below.
    char ename[12] = {};
    int32_t sal = 0;
    OskQuad hired{};
    int16_t outNulls[3] = {};
    out->entries[0] = {OSK_SQL_VARCHAR + 1, 10, ename, &outNulls[0], 0, {}};
    out->entries[1] = {OSK_SQL_LONG + 1,
                       static_cast<int16_t>(4 | (0xFE << 8)),
                       reinterpret_cast<char*>(&sal),
                       &outNulls[1],
                       0,
                       {}};
    out->entries[2] = {OSK_SQL_DATE + 1, 8, reinterpret_cast<char*>(&hired), &outNulls[2], 0, {}};
    ASSERT_EQ(0, osk_dsql_execute2(status_, &tr_, &s, 0, in, out)) << Message();
    // The low byte of the length word is enough here, as the text has at most 10 characters.
    EXPECT_EQ("SMITH", std::string(ename + 2, static_cast<std::size_t>(ename[0])));
    // At scale -2 this stands for 800.00.
    EXPECT_EQ(80000, sal);
    // A bare 4 has a scale byte of 0. The value is still 80000 and not 800, so a zero scale leaves
    // the number in the output's own scale and doesn't round it to whole units.
    out->entries[1].length = 4; // copied from the version 1 entry: the output's own scale
    ASSERT_EQ(0, osk_dsql_execute2(status_, &tr_, &s, 0, in, out)) << Message();
    EXPECT_EQ(80000, sal);
    OskTime tm{};
    osk_decode_date(&hired, &tm);
    // Years count from 1900 and months from 0, so 80, 11 and 17 mean 1980-12-17.
    EXPECT_EQ(80, tm.year);
    EXPECT_EQ(11, tm.mon);
    EXPECT_EQ(17, tm.mday);
    osk_dsql_free_statement(status_, &s, 2);

    // commit retaining keeps the handle; detach with the transaction open rolls it back
    uint32_t kept = tr_;
    ASSERT_EQ(0, osk_commit_retaining(status_, &tr_));
    EXPECT_EQ(kept, tr_);
    Exec("INSERT INTO WIDE (C1) VALUES (2)");
    ASSERT_EQ(0, osk_detach_database(status_, &db_));
    // The detach ended the transaction, so tr_ still holds a number but no longer names anything.
    EXPECT_EQ(OSK_BAD_TRANSACTION, osk_commit_transaction(status_, &tr_));
    EXPECT_EQ(0, sqlsim_exec("OSK4", "emp", "sysdba", "select count(*) from WIDE"));
    // Counted from outside the closed attachment: the row committed by the retaining commit is
    // there, and the one inserted after it is gone.
    EXPECT_EQ("1\n", std::string(sqlsim_exec_result()));
}

TEST_F(TrqTest, DatesAtTheEndsOfTheRange) {
    struct Case {
        OskTime in;
        int32_t day;
        // In ten-thousandths of a second, so a day has 864000000 units and the highest time is
        // 863999999.
        uint32_t time;
    };
    // The fields run from seconds, minutes and hours to day, month from 0 and year from 1900:
    // month 10 with year -42 is November 1858. 23:59:59 is 86399 * 10000 = 863990000, while
    // clamping down gives the very last unit of the day, 863999999.
    const Case cases[] = {
        {{0, 0, 0, 17, 10, -42, 0, 0, 0}, 0, 0},                   // 1858-11-17
        {{0, 0, 0, 1, 0, -1800, 0, 0, 0}, -642416, 0},             // 0100-01-01, the lowest key
        {{59, 59, 23, 31, 11, 8099, 0, 0, 0}, 2973483, 863990000}, // 9999-12-31 23:59:59
        {{0, 0, 0, 1, 0, -1900, 0, 0, 0}, -642416, 0},             // year 0: clamped up
        {{0, 0, 0, 1, 0, 9000, 0, 0, 0}, 2973483, 863999999},      // year 10900: clamped down
        {{60, 59, 23, 31, 11, 99, 0, 0, 0}, ModifiedJulianDay(2000, 1, 1), 0}, // carried over
        {{0, 0, 0, 0, 2, 100, 0, 0, 0},
         ModifiedJulianDay(2000, 2, 29),
         0}, // day 0: the last of February
    };
    for (const auto& c : cases) {
        OskQuad q{};
        osk_encode_date(&c.in, &q);
        EXPECT_EQ(c.day, q.high) << c.in.year << "-" << c.in.mon << "-" << c.in.mday;
        EXPECT_EQ(c.time, q.low);
    }
    // The way back, from the keys of the first and last day of the range to their fields.
    OskQuad lowest{-642416, 0}, highest{2973483, 863990000};
    OskTime tm{};
    osk_decode_date(&lowest, &tm);
    EXPECT_EQ(-1800, tm.year);
    EXPECT_EQ(0, tm.mon);
    EXPECT_EQ(1, tm.mday);
    // Weekdays count from Sunday as 0. The input key holds no weekday, so the decode works it out.
    EXPECT_EQ(5, tm.wday); // a Friday
    osk_decode_date(&highest, &tm);
    EXPECT_EQ(8099, tm.year);
    // Days of the year count from 0, so 364 is the last day of 9999, which is not a leap year.
    EXPECT_EQ(364, tm.yday);
    EXPECT_EQ(23, tm.hour);
    EXPECT_EQ(59, tm.sec);
    EXPECT_EQ(5, tm.wday);
}

TEST_F(TrqTest, MalformedBlocksAreasAndHandlesAreRefused) {
    CreateOskarineSchema("OSK4", true);
    // connection blocks, each in a buffer of exactly its length
    const std::string blocks[] = {
        std::string("\1\x1C\x0A"
                    "ab",
                    5),                     // an item running past the end
        std::string("\2\x1C\x06sysdba", 9), // another version
        std::string("\1\x63\x01x", 4),      // an unknown item
        std::string("\1\x1C", 2),           // an item without its length
    };
    for (const auto& b : blocks) {
        // The vector holds the block without a terminator, so a read past the last item leaves the
        // allocation.
        std::vector<char> exact(b.begin(), b.end());
        uint32_t db = 0;
        EXPECT_EQ(OSK_BAD_BLOCK,
                  osk_attach_database(status_, 0, "srv:/data/emp.db", &db,
                                      static_cast<int16_t>(exact.size()), exact.data()));
        EXPECT_EQ(-902, osk_sqlcode(status_));
    }
    uint32_t db = 0;
    // No block at all counts as a refused attach and not as a malformed block. The code is
    // returned even with no status vector to fill.
    EXPECT_EQ(OSK_ATTACH_REFUSED,
              osk_attach_database(nullptr, 0, "srv:/data/emp.db", &db, 0, nullptr));
    ASSERT_EQ(0, Attach("srv:/data/emp.db", "sysdba", "masterkey"));
    // transaction blocks and counts
    uint32_t tr = 0;
    EXPECT_EQ(OSK_BAD_BLOCK, osk_start_transaction(status_, &tr, 1, &db_, 2, "\3\x63"));
    // A count of 2 is refused, so the library must not go on to read a second handle after db_.
    EXPECT_EQ(OSK_BAD_BLOCK, osk_start_transaction(status_, &tr, 2, &db_, 2, "\3\7"));
    EXPECT_EQ(OSK_BAD_BLOCK, osk_start_transaction(status_, &tr, 1, &db_, -1, "\3\7"));
    uint32_t none = 0;
    EXPECT_EQ(OSK_BAD_DATABASE, osk_start_transaction(status_, &tr, 1, &none, 2, "\3\7"));
    // The refused starts used a local handle; this one opens the transaction for the rest of the
    // test.
    Start(true);
    // descriptor areas
    uint32_t s = Statement();
    auto area = Area1(2);
    auto* out = reinterpret_cast<OskArea1*>(area.get());
    out->version = 2;
    EXPECT_EQ(OSK_BAD_BLOCK,
              osk_dsql_prepare(status_, &tr_, &s, 0, "select ENAME from EMP", 1, out));
    out->version = 1;
    out->allocated = -1;
    EXPECT_EQ(OSK_BAD_BLOCK,
              osk_dsql_prepare(status_, &tr_, &s, 0, "select ENAME from EMP", 1, out));
    // The buffer still has two entries, but the count declares one, and the library has to go by
    // the count.
    out->allocated = 1;
    ASSERT_EQ(0, osk_dsql_prepare(status_, &tr_, &s, 0, "select ENAME, JOB from EMP", 1, out));
    EXPECT_EQ(2, out->used); // one entry filled, the real count told
    ASSERT_EQ(0, osk_dsql_execute(status_, &tr_, &s, 0, nullptr));
    // The prepare accepted the short area and the fetch does not: a described column may be
    // missing, but its value needs somewhere to go.
    EXPECT_EQ(OSK_BAD_BLOCK, osk_dsql_fetch(status_, &s, 1, out)); // fewer entries than columns
    EXPECT_EQ(OSK_BAD_BLOCK, osk_dsql_fetch(status_, &s, 1, nullptr));
    osk_dsql_free_statement(status_, &s, 2);
    s = Statement();
    ASSERT_EQ(0, osk_dsql_prepare(status_, &tr_, &s, 0, "select ENAME from EMP where ENAME = ?", 1,
                                  nullptr));
    auto inBuffer = Area0(1);
    auto* in = reinterpret_cast<OskArea0*>(inBuffer.get());
    // Copying 9 bytes from here would run past this four-byte array, so the word has to be checked
    // against the entry's length first.
    char text[4] = {9, 0, 'a', 'b'}; // a length word of 9 in an entry of 2
    int16_t notNull = 0;
    in->entries[0] = {OSK_SQL_VARCHAR + 1, 2, text, &notNull, 0, {}};
    EXPECT_EQ(OSK_BAD_BLOCK, osk_dsql_execute(status_, &tr_, &s, 0, in));
    // The indicator still says that a value is present, so a missing data pointer can't pass as
    // NULL.
    in->entries[0].data = nullptr;
    EXPECT_EQ(OSK_BAD_BLOCK, osk_dsql_execute(status_, &tr_, &s, 0, in));
    in->used = 2; // above the entries allocated
    EXPECT_EQ(OSK_BAD_BLOCK, osk_dsql_execute(status_, &tr_, &s, 0, in));
    // Leaving out the area that the ? needs is an SQL error with a code of its own, unlike the
    // malformed areas above.
    EXPECT_EQ(OSK_SQL_ERROR, osk_dsql_execute(status_, &tr_, &s, 0, nullptr));
    EXPECT_EQ(-804, osk_sqlcode(status_));
    // An unknown option frees nothing: the statement is still there for the info requests that
    // follow.
    EXPECT_EQ(OSK_BAD_BLOCK, osk_dsql_free_statement(status_, &s, 7));
    // info requests and replies
    const char items[] = {21};
    char reply[8];
    EXPECT_EQ(OSK_BAD_BLOCK, osk_dsql_sql_info(status_, &s, 1, nullptr, sizeof reply, reply));
    // The header alone takes 3 bytes, so 4 leave one for the value.
    EXPECT_EQ(OSK_REPLY_TOO_SMALL, osk_dsql_sql_info(status_, &s, 1, items, 4, reply));
    const char unknown[] = {99};
    EXPECT_EQ(OSK_BAD_BLOCK, osk_database_info(status_, &db_, 1, unknown, sizeof reply, reply));
    // BLOB parameter blocks: at most 32 bytes of four-byte items
    OskQuad id{};
    uint32_t blob = 0;
    // The first byte is the version that the library accepts, so the length is what is put to the
    // test.
    std::vector<char> longBlock(33, 0);
    longBlock[0] = 1;
    EXPECT_EQ(OSK_BAD_BLOCK,
              osk_create_blob2(status_, &db_, &tr_, &blob, &id, 33, longBlock.data()));
    // Version 1, then item 1 with a length of 3 where four bytes are required.
    std::vector<char> badItem = {1, 1, 3, 0, 0, 0};
    EXPECT_EQ(OSK_BAD_BLOCK,
              osk_create_blob2(status_, &db_, &tr_, &blob, &id,
                               static_cast<int16_t>(badItem.size()), badItem.data()));
    ASSERT_EQ(0, osk_create_blob(status_, &db_, &tr_, &blob, &id));
    uint16_t got = 0;
    char buffer[4];
    // A handle from a create is for writing; reading needs an open by id, as done further down.
    EXPECT_EQ(OSK_BAD_BLOB,
              osk_get_segment(status_, &blob, &got, sizeof buffer, buffer)); // written
    EXPECT_EQ(0, osk_close_blob(status_, &blob));
    // The close set the handle to 0, so the write finds no BLOB.
    EXPECT_EQ(OSK_BAD_BLOB, osk_put_segment(status_, &blob, 1, "x"));
    ASSERT_EQ(0, osk_open_blob(status_, &db_, &tr_, &blob, &id));
    EXPECT_EQ(OSK_BAD_BLOCK, osk_get_segment(status_, &blob, nullptr, sizeof buffer, buffer));
    // The BLOB was closed without a segment. Its end comes with code 0 and a length of 0, so a
    // reader has to look at the length.
    EXPECT_EQ(0, osk_get_segment(status_, &blob, &got, sizeof buffer, buffer)); // empty: the end
    EXPECT_EQ(0, got);
    // handles that name nothing
    uint32_t stale = 12345;
    EXPECT_EQ(OSK_BAD_STATEMENT, osk_dsql_fetch(status_, &stale, 1, out));
    EXPECT_EQ(OSK_BAD_TRANSACTION, osk_commit_transaction(status_, &stale));
    EXPECT_EQ(OSK_BAD_BLOB, osk_close_blob(status_, &stale));
    EXPECT_EQ(OSK_BAD_DATABASE, osk_dsql_allocate_statement(status_, &stale, &s));
    EXPECT_EQ(OSK_BAD_DATABASE, osk_detach_database(nullptr, &stale));
    EXPECT_EQ(0, osk_vax_integer(nullptr, 2));
    // Lengths above 4 give 0, as does a null pointer, and not a number cut short.
    EXPECT_EQ(0, osk_vax_integer("\1\2\3\4\5", 5));
    // Low byte first and then extended with its sign: FE FF is 0xFFFE, which is -2 in 16 bits.
    EXPECT_EQ(-2, osk_vax_integer("\xFE\xFF", 2));
    EXPECT_EQ(-901, osk_sqlcode(nullptr));
    // status vectors: none, one of another layout, one this library did not fill
    EXPECT_EQ(OSK_BAD_STATEMENT, osk_dsql_fetch(nullptr, &stale, 1, out));
    // The first word differs from the 1 that opens the next vector, so the -803 further on is not
    // taken as the code and the answer is -901.
    const OskStatus otherLayout[OSK_STATUS_WORDS] = {7, OSK_SQL_ERROR, 2, 0, 3, -803, 0};
    EXPECT_EQ(-901, osk_sqlcode(otherLayout));
    // This one has the familiar first word, but its fourth is a made-up number. Reading lines from
    // it must give none, without following that number as an address.
    OskStatus foreign[OSK_STATUS_WORDS] = {1, OSK_SQL_ERROR, 2, 0x1000, 3, -803, 0};
    char line[256];
    for (OskStatus* vector : {foreign, static_cast<OskStatus*>(nullptr)}) {
        OskStatus* p = vector;
        EXPECT_EQ(0, osk_interprete(line, &p));
        // With nothing to give, the pointer stays where it was; a loop like the one in Message
        // ends at once.
        EXPECT_EQ(vector, p);
    }
    OskStatus* p = status_;
    EXPECT_EQ(0, osk_interprete(line, nullptr));
    EXPECT_EQ(0, osk_interprete(nullptr, &p));
    // Neither call with a null argument may move the pointer.
    EXPECT_EQ(status_, p);
    ASSERT_EQ(0, osk_detach_database(status_, &db_));
}

TEST_F(TrqTest, ErrorsInjectionsAndMutatedReplies) {
    CreateOskarineSchema("OSK4", true);
    ASSERT_EQ(0, Attach("srv:/data/emp.db", "sysdba", "masterkey"));
    Start();
    uint32_t s = Statement();
    // an SQL error: its code and the lines the driver reads
    ASSERT_EQ(0, osk_dsql_prepare(status_, &tr_, &s, 0, "INSERT INTO DEPT VALUES (10, 'X', 'Y')", 1,
                                  nullptr));
    // Department 10 is in the schema already, so the insert breaks a unique key. The prepare does
    // not notice this; the execute does.
    EXPECT_EQ(OSK_SQL_ERROR, osk_dsql_execute(status_, &tr_, &s, 0, nullptr));
    EXPECT_EQ(OSK_SQL_ERROR, status_[1]);
    EXPECT_EQ(-803, osk_sqlcode(status_));
    std::string message = Message();
    // Position 0 means that the message opens with these two lines. The size check that follows
    // asks for further text after them.
    EXPECT_EQ(0u, message.find("Dynamic SQL Error\nSQL error code = -803\n")) << message;
    EXPECT_GT(message.size(), std::string("Dynamic SQL Error\nSQL error code = -803\n").size());
    // codes the server does not raise by itself
    for (int code : {-913, -904, 3598, 3622, -551, -297, -802}) {
        // The rule answers at the entry of the execute, so the statement above can be reused for
        // the whole list. It is cleared after one call, and the next code comes from its own rule.
        int id =
            sqlsim_inject(("server=OSK4 on=entry:osk_dsql_execute action=server_error number=" +
                           std::to_string(code))
                              .c_str());
        ASSERT_GT(id, 0);
        EXPECT_EQ(OSK_SQL_ERROR, osk_dsql_execute(status_, &tr_, &s, 0, nullptr));
        EXPECT_EQ(code, osk_sqlcode(status_));
        sqlsim_clear_rule(id);
    }
    osk_dsql_free_statement(status_, &s, 2);
    // replies the client layer must not trust
    auto mutate = [&](const char* point, int amount = 0) {
        // Returns the rule's number. The checks below clear it right after use, so that one
        // altered reply doesn't mix with the next.
        return sqlsim_inject(("server=OSK4 on=entry:" + std::string(point) +
                              " action=mutate repeat=0 amount=" + std::to_string(amount))
                                 .c_str());
    };
    const char items[] = {32, 33};
    char reply[24] = {};
    int rule = mutate("info-item");
    ASSERT_EQ(0, osk_database_info(status_, &db_, 2, items, sizeof reply, reply));
    // The call reports success although the first item byte is wrong, so a client has to compare
    // the item before it uses the value.
    EXPECT_NE(32, reply[0]);
    sqlsim_clear_rule(rule);
    rule = mutate("info-length");
    ASSERT_EQ(0, osk_database_info(status_, &db_, 2, items, sizeof reply, reply));
    // The length word claims more than the whole 24-byte reply; following it would lead out of the
    // buffer.
    EXPECT_GT(osk_vax_integer(reply + 1, 2), static_cast<int>(sizeof reply));
    sqlsim_clear_rule(rule);
    rule = mutate("info-wide");
    ASSERT_EQ(0, osk_database_info(status_, &db_, 2, items, sizeof reply, reply));
    EXPECT_GT(osk_vax_integer(reply + 1, 2), 4);
    sqlsim_clear_rule(rule);
    // A name length above the expected range and a negative one both reach the client unchanged,
    // with a successful prepare.
    for (int length : {33, -1}) {
        rule = mutate("sqlda-name", length);
        s = Statement();
        auto area = Area1(1);
        auto* out = reinterpret_cast<OskArea1*>(area.get());
        ASSERT_EQ(0, osk_dsql_prepare(status_, &tr_, &s, 0, "select ENAME from EMP", 1, out));
        EXPECT_EQ(length, out->entries[0].nameLength);
        sqlsim_clear_rule(rule);
        osk_dsql_free_statement(status_, &s, 2);
    }
    rule = mutate("sqlda-used", 3);
    s = Statement();
    auto area = Area1(2);
    auto* out = reinterpret_cast<OskArea1*>(area.get());
    ASSERT_EQ(0, osk_dsql_prepare(status_, &tr_, &s, 0, "select ENAME from EMP", 1, out));
    // The statement has one column and the area two entries; the rule reports 3 above those two. A
    // loop over the used count alone would leave the area.
    EXPECT_EQ(5, out->used);
    sqlsim_clear_rule(rule);
    osk_dsql_free_statement(status_, &s, 2);
    // an error's lines: 1,500 bytes long, or 50 of them
    EXPECT_EQ(OSK_BAD_STATEMENT, osk_dsql_fetch(status_, &s, 1, out));
    rule = mutate("interprete-long");
    OskStatus* p = status_;
    std::vector<char> line(2048);
    EXPECT_EQ(1500, osk_interprete(line.data(), &p));
    sqlsim_clear_rule(rule);
    rule = mutate("interprete-many");
    // The earlier reading moved the pointer on, so it goes back to the start of the status vector.
    p = status_;
    int lines = 0;
    while (osk_interprete(line.data(), &p)) ++lines;
    EXPECT_EQ(50, lines);
    sqlsim_clear_rule(rule);
    // a segment length above the room given
    OskQuad id{};
    uint32_t blob = 0;
    ASSERT_EQ(0, osk_create_blob(status_, &db_, &tr_, &blob, &id));
    ASSERT_EQ(0, osk_put_segment(status_, &blob, 3, "abc"));
    ASSERT_EQ(0, osk_close_blob(status_, &blob));
    ASSERT_EQ(0, osk_open_blob(status_, &db_, &tr_, &blob, &id));
    rule = mutate("segment-long");
    uint16_t got = 0;
    // The segment has 3 bytes and would fit; a length above 8 can come from the rule alone. A
    // reader must limit it by its own buffer size.
    char buffer[8];
    osk_get_segment(status_, &blob, &got, sizeof buffer, buffer);
    EXPECT_GT(got, sizeof buffer);
    sqlsim_clear_rule(rule);
    // the connection lost: every call says so, with -902
    ASSERT_EQ(0, sqlsim_kill_connection("OSK4", 1));
    EXPECT_EQ(OSK_CONNECTION_LOST, osk_dsql_allocate_statement(status_, &db_, &s));
    EXPECT_EQ(-902, osk_sqlcode(status_));
    EXPECT_EQ(OSK_CONNECTION_LOST, osk_commit_transaction(status_, &tr_));
    // Detaching works even when the connection is gone, so a client can still let go of its
    // handle.
    EXPECT_EQ(0, osk_detach_database(status_, &db_));
}

TEST_F(TrqTest, BlobDescriptorsAndParameterBlocks) {
    CreateOskarineSchema("OSK4", true);
    ASSERT_EQ(0, Attach("srv:/data/emp.db", "sysdba", "masterkey", "WIN_1252"));
    Start();
    OskBlobDesc target{}, source{};
    // Takes no status vector, database or transaction: the defaults are filled in without asking
    // the server.
    osk_blob_default_desc(&target, "EMP", "NOTES");
    EXPECT_EQ(0, target.subType);
    EXPECT_EQ(80, target.segmentSize);
    EXPECT_STREQ("EMP", target.table);
    EXPECT_STREQ("NOTES", target.column);
    // Lower-case names find the same column as capitals do.
    ASSERT_EQ(0, osk_blob_lookup_desc(status_, &db_, &tr_, "emp", "notes", &source, nullptr));
    EXPECT_EQ(1, source.subType); // text
    EXPECT_EQ(80, source.segmentSize);
    ASSERT_EQ(0, osk_blob_lookup_desc(status_, &db_, &tr_, "EMP", "PHOTO", &source, nullptr));
    EXPECT_EQ(0, source.subType);
    EXPECT_EQ(OSK_SQL_ERROR,
              osk_blob_lookup_desc(status_, &db_, &tr_, "EMP", "NOSUCH", &source, nullptr));
    EXPECT_EQ(-204, osk_sqlcode(status_));
    // Looked up again, because the PHOTO lookup left sub-type 0 in source. The log check below
    // expects sub-type 1 on the source side.
    ASSERT_EQ(0, osk_blob_lookup_desc(status_, &db_, &tr_, "EMP", "NOTES", &source, nullptr));
    char block[32];
    uint16_t length = 0;
    EXPECT_EQ(OSK_REPLY_TOO_SMALL, osk_blob_gen_bpb(status_, &target, &source, 10, block, &length));
    ASSERT_EQ(0, osk_blob_gen_bpb(status_, &target, &source, sizeof block, block, &length));
    // Within the 32 bytes that a BLOB parameter block may have.
    EXPECT_EQ(17, length);
    EXPECT_EQ(1, block[0]);
    // the block is checked and logged; the bytes pass unchanged
    OskQuad id{};
    uint32_t blob = 0;
    ASSERT_EQ(
        0, osk_create_blob2(status_, &db_, &tr_, &blob, &id, static_cast<int16_t>(length), block));
    ASSERT_EQ(0, osk_put_segment(status_, &blob, 5, "h\xE9llo"));
    ASSERT_EQ(0, osk_close_blob(status_, &blob));
    ASSERT_EQ(0,
              osk_open_blob2(status_, &db_, &tr_, &blob, &id, static_cast<int16_t>(length), block));
    char buffer[16];
    uint16_t got = 0;
    ASSERT_EQ(0, osk_get_segment(status_, &blob, &got, sizeof buffer, buffer));
    EXPECT_EQ("h\xE9llo", std::string(buffer, got));
    ASSERT_EQ(0, osk_close_blob(status_, &blob));
    EXPECT_NE(std::string::npos, std::string(sqlsim_log_lines(0, SQLSIM_CALL, nullptr, 0))
                                     .find("source sub-type 1, target sub-type 0"));
    // a BLOB stays readable by its id after the commit; an id that was never made is refused
    ASSERT_EQ(0, osk_commit_transaction(status_, &tr_));
    // The commit ended the old transaction, so the open by id below runs in a new one. The id was
    // not stored in a row here.
    Start();
    ASSERT_EQ(0, osk_open_blob(status_, &db_, &tr_, &blob, &id));
    ASSERT_EQ(0, osk_close_blob(status_, &blob));
    OskQuad never{0x7FFF, 0};
    EXPECT_EQ(OSK_SQL_ERROR, osk_open_blob(status_, &db_, &tr_, &blob, &never));
    ASSERT_EQ(0, osk_detach_database(status_, &db_));
}
