// A client program over ORANT71.DLL, calling it the way the Oracle driver does: logon with
// connect strings, parse, describe, the bind probe, array fetches and inserts, LONG reads in
// pieces, procedure describes and message texts.
#include <dlfcn.h>

#include <cstring>
#include <vector>

#include "fixture.h"
#include "orant71.h"

using namespace sqlsim_tests;

namespace {

const char* const kEntries[] = {"orlon",  "olon",   "ologof", "ocon",   "ocof",   "oopen",
                                "osql3",  "odsc",   "odefin", "obndrv", "obndrn", "oexec",
                                "oexn",   "ofetch", "ofen",   "ocan",   "oclose", "oerhms",
                                "oparse", "oflng",  "odessp", "odescr"};

enum { kVarchar2 = 1, kInteger = 3, kFloat = 4, kString = 5, kLong = 8, kDate = 12, kChar = 96 };

class OciTest : public SimTest {
protected:
    LDA lda_{};
    HDA hda_{};
    int Logon(const char* who, const char* password) {
        return orlon(&lda_, &hda_, who, -1, password, -1, 0);
    }
    std::string Message(int code) {
        char text[512];
        oerhms(&lda_, static_cast<int16_t>(code), text, sizeof text);
        return text;
    }
    // Opens and parses a cursor; fails the test on an error.
    void Prepare(CDA& cda, const char* sql) {
        ASSERT_EQ(0, oopen(&cda, &lda_, nullptr, -1, -1, nullptr, -1));
        ASSERT_EQ(0, oparse(&cda, sql, -1, 0, 1)) << Message(cda.returnCode);
    }
};

} // namespace

TEST_F(OciTest, LoadsByFileNameWithEveryEntryPoint) {
    void* lib = dlopen("ORANT71.DLL", RTLD_NOW);
    ASSERT_NE(nullptr, lib) << dlerror();
    for (const char* name : kEntries) EXPECT_NE(nullptr, dlsym(lib, name)) << name;
    dlclose(lib);
}

TEST_F(OciTest, LogonWithConnectStrings) {
    const std::tuple<const char*, const char*, int> cases[] = {
        {"scott@t:ORA7", "tiger", 0},     {"scott@ora7", "TIGER", 0},
        {"scott@t:ORA7", "wrong", 1017},  {"scott@t:NOSUCH", "tiger", 12154},
        {"scott@p:ORA7", "tiger", 12154}, {"@t:ORA7", "tiger", 1004},
    };
    for (const auto& [who, password, error] : cases) {
        EXPECT_EQ(error, Logon(who, password)) << who;
        EXPECT_EQ(error, lda_.returnCode) << who;
        if (!error) EXPECT_EQ(0, ologof(&lda_));
    }
    EXPECT_EQ(0, olon(&lda_, "scott", -1, "tiger", -1, 0)); // the default server
    EXPECT_EQ(0, ologof(&lda_));
    EXPECT_EQ(3121, ocon(&lda_)); // logged off
    std::string everything = sqlsim_log_lines(0, SQLSIM_ALL, nullptr, 0);
    EXPECT_EQ(std::string::npos, everything.find("tiger")) << everything;
    EXPECT_EQ(std::string::npos, everything.find("TIGER"));
    EXPECT_EQ(std::string::npos, everything.find("wrong"));
}

TEST_F(OciTest, ParseDescribeToTheEndAndTheBindProbe) {
    CreateOracleSchema("ORA7", true);
    ASSERT_EQ(0, Logon("scott@t:ORA7", "tiger"));
    CDA cda{};
    Prepare(cda, "SELECT \"EMPNO\", \"ENAME\", \"JOB\", \"HIREDATE\", \"SAL\", ROWID FROM "
                 "\"SCOTT\".\"EMP\" WHERE "
                 "\"SAL\" > :1 AND \"DEPTNO\" = :2");
    EXPECT_EQ(4, cda.functionCode);
    struct Described {
        int32_t size;
        int16_t type;
        std::string name;
        int16_t precision, scale, nullable;
    };
    std::vector<Described> got;
    for (int pos = 1;; ++pos) {
        char name[64];
        int32_t size = 0, nameLength = sizeof name, display = 0;
        int16_t type = 0, precision = 0, scale = 0, nullable = 0;
        int rc = odescr(&cda, pos, &size, &type, name, &nameLength, &display, &precision, &scale,
                        &nullable);
        if (rc) {
            EXPECT_EQ(1007, rc);
            break;
        }
        got.push_back({size, type, std::string(name, static_cast<std::size_t>(nameLength)),
                       precision, scale, nullable});
    }
    ASSERT_EQ(6u, got.size());
    EXPECT_EQ("EMPNO", got[0].name);
    EXPECT_EQ(2, got[0].type);
    EXPECT_EQ(22, got[0].size);
    EXPECT_EQ(4, got[0].precision);
    EXPECT_EQ(0, got[0].nullable);
    EXPECT_EQ(1, got[1].type);
    EXPECT_EQ(10, got[1].size);
    EXPECT_EQ(96, got[2].type); // CHAR on a version 7 server
    EXPECT_EQ(12, got[3].type);
    EXPECT_EQ(7, got[3].size);
    EXPECT_EQ(2, got[4].scale);
    EXPECT_EQ(11, got[5].type);
    EXPECT_EQ(18, got[5].size);
    // the bind probe: positions bind until 1006
    char probe[32] = "";
    int bound = 0;
    while (obndrn(&cda, bound + 1, reinterpret_cast<uint8_t*>(probe), 32, kString, -1, nullptr,
                  nullptr, -1, -1) == 0)
        ++bound;
    EXPECT_EQ(2, bound);
    EXPECT_EQ(1006, cda.returnCode);
    EXPECT_EQ("ORA-01006: bind variable does not exist", Message(1006));
    Prepare(cda, "UPDATE \"SCOTT\".\"EMP\" SET \"SAL\" = :1 WHERE \"EMPNO\" = :2");
    EXPECT_EQ(5, cda.functionCode);
    EXPECT_EQ(1007, odescr(&cda, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr));
    Prepare(cda, " CREATE TABLE fresh (a number)");
    EXPECT_GE(cda.functionCode, 100); // neither probed for binds nor taken for a block
    EXPECT_EQ(0, oexec(&cda));
    EXPECT_EQ(0, oclose(&cda));
    EXPECT_EQ(1001, oexec(&cda));
}

TEST_F(OciTest, ArrayInsertStopsAtTheFailingRowAndArrayFetchEndsWithAPartialBlock) {
    CreateOracleSchema("ORA7", true);
    ASSERT_EQ(0, Logon("scott@t:ORA7", "tiger"));
    CDA cda{};
    Prepare(cda, "INSERT INTO \"SCOTT\".\"EMP\" (\"EMPNO\", \"ENAME\") VALUES (:1, :2)");
    EXPECT_EQ(3, cda.functionCode);
    int32_t numbers[20];
    char names[20][11];
    int16_t nameIndicators[20];
    for (int r = 0; r < 20; ++r) {
        numbers[r] = 1000 + r;
        std::snprintf(names[r], sizeof names[r], "E%d", r);
        nameIndicators[r] = r == 3 ? -1 : 0;
    }
    numbers[12] = 7369; // a duplicate key at row 13
    ASSERT_EQ(0, obndrn(&cda, 1, reinterpret_cast<uint8_t*>(numbers), 4, kInteger, -1, nullptr,
                        nullptr, -1, -1));
    ASSERT_EQ(0, obndrn(&cda, 2, reinterpret_cast<uint8_t*>(names), 11, kString, -1, nameIndicators,
                        nullptr, -1, -1));
    EXPECT_EQ(1, oexn(&cda, 20, 0));
    EXPECT_EQ(12u, cda.rowsProcessed);
    EXPECT_EQ(1, cda.returnCode);
    EXPECT_EQ(0, oexn(&cda, 20, 13)); // the rest, after the failing row
    EXPECT_EQ(7u, cda.rowsProcessed);
    EXPECT_NE(0u, cda.rowidBlock);
    CDA query{};
    Prepare(query,
            "SELECT \"EMPNO\", \"ENAME\", \"HIREDATE\" FROM \"SCOTT\".\"EMP\" ORDER BY \"EMPNO\"");
    int32_t empno[20];
    char ename[20][6];
    uint8_t hired[20][7];
    int16_t indicators[3][20];
    uint16_t lengths[3][20];
    ASSERT_EQ(0, odefin(&query, 1, reinterpret_cast<uint8_t*>(empno), 4, kInteger, -1,
                        indicators[0], nullptr, -1, -1, lengths[0], nullptr));
    ASSERT_EQ(0, odefin(&query, 2, reinterpret_cast<uint8_t*>(ename), 6, kString, -1, indicators[1],
                        nullptr, -1, -1, lengths[1], nullptr));
    ASSERT_EQ(0, odefin(&query, 3, reinterpret_cast<uint8_t*>(hired), 7, kDate, -1, indicators[2],
                        nullptr, -1, -1, lengths[2], nullptr));
    ASSERT_EQ(0, oexec(&query));
    EXPECT_EQ(0, ofen(&query, 20));
    EXPECT_EQ(20u, query.rowsProcessed);
    EXPECT_EQ(1000, empno[0]);
    EXPECT_STREQ("E0", ename[0]);
    EXPECT_EQ(-1, indicators[1][3]); // NULL
    EXPECT_EQ(-1, indicators[2][0]);
    EXPECT_EQ(1403, ofen(&query, 20)); // 22 rows: the second block is partial
    EXPECT_EQ(22u, query.rowsProcessed);
    EXPECT_EQ(7499, empno[0]);
    EXPECT_STREQ("ALLEN", ename[0]);
    EXPECT_EQ(0, indicators[2][0]);
    const uint8_t allen[7] = {119, 181, 2, 20, 1, 1, 1}; // 1981-02-20
    EXPECT_EQ(0, std::memcmp(allen, hired[0], 7));
    EXPECT_EQ(7521, empno[1]);
    EXPECT_EQ("ORA-01403: no data found", Message(1403));
}

TEST_F(OciTest, LongValueReadInPiecesAtOffsets) {
    CreateOracleSchema("ORA7", true);
    ASSERT_EQ(0, Logon("scott@t:ORA7", "tiger"));
    std::string big(70000, 'x');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    CDA cda{};
    Prepare(cda, "UPDATE \"SCOTT\".\"EMP\" SET \"NOTES\" = :1 WHERE \"EMPNO\" = 7369");
    std::vector<uint8_t> value(4 + big.size());
    uint32_t n = static_cast<uint32_t>(big.size());
    std::memcpy(value.data(), &n, 4);
    std::memcpy(value.data() + 4, big.data(), big.size());
    ASSERT_EQ(0,
              obndrn(&cda, 1, value.data(), -1, 94, -1, nullptr, nullptr, -1, -1)); // LONG VARCHAR
    ASSERT_EQ(0, oexec(&cda));
    EXPECT_EQ(1u, cda.rowsProcessed);
    Prepare(cda, "SELECT \"NOTES\" FROM \"SCOTT\".\"EMP\" WHERE ROWID = :1");
    CDA rowidQuery{};
    Prepare(rowidQuery, "SELECT ROWID FROM \"SCOTT\".\"EMP\" WHERE \"EMPNO\" = 7369");
    char rowid[19];
    int16_t indicator = 0;
    ASSERT_EQ(0, odefin(&rowidQuery, 1, reinterpret_cast<uint8_t*>(rowid), sizeof rowid, kString,
                        -1, &indicator, nullptr, -1, -1, nullptr, nullptr));
    ASSERT_EQ(0, oexec(&rowidQuery));
    ASSERT_EQ(0, ofetch(&rowidQuery));
    ASSERT_EQ(0, obndrn(&cda, 1, reinterpret_cast<uint8_t*>(rowid), -1, kString, -1, nullptr,
                        nullptr, -1, -1));
    ASSERT_EQ(0, oexec(&cda));
    ASSERT_EQ(0, ofetch(&cda));
    char fetched[19];
    std::snprintf(fetched, sizeof fetched, "%08X.%04X.%04X", cda.rowidBlock, cda.rowidRow,
                  cda.rowidFile);
    EXPECT_STREQ(rowid, fetched); // the cursor names the row it fetched
    std::string read;
    std::vector<uint8_t> piece(0x8000);
    const uint32_t sizes[] = {0x8000 - 4, 0x8000, 0x8000};
    for (uint32_t size : sizes) {
        uint32_t got = 0;
        ASSERT_EQ(0, oflng(&cda, 1, piece.data(), static_cast<int32_t>(size), kLong, &got,
                           static_cast<int32_t>(read.size())));
        read.append(reinterpret_cast<char*>(piece.data()), got);
        if (got < size) break;
    }
    EXPECT_EQ(big.size(), read.size());
    EXPECT_EQ(big, read);
    uint32_t past = 99;
    EXPECT_EQ(0, oflng(&cda, 1, piece.data(), 10, kLong, &past, 80000));
    EXPECT_EQ(0u, past);
}

TEST_F(OciTest, ProcedureDescribeAndTheCallBlock) {
    CreateOracleSchema("ORA7", true);
    ASSERT_EQ(0, Logon("scott@t:ORA7", "tiger"));
    uint16_t overload[500], position[500], level[500], nameLengths[500], types[500];
    char names[500][30];
    uint8_t defaults[500], modes[500], radix[500];
    uint32_t sizes[500], spare[500], count = 500;
    int16_t precision[500], scale[500];
    ASSERT_EQ(0, odessp(&lda_, "\"SCOTT\".\"EMP_COUNT\"", 19, nullptr, 0, nullptr, 0, overload,
                        position, level, names, nameLengths, types, defaults, modes, sizes,
                        precision, scale, radix, spare, &count));
    ASSERT_EQ(2u, count);
    EXPECT_EQ(0, position[0]); // the function's result, unnamed
    EXPECT_EQ(0, nameLengths[0]);
    EXPECT_EQ(2, types[0]);
    EXPECT_EQ(1, position[1]);
    EXPECT_EQ("DEPT", std::string(names[1], nameLengths[1]));
    EXPECT_EQ(0, modes[1]);
    count = 500;
    ASSERT_EQ(0, odessp(&lda_, "SCOTT.RAISE_SAL", 15, nullptr, 0, nullptr, 0, overload, position,
                        level, names, nameLengths, types, defaults, modes, sizes, precision, scale,
                        radix, spare, &count));
    ASSERT_EQ(3u, count);
    EXPECT_EQ(1, modes[2]); // NEWSAL is out
    count = 1;
    ASSERT_EQ(0, odessp(&lda_, "SCOTT.RAISE_SAL", 15, nullptr, 0, nullptr, 0, overload, position,
                        level, names, nameLengths, types, defaults, modes, sizes, precision, scale,
                        radix, spare, &count));
    EXPECT_EQ(1u, count); // never more than asked
    count = 500;
    EXPECT_EQ(4043, odessp(&lda_, "SCOTT.NOSUCH", 12, nullptr, 0, nullptr, 0, overload, position,
                           level, names, nameLengths, types, defaults, modes, sizes, precision,
                           scale, radix, spare, &count));
    CDA cda{};
    Prepare(cda, "BEGIN :R := \"SCOTT\".\"EMP_COUNT\" (DEPT => :p1); END;");
    EXPECT_EQ(34, cda.functionCode);
    double result = -1, dept = 20;
    int16_t resultIndicator = 0;
    ASSERT_EQ(0, obndrv(&cda, ":R", -1, reinterpret_cast<uint8_t*>(&result), 8, kFloat, -1,
                        &resultIndicator, nullptr, -1, -1));
    ASSERT_EQ(0, obndrv(&cda, "p1", -1, reinterpret_cast<uint8_t*>(&dept), 8, kFloat, -1, nullptr,
                        nullptr, -1, -1));
    ASSERT_EQ(0, oexec(&cda)) << Message(cda.returnCode);
    EXPECT_DOUBLE_EQ(1, result);
}

TEST_F(OciTest, ErrorsReachTheCursorAndTheirMessages) {
    CreateOracleSchema("ORA7", true);
    ASSERT_EQ(0, Logon("scott@t:ORA7", "tiger"));
    CDA cda{};
    ASSERT_EQ(0, oopen(&cda, &lda_, nullptr, -1, -1, nullptr, -1));
    EXPECT_EQ(942, oparse(&cda, "select * from nosuch", -1, 0, 1));
    EXPECT_EQ("ORA-00942: table or view does not exist", Message(942));
    char small[8];
    oerhms(&lda_, 942, small, sizeof small);
    EXPECT_STREQ("ORA-009", small); // cut to the room and terminated
    EXPECT_EQ(0, oparse(&cda, "INSERT INTO dept VALUES (10, 'X', 'Y')", -1, 0, 1));
    EXPECT_EQ(1, oexec(&cda));
    EXPECT_EQ(0, Message(1).find("ORA-00001: unique constraint"));
    ASSERT_EQ(0, sqlsim_kill_connection("ORA7", 1));
    EXPECT_EQ(3113, oexec(&cda));
    EXPECT_EQ(3114, oexec(&cda));
    EXPECT_EQ(0, ologof(&lda_));
}

TEST_F(OciTest, InjectedErrorsAndMutatedReplies) {
    CreateOracleSchema("ORA7", true);
    ASSERT_EQ(0, Logon("scott@t:ORA7", "tiger"));
    // errors the server does not raise by itself reach the client as it maps them
    const std::pair<const char*, int> injected[] = {
        {"on=entry:oexec action=server_error number=56", 56},
        {"on=class:select action=server_error number=58", 58},
        {"on=class:select action=server_error number=600", 600},
        {"on=class:select action=server_error number=8005", 8005},
        {"on=class:select action=server_error number=6512", 6512},
    };
    for (const auto& [rule, number] : injected) {
        int id = sqlsim_inject((std::string("server=ORA7 ") + rule).c_str());
        ASSERT_GT(id, 0) << rule;
        CDA cda{};
        Prepare(cda, "select ename from emp");
        EXPECT_EQ(number, oexec(&cda)) << rule;
        EXPECT_EQ(0, Message(number).find("ORA-" + std::string(number < 10000 ? "0" : "") +
                                          (number < 1000 ? "0" : "") + (number < 100 ? "0" : "") +
                                          std::to_string(number)))
            << Message(number);
        sqlsim_clear_rule(id);
    }
    // replies the client layer must not trust
    for (const char* point :
         {"odescr-name", "odescr-length", "ofen-length", "oexec-rowid", "oerhms"})
        ASSERT_GT(sqlsim_inject((std::string("server=ORA7 on=entry:") + point +
                                 " action=mutate amount=500 point=short")
                                    .c_str()),
                  0);
    CDA cda{};
    Prepare(cda, "SELECT \"ENAME\" FROM \"SCOTT\".\"EMP\" WHERE \"EMPNO\" = 7369");
    char name[64];
    int32_t nameLength = sizeof name;
    ASSERT_EQ(0, odescr(&cda, 1, nullptr, nullptr, name, &nameLength, nullptr, nullptr, nullptr,
                        nullptr));
    EXPECT_EQ(500, nameLength);                             // a length above the buffer
    EXPECT_EQ(std::string(64, 'N'), std::string(name, 64)); // a 64-character name
    char ename[11];
    uint16_t length = 0;
    int16_t indicator = 0;
    ASSERT_EQ(0, odefin(&cda, 1, reinterpret_cast<uint8_t*>(ename), sizeof ename, kString, -1,
                        &indicator, nullptr, -1, -1, &length, nullptr));
    ASSERT_EQ(0, oexec(&cda));
    EXPECT_EQ(0xFFFFFFFFu, cda.rowidBlock);
    ASSERT_EQ(0, ofen(&cda, 1));
    EXPECT_GT(length, sizeof ename);
    EXPECT_EQ("OR", Message(942));
}
