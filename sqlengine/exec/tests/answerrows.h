// Reading answers and tables in the tests of the execution half: each row as its fields' texts
// joined by '|' (NULL for a blank field, "blob n" for a BLOB of n bytes), dates from their parts
// and back, floats and codes as text.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ulmex_methods.h"

inline std::int32_t Date(int year, int month, int day) {
    std::int32_t date = 0;
    DbiDateEncode(static_cast<std::uint16_t>(month), static_cast<std::uint16_t>(day),
                  static_cast<std::int16_t>(year), &date);
    return date;
}

// A date as year-month-day, the month and day in two digits.
inline std::string DateText(std::int32_t date) {
    std::uint16_t month = 0, day = 0;
    std::int16_t year = 0;
    DbiDateDecode(date, &month, &day, &year);
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02d-%02d", year, month, day);
    return text;
}

// A double as the answers print it: six significant digits, a negative zero as 0.
inline std::string FloatText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value == 0 ? 0.0 : value);
    return text;
}

// One field of a logical record as text: NULL for a blank one.
inline std::string FieldText(CursorObj* cursor, const FLDDesc& field,
                             std::vector<std::uint8_t>& record) {
    std::vector<std::uint8_t> value(field.length + 32u, 0); // a BLOB reference is 16 bytes
    std::uint32_t blank = 0;
    if (DbiGetField(cursor, field.number, record.data(), value.data(), &blank) != DBIERR_NONE) {
        return "?";
    }
    if (blank != 0) return "NULL";
    switch (field.type) {
    case FLD_ZSTRING:
        return reinterpret_cast<const char*>(value.data());
    case FLD_INT16: {
        std::int16_t i = 0;
        std::memcpy(&i, value.data(), 2);
        return std::to_string(i);
    }
    case FLD_INT32: {
        std::int32_t i = 0;
        std::memcpy(&i, value.data(), 4);
        return std::to_string(i);
    }
    case FLD_BOOL: {
        std::int32_t i = 0;
        std::memcpy(&i, value.data(), 4);
        return i != 0 ? "T" : "F";
    }
    case FLD_FLOAT: {
        double f = 0;
        std::memcpy(&f, value.data(), 8);
        return FloatText(f);
    }
    case FLD_DATE: {
        std::int32_t d = 0;
        std::memcpy(&d, value.data(), 4);
        return DateText(d);
    }
    case FLD_BLOB: {
        std::uint32_t size = 0;
        DbiOpenBlob(cursor, record.data(), field.number, 1);
        DbiGetBlobSize(cursor, record.data(), field.number, &size);
        DbiFreeBlob(cursor, record.data(), field.number);
        return "blob " + std::to_string(size);
    }
    default:
        return "type " + std::to_string(field.type);
    }
}

// Every row of an answer, its fields joined by '|'.
inline std::vector<std::string> ReadAnswer(CursorObj* cursor) {
    std::vector<std::string> rows;
    CURProps props{};
    if (DbiGetCursorProps(cursor, &props) != DBIERR_NONE) return {"no props"};
    std::vector<FLDDesc> fields(props.fieldCount);
    DbiGetFieldDescs(cursor, fields.data());
    std::vector<std::uint8_t> record(props.recordSize);
    DbiSetToBegin(cursor);
    while (DbiGetNextRecord(cursor, 0, record.data(), nullptr) == DBIERR_NONE) {
        std::string row;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) row += "|";
            row += FieldText(cursor, fields[i], record);
        }
        rows.push_back(row);
    }
    return rows;
}

inline std::string Hex(DBIResult code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", code);
    return text;
}
