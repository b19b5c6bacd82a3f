// T-SQL types, their storage in SQLite and their wire encodings (the bytes a client library
// hands out for a value of that type).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sqlsim {

// DB-Library type tokens.
enum Token : int {
    kTokChar = 47,
    kTokVarchar = 39,
    kTokInt = 56,
    kTokSmallint = 52,
    kTokTinyint = 48,
    kTokFloat = 62,
    kTokMoney = 60,
    kTokText = 35,
    kTokBinary = 45,
    kTokVarbinary = 37,
    kTokImage = 34,
    kTokBit = 50,
    kTokDatetime = 61,
    kTokReal = 59,
    kTokSmallmoney = 122,
    kTokSmalldatetime = 58,
    kTokDecimal = 106,
    kTokNumeric = 108,
    kTokDecimalOld = 55,
    kTokNumericOld = 63,
};

// A column or expression type: its declared name (as SQLite keeps it), token and sizes.
struct SqlType {
    std::string name; // lower case T-SQL name: "char", "timestamp", "sysname" ...
    int token = kTokVarchar;
    int length = 255; // bytes; DECIMAL and NUMERIC: the precision
    int precision = 0;
    int scale = 0;
    bool variable = false; // a nullable CHAR: kept and sent without its trailing blanks
    bool IsTimestamp() const { return name == "timestamp"; }
    bool IsTextOrImage() const { return token == kTokText || token == kTokImage; }
    bool IsDecimal() const { return token == kTokDecimal || token == kTokNumeric; }
};

// Parses a declared type ("CHAR(10)", "decimal (10,2)", "timestamp", "VARYING CHAR(10)" for a
// nullable CHAR); nullopt when unknown.
// Sybase reports TIMESTAMP as VARBINARY.
std::optional<SqlType> ParseType(const std::string& declared, bool sybase);
// The declared type SQLite keeps for a column of this type.
std::string DeclaredText(const SqlType& type);
// The stored form of a character value: VARCHAR and nullable CHAR lose their trailing blanks,
// and an empty or all-blank value is one blank, as the server keeps no empty strings.
std::string StoredText(std::string text, const SqlType& type);

// A value as SQLite holds it.
struct Value {
    enum Kind { kNull, kInt, kReal, kText, kBlob } kind = kNull;
    std::int64_t i = 0;
    double r = 0;
    std::string s; // Text and Blob
    static Value Null() { return {}; }
    static Value Integer(std::int64_t v) { return {kInt, v, 0, {}}; }
    static Value Real(double v) { return {kReal, 0, v, {}}; }
    static Value Text(std::string v) { return {kText, 0, 0, std::move(v)}; }
    static Value Blob(std::string v) { return {kBlob, 0, 0, std::move(v)}; }
    double AsDouble() const;
    std::int64_t AsInt() const;
    std::string AsText() const;
};

// Dates: DATETIME storage is days since 1900-01-01 times kTicksPerDay plus ticks of 1/300 s.
inline constexpr std::int64_t kTicksPerDay = 25'920'000;
std::int64_t DaysFromCivil(int y, int m, int d); // days since 1900-01-01
void CivilFromDays(std::int64_t days, int& y, int& m, int& d);
enum class DateOrder { kMdy, kDmy, kYmd, kYdm, kMyd, kDym };
std::optional<DateOrder> ParseDateOrder(const std::string& text);
// Parses the date texts the server accepts; nullopt when unparsable, error 242 when the
// result lies outside 1753-01-01 to 9999-12-31 is the caller's check (see DatetimeInRange).
std::optional<std::int64_t> ParseDatetime(const std::string& text, DateOrder order);
bool DatetimeInRange(std::int64_t stored);
std::string FormatDatetime(std::int64_t stored); // "Jan  5 1996  9:05PM"
std::int64_t RoundToMinute(std::int64_t stored);

// MONEY: the value times 10,000, exact.
std::optional<std::int64_t> ParseMoney(const std::string& text);
std::string FormatMoney(std::int64_t scaled); // "12.3400"

// The bytes a client sees for a stored value of this type (little-endian records); NULL
// values have no bytes. `sybase` picks the 35-byte decimal record.
std::string ToWire(const Value& stored, const SqlType& type, bool sybase);
// ToWire's bytes appended to `out` (nothing for NULL).
void AppendWire(std::string& out, const Value& stored, const SqlType& type, bool sybase);
// ToWire's bytes of a value (not NULL) of a fixed-size type (INT, SMALLINT, TINYINT, BIT, FLOAT,
// REAL, MONEY, SMALLMONEY, DATETIME, SMALLDATETIME) written to `out`, which has room for 8;
// answers their count, 0 for any other type (nothing written).
std::size_t FixedWire(char* out, const Value& stored, int token);
// FixedWire of an integer or a real as SQLite answers it, without making a Value (every number
// of a result is encoded through them).
std::size_t FixedWireOfInteger(char* out, std::int64_t stored, int token);
std::size_t FixedWireOfReal(char* out, double stored, int token);
// The stored form of wire bytes of a token (for procedure parameters); nullopt if malformed.
std::optional<Value> FromWire(std::string_view bytes, int token, bool sybase);

enum class ConvertFailure { kNone, kSyntax, kOverflow, kNoConversion };

// Converts between wire forms (dbconvert). `dstLen` is the room; for CHAR a -1 room means a
// zero-terminated text whose answered length excludes the terminator. For DECIMAL and
// NUMERIC the destination's first two bytes (precision, scale) are read first. Answers the
// bytes written, or -1 with the reason in `failure` when given.
int ConvertWire(int srcToken, std::string_view src, int dstToken, unsigned char* dst, int dstLen,
                bool sybase, ConvertFailure* failure = nullptr);
// The size of a fixed-size type whose every value converts to its own type byte for byte (0 for
// any other type): ConvertWire answers the first that many bytes of such a value unchanged.
int VerbatimSize(int token);
// Whether a DATETIME value's 8 wire bytes (days, then ticks) are a datetime ConvertWire answers
// unchanged as DATETIME: ticks within the day and the date within 1753..9999.
bool DatetimeWireKept(std::string_view wire);

std::string HexOf(std::string_view bytes); // upper-case hexadecimal digits

} // namespace sqlsim
