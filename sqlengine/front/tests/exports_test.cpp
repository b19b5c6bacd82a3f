/*
 * Drives the exported query calls from outside, by handle, and compares their result codes and
 * what they leave behind. The fixture opens a system and a statement for each test and at the end
 * checks that the session has no open frame left. Many tests write the statement's kind, root or
 * parameters directly, which reaches the property calls without a query having run. The tests of
 * answers create real tables in the session's private database and have to delete them again. The
 * memory tests at the end work without the fixture and make one allocation after another fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "error_store.h"
#include "qcodes.h"
#include "qstatement.h"
#include "sqlengine_abi.h"
#include "ulmex_test.h"

using namespace sqlengine;

namespace {

class ExportsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QInit(&system_), DBIERR_NONE);
        ASSERT_EQ(QAllocQuery(&statement_), DBIERR_NONE);
        // Cleared last, so that the entries a test counts come from its own calls and not from the
        // setup.
        UlxTestClearErrors();
    }
    void TearDown() override {
        // A test that freed the statement itself must set the member to null, or it would be freed
        // a second time here. The statement goes before the system it was allocated under.
        if (statement_ != nullptr) QFreeQuery(statement_);
        QExit(system_);
        // A depth other than 0 means that some call opened an error frame and left without closing
        // it, most likely on a failure path.
        EXPECT_EQ(SysGetActiveSes()->frameDepth, 0);
    }

    std::vector<UlxErrorEntry> Errors() { return ErrorStoreEntries(); }

    // Gives the root an answer of n fields and sets the statement's kind.
    void ShapeAnswer(std::uint16_t fields, std::uint32_t kind = kStatementSelect) {
        statement_->kind = kind;
        QRootTableExpr& root = *statement_->root;
        root.cursorProps.fieldCount = fields;
        // The arrays must exist for this many fields before the loop writes into them.
        root.NewDescArrays(fields);
        for (std::uint16_t i = 0; i < fields; ++i) {
            root.physicalDescs[i].number = static_cast<std::uint16_t>(i + 1);
            // The two views get different types on purpose: reading back 0x101 or FLD_ZSTRING
            // tells which of them a property answered from.
            root.physicalDescs[i].type = 0x101;
            root.logicalDescs[i].number = static_cast<std::uint16_t>(i + 1);
            root.logicalDescs[i].type = FLD_ZSTRING;
        }
    }

    // Gives the statement parameters, the last of which has a type.
    void AddParameters(std::uint16_t count, std::uint16_t lastType) {
        for (std::uint16_t i = 0; i < count; ++i) {
            FLDDesc descriptor{};
            // A number no parameter position has here. A test that reads the descriptors back sees
            // at once whether the position was written over it.
            descriptor.number = 77;
            descriptor.type = lastType;
            QScalar value(nullptr, nullptr, &descriptor);
            // Only the last variable gets a value and with it a type; the earlier ones get null.
            // For a count of 2 that gives one parameter without a type and one with it.
            auto* variable = new QVariable(i + 1 == count ? &value : nullptr, i, nullptr);
            statement_->root->variables.Append(variable);
        }
        // The count is kept apart from the list of variables, so it has to be set to match by
        // hand.
        statement_->parameterCount = count;
    }

    // The ORDER BY list as its items, columns with 0x8000 for a descending one.
    std::vector<std::uint16_t> OrderItems() {
        std::vector<std::uint16_t> items;
        const QSet& list = statement_->root->orderList;
        for (std::uint16_t i = 0; i < list.Count(); ++i) {
            const auto* item = static_cast<const QOrderSpec*>(list.At(i));
            items.push_back(
                static_cast<std::uint16_t>(item->column | (item->descending ? 0x8000 : 0)));
        }
        return items;
    }

    hQSystem system_ = nullptr;
    // Null once a test has freed the statement itself; TearDown goes by this.
    hQStmt statement_ = nullptr;
};

} // namespace

TEST_F(ExportsTest, ArgumentChecks) {
    EXPECT_EQ(QInit(nullptr), DBIERR_INVALIDPARAM);
    EXPECT_EQ(QAllocQuery(nullptr), DBIERR_INVALIDPARAM);
    // A null statement is an invalid parameter, unlike the handle of a freed one, which has a code
    // of its own.
    EXPECT_EQ(QPrepareQueryZ(nullptr, nullptr, "select a from t"), DBIERR_INVALIDPARAM);
    EXPECT_EQ(QPrepareQueryZ(nullptr, statement_, nullptr), DBIERR_INVALIDPARAM);
    EXPECT_EQ(QExecuteDirect(nullptr, nullptr, nullptr), DBIERR_INVALIDPARAM);
    std::uint16_t length = 0;
    std::uint8_t buffer[8];
    EXPECT_EQ(QGetProp(statement_, QPROP_PARAMCOUNT, buffer, 8, nullptr), DBIERR_INVALIDPARAM);
    // A buffer of size 0 is an invalid argument. A buffer of one byte that is too short is a
    // different case and answers DBIERR_BUFFTOOSMALL with the length needed.
    EXPECT_EQ(QGetProp(statement_, QPROP_PARAMCOUNT, buffer, 0, &length), DBIERR_INVALIDPARAM);
    EXPECT_EQ(QGetProp(nullptr, QPROP_PARAMCOUNT, buffer, 8, &length), DBIERR_INVALIDPARAM);
}

TEST_F(ExportsTest, PrepareAnswersWhatIsMissingAndLeavesNothingHeld) {
    std::uint32_t mark = UlxTestMemMark();
    // Without a database the table reference finds none.
    EXPECT_EQ(QPrepareQueryZ(nullptr, statement_, "SELECT a FROM t;"), DBIERR_UNKNOWNDB);
    EXPECT_EQ(statement_->keptParse, nullptr);
    void* mutex = nullptr;
    // Fetches the engine mutex to see that the failed prepare gave it back: both outputs start at
    // 9, so the zeros below must have been written by the query.
    ASSERT_EQ(OsGetSharedPtr(SHARED_ENGINE_MUTEX, &mutex), DBIERR_NONE);
    std::uint32_t owner = 9, depth = 9;
    UlxTestMutexState(mutex, &owner, &depth);
    EXPECT_EQ(owner, 0u);
    EXPECT_EQ(depth, 0u);
    EXPECT_EQ(OsControlError(ERRCTL_QUERY), 0) << "the error bracket is closed";
    std::uint32_t blocks = 0, bytes = 0;
    UlxTestMemLeaks(mark, &blocks, &bytes);
    EXPECT_EQ(blocks, 0u);
}

// Statements that parse but are not carried out are refused as not supported, never as
// syntax errors; syntax errors keep their own codes.
TEST_F(ExportsTest, PrepareRefusesWhatParsesButIsNotCarriedOut) {
    struct {
        const char* text;
        DBIResult code;
    } const cases[] = {
        {"COMMIT WORK RETAIN SNAPSHOT", DBIERR_NOTSUPPORTED},
        {"CREATE PROCEDURE p (a INTEGER) RETURNS (b INTEGER) AS BEGIN SUSPEND; END",
         DBIERR_NOTSUPPORTED},
        {"TRANSFORM SUM(a) SELECT b FROM t PIVOT c", DBIERR_NOTSUPPORTED},
        {"DEBUG 40000", DBIERR_NOTSUPPORTED},
        {"SELECT a FROM", QERR_KEYWORDSYNTAX},
    };
    for (auto c : cases) {
        // The same statement is used for each text, so a refusal must also leave it fit for the
        // next prepare.
        EXPECT_EQ(QPrepareQueryZ(nullptr, statement_, c.text), c.code) << c.text;
        EXPECT_EQ(statement_->keptParse, nullptr) << c.text;
    }
}

TEST_F(ExportsTest, APrepareThatFailsInTheLexerPostsItsContext) {
    // A name of 300 characters is too long for the lexer itself, so the failure comes before any
    // grammar rule.
    std::string text = "SELECT " + std::string(300, 'n');
    EXPECT_EQ(QPrepareQueryZ(nullptr, statement_, text.c_str()), QERR_SYNTAX);
    auto errors = Errors();
    // Two entries in this order: the offending name, cut to the 127 characters the store keeps,
    // and then the line number.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].context, QCTX_QUOTEDTEXT);
    EXPECT_EQ(std::string(errors[0].text), std::string(127, 'n'));
    EXPECT_EQ(errors[1].context, QCTX_LINENUMBER);
}

TEST_F(ExportsTest, ExecuteAnswersWhatIsMissing) {
    // A made-up address that is only compared, not followed. It shows that a failed execute leaves
    // the caller's variable alone, whereas QInstantiateAnswer sets it to null.
    CursorObj* cursor = reinterpret_cast<CursorObj*>(0x1234);
    EXPECT_EQ(QExecuteQuery(statement_, &cursor), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(cursor, reinterpret_cast<CursorObj*>(0x1234));
    // The direct call prepares and executes in one step, so it fails with the code that preparing
    // without a database gives.
    EXPECT_EQ(QExecuteDirect(nullptr, "SELECT a FROM t", &cursor), DBIERR_UNKNOWNDB);
    EXPECT_EQ(QExecuteDirect(nullptr, "DROP TABLE t", &cursor), DBIERR_UNKNOWNDB)
        << "data definition needs its database";
}

TEST_F(ExportsTest, EveryCallOnAFreedStatementAnswers2706) {
    ASSERT_EQ(QFreeQuery(statement_), DBIERR_NONE);
    hQStmt freed = statement_;
    // The handle lives on in a local variable, and the member is cleared to keep TearDown from
    // freeing it again.
    statement_ = nullptr;
    std::uint16_t length = 0;
    std::uint8_t buffer[8];
    EXPECT_EQ(QFreeQuery(freed), QERR_FREEDSTMT);
    EXPECT_EQ(QPrepareQueryZ(nullptr, freed, "select a from t"), QERR_FREEDSTMT);
    // Several of these calls pass null or zero arguments as well. The freed statement must be
    // noticed first, or some would answer with another code.
    EXPECT_EQ(QExecuteQuery(freed, nullptr), QERR_FREEDSTMT);
    EXPECT_EQ(QGetProp(freed, QPROP_PARAMCOUNT, buffer, 8, &length), QERR_FREEDSTMT);
    EXPECT_EQ(QSetProp(freed, QPROP_ANSWERMODE, 1), QERR_FREEDSTMT);
    EXPECT_EQ(QSetParams(freed, 0, nullptr, nullptr), QERR_FREEDSTMT);
    EXPECT_EQ(QInstantiateAnswer(freed, nullptr, nullptr, nullptr, 0, nullptr), QERR_FREEDSTMT);
}

TEST_F(ExportsTest, AStatementHeldByAnotherReferenceStaysAliveButRefusesCalls) {
    // Takes a second reference, as a holder other than the caller's handle would.
    AddRefStatement(statement_);
    ASSERT_EQ(QFreeQuery(statement_), DBIERR_NONE);
    EXPECT_TRUE(IsLiveStatement(statement_));
    // The handle has given up its reference already. A second free must be refused before it
    // counts down again, or the other holder's statement would vanish; the count of 1 below
    // confirms it.
    EXPECT_EQ(QFreeQuery(statement_), QERR_FREEDSTMT);
    EXPECT_EQ(statement_->referenceCount, 1);
    // The last reference goes here and the statement with it, so the member must not be used
    // afterwards.
    ReleaseStatement(statement_);
    EXPECT_FALSE(IsLiveStatement(statement_));
    statement_ = nullptr;
}

TEST_F(ExportsTest, GetPropReportsTheNeededLengthToAShortBuffer) {
    ShapeAnswer(3);
    AddParameters(2, FLD_INT32);
    std::strcpy(statement_->root->langDriverName, "ascii");
    // Each item is a column number from 1 with 0x8000 added for descending order, and a 0 ends the
    // list: first column 2 descending, then column 1.
    const std::uint16_t order[] = {0x8002, 0x0001, 0};
    ASSERT_EQ(QSetProp(statement_, QPROP_ORDERBY, reinterpret_cast<std::uintptr_t>(order)),
              DBIERR_NONE);
    ASSERT_EQ(QSetProp(statement_, QPROP_ANSWERNAME, reinterpret_cast<std::uintptr_t>("ans")),
              DBIERR_NONE);
    // How the lengths come about: descriptors take 62 bytes each, so 2 parameters need 124 and 3
    // fields 186. Texts count their terminator, so "ascii" needs 6 and "ans" 4. The order list
    // needs 4 for its two items, without the closing 0.
    struct {
        std::uint32_t property;
        std::uint16_t needed;
    } const cases[] = {
        {QPROP_PARAMCOUNT, 2},     {QPROP_PARAMDESCS, 124},   {QPROP_LANGDRIVER, 6},
        {QPROP_ROWSAFFECTED, 4},   {QPROP_TABLESMADE, 2},     {QPROP_ANSWERNAME, 4},
        {QPROP_LIVECONSTRAINT, 4}, {QPROP_ANSWERFIELDS, 186}, {QPROP_ANSWERPROPS, 427},
        {QPROP_READONLYCOPY, 4},   {QPROP_ORDERBY, 4},
    };
    std::vector<std::uint8_t> buffer(1024);
    for (auto c : cases) {
        std::uint16_t length = 0;
        // One byte is too short for each property listed. The call must fail and still report the
        // length, so that a caller can ask once, allocate and ask again.
        EXPECT_EQ(QGetProp(statement_, c.property, buffer.data(), 1, &length), DBIERR_BUFFTOOSMALL)
            << std::hex << c.property;
        EXPECT_EQ(length, c.needed) << std::hex << c.property;
        length = 0;
        // A buffer of exactly the reported length must be enough, or the second call of such a
        // caller would fail too.
        EXPECT_EQ(QGetProp(statement_, c.property, buffer.data(), c.needed, &length), DBIERR_NONE)
            << std::hex << c.property;
        EXPECT_EQ(length, c.needed) << std::hex << c.property;
    }
    std::uint16_t length = 0;
    ASSERT_EQ(QGetProp(statement_, QPROP_ORDERBY, buffer.data(), 4, &length), DBIERR_NONE);
    std::uint16_t items[2];
    std::memcpy(items, buffer.data(), sizeof items);
    EXPECT_EQ(items[0], 0x8002);
    EXPECT_EQ(items[1], 0x0001);
}

TEST_F(ExportsTest, GetPropValues) {
    ShapeAnswer(2);
    std::vector<std::uint8_t> buffer(1024);
    std::uint16_t length = 0;
    // Each call overwrites the same buffer and length, so a result has to be checked before the
    // next property is read.
    auto get = [&](std::uint32_t property) {
        return QGetProp(statement_, property, buffer.data(), 1024, &length);
    };
    // The parameter descriptors carry their position from 1; one without a type is cleared.
    AddParameters(2, FLD_INT32);
    ASSERT_EQ(get(QPROP_PARAMDESCS), DBIERR_NONE);
    auto* params = reinterpret_cast<FLDDesc*>(buffer.data());
    // Position 1 and not the 77 put in by AddParameters, although this first parameter has no
    // type.
    EXPECT_EQ(params[0].number, 1);
    EXPECT_EQ(params[1].number, 2);
    EXPECT_EQ(params[1].type, FLD_INT32);
    // Descriptor mode 0 answers the physical view, 2 the logical one, others 0x3001.
    ASSERT_EQ(get(QPROP_ANSWERFIELDS), DBIERR_NONE);
    // Field 2 of the answer, read before any mode was set: a new statement starts out with the
    // physical view.
    EXPECT_EQ(reinterpret_cast<FLDDesc*>(buffer.data())[1].type, 0x101);
    ASSERT_EQ(QSetProp(statement_, QPROP_DESCMODE, XLT_LOGICAL), DBIERR_NONE);
    ASSERT_EQ(get(QPROP_ANSWERFIELDS), DBIERR_NONE);
    EXPECT_EQ(reinterpret_cast<FLDDesc*>(buffer.data())[1].type, FLD_ZSTRING);
    ASSERT_EQ(QSetProp(statement_, QPROP_DESCMODE, 1), DBIERR_NONE);
    EXPECT_EQ(get(QPROP_ANSWERFIELDS), DBIERR_NOTSUPPORTED);
    // The cached properties carry the answer's name and driver type over their own.
    std::strcpy(statement_->root->cursorProps.tableName, "_VORE000");
    std::strcpy(statement_->root->cursorProps.tableType, "SELVANE");
    ASSERT_EQ(QSetProp(statement_, QPROP_ANSWERTYPE, reinterpret_cast<std::uintptr_t>("KOREX")),
              DBIERR_NONE);
    ASSERT_EQ(get(QPROP_ANSWERPROPS), DBIERR_NONE);
    auto* props = reinterpret_cast<CURProps*>(buffer.data());
    // The name stays that of the answer, while the type is the requested "KOREX" in place of
    // "SELVANE".
    EXPECT_STREQ(props->tableName, "_VORE000");
    EXPECT_STREQ(props->tableType, "KOREX");
    // Unset texts are empty.
    ASSERT_EQ(get(QPROP_ANSWERNAME), DBIERR_NONE);
    // An unset text still takes one byte, its terminator, so callers can treat the buffer as a
    // string without a special case.
    EXPECT_EQ(length, 1);
    EXPECT_EQ(buffer[0], 0);
    ASSERT_EQ(get(QPROP_TABLESMADE), DBIERR_NONE);
    EXPECT_EQ(buffer[0], 1);
    // Reading an unknown property is refused. Setting one is different: QSetProp answers success
    // for numbers such as 0x60005, as its own test shows.
    EXPECT_EQ(get(0x60021), DBIERR_NOTSUPPORTED);
    EXPECT_EQ(get(0x600FF), DBIERR_NOTSUPPORTED);
}

TEST_F(ExportsTest, PropertiesOfOneStatementKindOnly) {
    std::vector<std::uint8_t> buffer(64);
    std::uint16_t length = 0;
    struct {
        std::uint32_t kind;
        std::uint32_t property;
        DBIResult result;
    } const cases[] = {
        {kStatementInsert, QPROP_INSCHANGED, DBIERR_NONE},
        {kStatementInsert, QPROP_INSERROR, DBIERR_NONE},
        {kStatementUpdate, QPROP_UPDCHANGED, DBIERR_NONE},
        {kStatementDelete, QPROP_DELERROR, DBIERR_NONE},
        {kStatementSelect, QPROP_INSCHANGED, DBIERR_INTERNAL},
        {kStatementInsert, QPROP_DELCHANGED, DBIERR_INTERNAL},
        {kStatementInsert, QPROP_ANSWERNAME, DBIERR_INTERNAL},
        {kStatementUpdate, QPROP_ORDERBY, DBIERR_INTERNAL},
        {kStatementDdl, QPROP_ANSWERPROPS, DBIERR_INTERNAL},
    };
    for (auto c : cases) {
        // The kind alone decides which properties apply, so it is set directly without preparing a
        // statement of that kind.
        statement_->kind = c.kind;
        EXPECT_EQ(QGetProp(statement_, c.property, buffer.data(), 64, &length), c.result)
            << std::hex << c.property;
        if (c.result == DBIERR_NONE) {
            // These flags and error marks come as a single byte. The length is looked at only
            // after success.
            EXPECT_EQ(length, 1);
        }
    }
    statement_->kind = kStatementInsert;
    // Setting is checked against the kind as well: an insert has no answer whose type could be
    // chosen.
    EXPECT_EQ(QSetProp(statement_, QPROP_ANSWERTYPE, reinterpret_cast<std::uintptr_t>("KOREX")),
              DBIERR_INTERNAL);
    statement_->tablesMade = 3;
    ASSERT_EQ(QGetProp(statement_, QPROP_TABLESMADE, buffer.data(), 64, &length), DBIERR_NONE);
    EXPECT_EQ(buffer[0], 3);
}

TEST_F(ExportsTest, SetPropTable) {
    // This property passes a pointer to nine bytes, which are copied into the statement, while the
    // neighbouring settings pass their number as the value itself.
    std::uint8_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::uint32_t word = 0xABCD;
    struct {
        std::uint32_t property;
        std::uintptr_t value;
        DBIResult result;
    } const cases[] = {
        {QPROP_PARAMCOUNT, 1, QERR_READONLYPROP},
        {QPROP_PARAMDESCS, 1, QERR_READONLYPROP},
        {QPROP_LANGDRIVER, 1, QERR_READONLYPROP},
        {QPROP_TABLESMADE, 1, QERR_READONLYPROP},
        {QPROP_UNSUPPORTED1, 1, DBIERR_NOTSUPPORTED},
        {QPROP_UNSUPPORTED2, 1, DBIERR_NOTSUPPORTED},
        {QPROP_ROWSAFFECTED, 1, DBIERR_NOTSUPPORTED},
        {QPROP_ANSWERMODE, 2, DBIERR_NONE},
        {QPROP_KEPT22, 5, DBIERR_NONE},
        {QPROP_KEPT23, 6, DBIERR_NONE},
        {QPROP_KEPT24, reinterpret_cast<std::uintptr_t>(nine), DBIERR_NONE},
        {QPROP_KEPT24, 0, DBIERR_INVALIDPARAM},
        {QPROP_KEPT25, reinterpret_cast<std::uintptr_t>(&word), DBIERR_NONE},
        {QPROP_CHANGEDTABLES, 1, DBIERR_NONE},
        {QPROP_LIVECONSTRAINT, 1, DBIERR_NONE},
        {QPROP_READONLYCOPY, 1, DBIERR_NONE},
        {QPROP_ANSWERFIELDS, 1, DBIERR_NONE},
        {QPROP_ANSWERPROPS, 1, DBIERR_NONE},
        {QPROP_INSCHANGED, 1, DBIERR_NONE},
        {QPROP_OPENOVERRIDE, 0, DBIERR_NONE},
        {QPROP_ANSWERTYPE, 0, DBIERR_NONE},
        {QPROP_ANSWERTYPE, reinterpret_cast<std::uintptr_t>(""), DBIERR_NONE},
        {0x60005, 1, DBIERR_NONE},
        {0x7FFFF, 1, DBIERR_NONE},
    };
    for (auto c : cases) {
        // The rows run in order on one statement, so a later row for the same property acts on
        // what an earlier one left. Success alone does not mean that something was stored; the
        // checks after the loop cover that.
        EXPECT_EQ(QSetProp(statement_, c.property, c.value), c.result) << std::hex << c.property;
    }
    EXPECT_EQ(statement_->requestedAnswerMode, 2u);
    EXPECT_EQ(statement_->setting60022, 5u);
    EXPECT_EQ(statement_->setting60023, 6u);
    // The null pointer for this property came after the nine bytes in the table and was refused,
    // so the bytes must still be there.
    EXPECT_EQ(std::memcmp(statement_->setting60024, nine, 9), 0);
    // Here the value is the address of a word, and the statement keeps the number found there, not
    // the address.
    EXPECT_EQ(statement_->setting60025, 0xABCDu);
    EXPECT_EQ(statement_->changedTableRequest, 1u);
    EXPECT_EQ(statement_->liveConstraint, 1u);
    EXPECT_EQ(statement_->readOnlyCopy, 1u);
    EXPECT_EQ(statement_->answerDriverType, nullptr) << "null and empty types are ignored";
    EXPECT_EQ(statement_->openOverride, nullptr);
}

TEST_F(ExportsTest, OpenOverrideIsCopiedFieldByFieldWithinItsTexts) {
    QOpenOverride record;
    // No text in the record ends within its field. A copy made with plain string functions would
    // run on into the fields behind it.
    std::memset(&record, 'z', sizeof record); // texts without terminators
    record.word = 7;
    record.number = 9;
    ASSERT_EQ(QSetProp(statement_, QPROP_OPENOVERRIDE, reinterpret_cast<std::uintptr_t>(&record)),
              DBIERR_NONE);
    auto* copy = reinterpret_cast<QOpenOverride*>(statement_->openOverride);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->word, 7u);
    EXPECT_EQ(copy->number, 9);
    // Each text is cut to its field's size less one, leaving room for the terminator the source
    // did not have.
    EXPECT_EQ(std::strlen(copy->text1), DBI_PATH_LEN - 1);
    EXPECT_EQ(std::strlen(copy->text3), DBI_NAME_LEN - 1);
}

TEST_F(ExportsTest, OrderByListIsCheckedAgainstTheAnswer) {
    // Three fields, so the columns 1 to 3 are valid in the lists below.
    ShapeAnswer(3);
    const std::uint16_t descendingThird[] = {0x8003, 0};
    ASSERT_EQ(
        QSetProp(statement_, QPROP_ORDERBY, reinterpret_cast<std::uintptr_t>(descendingThird)),
        DBIERR_NONE);
    EXPECT_EQ(OrderItems(), std::vector<std::uint16_t>{0x8003});
    // The first item is good and only the second lies beyond the answer. A list taken over item by
    // item would already have replaced the old one when the error shows.
    const std::uint16_t beyond[] = {0x0001, 0x0004, 0};
    // The descending flag without a column. It is not the terminating 0, so it must be read as an
    // item and refused for its column 0.
    const std::uint16_t zero[] = {0x8000, 0};
    // The same column twice, once ascending and once descending. The flag is left out when
    // duplicates are looked for.
    const std::uint16_t twice[] = {0x0002, 0x8002, 0};
    EXPECT_EQ(QSetProp(statement_, QPROP_ORDERBY, reinterpret_cast<std::uintptr_t>(twice)),
              DBIERR_INVALIDPARAM);
    EXPECT_EQ(QSetProp(statement_, QPROP_ORDERBY, reinterpret_cast<std::uintptr_t>(beyond)),
              DBIERR_INVALIDPARAM);
    EXPECT_EQ(QSetProp(statement_, QPROP_ORDERBY, reinterpret_cast<std::uintptr_t>(zero)),
              DBIERR_INVALIDPARAM);
    EXPECT_EQ(QSetProp(statement_, QPROP_ORDERBY, 0), DBIERR_INVALIDPARAM);
    EXPECT_EQ(OrderItems(), std::vector<std::uint16_t>{0x8003}) << "a refused list changes nothing";
}

TEST_F(ExportsTest, InstantiateAnswerChecks) {
    // A made-up, non-null start value, which shows that the call itself writes null when it fails.
    CursorObj* cursor = reinterpret_cast<CursorObj*>(0x99);
    EXPECT_EQ(QInstantiateAnswer(statement_, nullptr, "t", "selvane", 0, &cursor),
              DBIERR_NOTSUPPORTED);
    EXPECT_EQ(cursor, nullptr) << "no cursor is handed out with a failure";
    statement_->kind = kStatementInsert;
    // An insert has no answer to turn into a table, whatever name and type are given.
    EXPECT_EQ(QInstantiateAnswer(statement_, nullptr, "t", "KOREX", 0, &cursor),
              DBIERR_INVALIDPARAM);
    statement_->kind = kStatementSelect;
    EXPECT_EQ(QInstantiateAnswer(statement_, nullptr, "named", "KOREX", 1, &cursor),
              DBIERR_INVALIDPARAM)
        << "no answer cursor";
    EXPECT_EQ(cursor, nullptr);
    // Name and type were recorded before the call found that there is no cursor, so they remain in
    // the statement after the failure.
    EXPECT_STREQ(statement_->answerName->Chars(), "named");
    EXPECT_STREQ(statement_->answerDriverType->Chars(), "KOREX");
    EXPECT_EQ(QInstantiateAnswer(statement_, nullptr, nullptr, "", 1, &cursor),
              DBIERR_NOTSUPPORTED);
    // Success with a null cursor is possible: without a statement and without a source cursor
    // there is no work. Callers cannot conclude from the code alone that they got a cursor.
    EXPECT_EQ(QInstantiateAnswer(nullptr, nullptr, "t", nullptr, 0, &cursor), DBIERR_NONE)
        << "nothing to copy";
    EXPECT_EQ(cursor, nullptr);
}

namespace {

// A temporary answer of one text field in the session's private database, holding one row.
CursorObj* TemporaryAnswer(DbObj* priv, const char* driverType, const char* row = "row") {
    FLDDesc field{};
    std::strcpy(field.name, "name");
    field.type = FLD_ZSTRING;
    field.units1 = 10;
    CRTblDesc table{};
    std::strcpy(table.tableName, "_VORE000");
    std::strcpy(table.tableType, driverType);
    table.fieldCount = 1;
    table.fields = &field;
    CursorObj* cursor = nullptr;
    EXPECT_EQ(DbiCreateTempTable(priv, &table, &cursor), DBIERR_NONE);
    CURProps props{};
    EXPECT_EQ(DbiGetCursorProps(cursor, &props), DBIERR_NONE);
    // The engine decides how long a record is, so the buffer is sized from the cursor's properties
    // and not from the field's width.
    std::vector<std::uint8_t> record(props.recordSize);
    char value[11] = {};
    // At most 10 characters are copied into 11 zeroed bytes, so the text stays terminated even
    // when it fills the field.
    std::strncpy(value, row, 10);
    EXPECT_EQ(DbiInitRecord(cursor, record.data()), DBIERR_NONE);
    EXPECT_EQ(DbiPutField(cursor, 1, record.data(), value), DBIERR_NONE);
    EXPECT_EQ(DbiAppendRecord(cursor, record.data()), DBIERR_NONE);
    // The cursor stays open and belongs to the caller. A temporary table lives through it, so it
    // must be closed or made permanent.
    return cursor;
}

std::uint16_t IsTemporary(CursorObj* cursor) {
    CURProps props{};
    EXPECT_EQ(DbiGetCursorProps(cursor, &props), DBIERR_NONE);
    return props.temporary;
}

// The texts of field 1 of every record, from the beginning.
std::vector<std::string> Rows(CursorObj* cursor) {
    // The logical view makes the field arrive as a C string whatever the driver stores. The
    // setting stays on the cursor, as does its position at the end after the loop.
    EXPECT_EQ(DbiSetProp(cursor, 0x50005, XLT_LOGICAL), DBIERR_NONE);
    CURProps props{};
    EXPECT_EQ(DbiGetCursorProps(cursor, &props), DBIERR_NONE);
    std::vector<std::uint8_t> record(props.recordSize);
    std::vector<std::string> rows;
    EXPECT_EQ(DbiSetToBegin(cursor), DBIERR_NONE);
    // A result other than success ends the loop, so the end of the table and a read error look the
    // same here; a missing row then shows in the caller's comparison.
    while (DbiGetNextRecord(cursor, 0, record.data(), nullptr) == DBIERR_NONE) {
        char value[64] = {};
        EXPECT_EQ(DbiGetField(cursor, 1, record.data(), value, nullptr), DBIERR_NONE);
        rows.emplace_back(value);
    }
    return rows;
}

} // namespace

// A temporary answer of the answer's driver type becomes the named table in place; any other
// answer is copied into a new table and then closed. A copy never replaces a table without the
// overwrite flag. A failure never hands out a cursor and leaves the answer with the statement.
TEST_F(ExportsTest, InstantiateAnswerKeepsATemporaryAnswerInPlaceOrFallsBackToACopy) {
    DbObj* priv = nullptr;
    // Asking for a database without a name gives the session's private one, where the tables of
    // this test are made.
    ASSERT_EQ(DbiGetObjFromName(OBJKIND_DATABASE, nullptr, reinterpret_cast<void**>(&priv)),
              DBIERR_NONE);
    enum Taken { FREE, TAKEN, HELD }; // the name: free, a table, a table a cursor holds
    struct Case {
        const char* answerType;
        const char* preset; // answer driver type set before the call
        // The type is chosen in steps: the one given to the call, else the preset one, else the
        // root's "RODAVADU". With a "SELVANE" answer and neither of the first two, the target
        // differs from the answer's type and a copy is made.
        const char* given;  // driver type given to the call
        const char* name;   // table name given to the call; none keeps the answer's
        Taken taken;
        std::uint16_t overwrite;
        bool wantCursor;
        DBIResult result;
        const char* madeType; // the driver type of the table made
        // In place means that the answer's own table gets the name. This needs equal driver types,
        // compared without regard to case, as the preset "korex" for a "KOREX" answer shows.
        bool inPlace;
    } const cases[] = {
        {"SELVANE", nullptr, "SELVANE", "kept", FREE, 0, true, DBIERR_NONE, "SELVANE", true},
        {"KOREX", nullptr, "KOREX", "kept", FREE, 0, false, DBIERR_NONE, "KOREX", true},
        {"KOREX", "korex", nullptr, "kept", FREE, 0, true, DBIERR_NONE, "KOREX", true},
        {"RODAVADU", nullptr, nullptr, nullptr, FREE, 0, true, DBIERR_NONE, "RODAVADU", true},
        {"SELVANE", nullptr, "SELVANE", "kept", TAKEN, 1, true, DBIERR_NONE, "SELVANE", true},
        {"SELVANE", nullptr, "KOREX", "kept", FREE, 0, true, DBIERR_NONE, "KOREX", false},
        {"SELVANE", nullptr, "KOREX", "kept", FREE, 0, false, DBIERR_NONE, "KOREX", false},
        {"SELVANE", nullptr, nullptr, "kept", FREE, 0, true, DBIERR_NONE, "RODAVADU", false},
        {"KOREX", nullptr, "SELVANE", "kept", TAKEN, 1, true, DBIERR_NONE, "SELVANE", false},
        {"SELVANE", nullptr, "SELVANE", "kept", TAKEN, 0, true, DBIERR_TABLEEXISTS, "", false},
        {"SELVANE", nullptr, "SELVANE", "kept", TAKEN, 0, false, DBIERR_TABLEEXISTS, "", false},
        {"SELVANE", nullptr, "SELVANE", "kept", HELD, 1, true, DBIERR_TABLEINUSE, "", false},
        {"KOREX", nullptr, "SELVANE", "kept", HELD, 1, false, DBIERR_TABLEINUSE, "", false},
    };
    // Without an answer driver type or name the root's driver type and "answer" hold.
    ReplaceText(statement_->root->driverType, "RODAVADU");
    for (const Case& c : cases) {
        const char* name = c.name != nullptr ? c.name : "answer";
        // The table that is in the way gets the type the call will aim for, so that the two names
        // really collide.
        const char* takenType = c.given != nullptr ? c.given : c.answerType;
        SCOPED_TRACE(std::string(c.answerType) + " " + (c.given ? c.given : "-") + " " + name +
                     std::to_string(c.taken) + std::to_string(c.overwrite) +
                     std::to_string(c.wantCursor));
        CursorObj* holder = nullptr;
        if (c.taken != FREE) {
            // The row "before" marks the old table. Reading "row" or "before" later tells whether
            // it was replaced or left alone.
            holder = TemporaryAnswer(priv, takenType, "before");
            ASSERT_EQ(DbiMakePermanent(holder, name, 1), DBIERR_NONE);
            // Closing the cursor leaves a table that only its existence protects, which the
            // overwrite flag may replace. In the held case the cursor stays open, and then even
            // the flag must not help.
            if (c.taken == TAKEN) {
                ASSERT_EQ(DbiCloseCursor(&holder), DBIERR_NONE);
            }
        }
        CursorObj* answer = TemporaryAnswer(priv, c.answerType);
        // Stands in for executing a query: from here the statement has an answer it can give away.
        statement_->answerCursor = answer;
        if (c.preset != nullptr) {
            ASSERT_EQ(
                QSetProp(statement_, QPROP_ANSWERTYPE, reinterpret_cast<std::uintptr_t>(c.preset)),
                DBIERR_NONE);
        }
        CursorObj* out = reinterpret_cast<CursorObj*>(0x99);
        EXPECT_EQ(QInstantiateAnswer(statement_, answer, c.name, c.given, c.overwrite,
                                     c.wantCursor ? &out : nullptr),
                  c.result);
        if (c.result == DBIERR_NONE) {
            EXPECT_EQ(statement_->answerCursor, nullptr) << "the statement forgets the answer";
            if (c.wantCursor) {
                ASSERT_NE(out, nullptr);
                if (c.inPlace) {
                    // In place the caller gets the answer's own cursor back. After a copy it is a
                    // cursor on the new table, and the answer has been closed.
                    EXPECT_EQ(out, answer);
                }
                EXPECT_EQ(IsTemporary(out), 0);
                EXPECT_EQ(Rows(out), std::vector<std::string>{"row"});
                // Closed before the table is opened again, so that the next check proves the table
                // outlives its cursors. Where no cursor was wanted, the call itself had to close
                // the answer.
                EXPECT_EQ(DbiCloseCursor(&out), DBIERR_NONE);
            }
            CursorObj* kept = nullptr;
            ASSERT_EQ(DbiOpenTable(priv, name, c.madeType, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr,
                                   &kept),
                      DBIERR_NONE)
                << "the table stays after its last cursor";
            EXPECT_EQ(Rows(kept), std::vector<std::string>{"row"});
            DbiCloseCursor(&kept);
        } else {
            if (c.wantCursor) {
                EXPECT_EQ(out, nullptr);
            }
            EXPECT_EQ(statement_->answerCursor, answer) << "the answer stays with the statement";
            // Still temporary: a failed attempt must not leave the answer half converted, as the
            // caller may try again with another name.
            EXPECT_EQ(IsTemporary(answer), 1);
            EXPECT_EQ(DbiCloseCursor(&answer), DBIERR_NONE);
            CursorObj* untouched = nullptr;
            ASSERT_EQ(DbiOpenTable(priv, name, takenType, nullptr, nullptr, 0, 1, 0, 0, 0, nullptr,
                                   &untouched),
                      DBIERR_NONE)
                << "the table of that name stays";
            // The old row is still there, so the refusal came before anything was deleted or
            // overwritten.
            EXPECT_EQ(Rows(untouched), std::vector<std::string>{"before"});
            DbiCloseCursor(&untouched);
        }
        // The holder has to go before the deletes, since a table that is open cannot be removed.
        if (holder != nullptr) DbiCloseCursor(&holder);
        // A copy can leave two tables of one name in different driver types, so both are deleted.
        // The results are not checked because one of them may not exist.
        DbiDeleteTable(priv, name, c.madeType);
        DbiDeleteTable(priv, name, takenType);
        // Reset by hand for the next case: a recorded type or name would otherwise decide where
        // the case gives none, and the cursor closed above must not stay with the statement.
        statement_->answerCursor = nullptr;
        statement_->answerName = nullptr;
        statement_->answerDriverType = nullptr;
    }
    EXPECT_EQ(SysGetActiveSes()->frameDepth, 0);
}

TEST_F(ExportsTest, InstantiateAnswerWithoutAStatementCopiesTheCursor) {
    DbObj* priv = nullptr;
    ASSERT_EQ(DbiGetObjFromName(OBJKIND_DATABASE, nullptr, reinterpret_cast<void**>(&priv)),
              DBIERR_NONE);
    CursorObj* answer = TemporaryAnswer(priv, "SELVANE");
    CursorObj* out = reinterpret_cast<CursorObj*>(0x99);
    // Without a statement there is no answer to give up, so the source is always copied and
    // remains the caller's to close.
    ASSERT_EQ(QInstantiateAnswer(nullptr, answer, "copied", "KOREX", 0, &out), DBIERR_NONE);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Rows(out), std::vector<std::string>{"row"});
    EXPECT_EQ(IsTemporary(answer), 1) << "the source stays open and temporary";

    // The copy is refused while the new table is open, and without the overwrite flag.
    CursorObj* again = reinterpret_cast<CursorObj*>(0x99);
    EXPECT_EQ(QInstantiateAnswer(nullptr, answer, "copied", "KOREX", 1, &again), DBIERR_TABLEINUSE);
    EXPECT_EQ(again, nullptr);
    // Closed first, so that the next refusal can only come from the missing overwrite flag and not
    // from the table being in use.
    EXPECT_EQ(DbiCloseCursor(&out), DBIERR_NONE);
    EXPECT_EQ(QInstantiateAnswer(nullptr, answer, "copied", "KOREX", 0, nullptr),
              DBIERR_TABLEEXISTS);
    // The same call with the flag set succeeds, which shows that the flag was the only obstacle.
    EXPECT_EQ(QInstantiateAnswer(nullptr, answer, "copied", "KOREX", 1, nullptr), DBIERR_NONE);
    EXPECT_EQ(
        QInstantiateAnswer(nullptr, answer, std::string(300, 'n').c_str(), "KOREX", 1, nullptr),
        DBIERR_INVALIDPARAM);
    EXPECT_EQ(DbiDeleteTable(priv, "copied", "KOREX"), DBIERR_NONE);
    EXPECT_EQ(DbiCloseCursor(&answer), DBIERR_NONE);
}

TEST_F(ExportsTest, SetParamsFindsNoParameter) {
    // No descriptors and a count of 0 is a valid call that does nothing, so the null pointers are
    // not looked at.
    EXPECT_EQ(QSetParams(statement_, 0, nullptr, nullptr), DBIERR_NONE);
    FLDDesc descriptor{};
    std::strcpy(descriptor.name, "p");
    std::uint8_t record[8] = {};
    EXPECT_EQ(QSetParams(statement_, 1, &descriptor, record), DBIERR_OBJNOTFOUND);
    // Without a name there is nothing to search for by name either. The statement has no
    // parameters, so the answer stays the same.
    descriptor.name[0] = '\0';
    EXPECT_EQ(QSetParams(statement_, 1, &descriptor, record), DBIERR_OBJNOTFOUND);
}

TEST(ExportsMemoryTest, AFailedAllocationAnywhereAnswersNoMemoryAndLeavesNothing) {
    hQSystem system = nullptr;
    // This system stays open during the whole loop. Each QInit under test is therefore a further
    // one, and what the first sets up lies before the leak marks.
    ASSERT_EQ(QInit(&system), DBIERR_NONE);
    bool reachedSuccess = false;
    for (std::uint32_t nth = 1; nth < 40 && !reachedSuccess; ++nth) {
        std::uint32_t mark = UlxTestMemMark();
        hQSystem other = nullptr;
        // Not null, so that the check after a failed allocation proves that QAllocQuery cleared
        // the variable.
        hQStmt statement = reinterpret_cast<hQStmt>(0x1);
        UlxTestFailAlloc(nth, 0, nullptr);
        DBIResult initResult = QInit(&other);
        // Armed again, because the count starts anew and the nth allocation is now meant within
        // QAllocQuery.
        UlxTestFailAlloc(nth, 0, nullptr);
        DBIResult allocResult = QAllocQuery(&statement);
        UlxTestFailAlloc(0, 0, nullptr);
        EXPECT_TRUE(initResult == DBIERR_NONE || initResult == DBIERR_NOMEMORY) << nth;
        EXPECT_TRUE(allocResult == DBIERR_NONE || allocResult == DBIERR_NOMEMORY) << nth;
        if (allocResult == DBIERR_NOMEMORY) {
            EXPECT_EQ(statement, nullptr) << nth;
        } else {
            QFreeQuery(statement);
        }
        if (initResult == DBIERR_NONE) QExit(other);
        // Once both calls succeed, nth lies beyond the last allocation of either and the loop can
        // stop. Should that not happen before 40, the check after the loop fails.
        reachedSuccess = initResult == DBIERR_NONE && allocResult == DBIERR_NONE;
        std::uint32_t blocks = 0, bytes = 0;
        UlxTestMemLeaks(mark, &blocks, &bytes);
        EXPECT_EQ(blocks, 0u) << nth;
    }
    EXPECT_TRUE(reachedSuccess);
    QExit(system);
}

TEST(ExportsMemoryTest, APrepareThatRunsOutOfMemoryAnswersNoMemoryAndLeavesNothing) {
    hQSystem system = nullptr;
    ASSERT_EQ(QInit(&system), DBIERR_NONE);
    hQStmt statement = nullptr;
    ASSERT_EQ(QAllocQuery(&statement), DBIERR_NONE);
    // The literal alone is longer than 4096 bytes, so the text cannot fit in memory meant for
    // short statements.
    std::string text = "SELECT '" + std::string(5000, 'v') + "' FROM t";
    // Without a failure the prepare ends refusing the table, which has no database.
    const DBIResult completed = QPrepareQueryZ(nullptr, statement, text.c_str());
    ASSERT_NE(completed, DBIERR_NONE);
    // The first eleven allocations are failed in turn. Where the prepare makes fewer, the failure
    // is not reached and the result is the same refusal as without one, which is why both codes
    // are accepted.
    for (std::uint32_t nth = 1; nth < 12; ++nth) {
        std::uint32_t mark = UlxTestMemMark();
        UlxTestFailAlloc(nth, 0, nullptr);
        DBIResult result = QPrepareQueryZ(nullptr, statement, text.c_str());
        UlxTestFailAlloc(0, 0, nullptr);
        EXPECT_TRUE(result == DBIERR_NOMEMORY || result == completed) << nth << ": " << result;
        std::uint32_t blocks = 0, bytes = 0;
        UlxTestMemLeaks(mark, &blocks, &bytes);
        EXPECT_EQ(blocks, 0u) << nth;
        // Running out of memory leaves the prepare by its error path, which must close the frames
        // it opened just as the normal way does.
        EXPECT_EQ(SysGetActiveSes()->frameDepth, 0) << nth;
    }
    QFreeQuery(statement);
    QExit(system);
}
