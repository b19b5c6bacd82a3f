// The SQL Server dialect without a server: statements split at parameter markers, table and
// index definitions checked before creation, and server messages as engine codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dblib.h"
#include "drvcodes.h"
#include "mssdesc.h"
#include "objects.h"
#include "statement.h"

using namespace sqldrv;

namespace {

// ---- Markers ----

struct PieceCase {
    // Statement text handed to ClientPrepare; its length is passed separately, measured with
    // strlen.
    const char* text;
    std::vector<std::string> pieces; // ":n" for a marker
};

// Each case is prepared into a fresh statement, and its linked list of pieces is flattened into
// strings to compare with the expected list.
class PrepareTest : public testing::TestWithParam<PieceCase> {};

TEST_P(PrepareTest, SplitsTextAtMarkersOutsideQuotes) {
    const PieceCase& c = GetParam();
    // Zeroed so that the statement starts with no piece list before the first prepare.
    ClientStatement st{};
    ASSERT_EQ(ClientPrepare(static_cast<std::uint32_t>(std::strlen(c.text)), c.text, &st),
              kClientOk);
    std::vector<std::string> pieces;
    std::uint16_t markers = 0;
    for (const CommandPiece* p = st.pieces; p; p = p->next) {
        // A nonzero marker number means a marker piece, and zero means plain text. That is why
        // ":0" in a statement cannot be a marker and comes back as text.
        pieces.push_back(p->marker ? ":" + std::to_string(p->marker) : std::string(p->text));
        // Counted from the list itself, so the check on markerCount proves that the stored total
        // agrees with the pieces.
        markers += p->marker != 0;
    }
    EXPECT_EQ(pieces, c.pieces) << c.text;
    EXPECT_EQ(st.markerCount, markers);
    ClientCloseStatement(0, &st);
    ClientPrepare(0, "", &st); // frees the pieces
}

// Leading white space is dropped, and a quoted string or bracketed name becomes a piece of its
// own, colons included. A string with a doubled quote stays inside the surrounding text. A colon
// before 0 or a letter is split off as a one-character piece, so ":0 , :a" gives ":", "0 , ", ":"
// and "a". An unclosed quote takes the rest of the text, and "]]" does not close a bracketed name.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareTest,
    testing::Values(PieceCase{"select * from t where a = 'x:1' and b = :1",
                              {"select * from t where a = ", "'x:1'", " and b = ", ":1"}},
                    PieceCase{"  \t\nselect :1, :12", {"select ", ":1", ", ", ":12"}},
                    PieceCase{"select ':0' , :0 , :a",
                              {"select ", "':0'", " , ", ":", "0 , ", ":", "a"}},
                    PieceCase{"select \"a:1\" from t", {"select ", "\"a:1\"", " from t"}},
                    PieceCase{"select 'it''s' from t", {"select 'it''s' from t"}},
                    PieceCase{"select 'open :1", {"select ", "'open :1"}},
                    PieceCase{"select [a:1], [b]]:2] from t where c = :1",
                              {"select ", "[a:1]", ", ", "[b]]:2]", " from t where c = ", ":1"}},
                    PieceCase{"select [it's] from t where a = :1 and b = 'x'",
                              {"select ", "[it's]", " from t where a = ", ":1", " and b = 'x'"}}));

// CountMarkers is more generous than ClientPrepare: it also counts "?" and named markers such as
// ":x". It reports unclosed quoting as an error, where ClientPrepare returns the rest as one
// piece.
TEST(Scanner, MarkersOutsideStringsAndQuotedNames) {
    const char* chars = "_$#";
    // The lambda returns a value, so it has to use EXPECT_EQ: a gtest ASSERT would need a void
    // function. Calls that expect an error ignore the returned count.
    auto count = [&](const char* text, const char* quotes, DBIResult expected = DBIERR_NONE) {
        std::uint16_t n = 0;
        EXPECT_EQ(CountMarkers(text, chars, quotes, &n), expected) << text;
        return n;
    };
    EXPECT_EQ(count("select a from t where b = :1 and c = ?", "[]"), 2);
    EXPECT_EQ(count("select [it's:1] from t where b = :x", "[]"), 1);
    EXPECT_EQ(count("select [a]]:1] from t where b = :2", "[]"), 1);
    // The result is zero because the first two colons lie inside quotes and ":=" is not a marker.
    EXPECT_EQ(count("select 'a:1' , \"b:2\" from t where c := 3", "[]"), 0);
    count("select [it's] from t where b = :1", "", 0x2E36); // without quoted names ' opens a string
    // An opened bracket that is not closed fails in the same way as an unclosed string.
    count("select [open :1", "[]", 0x2E36);
    count("select 'open :1", "[]", 0x2E36);
}

// ---- Table and index creation checks ----

class CheckTest : public fwtest::ObjectsTest {
protected:
    // Gives the base fixture the size of this driver's MssDatabase; the value has to fit in 16
    // bits.
    std::uint16_t PrivateSize() const override { return sizeof(MssDatabase); }
    // Builds a table definition that passes CheckTableCreate unchanged, so a test that makes one
    // change knows which change caused the refusal. The base set-up runs first because the lines
    // after it use db_.
    void SetUp() override {
        ObjectsTest::SetUp();
        Use(&MssDesc());
        // Version 6 is the baseline that accepts primary indexes and referential checks; tests of
        // older servers lower it to 4.
        Fields(db_)->serverVersion = 6;
        fields_.resize(3);
        // Names run from f1 to f3, matching the field numbers starting at 1 that keys and validity
        // checks use.
        for (std::size_t i = 0; i < fields_.size(); ++i)
            std::snprintf(fields_[i].name, sizeof fields_[i].name, "f%zu", i + 1);
        std::strcpy(table_.tableName, "dbo.orders");
        table_.fieldCount = 3;
        // Points into the vector's own storage, so any resize of fields_ can leave it dangling
        // until it is set again.
        table_.fields = fields_.data();
    }
    // Returns an index the check accepts: maintained, with one key on field 1. Everything else is
    // zero, so each optional feature is off until a case turns it on.
    IDXDesc Index() const {
        IDXDesc index{};
        std::strcpy(index.name, "ix_orders");
        index.maintained = 1;
        index.fieldCount = 1;
        index.keyFields[0] = 1;
        return index;
    }
    std::vector<FLDDesc> fields_;
    // Zeroed, so the password, table type, validity checks and referential checks are absent
    // unless a test adds them.
    CRTblDesc table_{};
};

struct IndexCase {
    const char* what;
    // A plain function pointer, so the lambdas in the cases must not capture anything.
    void (*change)(IDXDesc&);
    DBIResult code;
};

// CheckTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring in a second Test base.
class IndexCheckTest : public CheckTest, public testing::WithParamInterface<IndexCase> {};

TEST_P(IndexCheckTest, RefusesWhatTheServerCannotMake) {
    const IndexCase& c = GetParam();
    IDXDesc index = Index();
    c.change(index);
    EXPECT_EQ(CheckIndexCreate(db_, &index, &table_), c.code) << c.what;
}

// Each case changes one thing in the valid index. The limits are tested on both sides: 16 keys
// pass and 17 fail, and with three fields in the table key number 4 is out of range. A bad name
// has its own code, while the other refusals share DBIERR_INDEXUNSUPPORTED.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexCheckTest,
    testing::Values(
        IndexCase{"plain", [](IDXDesc&) {}, DBIERR_NONE},
        IndexCase{"primary on 6.x", [](IDXDesc& i) { i.primary = 1; }, DBIERR_NONE},
        IndexCase{"descending", [](IDXDesc& i) { i.descending = 1; }, DBIERR_INDEXUNSUPPORTED},
        IndexCase{"subset", [](IDXDesc& i) { i.subset = 1; }, DBIERR_INDEXUNSUPPORTED},
        IndexCase{"not maintained", [](IDXDesc& i) { i.maintained = 0; }, DBIERR_INDEXUNSUPPORTED},
        IndexCase{"expression", [](IDXDesc& i) { i.keyIsExpression = 1; }, DBIERR_INDEXUNSUPPORTED},
        IndexCase{"case-insensitive", [](IDXDesc& i) { i.caseInsensitive = 1; },
                  DBIERR_INDEXUNSUPPORTED},
        IndexCase{"the word after it", [](IDXDesc& i) { i.blockSize = 1; },
                  DBIERR_INDEXUNSUPPORTED},
        IndexCase{"tag", [](IDXDesc& i) { std::strcpy(i.tagName, "t"); }, DBIERR_INDEXUNSUPPORTED},
        IndexCase{"no key", [](IDXDesc& i) { i.fieldCount = 0; }, DBIERR_INDEXUNSUPPORTED},
        IndexCase{"16 keys",
                  [](IDXDesc& i) {
                      i.fieldCount = 16;
                      // Every key names field 3, so this case also shows that repeating a field in
                      // the key is accepted.
                      for (int k = 0; k < 16; ++k) i.keyFields[k] = 3;
                  },
                  DBIERR_NONE},
        IndexCase{"17 keys", [](IDXDesc& i) { i.fieldCount = 17; }, DBIERR_INDEXUNSUPPORTED},
        IndexCase{"key beyond the fields", [](IDXDesc& i) { i.keyFields[0] = 4; },
                  DBIERR_INDEXUNSUPPORTED},
        IndexCase{"bad name", [](IDXDesc& i) { std::strcpy(i.name, "ix;drop"); },
                  DBIERR_INVALIDINDEXNAME}));

// The same primary index passes on version 6 in the cases above. No table definition is passed
// here, so the refusal has to come from the server version alone.
TEST_F(CheckTest, APrimaryIndexNeedsAVersion6Server) {
    IDXDesc index = Index();
    index.primary = 1;
    Fields(db_)->serverVersion = 4;
    EXPECT_EQ(CheckIndexCreate(db_, &index, nullptr), DBIERR_INDEXUNSUPPORTED);
}

struct TableCase {
    const char* what;
    // Receives the vector as well as the table because a case may resize the fields or rename one
    // of them.
    void (*change)(CRTblDesc&, std::vector<FLDDesc>&);
    DBIResult code;
};

class TableCheckTest : public CheckTest, public testing::WithParamInterface<TableCase> {};

TEST_P(TableCheckTest, RefusesTheFirstFault) {
    const TableCase& c = GetParam();
    c.change(table_, fields_);
    // Set again after the change, since resizing the vector may have moved the fields.
    table_.fields = fields_.data();
    EXPECT_EQ(CheckTableCreate(db_, &table_), c.code) << c.what;
}

// Makes n fields named from f1 upwards, whatever n is. It leaves t.fields alone, so the caller
// must point it at the vector afterwards.
void Fields250(CRTblDesc& t, std::vector<FLDDesc>& f, std::uint16_t n) {
    f.resize(n);
    for (std::uint16_t i = 0; i < n; ++i) std::snprintf(f[i].name, sizeof f[i].name, "f%u", i + 1);
    t.fieldCount = n;
}

// The field count must lie between 1 and 250. Zero and 251 give different codes, and the count is
// what matters, since the "no fields" case leaves three fields in the vector. The name "Select"
// shows that reserved words are matched without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableCheckTest,
    testing::Values(
        TableCase{"plain", [](CRTblDesc&, std::vector<FLDDesc>&) {}, DBIERR_NONE},
        TableCase{"250 fields", [](CRTblDesc& t, std::vector<FLDDesc>& f) { Fields250(t, f, 250); },
                  DBIERR_NONE},
        TableCase{"251 fields", [](CRTblDesc& t, std::vector<FLDDesc>& f) { Fields250(t, f, 251); },
                  DBIERR_TOOMANYFIELDS},
        TableCase{"no fields", [](CRTblDesc& t, std::vector<FLDDesc>&) { t.fieldCount = 0; },
                  DBIERR_OUTOFRANGE},
        TableCase{"bad table name",
                  [](CRTblDesc& t, std::vector<FLDDesc>&) { std::strcpy(t.tableName, "o]rders"); },
                  DBIERR_INVALIDTABLENAME},
        TableCase{"reserved field name",
                  [](CRTblDesc&, std::vector<FLDDesc>& f) { std::strcpy(f[1].name, "Select"); },
                  DBIERR_INVALIDFIELDNAME},
        TableCase{"field name with a quote",
                  [](CRTblDesc&, std::vector<FLDDesc>& f) { std::strcpy(f[1].name, "a'b"); },
                  DBIERR_INVALIDFIELDNAME},
        TableCase{"other driver type",
                  [](CRTblDesc& t, std::vector<FLDDesc>&) { std::strcpy(t.tableType, "ORACLE"); },
                  DBIERR_UNKNOWNTABLETYPE},
        TableCase{"password",
                  [](CRTblDesc& t, std::vector<FLDDesc>&) { std::strcpy(t.password, "pw"); },
                  DBIERR_INVALIDPARAM}));

// One check is altered in place between calls. Required plus a default on field 2 passes, and
// adding a minimum value is refused.
TEST_F(CheckTest, ValidityChecksMayCarryOnlyRequiredAndADefault) {
    VCHKDesc check{};
    check.fieldNumber = 2;
    check.required = 1;
    check.hasDefault = 1;
    table_.validityCount = 1;
    table_.validity = &check;
    EXPECT_EQ(CheckTableCreate(db_, &table_), DBIERR_NONE);
    check.hasMinValue = 1;
    EXPECT_EQ(CheckTableCreate(db_, &table_), DBIERR_CHECKUNSUPPORTED);
    // The minimum is removed again so that the next refusal can come only from the field number: 4
    // is beyond the three fields.
    check.hasMinValue = 0;
    check.fieldNumber = 4;
    EXPECT_EQ(CheckTableCreate(db_, &table_), DBIERR_CHECKUNSUPPORTED);
}

// The same zeroed entry passes on version 6 and is refused on version 4, here with
// DBIERR_INVALIDPARAM and not an unsupported code.
TEST_F(CheckTest, ReferentialChecksNeedAVersion6Server) {
    RINTDesc ref{};
    table_.refIntegrityCount = 1;
    table_.refIntegrity = &ref;
    EXPECT_EQ(CheckTableCreate(db_, &table_), DBIERR_NONE);
    Fields(db_)->serverVersion = 4;
    EXPECT_EQ(CheckTableCreate(db_, &table_), DBIERR_INVALIDPARAM);
}

// ---- Server messages ----

std::vector<UlxErrorEntry> Errors() {
    std::vector<UlxErrorEntry> entries(ERROR_STORE_ENTRIES);
    std::uint32_t count = 0;
    UlxTestGetErrors(entries.data(), ERROR_STORE_ENTRIES, &count);
    // The reported count is capped at the number of entries fetched, so the result is not padded
    // with blank entries.
    entries.resize(count < ERROR_STORE_ENTRIES ? count : ERROR_STORE_ENTRIES);
    return entries;
}

class MessageTest : public CheckTest {
protected:
    // The message queue is not tied to a database handle, so it is emptied here to keep leftovers
    // out of the next test.
    void TearDown() override {
        ClearServerMessages();
        CheckTest::TearDown();
    }
};

TEST_F(MessageTest, CodesOfTheTableNeedNoServerError) {
    // Stays queued through the next three calls, whose codes are mapped without it; the fourth
    // call then finds it.
    QueueServerMessage(1205, "deadlock");
    EXPECT_EQ(MapReturnCode(kClientCancelled, nullptr, nullptr, db_), DBIERR_CANCELLED);
    EXPECT_EQ(MapReturnCode(kClientNoMore, nullptr, nullptr, db_), DBIERR_EOF);
    EXPECT_EQ(MapReturnCode(kClientDead, nullptr, nullptr, db_), DBIERR_CONNECTIONLOST);
    // A code outside the table maps the last queued server error.
    EXPECT_EQ(MapReturnCode(kClientNotReady, nullptr, nullptr, db_), DBIERR_DEADLOCK);
    // Mapping through the queue also empties it, so the same server error is not reported twice.
    EXPECT_FALSE(ServerMessagesQueued());
}

// Each message is saved as one number entry followed by as many text entries as it needs, so three
// messages give three numbers but six texts.
TEST_F(MessageTest, MessagesAreSavedInPiecesCutOnTheirLastBlank) {
    QueueServerMessage(4002, "first");
    QueueServerMessage(50000, std::string(300, 'x').c_str());
    std::string words;
    // The digit wraps at 10 to keep every word at six characters, blank included. A piece holds at
    // most 127, so the first cut falls after 21 words, at 126, and the remaining 9 words make 54.
    for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i % 10) + " ";
    QueueServerMessage(50001, words.c_str());
    EXPECT_EQ(MapReturnCode(kClientFailed, nullptr, nullptr, db_), DBIERR_UNMAPPEDSQLERROR);
    std::vector<std::size_t> lengths;
    std::vector<std::string> numbers;
    for (const UlxErrorEntry& e : Errors()) {
        if (e.context == 16151) numbers.emplace_back(e.text);
        if (e.context == 16152) lengths.push_back(std::strlen(e.text));
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"4002", "50000", "50001"}));
    // "first"; 300 characters without a blank; 180 characters of six-character words.
    EXPECT_EQ(lengths, (std::vector<std::size_t>{5, 127, 127, 46, 126, 54}));
}

TEST(ServerErrors, MapWithTheirRetryFlag) {
    struct Case {
        std::int32_t number;
        std::int16_t client;
        DBIResult code;
        std::int32_t retry;
    };
    // With server number 0 the client code decides the result, so busy and failed differ. The
    // retry flag is separate from the mapped code: 7130 and 2627 are both unmapped, yet only 7130
    // may be retried.
    const Case cases[] = {{0, kClientBusy, DBIERR_CONNECTIONBUSY, 0},
                          {0, kClientFailed, DBIERR_UNMAPPEDSQLERROR, 0},
                          {1205, kClientFailed, DBIERR_DEADLOCK, 1},
                          {3902, kClientFailed, DBIERR_NOACTIVETRANSACTION, 1},
                          {7130, kClientFailed, DBIERR_UNMAPPEDSQLERROR, 1},
                          {10003, kClientFailed, DBIERR_LOGINFAILED, 0},
                          {10004, kClientFailed, DBIERR_SERVERNOTFOUND, 0},
                          {2627, kClientFailed, DBIERR_UNMAPPEDSQLERROR, 0}};
    for (const Case& c : cases) {
        // Starts at a value no case expects, so a call that leaves the flag unset fails the test.
        std::int32_t retry = -1;
        EXPECT_EQ(MapServerError(&retry, c.number, "", c.client), c.code) << c.number;
        EXPECT_EQ(retry, c.retry) << c.number;
    }
}

// ---- The function catalogue ----

#pragma pack(push, 1)
struct FunctionRow {
    // Must match the catalogue rows byte for byte: packed, 32 + 255 + 2 + 4 = 293 bytes, with
    // number at the odd offset 289.
    char name[32];
    char usage[255];
    std::uint16_t forms;
    std::uint32_t number;
};
struct ArgumentRow {
    std::uint16_t position, type, subType, flags;
};
#pragma pack(pop)

class FunctionTest : public fwtest::ObjectsTest {
protected:
    // Fetches the argument rows of one form of a function and renders each as
    // "position:type/subType"; the flags are left out. The row buffer is released here with
    // _OsFree.
    std::vector<std::string> Arguments(const char* name, std::uint16_t form) {
        void* rows = nullptr;
        std::uint16_t count = 0;
        EXPECT_EQ(MssDesc().GetFunctionArgs(&rows, &count, form, name, db_), DBIERR_NONE);
        std::vector<std::string> out;
        for (std::uint16_t i = 0; i < count; ++i) {
            ArgumentRow a;
            // The buffer is untyped and packed, so each row is copied out by its byte offset and
            // not read through a cast pointer.
            std::memcpy(&a, static_cast<const std::uint8_t*>(rows) + i * sizeof a, sizeof a);
            out.push_back(std::to_string(a.position) + ":" + std::to_string(a.type) + "/" +
                          std::to_string(a.subType));
        }
        _OsFree(rows);
        return out;
    }
};

TEST_F(FunctionTest, FiftySixFunctionsInTableOrderWithTheirUsageTexts) {
    void* rows = nullptr;
    std::uint16_t count = 0;
    ASSERT_EQ(MssDesc().GetFunctionList(&rows, &count, db_), DBIERR_NONE);
    // Asserted, not just expected, because row(55) below reads the last row and would run past a
    // shorter list.
    ASSERT_EQ(count, 56);
    auto row = [&](std::uint16_t i) {
        FunctionRow r;
        std::memcpy(&r, static_cast<const std::uint8_t*>(rows) + i * sizeof r, sizeof r);
        return r;
    };
    EXPECT_STREQ(row(0).name, "GETDATE");
    // The unary plus makes a copy of the value, because EXPECT_EQ takes references and a packed
    // field may not be aligned for one.
    EXPECT_EQ(+row(0).number, 53u);
    EXPECT_STREQ(row(55).name, "USER_NAME");
    EXPECT_EQ(+row(55).number, 95u);
    std::vector<std::string> usages;
    for (std::uint16_t i = 0; i < count; ++i) usages.push_back(row(i).usage);
    // The search compares whole usage texts, so each of these must stand in the catalogue
    // character for character.
    for (const char* quirk :
         {"CEIELING(numeric_expr)", "REPICATE(char_expr,integer_expr)", "RTRIM(char_expr",
          "('%pattern%',expression)", "SUSER([server_user_id])"})
        EXPECT_NE(std::find(usages.begin(), usages.end(), quirk), usages.end()) << quirk;
}

TEST_F(FunctionTest, ArgumentsOfEachForm) {
    const std::string money = std::to_string(FLD_FLOAT) + "/" + std::to_string(FLDST_MONEY);
    // Position 0 describes the result and later positions the arguments: ABS in form 4 takes money
    // and returns money.
    EXPECT_EQ(Arguments("ABS", 4), (std::vector<std::string>{"0:" + money, "1:" + money}));
    // Function names are matched by case. An unknown name is not an error but gives an empty list,
    // while "GETDATE" below yields its single result row.
    EXPECT_EQ(Arguments("getdate", 1), (std::vector<std::string>{}));
    EXPECT_EQ(Arguments("RAND", 1),
              (std::vector<std::string>{"0:" + std::to_string(FLD_UINT16) + "/0"}));
    EXPECT_EQ(Arguments("GETDATE", 1),
              (std::vector<std::string>{"0:" + std::to_string(FLD_TIMESTAMP) + "/0"}));
}

} // namespace
