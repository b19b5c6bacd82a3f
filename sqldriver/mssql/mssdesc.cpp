// The SQL Server data of the driver's descriptors: the driver, table, index and field type
// records, the identifier rules and reserved words, and the dialect's descriptor operations.
#include "mssdesc.h"

#include <array>
#include <cstring>

#include "dblib.h"

namespace sqldrv {
namespace {

constexpr std::uint16_t kPreferred = 8; // the preferred word of a type record

template <std::size_t N> void Put(char (&out)[N], const char* text) {
    std::strncpy(out, text, N - 1);
}

DRVType MakeDriverType() {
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
    if (table) {
        const std::uint16_t flags[8] = {1, 1, 0, 1, 0, 1, 0, 1};
        std::memcpy(t.capabilities, flags, sizeof flags);
    }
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

struct TypeSpec {
    const char* name;
    const char* description;
    std::uint16_t native, logical, subType, maxUnits, length;
};

constexpr TypeSpec kNative[] = {
    {"CHAR", "CHAR", kMssChar, FLD_ZSTRING, 0, 255, 1},
    {"VARCHAR", "VARCHAR", kMssVarchar, FLD_ZSTRING, 0, 255, 1},
    {"INT", "INT", kMssInt, FLD_INT32, 0, 1, 4},
    {"SMALLINT", "SMALLINT", kMssSmallint, FLD_INT16, 0, 1, 2},
    {"TINYINT", "TINYINT", kMssTinyint, FLD_INT16, 0, 1, 1},
    {"FLOAT", "FLOAT", kMssFloat, FLD_FLOAT, 0, 1, 8},
    {"MONEY", "MONEY", kMssMoney, FLD_FLOAT, FLDST_MONEY, 1, 8},
    {"TEXT", "TEXT", kMssText, FLD_BLOB, FLDST_MEMO, 1, 40},
    {"BINARY", "BINARY", kMssBinary, FLD_VARBYTES, 0, 255, 1},
    {"VARBINARY", "VARBINARY", kMssVarbinary, FLD_VARBYTES, 0, 255, 1},
    {"IMAGE", "IMAGE", kMssImage, FLD_BLOB, FLDST_BINARY, 1, 40},
    {"BIT", "BIT", kMssBit, FLD_BOOL, 0, 1, 1},
    {"DATETIME", "DATETIME", kMssDatetime, FLD_TIMESTAMP, 0, 1, 8},
    {"TIMESTAMP", "TIMESTAMP", kMssTimestamp, FLD_VARBYTES, 0, 1, 8},
    {"REAL", "REAL", kMssReal, FLD_FLOAT, 0, 1, 4},
    {"SMALLMONEY", "SMALLMONEY", kMssSmallmoney, FLD_FLOAT, FLDST_MONEY, 1, 4},
    {"SMALLDATETIME", "SMALLDATETIME", kMssSmalldatetime, FLD_TIMESTAMP, 0, 1, 4},
    {"DECIMAL", "DECIMAL", kMssDecimal, FLD_FLOAT, 0, 28, 19},
    {"NUMERIC", "NUMERIC", kMssNumeric, FLD_FLOAT, 0, 28, 19},
};

constexpr TypeSpec kLogical[] = {
    {"ZSTRING", "Text string", kMssChar, FLD_ZSTRING, 0, 0, 0},
    {"DATE", "Date", kMssDatetime, FLD_DATE, 0, 0, 0},
    {"BLOB", "Binary BLOB", kMssImage, FLD_BLOB, FLDST_BINARY, 0, 0},
    {"BLOB", "Text BLOB", kMssText, FLD_BLOB, FLDST_MEMO, 0, 0},
    {"BLOB", "Text BLOB", kMssImage, FLD_BLOB, FLDST_FMTMEMO, 0, 0},
    {"BOOL", "Boolean", kMssBit, FLD_BOOL, 0, 0, 0},
    {"INT16", "Small integer", kMssSmallint, FLD_INT16, 0, 0, 0},
    {"INT32", "Integer", kMssInt, FLD_INT32, 0, 0, 0},
    {"FLOAT", "Floating point", kMssFloat, FLD_FLOAT, 0, 0, 0},
    {"FLOAT", "Money", kMssMoney, FLD_FLOAT, FLDST_MONEY, 0, 0},
    {"BYTES", "Binary bytes", kMssBinary, FLD_BYTES, 0, 0, 0},
    {"TIME", "Time", kMssDatetime, FLD_TIME, 0, 0, 0},
    {"TIMESTAMP", "Date and time", kMssDatetime, FLD_TIMESTAMP, 0, 0, 0},
    {"UINT16", "Unsigned small integer", kMssInt, FLD_UINT16, 0, 0, 0},
    {"UINT32", "Unsigned integer", kMssFloat, FLD_UINT32, 0, 0, 0},
    {"VARBYTES", "Binary data", kMssVarbinary, FLD_VARBYTES, 0, 0, 0},
};

// Type records from their specs; the first row of each logical type is the preferred one.
template <std::size_t N> std::array<FLDType, N> MakeTypes(const TypeSpec (&specs)[N]) {
    std::array<FLDType, N> rows{};
    for (std::size_t i = 0; i < N; ++i) {
        FLDType& r = rows[i];
        const TypeSpec& s = specs[i];
        r.number = static_cast<std::uint16_t>(i + 1);
        Put(r.name, s.name);
        Put(r.secondName, s.description);
        r.nativeType = s.native;
        r.logicalType = s.logical;
        r.subType = s.subType;
        r.maxUnits1 = s.maxUnits;
        r.lengthPerUnit = s.length;
        bool first = true;
        for (std::size_t j = 0; j < i; ++j) first &= specs[j].logical != s.logical;
        r.flags[kPreferred] = first ? 1 : 0;
    }
    return rows;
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
static_assert(sizeof kReservedWords / sizeof kReservedWords[0] == 120);

class MssFieldDesc final : public DRVFLDDesc {
public:
    std::int32_t IsBlobType(const FLDDesc* field) override {
        return field->type == kMssText || field->type == kMssImage || field->type == FLD_BLOB;
    }
    std::int32_t IsAlwaysUpdated(const FLDDesc* field) override {
        return !IsBlobType(field) && (field->rights == 0 || field->rights == 3);
    }
    std::uint16_t TypeCount(std::uint32_t selector) override {
        return selector == kNativeTypes ? static_cast<std::uint16_t>(std::size(kNative))
                                        : static_cast<std::uint16_t>(std::size(kLogical));
    }
    const FLDType* TypeTable(std::uint32_t selector) override {
        static const auto native = MakeTypes(kNative);
        static const auto logical = MakeTypes(kLogical);
        return selector == kNativeTypes ? native.data() : logical.data();
    }
    std::uint16_t LogicalTypeClass(std::uint16_t type) override {
        switch (type) {
        case FLD_ZSTRING:
            return 1;
        case FLD_DATE:
        case FLD_TIME:
        case FLD_TIMESTAMP:
            return 11;
        case FLD_BLOB:
            return 3;
        case FLD_BOOL:
            return 4;
        case FLD_INT16:
        case FLD_UINT16:
            return 5;
        case FLD_INT32:
        case FLD_UINT32:
            return 6;
        case FLD_FLOAT:
            return 7;
        case FLD_BYTES:
        case FLD_VARBYTES:
            return 15;
        default:
            return 0;
        }
    }
};

class MssMainDesc final : public DRVDesc {
public:
    MssMainDesc() {
        static const DRVType type = MakeDriverType();
        static const DRVCapabilities capabilities{};
        static const TBLType tables[] = {MakeTableType(1, "MSSQL TABLE", "TABLE", true),
                                         MakeTableType(2, "MSSQL VIEW", "VIEW", false),
                                         MakeTableType(3, "MSSQL QUERY", "QUERY", false)};
        static const IDXType indexes[] = {MakeIndexType()};
        static MssFieldDesc field;
        typeRecord = &type;
        this->capabilities = &capabilities;
        tableTypeCount = 3;
        tableTypes = tables;
        indexTypeCount = 1;
        indexTypes = indexes;
        maxIdentifier = 30;
        firstChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        nameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_$#";
        reservedWords = kReservedWords;
        noQueryFallback = 0;
        statementFlag = 1;
        writerFlag = 0;
        procParamNames = 1;
        fld = &field;
    }
    DBIResult GetDriverProperty(void* value, std::uint32_t property, DbObj* db) override {
        switch (property) {
        case 0x4040000:
        case 0x4040001:
        case 0x4040002: {
            const std::uint32_t one = 1;
            std::memcpy(value, &one, sizeof one);
            return DBIERR_NONE;
        }
        case 0x4040005: {
            const std::uint16_t version = static_cast<std::uint16_t>(Fields(db)->serverVersion);
            std::memcpy(value, &version, sizeof version);
            return DBIERR_NONE;
        }
        default:
            return DBIERR_NOTSUPPORTED;
        }
    }
};

class MssCatalogDesc final : public DRVMetaDesc {
public:
    void AnswerDriverName(char* name) override { std::strcpy(name, "INMEMORY"); }
};

} // namespace

DRVDesc& MssDesc() {
    static MssMainDesc desc;
    return desc;
}

DRVMetaDesc& MssMetaDesc() {
    static MssCatalogDesc meta;
    return meta;
}

} // namespace sqldrv
