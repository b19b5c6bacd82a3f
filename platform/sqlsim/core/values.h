// T-SQL types, their storage in SQLite and their wire encodings (the bytes a client library
// hands out for a value of that type).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sqlsim {

// DB-Library type tokens.
enum Token : int {
    TOK_CHAR = 47,
    TOK_VARCHAR = 39,
    TOK_INT = 56,
    TOK_SMALLINT = 52,
    TOK_TINYINT = 48,
    TOK_FLOAT = 62,
    TOK_MONEY = 60,
    TOK_TEXT = 35,
    TOK_BINARY = 45,
    TOK_VARBINARY = 37,
    TOK_IMAGE = 34,
    TOK_BIT = 50,
    TOK_DATETIME = 61,
    TOK_REAL = 59,
    TOK_SMALLMONEY = 122,
    TOK_SMALLDATETIME = 58,
    TOK_DECIMAL = 106,
    TOK_NUMERIC = 108,
    TOK_DECIMAL_OLD = 55,
    TOK_NUMERIC_OLD = 63,
};

// A column or expression type: its declared name (as SQLite keeps it), token and sizes.
struct SqlType {
    std::string name; // lower case T-SQL name: "char", "timestamp", "sysname" ...
    int token = TOK_VARCHAR;
    int length = 255; // bytes; DECIMAL and NUMERIC: the precision
    int precision = 0;
    int scale = 0;
    bool is_timestamp() const { return name == "timestamp"; }
    bool is_text_or_image() const { return token == TOK_TEXT || token == TOK_IMAGE; }
    bool is_decimal() const { return token == TOK_DECIMAL || token == TOK_NUMERIC; }
};

// Parses a declared type ("CHAR(10)", "decimal (10,2)", "timestamp"); nullopt when unknown.
// Sybase reports TIMESTAMP as VARBINARY.
std::optional<SqlType> parse_type(const std::string& declared, bool sybase);
// The declared type SQLite keeps for a column of this type.
std::string declared_text(const SqlType& type);

// A value as SQLite holds it.
struct Value {
    enum Kind { Null, Int, Real, Text, Blob } kind = Null;
    std::int64_t i = 0;
    double r = 0;
    std::string s; // Text and Blob
    static Value null() { return {}; }
    static Value integer(std::int64_t v) { return {Int, v, 0, {}}; }
    static Value real(double v) { return {Real, 0, v, {}}; }
    static Value text(std::string v) { return {Text, 0, 0, std::move(v)}; }
    static Value blob(std::string v) { return {Blob, 0, 0, std::move(v)}; }
    double as_double() const;
    std::int64_t as_int() const;
    std::string as_text() const;
};

// Dates: DATETIME storage is days since 1900-01-01 times TICKS_PER_DAY plus ticks of 1/300 s.
inline constexpr std::int64_t TICKS_PER_DAY = 25'920'000;
std::int64_t days_from_civil(int y, int m, int d); // days since 1900-01-01
void civil_from_days(std::int64_t days, int& y, int& m, int& d);
enum class DateOrder { mdy, dmy, ymd, ydm, myd, dym };
std::optional<DateOrder> parse_date_order(const std::string& text);
// Parses the date texts the server accepts; nullopt when unparsable, error 242 when the
// result lies outside 1753-01-01 to 9999-12-31 is the caller's check (see datetime_in_range).
std::optional<std::int64_t> parse_datetime(const std::string& text, DateOrder order);
bool datetime_in_range(std::int64_t stored);
std::string format_datetime(std::int64_t stored); // "Jan  5 1996  9:05PM"
std::int64_t round_to_minute(std::int64_t stored);

// MONEY: the value times 10,000, exact.
std::optional<std::int64_t> parse_money(const std::string& text);
std::string format_money(std::int64_t scaled); // "12.3400"

// The bytes a client sees for a stored value of this type (little-endian records); NULL
// values have no bytes. `sybase` picks the 35-byte decimal record.
std::string to_wire(const Value& stored, const SqlType& type, bool sybase);
// The stored form of wire bytes of a token (for procedure parameters); nullopt if malformed.
std::optional<Value> from_wire(const std::string& bytes, int token, bool sybase);

// Converts between wire forms (dbconvert). `dst_len` is the room; for CHAR a -1 room means a
// zero-terminated text whose answered length excludes the terminator. For DECIMAL and
// NUMERIC the destination's first two bytes (precision, scale) are read first. Answers the
// bytes written or -1.
int convert_wire(int src_token, const std::string& src, int dst_token, unsigned char* dst,
                 int dst_len, bool sybase);

std::string hex_of(const std::string& bytes); // upper-case hexadecimal digits

} // namespace sqlsim
