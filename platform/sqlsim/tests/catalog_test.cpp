// The drivers' catalog queries, sent verbatim on the fixture schema.
#include <unistd.h>

#include "fixture.h"

using namespace sqlsim_tests;

// These tests send the catalog queries of database drivers to simulated servers and compare the
// rows with fixed text. Rows returns a result as one string, with fields joined by '|', nulls
// shown as NULL and a newline after each row, so a find at position 0 checks the first row and
// counting newlines counts rows. The parameter is the server name, which also selects the expected
// values where the two servers differ. Tests that query tables, views or procedures call
// CreateSchema first, and they query as alice while most objects belong to dbo.
class CatalogTest : public SimTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CatalogTest, TablesOfEveryOwnerInOrder) {
    CreateSchema(GetParam());
    std::string r = Rows(GetParam(), "alice",
                         "select user_name (uid), object_name (id), type, crdate from sysobjects "
                         "where type in ('U', 'V')   order by uid ASC, id ASC");
    // crdate is the fourth column; check owners, names and types.
    EXPECT_NE(r.find("dbo|parent|U |"), std::string::npos) << r;
    EXPECT_NE(r.find("dbo|pview|V |"), std::string::npos) << r;
    EXPECT_LT(r.find("dbo|child|U |"), r.find("alice|mine|U |")) << r;
    // In LIKE, '%' matches any run and '_' exactly one character, so 'al%' selects alice and
    // 'm_ne' selects mine.
    std::string pattern =
        Rows(GetParam(), "alice",
             "select user_name (uid), object_name (id), type, crdate from sysobjects where type in "
             "('U', 'V', 'S')  and user_name(uid) LIKE ('al%') and object_name(id) LIKE ('m_ne') ");
    EXPECT_EQ(0u, pattern.find("alice|mine|U |")) << pattern;
    EXPECT_EQ(1, std::count(pattern.begin(), pattern.end(), '\n'));
    std::string one =
        Rows(GetParam(), "alice",
             "select user_name (uid), object_name (id), type, crdate from sysobjects where type in "
             "('U', 'V', 'S') and id = object_id ('dbo.pview') ");
    EXPECT_EQ(0u, one.find("dbo|pview|V |")) << one;
}

TEST_P(CatalogTest, IndexesAndTheirKeys) {
    CreateSchema(GetParam());
    EXPECT_EQ("pk_parent|1|2066\nix_name|2|2\n",
              Rows(GetParam(), "alice",
                   "select name, indid, status from sysindexes where id = object_id ('dbo.parent') "
                   "and indid between 1 and 254 order by indid ASC "));
    // The syscolumns join only supplies a counter: colid runs from 1 to keycnt, and INDEX_COL
    // turns each position into the name of the key column there. For ix_name, positions 1 and 2
    // give name and k2.
    EXPECT_EQ("name\nk2\n",
              Rows(GetParam(), "alice",
                   "select INDEX_COL ('dbo.parent', x.indid, c.colid) from sysindexes x, "
                   "syscolumns c where x.id = object_id ('dbo.parent') and x.id = c.id and x.name "
                   "= 'ix_name' and c.colid <= keycnt order by c.colid "));
    // Ordering by the numeric colid puts k10 after k9, where sorting by name would put it after
    // k1.
    std::string pk = Rows(GetParam(), "alice",
                          "select INDEX_COL ('dbo.parent', x.indid, c.colid) from sysindexes x, "
                          "syscolumns c where x.id = object_id ('dbo.parent') and x.id = c.id and "
                          "x.name = 'pk_parent' and c.colid <= keycnt order by c.colid ");
    EXPECT_EQ("k1\nk2\nk3\nk4\nk5\nk6\nk7\nk8\nk9\nk10\n", pk);
}

TEST_P(CatalogTest, FieldsWithTypesLengthsAndNulls) {
    CreateSchema(GetParam());
    std::string r = Rows(
        GetParam(), "alice",
        "select c.name, t.type, c.length, c.status, t.name from syscolumns c, systypes t where "
        "c.id = object_id ('dbo.child') and c.usertype = t.usertype order by colid ASC ");
    // The parameter is a const char*, so it is wrapped in std::string to compare the text and not
    // the pointers.
    bool sybase = std::string(GetParam()) == "SYBSRV";
    // The fields after the name are type, length and status. Status is 0 for the not-null id and 8
    // for columns that allow nulls; a nullable int still reports type 56, because the type is read
    // from systypes.
    EXPECT_EQ(0u, r.find("id|56|4|0|int\nc1|56|4|8|int\n")) << r;
    EXPECT_NE(r.find("note|47|10|8|char\n"), std::string::npos) << r;
    EXPECT_NE(r.find(sybase ? "stamp|37|8|0|timestamp\n" : "stamp|45|8|0|timestamp\n"),
              std::string::npos)
        << r;
    // The length of 16 is that of the text pointer kept in the row, not of the data.
    EXPECT_NE(r.find("body|35|16|8|text\npic|34|16|8|image\n"), std::string::npos) << r;
}

TEST_P(CatalogTest, AViewHasTheColumnsOfItsSelectOnly) {
    CreateSchema(GetParam());
    // The view numbers its own columns from 1, whatever their positions in the table beneath.
    EXPECT_EQ("k1|1\nname|2\n",
              Rows(GetParam(), "alice",
                   "select c.name, c.colid from syscolumns c where c.id = object_id ('dbo.pview') "
                   "order by colid ASC "));
    EXPECT_EQ("1|one\n2|two\n", Rows(GetParam(), "alice", "select * from pview order by k1"));
}

TEST_P(CatalogTest, ValidityNamesTheDefaultThroughTheOuterJoin) {
    CreateSchema(GetParam());
    // The *= outer join keeps columns whose cdefault matches no object and gives them a NULL name;
    // a plain join would drop id.
    std::string r =
        Rows(GetParam(), "alice",
             "select c.name, c.status, o.name from syscolumns c, sysobjects o where c.id = "
             "object_id ('dbo.child') and c.cdefault *= o.id order by colid ASC ");
    EXPECT_EQ(0u, r.find("id|0|NULL\n")) << r;
    EXPECT_NE(r.find("note|8|DF_child_note\n"), std::string::npos) << r;
    // One row per column of child: id, c1 to c10, note, stamp, body and pic make 15.
    EXPECT_EQ(15, std::count(r.begin(), r.end(), '\n')) << r;
}

// Builds a union of two selects over sysreferences: one where the table is referenced (MASTER),
// one where it holds the foreign key (DEPENDENT). The servers name the columns of sysreferences
// differently, so the flag picks the names. Alias a is the constraint and b the table at the other
// end.
std::string ReferentialQuery(bool sybase, const char* table) {
    std::string t = table;
    auto block = [&](bool master) {
        std::string s = "select user_name(a.uid), object_name(" +
                        std::string(sybase ? "constrid" : "constid") + "), '" +
                        (master ? "MASTER" : "DEPENDENT") +
                        "', user_name(b.uid), object_name(b.id), keycnt";
        // All 16 key slots are selected, since the column list is fixed before the key count is
        // known; unused slots come back as NULL.
        for (int i = 1; i <= 16; ++i)
            s += sybase ? ", col_name(tableid,fokey" + std::to_string(i) + ")"
                        : ", col_name(fkeyid,fkey" + std::to_string(i) + ")";
        for (int i = 1; i <= 16; ++i)
            s += sybase ? ", col_name(reftabid,refkey" + std::to_string(i) + ")"
                        : ", col_name(rkeyid,rkey" + std::to_string(i) + ")";
        // The given table is matched on the referenced id for MASTER and on the referencing id for
        // DEPENDENT; the other id then joins to b.
        std::string self =
            sybase ? (master ? "reftabid" : "tableid") : (master ? "rkeyid" : "fkeyid");
        std::string other =
            sybase ? (master ? "tableid" : "reftabid") : (master ? "fkeyid" : "rkeyid");
        s += " from sysreferences, sysobjects a, sysobjects b where " +
             std::string(sybase ? "constrid" : "constid") + " = a.id and " + self +
             " = object_id('" + t + "') and " + other + " = b.id";
        return s;
    };
    // Both halves must select the same columns in the same order for the union to be valid: six
    // leading fields and 32 key names.
    return block(true) + " union " + block(false);
}

TEST_P(CatalogTest, TenColumnForeignKeyFromBothSides) {
    CreateSchema(GetParam());
    bool sybase = std::string(GetParam()) == "SYBSRV";
    std::string child = Rows(GetParam(), "alice", ReferentialQuery(sybase, "dbo.child"));
    // Ten foreign key names and six NULLs fill the first 16 slots, then the referenced names
    // begin.
    EXPECT_EQ(0u, child.find("dbo|fk_child|DEPENDENT|dbo|parent|10|c1|c2|c3|c4|c5|c6|c7|c8|c9|c10|"
                             "NULL|NULL|NULL|NULL|NULL|NULL|k1|k2|k3|k4|k5|k6|k7|k8|k9|k10|NULL"))
        << child;
    std::string parent = Rows(GetParam(), "alice", ReferentialQuery(sybase, "dbo.parent"));
    // Seen from the parent, b is now child, but the foreign key columns still come first, so the
    // list starts with c1 again.
    EXPECT_EQ(0u, parent.find("dbo|fk_child|MASTER|dbo|child|10|c1|")) << parent;
}

TEST_P(CatalogTest, ProceduresAndTheirParametersPerGroup) {
    CreateSchema(GetParam());
    // Distinct is needed because sysprocedures can hold several rows for one procedure number.
    std::string procs =
        Rows(GetParam(), "alice",
             "select distinct p.number, user_name (o.uid), object_name (o.id), o.type, o.crdate "
             "from sysobjects o, sysprocedures p where o.id = p.id and o.type in ('P')  order by "
             "user_name (o.uid) ASC, object_name (o.id) ASC, p.number ASC");
    if (std::string(GetParam()) == "MSSRV") {
        EXPECT_EQ(0u, procs.find("1|dbo|getcount|P |")) << procs;
        // The leading newline ties the 2 to the start of a row, so it must be the group number.
        EXPECT_NE(procs.find("\n2|dbo|getcount|P |"), std::string::npos) << procs;
        // Parameters are stored in syscolumns under the procedure's id, and c.number separates
        // those of each procedure in the group.
        EXPECT_EQ("@name|39|20\n",
                  Rows(GetParam(), "alice",
                       "select c.name, t.type, c.length from syscolumns c, systypes t where "
                       "c.usertype = t.usertype and c.id = object_id ('dbo.getcount')  and "
                       "c.number = 2 order by colid ASC "));
    }
    // With dbo excluded no procedure is left, and an empty result is an empty string with no
    // header.
    EXPECT_EQ("", Rows(GetParam(), "alice",
                       "select distinct p.number, user_name (o.uid), object_name (o.id), o.type, "
                       "o.crdate from sysobjects o, sysprocedures p where o.id = p.id and o.type "
                       "in ('P') and user_name(uid) <> 'dbo'  order by user_name (o.uid) ASC, "
                       "object_name (o.id) ASC, p.number ASC"));
}

TEST_P(CatalogTest, LoginUserAndVersion) {
    EXPECT_EQ("alice\n",
              Rows(GetParam(), "alice", "select name from sysusers where uid = user_id()"));
    if (std::string(GetParam()) == "SYBSRV")
        EXPECT_EQ("SQL Server/11.0.3/P/Simulated\n", Rows(GetParam(), "alice", "select @@version"));
    else
        EXPECT_EQ("2|ProductVersion|103940297|6.50.201\n",
                  Rows(GetParam(), "alice", "master..xp_msver ProductVersion"));
}

// Each TEST_P above runs once per name listed here.
INSTANTIATE_TEST_SUITE_P(BothServers, CatalogTest, ::testing::Values("MSSRV", "SYBSRV"));

// sqlsim_exec is compared with server error numbers: 156 for a syntax error at a keyword, 208 for
// an unknown object and 226 for a command not allowed inside a transaction.
TEST_F(SimTest, OldServersHaveNoConstraintsAndNoReferences) {
    EXPECT_EQ(156,
              sqlsim_exec("OLDMS", "master", "sa",
                          " CREATE TABLE t ( a int not null, CONSTRAINT pk PRIMARY KEY (a) ) "));
    EXPECT_EQ(208, sqlsim_exec("OLDMS", "master", "sa", "select * from sysreferences"));
    EXPECT_EQ(226,
              sqlsim_exec("OLDMS", "master", "sa", " BEGIN TRAN  CREATE TABLE t ( a int null ) "));
}
