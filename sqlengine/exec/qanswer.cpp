/*
 * Makes the temporary tables a statement works in, sorts an expression's rows into one, and turns
 * an answer cursor into one that refuses writes. CreateAnswerTempTable builds a table in the
 * statement's private database from given descriptors or from the expression's own. SortTableExpr
 * uses it for the target of a sort, then puts that table in place of the expression's cursor; if
 * the table type changed, the cursor information is read again and RedescribeProjection renews the
 * projected values' descriptors. MakeAnswerReadOnly works on any finished cursor by placing a
 * layer with refusing entries over it.
 */
#include "qanswer.h"

#include <cstring>

#include "qalloc.h"
#include "qbasetable.h"
#include "qcodes.h"
#include "qexpr.h"
#include "qstatement.h"
#include "qstrutil.h"
#include "qsystem.h"
#include "qtableexpr.h"

namespace sqlengine {

namespace {

constexpr const char* kDefaultTableType = "SELVANE";

// Each name is converted into a zeroed buffer with its last byte held back, then copied over the
// original, so the result stays terminated. Without a language driver the names are left as they
// are.
void ConvertNamesToNative(const QTableExpr& expression, FLDDesc* descriptors, std::uint16_t count) {
    if (expression.langDriver == nullptr) return;
    for (std::uint16_t i = 0; i < count; ++i) {
        char native[DBI_NAME_LEN] = {};
        std::uint32_t dataLoss = 0;
        DbiAnsiToNative(expression.langDriver, native, descriptors[i].name, DBI_NAME_LEN - 1,
                        &dataLoss);
        std::memcpy(descriptors[i].name, native, sizeof native);
    }
}

// A comparison result of 0 means the names match. A null type counts as not desktop, which sends
// SortTableExpr down its translating path.
bool IsDesktopType(const QText* type) {
    return type != nullptr && (StrEqualNoCaseAscii(type->Chars(), "SELVANE") == 0 ||
                               StrEqualNoCaseAscii(type->Chars(), "KOREX") == 0);
}

// A cursor layer's own entries that refuse to write.
DBIResult ULX_API RefuseInsert(CursorObj*, ulxw, void*, ulxw, ulxw*) {
    return DBIERR_NOTSUFFRIGHTS;
}
DBIResult ULX_API RefuseDelete(CursorObj*, void*) {
    return DBIERR_NOTSUFFRIGHTS;
}
DBIResult ULX_API RefuseModify(CursorObj*, void*, ulxw, ulxw, ulxw*) {
    return DBIERR_NOTSUFFRIGHTS;
}
DBIResult ULX_API RefuseWriteBlock(CursorObj*, std::uint32_t*, void*, ulxw) {
    return DBIERR_NOTSUFFRIGHTS;
}
DBIResult ULX_API RefusePutBlob(CursorObj*, void*, std::uint16_t, std::uint32_t, std::uint32_t,
                                void*) {
    return DBIERR_NOTSUFFRIGHTS;
}
DBIResult ULX_API RefuseAppend(CursorObj*, void*) {
    return DBIERR_NOTSUFFRIGHTS;
}

// Closes the answer below the layer and frees the layer.
DBIResult ULX_API ReadOnlyAnswerClose(CursorObj* layer) {
    // The cursor below is fetched before the layer is freed, and its close result is what the
    // caller gets. The layer is freed whether or not that close succeeded.
    CursorObj* below = layer->below;
    const DBIResult closed = below->table->CloseCursor(below);
    layer->self = nullptr;
    _OsFree(layer);
    return closed;
}

// Only closing and the writing entries are replaced; the layer's other entries stay as
// registration set them up.
void InstallReadOnlyMethods(CursorObj* layer) {
    CursorTable& entries = *layer->table;
    entries.CloseCursor = ReadOnlyAnswerClose;
    entries.InsertRecord = RefuseInsert;
    entries.DeleteRecord = RefuseDelete;
    entries.ModifyRecord = RefuseModify;
    entries.WriteBlock = RefuseWriteBlock;
    entries.AppendRecord = RefuseAppend;
    entries.PutBlob = RefusePutBlob;
}

} // namespace

// Returns the open cursor of the new table, or null when there are no fields to make it from or
// both attempts at creating it fail. The caller must check for null and owns the cursor.
CursorObj* CreateAnswerTempTable(QTableExpr* expression, bool withIndex, const FLDDesc* descriptors,
                                 std::uint16_t count, const char* name, const char* driverType) {
    CRTblDesc table{};
    StrCopyMax(sizeof table.tableName - 1, name != nullptr ? name : expression->name->Chars(),
               table.tableName);
    FLDDesc option{};
    SetLanguageDriverOption(*expression, table, option);
    const char* type = driverType != nullptr ? driverType : kDefaultTableType;
    StrCopyMax(sizeof table.tableType - 1, type, table.tableType);
    const FLDDesc* source = descriptors;
    // A count of 0 asks for the expression's own fields. Their physical descriptors serve only if
    // the type of the first one belongs to the driver of the table being made; otherwise the
    // logical ones are used.
    if (count == 0) {
        count = expression->cursorProps.fieldCount;
        source = expression->logicalDescs;
        if (expression->physicalDescs != nullptr && count > 0) {
            const char* owner = System()->DriverNameOfType(expression->physicalDescs[0].type);
            if (owner != nullptr && StrEqualNoCaseAscii(owner, type) == 0) {
                source = expression->physicalDescs;
            }
        }
    }
    if (source == nullptr || count == 0) return nullptr;
    // The descriptors are changed below, so the work is done on a copy and the caller's array
    // stays intact.
    QBlock<FLDDesc> copies(count);
    FLDDesc* fields = copies.Get();
    std::memcpy(fields, source, std::size_t{count} * sizeof(FLDDesc));
    // A caller may leave the first field unnamed, as the DISTINCT work table does; it is then
    // called "a".
    if (descriptors != nullptr && fields[0].name[0] == '\0') StrCopyMax(1, "a", fields[0].name);
    ConvertNamesToNative(*expression, fields, count);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (fields[i].type == 0x10F) fields[i].type = 0x10B;
        // An autoincrement field becomes a plain one of its type, since the rows bring their own
        // values.
        if (fields[i].subType == kSubTypeAutoInc) fields[i].subType = 0;
    }
    IDXDesc index{};
    if (withIndex) {
        index.primary = 1;
        index.fieldCount = 1;
        index.keyFields[0] = 1;
        table.indexCount = 1;
        table.indexes = &index;
    }
    table.fieldCount = count;
    table.fields = fields;
    DbObj* database = expression->statement->privateDatabase->handle;
    CursorObj* cursor = nullptr;
    if (DbiCreateTempTable(database, &table, &cursor) != DBIERR_NONE) {
        // When the driver refuses the fields as given, they are translated in place to its own
        // types and creation is tried once more. The table descriptor already points at this
        // array, so it needs no change.
        cursor = nullptr;
        DbiTranslateRecordStructure(type, count, fields, type, nullptr, fields, 0);
        if (DbiCreateTempTable(database, &table, &cursor) != DBIERR_NONE) cursor = nullptr;
    }
    return cursor;
}

void SortTableExpr(QTableExpr* expression, std::uint32_t removeDuplicates,
                   const std::uint32_t* orders, const std::uint16_t* fields, std::uint16_t count,
                   QSet* groupFields) {
    // The sort keys come from the group fields if given, else from the listed fields, else from
    // every field in order: a three-field expression without a list sorts on 1, 2, 3.
    std::uint16_t keyCount = count;
    if (groupFields != nullptr) {
        keyCount = groupFields->Count();
    } else if (fields == nullptr || count == 0) {
        keyCount = expression->cursorProps.fieldCount;
    }
    QBlock<std::uint16_t> keys(keyCount);
    for (std::uint16_t i = 0; i < keyCount; ++i) {
        if (groupFields != nullptr) {
            // A group field's key is its field number, taken from the physical descriptor when
            // there is one, else from the logical.
            const QScalar* value = &static_cast<QField*>(groupFields->At(i))->value;
            const FLDDesc* descriptor =
                value->physical != nullptr ? value->physical : value->logical;
            keys[i] = descriptor != nullptr ? descriptor->number : 0;
        } else if (fields != nullptr && count != 0) {
            keys[i] = fields[i];
        } else {
            keys[i] = static_cast<std::uint16_t>(i + 1);
        }
    }
    const std::uint16_t fieldCount = expression->cursorProps.fieldCount;
    CursorObj* sorted = nullptr;
    bool translated = false;
    if (IsDesktopType(expression->driverType)) {
        sorted = CreateAnswerTempTable(expression, false, expression->physicalDescs, fieldCount,
                                       kTempAnswerName, expression->driverType->Chars());
    } else {
        // Rows of any other driver are sorted into a table of the default type, so their field
        // descriptors are translated to it first.
        QBlock<FLDDesc> selvane(fieldCount);
        DbiTranslateRecordStructure(
            expression->driverType != nullptr ? expression->driverType->Chars() : nullptr,
            fieldCount, expression->physicalDescs, kDefaultTableType, nullptr, selvane.Get(), 0);
        sorted = CreateAnswerTempTable(expression, false, selvane.Get(), fieldCount,
                                       kTempAnswerName, kDefaultTableType);
        translated = true;
    }
    if (sorted == nullptr) System()->InternalError("Sort: creattemp failed");
    DbiSetToBegin(expression->cursor);
    const DBIResult result = DbiSortTable(
        expression->database != nullptr ? expression->database->handle : nullptr, nullptr, nullptr,
        expression->cursor, nullptr, nullptr, sorted, keyCount, keys.Get(), nullptr,
        const_cast<std::uint32_t*>(orders), nullptr, removeDuplicates, nullptr, nullptr);
    // The sorted table replaces the source cursor even when the sort failed. The expression then
    // owns it, and the error is raised only at the end, with the expression in a consistent state.
    DbiCloseCursor(&expression->cursor);
    expression->cursor = sorted;
    expression->temporary = 1;
    // The table type changed, so the driver type is set and the cursor's descriptors are read
    // again before the projection is pointed at them.
    if (translated) {
        expression->SetDriverType(QText(kDefaultTableType));
        expression->ReadCursorInfo();
        RedescribeProjection(expression);
    }
    if (result != DBIERR_NONE) PostTableExprError(expression, result, 0);
}

// Projection i is matched with field i of the cursor, so the two must be in the same order;
// projections beyond the cursor's fields keep their old descriptors.
void RedescribeProjection(QTableExpr* expression) {
    for (std::uint16_t i = 0; i < expression->projection.Count(); ++i) {
        if (i >= expression->cursorProps.fieldCount) break;
        QScalar* value = static_cast<QProjector*>(expression->projection.At(i))->expression->result;
        value->SetDescs(&expression->physicalDescs[i], &expression->logicalDescs[i]);
    }
}

void MakeAnswerReadOnly(CursorObj*& answer) {
    // The layer is registered through a local copy, so the caller's cursor changes only once the
    // refusing entries are in place.
    CursorObj* layered = answer;
    if (DbiRegisterCursor(&layered, REGISTER_LAYER, 0, 0, 1) != DBIERR_NONE) return;
    InstallReadOnlyMethods(layered);
    answer = layered;
}

} // namespace sqlengine
