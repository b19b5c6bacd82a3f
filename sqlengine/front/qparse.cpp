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

// A parse: its arena, and its links among the parses that handles name, so that a stale or
// foreign handle is refused. The links live in the parse itself: handing a parse out allocates
// nothing more and cannot fail. The arena's first block lies behind the parse in the same
// zero-filled allocation, which holds the whole of a short statement's parse.
struct QParse : QAllocated {
    static void* operator new(std::size_t size) { return AllocZeroed(size + kFirstBlockBytes); }

    QParse() : arena(this + 1, kFirstBlockBytes) {}

    QArena arena;
    QParse* next = nullptr;
    QParse* previous = nullptr;

private:
    // What makes the whole allocation the largest a statement's block arena serves.
    static const std::size_t kFirstBlockBytes;
};
const std::size_t QParse::kFirstBlockBytes =
    (QBlockArena::kLargestBlock - sizeof(QParse)) & ~std::size_t{15};

namespace {

std::mutex handleLock;
QParse* liveParses = nullptr;

std::uint32_t HandleOf(QParse* parse) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(parse));
}

void Register(QParse* parse) {
    std::lock_guard lock(handleLock);
    parse->next = liveParses;
    if (liveParses != nullptr) liveParses->previous = parse;
    liveParses = parse;
}

// The live parse of the handle, unlinked; null for a handle that names none.
QParse* TakeParse(std::uint32_t handle) {
    std::lock_guard lock(handleLock);
    QParse* parse = liveParses;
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
    ClearDepth(root);
    return root;
}

DBIResult ParseText(const char* text, ParseNode** tree, QParse** made) {
    QParse* parse = nullptr;
    DBIResult result = CatchRaised([&] { parse = new QParse; });
    if (result != DBIERR_NONE) return result;
    ParseNode* root = nullptr;
    {
        ArenaScope scope(&parse->arena);
        result = UnderParseTrap([&] {
            StartParse(text);
            root = RunParser();
        });
    }
    if (result != DBIERR_NONE) {
        delete parse;
        return result;
    }
    *tree = root;
    *made = parse;
    return DBIERR_NONE;
}

void FreeParse(QParse* parse) {
    delete parse;
}

} // namespace sqlengine

using namespace sqlengine;

extern "C" DBIResult ParseSQLStr(const char* text, ParseNode** tree, std::uint32_t* handle) {
    if (text == nullptr) return DBIERR_INVALIDPARAM;
    ParseNode* root = nullptr;
    QParse* parse = nullptr;
    if (DBIResult result = ParseText(text, &root, &parse)) return result;
    if (handle == nullptr) {
        FreeParse(parse);
        return DBIERR_INVALIDPARAM;
    }
    if (tree != nullptr) *tree = root;
    Register(parse);
    *handle = HandleOf(parse);
    return DBIERR_NONE;
}

extern "C" DBIResult ParseSQLFree(std::uint32_t* handle) {
    if (handle == nullptr) return DBIERR_INVALIDPARAM;
    QParse* parse = TakeParse(*handle);
    if (parse == nullptr) return DBIERR_INVALIDPARAM;
    FreeParse(parse);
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
