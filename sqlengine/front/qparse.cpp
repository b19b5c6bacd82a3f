#include "qparse.h"

#include <cstring>
#include <mutex>

#include "qarena.h"
#include "qcodes.h"
#include "qerror.h"
#include "qgrammar.h"
#include "qkeywords.h"
#include "qlexer.h"
#include "qparseerr.h"
#include "qpool.h"
#include "qsymbols.h"

namespace sqlengine {

namespace {

// A parse that a handle names: its arena, linked among the parses still held, so that a stale
// or foreign handle is refused. The links live in the parse itself: keeping a parse allocates
// nothing more and cannot fail. The arena's first block lies behind the parse in the same
// zero-filled allocation, which holds the whole of a short statement's parse.
struct LiveParse : QAllocated {
    static void* operator new(std::size_t size) { return AllocZeroed(size + kFirstBlockBytes); }

    LiveParse() : arena(this + 1, kFirstBlockBytes) {}

    QArena arena;
    LiveParse* next = nullptr;
    LiveParse* previous = nullptr;

private:
    // What makes the whole allocation the largest a statement's block arena serves.
    static const std::size_t kFirstBlockBytes;
};
const std::size_t LiveParse::kFirstBlockBytes =
    (QBlockArena::kLargestBlock - sizeof(LiveParse)) & ~std::size_t{15};

std::mutex handleLock;
LiveParse* liveParses = nullptr;

std::uint32_t HandleOf(LiveParse* parse) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(parse));
}

void Register(LiveParse* parse) {
    std::lock_guard lock(handleLock);
    parse->next = liveParses;
    if (liveParses != nullptr) liveParses->previous = parse;
    liveParses = parse;
}

// The live parse of the handle, unlinked; null for a handle that names none.
LiveParse* TakeParse(std::uint32_t handle) {
    std::lock_guard lock(handleLock);
    LiveParse* parse = liveParses;
    while (parse != nullptr && HandleOf(parse) != handle) parse = parse->next;
    if (parse == nullptr) return nullptr;
    if (parse->previous != nullptr) parse->previous->next = parse->next;
    if (parse->next != nullptr) parse->next->previous = parse->previous;
    if (liveParses == parse) liveParses = parse->next;
    return parse;
}

bool IsTrimmed(char c) {
    return c == ';' || c == 0x1A || c == '\n' || c == '\r';
}

} // namespace

std::uint32_t TrimmedLength(const char* text) {
    std::size_t length = std::strlen(text);
    while (length > 0 && IsTrimmed(text[length - 1])) --length;
    return static_cast<std::uint32_t>(length);
}

void StartParse(const char* text) {
    std::uint32_t length = TrimmedLength(text);
    if (length >= kMaxParseText) PostParseError({kTagCode, DBIERR_OUTOFRANGE});
    auto* copy = static_cast<char*>(ArenaAllocChecked(length + 1));
    std::memcpy(copy, text, length);
    PoolInit();
    SymbolTableInit();
    LoadKeywords();
    LexerStart(length, copy);
}

ParseNode* RunParser() {
    grammar::ResetGrammarState();
    ParseNode* root = nullptr;
    // Every error is raised from inside the parser; a failure result cannot arrive here.
    if (yyparse(&root) != 0) RaiseParseError(DBIERR_INTERNAL);
    FinishTree(root);
    return root;
}

bool FreeParseHandle(std::uint32_t handle) {
    LiveParse* parse = TakeParse(handle);
    delete parse;
    return parse != nullptr;
}

} // namespace sqlengine

using namespace sqlengine;

extern "C" DBIResult ParseSQLStr(const char* text, ParseNode** tree, std::uint32_t* handle) {
    if (text == nullptr) return DBIERR_INVALIDPARAM;
    LiveParse* parse = nullptr;
    DBIResult result = CatchRaised([&] { parse = new LiveParse; });
    if (result != DBIERR_NONE) return result;
    ParseNode* root = nullptr;
    {
        ArenaScope scope(&parse->arena);
        result = UnderParseTrap([&] {
            StartParse(text);
            root = RunParser();
        });
    }
    if (result == DBIERR_NONE && handle == nullptr) result = DBIERR_INVALIDPARAM;
    if (result != DBIERR_NONE) {
        delete parse;
        return result;
    }
    if (tree != nullptr) *tree = root;
    Register(parse);
    *handle = HandleOf(parse);
    return DBIERR_NONE;
}

extern "C" DBIResult ParseSQLFree(std::uint32_t* handle) {
    if (handle == nullptr || !FreeParseHandle(*handle)) return DBIERR_INVALIDPARAM;
    return DBIERR_NONE;
}

namespace {

struct FieldTypeRow {
    FieldNodeType nodeType;
    std::uint16_t type;
    enum { kFixed, kDeclared, kDeclaredPlusOne, kPrecision } units;
    std::uint16_t length;
};

using T = FieldNodeType;
constexpr FieldTypeRow kFieldTypes[] = {
    {T::kChar, FLD_ZSTRING, FieldTypeRow::kDeclaredPlusOne, 0},
    {T::kVarChar, FLD_ZSTRING, FieldTypeRow::kDeclaredPlusOne, 0},
    {T::kBytes, FLD_BYTES, FieldTypeRow::kDeclared, 0},
    {T::kSmallInt, FLD_INT16, FieldTypeRow::kFixed, 2},
    {T::kInteger, FLD_INT32, FieldTypeRow::kFixed, 4},
    {T::kFloat, FLD_FLOAT, FieldTypeRow::kFixed, 8},
    {T::kNumeric, FLD_FLOAT, FieldTypeRow::kFixed, 8},
    {T::kMoney, FLD_FLOAT, FieldTypeRow::kFixed, 8},
    {T::kDecimal, FLD_BCD, FieldTypeRow::kPrecision, 34},
    {T::kDate, FLD_DATE, FieldTypeRow::kFixed, 4},
    {T::kBlob, FLD_BLOB, FieldTypeRow::kFixed, 1},
    {T::kTime, FLD_TIME, FieldTypeRow::kFixed, 4},
    {T::kTimestamp, FLD_TIMESTAMP, FieldTypeRow::kFixed, 8},
    {T::kBoolean, FLD_BOOL, FieldTypeRow::kFixed, 2},
    {T::kAutoInc, FLD_INT32, FieldTypeRow::kFixed, 4},
};

} // namespace

extern "C" std::uint16_t GetFldType(const QFieldNode* field, FLDDesc* descriptor) {
    if (field == nullptr || descriptor == nullptr) return 0;
    std::memset(descriptor, 0, sizeof *descriptor);
    descriptor->units1 = 1;
    for (const FieldTypeRow& row : kFieldTypes) {
        if (row.nodeType != field->typeCode) continue;
        descriptor->type = row.type;
        switch (row.units) {
        case FieldTypeRow::kFixed:
            descriptor->length = row.length;
            break;
        case FieldTypeRow::kDeclared:
            descriptor->units1 = static_cast<std::int16_t>(field->length);
            descriptor->length = field->length;
            break;
        case FieldTypeRow::kDeclaredPlusOne:
            descriptor->units1 = static_cast<std::int16_t>(field->length);
            descriptor->length = static_cast<std::uint16_t>(field->length + 1);
            break;
        case FieldTypeRow::kPrecision:
            descriptor->units1 = static_cast<std::int16_t>(field->precision);
            descriptor->units2 = static_cast<std::int16_t>(field->scale);
            descriptor->length = row.length;
            break;
        }
        return 1;
    }
    return 0;
}
