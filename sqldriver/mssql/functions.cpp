// The SQL Server function catalogue: 56 function descriptions and the argument records of their
// calling forms, listed by DRVMainDesc slots 8 and 9.
#include <cstdio>
#include <cstring>
#include <iterator>

#include "mssdesc.h"

namespace sqldrv {
namespace {

#pragma pack(push, 1)
// MssFunctionList hands these records out as untyped rows, so the byte layout is part of the
// interface. Packing puts forms at offset 287 and number at 289, where natural alignment would
// insert padding.
struct FunctionDescription {
    char name[32];
    char usage[255];
    std::uint16_t forms;
    std::uint32_t number;
};
// One record describes one position of a calling form. A record with position 0 opens a form, so a
// list that holds two forms has two of them.
struct FunctionArgument {
    std::uint16_t position; // 0 the result, 1 the first argument ...
    std::uint16_t type;
    std::uint16_t subType;
    std::uint16_t flags;
};
#pragma pack(pop)
static_assert(sizeof(FunctionDescription) == 293);
static_assert(sizeof(FunctionArgument) == 8);

// One function: its forms as type letters, the result first ("F(F)|I(I)"): F FLOAT, M money,
// I INT32, S INT16, U UINT16, L UINT32, Z ZSTRING, T TIMESTAMP, V VARBYTES, X text BLOB,
// B binary BLOB. The flags of each argument position from 1 (the last repeats); results are 0.
struct FunctionSpec {
    const char* name;
    const char* usage;
    // This value is only copied into the listing; FormEntries finds the forms by walking the
    // signatures.
    std::uint16_t forms;
    std::uint32_t number;
    const char* signatures;
    const char* flags; // digits, one per argument position
};

// The order here is the order of the listing. Names must stay unique, because MssFunctionArgs
// looks rows up by name, and must fit in 31 characters, or the listing would show a cut name that
// the lookup doesn't find. A new row also needs the count below raised.
const FunctionSpec kFunctions[] = {
    {"GETDATE", "GETDATE()", 1, 53, "T()", "b"},
    {"ABS", "ABS(numeric_expr)", 4, 7, "F(F)|I(I)|S(S)|M(M)", "b"},
    {"ACOS", "ACOS(float_expr)", 1, 63, "F(F)", "b"},
    {"ASIN", "ASIN(float_expr)", 1, 64, "F(F)", "b"},
    {"ATAN", "ATAN(float_expr)", 1, 65, "F(F)", "b"},
    {"ATN2", "ATN2(float_expr1,float_expr2)", 1, 66, "F(FF)", "b"},
    {"CEILING", "CEIELING(numeric_expr)", 4, 8, "F(F)|I(I)|S(S)|M(M)", "b"},
    {"COS", "COS(float_expr)", 1, 9, "F(F)", "b"},
    {"COT", "COT(float_expr)", 1, 67, "F(F)", "b"},
    {"DEGREES", "DEGREES(numeric_expr)", 4, 68, "F(F)|I(I)|S(S)|M(M)", "b"},
    {"EXP", "EXP(float_expr)", 1, 11, "F(F)", "b"},
    {"FLOOR", "FLOOR(numeric_expr)", 4, 12, "F(F)|I(I)|S(S)|M(M)", "b"},
    {"LOG", "LOG(float_expr)", 1, 13, "F(F)", "0"},
    {"LOG10", "LOG10(float_expr)", 1, 69, "F(F)", "b"},
    {"PI", "PI()", 1, 70, "F()", "b"},
    {"POWER", "POWER(numeric_expr, y)", 4, 16, "F(FF)|F(FI)|F(FS)|M(MM)", "b"},
    {"RADIANS", "RADIANS(numeric_expr)", 4, 71, "F(F)|I(I)|S(S)|M(M)", "b"},
    {"RAND", "RAND([integer_expr])", 2, 72, "U()|U(U)", "b"},
    {"ROUND", "ROUND(numeric_expr,integer_expr)", 1, 17, "F(FI)|I(II)|S(SI)|M(MI)", "b"},
    {"SIGN", "SIGN(numeric_expr)", 4, 18, "F(F)|I(I)|S(S)|M(M)", "b"},
    {"SIN", "SIN(float_expr)", 1, 19, "F(F)", "b"},
    {"SQRT", "SQRT(float_expr)", 1, 21, "F(F)", "b"},
    {"TAN", "TAN(float_expr)", 1, 22, "F(F)", "b"},
    {"TEXTPTR", "TEXTPTR(column_name)", 1, 73, "V(X)", "2"},
    {"TEXTVALID", "TEXTVALID('table.column', text_ptr)", 1, 74, "I(ZV)", "2"},
    {"ASCII", "ASCII(char_expr)", 1, 42, "I(Z)", "b"},
    {"CHAR", "CHAR(integer_expr)", 1, 25, "Z(I)", "b"},
    {"CHARINDEX", "CHARINDEX('pattern',expression)", 1, 75, "I(ZZ)", "1b"},
    {"DIFFERENCE", "DIFFERENCE(char_expr1,char_expr2)", 1, 76, "I(ZZ)", "b"},
    {"LOWER", "LOWER(char_expr)", 1, 28, "Z(Z)", "b"},
    {"LTRIM", "LTRIM(char_expr)", 1, 30, "Z(Z)", "b"},
    {"PATINDEX", "('%pattern%',expression)", 1, 77, "I(ZZ)", "1b"},
    {"REPLICATE", "REPICATE(char_expr,integer_expr)", 1, 78, "Z(ZI)", "b"},
    {"REVERSE", "REVERSE(char_expr)", 1, 79, "Z(Z)", "b"},
    {"RIGHT", "RIGHT(char_expr,integer_expr)", 1, 80, "Z(ZI)", "b"},
    {"RTRIM", "RTRIM(char_expr", 1, 36, "Z(Z)", "b"},
    {"SOUNDEX", "SOUNDEX(char_expr)", 1, 37, "Z(Z)", "b"},
    {"SPACE", "SPACE(integer_expr)", 1, 81, "Z(I)", "b"},
    {"STR", "STR(float_expr[,length[,decimal]])", 3, 82, "Z(F)|Z(FU)|Z(FUU)", "b"},
    {"STUFF", "STUFF(char_expr1,start,length,char_expr2)", 1, 83, "Z(ZUUZ)", "b"},
    {"SUBSTRING", "SUBSTRING(expression,start,length)", 1, 38, "Z(ZUU)", "b"},
    {"UPPER", "UPPER(char_expr)", 1, 41, "Z(Z)", "b"},
    {"COL_NAME", "COL_NAME(table_id,column_id)", 1, 84, "Z(LS)", "b"},
    {"COL_LENGTH", "COL_LENGTH('table','column')", 1, 85, "I(ZZ)", "b"},
    {"DATALENGTH", "DATALENGTH(expression)", 1, 86, "L(Z)|L(V)|L(X)", "2"},
    {"DB_ID", "DB_ID(['database_name'])", 2, 87, "S()|S(Z)", "1"},
    {"DB_NAME", "DB_NAME([database_id])", 2, 88, "Z()|Z(S)", "5"},
    {"HOST_ID", "HOST_ID()", 1, 89, "Z()", "b"},
    {"HOST_NAME", "HOST_NAME()", 1, 90, "Z()", "b"},
    {"INDEX_COL", "INDEX_COL('table',index_id,key_#)", 1, 91, "Z(ZSS)", "1"},
    {"OBJECT_ID", "OBJECT_ID('object_name')", 1, 92, "L(Z)", "1"},
    {"OBJECT_NAME", "OBJECT_NAME(object_id)", 1, 93, "Z(L)", "1"},
    {"SUSER_ID", "SUSER_ID(['server_user_name'])", 2, 60, "S()|S(Z)", "1"},
    {"SUSER_NAME", "SUSER([server_user_id])", 2, 61, "Z()|Z(S)", "1"},
    {"USER_ID", "USER_ID(['user_name'])", 2, 94, "S()|S(Z)", "1"},
    {"USER_NAME", "USER_NAME([user_id])", 1, 95, "Z()|Z(L)", "1"},
};
static_assert(std::size(kFunctions) == 56);

// Money shares the FLOAT type and differs only in its subtype. The default branch serves 'B', but
// it also takes any unknown letter, so a mistyped signature turns into a binary BLOB without an
// error.
void TypeOf(char letter, std::uint16_t* type, std::uint16_t* subType) {
    *subType = 0;
    switch (letter) {
    case 'F':
        *type = FLD_FLOAT;
        break;
    case 'M':
        *type = FLD_FLOAT;
        *subType = FLDST_MONEY;
        break;
    case 'I':
        *type = FLD_INT32;
        break;
    case 'S':
        *type = FLD_INT16;
        break;
    case 'U':
        *type = FLD_UINT16;
        break;
    case 'L':
        *type = FLD_UINT32;
        break;
    case 'Z':
        *type = FLD_ZSTRING;
        break;
    case 'T':
        *type = FLD_TIMESTAMP;
        break;
    case 'V':
        *type = FLD_VARBYTES;
        break;
    case 'X':
        *type = FLD_BLOB;
        *subType = FLDST_MEMO;
        break;
    default:
        *type = FLD_BLOB;
        *subType = FLDST_BINARY;
        break;
    }
}

// "b" stands for the flags of an ordinary value argument.
std::uint16_t FlagOf(const char* flags, std::size_t position) {
    // Positions start at 1 and the string must not be empty, since n - 1 would wrap around. With
    // "1b", position 1 gives 1, position 2 gives 11, and position 3 would repeat the last
    // character and give 11 too.
    const std::size_t n = std::strlen(flags);
    const char c = flags[position - 1 < n ? position - 1 : n - 1];
    return static_cast<std::uint16_t>(c == 'b' ? 11 : c - '0');
}

// The entries of one calling form (from 1), or of none; answers the count.
std::uint16_t FormEntries(const FunctionSpec& f, std::uint16_t form, FunctionArgument* out) {
    // Each step moves past one '|': for form 2 of "U()|U(U)" p ends on the second U. A form number
    // beyond the last alternative leaves p null, and the count is 0.
    const char* p = f.signatures;
    for (std::uint16_t k = 1; k < form && p; ++k) {
        p = std::strchr(p, '|');
        if (p) ++p;
    }
    if (!p || form == 0) return 0;
    std::uint16_t n = 0;
    // The entry is counted even when there is no output array, so a first call with null gives
    // exactly the size that the second call fills.
    auto add = [&](char letter, std::uint16_t position) {
        if (out) {
            out[n].position = position;
            TypeOf(letter, &out[n].type, &out[n].subType);
            out[n].flags = position ? FlagOf(f.flags, position) : 0;
        }
        ++n;
    };
    add(p[0], 0);
    std::uint16_t position = 0;
    // The result letter is p[0] and p[1] is the parenthesis, so arguments begin at p + 2.
    // "Z(ZUUZ)" yields five entries, positions 0 to 4, and "T()" only the result.
    for (const char* a = p + 2; *a && *a != ')'; ++a) add(*a, ++position);
    // DATALENGTH's third form stands for both BLOB kinds.
    if (std::strcmp(f.name, "DATALENGTH") == 0 && form == 3) {
        // The positions start again at 0, so this list has four entries: L and X for the text
        // BLOB, then L and B for the binary one.
        add('L', 0);
        add('B', 1);
    }
    return n;
}

const FunctionDescription* Descriptions() {
    static FunctionDescription table[std::size(kFunctions)] = {};
    // The initializer of this static runs once, on the first call, and fills the table before its
    // address is given out. Later calls return the same rows without further work.
    static bool made = [] {
        for (std::size_t i = 0; i < std::size(kFunctions); ++i) {
            std::snprintf(table[i].name, sizeof table[i].name, "%s", kFunctions[i].name);
            std::snprintf(table[i].usage, sizeof table[i].usage, "%s", kFunctions[i].usage);
            table[i].forms = kFunctions[i].forms;
            table[i].number = kFunctions[i].number;
        }
        return true;
    }();
    (void)made;
    return table;
}

} // namespace

// The rows are the shared static table, so the caller must neither free nor change them, unlike
// the block that MssFunctionArgs allocates.
DBIResult MssFunctionList(void** rows, std::uint16_t* count) {
    *rows = const_cast<FunctionDescription*>(Descriptions());
    *count = static_cast<std::uint16_t>(std::size(kFunctions));
    return DBIERR_NONE;
}

// The outputs are cleared first, so a null or unknown name, or a form that doesn't exist, gives
// DBIERR_NONE with no rows. Callers have to test the count and not just the return code.
DBIResult MssFunctionArgs(void** rows, std::uint16_t* count, std::uint16_t form, const char* name) {
    *rows = nullptr;
    *count = 0;
    for (const FunctionSpec& f : kFunctions) {
        // The comparison is case-sensitive: "ABS" is found, "abs" is not. The loop runs on after a
        // match, so a second row of the same name would replace the first block and leak it.
        if (!name || std::strcmp(f.name, name) != 0) continue;
        const std::uint16_t n = FormEntries(f, form, nullptr);
        if (!n) return DBIERR_NONE;
        // The block is sized by the counting call above and passes to the caller, as nothing here
        // keeps or frees it.
        auto* out = static_cast<FunctionArgument*>(_OsMalloc(n * sizeof(FunctionArgument)));
        if (!out) return DBIERR_NOMEMORY;
        FormEntries(f, form, out);
        *rows = out;
        *count = n;
    }
    return DBIERR_NONE;
}

} // namespace sqldrv
