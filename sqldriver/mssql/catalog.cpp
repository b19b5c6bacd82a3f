// The SQL Server catalog: the queries against the system tables for each schema list, the row
// converters, the choice of keys, and the normal form of object names. Every name and pattern
// placed inside a quoted literal has its quotes doubled.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dblib.h"
#include "drvcodes.h"
#include "execsql.h"
#include "keys.h"
#include "mssdesc.h"
#include "statement.h"
#include "tabledesc.h"

namespace sqldrv {
namespace {

// A text for a quoted literal: each single quote doubled, cut to the buffer.
void Literal(char* out, std::size_t size, const char* text) {
    std::size_t n = 0;
    // The bound keeps room for a doubled quote and the terminator, so a cut never leaves half of a
    // pair. O'Brien becomes O''Brien.
    for (; *text && n + 2 < size; ++text) {
        if (*text == '\'') out[n++] = '\'';
        out[n++] = *text;
    }
    out[n] = '\0';
}

// The first word of a name; 0x2737 for an empty owner or name part.
DBIResult QualifyObjectName(char* out, const char* name) {
    while (*name == ' ') ++name;
    // Leading blanks are skipped and the text ends at the next blank, so "  dbo.t x" gives
    // "dbo.t". A word longer than the buffer is cut.
    char word[DBI_PATH_LEN];
    std::size_t n = 0;
    while (name[n] && name[n] != ' ' && n + 1 < sizeof word) word[n] = name[n], ++n;
    word[n] = '\0';
    // The search for a point comes first: an empty word has none, so word[n - 1] is never read
    // with n at 0. An empty name therefore passes as an empty result.
    if (std::strchr(word, '.') && (word[0] == '.' || word[n - 1] == '.'))
        return DBIERR_INVALIDTABLENAME;
    std::snprintf(out, DBI_PATH_LEN, "%s", word);
    return DBIERR_NONE;
}

// A name part in brackets (each closing bracket doubled) as a literal text.
void BracketedLiteral(char* out, std::size_t size, const char* part, std::size_t length) {
    char bracketed[2 * DBI_PATH_LEN + 4];
    std::size_t n = 0;
    bracketed[n++] = '[';
    // Three places stay free besides the current one: the second half of a doubled bracket, the
    // closing bracket and the terminator. The part a]b becomes [a]]b].
    for (std::size_t i = 0; i < length && n + 3 < sizeof bracketed; ++i) {
        if (part[i] == ']') bracketed[n++] = ']';
        bracketed[n++] = part[i];
    }
    bracketed[n++] = ']';
    bracketed[n] = '\0';
    // Quotes are doubled last because the server undoes the layers in the opposite order: it reads
    // the literal first and then parses the bracketed name in it.
    Literal(out, size, bracketed);
}

// The literal text of an object name for object_id and INDEX_COL, each part bracketed: the
// server parses the text as a name, so that a bracket, a point or a quote in a name still names
// that object. A name without an owner stays without one, so that the server resolves it as
// every statement does (the login user's own object, else the database owner's): a qualification
// with the login user would lose another owner's table that the name opens.
bool ObjectLiteral(const char* table, char* out, std::size_t size) {
    char word[DBI_PATH_LEN];
    if (QualifyObjectName(word, table)) return false;
    char owner[4 * DBI_PATH_LEN] = "", name[4 * DBI_PATH_LEN];
    // The first point divides owner from name, and later points stay inside the name: dbo.my.t
    // becomes [dbo].[my.t].
    const char* point = std::strchr(word, '.');
    const char* base = point ? point + 1 : word;
    if (point) BracketedLiteral(owner, sizeof owner, word, static_cast<std::size_t>(point - word));
    BracketedLiteral(name, sizeof name, base, std::strlen(base));
    const int n = std::snprintf(out, size, "%s%s%s", owner, point ? "." : "", name);
    // A text that did not fit answers false, so that no caller sends a shortened name that could
    // mean another object.
    return n > 0 && static_cast<std::size_t>(n) < size;
}

// A catalog object named by its name alone when the login user owns it, else owner and name.
void RecordName(char* out, std::size_t size, const char* owner, const char* name, DbObj* db) {
    // The comparison is exact in case. With the login user sa, the table t of sa is recorded as
    // "t" and that of dbo as "dbo.t".
    if (std::strcmp(owner, GetLoginUser(db)) == 0)
        std::snprintf(out, size, "%s", name);
    else
        std::snprintf(out, size, "%s.%s", owner, name);
}

// The copy lies in _OsMalloc memory, which is how the query builders hand out their text; it is
// null when memory runs out.
char* Copy(const char* text) {
    const std::size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(_OsMalloc(static_cast<std::uint32_t>(n + 1)));
    if (copy) std::memcpy(copy, text, n + 1);
    return copy;
}

// ---- Reading a fetched catalog row ----

const std::uint8_t* At(const void* row, const FLDDesc& column) {
    return static_cast<const std::uint8_t*>(row) + column.offset;
}
// FieldNull marks a null with -1, so its answer must be compared and not used as a truth value.
bool IsNull(const void* row, const FLDDesc& column) {
    return FieldNull(row, column) == -1;
}
// A null column gives an empty string, which FindFieldByName then normally fails to match.
void Text(const void* row, const FLDDesc& column, char* out, std::size_t size) {
    if (IsNull(row, column)) {
        *out = '\0';
        return;
    }
    std::snprintf(out, size, "%s", reinterpret_cast<const char*>(At(row, column)));
    // CHAR columns keep their blanks: names never end in one.
    for (std::size_t n = std::strlen(out); n && out[n - 1] == ' '; --n) out[n - 1] = '\0';
}
// A null reads as 0, so a null status column has none of its flags set. The wider values are
// copied out with memcpy, which needs no alignment of the column's offset in the row.
std::int32_t Number(const void* row, const FLDDesc& column) {
    if (IsNull(row, column)) return 0;
    switch (column.type) {
    case kMssTinyint:
    case kMssBit:
        return *At(row, column);
    case kMssSmallint: {
        std::int16_t v;
        std::memcpy(&v, At(row, column), 2);
        return v;
    }
    // Any type not named above is read as four bytes, so a query must not pass a narrower column
    // of another type through here.
    default: {
        std::int32_t v;
        std::memcpy(&v, At(row, column), 4);
        return v;
    }
    }
}
// The date and time of a DATETIME column into a record's packed fields.
void DateAndTime(const void* row, const FLDDesc& column, void* date, void* time) {
    // Both parts start at zero and stay so when the column is null or its conversion fails; the
    // row itself is not refused. The value passes through a double time stamp, which
    // LsTimeStampDecode splits into date and time.
    std::int32_t d = 0;
    std::uint32_t t = 0;
    double stamp = 0;
    if (!IsNull(row, column) &&
        MssFieldDesc().ConvertValue(&stamp, At(row, column), 0, &column) == DBIERR_NONE)
        LsTimeStampDecode(stamp, &d, &t);
    std::memcpy(date, &d, sizeof d);
    std::memcpy(time, &t, sizeof t);
}

// The field of a name (1-based), or 0.
std::uint16_t FindFieldByName(const TableDesc* t, const char* name) {
    // The match is exact in case and covers the visible fields only. Because numbers start at 1,
    // callers test for 0 first and then index t->fields with the number less one.
    for (std::uint16_t i = 0; i < t->visibleFieldCount; ++i)
        if (std::strcmp(t->fields[i].name, name) == 0) return static_cast<std::uint16_t>(i + 1);
    return 0;
}

// ---- Row converters ----

DBIResult ConvertTableListRow(void* element, const void* row, const FLDDesc* c, std::uint16_t,
                              DbObj* db, TableDesc*) {
    auto* r = static_cast<FileRecord*>(element);
    char owner[DBI_NAME_LEN], name[DBI_PATH_LEN];
    Text(row, c[0], owner, sizeof owner);
    Text(row, c[1], name, sizeof name);
    RecordName(r->fileName, sizeof r->fileName, owner, name, db);
    DateAndTime(row, c[3], &r->date, &r->time);
    return DBIERR_NONE;
}

// The columns are read by position, in the order kTablesQuery selects them: owner, name, type,
// creation date. A change to that select list must be made here and in ConvertTableListRow too.
DBIResult ConvertTableInfoRow(void* element, const void* row, const FLDDesc* c, std::uint16_t,
                              DbObj* db, TableDesc*) {
    auto* r = static_cast<TableInfoRecord*>(element);
    char owner[DBI_NAME_LEN], name[DBI_PATH_LEN], type[8];
    Text(row, c[0], owner, sizeof owner);
    Text(row, c[1], name, sizeof name);
    Text(row, c[2], type, sizeof type);
    RecordName(r->name, sizeof r->name, owner, name, db);
    std::memcpy(r->fileName, r->name, sizeof r->fileName);
    // Only type V is a view; user tables (U) and system tables (S) are both reported as "MSSQL
    // TABLE".
    const bool view = type[0] == 'V';
    std::snprintf(r->type, sizeof r->type, "%s", view ? "MSSQL VIEW" : "MSSQL TABLE");
    DateAndTime(row, c[3], &r->date, &r->time);
    r->view = view;
    return DBIERR_NONE;
}

DBIResult ConvertTableListRowEx(void* element, const void* row, const FLDDesc* c, std::uint16_t n,
                                DbObj* db, TableDesc* t) {
    // The whole extended record is cleared first because ConvertTableInfoRow fills only the part
    // it knows. The call relies on TableInfoExtRecord starting with the layout of TableInfoRecord.
    std::memset(element, 0, sizeof(TableInfoExtRecord));
    return ConvertTableInfoRow(element, row, c, n, db, t);
}

// This fills an index from its sysindexes row but leaves the key fields empty; LoadIndexKeyFields
// appends them in phase 2 and counts on the reset fieldCount and keyLength made here.
DBIResult ConvertIndexRow(void* element, const void* row, const FLDDesc* c, std::uint16_t,
                          DbObj* db, TableDesc*) {
    auto* x = static_cast<IDXDesc*>(element);
    *x = IDXDesc{};
    Text(row, c[0], x->name, sizeof x->name);
    x->indexId = static_cast<std::uint16_t>(Number(row, c[1]));
    const std::int32_t status = Number(row, c[2]);
    // A status of 0x802 gives an index that is both primary and unique. The primary bit is
    // believed only from server version 4 on.
    x->primary = Fields(db)->serverVersion >= 4 && (status & 0x800);
    x->unique = (status & 0x2) != 0;
    x->maintained = 1;
    return DBIERR_NONE;
}

// The key fields of one index, read by INDEX_COL.
DBIResult LoadIndexKeyFields(void* element, DbObj* db, TableDesc* t) {
    auto* x = static_cast<IDXDesc*>(element);
    char object[8 * DBI_PATH_LEN + 4], index[2 * DBI_PATH_LEN];
    // The object name goes inside a quoted literal twice, for INDEX_COL and for object_id, hence
    // the bracketed form; the index name is compared as plain text and only has its quotes
    // doubled.
    if (!ObjectLiteral(t->name, object, sizeof object)) return DBIERR_INVALIDTABLENAME;
    Literal(index, sizeof index, x->name);
    char sql[4096];
    // syscolumns serves here as a supply of numbers: its colid values from 1 to keycnt are the key
    // positions given to INDEX_COL, and the ordering by colid returns the key columns in key
    // order.
    std::snprintf(sql, sizeof sql,
                  "select INDEX_COL ('%s', x.indid, c.colid) from sysindexes x, syscolumns c where "
                  "x.id = object_id ('%s') and x.id = c.id and x.name = '%s' and c.colid <= keycnt "
                  "order by c.colid ",
                  object, object, index);
    QXStmt* st = nullptr;
    std::uint16_t count = 0;
    const FLDDesc* columns = nullptr;
    // kBindHandOut passes the running statement to this method, which must then fetch its rows and
    // also end and release it.
    if (DBIResult rc = ExecSql(
            db, 10, 0, 1, sql,
            {kBindExecute, kBindColumns, Arg(&count), Arg(&columns), kBindHandOut, Arg(&st)}))
        return rc;
    std::uint16_t size = 0;
    DBIResult rc = st->RecordSize(&size);
    // The extra byte keeps the request above zero even for an empty record size, and the zeroed
    // block gives the first fetch a clean buffer.
    auto* buffer = rc ? nullptr : static_cast<std::uint8_t*>(_OsCalloc(1, size + 1u));
    if (!rc && !buffer) rc = DBIERR_NOMEMORY;
    if (!rc) rc = st->BindAllColumns(buffer);
    // Any nonzero code ends the loop, including those of the steps before it, so the single
    // cleanup below serves every path. The end of the rows is the normal way out and is turned
    // into success there.
    while (!rc) {
        rc = st->Fetch(nullptr);
        if (rc) break;
        char column[DBI_NAME_LEN];
        Text(buffer, columns[0], column, sizeof column);
        const std::uint16_t field = FindFieldByName(t, column);
        // A name that is not among the table's fields gives 0 and is skipped, as is anything
        // beyond 16 key fields. This needs t->fields to be loaded already.
        if (field && x->fieldCount < 16) {
            x->keyFields[x->fieldCount++] = field;
            // Each key field adds its length plus 2: fields of lengths 4 and 20 give 6 + 22 = 28.
            x->keyLength =
                static_cast<std::uint16_t>(x->keyLength + t->fields[field - 1].length + 2);
        }
    }
    if (rc == DBIERR_EOF) rc = DBIERR_NONE;
    // The flag tells EndStatement whether the fetch failed; it is computed after the end of the
    // rows has been mapped to success.
    st->EndStatement(rc != DBIERR_NONE);
    st->Release();
    _OsFree(buffer);
    return rc;
}

// The columns come in the order of the kListFields query: name, type token, length, status, type
// name, precision, scale.
DBIResult ConvertFieldRow(void* element, const void* row, const FLDDesc* c, std::uint16_t count,
                          DbObj*, TableDesc*) {
    auto* f = static_cast<FLDDesc*>(element);
    *f = FLDDesc{};
    Text(row, c[0], f->name, sizeof f->name);
    const std::int32_t length = Number(row, c[2]);
    char typeName[DBI_NAME_LEN];
    Text(row, c[4], typeName, sizeof typeName);
    std::uint16_t type = TokenToPhysType(Number(row, c[1]), length);
    // A timestamp column arrives with the token of a binary one, and only the type's name tells
    // them apart.
    if (type == kMssBinary && std::strcmp(typeName, "timestamp") == 0) type = kMssTimestamp;
    // A token without a native type refuses the row, rather than passing on a field of type 0.
    if (!type) return DBIERR_INVALIDXLATION;
    f->type = type;
    f->length = static_cast<std::uint16_t>(length);
    if (DBIResult rc = MssFieldDesc().UnitsFromLength(f)) return rc;
    // DECIMAL and NUMERIC keep their precision and scale.
    if ((type == kMssDecimal || type == kMssNumeric) && count >= 7) {
        // This must follow UnitsFromLength, which sets the units from the byte length and would
        // overwrite the precision and scale. The count guards against a query that selects fewer
        // than seven columns.
        f->units1 = static_cast<std::int16_t>(Number(row, c[5]));
        f->units2 = static_cast<std::int16_t>(Number(row, c[6]));
    }
    const std::int32_t status = Number(row, c[3]);
    // Status bit 0x8 marks a column that allows nulls, so a field without it is required. A
    // timestamp is marked as required whatever its bit says.
    f->validity = !(status & 0x8) || type == kMssTimestamp ? 1 : 0;
    return DBIERR_NONE;
}

// Each field in its logical type; one whose conversion flag asks for the BCD form, and that has
// one, is a BCD of precision 32 and the value's places, as its conversion routine writes it.
DBIResult MapFieldsToEngineTypes(void** array, std::uint16_t* count, TableDesc* t) {
    // The result goes straight into the caller's array, which must have room for visibleFieldCount
    // descriptors. The native fields in t stay unchanged.
    auto* out = static_cast<FLDDesc*>(*array);
    *count = t->visibleFieldCount;
    DRVFLDDesc& fld = MssFieldDesc();
    for (std::uint16_t i = 0; i < t->visibleFieldCount; ++i) {
        const FLDDesc& native = t->fields[i];
        if (DBIResult rc = fld.LogicalFieldDesc(&out[i], &native, fld.FindNativeType(&native)))
            return rc;
        std::uint16_t places = 0;
        // GetFieldMapFlag counts fields from 1, hence i + 1. The BCD form replaces only the type,
        // units and length, so what LogicalFieldDesc set in the other members remains.
        if (GetFieldMapFlag(static_cast<std::uint16_t>(i + 1), t) && MssBcdForm(native, &places)) {
            out[i].type = FLD_BCD;
            out[i].subType = 0;
            out[i].units1 = 32;
            out[i].units2 = static_cast<std::int16_t>(places);
            out[i].length = sizeof(BcdValue);
        }
    }
    return DBIERR_NONE;
}

// This turns a column's status and default into a validity check. It finds the column in
// t->fields, so the field list must be loaded first, which ListFlags asks for.
DBIResult ConvertValidityRow(void* element, const void* row, const FLDDesc* c, std::uint16_t,
                             DbObj*, TableDesc* t) {
    auto* v = static_cast<VCHKDesc*>(element);
    *v = VCHKDesc{};
    char name[DBI_NAME_LEN];
    Text(row, c[0], name, sizeof name);
    v->fieldNumber = FindFieldByName(t, name);
    // The field number is tested before it is used as an index, because an unknown name gives 0
    // and 0 - 1 would point before the array.
    const bool timestamp = v->fieldNumber && t->fields[v->fieldNumber - 1].type == kMssTimestamp;
    v->required = !(Number(row, c[1]) & 0x8);
    // A timestamp counts as having a default because the server fills it in itself, so a required
    // timestamp need not be given by the user.
    v->hasDefault = !IsNull(row, c[2]) || timestamp;
    if (!IsNull(row, c[2]))
        Text(row, c[2], reinterpret_cast<char*>(v->defaultValue), sizeof v->defaultValue);
    // A column that allows nulls and has no default has nothing to check, and answers
    // DBIERR_OBJNOTFOUND instead of success.
    return v->required || v->hasDefault ? DBIERR_NONE : DBIERR_OBJNOTFOUND;
}

// Field numbers of names among a table's fields.
void KeyFields(void* out, const void* row, const FLDDesc* c, std::uint16_t first,
               std::uint16_t count, TableDesc* t) {
    // At most 16 numbers are written, whatever count the row claims. A name not found stores 0 in
    // its place, so the later positions keep their pairing with the other table's columns.
    for (std::uint16_t k = 0; k < count && k < 16; ++k) {
        char name[DBI_NAME_LEN];
        Text(row, c[first + k], name, sizeof name);
        const std::uint16_t field = FindFieldByName(t, name);
        std::memcpy(static_cast<std::uint8_t*>(out) + k * sizeof field, &field, sizeof field);
    }
}

// One row of ReferenceSql becomes one referential constraint, seen from table t. Six leading
// columns, 16 referencing keys and 16 referenced keys make the 38 columns it insists on.
DBIResult ConvertRefIntegrityRow(void* element, const void* row, const FLDDesc* c, std::uint16_t n,
                                 DbObj* db, TableDesc* t) {
    if (n < 38) return DBIERR_INVALIDPARAM;
    auto* r = static_cast<RINTDesc*>(element);
    *r = RINTDesc{};
    char owner[DBI_NAME_LEN], name[DBI_PATH_LEN], role[16], otherOwner[DBI_NAME_LEN],
        other[DBI_PATH_LEN];
    Text(row, c[0], owner, sizeof owner);
    Text(row, c[1], name, sizeof name);
    Text(row, c[2], role, sizeof role);
    Text(row, c[3], otherOwner, sizeof otherOwner);
    Text(row, c[4], other, sizeof other);
    char constraint[DBI_PATH_LEN];
    RecordName(constraint, sizeof constraint, owner, name, db);
    std::snprintf(r->name, sizeof r->name, "%s", constraint);
    // DEPENDENT means that t holds the foreign key; the other role, MASTER, means that t is the
    // table referred to.
    const bool dependent = std::strcmp(role, "DEPENDENT") == 0;
    r->type = dependent ? 1 : 0;
    RecordName(r->otherTable, sizeof r->otherTable, otherOwner, other, db);
    r->fieldCount = static_cast<std::uint16_t>(Number(row, c[5]));
    // The referencing key columns come first, the referenced ones after them.
    KeyFields(r->thisFields, row, c, dependent ? 6 : 22, r->fieldCount, t);
    TableDesc* o = nullptr;
    // The other table's descriptor is needed to turn its column names into numbers. If it cannot
    // be acquired, the row still succeeds and otherFields keeps its reset value.
    if (AcquireTableDesc(&o, r->otherTable, Fields(db)->metaCache) == DBIERR_NONE) {
        // The call passes no outputs: it is there to load the field list of o, which KeyFields
        // searches next.
        GetTableFields(nullptr, nullptr, nullptr, o);
        KeyFields(r->otherFields, row, c, dependent ? 22 : 6, r->fieldCount, o);
        ReleaseTableDesc(o, Fields(db)->metaCache);
    }
    return DBIERR_NONE;
}

DBIResult ConvertProcParamRow(void* element, const void* row, const FLDDesc* c, std::uint16_t,
                              DbObj*, TableDesc*) {
    auto* p = static_cast<ParameterRecord*>(element);
    *p = ParameterRecord{};
    Text(row, c[0], p->name, sizeof p->name);
    const std::int32_t length = Number(row, c[2]);
    const std::uint16_t type = TokenToPhysType(Number(row, c[1]), length);
    if (!type) return DBIERR_INVALIDXLATION;
    p->type = type;
    // Types of variable size carry their length as units, the others 1: a varchar of 20 has units1
    // 20 and length 20, an int has units1 1 and length 4.
    const bool sized = type == kMssBinary || type == kMssTimestamp || type == kMssChar ||
                       type == kMssVarchar || type == kMssVarbinary;
    p->units1 = static_cast<std::int16_t>(sized ? length : 1);
    p->length = static_cast<std::uint16_t>(length);
    return DBIERR_NONE;
}

// The INT return status leads every parameter list.
DBIResult AddReturnStatusParam(void** array, std::uint16_t* count, TableDesc* t) {
    // The list cannot grow in place, so a new block one record longer takes over. When memory runs
    // out, the caller's array and count are left as they were.
    auto* grown = static_cast<ParameterRecord*>(_OsMalloc((*count + 1u) * sizeof(ParameterRecord)));
    if (!grown) return DBIERR_NOMEMORY;
    // The parameters move up by one place, which leaves element 0 for the return status.
    std::memcpy(grown + 1, *array, *count * sizeof(ParameterRecord));
    grown[0] = ParameterRecord{};
    grown[0].direction = 4;
    grown[0].type = kMssInt;
    grown[0].units1 = 1;
    grown[0].length = 4;
    _OsFree(*array);
    *array = grown;
    ++*count;
    DRVFLDDesc& fld = MssFieldDesc();
    for (std::uint16_t i = 0; i < *count; ++i) {
        ParameterRecord& p = grown[i];
        // The types become logical ones unless the descriptor's type text contains "QUERY"; in
        // that case they stay native.
        if (t->info.type[0] == '\0' || std::strstr(t->info.type, "QUERY") == nullptr) {
            FLDDesc native{}, logical{};
            native.type = p.type;
            native.units1 = p.units1;
            native.length = p.length;
            fld.LengthFromUnits(&native);
            // If a type has no logical form, the parameter keeps its native type and length and
            // the list still succeeds.
            if (fld.LogicalFieldDesc(&logical, &native, fld.FindNativeType(&native)) ==
                DBIERR_NONE) {
                p.type = logical.type;
                p.subType = logical.subType;
                p.length = logical.length;
            }
        }
        // Numbering runs after the shift, so the return status is number 1 and the first declared
        // parameter number 2.
        p.number = static_cast<std::uint16_t>(i + 1);
    }
    return DBIERR_NONE;
}

DBIResult ConvertProcedureRow(void* element, const void* row, const FLDDesc* c, std::uint16_t,
                              DbObj* db, TableDesc*) {
    auto* p = static_cast<ProcedureRecord*>(element);
    char owner[DBI_NAME_LEN], name[DBI_PATH_LEN], full[DBI_PATH_LEN];
    const std::int32_t group = Number(row, c[0]);
    Text(row, c[1], owner, sizeof owner);
    Text(row, c[2], name, sizeof name);
    RecordName(full, sizeof full, owner, name, db);
    // The group number is always part of the name, as in "dbo.p;1"; ParameterSql takes this suffix
    // apart again.
    std::snprintf(p->name, sizeof p->name, "%s;%u", full, static_cast<unsigned>(group));
    DateAndTime(row, c[4], &p->date, &p->time);
    return DBIERR_NONE;
}

// One 32-bit value: a table's row count.
DBIResult ConvertCountRow(void* element, const void* row, const FLDDesc* c, std::uint16_t, DbObj*,
                          TableDesc*) {
    const std::int32_t value = Number(row, c[0]);
    std::memcpy(element, &value, sizeof value);
    return DBIERR_NONE;
}

// ---- Keys ----

std::int32_t ScoreIndexAsKey(const IDXDesc& x) {
    // At cost 0 a unique index of one field scores 300, a unique one of several fields 200, a
    // plain one of one field 100 and a plain one of several 0. Uniqueness thus outweighs a short
    // key.
    return 200 + (x.fieldCount == 1 ? 100 : 0) - (x.unique ? 0 : 200) - x.cost;
}

// With no suitable index the method still succeeds and leaves *out null, so callers must test the
// pointer as well as the code. The index found belongs to the table's own list and is not to be
// freed.
DBIResult FindUniqueIndex(IDXDesc** out, bool required, const char* name, TableDesc* t) {
    *out = nullptr;
    IDXDesc* indexes = nullptr;
    std::uint16_t real = 0;
    if (DBIResult rc = GetTableIndexes(&indexes, &real, nullptr, t)) return rc;
    // A given name rules out any substitute: if that index is not unique although a unique one is
    // required, the answer is null even when another index would do.
    if (name) {
        std::uint16_t number = 0;
        if (FindTableIndex(out, &number, false, name, t) == DBIERR_NONE && required &&
            !(*out)->unique)
            *out = nullptr;
        return DBIERR_NONE;
    }
    // The first unique index wins; ScoreIndexAsKey plays no part here, unlike in PreferredKey.
    for (std::uint16_t i = 0; i < real && !*out; ++i)
        if (indexes[i].unique) *out = &indexes[i];
    if (!*out && !required && real) *out = &indexes[0];
    return DBIERR_NONE;
}

// ---- Catalog queries ----

const char kTablesQuery[] = "select user_name (uid), object_name (id), type, crdate from "
                            "sysobjects where type in (%s) %s %s ";

char* TableListSql(const char* types, const char* pattern, DbObj* db) {
    char filter[2 * DBI_PATH_LEN + 128] = "";
    const char* order = "order by uid ASC, id ASC";
    // Without a pattern every object of the given types is listed, in order of owner and object
    // id. The types text goes into the query as it is, so it must already be a quoted list.
    if (pattern) {
        char* name = nullptr;
        char* owner = nullptr;
        if (MssDesc().SplitOwnerName(&name, &owner, pattern)) return nullptr;
        char o[DBI_PATH_LEN], n[DBI_PATH_LEN];
        // A pattern without an owner matches any owner. The owner dbo with the name cust% gives
        // the filter user_name(uid) LIKE ('dbo') and object_name(id) LIKE ('cust%').
        Literal(o, sizeof o, owner ? owner : "%");
        Literal(n, sizeof n, name);
        // Both parts were allocated by SplitOwnerName; they can go now because Literal has copied
        // them.
        _OsFree(owner);
        _OsFree(name);
        std::snprintf(filter, sizeof filter,
                      " and user_name(uid) LIKE ('%s') and object_name(id) LIKE ('%s')", o, n);
        order = "";
    }
    (void)db;
    char sql[sizeof kTablesQuery + sizeof filter + 64];
    std::snprintf(sql, sizeof sql, kTablesQuery, types, filter, order);
    return Copy(sql);
}

// The format must hold exactly one %s, inside quotes, for the object name. Null stands for an
// invalid name, a text that does not fit or a lack of memory.
char* TableSql(const char* format, const TableDesc* t) {
    char object[8 * DBI_PATH_LEN + 4];
    if (!ObjectLiteral(t->name, object, sizeof object)) return nullptr;
    char sql[4096];
    const int n = std::snprintf(sql, sizeof sql, format, object);
    return n > 0 && n < static_cast<int>(sizeof sql) ? Copy(sql) : nullptr;
}

char* ReferenceSql(const TableDesc* t) {
    char object[8 * DBI_PATH_LEN + 4];
    if (!ObjectLiteral(t->name, object, sizeof object)) return nullptr;
    // This writes the 16 key columns as ", col_name(fkeyid,fkey1)" and so on. The buffers must
    // hold all of them: nine entries of 24 characters and seven of 25 make 391 of the 512.
    auto columns = [](const char* id, const char* key, char* out, std::size_t size) {
        std::size_t n = 0;
        for (int i = 1; i <= 16; ++i)
            n += static_cast<std::size_t>(
                std::snprintf(out + n, size - n, ", col_name(%s,%s%d)", id, key, i));
    };
    char fkeys[512], rkeys[512];
    columns("fkeyid", "fkey", fkeys, sizeof fkeys);
    columns("rkeyid", "rkey", rkeys, sizeof rkeys);
    char sql[8192];
    // The first half finds constraints that refer to this table, the second those this table
    // declares; b is the other table in both. The halves must select the same columns in the same
    // order, since ConvertRefIntegrityRow reads both by position.
    const int n = std::snprintf(
        sql, sizeof sql,
        "select user_name(a.uid), object_name(constid), 'MASTER', user_name(b.uid), "
        "object_name(b.id), keycnt%s%s from sysreferences, sysobjects a, sysobjects b "
        "where constid = a.id and rkeyid = object_id('%s') and fkeyid = b.id "
        "union select user_name(a.uid), object_name(constid), 'DEPENDENT', "
        "user_name(b.uid), object_name(b.id), keycnt%s%s from sysreferences, "
        "sysobjects a, sysobjects b where constid = a.id and fkeyid = object_id('%s') "
        "and rkeyid = b.id",
        fkeys, rkeys, object, fkeys, rkeys, object);
    return n > 0 && n < static_cast<int>(sizeof sql) ? Copy(sql) : nullptr;
}

char* ParameterSql(const TableDesc* t) {
    char qualified[DBI_PATH_LEN];
    if (QualifyObjectName(qualified, t->name)) return nullptr;
    char group[16] = "";
    if (char* semi = std::strchr(qualified, ';')) {
        // atoi reduces the suffix to a number, so this part can stand in the query without quotes.
        // "dbo.p;2" leaves group 2 and the name dbo.p.
        std::snprintf(group, sizeof group, "%d", std::atoi(semi + 1));
        *semi = '\0';
    }
    char object[8 * DBI_PATH_LEN + 4];
    // The suffix must be cut off by now, or it would land inside the brackets as part of the name.
    if (!ObjectLiteral(qualified, object, sizeof object)) return nullptr;
    char idFilter[8 * DBI_PATH_LEN + 40], numberFilter[40] = "";
    std::snprintf(idFilter, sizeof idFilter, "and c.id = object_id ('%s') ", object);
    // Without a group in the name there is no filter on the number, and the parameters of all
    // procedures of the group are listed.
    if (*group) std::snprintf(numberFilter, sizeof numberFilter, "and c.number = %s", group);
    char sql[sizeof idFilter + 256];
    std::snprintf(
        sql, sizeof sql,
        "select c.name, t.type, c.length from syscolumns c, systypes t where c.usertype = "
        "t.usertype %s %s order by colid ASC ",
        idFilter, numberFilter);
    return Copy(sql);
}

// The class keeps no state; it answers by list kind and phase. In phase 1 BuildCatalogSql gives
// the query and a converter handles each row, in phase 2 one finished element is completed, and in
// phase 3 a whole array is reworked.
class MssCatalog final : public DRVMetaDesc {
public:
    void AnswerDriverName(char* name) override { std::strcpy(name, "INMEMORY"); }
    std::int32_t IsListServed(DbObj* db, std::uint32_t phase, std::uint32_t kind) override {
        switch (kind) {
        case kListIndexes:
            return phase == 1 || phase == 2;
        // Logical fields have no query of their own: they are derived in phase 3 from the native
        // fields already in the table descriptor.
        case kListLogicalFields:
            return phase == 3;
        case kListRefChecks:
            // Version 4 servers have no sysreferences table, so the list is refused there. Without
            // a database object to ask, it counts as served.
            return phase == 1 && !(db && Fields(db)->serverVersion == 4);
        case kListParameters:
            return phase == 1 || phase == 3;
        case kListFiles:
        case kListTablesExtSystem:
        case kListTablesExt:
        case kListTablesSystem:
        case kListTables:
        case kListTableInfo:
        case kListFields:
        case kListValChecks:
        case kListProcedures:
        case kListProceduresSystem:
            return phase == 1;
        default:
            return 0;
        }
    }
    // The answer is a mask of list kinds: validity checks name the field list, which
    // ConvertValidityRow needs to number its columns.
    std::uint16_t ListFlags(std::uint32_t kind) override {
        return kind == kListValChecks ? 1u << kListFields : 0;
    }
    // The meaning of subject depends on the kind: a name pattern, possibly null, for the table
    // lists and a TableDesc for the lists about one table. The text returned is the caller's to
    // free.
    char* BuildCatalogSql(const void* subject, std::uint32_t, std::uint32_t kind,
                          DbObj* db) override {
        // The cast is made before the kind is known, so t may be used only in the cases whose
        // subject really is a table.
        const auto* t = static_cast<const TableDesc*>(subject);
        switch (kind) {
        case kListFiles:
        case kListTablesExt:
        case kListTables:
            return TableListSql("'U', 'V'", static_cast<const char*>(subject), db);
        case kListTablesExtSystem:
        case kListTablesSystem:
            return TableListSql("'U', 'V', 'S'", static_cast<const char*>(subject), db);
        case kListTableInfo: {
            char filter[8 * DBI_PATH_LEN + 40], object[8 * DBI_PATH_LEN + 4];
            if (!ObjectLiteral(t->name, object, sizeof object)) return nullptr;
            std::snprintf(filter, sizeof filter, "and id = object_id ('%s')", object);
            char sql[sizeof kTablesQuery + sizeof filter + 32];
            std::snprintf(sql, sizeof sql, kTablesQuery, "'U', 'V', 'S'", filter, "");
            return Copy(sql);
        }
        // The range leaves out entry 0, the table itself when it has no clustered index, and entry
        // 255, which holds text and image data.
        case kListIndexes:
            return TableSql(
                "select name, indid, status from sysindexes where id = object_id ('%s') "
                "and indid between 1 and 254 order by indid ASC ",
                t);
        case kListFields:
            return TableSql(
                "select c.name, t.type, c.length, c.status, t.name, c.prec, c.scale from "
                "syscolumns c, systypes t where c.id = object_id ('%s') and "
                "c.usertype = t.usertype order by colid ASC ",
                t);
        // The *= is the old Transact-SQL outer join: a column without a default still gives a row,
        // with a null name that ConvertValidityRow reads as no default.
        case kListValChecks:
            return TableSql("select c.name, c.status, o.name from syscolumns c, sysobjects o where "
                            "c.id = object_id ('%s') and c.cdefault *= o.id order by colid ASC ",
                            t);
        case kListRefChecks:
            return ReferenceSql(t);
        case kListParameters:
            return ParameterSql(t);
        case kListProcedures:
        case kListProceduresSystem: {
            // sysprocedures can hold several rows for one procedure, hence the distinct. The plain
            // list leaves out the procedures of dbo, while the system list includes every owner.
            char sql[512];
            std::snprintf(
                sql, sizeof sql,
                "select distinct p.number, user_name (o.uid), object_name (o.id), o.type, "
                "o.crdate from sysobjects o, sysprocedures p where o.id = p.id and o.type "
                "in ('P') %s order by user_name (o.uid) ASC, object_name (o.id) ASC, "
                "p.number ASC",
                kind == kListProcedures ? "and user_name(uid) <> 'dbo' " : "");
            return Copy(sql);
        }
        default:
            return nullptr;
        }
    }
    // The function behind the pointer has a different signature in each phase, so the caller must
    // cast it back according to the phase it asked for.
    void* GetRowConverter(std::uint32_t phase, std::uint32_t kind) override {
        if (phase == 2)
            return kind == kListIndexes ? reinterpret_cast<void*>(LoadIndexKeyFields) : nullptr;
        if (phase == 3) {
            if (kind == kListLogicalFields) return reinterpret_cast<void*>(MapFieldsToEngineTypes);
            if (kind == kListParameters) return reinterpret_cast<void*>(AddReturnStatusParam);
            return nullptr;
        }
        // Going through a typed variable lets the compiler check each phase 1 converter's
        // signature before the cast hides it.
        RowConverter converter = nullptr;
        switch (kind) {
        case kListFiles:
            converter = ConvertTableListRow;
            break;
        case kListTablesExtSystem:
        case kListTablesExt:
            converter = ConvertTableListRowEx;
            break;
        case kListTablesSystem:
        case kListTables:
        case kListTableInfo:
            converter = ConvertTableInfoRow;
            break;
        case kListIndexes:
            converter = ConvertIndexRow;
            break;
        case kListFields:
            converter = ConvertFieldRow;
            break;
        case kListValChecks:
            converter = ConvertValidityRow;
            break;
        case kListRefChecks:
            converter = ConvertRefIntegrityRow;
            break;
        case kListParameters:
            converter = ConvertProcParamRow;
            break;
        case kListProcedures:
        case kListProceduresSystem:
            converter = ConvertProcedureRow;
            break;
        case kListCount:
            converter = ConvertCountRow;
            break;
        default:
            break;
        }
        return reinterpret_cast<void*>(converter);
    }
    DBIResult FirstUniqueIndex(IDXDesc** index, TableDesc* t) override {
        return FindUniqueIndex(index, true, nullptr, t);
    }
    // The highest score wins, and the strict comparison keeps the earlier index on a tie. A plain
    // index can be chosen when no better one exists; *real is 0 only when the table has no index.
    DBIResult PreferredKey(IDXDesc** index, std::int32_t* real, TableDesc* t) override {
        *index = nullptr;
        *real = 0;
        IDXDesc* indexes = nullptr;
        std::uint16_t count = 0;
        if (DBIResult rc = GetTableIndexes(&indexes, &count, nullptr, t)) return rc;
        for (std::uint16_t i = 0; i < count; ++i)
            if (!*index || ScoreIndexAsKey(indexes[i]) > ScoreIndexAsKey(**index))
                *index = &indexes[i];
        *real = *index != nullptr;
        return DBIERR_NONE;
    }
    // The answer is 2 with a unique index and 3 without one. A failed lookup also returns
    // DBIERR_NONE, with kind 1 and *error set, so the caller must look at *error.
    DBIResult TableKeyKind(std::int32_t* kind, std::int32_t* error, TableDesc* t) override {
        IDXDesc* unique = nullptr;
        *error = 0;
        if (FindUniqueIndex(&unique, true, nullptr, t)) {
            *kind = 1;
            *error = 1;
            return DBIERR_NONE;
        }
        *kind = unique ? 2 : 3;
        return DBIERR_NONE;
    }
    // An index that is null or cannot be found is not an error here: it gives kind 1, as if no
    // index had been named.
    DBIResult SourceKindForIndex(std::int32_t* kind, const char* index, TableDesc* t) override {
        IDXDesc* found = nullptr;
        std::uint16_t number = 0;
        *kind = index && FindTableIndex(&found, &number, false, index, t) == DBIERR_NONE ? 2 : 1;
        return DBIERR_NONE;
    }
    DBIResult SourceKind(std::int32_t* kind, TableDesc* t) override {
        std::uint16_t count = 0;
        // The return code is not looked at; a count that stays 0 gives kind 1.
        GetTableIndexes(nullptr, &count, nullptr, t);
        *kind = count ? 2 : 1;
        return DBIERR_NONE;
    }
};

} // namespace

// The one instance is built on the first call and shared by all callers, which works because the
// class holds no data.
DRVMetaDesc& MssMetaDesc() {
    static MssCatalog meta;
    return meta;
}

// This and the two functions below apply one rule to every kind of name. The out buffer must hold
// DBI_PATH_LEN bytes, and the database object is not used, so no server call is made.
DBIResult NormalizeDbObjectName(char* out, const char* name, DbObj*) {
    return QualifyObjectName(out, name);
}
DBIResult NormalizeTableName(char* out, const char* name, DbObj*) {
    return QualifyObjectName(out, name);
}
DBIResult NormalizeIndexName(char* out, const char* name, DbObj*) {
    return QualifyObjectName(out, name);
}

} // namespace sqldrv
