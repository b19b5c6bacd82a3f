// The SQL Server data of the driver's descriptor: the driver, table and index type records,
// the identifier rules and reserved words, and the dialect's main descriptor operations. Names
// go into SQL text in brackets, so that no name can carry more SQL.
#include "mssdesc.h"

#include <cstdio>
#include <cstring>

#include "dblib.h"
#include "drvcodes.h"

namespace sqldrv {
namespace {

// Fills in the SQL Server descriptor, a single object that MssDesc() creates on first use and
// hands out by reference. Its constructor builds the type records once in static storage and keeps
// pointers to them. The overrides then answer calls on the descriptor: names are written through
// Bracket, property values are copied out by number, and function list requests go on to the
// dialect's catalogue. Put cuts text to its field and leaves the last byte alone, so a record must
// be zeroed before Put fills it.
template <std::size_t N> void Put(char (&out)[N], const char* text) {
    std::strncpy(out, text, N - 1);
}

DRVType MakeDriverType() {
    // Value-initialised, so every byte not set below is zero; Put needs this for its terminators.
    DRVType t{};
    Put(t.name, "MSSQL");
    Put(t.description, "Microsoft SQL Driver");
    t.words1[0] = 3;
    t.words1[1] = 1;
    Put(t.dbType, "MSSQL");
    return t;
}

TBLType MakeTableType(std::uint16_t id, const char* typeName, const char* shortName, bool table) {
    TBLType t{};
    t.id = id;
    Put(t.name, "MSSQL");
    Put(t.description, typeName);
    Put(t.format, shortName);
    // Only the TABLE record gets these flags; VIEW and QUERY keep all eight at zero.
    if (table) {
        const std::uint16_t flags[8] = {1, 1, 0, 1, 0, 1, 0, 1};
        std::memcpy(t.capabilities, flags, sizeof flags);
    }
    // The same limits go into all three records, whatever the table flag says.
    const std::uint16_t limits[4] = {19, 2048, 250, 30};
    std::memcpy(t.limits, limits, sizeof limits);
    return t;
}

IDXType MakeIndexType() {
    IDXType t{};
    t.number = 1;
    Put(t.name, "MSSQL INDEX");
    Put(t.description, "MSSql Index");
    return t;
}

const char* const kReservedWords[] = {
    "ADD",          "ALL",        "ALTER",      "AND",         "ANY",         "AS",
    "ASC",          "AVG",        "BEGIN",      "BETWEEN",     "BREAK",       "BROWSE",
    "BULK",         "BY",         "CHECKPOINT", "CLUSTERED",   "COMMIT",      "COMPUTE",
    "CONFIRM",      "CONTINUE",   "CONTROLROW", "CONVERT",     "COUNT",       "CREATE",
    "DATABASE",     "DBCC",       "DECLARE",    "DEFAULT",     "DELETE",      "DESC",
    "DISK",         "DISTINCT",   "DROP",       "DUMMY",       "DUMP",        "ELSE",
    "END",          "ERRLVL",     "ERROREXIT",  "EXCEPT",      "EXEC",        "EXECUTE",
    "EXISTS",       "EXIT",       "FILLFACTOR", "FOR",         "FROM",        "GOTO",
    "GRANT",        "GROUP",      "HAVING",     "HOLDLOCK",    "IF",          "IN",
    "INDEX",        "INSERT",     "INTERSECT",  "INTO",        "IS",          "KILL",
    "LIKE",         "LINENO",     "LOAD",       "MAX",         "MIN",         "MIRROREXIT",
    "NONCLUSTERED", "NOT",        "NULL",       "OFF",         "OFFSETS",     "ON",
    "ONCE",         "OR",         "ORDER",      "OVER",        "PERM",        "PERMANENT",
    "PLAN",         "PREPARE",    "PRINT",      "PROC",        "PROCEDURE",   "PROCESSEXIT",
    "PUBLIC",       "RAISERROR",  "READTEXT",   "RECONFIGURE", "RETURN",      "REVOKE",
    "ROLLBACK",     "ROWCOUNT",   "RULE",       "SAVE",        "SELECT",      "SET",
    "SETUSER",      "STATISTICS", "SUM",        "TABLE",       "TAPE",        "TEMP",
    "TEMPORARY",    "TEXTSIZE",   "TO",         "TRAN",        "TRANSACTION", "TRIGGER",
    "TRUNCATE",     "TSEQUAL",    "UNION",      "UNIQUE",      "UPDATE",      "USE",
    "VALUES",       "VIEW",       "WAITFOR",    "WHERE",       "WHILE",       nullptr};
// Counts the closing nullptr too: 119 words and the end mark. Adding or removing a word means
// changing this number.
static_assert(sizeof kReservedWords / sizeof kReservedWords[0] == 120);

// One name part in brackets, a bracket inside it doubled.
std::size_t Bracket(char* out, const char* part, std::size_t length) {
    std::size_t n = 0;
    out[n++] = '[';
    for (std::size_t i = 0; i < length; ++i) {
        // The doubled bracket keeps the name from ending early: a]b becomes [a]]b]. An opening
        // bracket inside the name needs no doubling.
        if (part[i] == ']') out[n++] = ']';
        out[n++] = part[i];
    }
    out[n++] = ']';
    // The terminator is not counted in the returned length, so CopyName can write its point over
    // it and carry on.
    out[n] = '\0';
    return n;
}

class MssMainDesc final : public DRVDesc {
public:
    MssMainDesc() {
        // Static, because the descriptor stores only the addresses of these records; plain locals
        // would leave it with dangling pointers.
        static const DRVType type = MakeDriverType();
        static const DRVCapabilities capabilities{};
        static const TBLType tables[] = {MakeTableType(1, "MSSQL TABLE", "TABLE", true),
                                         MakeTableType(2, "MSSQL VIEW", "VIEW", false),
                                         MakeTableType(3, "MSSQL QUERY", "QUERY", false)};
        static const IDXType indexes[] = {MakeIndexType()};
        typeRecord = &type;
        this->capabilities = &capabilities;
        // Must equal the number of entries in tables, as the array is reached through a bare
        // pointer that carries no length.
        tableTypeCount = 3;
        tableTypes = tables;
        indexTypeCount = 1;
        indexTypes = indexes;
        maxIdentifier = 30;
        firstChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        nameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_$#";
        nameQuotes = "[]";
        reservedWords = kReservedWords;
        noQueryFallback = 0;
        statementFlag = 1;
        writerFlag = 0;
        procParamNames = 1;
        // The field descriptor is a shared object, so the setting below holds for every user of
        // MssFieldDesc(), not just for this descriptor.
        fld = &MssFieldDesc();
        fld->nameWriting = 1;
    }
    // Owner and name parts, each in brackets (a buffer of twice the name and 8 bytes).
    DBIResult CopyName(char* out, const char* name) override {
        // Splits at each point and brackets the parts one by one: dbo.my]t becomes [dbo].[my]]t].
        // A point therefore always separates parts, and an empty part comes out as []. The last
        // part is the one with no point after it.
        std::size_t n = 0;
        for (const char* part = name;;) {
            const char* point = std::strchr(part, '.');
            const std::size_t length =
                point ? static_cast<std::size_t>(point - part) : std::strlen(part);
            n += Bracket(out + n, part, length);
            if (!point) return DBIERR_NONE;
            out[n++] = '.';
            part = point + 1;
        }
    }
    DBIResult CopyNameIfAny(char* out, const char* name) override {
        // Unlike CopyName, this treats the whole text as one part, so a.b becomes [a.b]. If either
        // pointer is null, nothing is written and the call still succeeds.
        if (out && name) Bracket(out, name, std::strlen(name));
        return DBIERR_NONE;
    }
    DBIResult GetDriverProperty(void* value, std::uint32_t property, DbObj* db) override {
        switch (property) {
        case 0x4040000:
        case 0x4040001:
        case 0x4040002: {
            // These properties write four bytes, while the version below writes two; the caller's
            // buffer must fit the property asked for. The copy by bytes makes no demand on the
            // buffer's alignment.
            const std::uint32_t one = 1;
            std::memcpy(value, &one, sizeof one);
            return DBIERR_NONE;
        }
        case 0x4040005: {
            // The only property that reads the database object, so db must be given here. The
            // version is set by AfterLogin.
            const auto version = static_cast<std::uint16_t>(Fields(db)->serverVersion);
            std::memcpy(value, &version, sizeof version);
            return DBIERR_NONE;
        }
        default:
            return DBIERR_NOTSUPPORTED;
        }
    }
    DBIResult GetFunctionList(void** rows, std::uint16_t* count, DbObj*) override {
        return MssFunctionList(rows, count);
    }
    DBIResult GetFunctionArgs(void** rows, std::uint16_t* count, std::uint16_t form,
                              const char* function, DbObj*) override {
        return MssFunctionArgs(rows, count, form, function);
    }
    DBIResult CheckPathLength(const char* name, DbObj*) override {
        return std::strlen(name) > 260 ? DBIERR_INVALIDINDEXNAME : DBIERR_NONE;
    }
};

} // namespace

DRVDesc& MssDesc() {
    static MssMainDesc desc;
    return desc;
}

} // namespace sqldrv
