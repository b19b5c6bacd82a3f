/*
 * Runs SQL text through a statement object driven by a small bind program: a run of words, each
 * opcode followed by its operands, read until kBindEnd or the first error. Opcodes set the table,
 * bind values from records, execute, and collect columns, row counts or converted rows. Parameters
 * are bound strictly in sequence, so program order must match marker order in the text, and the
 * table opcode must precede those that need a layout. One entry point prepares, runs and normally
 * releases a statement in one call; the other two split this into a single preparation and
 * repeated runs with fresh programs.
 */
#include "execsql.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "drvcodes.h"
#include "filterlist.h"
#include "keys.h"
#include "sqlbuild.h"
#include "statement.h"

namespace sqldrv {
namespace {

// State that lasts for one run of a program and is shared with its nested lists, so a table set
// inside a nested list still holds after that list ends.
struct BindContext {
    QXStmt* statement;
    TableDesc* table = nullptr;
    // Set once the program has given the statement to the caller; ExecSql then leaves it open,
    // provided the whole program succeeded.
    bool handedOut = false;
};

// Reads move forward only and have no bound, so an opcode must consume exactly its own operands,
// even unused ones, or the next operand is taken for an opcode.
struct Reader {
    const OpWord* p;
    OpWord Next() { return *p++; }
    template <typename T> T* Pointer() { return reinterpret_cast<T*>(*p++); }
    // Keeps the low 16 bits of the word, so 0x10002 reads as 2.
    std::uint16_t Number() { return static_cast<std::uint16_t>(*p++ & 0xFFFF); }
};

// The builder's view of the bound table, so that the shapes agree with the text.
DBIResult Shape(SqlBuildContext* s, const BindContext& c) {
    s->db = c.statement->Database();
    s->table = c.table;
    if (!c.table) return DBIERR_INVALIDPARAM;
    return LoadContextLayout(s);
}

DBIResult Bind(const BindContext& c, const void* record, const FLDDesc& field) {
    return c.statement->BindNextParam(record, &field);
}

// The bound table's fields in the builder's layout (kind 2), for the key opcodes: a key
// binding needs no more of the builder's context.
DBIResult KeyLayout(const FLDDesc** fields, const BindContext& c) {
    if (!c.table) return DBIERR_INVALIDPARAM;
    RecordLayout layout{};
    if (DBIResult rc = DescribeRecordLayout(&layout, kLayoutNativeKeys, nullptr, c.table))
        return rc;
    *fields = layout.fields;
    return DBIERR_NONE;
}

// Binds the first keys fields of the index in index order. keyFields holds 1-based field numbers,
// hence the - 1. A NULL value (indicator -1) binds nothing, so the text must carry no marker for
// it or later values would shift onto the wrong markers.
DBIResult BindKeys(const BindContext& c, const FLDDesc* fields, const IDXDesc* index,
                   std::uint16_t keys, const void* record) {
    for (std::uint16_t k = 0; k < keys; ++k) {
        const FLDDesc& f = fields[index->keyFields[k] - 1];
        if (FieldNull(record, f) == -1) continue;
        if (DBIResult rc = Bind(c, record, f)) return rc;
    }
    return DBIERR_NONE;
}

// Settles which index and how many of its leading fields to use. With a given index of 3 fields, a
// count of 2 yields 2, while 0 or 5 yields all 3; without one, KeyIndex chooses from the table.
DBIResult IndexArgument(const IDXDesc** index, std::uint16_t* keys, const IDXDesc* given,
                        std::uint16_t count, TableDesc* table) {
    if (!given) return KeyIndex(index, keys, nullptr, count, table);
    *index = given;
    *keys = count == 0 || count > given->fieldCount ? given->fieldCount : count;
    return DBIERR_NONE;
}

// Completes the target row from two origins: fields with rights 1 are converted from the
// statement's result, the others come from the source record. Source and target may be the same
// record, in which case only the converted and hidden fields are written.
DBIResult CopyRow(const BindContext& c, const void* source, void* target) {
    TableDesc* t = c.table;
    if (!t) return DBIERR_INVALIDPARAM;
    auto* to = static_cast<std::uint8_t*>(target);
    const auto* from = static_cast<const std::uint8_t*>(source);
    for (std::uint16_t i = 0; i < t->realFieldCount; ++i) {
        const FLDDesc& f = t->fields[i];
        if (f.rights == 1) {
            if (DBIResult rc = c.statement->ConvertColumn(target, &f)) return rc;
        } else if (source != target) {
            // The two-byte NULL indicator is copied first and the value only when it is not NULL,
            // so a NULL field leaves the target's old value bytes in place.
            std::memcpy(to + f.nullOffset, from + f.nullOffset, 2);
            if (FieldNull(from, f) != -1) std::memcpy(to + f.offset, from + f.offset, f.length);
        }
    }
    // Hidden fields follow the real ones, numbered realFieldCount + 1 to fieldCount, and repeat
    // another field's value. They are filled last and from the target, so that they pick up values
    // just converted above; one without a source is skipped.
    for (std::uint16_t n = static_cast<std::uint16_t>(t->realFieldCount + 1); n <= t->fieldCount;
         ++n) {
        std::uint16_t sourceField = 0;
        if (GetHiddenFieldSource(&sourceField, n, t)) continue;
        const FLDDesc& hidden = t->fields[n - 1];
        const FLDDesc& original = t->fields[sourceField - 1];
        std::memcpy(to + hidden.nullOffset, to + original.nullOffset, 2);
        std::memcpy(to + hidden.offset, to + original.offset, hidden.length);
    }
    return DBIERR_NONE;
}

DBIResult RunBindProgram(BindContext& c, const OpWord* words) {
    Reader r{words};
    QXStmt* st = c.statement;
    for (;;) {
        DBIResult rc = DBIERR_NONE;
        switch (r.Next()) {
        case kBindList: {
            const auto* nested = r.Pointer<const OpWord>();
            // The nested list's own kBindEnd ends only that list; reading then goes on here. A
            // null pointer stands for an empty list.
            if (nested) rc = RunBindProgram(c, nested);
            break;
        }
        case kBindEnd:
            return DBIERR_NONE;
        case kBindTable:
            c.table = r.Pointer<TableDesc>();
            break;
        case kBindSetTable:
            rc = st->SetTable(r.Pointer<TableDesc>());
            break;
        case kBindFilters:
            if (auto* list = r.Pointer<SQLFilterList>()) rc = list->BindServerParams(st);
            break;
        case kBindInsert: {
            const void* record = r.Pointer<const void>();
            SqlBuildContext s{};
            InsertField fields[512];
            std::uint16_t n = 0;
            // Each step runs only if the one before returned zero, and rc keeps the first failure.
            // Fields without a marker are passed over, since the text has no parameter for them.
            if (!(rc = Shape(&s, c)) && !(rc = InsertShape(fields, &n, s, record)))
                for (std::uint16_t i = 0; i < n && !rc; ++i)
                    if (fields[i].marker) rc = Bind(c, record, s.fields[fields[i].index]);
            break;
        }
        case kBindArrayInsert: {
            const std::uint16_t rows = r.Number();
            SqlBuildContext s{};
            if (!(rc = Shape(&s, c))) {
                std::uint16_t number = 0;
                // Describes parameters without binding values. Numbers count only the fields
                // taken: with rights 0, 1, 3 the first and third fields become parameters 1 and 2.
                // The block for the rows is made after the descriptions are complete.
                for (std::uint16_t i = 0; i < s.columnCount && !rc; ++i)
                    if (s.fields[i].rights == 0 || s.fields[i].rights == 3)
                        rc = st->SetParamDesc(&s.fields[i], ++number);
                if (!rc) rc = st->MakeParamBlock(rows);
            }
            break;
        }
        case kBindSet: {
            const void* newRecord = r.Pointer<const void>();
            const void* oldRecord = r.Pointer<const void>();
            SqlBuildContext s{};
            std::uint16_t fields[512], n = 0;
            if (!(rc = Shape(&s, c)) && !(rc = SetShape(fields, &n, s, newRecord, oldRecord)))
                for (std::uint16_t i = 0; i < n && !rc; ++i)
                    rc = Bind(c, newRecord, s.fields[fields[i]]);
            break;
        }
        case kBindCompare: {
            const void* record = r.Pointer<const void>();
            SqlBuildContext s{};
            if (!(rc = Shape(&s, c))) {
                DRVFLDDesc* fld = DriverOf(st->Database())->desc->fld;
                std::uint16_t bound = 0;
                // NULL fields get no parameter. If nothing at all was bound, there is no value to
                // compare by and the run stops with 0x3004.
                for (std::uint16_t i = 0; i < s.columnCount && !rc; ++i) {
                    const FLDDesc& f = s.fields[i];
                    if (!fld->IsSelectable(&f) || FieldNull(record, f) == -1) continue;
                    rc = Bind(c, record, f);
                    ++bound;
                }
                if (!rc && !bound) rc = 0x3004;
            }
            break;
        }
        case kBindKey: {
            const auto* given = r.Pointer<const IDXDesc>();
            const void* record = r.Pointer<const void>();
            const std::uint16_t count = r.Number();
            const FLDDesc* fields = nullptr;
            const IDXDesc* index = nullptr;
            std::uint16_t keys = 0;
            if (!(rc = KeyLayout(&fields, c)) &&
                !(rc = IndexArgument(&index, &keys, given, count, c.table)))
                rc = BindKeys(c, fields, index, keys, record);
            break;
        }
        case kBindKeyChanged: {
            const void* newRecord = r.Pointer<const void>();
            const void* oldRecord = r.Pointer<const void>();
            const auto* given = r.Pointer<const IDXDesc>();
            SqlBuildContext s{};
            const IDXDesc* index = nullptr;
            std::uint16_t keys = 0;
            // The old record's key values go first, then the old values of the changed fields.
            // With key A, old A=1, B=2, C=NULL and new A=1, B=3, C=5, the bound values are 1 and
            // 2; C is left out because its old value is NULL.
            if (!(rc = Shape(&s, c)) && !(rc = IndexArgument(&index, &keys, given, 0, c.table)) &&
                !(rc = BindKeys(c, s.fields, index, keys, oldRecord))) {
                DRVFLDDesc* fld = DriverOf(st->Database())->desc->fld;
                for (std::uint16_t i = 0; i < s.columnCount && !rc; ++i) {
                    const FLDDesc& f = s.fields[i];
                    bool key = false;
                    for (std::uint16_t k = 0; k < index->fieldCount; ++k)
                        key |= index->keyFields[k] == i + 1;
                    if (key || !fld->IsSelectable(&f) || fld->IsBlobType(&f) ||
                        FieldNull(oldRecord, f) == -1)
                        continue;
                    // A field that became NULL counts as changed without looking at its bytes;
                    // otherwise the whole stored length is compared byte by byte.
                    const bool differs =
                        FieldNull(newRecord, f) == -1 ||
                        std::memcmp(static_cast<const std::uint8_t*>(newRecord) + f.offset,
                                    static_cast<const std::uint8_t*>(oldRecord) + f.offset,
                                    f.length) != 0;
                    if (differs) rc = Bind(c, oldRecord, f);
                }
            }
            break;
        }
        case kBindKeyRange: {
            const auto* given = r.Pointer<const IDXDesc>();
            const void* record = r.Pointer<const void>();
            const std::uint16_t count = r.Number();
            const FLDDesc* fields = nullptr;
            const IDXDesc* index = nullptr;
            std::uint16_t keys = 0;
            if (!(rc = KeyLayout(&fields, c)) &&
                !(rc = IndexArgument(&index, &keys, given, count, c.table)))
                for (std::uint16_t i = keys; i >= 1 && !rc; --i)
                    rc = BindKeys(c, fields, index, i, record);
            break;
        }
        case kBindExecute:
            rc = st->Execute();
            break;
        case kBindColumns: {
            auto* count = r.Pointer<std::uint16_t>();
            auto* columns = r.Pointer<const FLDDesc*>();
            // A statement without result columns gives a count of 0 and leaves the caller's column
            // pointer unwritten.
            if (!(rc = st->ColumnCount(count)) && *count) rc = st->DescribeColumns(columns);
            break;
        }
        case kBindRowCount:
            rc = st->RowCount(r.Pointer<std::int32_t>());
            break;
        case kBindCopyRow: {
            const void* source = r.Pointer<const void>();
            void* target = r.Pointer<void>();
            rc = CopyRow(c, source, target);
            break;
        }
        case kBindListener: {
            auto* listener = r.Pointer<FetchListener>();
            if (listener) rc = st->SetListener(listener);
            break;
        }
        case kBindHandOut:
            *r.Pointer<QXStmt*>() = st;
            c.handedOut = true;
            break;
        default:
            break;
        }
        if (rc) return rc;
    }
}

} // namespace

// Runs a text once. The statement is ended and released here unless the program handed it out and
// everything succeeded; after an error the caller must not use a pointer it was handed, because
// the statement has been released.
DBIResult ExecSql(DbObj* db, std::uint32_t event, std::uint32_t, std::uint32_t statementType,
                  const char* text, std::initializer_list<OpWord> program) {
    QXStmt* st = CreateStatement(db);
    if (!st) return DBIERR_NOMEMORY;
    OpWord* words = nullptr;
    DBIResult rc =
        MakeOpcodeList(static_cast<std::uint16_t>(program.size()), &words, program.begin());
    BindContext c{st};
    if (!rc) rc = st->Prepare(nullptr, 0, text, statementType, static_cast<std::int32_t>(event));
    if (!rc) rc = RunBindProgram(c, words);
    _OsFree(words);
    if (c.handedOut && !rc) return DBIERR_NONE;
    const DBIResult ended = st->EndStatement(rc != DBIERR_NONE);
    st->Release();
    // The program's own error wins; a failure to end the statement is reported only when all
    // before it succeeded.
    return rc ? rc : ended;
}

DBIResult PrepareSql(QXStmt** statement, DbObj* db, std::uint32_t event,
                     std::uint32_t statementType, const char* text) {
    *statement = nullptr;
    QXStmt* st = CreateStatement(db);
    if (!st) return DBIERR_NOMEMORY;
    const DBIResult rc =
        st->Prepare(nullptr, 0, text, statementType, static_cast<std::int32_t>(event));
    // The event served the preparation only; RerunSql sets a new one for each run.
    st->SetTransactionEvent(0);
    if (rc) {
        st->Release();
        return rc;
    }
    *statement = st;
    return DBIERR_NONE;
}

// Runs a prepared statement again with new values. The statement stays the caller's on success and
// failure alike, and is not ended here after success.
DBIResult RerunSql(QXStmt* st, std::uint32_t event, std::initializer_list<OpWord> program) {
    OpWord words[33];
    // One of the 33 places is kept for the closing kBindEnd, so 32 program words fit and 33 are
    // refused before the statement is touched.
    if (program.size() >= std::size(words)) return DBIERR_INTERNAL;
    std::copy(program.begin(), program.end(), words);
    words[program.size()] = kBindEnd;
    st->SetTransactionEvent(static_cast<std::int32_t>(event));
    BindContext c{st};
    const DBIResult rc = RunBindProgram(c, words);
    // The transaction state counted the run only once it executed.
    if (rc && st->State() == kStatePrepared)
        st->SetTransactionEvent(0);
    else if (rc)
        st->EndStatement(true);
    return rc;
}

} // namespace sqldrv
