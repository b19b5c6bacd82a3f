// The simulated Oskarine server on attachments of the core: attach, the statement table with
// its SQL codes, the driver's catalog queries verbatim on versions 3 and 4, transactions and
// their snapshots, the BLOB store and fixture procedures.
#include "fixture.h"
#include "oskarine.h"

using namespace sqlsim;
using namespace sqlsim::osk;
using namespace sqlsim_tests;

// Runs statements inside transactions of a simulated Oskarine server and reports each as an SQL
// code with its rows as text. A test creates a schema for version 3 or 4, attaches to its database
// file, starts one or more transactions and passes them to Run, which prepares the statement on
// the transaction's owner and then executes it. Types only prepares, and CatalogBlob follows a
// BLOB id from a catalog row to its segments. The helpers lock the core mutex themselves; a test
// locks it on its own to commit, roll back or detach.
class OskTest : public SimTest {
public:
    // A failed attach is recorded as a test failure and answered with nullptr, so each test
    // asserts on the pointer first. The default path is the version-4 database; the version-3
    // tests pass the path of theirs.
    Attachment* Attach(const char* path = "srv:/data/emp.db", const char* user = "sysdba",
                       const char* password = "masterkey") {
        Guard g(CoreMutex());
        try {
            return osk::Attach(path, user, password, "");
        } catch (Error& e) {
            ADD_FAILURE() << e.number << ": " << e.text;
            return nullptr;
        }
    }
    // The descriptor area's types of a statement's columns: "CHAR(31) SHORT BLOB/2 ...".
    static std::string Types(Transaction* t, const std::string& sql) {
        Guard g(CoreMutex());
        try {
            std::string out;
            // The statement is prepared but not executed, so no inputs are needed. The loop keeps
            // the prepared statement alive while it walks through its columns.
            for (const auto& c : t->Owner().Prepare(*t, sql).columns) {
                Described d = osk::Describe(c.type);
                // Maps the type codes of the descriptor area to names. A code that is not listed
                // makes at() throw, so an unexpected type cannot pass unnoticed.
                static const std::map<int, std::string> kNames = {
                    {500, "SHORT"},   {496, "LONG"}, {482, "FLOAT"}, {480, "DOUBLE"}, {452, "CHAR"},
                    {448, "VARCHAR"}, {510, "DATE"}, {520, "BLOB"},  {540, "ARRAY"}};
                out += (out.empty() ? "" : " ") + kNames.at(d.sqlType);
                // Only the two character types show their length, as in CHAR(31). A scale is added
                // when it is not 0, so a LONG of scale -2 reads LONG@-2, and a BLOB shows its
                // sub-type, as in BLOB/2.
                if (d.sqlType == 452 || d.sqlType == 448)
                    out += "(" + std::to_string(d.length) + ")";
                if (d.scale) out += "@" + std::to_string(d.scale);
                if (d.sqlType == 520) out += "/" + std::to_string(d.subType);
            }
            return out;
        } catch (Error& e) {
            // An error becomes text as well, such as -204, so a comparison with the expected types
            // fails and shows the code.
            return std::to_string(e.number);
        }
    }
    // The segments of the one BLOB a catalog query answers (none when it answers another count).
    static std::vector<std::string> CatalogBlob(Transaction* t, const std::string& sql) {
        Guard g(CoreMutex());
        Outcome out = t->Execute(t->Owner().Prepare(*t, sql), {});
        // Exactly one row is needed, because the id is taken from the first column of the first
        // row. Any other count gives an empty list, which the callers' comparisons reject.
        if (out.rows.size() != 1) return {};
        // The row holds the BLOB's id and not its content. The id is resolved in the transaction
        // that read it.
        return t->Segments(IdOf(out.rows[0][0].s));
    }
    // The SQL code of a statement (0 for none) and the rows of a query, '|' between columns.
    static std::pair<int, std::string> Run(Transaction* t, const std::string& sql,
                                           const std::vector<Value>& inputs = {}) {
        Guard g(CoreMutex());
        try {
            // Preparing and executing share one try block, so a syntax error and a refusal while
            // running both end up as the returned code.
            Prepared p = t->Owner().Prepare(*t, sql);
            Outcome out = t->Execute(p, inputs);
            std::string rows;
            for (const auto& row : out.rows) {
                for (std::size_t i = 0; i < row.size(); ++i) {
                    const Value& v = row[i];
                    // NULL is tested first because it has no value to convert. A BLOB value of 8
                    // bytes is shown as # since it is an id whose bytes no test should depend on;
                    // other lengths print in hex. The column index is checked before the type is
                    // read, so a row with more values than described columns does not reach past
                    // their end. Dates keep only their first 10 characters.
                    std::string text =
                        v.kind == Value::kNull   ? "NULL"
                        : v.kind == Value::kBlob ? (v.s.size() == 8 ? "#" : "0x" + HexOf(v.s))
                        : i < p.columns.size() && p.columns[i].type.kind == ora::Kind::kDate
                            ? FormatDate(v.AsInt()).substr(0, 10)
                        : v.kind == Value::kText ? v.s
                                                 : ora::NumberText(v.AsDouble());
                    rows += (i ? "|" : "") + text;
                }
                rows += "\n";
            }
            return {0, rows};
        } catch (Error& e) {
            return {e.number, e.text};
        }
    }
};

namespace {

// The driver's catalog queries, with the name filled in as it writes them.
// The table list: the pattern part, the system part and the order; one table's description
// leaves the last two empty.
std::string Tables(const std::string& where, const char* system,
                   const char* order = "order by RDB$OWNER_NAME asc, RDB$RELATION_NAME asc") {
    // The parts are joined with blanks, so the system part brings its own keyword: "and" after a
    // pattern, "where" when it stands alone. With both parts empty the query lists every relation,
    // the system ones included.
    return "select RDB$OWNER_NAME, RDB$RELATION_NAME, RDB$SYSTEM_FLAG, RDB$VIEW_BLR, "
           "RDB$RELATION_ID from RDB$RELATIONS " +
           where + " " + system + " " + order + " ";
}
// Stored names are padded with blanks, and the patterns make use of it: 'EMP %' matches EMP
// followed by blanks but not EMP_VIEW, while 'EMP%' matches both.
std::string Pattern(const char* owner, const char* name) {
    return std::string(" where RDB$OWNER_NAME LIKE ('") + owner +
           "') and RDB$RELATION_NAME LIKE ('" + name + "')";
}
// Compares with = instead of LIKE, so the name needs no padding, and leaves out the order since
// one row is expected.
std::string OneTable(const char* name) {
    return Tables(std::string("where RDB$RELATION_NAME = '") + name + "'", "", "");
}
// The outer join keeps indexes that belong to no constraint and gives them a NULL type; an inner
// join would lose EMP_NAME and EMP_PAY.
const char kIndexes4[] =
    "select a.RDB$INDEX_NAME, a.RDB$UNIQUE_FLAG, a.RDB$INDEX_TYPE, b.RDB$CONSTRAINT_TYPE from "
    "rdb$indices a left outer join  rdb$relation_constraints b on a.rdb$index_name = "
    "b.rdb$index_name where a.rdb$relation_name = 'EMP' order by RDB$INDEX_ID ASC ";
// The version-3 form drops the join, because that version has no relation of constraints to join
// with.
const char kIndexes3[] = "select RDB$INDEX_NAME, RDB$UNIQUE_FLAG, RDB$INDEX_TYPE from RDB$INDICES "
                         "where RDB$RELATION_NAME = 'EMP' order by RDB$INDEX_ID ASC ";
// The order by position matters for an index of several columns: EMP_PAY must answer SAL before
// EMPNO.
std::string IndexColumns(const std::string& index) {
    return "select RDB$FIELD_NAME from RDB$INDEX_SEGMENTS where RDB$INDEX_NAME = '" + index +
           "' order by RDB$FIELD_POSITION ASC ";
}
// The null flag is asked for only on version 4, as the last column. Version 3 does not know it and
// answers -206, which the version-3 test checks.
std::string Fields(bool v4) {
    return std::string("select R.RDB$FIELD_NAME, F.RDB$FIELD_TYPE, F.RDB$FIELD_SUB_TYPE, "
                       "F.RDB$DIMENSIONS, F.RDB$FIELD_LENGTH, F.RDB$FIELD_SCALE, "
                       "F.RDB$VALIDATION_BLR, F.RDB$COMPUTED_BLR, R.RDB$DEFAULT_VALUE, "
                       "F.RDB$DEFAULT_VALUE") +
           (v4 ? ", R.RDB$NULL_FLAG" : "") +
           " from RDB$RELATION_FIELDS R, RDB$FIELDS F where R.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME "
           "and R.RDB$RELATION_NAME = 'EMP' order by R.RDB$FIELD_POSITION ASC ";
}
// Reads the same rows in the same order as Fields without the five type columns, so EmpFieldRows
// can build the expected text for both.
std::string Validity(bool v4) {
    return std::string("select R.RDB$FIELD_NAME, F.RDB$VALIDATION_BLR, F.RDB$COMPUTED_BLR, "
                       "R.RDB$DEFAULT_VALUE, F.RDB$DEFAULT_VALUE") +
           (v4 ? ", R.RDB$NULL_FLAG" : "") +
           " from RDB$RELATION_FIELDS R, RDB$FIELDS F where R.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME "
           "and R.RDB$RELATION_NAME = 'EMP' order by R.RDB$FIELD_POSITION ASC ";
}
// The first half of the union lists foreign keys that refer to the table's primary key, marked M,
// the second half the table's own foreign keys, marked D. The index named is that of the foreign
// key in both halves, so the one reference from EMP to DEPT shows RDB$FOREIGN3 from either side.
// The last two columns are the update and delete rules.
std::string References(const char* table) {
    std::string t = table;
    return "select c.rdb$index_name, 'M', c.rdb$relation_name, b.rdb$update_rule, "
           "b.rdb$delete_rule from  rdb$relation_constraints a,        rdb$ref_constraints b,    "
           "   rdb$relation_constraints c where  a.rdb$relation_name = '" +
           t +
           "' and    a.rdb$constraint_type = 'PRIMARY KEY' and    b.rdb$const_name_uq = "
           "a.rdb$constraint_name and    c.rdb$constraint_name = b.rdb$constraint_name union "
           "select a.rdb$index_name, 'D', c.rdb$relation_name, b.rdb$update_rule, "
           "b.rdb$delete_rule from rdb$relation_constraints a, rdb$ref_constraints b, "
           "rdb$relation_constraints c where a.rdb$relation_name = '" +
           t +
           "' and   a.rdb$constraint_type = 'FOREIGN KEY' and   a.rdb$constraint_name = "
           "b.rdb$constraint_name and   b.rdb$const_name_uq = c.rdb$constraint_name ";
}
// Goes from a foreign key's index to its constraint, on to the key constraint it refers to, and
// from there to the columns of that key's index. For RDB$FOREIGN3 this ends at DEPTNO of DEPT.
std::string ReferencedKey(const std::string& index) {
    return "select d.RDB$FIELD_NAME from rdb$relation_constraints a, rdb$ref_constraints b, "
           "rdb$relation_constraints c,  RDB$INDEX_SEGMENTS d where  a.rdb$INDEX_NAME = '" +
           index +
           "' and    a.rdb$constraint_name = b.rdb$constraint_name and    b.rdb$const_name_uq = "
           "c.rdb$constraint_name and    c.RDB$INDEX_NAME = d.RDB$INDEX_NAME order by "
           "d.RDB$FIELD_POSITION ASC ";
}
const char kProcedures[] = "select RDB$PROCEDURE_NAME from RDB$PROCEDURES ";
// Ordering by type and then by number puts the input, type 0, before the outputs, type 1, and
// keeps the outputs in declared order: ENAME, SAL, HIRED.
const char kParameters[] =
    "select P.RDB$PARAMETER_NAME, P.RDB$PARAMETER_TYPE, F.RDB$FIELD_TYPE,   F.RDB$FIELD_SUB_TYPE, "
    "F.RDB$FIELD_LENGTH, F.RDB$FIELD_SCALE from RDB$PROCEDURE_PARAMETERS P, RDB$FIELDS F where "
    "RDB$PROCEDURE_NAME = 'GET_EMP' and P.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME order by "
    "RDB$PARAMETER_TYPE ASC, RDB$PARAMETER_NUMBER ASC";

// Catalog names are CHAR(31), so expected names are filled up to that width: EMP gets 28 blanks.
// The name may have at most 31 characters, since the difference is unsigned and would wrap to a
// huge count.
std::string Padded(const std::string& name) {
    return name + std::string(31 - name.size(), ' ');
}

// EMP's fields as the fields query reads them (the validity query leaves out the type part):
// NOT NULL is an 8-byte validation BLOB on version 3 and the null flag on version 4; '#' is a
// BLOB id.
std::string EmpFieldRows(bool v4, bool withType) {
    struct Field {
        const char* name;
        const char* type; // type, sub-type, dimensions, length, scale
        bool notNull = false, computed = false, defaulted = false;
    };
    // The list follows the field positions, which is the order of both queries. The type text
    // already holds five columns with their separators, so SAL reads as a 4-byte integer of scale
    // -2. One field each is NOT NULL, has a default and is computed: EMPNO, RATE and TOTAL.
    const Field fields[] = {
        {"EMPNO", "8|NULL|NULL|4|0", true},
        {"ENAME", "37|NULL|NULL|10|0"},
        {"JOB", "14|NULL|NULL|9|0"},
        {"HIREDATE", "35|NULL|NULL|8|0"},
        {"SAL", "8|NULL|NULL|4|-2"},
        {"BONUS", "27|NULL|NULL|8|-2"},
        {"RATE", "10|NULL|NULL|4|0", false, false, true},
        {"SCORE", "27|NULL|NULL|8|0"},
        {"NOTES", "261|1|NULL|8|0"},
        {"PHOTO", "261|0|NULL|8|0"},
        {"GRADES", "8|NULL|1|4|0"},
        {"DEPTNO", "7|NULL|NULL|2|0"},
        {"TOTAL", "27|NULL|NULL|8|0", false, true},
    };
    std::string rows;
    for (const auto& f : fields) {
        rows += Padded(f.name) + (withType ? std::string("|") + f.type : "");
        // For EMPNO this gives # on version 3 and NULL on version 4, where the same fact appears
        // as the null flag at the end of the row.
        rows += f.notNull && !v4 ? "|#" : "|NULL";
        rows += f.computed ? "|#" : "|NULL";
        // Two columns are written here: the default of the relation's field, then that of the
        // underlying field definition. The fixture's default sits in the first, so the second is
        // NULL for every field.
        rows += f.defaulted ? "|#|NULL" : "|NULL|NULL";
        // Only version 4 has this column. The EMPNO row then ends in |NULL|NULL|NULL|NULL|1, and a
        // field that allows NULL ends in NULL instead of 1.
        if (v4) rows += f.notNull ? "|1" : "|NULL";
        rows += "\n";
    }
    return rows;
}

} // namespace

// Sends the driver's version-4 catalog queries through one transaction and compares both the rows
// and the described types. The types matter on their own, because the driver sizes its buffers by
// them and a right value in a wrong type would not show in the text of the rows.
TEST_F(OskTest, CatalogQueriesOfVersion4) {
    CreateOskarineSchema("OSK4", true);
    Attachment* a = Attach();
    ASSERT_TRUE(a);
    Transaction* t = a->Start(false);
    const std::string sysdba = Padded("SYSDBA");
    // tables: the pattern EMP padded with " %", the system relations only when asked for
    EXPECT_EQ(std::make_pair(0, sysdba + "|" + Padded("EMP") + "|0|NULL|129\n"),
              Run(t, Tables(Pattern("SYSDBA %", "EMP %"), "and RDB$SYSTEM_FLAG <> 1")));
    EXPECT_EQ("CHAR(31) CHAR(31) SHORT BLOB/2 SHORT", Types(t, Tables("", "")));
    // The relation ids run from 128 in the order of the list. EMP_VIEW alone has a BLOB id in the
    // fourth column, since only a view has a stored definition there.
    auto [code, all] = Run(t, Tables("", "where RDB$SYSTEM_FLAG <> 1"));
    EXPECT_EQ(0, code);
    EXPECT_EQ(sysdba + "|" + Padded("DEPT") + "|0|NULL|128\n" + sysdba + "|" + Padded("EMP") +
                  "|0|NULL|129\n" + sysdba + "|" + Padded("EMP_VIEW") + "|0|#|130\n",
              all);
    // The complete list is only searched for a few system relations, and the flag 1 after the
    // padded name shows that each is marked as one. The procedure relation among them is one that
    // version 3 lacks.
    auto [withSystem, everything] = Run(t, Tables("", ""));
    EXPECT_NE(std::string::npos, everything.find(Padded("RDB$RELATIONS") + "|1|NULL|"));
    EXPECT_NE(std::string::npos, everything.find(Padded("RDB$PROCEDURE_PARAMETERS") + "|1|NULL|"));
    EXPECT_EQ(0, withSystem);
    EXPECT_EQ(std::make_pair(0, sysdba + "|" + Padded("EMP_VIEW") + "|0|#|130\n"),
              Run(t, OneTable("EMP_VIEW")));
    // indexes: each key constraint has an index of its own; the descending one is type 1
    EXPECT_EQ(std::make_pair(0, Padded("RDB$PRIMARY2") + "|1|0|PRIMARY KEY\n" +
                                    Padded("RDB$FOREIGN3") + "|0|0|FOREIGN KEY\n" +
                                    Padded("EMP_NAME") + "|0|0|NULL\n" + Padded("EMP_PAY") +
                                    "|1|1|NULL\n"),
              Run(t, kIndexes4));
    EXPECT_EQ("CHAR(31) SHORT SHORT CHAR(11)", Types(t, kIndexes4));
    // The columns come in index order, not in the order of the table, where EMPNO stands before
    // SAL.
    EXPECT_EQ(std::make_pair(0, Padded("SAL") + "\n" + Padded("EMPNO") + "\n"),
              Run(t, IndexColumns("EMP_PAY")));
    // fields: every type, NUMERIC(9,2) as a LONG of scale -2, the array, the computed column
    // and the default
    EXPECT_EQ(std::make_pair(0, EmpFieldRows(true, true)), Run(t, Fields(true)));
    // The last SHORT is the null flag, which the version-3 description of the same query does not
    // have.
    EXPECT_EQ("CHAR(31) SHORT SHORT SHORT SHORT SHORT BLOB/2 BLOB/2 BLOB/2 BLOB/2 SHORT",
              Types(t, Fields(true)));
    EXPECT_EQ(std::make_pair(0, EmpFieldRows(true, false)), Run(t, Validity(true)));
    EXPECT_EQ("CHAR(31) BLOB/2 BLOB/2 BLOB/2 BLOB/2 SHORT", Types(t, Validity(true)));
    // referential checks: a master row on DEPT, a detail row on EMP, and the keys they name
    EXPECT_EQ(std::make_pair(0, Padded("RDB$FOREIGN3") + "|M|" + Padded("EMP") +
                                    "|RESTRICT   |RESTRICT   \n"),
              Run(t, References("DEPT")));
    // The same foreign key seen from EMP: the mark changes to D and the table to DEPT. The rules
    // are CHAR(11), so RESTRICT carries three blanks.
    EXPECT_EQ(std::make_pair(0, Padded("RDB$FOREIGN3") + "|D|" + Padded("DEPT") +
                                    "|RESTRICT   |RESTRICT   \n"),
              Run(t, References("EMP")));
    EXPECT_EQ("CHAR(31) CHAR(1) CHAR(31) CHAR(11) CHAR(11)", Types(t, References("EMP")));
    // This reads the key column of DEPT and the next check the foreign key column of EMP. Both are
    // called DEPTNO, so the two answers look alike although they come from different indexes.
    EXPECT_EQ(std::make_pair(0, Padded("DEPTNO") + "\n"), Run(t, ReferencedKey("RDB$FOREIGN3")));
    EXPECT_EQ(std::make_pair(0, Padded("DEPTNO") + "\n"), Run(t, IndexColumns("RDB$FOREIGN3")));
    // procedures and their parameters, inputs first
    EXPECT_EQ(std::make_pair(0, Padded("GET_EMP") + "\n" + Padded("RAISE_SAL") + "\n"),
              Run(t, kProcedures));
    EXPECT_EQ(std::make_pair(0, Padded("EMPNO") + "|0|8|NULL|4|0\n" + Padded("ENAME") +
                                    "|1|37|NULL|10|0\n" + Padded("SAL") + "|1|8|NULL|4|-2\n" +
                                    Padded("HIRED") + "|1|35|NULL|8|0\n"),
              Run(t, kParameters));
    EXPECT_EQ("CHAR(31) SHORT SHORT SHORT SHORT SHORT", Types(t, kParameters));
    // catalog BLOBs hold real BLOB ids of the store: the expression and the default as written
    EXPECT_EQ(std::vector<std::string>{"(SAL + BONUS)"},
              CatalogBlob(t, "select F.RDB$COMPUTED_BLR from RDB$FIELDS F where "
                             "F.RDB$COMPUTED_BLR IS NOT NULL"));
    // The condition leaves one row, as CatalogBlob requires. The default comes back as it was
    // written in the declaration, as text and not as a number.
    EXPECT_EQ(std::vector<std::string>{"1.5"},
              CatalogBlob(t, "select RDB$DEFAULT_VALUE from RDB$RELATION_FIELDS where "
                             "RDB$FIELD_NAME = 'RATE'"));
    // Detach is called on the core directly, so the lock is taken here. It is held to the end of
    // the test, with the transaction still open when the attachment goes.
    Guard g(CoreMutex());
    osk::Detach(a);
}

// The counterpart for a version-3 database, which has the same tables but no constraints and no
// procedures. It checks the older forms of the queries and also that the version-4 forms are
// refused with the right code.
TEST_F(OskTest, CatalogQueriesOfVersion3) {
    CreateOskarineSchema("OSK3", false);
    Attachment* a = Attach("srv:/data/emp3.db");
    ASSERT_TRUE(a);
    Transaction* t = a->Start(false);
    const std::string sysdba = Padded("SYSDBA");
    // tables: a pattern padded with " %" is one name, one that ends in % is used as it is
    EXPECT_EQ(std::make_pair(0, sysdba + "|" + Padded("EMP") + "|0|NULL|129\n"),
              Run(t, Tables(Pattern("SYSDBA %", "EMP %"), "and RDB$SYSTEM_FLAG <> 1")));
    // Without the blank before the % the pattern also takes in EMP_VIEW.
    EXPECT_EQ(std::make_pair(0, sysdba + "|" + Padded("EMP") + "|0|NULL|129\n" + sysdba + "|" +
                                    Padded("EMP_VIEW") + "|0|#|130\n"),
              Run(t, Tables(Pattern("SYSDBA %", "EMP%"), "and RDB$SYSTEM_FLAG <> 1")));
    auto [withSystem, everything] = Run(t, Tables("", ""));
    EXPECT_EQ(0, withSystem);
    EXPECT_NE(std::string::npos, everything.find(Padded("RDB$INDEX_SEGMENTS") + "|1|NULL|"));
    // A procedure relation must not even be listed, which agrees with the -204 that the queries on
    // it give below.
    EXPECT_EQ(std::string::npos, everything.find("RDB$PROCEDURES"));
    EXPECT_EQ("CHAR(31) CHAR(31) SHORT BLOB/2 SHORT", Types(t, Tables("", "")));
    EXPECT_EQ(std::make_pair(0, sysdba + "|" + Padded("DEPT") + "|0|NULL|128\n"),
              Run(t, OneTable("DEPT")));
    // indexes without constraint types, and their columns
    EXPECT_EQ(std::make_pair(0, Padded("EMP_NAME") + "|0|0\n" + Padded("EMP_PAY") + "|1|1\n"),
              Run(t, kIndexes3));
    EXPECT_EQ("CHAR(31) SHORT SHORT", Types(t, kIndexes3));
    EXPECT_EQ(std::make_pair(0, Padded("SAL") + "\n" + Padded("EMPNO") + "\n"),
              Run(t, IndexColumns("EMP_PAY")));
    // fields: NOT NULL is an 8-byte validation expression; there is no null flag
    EXPECT_EQ(std::make_pair(0, EmpFieldRows(false, true)), Run(t, Fields(false)));
    EXPECT_EQ("CHAR(31) SHORT SHORT SHORT SHORT SHORT BLOB/2 BLOB/2 BLOB/2 BLOB/2",
              Types(t, Fields(false)));
    // The table is there but the null flag column is not, so the code is -206 and not the -204 of
    // a missing relation.
    EXPECT_EQ(-206, Run(t, Fields(true)).first);
    EXPECT_EQ(std::make_pair(0, EmpFieldRows(false, false)), Run(t, Validity(false)));
    EXPECT_EQ("CHAR(31) BLOB/2 BLOB/2 BLOB/2 BLOB/2", Types(t, Validity(false)));
    auto validation = CatalogBlob(t, "select F.RDB$VALIDATION_BLR from RDB$RELATION_FIELDS R, "
                                     "RDB$FIELDS F where R.RDB$FIELD_SOURCE = F.RDB$FIELD_NAME "
                                     "and R.RDB$FIELD_NAME = 'EMPNO' and R.RDB$RELATION_NAME = "
                                     "'EMP'");
    // Checked with ASSERT because the next line reads the first element. A query that answered
    // anything but one row would have given an empty list.
    ASSERT_EQ(1u, validation.size());
    EXPECT_EQ(8u, validation[0].size());
    // no constraints, procedures or their relations on version 3
    for (const std::string& sql :
         {References("EMP"), std::string(kProcedures), std::string(kParameters)})
        EXPECT_EQ(-204, Run(t, sql).first) << sql;
    // Version 3 does not know the CONSTRAINT clause at all, so this is the syntax error -104, and
    // no relation is looked up.
    EXPECT_EQ(-104,
              Run(t, "CREATE TABLE K (A integer not null, CONSTRAINT PK  PRIMARY KEY (A))").first);
    // The statement itself is understood; it is the procedure that cannot be found.
    EXPECT_EQ(-204, Run(t, "EXECUTE PROCEDURE GET_EMP 1").first);
    Guard g(CoreMutex());
    osk::Detach(a);
}

// Runs the whole table in one transaction. The refused statements must leave no trace in it, which
// the row count after the loop confirms, and a second login then shows the effect of a deny rule.
TEST_F(OskTest, StatementTableWithSqlCodes) {
    CreateOskarineSchema("OSK4", true);
    Attachment* a = Attach();
    ASSERT_TRUE(a);
    Transaction* t = a->Start(false);
    // The expected values can be worked out. 65 days are 14 left in December, 31 in January and 20
    // in February. SUM skips WARD's NULL salary. 40000 does not fit DEPTNO, a 2-byte integer that
    // ends at 32767, and 1e39 is beyond a 4-byte float, whose limit is about 3.4e38. A NULL
    // divided by 0 is NULL, while EMPNO / 0 gives -802.
    const std::tuple<const char*, int, const char*> cases[] = {
        // data, in the dialect of version 4
        {"SELECT ENAME FROM EMP ORDER BY SAL DESC", 0, "WARD\nALLEN\nSMITH\n"}, // NULLs high
        {"SELECT ENAME FROM EMP ORDER BY HIREDATE", 0, "SMITH\nALLEN\nWARD\n"},
        {"SELECT ENAME || '-' || JOB FROM EMP WHERE EMPNO = 7369", 0, "SMITH-CLERK    \n"},
        {"SELECT EMPNO FROM EMP WHERE HIREDATE > CAST ('1981-01-01' AS DATE)", 0, "7499\n"},
        {"SELECT (HIREDATE - (CAST ('1980-12-17' AS DATE))) FROM EMP WHERE EMPNO = 7499", 0,
         "65\n"},
        {"SELECT EMPNO FROM EMP WHERE (UPPER(ENAME) LIKE 'AL%')", 0, "7499\n"},
        {"SELECT EMPNO FROM EMP WHERE JOB = 'CLERK'", 0, "7369\n"}, // CHAR compares unpadded
        {"SELECT 7 / 2, DEPTNO / 8 FROM EMP WHERE EMPNO = 7369", 0, "3.5|2.5\n"},
        {"SELECT SAL / (DEPTNO - DEPTNO) FROM EMP WHERE EMPNO = 7521", 0, "NULL\n"},
        {"SELECT COUNT(*), SUM(SAL), MAX(ENAME) FROM EMP", 0, "3|2400.25|WARD\n"},
        {"SELECT TOTAL FROM EMP WHERE EMPNO = 7369", 0, "900.5\n"},
        {"SELECT D.DNAME, E.ENAME FROM DEPT D JOIN EMP E ON E.DEPTNO = D.DEPTNO ORDER BY 1", 0,
         "ACCOUNTING|ALLEN\nRESEARCH|SMITH\n"},
        {"SELECT E.ENAME, D.DNAME FROM EMP E LEFT OUTER JOIN DEPT D ON E.DEPTNO = D.DEPTNO ORDER "
         "BY 1",
         0, "ALLEN|ACCOUNTING\nSMITH|RESEARCH\nWARD|NULL\n"},
        {"SELECT ENAME FROM EMP WHERE ENAME = ''", 0, ""}, // '' is not NULL here
        {"SELECT ENAME | 'x' FROM EMP", -104, nullptr},    // version 3's operator
        // the SQL codes the driver maps
        {"INSERT INTO DEPT VALUES (10, 'X', 'Y')", -803, nullptr},
        {"INSERT INTO EMP (ENAME) VALUES ('NOBODY')", -625, nullptr},
        {"INSERT INTO EMP (EMPNO, DEPTNO) VALUES (1, 99)", -530, nullptr},
        {"DELETE FROM DEPT WHERE DEPTNO = 20", -530, nullptr},
        {"CREATE TABLE DEPT (A integer)", -607, nullptr},
        {"DROP TABLE NOSUCH", -607, nullptr},
        {"DROP TABLE DEPT", -607, nullptr}, // its key is referenced
        {"DROP INDEX RDB$PRIMARY2", -607, nullptr},
        {"CREATE INDEX EMP_NAME ON EMP (JOB)", -607, nullptr},
        {"CREATE INDEX X ON EMP (NOTES)", -607, nullptr},
        {"CREATE TABLE K (A integer, CONSTRAINT PK  PRIMARY KEY (A))", -607,
         nullptr}, // not NOT NULL
        {"CREATE TABLE K (A integer not null, CONSTRAINT FK FOREIGN KEY (A) REFERENCES EMP( "
         "ENAME))",
         -607, nullptr},
        {"INSERT INTO EMP (EMPNO, SAL) VALUES (2, 'abc')", -413, nullptr},
        {"INSERT INTO EMP (EMPNO, DEPTNO) VALUES (3, 40000)", -413, nullptr},
        {"INSERT INTO EMP (EMPNO, JOB) VALUES (4, 'MUCH TOO LONG')", -413, nullptr},
        {"INSERT INTO EMP (EMPNO, HIREDATE) VALUES (5, '1996-02-30')", -413, nullptr},
        {"INSERT INTO EMP (EMPNO, RATE) VALUES (6, 1e39)", -413, nullptr},
        {"SELECT * FROM NOSUCH", -204, nullptr},
        {"EXECUTE PROCEDURE NOSUCH", -204, nullptr},
        {"SELECT NOSUCH FROM EMP", -206, nullptr},
        {"SELECT ROWID FROM EMP", -206, nullptr},
        {"SELECT SYSDATE FROM EMP", -206, nullptr},
        {"SELEC * FROM EMP", -104, nullptr},
        {"SELECT ENAME FROM EMP WHERE", -104, nullptr},
        {"SELECT NVL(ENAME, 'x') FROM EMP", -104, nullptr},
        {"SELECT ENAME FROM EMP WHERE EMPNO = :X", -104, nullptr},
        {"SELECT ENAME FROM EMP WHERE EMPNO = ?", -804, nullptr}, // run without its input
        {"EXECUTE PROCEDURE GET_EMP", -804, nullptr},
        {"INSERT INTO EMP (EMPNO, ENAME) VALUES (1, 'A', 'B')", -804, nullptr},
        {"SELECT EMPNO / 0 FROM EMP", -802, nullptr},
    };
    for (const auto& [sql, code, rows] : cases) {
        auto [got, text] = Run(t, sql);
        EXPECT_EQ(code, got) << sql << "\n" << text;
        // Rows are compared only after a success, since otherwise the text is the error message.
        // Cases that expect an error carry nullptr and are judged by the code alone.
        if (rows && !got) EXPECT_EQ(rows, text) << sql;
    }
    // a DDL refusal keeps what the transaction did before it
    EXPECT_EQ(0, Run(t, "INSERT INTO DEPT VALUES (30, 'SALES', 'CHICAGO')").first);
    EXPECT_EQ(-607, Run(t, "CREATE TABLE DEPT (A integer)").first);
    // The fixture's two departments and the one just inserted: the refused CREATE TABLE rolled
    // back nothing but itself.
    EXPECT_EQ(std::make_pair(0, std::string("3\n")), Run(t, "SELECT COUNT(*) FROM DEPT"));
    {
        // The commit comes before End, which gives up the handle, and t is not used after this
        // block. The block also bounds the lock.
        Guard g(CoreMutex());
        t->Commit(false);
        a->End(t);
    }
    // a deny rule refuses the operation it names
    Attachment* clerk = Attach("srv:/data/emp.db", "CLERK", "clerkpw");
    ASSERT_TRUE(clerk);
    Transaction* ct = clerk->Start(true);
    EXPECT_EQ(-551, Run(ct, "DELETE FROM EMP WHERE EMPNO = 7521").first);
    // No employee has number 1, since the insert that tried it was refused, so the statement
    // succeeds without changing a row. It shows that the rule denies DELETE and leaves UPDATE
    // allowed.
    EXPECT_EQ(0, Run(ct, "UPDATE EMP SET ENAME = 'W' WHERE EMPNO = 1").first);
    Guard g(CoreMutex());
    osk::Detach(clerk);
    osk::Detach(a);
}

// Shows what only the older dialect accepts: a single | joins strings, which version 4 rejects
// with -104, and a date column compares with a plain string in either of two notations, without a
// CAST.
TEST_F(OskTest, Version3Dialect) {
    CreateOskarineSchema("OSK3", false);
    Attachment* a = Attach("srv:/data/emp3.db");
    ASSERT_TRUE(a);
    Transaction* t = a->Start(false);
    // ENAME is a VARCHAR, so the x follows WARD directly, without padding.
    EXPECT_EQ(std::make_pair(0, std::string("WARDx\n")),
              Run(t, "SELECT ENAME | 'x' FROM EMP WHERE EMPNO = 7521"));
    EXPECT_EQ(std::make_pair(0, std::string("7499\n")),
              Run(t, "SELECT EMPNO FROM EMP WHERE HIREDATE > '1981-01-01'"));
    EXPECT_EQ(std::make_pair(0, std::string("7369\n")),
              Run(t, "SELECT EMPNO FROM EMP WHERE HIREDATE = '12/17/1980'"));
    Guard g(CoreMutex());
    osk::Detach(a);
}

// Plays three transactions of one attachment against each other. The writer makes the changes, the
// snapshot keeps the view it started with, and the third reads whatever is committed at the moment
// of its statement. The order in which they start is what the test is about.
TEST_F(OskTest, TransactionsSnapshotsConflictsAndDdl) {
    CreateOskarineSchema("OSK4", true);
    Attachment* a = Attach();
    ASSERT_TRUE(a);
    Transaction* writer = a->Start(false);
    // Started before the writer's first change, so its view holds 2 departments for as long as it
    // lives.
    Transaction* snapshot = a->Start(false);
    ASSERT_EQ(0, Run(writer, "INSERT INTO DEPT VALUES (30, 'SALES', 'CHICAGO')").first);
    EXPECT_EQ(std::make_pair(0, std::string("2\n")), Run(snapshot, "SELECT COUNT(*) FROM DEPT"));
    // The key 40 is new and clashes with no row. The insert is refused because the writer still
    // has uncommitted work in the same table.
    EXPECT_EQ(-913, Run(snapshot, "INSERT INTO DEPT VALUES (40, 'OPS', 'BOSTON')").first);
    {
        Guard g(CoreMutex());
        writer->Commit(true); // commit retaining: the handle goes on
    }
    // The writer's commit changes nothing for the snapshot, which still counts 2.
    EXPECT_EQ(std::make_pair(0, std::string("2\n")), Run(snapshot, "SELECT COUNT(*) FROM DEPT"));
    // Started with true, this transaction reads committed data: it counts 3 here and later sees
    // NEWT as soon as the writer has committed it.
    Transaction* committed = a->Start(true);
    EXPECT_EQ(std::make_pair(0, std::string("3\n")), Run(committed, "SELECT COUNT(*) FROM DEPT"));
    // the snapshot is older than the data it would change
    EXPECT_EQ(-913, Run(snapshot, "UPDATE DEPT SET LOC = 'X' WHERE DEPTNO = 30").first);
    // DDL inside a transaction is its own until the commit
    ASSERT_EQ(0, Run(writer, "CREATE TABLE NEWT (A integer not null, B varchar (5))").first);
    ASSERT_EQ(0, Run(writer, "INSERT INTO NEWT VALUES (1, 'one')").first);
    // For everyone else the table does not exist yet, so the code is that of an unknown relation.
    EXPECT_EQ(-204, Run(committed, "SELECT * FROM NEWT").first);
    EXPECT_EQ(0, Run(writer, "COMMIT WORK").first); // typed as SQL: the handle begins again
    // The table and its row become visible together, in a transaction that was already open before
    // the commit.
    EXPECT_EQ(std::make_pair(0, std::string("1|one\n")), Run(committed, "SELECT * FROM NEWT"));
    ASSERT_EQ(0, Run(writer, "DROP TABLE NEWT").first);
    {
        Guard g(CoreMutex());
        // The rollback takes back the DROP TABLE as well, so the next query still finds NEWT.
        writer->Rollback();
    }
    EXPECT_EQ(0, Run(committed, "SELECT * FROM NEWT").first);
    // a fixture procedure changes and answers inside the transaction
    auto [code, rows] =
        Run(committed, "EXECUTE PROCEDURE RAISE_SAL ?, ?", {Value::Integer(7369), Value::Real(10)});
    EXPECT_EQ(0, code) << rows;
    // The two inputs fill the question marks in order: employee 7369 and 10 percent. A salary of
    // 800 becomes 880, and the procedure answers it as a row.
    EXPECT_EQ("880\n", rows);
    Guard g(CoreMutex());
    osk::Detach(a);
}
