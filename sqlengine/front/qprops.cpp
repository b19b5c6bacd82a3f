#include "qprops.h"

#include <cstring>

#include "qbasetable.h"
#include "qbind.h"
#include "qcodes.h"
#include "qerror.h"
#include "qplan.h"
#include "qstrutil.h"
#include "sqlengine_abi.h"

namespace sqlengine {

namespace {

// A value to hand out: its bytes, or a text whose length counts its terminator.
struct PropValue {
    const void* data = nullptr;
    std::size_t length = 0;
};

PropValue Bytes(const void* data, std::size_t length) {
    return {data, length};
}
PropValue Text(const char* text) {
    static const char empty[] = "";
    if (text == nullptr) text = empty;
    return {text, std::strlen(text) + 1};
}
PropValue Text(const QText* text) {
    return Text(text == nullptr ? nullptr : text->Chars());
}

DBIResult CopyOut(PropValue value, void* buffer, std::uint16_t bufferLength,
                  std::uint16_t* needed) {
    if (value.length > UINT16_MAX) return DBIERR_OUTOFRANGE;
    *needed = static_cast<std::uint16_t>(value.length);
    if (bufferLength < value.length) return DBIERR_BUFFTOOSMALL;
    if (value.length > 0) std::memcpy(buffer, value.data, value.length);
    return DBIERR_NONE;
}

// Copies out a value built in a scratch block of the engine heap.
class Scratch {
public:
    explicit Scratch(std::size_t length) : data_(AllocZeroed(length)), length_(length) {}
    ~Scratch() { FreeMem(data_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    template <class T> T* As() { return static_cast<T*>(data_); }
    PropValue Value() const { return {data_, length_}; }

private:
    void* data_;
    std::size_t length_;
};

// Each parameter's current descriptor (the type the statement gave it, or the type of the value
// bound last; cleared while it has none), numbered by its position from 1.
DBIResult ParameterDescriptors(const QStatement& statement, void* buffer,
                               std::uint16_t bufferLength, std::uint16_t* needed) {
    const QSet& variables = statement.root->variables;
    Scratch copy(std::size_t{variables.Count()} * sizeof(FLDDesc));
    auto* descriptors = copy.As<FLDDesc>();
    for (std::uint16_t i = 0; i < variables.Count(); ++i) {
        const QScalar* value = static_cast<const QVariable*>(variables.At(i))->value;
        if (value != nullptr && value->logical != nullptr) descriptors[i] = *value->logical;
        descriptors[i].number = static_cast<std::uint16_t>(i + 1);
    }
    return CopyOut(copy.Value(), buffer, bufferLength, needed);
}

DBIResult AnswerProps(const QStatement& statement, void* buffer, std::uint16_t bufferLength,
                      std::uint16_t* needed) {
    CURProps props = statement.root->cursorProps;
    if (statement.answerName != nullptr) {
        StrCopyMax(DBI_PATH_LEN - 1, statement.answerName->Chars(), props.tableName);
    }
    if (statement.answerDriverType != nullptr) {
        StrCopyMax(DBI_NAME_LEN - 1, statement.answerDriverType->Chars(), props.tableType);
    }
    return CopyOut(Bytes(&props, sizeof props), buffer, bufferLength, needed);
}

void ConvertNames(const QRootTableExpr& root, FLDDesc* descriptors, std::uint16_t count,
                  bool toNative) {
    if (root.langDriver == nullptr) return;
    for (std::uint16_t i = 0; i < count; ++i) {
        char converted[DBI_NAME_LEN] = {};
        std::uint32_t dataLoss = 0;
        if (toNative) {
            DbiAnsiToNative(root.langDriver, converted, descriptors[i].name, DBI_NAME_LEN - 1,
                            &dataLoss);
        } else {
            DbiNativeToAnsi(root.langDriver, converted, descriptors[i].name, DBI_NAME_LEN - 1,
                            &dataLoss);
        }
        std::memcpy(descriptors[i].name, converted, sizeof converted);
    }
}

// The answer's descriptors: translated into the answer driver type when that differs from the
// root's, else in the descriptor mode.
DBIResult AnswerFields(const QStatement& statement, void* buffer, std::uint16_t bufferLength,
                       std::uint16_t* needed) {
    const QRootTableExpr& root = *statement.root;
    const std::uint16_t count = root.cursorProps.fieldCount;
    std::size_t length = std::size_t{count} * sizeof(FLDDesc);
    if (statement.answerDriverType != nullptr && root.driverType != nullptr &&
        TextEqualNoCase(*statement.answerDriverType, *root.driverType) != 0) {
        Scratch translated(length);
        ConvertNames(root, root.physicalDescs, count, true);
        DbiTranslateRecordStructure(root.driverType->Chars(), count, root.physicalDescs,
                                    statement.answerDriverType->Chars(), nullptr,
                                    translated.As<FLDDesc>(), 0);
        ConvertNames(root, root.physicalDescs, count, false);
        ConvertNames(root, translated.As<FLDDesc>(), count, false);
        return CopyOut(translated.Value(), buffer, bufferLength, needed);
    }
    switch (statement.descriptorMode) {
    case XLT_LOGICAL:
        return CopyOut(Bytes(root.logicalDescs, length), buffer, bufferLength, needed);
    case XLT_PHYSICAL:
        return CopyOut(Bytes(root.physicalDescs, length), buffer, bufferLength, needed);
    default:
        return DBIERR_NOTSUPPORTED;
    }
}

// One u16 per ORDER BY item: its answer column, 0x8000 added for a descending one.
DBIResult OrderByList(const QRootTableExpr& root, void* buffer, std::uint16_t bufferLength,
                      std::uint16_t* needed) {
    const QSet& items = root.orderList;
    Scratch list(std::size_t{items.Count()} * sizeof(std::uint16_t));
    for (std::uint16_t i = 0; i < items.Count(); ++i) {
        const auto* item = static_cast<const QOrderSpec*>(items.At(i));
        list.As<std::uint16_t>()[i] = static_cast<std::uint16_t>(
            item->column | (item->descending != 0 ? QORDER_DESCENDING : 0));
    }
    return CopyOut(list.Value(), buffer, bufferLength, needed);
}

// The name of a changed or error table, readable only for its own statement kind.
DBIResult ChangedTableName(const QStatement& statement, std::uint32_t property, void* buffer,
                           std::uint16_t bufferLength, std::uint16_t* needed) {
    struct Row {
        std::uint32_t property;
        std::uint32_t kind;
        ChangedTable table;
    };
    constexpr Row kRows[] = {
        {QPROP_INSCHANGED, kStatementInsert, kInsertChanged},
        {QPROP_INSERROR, kStatementInsert, kInsertError},
        {QPROP_UPDCHANGED, kStatementUpdate, kUpdateChanged},
        {QPROP_UPDERROR, kStatementUpdate, kUpdateError},
        {QPROP_DELCHANGED, kStatementDelete, kDeleteChanged},
        {QPROP_DELERROR, kStatementDelete, kDeleteError},
    };
    for (const Row& row : kRows) {
        if (row.property != property) continue;
        if (statement.kind != row.kind) return DBIERR_INTERNAL;
        return CopyOut(Text(statement.changedNames[row.table]), buffer, bufferLength, needed);
    }
    return DBIERR_NOTSUPPORTED;
}

bool SelectOnly(std::uint32_t property) {
    switch (property) {
    case QPROP_ANSWERTYPE:
    case QPROP_ANSWERNAME:
    case QPROP_ANSWERFIELDS:
    case QPROP_ANSWERPROPS:
    case QPROP_ORDERBY:
        return true;
    default:
        return false;
    }
}

} // namespace

DBIResult GetStatementProp(QStatement& statement, std::uint32_t property, void* buffer,
                           std::uint16_t bufferLength, std::uint16_t* needed) {
    const QRootTableExpr& root = *statement.root;
    if (SelectOnly(property) && !statement.IsSelect()) return DBIERR_INTERNAL;
    const std::uint16_t parameterCount = statement.parameterCount;
    auto out = [&](PropValue value) { return CopyOut(value, buffer, bufferLength, needed); };
    switch (property) {
    case QPROP_PARAMCOUNT:
        return out(Bytes(&parameterCount, sizeof parameterCount));
    case QPROP_PARAMDESCS:
        return ParameterDescriptors(statement, buffer, bufferLength, needed);
    case QPROP_LANGDRIVER:
        return out(Text(root.langDriverName));
    case QPROP_ROWSAFFECTED:
        return out(Bytes(&statement.rowsAffected, sizeof statement.rowsAffected));
    case QPROP_ANSWERTYPE:
        return out(Text(statement.answerDriverType));
    case QPROP_TABLESMADE: {
        std::uint16_t made = statement.IsSelect() ? 1 : statement.tablesMade;
        return out(Bytes(&made, sizeof made));
    }
    case QPROP_ANSWERNAME:
        return out(Text(statement.answerName));
    case QPROP_LIVECONSTRAINT:
        return out(Bytes(&statement.liveConstraint, sizeof statement.liveConstraint));
    case QPROP_ANSWERFIELDS:
        return AnswerFields(statement, buffer, bufferLength, needed);
    case QPROP_ANSWERPROPS:
        return AnswerProps(statement, buffer, bufferLength, needed);
    case QPROP_READONLYCOPY:
        return out(Bytes(&statement.readOnlyCopy, sizeof statement.readOnlyCopy));
    case QPROP_ORDERBY:
        return OrderByList(root, buffer, bufferLength, needed);
    default:
        return ChangedTableName(statement, property, buffer, bufferLength, needed);
    }
}

namespace {

const char* TextValue(std::uintptr_t value) {
    return reinterpret_cast<const char*>(value);
}

// Copies the 560-byte record field by field, each text within its own field.
void CopyOpenOverride(QStatement& statement, const QOpenOverride& source) {
    if (statement.openOverride == nullptr) {
        statement.openOverride = static_cast<std::uint8_t*>(AllocZeroed(sizeof(QOpenOverride)));
    }
    auto* copy = reinterpret_cast<QOpenOverride*>(statement.openOverride);
    copy->word = source.word;
    StrCopyMax(sizeof copy->text1 - 1, source.text1, copy->text1);
    StrCopyMax(sizeof copy->text2 - 1, source.text2, copy->text2);
    copy->number = source.number;
    StrCopyMax(sizeof copy->text3 - 1, source.text3, copy->text3);
}

// The ORDER BY array ends with 0; each entry names an answer field, 0x8000 added for a
// descending one. A field outside the answer or named twice is refused, which also bounds
// how far the array is read.
DBIResult ReplaceOrderBy(QStatement& statement, const std::uint16_t* items) {
    QRootTableExpr& root = *statement.root;
    const std::uint16_t fieldCount = root.cursorProps.fieldCount;
    Scratch seen(std::size_t{fieldCount} + 1);
    std::uint16_t count = 0;
    for (; items[count] != 0; ++count) {
        std::uint16_t field = items[count] & static_cast<std::uint16_t>(~QORDER_DESCENDING);
        if (field == 0 || field > fieldCount || seen.As<bool>()[field]) {
            return DBIERR_INVALIDPARAM;
        }
        seen.As<bool>()[field] = true;
    }
    // The new list is made whole before it replaces the old one.
    QSet replaced;
    try {
        for (std::uint16_t i = 0; i < count; ++i) {
            AppendOwned(replaced,
                        new QOrderSpec(static_cast<std::uint16_t>(items[i] & ~QORDER_DESCENDING),
                                       nullptr, (items[i] & QORDER_DESCENDING) != 0 ? 1 : 0));
        }
    } catch (...) {
        DeleteItems<QOrderSpec>(replaced);
        throw;
    }
    DeleteItems<QOrderSpec>(root.orderList);
    root.orderList.Swap(replaced);
    return DBIERR_NONE;
}

// The database of the alias becomes the statement database in place of the current one; the
// statement's database list keeps the opened database.
DBIResult ReplaceStatementDatabase(QStatement& statement, const char* alias) {
    QDatabase* opened = OpenStatementDatabase(&statement, alias);
    if (opened == nullptr) return DBIERR_UNKNOWNDB;
    auto* view = new QDatabase(opened->handle, alias);
    delete statement.statementDatabase;
    statement.statementDatabase = view;
    return DBIERR_NONE;
}

} // namespace

DBIResult SetStatementProp(QStatement& statement, std::uint32_t property, std::uintptr_t value) {
    auto u32 = static_cast<std::uint32_t>(value);
    switch (property) {
    case QPROP_PARAMCOUNT:
    case QPROP_PARAMDESCS:
    case QPROP_LANGDRIVER:
    case QPROP_TABLESMADE:
        return QERR_READONLYPROP;
    case QPROP_UNSUPPORTED1:
    case QPROP_UNSUPPORTED2:
    case QPROP_ROWSAFFECTED:
        return DBIERR_NOTSUPPORTED;
    case QPROP_ANSWERTYPE:
        if (!statement.IsSelect()) return DBIERR_INTERNAL;
        if (TextValue(value) != nullptr && TextValue(value)[0] != '\0') {
            statement.SetAnswerDriverType(TextValue(value));
        }
        return DBIERR_NONE;
    case QPROP_ANSWERMODE:
        statement.requestedAnswerMode = u32;
        return DBIERR_NONE;
    case QPROP_KEPT22:
        statement.setting60022 = u32;
        return DBIERR_NONE;
    case QPROP_KEPT23:
        statement.setting60023 = u32;
        return DBIERR_NONE;
    case QPROP_KEPT24:
        if (value == 0) return DBIERR_INVALIDPARAM;
        std::memcpy(statement.setting60024, TextValue(value), kSetting60024Size);
        return DBIERR_NONE;
    case QPROP_KEPT25:
        if (value == 0) return DBIERR_INVALIDPARAM;
        std::memcpy(&statement.setting60025, TextValue(value), sizeof statement.setting60025);
        return DBIERR_NONE;
    case QPROP_CHANGEDTABLES:
        statement.changedTableRequest = u32;
        return DBIERR_NONE;
    case QPROP_ANSWERNAME:
        if (TextValue(value) != nullptr) statement.SetAnswerName(TextValue(value));
        return DBIERR_NONE;
    case QPROP_LIVECONSTRAINT:
        statement.liveConstraint = u32;
        return DBIERR_NONE;
    case QPROP_DATABASE:
        if (TextValue(value) == nullptr) return DBIERR_INVALIDPARAM;
        return ReplaceStatementDatabase(statement, TextValue(value));
    case QPROP_DESCMODE:
        statement.descriptorMode = u32;
        return DBIERR_NONE;
    case QPROP_READONLYCOPY:
        statement.readOnlyCopy = u32;
        return DBIERR_NONE;
    case QPROP_OPENOVERRIDE:
        if (value != 0) {
            CopyOpenOverride(statement, *reinterpret_cast<const QOpenOverride*>(value));
        }
        return DBIERR_NONE;
    case QPROP_ORDERBY: {
        if (value == 0) return DBIERR_INVALIDPARAM;
        DBIResult replaced =
            ReplaceOrderBy(statement, reinterpret_cast<const std::uint16_t*>(value));
        if (replaced == DBIERR_NONE) PruneFieldList(statement.root);
        return replaced;
    }
    default:
        return DBIERR_NONE; // accepted without effect, as are the read-only answer properties
    }
}

} // namespace sqlengine
