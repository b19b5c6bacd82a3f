/*
 * Builds SQL text from programs of words, in which an opcode is followed by its own arguments.
 * BuildSql sets up a context for a table, RunSqlProgram reads the words and calls a writer for the
 * larger clauses, and the pieces collect in the context's QString. The context also carries the
 * marker count, the count of conditions since the last WHERE, AND or OR, and the field filter, so
 * the order of the words matters. InsertShape, SetShape, KeyIndex and KeyNullBits settle which
 * columns get a marker, apart from the writing. The first error stops the program, and no text is
 * handed out.
 */
#include "sqlbuild.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "drvcodes.h"
#include "filterlist.h"
#include "keys.h"
#include "vendor.h"

namespace sqldrv {
namespace {

// Capacities leave out the terminator, so the first block is 2048 bytes for 2047 characters.
constexpr std::uint32_t kGrowth = 2047;

DRVDesc* Desc(const SqlBuildContext* c) {
    return DriverOf(c->db)->desc;
}

// Columns with other rights values are left out of INSERT lists, and a table made up solely of
// them cannot be inserted into.
bool Writable(const FLDDesc& f) {
    return f.rights == 0 || f.rights == 3;
}

// NULL is settled first: two NULLs are equal and a NULL differs from a value, whatever bytes lie
// under it. Two values are compared as raw bytes over the field's full length.
bool Differ(const FLDDesc& f, const void* a, const void* b) {
    const std::int16_t na = FieldNull(a, f), nb = FieldNull(b, f);
    if ((na == -1) != (nb == -1)) return true;
    if (na == -1) return false;
    return std::memcmp(static_cast<const std::uint8_t*>(a) + f.offset,
                       static_cast<const std::uint8_t*>(b) + f.offset, f.length) != 0;
}

// A field's name as generated SQL writes it.
DBIResult AppendFieldName(const FLDDesc& f, SqlBuildContext* c) {
    char name[2 * DBI_NAME_LEN + 8];
    DRVDesc* desc = Desc(c);
    // The driver writes the name only when nameWriting is set; otherwise it goes in as it stands.
    if (desc->fld->nameWriting) {
        if (DBIResult rc = desc->CopyNameIfAny(name, f.name)) return rc;
    } else {
        std::snprintf(name, sizeof name, "%s", f.name);
    }
    return AppendSqlText(name, c);
}

DBIResult AppendObjectName(const char* text, SqlBuildContext* c) {
    char name[2 * DBI_PATH_LEN + 8];
    if (DBIResult rc = Desc(c)->CopyName(name, text)) return rc;
    return AppendSqlText(name, c);
}

DBIResult AppendMarker(SqlBuildContext* c) {
    char marker[16];
    // The count rises before use, so the first marker is number 1. Numbers run on through the
    // whole statement: an UPDATE with two SET fields and a one-field key uses 1, 2 and 3, and
    // values have to be bound in that order.
    if (DBIResult rc = FormatParamMarker(marker, 0, static_cast<std::uint16_t>(++c->params)))
        return rc;
    return AppendSqlText(marker, c);
}

DBIResult CountedAnd(SqlBuildContext* c) {
    // Writes nothing for the first condition after WHERE, AND or OR, since those words reset the
    // count to 0. Two key conditions in a row thus come out joined by a single AND.
    if (c->conjunctions++) return AppendSqlText(" AND ", c);
    return DBIERR_NONE;
}

// "name = marker" or "name IS NULL ".
DBIResult AppendEquality(const FLDDesc& f, const void* record, const char* equals,
                         SqlBuildContext* c) {
    if (DBIResult rc = AppendFieldName(f, c)) return rc;
    // An equals sign never matches NULL in SQL, so a NULL value becomes a test of its own. It uses
    // no marker, and whoever binds the values has to skip the field too.
    if (FieldNull(record, f) == -1) return AppendSqlText(" IS NULL ", c);
    if (DBIResult rc = AppendSqlText(equals, c)) return rc;
    return AppendMarker(c);
}

DBIResult WriteInsert(const void* record, SqlBuildContext* c) {
    InsertField fields[512];
    std::uint16_t n = 0;
    // fields has room for 512 entries, and InsertShape may fill one for each column without
    // checking.
    if (c->columnCount > 512) return DBIERR_INTERNAL;
    if (DBIResult rc = InsertShape(fields, &n, *c, record)) return rc;
    if (DBIResult rc = AppendSqlText(" (", c)) return rc;
    for (std::uint16_t i = 0; i < n; ++i) {
        if (i && AppendSqlText(",", c)) return DBIERR_NOMEMORY;
        if (DBIResult rc = AppendFieldName(c->fields[fields[i].index], c)) return rc;
        if (DBIResult rc = AppendSqlText(" ", c)) return rc;
    }
    if (DBIResult rc = AppendSqlText(")  VALUES (", c)) return rc;
    // Follows the same order as the names above, so values and columns pair up. For A with a value
    // and B written as an explicit NULL, the text is " (A ,B )  VALUES (", a marker, ", NULL)".
    for (std::uint16_t i = 0; i < n; ++i) {
        if (i && AppendSqlText(", ", c)) return DBIERR_NOMEMORY;
        DBIResult rc = fields[i].marker ? AppendMarker(c) : AppendSqlText("NULL", c);
        if (rc) return rc;
    }
    return AppendSqlText(")", c);
}

DBIResult WriteSet(const void* newRecord, const void* oldRecord, SqlBuildContext* c) {
    std::uint16_t fields[512], n = 0;
    if (c->fieldCount > 512) return DBIERR_INTERNAL;
    // Settles the fields before any text is written, and guarantees at least one on success, so
    // SET is not left empty.
    if (DBIResult rc = SetShape(fields, &n, *c, newRecord, oldRecord)) return rc;
    if (DBIResult rc = AppendSqlText(" SET ", c)) return rc;
    for (std::uint16_t i = 0; i < n; ++i) {
        if (i && AppendSqlText(",", c)) return DBIERR_NOMEMORY;
        if (DBIResult rc = AppendFieldName(c->fields[fields[i]], c)) return rc;
        if (DBIResult rc = AppendSqlText("=", c)) return rc;
        if (DBIResult rc = AppendMarker(c)) return rc;
    }
    return DBIERR_NONE;
}

DBIResult WriteCompare(const void* record, SqlBuildContext* c) {
    // The columns count as one condition for the AND before them; the loop joins them with its own
    // first flag.
    if (DBIResult rc = CountedAnd(c)) return rc;
    bool first = true;
    for (std::uint16_t i = 0; i < c->columnCount; ++i) {
        const FLDDesc& f = c->fields[i];
        if (!Desc(c)->fld->IsSelectable(&f)) continue;
        if (!first && AppendSqlText(" AND ", c)) return DBIERR_NOMEMORY;
        first = false;
        if (DBIResult rc = AppendEquality(f, record, "=", c)) return rc;
    }
    return DBIERR_NONE;
}

DBIResult WriteKeyEquality(const IDXDesc* index, std::uint16_t keys, const void* record,
                           SqlBuildContext* c) {
    // Leaves the leading AND to the caller. keys may be smaller than the index's field count, in
    // which case only the leading key fields are tested.
    for (std::uint16_t k = 0; k < keys; ++k) {
        if (k && AppendSqlText(" AND ", c)) return DBIERR_NOMEMORY;
        // Key fields are numbered from 1, the fields array from 0.
        if (DBIResult rc = AppendEquality(c->fields[index->keyFields[k] - 1], record, "=", c))
            return rc;
    }
    return DBIERR_NONE;
}

bool IsKeyField(const IDXDesc* index, std::uint16_t field) {
    for (std::uint16_t k = 0; k < index->fieldCount; ++k)
        if (index->keyFields[k] == field) return true;
    return false;
}

// Finds the row by its old key and also requires the changed columns to hold their old values. If
// another user has altered one of those columns meanwhile, the condition no longer matches the
// row. Columns this change leaves alone are not tested.
DBIResult WriteKeyChanged(const void* newRecord, const void* oldRecord, const char* indexName,
                          SqlBuildContext* c) {
    const IDXDesc* index = nullptr;
    std::uint16_t keys = 0;
    if (DBIResult rc = KeyIndex(&index, &keys, indexName, 0, c->table)) return rc;
    if (DBIResult rc = CountedAnd(c)) return rc;
    if (DBIResult rc = WriteKeyEquality(index, keys, oldRecord, c)) return rc;
    DRVFLDDesc* fld = Desc(c)->fld;
    for (std::uint16_t i = 0; i < c->columnCount; ++i) {
        const FLDDesc& f = c->fields[i];
        // BLOB fields are kept out of the comparison, and key fields are skipped because the key
        // equality already tests them.
        if (!fld->IsSelectable(&f) || fld->IsBlobType(&f) || !Differ(f, newRecord, oldRecord) ||
            IsKeyField(index, static_cast<std::uint16_t>(i + 1)))
            continue;
        if (DBIResult rc = AppendSqlText(" AND ", c)) return rc;
        if (DBIResult rc = AppendEquality(f, oldRecord, "=", c)) return rc;
    }
    return DBIERR_NONE;
}

// The texts of a key part whose value is NULL, chosen by two bits.
const char* const kNullParts[] = {"0 = 1", "%s IS NULL", "%s IS NOT NULL", "1 = 1"};

// Compares a multi-field key in key order as a chain of OR terms, longest first. After the key (a,
// b) on fields A and B that admit no NULL, the text is ((A = a AND B> b) OR (A> a)), with a marker
// for each value. The values are thus bound as a, b, a; three key fields without NULLs take six
// markers.
DBIResult WriteKeyRange(const void* record, const char* indexName, std::uint16_t count, bool before,
                        bool inclusive, SqlBuildContext* c) {
    const IDXDesc* index = nullptr;
    std::uint16_t n = 0;
    if (DBIResult rc = KeyIndex(&index, &n, indexName, count, c->table)) return rc;
    if (DBIResult rc = CountedAnd(c)) return rc;
    const std::int32_t direction = before ? 1 : 0;
    // True when non-NULL values lie inside the range as seen from a NULL. That is the case with
    // nullsOrder 0 for a range after the key, and with nullsOrder 1 for one before it.
    const bool high = direction == Desc(c)->fld->nullsOrder;
    if (n > 1 && AppendSqlText("(", c)) return DBIERR_NOMEMORY;
    for (std::uint16_t i = n; i >= 1; --i) {
        // Equality with the whole key can be admitted only by the longest term; the shorter ones
        // stand for rows that already differ in an earlier field.
        const bool firstTerm = i == n;
        if (!firstTerm && AppendSqlText(" OR ", c)) return DBIERR_NOMEMORY;
        if (DBIResult rc = AppendSqlText("(", c)) return rc;
        for (std::uint16_t k = 1; k <= i; ++k) {
            const FLDDesc& f = c->fields[index->keyFields[k - 1] - 1];
            const bool equality = k < i;
            const bool notNull = f.validity != 0;
            if (k > 1 && AppendSqlText(" AND ", c)) return DBIERR_NOMEMORY;
            if (FieldNull(record, f) == -1) {
                // Here low says whether NULL rows themselves pass and high whether non-NULL ones
                // do. In a nullable equality part with high set, the result is "1 = 1", wider than
                // IS NULL. The extra rows are in the range anyway, since the shorter term ending
                // at this field takes non-NULL values. A column that admits no NULL has all its
                // rows on one side, so low follows high and the part is "1 = 1" or "0 = 1".
                const bool low = notNull ? high : (equality || (firstTerm && inclusive));
                char part[2 * DBI_NAME_LEN + 24];
                char name[2 * DBI_NAME_LEN + 8];
                if (Desc(c)->fld->nameWriting)
                    Desc(c)->CopyNameIfAny(name, f.name);
                else
                    std::snprintf(name, sizeof name, "%s", f.name);
                // Two of the texts have no place for the name; the surplus argument is then
                // ignored.
                std::snprintf(part, sizeof part, kNullParts[(high ? 2 : 0) | (low ? 1 : 0)], name);
                if (DBIResult rc = AppendSqlText(part, c)) return rc;
                // No marker was written for this part, so the binding has to leave out the same
                // value in each term where it occurs.
                continue;
            }
            if (equality) {
                if (DBIResult rc = AppendEquality(f, record, " = ", c)) return rc;
                continue;
            }
            // A column that admits NULL also passes when it is NULL, unless NULLs sort on the
            // side the range leaves out.
            const bool orNull = !notNull && !(high && k == 1);
            if (orNull) {
                if (AppendSqlText("(", c) || AppendFieldName(f, c) ||
                    AppendSqlText(" IS NULL OR ", c))
                    return DBIERR_NOMEMORY;
            }
            // Gives ">=" or "<=" in the inclusive longest term, and the bare sign with a blank
            // otherwise.
            char op[4] = {before ? '<' : '>', firstTerm && inclusive ? '=' : ' ', 0};
            if (DBIResult rc = AppendFieldName(f, c)) return rc;
            if (AppendSqlText(op, c) || AppendMarker(c)) return DBIERR_NOMEMORY;
            if (orNull && AppendSqlText(")", c)) return DBIERR_NOMEMORY;
        }
        if (DBIResult rc = AppendSqlText(")", c)) return rc;
    }
    return n > 1 ? AppendSqlText(")", c) : DBIERR_NONE;
}

DBIResult WriteOrderBy(const char* indexName, const char* direction, SqlBuildContext* c) {
    if (DBIResult rc = AppendSqlText(" ORDER BY ", c)) return rc;
    bool first = true;
    auto item = [&](const FLDDesc& f) {
        if (!first && AppendSqlText(", ", c)) return DBIERR_NOMEMORY;
        first = false;
        if (DBIResult rc = AppendFieldName(f, c)) return rc;
        // The direction follows each name because SQL applies it per column; one DESC at the end
        // would turn only the last.
        return AppendSqlText(direction, c);
    };
    // Without an index name the order runs over the comparable columns, not over the
    // record-address key that KeyIndex would pick.
    if (indexName) {
        IDXDesc* index = nullptr;
        std::uint16_t number = 0;
        if (DBIResult rc = FindTableIndex(&index, &number, false, indexName, c->table)) return rc;
        for (std::uint16_t k = 0; k < index->fieldCount; ++k)
            if (DBIResult rc = item(c->fields[index->keyFields[k] - 1])) return rc;
        return DBIERR_NONE;
    }
    for (std::uint16_t i = 0; i < c->columnCount; ++i)
        if (Desc(c)->fld->IsComparable(&c->fields[i]))
            if (DBIResult rc = item(c->fields[i])) return rc;
    return DBIERR_NONE;
}

bool Required(const CRTblDesc* table, std::uint16_t field) {
    // Field numbers count from 1 here. An entry for the field that is not required does not end
    // the search.
    for (std::uint16_t i = 0; i < table->validityCount; ++i)
        if (table->validity[i].fieldNumber == field && table->validity[i].required) return true;
    return false;
}

DBIResult WriteColumnDefs(const CRTblDesc* table, SqlBuildContext* c) {
    DRVDesc* desc = Desc(c);
    for (std::uint16_t i = 0; i < table->fieldCount; ++i) {
        const FLDDesc& f = table->fields[i];
        // The length is measured within the array, so a name filling it without a terminator does
        // not run on.
        const std::size_t length = strnlen(f.name, sizeof f.name);
        // A column name goes into the text only when it is a valid identifier.
        if (length == 0 || length > desc->maxIdentifier ||
            desc->CheckIdentifier(nullptr, f.name, GetLanguageDriver(nullptr, c->db)))
            return DBIERR_INVALIDFIELDNAME;
        if (i && AppendSqlText(",", c)) return DBIERR_NOMEMORY;
        if (DBIResult rc = AppendFieldName(f, c)) return rc;
        char type[64];
        if (DBIResult rc = desc->fld->ColumnTypeText(
                type, &f, Required(table, static_cast<std::uint16_t>(i + 1)) ? 1 : 0))
            return rc;
        if (DBIResult rc = AppendSqlText(type, c)) return rc;
    }
    return DBIERR_NONE;
}

// The names of the fields a packed array of u16 field numbers gives.
DBIResult WriteFieldList(const void* numbers, std::uint16_t n, const FLDDesc* fields,
                         std::uint16_t fieldCount, SqlBuildContext* c) {
    for (std::uint16_t k = 0; k < n; ++k) {
        std::uint16_t number = 0;
        // The array is packed and may start at an odd address, so each number is copied out
        // instead of being read through a pointer.
        std::memcpy(&number, static_cast<const std::uint8_t*>(numbers) + k * sizeof number,
                    sizeof number);
        // Checked before indexing, as 0 or a number past the end would reach outside fields. With
        // numbers 3 and 1 the list names fields[2] and then fields[0].
        if (number < 1 || number > fieldCount) return DBIERR_INVALIDPARAM;
        if (k && AppendSqlText(",", c)) return DBIERR_NOMEMORY;
        if (DBIResult rc = AppendFieldName(fields[number - 1], c)) return rc;
    }
    return DBIERR_NONE;
}

DBIResult WritePrimaryKey(const CRTblDesc* table, SqlBuildContext* c) {
    for (std::uint16_t i = 0; i < table->indexCount; ++i) {
        const IDXDesc& x = table->indexes[i];
        // The first index marked primary is written and ends the loop; without one nothing is
        // added. The text begins with a comma, so it belongs behind the column definitions.
        if (!x.primary) continue;
        if (AppendSqlText(", CONSTRAINT ", c) || AppendObjectName(x.name, c) ||
            AppendSqlText("  PRIMARY KEY (", c))
            return DBIERR_NOMEMORY;
        if (DBIResult rc =
                WriteFieldList(x.keyFields, x.fieldCount, table->fields, table->fieldCount, c))
            return rc;
        return AppendSqlText(")", c);
    }
    return DBIERR_NONE;
}

DBIResult WriteForeignKeys(const CRTblDesc* table, SqlBuildContext* c) {
    for (std::uint16_t i = 0; i < table->refIntegrityCount; ++i) {
        const RINTDesc& r = table->refIntegrity[i];
        if (r.name[0] && (AppendSqlText(", CONSTRAINT ", c) || AppendObjectName(r.name, c)))
            return DBIERR_NOMEMORY;
        if (AppendSqlText(" FOREIGN KEY (", c)) return DBIERR_NOMEMORY;
        if (DBIResult rc =
                WriteFieldList(r.thisFields, r.fieldCount, table->fields, table->fieldCount, c))
            return rc;
        if (AppendSqlText(") REFERENCES ", c) || AppendObjectName(r.otherTable, c) ||
            AppendSqlText("( ", c))
            return DBIERR_NOMEMORY;
        // The referenced names: the table's own for a reference to itself.
        const bool self = std::strcmp(r.otherTable, table->tableName) == 0;
        TableDesc* other = nullptr;
        FLDDesc* fields = table->fields;
        std::uint16_t count = table->fieldCount;
        if (!self) {
            // The other table's description is held while its field names are written.
            if (DBIResult rc = AcquireTableDesc(&other, r.otherTable, Fields(c->db)->metaCache))
                return rc;
            GetTableFields(&fields, &count, nullptr, other);
        }
        const DBIResult rc = WriteFieldList(r.otherFields, r.fieldCount, fields, count, c);
        // Released before the result is looked at, so a failed field list does not keep the
        // description in use.
        if (other) ReleaseTableDesc(other, Fields(c->db)->metaCache);
        if (rc) return rc;
        if (AppendSqlText(")", c)) return DBIERR_NOMEMORY;
        // Other qualifier values add no text, which leaves the server's default action for
        // deletes.
        if (r.deleteQualifier == 1 && AppendSqlText(" ON DELETE CASCADE ", c))
            return DBIERR_NOMEMORY;
    }
    return DBIERR_NONE;
}

DBIResult WriteInsertSelect(const char* source, const char* target, SqlBuildContext* c) {
    std::uint16_t readOnly = 0;
    for (std::uint16_t i = 0; i < c->columnCount; ++i) readOnly += !Writable(c->fields[i]);
    // With no writable column there would be nothing to name. A column count of 0 passes this test
    // and takes the SELECT * form below.
    if (c->columnCount && readOnly == c->columnCount) return DBIERR_INTERNAL;
    if (AppendSqlText("INSERT INTO ", c) || AppendObjectName(target, c)) return DBIERR_NOMEMORY;
    if (readOnly == 0)
        return AppendSqlText(" SELECT * FROM ", c) || AppendObjectName(source, c) ? DBIERR_NOMEMORY
                                                                                  : DBIERR_NONE;
    // Called for both the INSERT list and the SELECT list, so the two agree in order and number.
    // With five columns of which one is read-only, the same four names appear twice.
    auto names = [&]() -> DBIResult {
        bool first = true;
        for (std::uint16_t i = 0; i < c->columnCount; ++i) {
            if (!Writable(c->fields[i])) continue;
            if (!first && AppendSqlText(",", c)) return DBIERR_NOMEMORY;
            first = false;
            if (DBIResult rc = AppendFieldName(c->fields[i], c)) return rc;
            if (DBIResult rc = AppendSqlText(" ", c)) return rc;
        }
        return DBIERR_NONE;
    };
    if (AppendSqlText(" (", c) || names() || AppendSqlText(") SELECT ", c) || names() ||
        AppendSqlText(" FROM ", c) || AppendObjectName(source, c))
        return DBIERR_NOMEMORY;
    return DBIERR_NONE;
}

// Walks the words of a program. An opcode has to take exactly its own arguments, otherwise an
// argument would next be read as an opcode.
struct Reader {
    const OpWord* p;
    OpWord Next() { return *p++; }
    template <typename T> T* Pointer() { return reinterpret_cast<T*>(*p++); }
    std::uint16_t Number() { return static_cast<std::uint16_t>(*p++ & 0xFFFF); }
};

// Opcodes that name columns call this after taking their arguments. A context built without a
// table has null fields, which the writers would follow.
DBIResult NeedTable(const SqlBuildContext* c) {
    return c->table && c->fields ? DBIERR_NONE : DBIERR_INVALIDPARAM;
}

} // namespace

// A failed allocation leaves text_ null and the capacity unset; Append then answers
// DBIERR_NOMEMORY.
QString::QString() : text_(static_cast<char*>(_OsMalloc(kGrowth + 1))) {
    if (text_) {
        *text_ = '\0';
        capacity_ = kGrowth;
    }
}

QString::~QString() {
    _OsFree(text_);
}

DBIResult QString::Append(const char* text) {
    if (!text_) return DBIERR_NOMEMORY;
    const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(text));
    if (used_ + n > capacity_) {
        // Grows by the larger of the step and the new text, so the result fits. With 2000 of 2047
        // used, 100 more characters raise the capacity to 4094; 3000 more raise it to 5047.
        const std::uint32_t grown = capacity_ + (n > kGrowth - 1 ? n : kGrowth);
        auto* block = static_cast<char*>(_OsRealloc(text_, grown + 1));
        // text_ still points to the old block here, so the destructor can free it.
        if (!block) return DBIERR_NOMEMORY;
        text_ = block;
        capacity_ = grown;
    }
    // Copies the terminator as well, so the text is a complete string after each append. The
    // source must not lie in this buffer, since growing may have moved it.
    std::memcpy(text_ + used_, text, n + 1);
    used_ += n;
    return DBIERR_NONE;
}

DBIResult AppendSqlText(const char* text, SqlBuildContext* c) {
    return c->text.Append(text);
}

DBIResult MakeOpcodeList(std::uint16_t count, OpWord** list, const OpWord* words) {
    *list = static_cast<OpWord*>(_OsMalloc((count + 1u) * sizeof(OpWord)));
    if (!*list) return DBIERR_NOMEMORY;
    std::memcpy(*list, words, count * sizeof(OpWord));
    (*list)[count] = kSqlEnd;
    return DBIERR_NONE;
}

DBIResult LoadContextLayout(SqlBuildContext* c) {
    // A program without a table is allowed, as transaction statements need none.
    if (!c->table) return DBIERR_NONE;
    RecordLayout layout{};
    if (DBIResult rc = DescribeRecordLayout(&layout, kLayoutNativeKeys, nullptr, c->table))
        return rc;
    c->fields = layout.fields;
    if (DBIResult rc = GetTableDescCount(&c->fieldCount, 7, c->table)) return rc;
    return GetTableDescCount(&c->columnCount, 18, c->table);
}

DBIResult KeyIndex(const IDXDesc** index, std::uint16_t* keys, const char* name,
                   std::uint16_t count, TableDesc* table) {
    IDXDesc* found = nullptr;
    if (name) {
        std::uint16_t number = 0;
        if (DBIResult rc = FindTableIndex(&found, &number, false, name, table)) return rc;
    } else {
        GetRecordAddressIndex(&found, table);
    }
    // A table may lack a record-address index, so the absence of a name can end here.
    if (!found) return DBIERR_INTERNAL;
    *index = found;
    *keys = count == 0 || count > found->fieldCount ? found->fieldCount : count;
    return DBIERR_NONE;
}

// Bit k stands for the k-th key field, not for the field's number. With an index over fields 4 and
// 2 and a NULL in field 2, the result is 2. All fields of the index are tested, even when a
// statement uses just the leading ones.
DBIResult KeyNullBits(std::uint16_t* bits, const IDXDesc* index, const void* record,
                      TableDesc* table) {
    *bits = 0;
    RecordLayout layout{};
    if (DBIResult rc = DescribeRecordLayout(&layout, kLayoutNativeKeys, nullptr, table)) return rc;
    for (std::uint16_t k = 0; k < index->fieldCount; ++k)
        if (FieldNull(record, layout.fields[index->keyFields[k] - 1]) == -1)
            *bits = static_cast<std::uint16_t>(*bits | 1u << k);
    return DBIERR_NONE;
}

// A value gets a marker, and a NULL is either written out or left away. out needs room for
// columnCount entries. Success yields at least one entry.
DBIResult InsertShape(InsertField* out, std::uint16_t* count, const SqlBuildContext& c,
                      const void* record) {
    *count = 0;
    std::uint16_t writable = 0;
    for (std::uint16_t i = 0; i < c.columnCount; ++i) {
        const FLDDesc& f = c.fields[i];
        if (!Writable(f)) continue;
        ++writable;
        if (FieldNull(record, f) != -1)
            out[(*count)++] = {i, true};
        else if (InsertExplicitNull(&f))
            out[(*count)++] = {i, false};
    }
    if (*count) return DBIERR_NONE;
    if (!writable) return DBIERR_INTERNAL;
    // Every value is NULL: one column is written as NULL, one without a default if there is one.
    VCHKDesc* checks = nullptr;
    std::uint16_t checkCount = 0;
    GetValidityChecks(&checks, &checkCount, c.table);
    auto hasDefault = [&](std::uint16_t field) {
        for (std::uint16_t k = 0; k < checkCount; ++k)
            if (checks[k].fieldNumber == field) return checks[k].hasDefault != 0;
        return false;
    };
    std::int32_t chosen = -1, lastDefaulted = -1;
    for (std::uint16_t i = 0; i < c.columnCount && chosen < 0; ++i) {
        if (!Writable(c.fields[i])) continue;
        if (!hasDefault(static_cast<std::uint16_t>(i + 1)))
            chosen = i;
        else
            lastDefaulted = i;
    }
    // There is at least one writable column here, so if none was chosen, lastDefaulted is set.
    // With defaults on the first two of three writable columns the third is chosen; with defaults
    // on all three it is also the third.
    if (chosen < 0) chosen = lastDefaulted;
    out[(*count)++] = {static_cast<std::uint16_t>(chosen), false};
    return DBIERR_NONE;
}

// Lists the fields for SET by their index from 0. out needs room for fieldCount entries, and a
// field enters once even if both conditions hold.
DBIResult SetShape(std::uint16_t* out, std::uint16_t* count, const SqlBuildContext& c,
                   const void* newRecord, const void* oldRecord) {
    *count = 0;
    DRVFLDDesc* fld = DriverOf(c.db)->desc->fld;
    std::int32_t lastAssignable = -1;
    for (std::uint16_t i = 0; i < c.fieldCount; ++i) {
        const FLDDesc& f = c.fields[i];
        const bool always = fld->IsAlwaysUpdated(&f) != 0;
        const bool changed = Differ(f, newRecord, oldRecord);
        if (always) lastAssignable = i;
        // A changed field that is neither a BLOB nor accepted by IsAlwaysUpdated stops the whole
        // update, so the change is not dropped silently.
        if (!always && !fld->IsBlobType(&f) && changed) return 0x270C;
        // Despite its name, IsAlwaysUpdated does not put a field in the list by itself: the field
        // also has to differ. The filter can add fields regardless of change, which is the way in
        // for BLOB fields.
        if ((always && changed) || (c.filter && c.filter->Check(&f, newRecord) == 0))
            out[(*count)++] = i;
    }
    if (*count) return DBIERR_NONE;
    if (lastAssignable < 0) return 0x2E9D;
    // Nothing changed, so one field is set to the value it has in the new record, just to give the
    // statement a valid SET clause.
    out[(*count)++] = static_cast<std::uint16_t>(lastAssignable);
    return DBIERR_NONE;
}

// Runs until kSqlEnd or the first error. Text appended before an error stays in the context, so
// the caller has to discard it.
DBIResult RunSqlProgram(SqlBuildContext* c, const OpWord* words) {
    Reader r{words};
    for (;;) {
        DBIResult rc = DBIERR_NONE;
        switch (r.Next()) {
        case kSqlList: {
            const auto* nested = r.Pointer<const OpWord>();
            if (nested) {
                ++c->depth;
                // The nested program shares the context, so markers and conditions count on from
                // here. Its kSqlEnd ends just the inner run, and a null list is passed over.
                rc = RunSqlProgram(c, nested);
                --c->depth;
            }
            break;
        }
        case kSqlEnd:
            return DBIERR_NONE;
        case kSqlFieldFilter:
            // Writes no text and acts on later words, so it has to come before kSqlSetChanged to
            // have an effect there.
            c->filter = r.Pointer<SqlFieldFilter>();
            break;
        case kSqlFilters:
            // The pointer is taken from the program even when it is null, which keeps the reading
            // in step.
            if (auto* list = r.Pointer<SQLFilterList>()) rc = list->WriteServerSql(c);
            break;
        case kSqlInsertInto:
            rc = AppendSqlText("INSERT INTO ", c);
            break;
        case kSqlInsertValues: {
            const void* record = r.Pointer<const void>();
            if (!(rc = NeedTable(c))) rc = WriteInsert(record, c);
            break;
        }
        case kSqlUpdate:
            rc = AppendSqlText("UPDATE ", c);
            break;
        case kSqlSetChanged: {
            const void* newRecord = r.Pointer<const void>();
            const void* oldRecord = r.Pointer<const void>();
            if (!(rc = NeedTable(c))) rc = WriteSet(newRecord, oldRecord, c);
            break;
        }
        case kSqlSetField: {
            // The record is not needed for the text, but its word has to be taken or the field
            // number would be read from it.
            r.Pointer<const void>();
            const std::uint16_t field = r.Number();
            if (!(rc = NeedTable(c))) {
                if (field < 1 || field > c->columnCount)
                    rc = DBIERR_INVALIDPARAM;
                else if (!(rc = AppendSqlText(" SET ", c)) &&
                         !(rc = AppendFieldName(c->fields[field - 1], c)) &&
                         !(rc = AppendSqlText("=", c)))
                    rc = AppendMarker(c);
            }
            break;
        }
        case kSqlDeleteFrom:
            rc = AppendSqlText("DELETE FROM ", c);
            break;
        case kSqlSelect:
            rc = AppendSqlText("SELECT ", c);
            break;
        case kSqlCountAll:
            rc = AppendSqlText("COUNT(*) ", c);
            break;
        case kSqlAllColumns:
            if (!(rc = NeedTable(c)))
                for (std::uint16_t i = 0; i < c->columnCount && !rc; ++i) {
                    if (i) rc = AppendSqlText(",", c);
                    if (!rc) rc = AppendFieldName(c->fields[i], c);
                    if (!rc) rc = AppendSqlText(" ", c);
                }
            break;
        case kSqlFieldName: {
            const std::uint16_t field = r.Number();
            if (!(rc = NeedTable(c))) {
                rc = field < 1 || field > c->columnCount ? DBIERR_INVALIDPARAM
                                                         : AppendFieldName(c->fields[field - 1], c);
            }
            break;
        }
        case kSqlColumnDefs:
            rc = WriteColumnDefs(r.Pointer<const CRTblDesc>(), c);
            break;
        case kSqlFrom:
            rc = AppendSqlText(" FROM ", c);
            break;
        case kSqlTableName:
            // Needs the table but not its fields, so it makes its own test instead of calling
            // NeedTable.
            rc = c->table ? AppendObjectName(c->table->name, c) : DBIERR_INVALIDPARAM;
            break;
        case kSqlIndexHint:
            rc = SqlIndexHint(r.Pointer<const char>(), c);
            break;
        case kSqlWhere:
            // Without the reset, a count left from an earlier clause would put an AND straight
            // behind WHERE.
            c->conjunctions = 0;
            rc = AppendSqlText(" WHERE ", c);
            break;
        case kSqlAfterKey:
        case kSqlAfterKeyIncl:
        case kSqlBeforeKeyIncl:
        case kSqlBeforeKey: {
            // The opcode is the word just taken, so it has to be fetched before the arguments move
            // the reader on.
            const OpWord op = r.p[-1];
            const void* record = r.Pointer<const void>();
            const char* index = r.Pointer<const char>();
            const std::uint16_t count = r.Number();
            if (!(rc = NeedTable(c)))
                rc = WriteKeyRange(record, index, count,
                                   op == kSqlBeforeKeyIncl || op == kSqlBeforeKey,
                                   op == kSqlAfterKeyIncl || op == kSqlBeforeKeyIncl, c);
            break;
        }
        case kSqlCompareFields: {
            const void* record = r.Pointer<const void>();
            if (!(rc = NeedTable(c))) rc = WriteCompare(record, c);
            break;
        }
        case kSqlKeyEquals: {
            const void* record = r.Pointer<const void>();
            const char* name = r.Pointer<const char>();
            const std::uint16_t count = r.Number();
            const IDXDesc* index = nullptr;
            std::uint16_t keys = 0;
            // The index is looked up before CountedAnd, so a failed lookup adds neither text nor a
            // counted condition.
            if (!(rc = NeedTable(c)) && !(rc = KeyIndex(&index, &keys, name, count, c->table)) &&
                !(rc = CountedAnd(c)))
                rc = WriteKeyEquality(index, keys, record, c);
            break;
        }
        case kSqlKeyEqualsChanged: {
            const void* newRecord = r.Pointer<const void>();
            const void* oldRecord = r.Pointer<const void>();
            const char* name = r.Pointer<const char>();
            if (!(rc = NeedTable(c))) rc = WriteKeyChanged(newRecord, oldRecord, name, c);
            break;
        }
        case kSqlOrderAsc:
        case kSqlOrderDesc: {
            const OpWord op = r.p[-1];
            const char* name = r.Pointer<const char>();
            if (!(rc = NeedTable(c)))
                rc = WriteOrderBy(name, op == kSqlOrderAsc ? " ASC " : " DESC ", c);
            break;
        }
        case kSqlAnd:
            // The operator written here already joins the next condition; the reset keeps
            // CountedAnd from writing a second one.
            c->conjunctions = 0;
            rc = AppendSqlText(" AND ", c);
            break;
        case kSqlOr:
            c->conjunctions = 0;
            rc = AppendSqlText(" OR ", c);
            break;
        case kSqlText:
            rc = AppendSqlText(r.Pointer<const char>(), c);
            break;
        case kSqlBeginTran:
            rc = SqlBeginTran(c);
            break;
        case kSqlCommitTran:
            rc = SqlCommitTran(c);
            break;
        case kSqlRollbackTran:
            rc = SqlRollbackTran(c);
            break;
        case kSqlSaveTran:
            rc = SqlSaveTran(c);
            break;
        case kSqlRollbackSaveTran:
            rc = SqlRollbackSaveTran(c);
            break;
        case kSqlReadOnlyTran:
            rc = SqlReadOnlyTran(c);
            break;
        case kSqlLockTable:
            rc = SqlLockTable(r.Pointer<const char>(), c);
            break;
        case kSqlInsertSelect: {
            const char* source = r.Pointer<const char>();
            const char* target = r.Pointer<const char>();
            if (!(rc = NeedTable(c))) rc = WriteInsertSelect(source, target, c);
            break;
        }
        case kSqlRename: {
            const char* first = r.Pointer<const char>();
            const char* second = r.Pointer<const char>();
            // The program gives the two names in the opposite order to the function's parameters;
            // the same holds for kSqlDropIndex.
            rc = SqlRenameTable(second, first, c);
            break;
        }
        case kSqlCreateTable:
            if (!(rc = AppendSqlText(" CREATE TABLE ", c)))
                rc = AppendObjectName(r.Pointer<const char>(), c);
            break;
        case kSqlDropTable:
            if (!(rc = AppendSqlText(" DROP TABLE ", c)))
                rc = AppendObjectName(r.Pointer<const char>(), c);
            break;
        case kSqlCreateIndex: {
            const auto* table = r.Pointer<const CRTblDesc>();
            const std::uint16_t number = r.Number();
            rc = SqlCreateIndex(number, table, c);
            break;
        }
        case kSqlDropIndex: {
            const char* first = r.Pointer<const char>();
            const char* second = r.Pointer<const char>();
            rc = SqlDropIndex(second, first, c);
            break;
        }
        case kSqlProcedureCall: {
            const char* name = r.Pointer<const char>();
            const std::uint16_t count = r.Number();
            const auto* params = r.Pointer<const ParameterRecord>();
            rc = SqlProcedureCall(params, count, name, c);
            break;
        }
        case kSqlOpen:
            rc = AppendSqlText(" ( ", c);
            break;
        case kSqlClose:
            rc = AppendSqlText(" ) ", c);
            break;
        case kSqlPrimaryKey:
            rc = WritePrimaryKey(r.Pointer<const CRTblDesc>(), c);
            break;
        case kSqlForeignKeys:
            rc = WriteForeignKeys(r.Pointer<const CRTblDesc>(), c);
            break;
        // Just the one word is passed over, so a new opcode with arguments needs a case of its own
        // that takes them.
        default:
            break; // any other word is skipped
        }
        if (rc) return rc;
    }
}

// On success the caller owns *text and frees it with _OsFree; on failure it is null.
DBIResult BuildSql(DbObj* db, TableDesc* table, char** text, std::initializer_list<OpWord> words) {
    *text = nullptr;
    auto* c = new (std::nothrow) SqlBuildContext{db, table, nullptr, {}, nullptr, 0, 0, 0, 0, 0};
    if (!c) return DBIERR_NOMEMORY;
    DBIResult rc = c->text.Valid() ? LoadContextLayout(c) : DBIERR_NOMEMORY;
    OpWord* program = nullptr;
    // Words are copied so that the program is sure to end with kSqlEnd, which RunSqlProgram
    // depends on to stop.
    if (!rc) rc = MakeOpcodeList(static_cast<std::uint16_t>(words.size()), &program, words.begin());
    if (!rc) rc = RunSqlProgram(c, program);
    _OsFree(program);
    if (!rc) {
        // The text is copied out because the context's buffer goes away with the delete below; n +
        // 1 takes the terminator along.
        const std::uint32_t n = c->text.Length();
        *text = static_cast<char*>(_OsMalloc(n + 1));
        if (*text)
            std::memcpy(*text, c->text.Text(), n + 1);
        else
            rc = DBIERR_NOMEMORY;
    }
    delete c;
    return rc;
}

} // namespace sqldrv
