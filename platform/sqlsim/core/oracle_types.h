// Oracle column types, their storage in SQLite, dates, ROWIDs and the server's error numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "values.h"

namespace sqlsim::ora {

// A server error: the number of "ORA-%05d" and the message after it.
struct OraError {
    int number = 0;
    std::string text;
};
[[noreturn]] void Fail(int number, std::string text);

enum class Kind {
    kNone,
    kChar,
    kVarchar2,
    kVarchar,
    kNumber,
    kFloat,
    kDate,
    kRaw,
    kLong,
    kLongRaw,
    kRowid
};

// A column or expression type. NUMBER without a precision has precision and scale unset (-1).
struct Type {
    Kind kind = Kind::kNone;
    int length = 0;     // CHAR, VARCHAR2, VARCHAR, RAW: bytes
    int precision = -1; // NUMBER: decimal digits; FLOAT: binary digits
    int scale = -1;     // NUMBER
    bool nullable = true;
    // Parses a declared type ("VARCHAR2(20)", "number(10, 2)", "long raw"); nullopt when it is
    // none of Oracle's; 1723 for a zero length.
    static std::optional<Type> Parse(const std::string& text);
    static Type Of(Kind kind, int length = 0) { return {kind, length, -1, -1, true}; }
    std::string DataType() const;              // the dictionary's data_type: "VARCHAR2"
    std::string Text() const;                  // the declared form kept in the catalog
    int InternalCode(int serverVersion) const; // what describe reports
    int Size() const;                          // odescr's size: n, 22 for NUMBER, 7, 18, 0
    int DataLength() const;                    // all_tab_columns.data_length
    bool IsLong() const { return kind == Kind::kLong || kind == Kind::kLongRaw; }
    bool IsText() const;
    bool IsNumeric() const { return kind == Kind::kNumber || kind == Kind::kFloat; }
    const char* StorageType() const; // SQLite's: TEXT, REAL or BLOB
};

// The stored form of a value for a column; '' is NULL; throws 1722 (not a number), 1438 (too
// many digits), 1401 (too long), 1858 or 1861 (not a date), 932 (no such conversion).
Value Store(const Value& value, const Type& type);

// Dates are stored as the Julian day number plus the fraction of the day, to the second, in the
// proleptic Gregorian calendar; years -4712 to 4712.
double JulianOf(int year, int month, int day, int hour, int minute, int second);
struct Civil {
    int year, month, day, hour, minute, second;
};
Civil CivilOf(double julian);
bool DateInRange(double julian);
std::string DateBytes(double julian); // the 7-byte external DATE
// The 7 external bytes as a date; the lowest key value (time bytes 0) is the lowest date.
std::optional<double> DateOfBytes(const std::string& seven);
// TO_DATE and TO_CHAR with a format of YYYY, YY, RR, MM, MON, MONTH, DD, HH, HH12, HH24, MI,
// SS, AM, PM and punctuation; parsing throws 1858, 1861 or 1843 (not a month).
double ParseDate(const std::string& text, const std::string& format);
std::string FormatDate(double julian, const std::string& format);
inline constexpr const char* kDefaultDateFormat = "DD-MON-YY";

// A number as Oracle shows it without a format: integers without a point, no trailing zeros.
std::string NumberText(double value);
// TO_NUMBER's reading of a text; throws 1722.
double ParseNumber(const std::string& text);

// ROWID as "BBBBBBBB.RRRR.FFFF": block = bits 0 to 31 of the SQLite rowid, row = bits 32 to
// 47, file = the table's object number modulo 65,536.
std::string RowidText(std::int64_t rowid, int object);
struct RowidParts {
    std::uint32_t block;
    std::uint16_t row, file;
};
RowidParts RowidPartsOf(std::int64_t rowid, int object);
std::optional<std::int64_t> RowidOfText(const std::string& text); // nullopt when malformed

} // namespace sqlsim::ora
