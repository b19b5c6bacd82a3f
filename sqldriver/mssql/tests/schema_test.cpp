// Table descriptors on the fixture schema: information, fields, indexes with their key fields,
// checks and referential constraints read through the catalog once and shared by the metadata
// cache; the lists of names; the fallbacks for what a 4.x catalog lacks and for names that are
// no table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dblib.h"
#include "drvcodes.h"
#include "keys.h"
#include "static_driver.h"
#include "vendor.h"

using namespace msstest;
using namespace sqldrv;

namespace {

// Checks what the driver reports about tables, views and procedures against what the fixtures
// created. SetUp builds the schema and opens a connection; a test then acquires a descriptor by
// name through the metadata cache, asks it for fields, indexes, checks or references, and releases
// it. The arrays those getters hand out are not freed by the tests, unlike the lists from
// ReadNameList and GetProcedureParams, which go to _OsFree. The old-server test has a fixture of
// its own and opens its server itself.
class SchemaTest : public StaticDriverTest {
protected:
    void SetUp() override {
        StaticDriverTest::SetUp();
        CreateSchema();
        ASSERT_EQ(Open(), DBIERR_NONE);
    }
    // A failure is recorded without stopping the test and leaves the result null, so callers
    // assert on the pointer before using it. Each successful call needs a ReleaseTableDesc.
    TableDesc* Acquire(const char* name) {
        TableDesc* t = nullptr;
        EXPECT_EQ(AcquireTableDesc(&t, name, Cache()), DBIERR_NONE) << name;
        return t;
    }
    static std::vector<std::string> FieldNames(TableDesc* t) {
        FLDDesc* fields = nullptr;
        std::uint16_t visible = 0, real = 0;
        EXPECT_EQ(GetTableFields(&fields, &visible, &real, t), DBIERR_NONE);
        std::vector<std::string> names;
        // Copied into strings, so the list stays valid after the descriptor is released. Stopping
        // at visible leaves out the hidden record-address copies.
        for (std::uint16_t i = 0; i < visible; ++i) names.emplace_back(fields[i].name);
        return names;
    }
    static std::vector<std::uint16_t> Keys(const IDXDesc& x) {
        std::vector<std::uint16_t> keys;
        // The unary plus passes a plain value, where push_back would otherwise bind a reference to
        // the member itself. The EXPECT_EQ calls below do the same, since they too take their
        // arguments by reference.
        for (std::uint16_t i = 0; i < x.fieldCount; ++i) keys.push_back(+x.keyFields[i]);
        return keys;
    }
};

TEST_F(SchemaTest, NamesAreOwnerQualifiedAndTheLoginUsersOwnComeFirst) {
    char out[DBI_PATH_LEN];
    // Normalizing checks the form and keeps the name as given: no owner is added to a bare name. A
    // dot with nothing before or after it is an error.
    EXPECT_EQ(NormalizeTableName(out, "family", db_), DBIERR_NONE);
    EXPECT_STREQ(out, "family");
    EXPECT_EQ(NormalizeTableName(out, "dbo.family", db_), DBIERR_NONE);
    EXPECT_STREQ(out, "dbo.family");
    EXPECT_EQ(NormalizeTableName(out, ".family", db_), DBIERR_INVALIDTABLENAME);
    EXPECT_EQ(NormalizeTableName(out, "dbo.", db_), DBIERR_INVALIDTABLENAME);

    TableDesc* mine = Acquire("family");
    ASSERT_NE(mine, nullptr);
    EXPECT_STREQ(mine->name, "family");
    EXPECT_EQ(FieldNames(mine), (std::vector<std::string>{"a", "b"}));
    TableDesc* theirs = Acquire("dbo.family");
    ASSERT_NE(theirs, nullptr);
    // Both descriptors are held at this point, so different addresses mean two separate cache
    // entries and not one address used again. The field counts, 2 against 11, confirm that they
    // describe different tables.
    EXPECT_NE(mine, theirs);
    EXPECT_EQ(FieldNames(theirs).size(), 11u);
    ReleaseTableDesc(mine, Cache());
    ReleaseTableDesc(theirs, Cache());
}

TEST_F(SchemaTest, ABareNameFindsTheDatabaseOwnersTableWhenTheLoginUserHasNone) {
    // child belongs to dbo only; the login user's own family shadows dbo's (first test).
    TableDesc* t = Acquire("child");
    ASSERT_NE(t, nullptr);
    TableInfoRecord* info = nullptr;
    ASSERT_EQ(GetTableInfo(&info, t), DBIERR_NONE);
    // The request was for "child"; the information carries the owner under which the table was
    // found.
    EXPECT_STREQ(info->name, "dbo.child");
    IDXDesc* indexes = nullptr;
    std::uint16_t real = 0, total = 0;
    ASSERT_EQ(GetTableIndexes(&indexes, &real, &total, t), DBIERR_NONE);
    ASSERT_EQ(real, 1);
    EXPECT_STREQ(indexes[0].name, "pk_child");
    EXPECT_EQ(Keys(indexes[0]), (std::vector<std::uint16_t>{1}));
    RINTDesc* refs = nullptr;
    std::uint16_t refCount = 0;
    ASSERT_EQ(GetRefIntegrityChecks(&refs, &refCount, t), DBIERR_NONE);
    // The reference is found as well, so the lookups behind a bare name work with the resolved
    // owner too.
    EXPECT_EQ(refCount, 1);
    ReleaseTableDesc(t, Cache());
}

TEST_F(SchemaTest, InformationFieldsAndIndexesAreReadOnceAndShared) {
    TableDesc* t = Acquire("dbo.family");
    ASSERT_NE(t, nullptr);
    TableInfoRecord* info = nullptr;
    ASSERT_EQ(GetTableInfo(&info, t), DBIERR_NONE);
    EXPECT_STREQ(info->name, "dbo.family");
    EXPECT_STREQ(info->type, "MSSQL TABLE");
    EXPECT_EQ(+info->view, 0);

    FLDDesc* fields = nullptr;
    std::uint16_t visible = 0, real = 0;
    ASSERT_EQ(GetTableFields(&fields, &visible, &real, t), DBIERR_NONE);
    ASSERT_EQ(visible, 11);
    EXPECT_STREQ(fields[0].name, "k1");
    EXPECT_EQ(+fields[0].type, kMssInt);
    EXPECT_EQ(+fields[0].length, 4);
    EXPECT_EQ(+fields[0].validity, 1); // NOT NULL
    EXPECT_STREQ(fields[10].name, "name");
    EXPECT_EQ(+fields[10].type, kMssVarchar);
    // The declared size of the varchar, from varchar (20), is reported in units1.
    EXPECT_EQ(+fields[10].units1, 20);
    EXPECT_EQ(+fields[10].validity, 0);

    IDXDesc* indexes = nullptr;
    std::uint16_t realIndexes = 0, total = 0;
    ASSERT_EQ(GetTableIndexes(&indexes, &realIndexes, &total, t), DBIERR_NONE);
    ASSERT_EQ(realIndexes, 2);
    EXPECT_STREQ(indexes[0].name, "pk_family");
    EXPECT_TRUE(+indexes[0].primary);
    EXPECT_TRUE(+indexes[0].unique);
    EXPECT_EQ(Keys(indexes[0]), (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_STREQ(indexes[1].name, "ix_name");
    EXPECT_FALSE(+indexes[1].primary);
    EXPECT_TRUE(+indexes[1].unique);
    // Key fields come in index order, not in field order: field 11 leads and field 2 follows.
    EXPECT_EQ(Keys(indexes[1]), (std::vector<std::uint16_t>{11, 2}));
    // The record address copies the primary key's fields behind the visible ones.
    IDXDesc* address = nullptr;
    ASSERT_EQ(GetRecordAddressIndex(&address, t), DBIERR_NONE);
    ASSERT_NE(address, nullptr);
    EXPECT_EQ(+address->fieldCount, 10);
    std::uint16_t source = 0;
    // The address index names hidden fields by number, not the visible ones they copy. The first
    // of them has to lead back to field 1, the first field of the primary key.
    EXPECT_EQ(GetHiddenFieldSource(&source, address->keyFields[0], t), DBIERR_NONE);
    EXPECT_EQ(source, 1);
    FLDDesc* logical = nullptr;
    std::uint16_t logicalCount = 0;
    ASSERT_EQ(GetLogicalFields(&logical, &logicalCount, t), DBIERR_NONE);
    ASSERT_EQ(logicalCount, 11);
    // The logical fields describe the same columns in engine types: kMssInt becomes FLD_INT32 and
    // kMssVarchar becomes FLD_ZSTRING, with the declared size of 20 kept.
    EXPECT_EQ(+logical[0].type, FLD_INT32);
    EXPECT_EQ(+logical[10].type, FLD_ZSTRING);
    EXPECT_EQ(+logical[10].units1, 20);

    // A second acquire, after the last user let go, reads no catalog.
    ReleaseTableDesc(t, Cache());
    // Counted after the release, so that the comparison below covers the second acquire and the
    // three getters together.
    const long before = Statements();
    TableDesc* again = Acquire("dbo.family");
    // The same pointer shows that the cache kept the descriptor when its last user released it.
    EXPECT_EQ(again, t);
    ASSERT_EQ(GetTableFields(&fields, &visible, &real, again), DBIERR_NONE);
    ASSERT_EQ(GetTableIndexes(&indexes, &realIndexes, &total, again), DBIERR_NONE);
    ASSERT_EQ(GetLogicalFields(&logical, &logicalCount, again), DBIERR_NONE);
    EXPECT_EQ(Statements(), before);
    ReleaseTableDesc(again, Cache());
}

TEST_F(SchemaTest, ChecksDefaultsTimestampsAndReferences) {
    TableDesc* child = Acquire("dbo.child");
    ASSERT_NE(child, nullptr);
    FLDDesc* fields = nullptr;
    std::uint16_t visible = 0, real = 0;
    ASSERT_EQ(GetTableFields(&fields, &visible, &real, child), DBIERR_NONE);
    ASSERT_EQ(visible, 15);
    EXPECT_EQ(+fields[12].type, kMssTimestamp);
    EXPECT_EQ(+fields[13].type, kMssText);
    EXPECT_EQ(+fields[14].type, kMssImage);
    std::int32_t blobs = 0;
    // Fields 14 and 15, the text and the image, are what make this true.
    EXPECT_EQ(TableHasBlobs(&blobs, child), DBIERR_NONE);
    EXPECT_TRUE(blobs);

    VCHKDesc* checks = nullptr;
    std::uint16_t checkCount = 0;
    ASSERT_EQ(GetValidityChecks(&checks, &checkCount, child), DBIERR_NONE);
    // id is required, note has a default, the timestamp is filled by the server.
    ASSERT_EQ(checkCount, 3);
    // The checks arrive in field order, 1, 12 and 13. Only fields with something to check get an
    // entry, so the 15 fields yield three.
    EXPECT_EQ(+checks[0].fieldNumber, 1);
    EXPECT_TRUE(+checks[0].required);
    EXPECT_EQ(+checks[1].fieldNumber, 12);
    EXPECT_FALSE(+checks[1].required);
    EXPECT_TRUE(+checks[1].hasDefault);
    EXPECT_EQ(+checks[2].fieldNumber, 13);
    EXPECT_TRUE(+checks[2].hasDefault);

    RINTDesc* refs = nullptr;
    std::uint16_t refCount = 0;
    ASSERT_EQ(GetRefIntegrityChecks(&refs, &refCount, child), DBIERR_NONE);
    ASSERT_EQ(refCount, 1);
    EXPECT_STREQ(refs[0].name, "dbo.fk_child");
    EXPECT_EQ(+refs[0].type, 1); // this table depends on the other
    EXPECT_STREQ(refs[0].otherTable, "dbo.family");
    ASSERT_EQ(+refs[0].fieldCount, 10);
    // Field 1 of child is its own key, so the reference starts at field 2: i = 0 pairs child's
    // field 2 with family's field 1, and i = 9 pairs 11 with 10.
    for (std::uint16_t i = 0; i < 10; ++i) {
        EXPECT_EQ(+refs[0].thisFields[i], i + 2);
        EXPECT_EQ(+refs[0].otherFields[i], i + 1);
    }
    ReleaseTableDesc(child, Cache());

    // The referenced table sees the same constraint from its side.
    TableDesc* family = Acquire("dbo.family");
    ASSERT_EQ(GetRefIntegrityChecks(&refs, &refCount, family), DBIERR_NONE);
    ASSERT_EQ(refCount, 1);
    // Type and roles are swapped as seen from here: 0 instead of 1, and "this" now means family,
    // so the first pair reads 1 and 2 where child had 2 and 1.
    EXPECT_EQ(+refs[0].type, 0);
    EXPECT_STREQ(refs[0].otherTable, "dbo.child");
    EXPECT_EQ(+refs[0].thisFields[0], 1);
    EXPECT_EQ(+refs[0].otherFields[0], 2);
    ReleaseTableDesc(family, Cache());
}

TEST_F(SchemaTest, AViewIsATableOfTypeViewWithoutIndexes) {
    TableDesc* view = Acquire("dbo.fview");
    ASSERT_NE(view, nullptr);
    // Read from the descriptor directly, with no GetTableInfo in between, so the acquire itself
    // has to fill the information.
    EXPECT_EQ(+view->info.view, 1);
    EXPECT_STREQ(view->info.type, "MSSQL VIEW");
    EXPECT_EQ(FieldNames(view), (std::vector<std::string>{"k1", "name"}));
    IDXDesc* indexes = nullptr;
    // Preset to 9 so that the zero below can only have been written by the call. Having no indexes
    // is a success, not an error.
    std::uint16_t real = 9, total = 9;
    ASSERT_EQ(GetTableIndexes(&indexes, &real, &total, view), DBIERR_NONE);
    EXPECT_EQ(real, 0);
    ReleaseTableDesc(view, Cache());
}

TEST_F(SchemaTest, ANameTheCatalogLacksIsTriedAsAQueryOnlyWhenItIsAName) {
    TableDesc* t = nullptr;
    EXPECT_EQ(AcquireTableDesc(&t, "nosuch", Cache()), DBIERR_NOSUCHTABLE);
    EXPECT_EQ(t, nullptr);
    // Text that is no name never reaches the server as SQL.
    const int mark = sqlsim_log_mark();
    EXPECT_NE(AcquireTableDesc(&t, "family; drop table family", Cache()), DBIERR_NONE);
    EXPECT_EQ(t, nullptr);
    // A name is its first word.
    ASSERT_EQ(AcquireTableDesc(&t, "family -- and more", Cache()), DBIERR_NONE);
    // The descriptor is named by the first word alone; the comment behind it is dropped.
    EXPECT_STREQ(t->name, "family");
    ReleaseTableDesc(t, Cache());
    EXPECT_EQ(std::string(sqlsim_log_lines(mark, SQLSIM_SQL, nullptr, 0)).find("drop"),
              std::string::npos);
    // The table still answers a query, so nothing dropped it on the way.
    EXPECT_EQ(0, sqlsim_exec("MSSRV", "pubs", "alice", "SELECT a FROM family"));
}

TEST_F(SchemaTest, TableAndProcedureListsFollowTheirPatterns) {
    void* rows = nullptr;
    std::uint16_t count = 0;
    // The call allocates the rows and the caller frees them with _OsFree, so names are copied out
    // first. The kind of list decides the record type to cast to: TableInfoRecord,
    // TableInfoExtRecord or ProcedureRecord.
    ASSERT_EQ(ReadNameList(&rows, &count, kListTables, "%", db_), DBIERR_NONE);
    std::vector<std::string> names;
    for (std::uint16_t i = 0; i < count; ++i)
        names.emplace_back(static_cast<TableInfoRecord*>(rows)[i].name);
    _OsFree(rows);
    // The comparison includes the order: dbo's tables, then dbo's view, then the login user's own
    // table, which is listed without an owner.
    EXPECT_EQ(names, (std::vector<std::string>{"dbo.parent", "dbo.mine", "dbo.family", "dbo.child",
                                               "dbo.fview", "family"}));

    ASSERT_EQ(ReadNameList(&rows, &count, kListTables, "dbo.f%", db_), DBIERR_NONE);
    names.clear();
    for (std::uint16_t i = 0; i < count; ++i)
        names.emplace_back(static_cast<TableInfoRecord*>(rows)[i].name);
    _OsFree(rows);
    // The pattern is matched against the name as listed, so the login user's bare "family" is not
    // among the results.
    EXPECT_EQ(names, (std::vector<std::string>{"dbo.family", "dbo.fview"}));

    // A quote in a pattern stays inside its literal.
    ASSERT_EQ(ReadNameList(&rows, &count, kListTables, "x' or 'a'='a", db_), DBIERR_NONE);
    // Had the quote closed the literal, 'a'='a' would be true for every row and the list would be
    // full. The rows are freed even when the count is zero.
    EXPECT_EQ(count, 0);
    _OsFree(rows);

    ASSERT_EQ(ReadNameList(&rows, &count, kListTablesExt, "dbo.child", db_), DBIERR_NONE);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(static_cast<TableInfoExtRecord*>(rows)[0].info.name, "dbo.child");
    _OsFree(rows);

    ASSERT_EQ(ReadNameList(&rows, &count, kListProceduresSystem, "%", db_), DBIERR_NONE);
    names.clear();
    for (std::uint16_t i = 0; i < count; ++i)
        names.emplace_back(static_cast<ProcedureRecord*>(rows)[i].name);
    _OsFree(rows);
    // Each numbered member of a procedure group is an entry of its own, with the number as part of
    // its name.
    EXPECT_EQ(names, (std::vector<std::string>{"dbo.getcount;1", "dbo.getcount;2"}));
}

TEST_F(SchemaTest, ProcedureParametersStartWithTheReturnStatus) {
    // Turns each parameter into one line of number, name, direction, type and length. The list is
    // freed separately from the descriptor, which goes back through the cache although
    // CreateProcedureDesc made it.
    auto params = [&](const char* name) {
        TableDesc* proc = nullptr;
        EXPECT_EQ(CreateProcedureDesc(&proc, name, db_), DBIERR_NONE);
        ParameterRecord* list = nullptr;
        std::uint16_t count = 0;
        EXPECT_EQ(GetProcedureParams(&list, &count, proc), DBIERR_NONE);
        std::vector<std::string> out;
        for (std::uint16_t i = 0; i < count; ++i) {
            const ParameterRecord& p = list[i];
            out.push_back(std::to_string(+p.number) + " " + p.name + " " +
                          std::to_string(+p.direction) + " " + std::to_string(+p.type) + " " +
                          std::to_string(+p.length));
        }
        _OsFree(list);
        ReleaseTableDesc(proc, Cache());
        return out;
    };
    // The return status is number 1 and has an empty name, hence the two spaces in "1  4 6 4"; the
    // declared parameters therefore start at 2.
    EXPECT_EQ(params("dbo.getcount;1"),
              (std::vector<std::string>{"1  4 6 4", "2 @low 0 6 4", "3 @total 0 6 4"}));
    // The number after the semicolon selects the parameters. A varchar(20) is reported with a
    // length of 21.
    EXPECT_EQ(params("dbo.getcount;2"), (std::vector<std::string>{"1  4 6 4", "2 @name 0 1 21"}));
}

// Neither creates a schema nor opens a connection in SetUp, because its test names another server
// for both.
class OldSchemaTest : public StaticDriverTest {};

TEST_F(OldSchemaTest,
       AVersion4CatalogServesNoReferencesAndATableWithoutUniqueIndexNoRecordAddress) {
    CreateSchema("OLDMS");
    // The registry gives this server no other login than sa.
    ASSERT_EQ(Open("OLDMS", "sa", "sapw"), DBIERR_NONE);
    TableDesc* t = nullptr;
    ASSERT_EQ(AcquireTableDesc(&t, "dbo.child", Cache()), DBIERR_NONE);
    RINTDesc* refs = nullptr;
    // Preset so that the zero below has to come from the call.
    std::uint16_t count = 9;
    ASSERT_EQ(GetRefIntegrityChecks(&refs, &count, t), DBIERR_NONE);
    EXPECT_EQ(count, 0);
    // Without a unique index the table has no record address: rows are told apart by all
    // their fields.
    IDXDesc* address = nullptr;
    // The call succeeds and hands back null, so a caller must test the pointer and not just the
    // result code.
    ASSERT_EQ(GetRecordAddressIndex(&address, t), DBIERR_NONE);
    EXPECT_EQ(address, nullptr);
    ReleaseTableDesc(t, Cache());
}

} // namespace
