// CREATE and DROP of tables, views and indexes: checked against the dialect and version,
// written to the catalog and to SQLite in one savepoint by the caller.
#include <strings.h>

#include <algorithm>
#include <set>

#include "db.h"

namespace sqlsim {

// Raises 156 naming the token under the cursor. The End token is told apart because it has no text
// worth quoting. A failed Ident has consumed nothing, so the token named is the one that did not
// fit.
void Cursor::Syntax() const {
    const Tok& tok = Peek();
    Raise(156, 15,
          tok.kind == Tok::kEnd ? std::string("Incorrect syntax near the end of the statement.")
                                : "Incorrect syntax near '" + tok.text + "'.");
}

// Gives callers inside a statement a server error to report in place of the tokenizer's LexError,
// keeping the position of the fault in the message.
std::vector<Tok> TokensOf(const std::string& text) {
    try {
        return Tokenize(text);
    } catch (LexError& e) {
        Raise(105, 15,
              "Unclosed quotation mark or bad character at " + std::to_string(e.pos) + ".");
    }
}

// Joins the tokens without the spaces between them, so "numeric ( 10 , 2 )" comes out as
// "numeric(10,2)", one text for ParseType. What stands between the parentheses is not checked
// here, except that reaching the end before ")" is a syntax error.
std::string Cursor::TypeText() {
    std::string text = Ident();
    if (Peek().Op("(")) {
        text += Next().text;
        while (!Peek().Op(")")) {
            if (AtEnd()) Syntax();
            text += Next().text;
        }
        text += Next().text;
    }
    return text;
}

// Collects the parts from left to right and then assigns them from the right, so one part is a
// name, two are owner.name and three are db.owner.name.
QName ParseQname(Cursor& c) {
    std::vector<std::string> parts{c.Ident()};
    while (c.Peek().Op(".")) {
        c.Next();
        // Two dots in a row mean an omitted part: "db..name" gives the parts "db", "" and "name",
        // which leaves the owner empty. The second dot is not consumed here; the next turn of the
        // loop takes it.
        if (c.Peek().Op(".")) {
            parts.emplace_back();
            continue;
        }
        parts.push_back(c.Ident());
    }
    if (parts.size() > 3) c.Syntax();
    QName q;
    q.name = parts.back();
    if (parts.size() >= 2) q.owner = parts[parts.size() - 2];
    if (parts.size() == 3) q.db = parts[0];
    return q;
}

namespace {

// One column as parsed, before anything is written. SqliteColumn turns it into SQLite text and
// WriteColumns into a catalog row.
struct ColumnDef {
    std::string name;
    SqlType type;
    bool nullable = true;
    std::string defaultSql; // SQLite literal
};

// One constraint, from a column or from the table level. An empty name asks RunCreateTable to
// generate one.
struct KeyDef {
    enum Kind { kPrimary, kUnique, kForeign } kind;
    std::string name;
    // What the statement asks for; RunCreateTable grants it to the first such key and makes later
    // ones nonclustered.
    bool clustered;
    std::vector<std::string> columns;
    QName references;
    // Empty when REFERENCES names no columns, which stands for the primary key of the referenced
    // table.
    std::vector<std::string> refColumns;
};

// Declarative constraints start with major version 10 on Sybase and 6 on the other dialect.
// Callers answer false with a syntax error, as a server that lacks the grammar would.
bool ConstraintsAllowed(Connection& c) {
    return c.Server().MajorVersion() >= (c.Sybase() ? 10 : 6);
}

// Reads "(a, b DESC, ...)" with at least one name. ASC and DESC are accepted but not kept, so
// neither the catalog nor the SQLite index learns of a direction.
std::vector<std::string> ColumnList(Cursor& cur) {
    cur.ExpectOp("(");
    std::vector<std::string> out{cur.Ident()};
    cur.Accept("ASC") || cur.Accept("DESC");
    while (cur.AcceptOp(",")) {
        out.push_back(cur.Ident());
        cur.Accept("ASC") || cur.Accept("DESC");
    }
    cur.ExpectOp(")");
    return out;
}

// Parses a type and holds it to the limits of the dialect. The position counts columns from 1 and
// serves the error messages.
SqlType ParseColumnType(Connection& c, Cursor& cur, int position) {
    std::string text = cur.TypeText();
    auto type = ParseType(text, c.Sybase());
    if (!type)
        Raise(2715, 16,
              "Column or parameter #" + std::to_string(position) + ": Cannot find data type " +
                  text + ".");
    // These four types hold 1 to 255 bytes: varchar(255) passes, while varchar(256) and varchar(0)
    // raise 131.
    if ((type->token == kTokChar || type->token == kTokVarchar || type->token == kTokBinary ||
         type->token == kTokVarbinary) &&
        (type->length < 1 || type->length > 255))
        Raise(131, 15,
              "The size (" + std::to_string(type->length) +
                  ") given to the column exceeds the maximum allowed (255).");
    // The precision limit is 38 on Sybase and 28 otherwise, and the scale may not exceed the
    // precision: decimal(10,12) raises 2750 on both.
    if (type->IsDecimal() && (type->precision < 1 || type->precision > (c.Sybase() ? 38 : 28) ||
                              type->scale > type->precision))
        Raise(2750, 16,
              "Column or parameter #" + std::to_string(position) + ": precision out of range.");
    return *type;
}

// Parses a table-level key from its first keyword on; the caller has already consumed CONSTRAINT
// and the name. PRIMARY KEY is clustered unless told otherwise and UNIQUE is nonclustered unless
// told otherwise.
KeyDef ParseKey(Connection& c, Cursor& cur, std::string name) {
    if (!ConstraintsAllowed(c)) cur.Syntax();
    KeyDef k{KeyDef::kPrimary, std::move(name), true, {}, {}, {}};
    if (cur.Accept("PRIMARY")) {
        cur.Expect("KEY");
    } else if (cur.Accept("UNIQUE")) {
        k.kind = KeyDef::kUnique;
        k.clustered = false;
    } else {
        cur.Expect("FOREIGN");
        cur.Expect("KEY");
        k.kind = KeyDef::kForeign;
    }
    if (cur.Accept("NONCLUSTERED"))
        k.clustered = false;
    else if (cur.Accept("CLUSTERED"))
        k.clustered = true;
    k.columns = ColumnList(cur);
    if (k.kind == KeyDef::kForeign) {
        cur.Expect("REFERENCES");
        k.references = ParseQname(cur);
        if (cur.Peek().Op("(")) k.refColumns = ColumnList(cur);
        if (cur.Peek().Is("ON")) cur.Syntax(); // no cascading actions on these versions
    }
    return k;
}

// Reads an optional minus and one literal, and returns it as SQLite text in the form the column
// type stores. A literal that cannot be converted therefore fails when the table is created, not
// at the first insert.
std::string DefaultLiteral(Connection& c, Cursor& cur, const SqlType& type) {
    bool negative = cur.AcceptOp("-");
    const Tok& tok = cur.Next();
    if (tok.Is("NULL")) return "NULL";
    if (tok.kind != Tok::kString && tok.kind != Tok::kNumber && tok.kind != Tok::kHex) cur.Syntax();
    return LiteralOf(StoreLiteral(c, tok, negative, type));
}

// Parses one column with its options. Keys declared on the column go to the caller's list with
// this column as their single member, so RunCreateTable treats them like table-level keys.
ColumnDef ParseColumn(Connection& c, Cursor& cur, int position, std::vector<KeyDef>& keys) {
    ColumnDef col;
    col.name = cur.Ident();
    col.type = ParseColumnType(c, cur, position);
    // Columns allow NULL unless told otherwise, except bit and timestamp.
    col.nullable = col.type.token != kTokBit && !col.type.IsTimestamp();
    std::size_t defaultAt = 0;
    // The options may come in any order. The first token that starts none of them ends the column
    // and stays unread; the caller then expects "," or ")" there, so an unsupported option ends as
    // a syntax error.
    for (;;) {
        if (cur.Accept("NULL")) {
            if (col.type.token == kTokBit)
                Raise(4901, 16, "Column '" + col.name + "' of type bit cannot allow NULLs.");
            col.nullable = true;
        } else if (cur.Peek().Is("NOT")) {
            cur.Next();
            cur.Expect("NULL");
            col.nullable = false;
        } else if (cur.Accept("DEFAULT")) {
            // Remembers where the literal starts, since a later NULL or NOT NULL can still change
            // how the column is stored. This first reading checks the literal and moves past it;
            // its result is dropped. Zero can mean "no default" because token 0 of the statement
            // is CREATE.
            defaultAt = cur.i;
            DefaultLiteral(c, cur, col.type);
        } else if (cur.Peek().Is("CONSTRAINT") || cur.Peek().Is("PRIMARY") ||
                   cur.Peek().Is("UNIQUE")) {
            std::string name;
            if (cur.Accept("CONSTRAINT")) name = cur.Ident();
            if (!ConstraintsAllowed(c)) cur.Syntax();
            bool primary = cur.Accept("PRIMARY");
            if (primary)
                cur.Expect("KEY");
            else
                cur.Expect("UNIQUE");
            // A key on a column takes its clustering from its kind: PRIMARY KEY asks for a
            // clustered index, UNIQUE does not.
            keys.push_back(
                {primary ? KeyDef::kPrimary : KeyDef::kUnique, name, primary, {col.name}, {}, {}});
        } else {
            // a nullable CHAR is kept like a VARCHAR; its default is stored as the column is
            col.type.variable = col.nullable && col.type.token == kTokChar;
            // Reads the literal again now that the type is settled. In "c char(5) DEFAULT 'ab' NOT
            // NULL" the default comes before the NOT NULL that makes the column fixed-length, so
            // the first reading could not know the final storage.
            if (defaultAt) {
                Cursor at{cur.t, defaultAt};
                col.defaultSql = DefaultLiteral(c, at, col.type);
            }
            return col;
        }
    }
}

// Writes the column definition for SQLite, adding as clauses the rules that SQLite's loose typing
// would not enforce by itself.
std::string SqliteColumn(const ColumnDef& col) {
    std::string out = QuoteIdent(col.name) + " " + DeclaredText(col.type);
    // RTRIM makes comparisons ignore trailing spaces, in unique keys as well: 'ab' and 'ab  '
    // count as the same value.
    if (col.type.token == kTokChar || col.type.token == kTokVarchar) out += " COLLATE RTRIM";
    // A timestamp column gets a placeholder of eight bytes, which the insert trigger made by
    // CreateTriggers replaces with the real stamp.
    if (col.type.IsTimestamp())
        out += " DEFAULT X'0000000000000000'";
    else if (!col.nullable)
        out += " NOT NULL";
    if (!col.defaultSql.empty()) out += " DEFAULT " + col.defaultSql;
    // SQLite integers have 64 bits whatever the declared type, so narrower types need a CHECK: 256
    // in a tinyint column fails. NULL still passes, because a CHECK fails only on a false result.
    static const std::pair<int, const char*> kRanges[] = {
        {kTokTinyint, "0 AND 255"},
        {kTokSmallint, "-32768 AND 32767"},
        {kTokInt, "-2147483648 AND 2147483647"},
        {kTokBit, "0 AND 1"},
        {kTokSmallmoney, "-2147483648 AND 2147483647"}};
    for (auto& [token, range] : kRanges)
        if (col.type.token == token)
            out += " CHECK (" + QuoteIdent(col.name) + " BETWEEN " + range + ")";
    return out;
}

// The 1-based position of a column, which is also its colid in the catalog, or 0 when there is
// none. Case is ignored whatever the server's setting, and of several matches the first is
// returned.
int ColumnIndex(const std::vector<ColumnDef>& cols, const std::string& name) {
    for (std::size_t i = 0; i < cols.size(); ++i)
        if (strcasecmp(cols[i].name.c_str(), name.c_str()) == 0) return static_cast<int>(i) + 1;
    return 0;
}

// Cuts generated names to the 30 characters an identifier may have:
// "DF_customers_default_credit_limit" becomes "DF_customers_default_credit_li". Object names from
// the user are not cut; CheckNewName refuses them.
std::string Limited(std::string name) {
    if (name.size() > 30) name.resize(30);
    return name;
}

// Adds a catalog object. Type codes are two characters wide, so "U " carries a trailing space and
// comparisons must include it. Defaults and constraints pass their table's id as parent, by which
// DropTable finds them, and an empty sqliteName, since SQLite has no object of that name for them.
void AddObject(Connection& c, int id, int uid, const std::string& name, const char* type,
               const std::string& sqliteName, int parent, const Value& viewText = Value::Null()) {
    Stmt s(c.Db(), "INSERT INTO _sim_object VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    s.Bind(1, id).Bind(2, uid).Bind(3, name).Bind(4, std::string(type)).Bind(5, ClockDatetime());
    s.Bind(6, sqliteName).Bind(7, viewText).Bind(8, parent).Step();
}

// Adds an index and its key columns in order. The indid tells the kind: 0 is the table without a
// clustered index, 1 the clustered index, 255 the text and image data, and those between are
// nonclustered. Rows 0 and 255 have no columns, so the loop does not run for them.
void AddIndexRow(Connection& c, int table, int indid, int status, const std::vector<int>& colids,
                 const std::string& name, const std::string& sqliteName) {
    Stmt s(c.Db(), "INSERT INTO _sim_index VALUES(?, ?, ?, ?, ?, ?)");
    s.Bind(1, table).Bind(2, indid).Bind(3, status).Bind(4,
                                                         static_cast<std::int64_t>(colids.size()));
    s.Bind(5, name).Bind(6, sqliteName).Step();
    Stmt k(c.Db(), "INSERT INTO _sim_index_col VALUES(?, ?, ?, ?)");
    for (std::size_t i = 0; i < colids.size(); ++i) {
        k.Bind(1, table)
            .Bind(2, indid)
            .Bind(3, static_cast<std::int64_t>(i + 1))
            .Bind(4, colids[i])
            .Step();
        // SQLite refuses new bindings on a statement that has been stepped until it is reset.
        sqlite3_reset(k.Raw());
    }
}

// Picks the uid that will own a new object: the user's own when no owner or the user's own name is
// given. User 1 may also create for another existing user; anyone else gets 2760, with the same
// message whether or not the owner exists.
int OwnerForCreate(Connection& c, const QName& q) {
    if (q.owner.empty() || c.Server().SameName(q.owner, c.User())) return c.Uid();
    if (c.Uid() == 1) {
        int uid = UidOf(c.Db(), q.owner, c.Server().nocase);
        if (uid > 0) return uid;
    }
    Raise(2760, 16,
          "Specified owner name '" + q.owner +
              "' either does not exist or you do not have permission to use it.");
}

// Names are unique per owner, so two users may each have a table "orders". Constraints and
// defaults are rows of the same table, so a new table or view also collides with theirs. Case
// counts unless the server ignores it.
void CheckNewName(Connection& c, int uid, const std::string& name) {
    if (name.size() > 30)
        Raise(103, 15, "The identifier that starts with '" + name.substr(0, 30) + "' is too long.");
    Stmt s(c.Db(), std::string("SELECT 1 FROM _sim_object WHERE uid = ? AND name = ?") +
                       (c.Server().nocase ? " COLLATE NOCASE" : ""));
    s.Bind(1, uid).Bind(2, name);
    if (s.Step())
        Raise(2714, 16, "There is already an object named '" + name + "' in the database.");
}

// Supplies the owner prefix of SQLite names, which keeps objects of the same name but different
// owners apart in SQLite's single namespace. A uid without a row yields "dbo".
std::string UserNameOf(Connection& c, int uid) {
    Stmt s(c.Db(), "SELECT name FROM _sim_user WHERE uid = ?");
    s.Bind(1, uid);
    return s.Step() ? s.Text(0) : std::string("dbo");
}

// Keeps the row timestamp and the text timestamps current.
void CreateTriggers(Connection& c, const std::string& table, int id,
                    const std::vector<ColumnDef>& cols) {
    // Builds the trigger bodies column by column. The text statements carry the object's id and
    // the column's 1-based position as constants, matching the colid WriteColumns stores.
    std::string tsCol, textIns, textUpd, del;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        std::string pos = std::to_string(i + 1);
        if (cols[i].type.IsTimestamp()) tsCol = QuoteIdent(cols[i].name);
        if (!cols[i].type.IsTextOrImage()) continue;
        // a value inserted as NULL has no text pointer until it is first written
        textIns += "INSERT OR REPLACE INTO _sim_textts SELECT " + std::to_string(id) + ", " + pos +
                   ", NEW.rowid, _sim_next_ts() WHERE NEW." + QuoteIdent(cols[i].name) +
                   " IS NOT NULL;";
        // IS NOT compares NULL as a value, so a change from NULL to text, or back, is noticed
        // where <> would yield NULL and skip the row. An update that leaves the text as it was
        // keeps its old timestamp.
        textUpd += "INSERT OR REPLACE INTO _sim_textts SELECT " + std::to_string(id) + ", " + pos +
                   ", NEW.rowid, _sim_next_ts() WHERE NEW." + QuoteIdent(cols[i].name) +
                   " IS NOT OLD." + QuoteIdent(cols[i].name) + ";";
    }
    std::string q = QuoteIdent(table);
    // The stamp is itself an UPDATE of the same table. In the update trigger it does not fire that
    // trigger again as long as SQLite's recursive triggers are off, which is their default.
    std::string stamp = tsCol.empty()
                            ? ""
                            : "UPDATE " + q + " SET " + tsCol +
                                  " = _sim_ts_bytes(_sim_next_ts()) WHERE rowid = NEW.rowid;";
    // Tables with neither a timestamp nor a text or image column get no triggers at all.
    if (!textIns.empty() || !stamp.empty()) {
        Exec(c.Db(), "CREATE TRIGGER " + QuoteIdent(table + "$ins") + " AFTER INSERT ON " + q +
                         " BEGIN " + stamp + textIns + " END");
        Exec(c.Db(), "CREATE TRIGGER " + QuoteIdent(table + "$upd") + " AFTER UPDATE ON " + q +
                         " BEGIN " + stamp + textUpd + " END");
    }
    // SQLite may give the rowid of a deleted row to a new one, which would then inherit the old
    // text timestamps if they stayed behind.
    if (!textIns.empty())
        Exec(c.Db(), "CREATE TRIGGER " + QuoteIdent(table + "$del") + " AFTER DELETE ON " + q +
                         " BEGIN DELETE FROM _sim_textts WHERE object = " + std::to_string(id) +
                         " AND row = OLD.rowid; END");
}

// Writes one catalog row per column, with colids from 1 in declaration order. Entry i of defaults
// is the object id of column i's default, or 0 for none, so both vectors must have the same
// length. Status 8 marks a column that allows NULL.
void WriteColumns(Connection& c, int id, const std::vector<ColumnDef>& cols,
                  const std::vector<int>& defaults) {
    Stmt s(c.Db(), "INSERT INTO _sim_column VALUES(?, 0, ?, ?, ?, ?,"
                   " (SELECT usertype FROM _sim_type WHERE name = ?), ?, ?, ?, ?, ?)");
    for (std::size_t i = 0; i < cols.size(); ++i) {
        const auto& t = cols[i].type;
        s.Bind(1, id).Bind(2, static_cast<std::int64_t>(i + 1)).Bind(3, cols[i].nullable ? 8 : 0);
        s.Bind(4, t.token).Bind(5, t.length).Bind(6, t.name).Bind(7, defaults[i]);
        s.Bind(8, cols[i].name).Bind(9, t.precision).Bind(10, t.scale).Bind(11, DeclaredText(t));
        s.Step();
        sqlite3_reset(s.Raw());
    }
}

} // namespace

namespace {

// CREATE TABLE|VIEW [owner.]name, with the owner checked and the name free.
QName CreateHead(Connection& c, Cursor& cur, const char* what, int& uid) {
    cur.Expect("CREATE");
    cur.Expect(what);
    QName q = ParseQname(cur);
    uid = OwnerForCreate(c, q);
    CheckNewName(c, uid, q.name);
    return q;
}

} // namespace

// Parses the whole statement before writing anything, then fills the catalog, collects the SQLite
// clauses in parts, and creates the table and its triggers last. Errors in the keys surface after
// catalog rows exist, so the caller's savepoint has to undo them.
void RunCreateTable(Connection& c, const std::vector<Tok>& tokens) {
    Cursor cur{tokens};
    int uid = 0;
    QName q = CreateHead(c, cur, "TABLE", uid);
    std::vector<ColumnDef> cols;
    std::vector<KeyDef> keys;
    cur.ExpectOp("(");
    do {
        if (cur.Peek().Is("CONSTRAINT")) {
            cur.Next();
            std::string name = cur.Ident();
            keys.push_back(ParseKey(c, cur, name));
        } else if (cur.Peek().Is("PRIMARY") || cur.Peek().Is("FOREIGN") ||
                   (cur.Peek().Is("UNIQUE") && cur.Peek(1).Op("("))) {
            keys.push_back(ParseKey(c, cur, ""));
        } else {
            cols.push_back(ParseColumn(c, cur, static_cast<int>(cols.size()) + 1, keys));
            // The column just added must be the first of its name. For (a, b, A) the third lookup
            // finds position 1 instead of 3 and raises 2705.
            if (ColumnIndex(cols, cols.back().name) != static_cast<int>(cols.size()))
                Raise(2705, 16,
                      "Column names in each table must be unique. Column name '" +
                          cols.back().name + "' is specified more than once.");
        }
    } while (cur.AcceptOp(","));
    cur.ExpectOp(")");
    if (!cur.AtEnd()) cur.Syntax();
    if (cols.size() > 250) Raise(1702, 16, "CREATE TABLE failed because column count exceeds 250.");

    int id = NextObjectId(c.Db());
    std::string owner = UserNameOf(c, uid);
    std::string sqliteName = owner + "." + q.name;
    std::vector<std::string> parts;
    // Columns go first because SQLite accepts table constraints only after the column definitions;
    // the key loop below appends those.
    for (auto& col : cols) parts.push_back(SqliteColumn(col));
    std::vector<int> defaults(cols.size(), 0);
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (cols[i].defaultSql.empty()) continue;
        // Each default is an object with an id of its own, a child of the table, and the column's
        // catalog row points to it.
        defaults[i] = NextObjectId(c.Db());
        AddObject(c, defaults[i], uid, Limited("DF_" + q.name + "_" + cols[i].name), "D ", "", id);
    }
    AddObject(c, id, uid, q.name, "U ", sqliteName, 0);
    WriteColumns(c, id, cols, defaults);
    bool clustered = false;
    // Nonclustered indexes count from 2, as 0 and 1 have fixed meanings.
    int nextIndid = 2;
    for (auto& k : keys) {
        std::vector<int> colids;
        std::string list;
        for (auto& name : k.columns) {
            int pos = ColumnIndex(cols, name);
            if (!pos)
                Raise(1911, 16, "Column name '" + name + "' does not exist in the target table.");
            colids.push_back(pos);
            list += (list.empty() ? "" : ", ") + QuoteIdent(cols[pos - 1].name);
        }
        int keyId = NextObjectId(c.Db());
        if (k.kind == KeyDef::kForeign) {
            auto ref = ResolveObject(c, k.references.owner, k.references.name);
            if (!ref || (ref->type != "U " && ref->id != id))
                Raise(1767, 16,
                      "Foreign key references invalid table '" + k.references.Text() + "'.");
            std::vector<ColumnInfo> refCols;
            if (ref->id != id) refCols = ColumnsOf(c, ref->id);
            std::vector<int> refIds;
            std::string refList;
            if (k.refColumns.empty()) {
                // Without a column list the primary key of the referenced table is taken, in key
                // order. Status 2048 is the 0x800 given to primary keys below, so a UNIQUE key
                // does not qualify. If there is no primary key the list stays empty and the count
                // check raises 8139.
                Stmt pk(c.Db(),
                        "SELECT colid FROM _sim_index_col x JOIN _sim_index i USING (id, indid)"
                        " WHERE x.id = ? AND i.status & 2048 ORDER BY position");
                pk.Bind(1, ref->id);
                while (pk.Step()) refIds.push_back(static_cast<int>(pk.Integer(0)));
            } else {
                for (auto& name : k.refColumns) {
                    auto it = std::find_if(refCols.begin(), refCols.end(), [&](auto& rc) {
                        return strcasecmp(rc.name.c_str(), name.c_str()) == 0;
                    });
                    if (it == refCols.end())
                        Raise(1770, 16, "Foreign key references invalid column '" + name + "'.");
                    refIds.push_back(it->colid);
                }
            }
            if (refIds.size() != colids.size() || colids.size() > 16)
                Raise(8139, 16,
                      "Number of referencing columns in foreign key differs from the number of "
                      "referenced columns.");
            for (int rid : refIds)
                refList += (refList.empty() ? "" : ", ") + QuoteIdent(refCols[rid - 1].name);
            parts.push_back("FOREIGN KEY (" + list + ") REFERENCES " + QuoteIdent(ref->sqliteName) +
                            " (" + refList + ")");
            AddObject(c, keyId, uid,
                      k.name.empty() ? Limited("FK_" + q.name + "_" + std::to_string(keyId))
                                     : k.name,
                      "F ", "", id);
            // The row has a numbered pair of columns for each key column, so the statement is
            // built to fit. Colids 1 and 3 referencing 2 and 1 add ", fkey1, rkey1, fkey2, rkey2"
            // and the values ", 1, 2, 3, 1". Writing the values into the text needs no quoting, as
            // they are integers.
            std::string sql = "INSERT INTO _sim_reference (constid, fkeyid, rkeyid, keycnt";
            std::string values = ") VALUES (?, ?, ?, ?";
            for (std::size_t i = 0; i < colids.size(); ++i) {
                sql += ", fkey" + std::to_string(i + 1) + ", rkey" + std::to_string(i + 1);
                values += ", " + std::to_string(colids[i]) + ", " + std::to_string(refIds[i]);
            }
            Stmt r(c.Db(), sql + values + ")");
            r.Bind(1, keyId)
                .Bind(2, id)
                .Bind(3, ref->id)
                .Bind(4, static_cast<std::int64_t>(colids.size()))
                .Step();
            // A foreign key creates no index, so it takes no indid and no index row.
            continue;
        }
        bool primary = k.kind == KeyDef::kPrimary;
        std::string name =
            k.name.empty()
                ? Limited((primary ? "PK__" : "UQ__") + q.name + "__" + std::to_string(keyId))
                : k.name;
        parts.push_back((primary ? "PRIMARY KEY (" : "UNIQUE (") + list + ")");
        for (auto pos : colids)
            if (primary) cols[pos - 1].nullable = false;
        AddObject(c, keyId, uid, name, "K ", "", id);
        // A table has one clustered index at most: with PRIMARY KEY (a) followed by UNIQUE
        // CLUSTERED (b), a gets indid 1 and b becomes nonclustered with indid 2.
        bool cl = k.clustered && !clustered;
        clustered = clustered || cl;
        // 0x2 is unique, 0x10 clustered, 0x800 primary key and 0x1000 unique constraint. A
        // clustered primary key has 0x812, a nonclustered UNIQUE 0x1002. DropIndex tests the last
        // two bits to protect constraint indexes.
        int status = 0x2 | (cl ? 0x10 : 0) | (primary ? 0x800 : 0x1000);
        // The SQLite name stays empty because SQLite builds the index behind a constraint itself,
        // under a name of its own.
        AddIndexRow(c, id, cl ? 1 : nextIndid++, status, colids, name, "");
    }
    // Every table has a row with indid 0 or one with indid 1, not both. RunCreateIndex and
    // DropIndex swap them to keep it so.
    if (!clustered) AddIndexRow(c, id, 0, 0, {}, q.name, "");
    // One row stands for all the text and image columns of the table together.
    if (std::any_of(cols.begin(), cols.end(), [](auto& col) { return col.type.IsTextOrImage(); }))
        AddIndexRow(c, id, 255, 0, {}, "t" + q.name, "");
    std::string ddl = "CREATE TABLE " + QuoteIdent(sqliteName) + " (";
    for (std::size_t i = 0; i < parts.size(); ++i) ddl += (i ? ", " : "") + parts[i];
    Exec(c.Db(), ddl + ")", c.Sybase());
    // Has to follow the CREATE TABLE, since SQLite refuses a trigger on a table that does not
    // exist.
    CreateTriggers(c, sqliteName, id, cols);
}

// Translates the SELECT after AS and creates the view from it, keeping the original statement text
// in the catalog. AS must follow the name directly, so a column list there is a syntax error.
void RunCreateView(Connection& c, const std::vector<Tok>& tokens, const std::string& source) {
    Cursor cur{tokens};
    int uid = 0;
    QName q = CreateHead(c, cur, "VIEW", uid);
    cur.Expect("AS");
    std::vector<Tok> select(tokens.begin() + static_cast<long>(cur.i), tokens.end());
    // SQLite allows no parameters inside a view, so the literals must stay in the text; the hidden
    // rowid would show up as an extra column of the view.
    Translation tr = TranslateDml(c, select, {}, false, false); // a view binds nothing
    int id = NextObjectId(c.Db());
    std::string sqliteName = UserNameOf(c, uid) + "." + q.name;
    Exec(c.Db(), "CREATE VIEW " + QuoteIdent(sqliteName) + " AS " + tr.sql, c.Sybase());
    AddObject(c, id, uid, q.name, "V ", sqliteName, 0, Value::Text(source));
    // The columns are described from the SQLite view, so it and its catalog id must exist by now.
    DescribeViewColumns(c.Db(), id, sqliteName, c.Sybase());
}

// Checks everything against the catalog first, then writes the index row, then builds the index in
// SQLite. A failed build leaves the row, and perhaps the deleted heap row, for the caller's
// savepoint to undo.
void RunCreateIndex(Connection& c, const std::vector<Tok>& tokens) {
    Cursor cur{tokens};
    cur.Expect("CREATE");
    bool unique = cur.Accept("UNIQUE");
    bool clustered = cur.Accept("CLUSTERED");
    if (!clustered) cur.Accept("NONCLUSTERED");
    cur.Expect("INDEX");
    std::string name = cur.Ident();
    cur.Expect("ON");
    QName q = ParseQname(cur);
    std::vector<std::string> names = ColumnList(cur);
    if (!cur.AtEnd()) cur.Syntax();
    auto table = ResolveObject(c, q.owner, q.name);
    if (!table)
        Raise(1906, 16,
              "Cannot create an index on table '" + q.Text() +
                  "', because this table does not exist in database.");
    if (table->type != "U ")
        Raise(1914, 16,
              "Cannot create index on object '" + q.Text() + "' because it is not a user table.");
    // Index names need to be unique within their table, not across the database.
    Stmt dup(c.Db(), "SELECT 1 FROM _sim_index WHERE id = ? AND name = ?");
    dup.Bind(1, table->id).Bind(2, name);
    if (dup.Step())
        Raise(1913, 16,
              "There is already an index on table '" + q.name + "' named '" + name + "'.");
    auto cols = ColumnsOf(c, table->id);
    std::vector<int> colids;
    std::string list;
    int keyBytes = 0;
    for (auto& n : names) {
        auto it = std::find_if(cols.begin(), cols.end(), [&](auto& col) {
            return strcasecmp(col.name.c_str(), n.c_str()) == 0;
        });
        if (it == cols.end())
            Raise(1911, 16, "Column name '" + n + "' does not exist in the target table.");
        if (it->type.IsTextOrImage())
            Raise(1919, 16,
                  "Column '" + n + "' is of type text or image and cannot be used in an index.");
        colids.push_back(it->colid);
        // Counts declared lengths, not the data present: three varchar(255) columns make 765 and
        // pass, four make 1020 and raise 1903.
        keyBytes += it->type.length;
        list += (list.empty() ? "" : ", ") + QuoteIdent(it->name);
    }
    if (keyBytes > 900) Raise(1903, 16, "The index key is longer than 900 bytes.");
    Stmt has1(c.Db(), "SELECT 1 FROM _sim_index WHERE id = ? AND indid = 1");
    has1.Bind(1, table->id);
    if (clustered && has1.Step())
        Raise(1902, 16, "Cannot create more than one clustered index on table '" + q.name + "'.");
    int indid = 1;
    if (clustered) {
        // The clustered index with indid 1 takes the place of the row that stood for the unordered
        // table.
        Stmt heap(c.Db(), "DELETE FROM _sim_index WHERE id = ? AND indid = 0");
        heap.Bind(1, table->id).Step();
    } else {
        // The inner max is the aggregate and the outer one picks the larger of two values. A table
        // with just row 0 gets 2, one with 0, 2 and 3 gets 4. Row 255 is left out, or the text
        // data would push the number past it.
        Stmt next(c.Db(),
                  "SELECT max(max(indid) + 1, 2) FROM _sim_index WHERE id = ? AND indid < 255");
        next.Bind(1, table->id).Step();
        indid = static_cast<int>(next.Integer(0));
    }
    // SQLite index names share one namespace per database, so the table's name goes in front:
    // "dbo.orders.ix" and "dbo.items.ix" can exist together.
    std::string sqliteName = table->sqliteName + "." + name;
    AddIndexRow(c, table->id, indid, (unique ? 0x2 : 0) | (clustered ? 0x10 : 0), colids, name,
                sqliteName);
    try {
        Exec(c.Db(), std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " +
                         QuoteIdent(sqliteName) + " ON " + QuoteIdent(table->sqliteName) + " (" +
                         list + ")");
    } catch (ServerError& e) {
        // SQLite reports duplicates already in the table with the errors an insert would get;
        // while an index is being built the server's number for this is 1505.
        if (e.msg.number == 2601 || e.msg.number == 2627)
            Raise(1505, 14, "CREATE UNIQUE INDEX terminated because a duplicate key was found.");
        throw;
    }
}

namespace {

// Drops one table or view and its catalog rows. The kind must match the keyword in both
// directions, so DROP TABLE refuses a view and DROP VIEW a table.
void DropTable(Connection& c, const QName& q, bool view) {
    auto obj = ResolveObject(c, q.owner, q.name);
    const char* what = view ? "view" : "table";
    if (!obj)
        Raise(3701, 11,
              std::string("Cannot drop the ") + what + " '" + q.Text() +
                  "', because it does not exist in the system catalog.");
    if (obj->type == "S ") Raise(3701, 11, "Cannot drop the system table '" + q.Text() + "'.");
    if ((obj->type == "V ") != view)
        Raise(3705, 16,
              std::string("Cannot use DROP ") + (view ? "VIEW" : "TABLE") + " with '" + q.Text() +
                  "'.");
    // A table that references itself can still be dropped, so its own keys are left out. The
    // marker ?1 appears twice but is bound once.
    Stmt refs(c.Db(), "SELECT 1 FROM _sim_reference WHERE rkeyid = ?1 AND fkeyid <> ?1");
    refs.Bind(1, obj->id);
    if (refs.Step())
        Raise(3726, 16,
              "Could not drop object '" + q.Text() +
                  "' because it is referenced by a FOREIGN KEY constraint.");
    try {
        Exec(c.Db(),
             std::string("DROP ") + (view ? "VIEW " : "TABLE ") + QuoteIdent(obj->sqliteName));
    } catch (ServerError& e) {
        if (e.clientError == -1)
            Raise(3702, 16,
                  "Cannot drop the table '" + q.Text() + "' because it is currently in use.");
        throw;
    }
    // The parent test takes the table's defaults and constraints along. Text timestamps are
    // removed here because DROP TABLE does not fire the delete trigger. References pointing at the
    // table need no cleaning, as the check above has ruled out those from other tables.
    for (const char* sql :
         {"DELETE FROM _sim_object WHERE id = ?1 OR parent = ?1",
          "DELETE FROM _sim_column WHERE id = ?1", "DELETE FROM _sim_index WHERE id = ?1",
          "DELETE FROM _sim_index_col WHERE id = ?1",
          "DELETE FROM _sim_reference WHERE fkeyid = ?1",
          "DELETE FROM _sim_textts WHERE object = ?1"}) {
        Stmt s(c.Db(), sql);
        s.Bind(1, obj->id).Step();
    }
}

void DropIndex(Connection& c, Cursor& cur) {
    QName q = ParseQname(cur); // table.index or owner.table.index
    std::string index = q.name;
    // ParseQname reads the last part as the name, so everything is shifted by one: for
    // "table.index" the table arrives as the owner, and for "owner.table.index" the owner arrives
    // as the database.
    QName table{"", q.db.empty() ? "" : q.db, q.owner};
    if (q.owner.empty()) cur.Syntax();
    auto obj = ResolveObject(c, table.owner, table.name);
    // The range leaves out rows 0 and 255, which have names but are not indexes a user can drop.
    Stmt s(c.Db(), "SELECT indid, status, sqlite_name FROM _sim_index WHERE id = ? AND name = ? "
                   "AND indid BETWEEN 1 AND 254");
    // A missing table is looked up as -1, which matches no row, and then gets the same 3701 as a
    // missing index.
    s.Bind(1, obj ? obj->id : -1).Bind(2, index);
    if (!obj || !s.Step())
        Raise(3701, 11,
              "Cannot drop the index '" + q.owner + "." + index +
                  "', because it does not exist in the system catalog.");
    // 0x1800 covers both constraint bits, 0x800 and 0x1000, set by RunCreateTable.
    if (s.Integer(1) & 0x1800)
        Raise(3723, 16,
              "An explicit DROP INDEX is not allowed on index '" + index +
                  "'. It is being used for constraint enforcement.");
    int indid = static_cast<int>(s.Integer(0));
    Exec(c.Db(), "DROP INDEX " + QuoteIdent(s.Text(2)));
    for (const char* sql : {"DELETE FROM _sim_index WHERE id = ? AND indid = ?",
                            "DELETE FROM _sim_index_col WHERE id = ? AND indid = ?"}) {
        Stmt d(c.Db(), sql);
        d.Bind(1, obj->id).Bind(2, indid).Step();
    }
    // Without its clustered index the table needs its row with indid 0 back, the reverse of what
    // RunCreateIndex does.
    if (indid == 1) AddIndexRow(c, obj->id, 0, 0, {}, obj->name, "");
}

} // namespace

// Each item is dropped as soon as it is parsed, so a bad name later in the list, or stray tokens
// at the end, raise after earlier drops have run. The caller's savepoint must make the statement
// whole.
void RunDrop(Connection& c, const std::vector<Tok>& tokens) {
    Cursor cur{tokens};
    cur.Expect("DROP");
    if (cur.Accept("INDEX")) {
        do DropIndex(c, cur);
        while (cur.AcceptOp(","));
    } else {
        bool view = cur.Accept("VIEW");
        if (!view) cur.Expect("TABLE");
        do DropTable(c, ParseQname(cur), view);
        while (cur.AcceptOp(","));
    }
    if (!cur.AtEnd()) cur.Syntax();
}

// Renames a user table; views and other objects get 15225. Columns, indexes and text timestamps
// are keyed by the object's id, which stays, so just the object row changes in the catalog.
void RunRename(Connection& c, const std::string& from, const std::string& to) {
    auto tokens = TokensOf(from);
    Cursor cur{tokens};
    QName q = ParseQname(cur);
    auto obj = ResolveObject(c, q.owner, q.name);
    if (!obj || obj->type != "U ")
        Raise(15225, 11,
              "No item by the name of '" + from + "' could be found in the current database.");
    auto newTokens = TokensOf(to);
    Cursor nc{newTokens};
    QName nq = ParseQname(nc);
    // The table keeps its owner: the new name is checked among that owner's objects, and an owner
    // written in the new name is ignored.
    CheckNewName(c, obj->uid, nq.name);
    std::string sqliteName = UserNameOf(c, obj->uid) + "." + nq.name;
    Exec(c.Db(),
         "ALTER TABLE " + QuoteIdent(obj->sqliteName) + " RENAME TO " + QuoteIdent(sqliteName));
    Stmt s(c.Db(), "UPDATE _sim_object SET name = ?, sqlite_name = ? WHERE id = ?");
    s.Bind(1, nq.name).Bind(2, sqliteName).Bind(3, obj->id).Step();
}

} // namespace sqlsim
