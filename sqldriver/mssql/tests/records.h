// Native records of a table descriptor for the tests: values at each field's offset, the null
// indicator behind it, and the record-address copies filled from their fields.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "keys.h"
#include "tabledesc.h"

namespace msstest {

// Holds one row of a table in the driver's own layout, a flat byte buffer where each field's value
// sits at its offset and its two-byte indicator at nullOffset, 0 for a value and -1 for null.
// Fields are numbered from 1. The setters return the record so that calls chain, and Seal must
// follow the last of them, because it copies what the fields hold at that moment. The descriptor
// is borrowed and has to outlive the record.
class Record {
public:
    explicit Record(sqldrv::TableDesc* table) : table_(table), bytes_(table->recordSize + 16u, 0) {
        // Runs over the hidden copies too, so they read as null until Seal fills them.
        for (std::uint16_t i = 1; i <= table->fieldCount; ++i) Null(i);
    }
    Record& Int(std::uint16_t field, std::int32_t value) { return Put(field, &value, 4); }
    Record& Short(std::uint16_t field, std::int16_t value) { return Put(field, &value, 2); }
    Record& Double(std::uint16_t field, double value) { return Put(field, &value, 8); }
    Record& Text(std::uint16_t field, const std::string& text) {
        const FLDDesc f = Field(field);
        std::vector<char> value(f.length, '\0');
        // Text longer than the field is cut without a terminator: "abcdef" in a field of 4 is
        // stored as "abcd". TextAt copes because strnlen stops at the field's length.
        std::memcpy(value.data(), text.data(), text.size() < f.length ? text.size() : f.length);
        return Put(field, value.data(), f.length);
    }
    Record& Bytes(std::uint16_t field, const void* value, std::uint16_t length) {
        return Put(field, value, length);
    }
    Record& Null(std::uint16_t field) {
        Indicate(field, -1);
        return *this;
    }
    // The record-address copies take their fields' values.
    Record& Seal() {
        for (std::uint16_t n = static_cast<std::uint16_t>(table_->realFieldCount + 1);
             n <= table_->fieldCount; ++n) {
            std::uint16_t source = 0;
            // A field for which no source is found keeps what it had, null from the constructor.
            if (sqldrv::GetHiddenFieldSource(&source, n, table_)) continue;
            const FLDDesc hidden = Field(n), original = Field(source);
            std::memcpy(&bytes_[hidden.offset], &bytes_[original.offset], hidden.length);
            std::memcpy(&bytes_[hidden.nullOffset], &bytes_[original.nullOffset], 2);
        }
        return *this;
    }
    std::int32_t IntAt(std::uint16_t field) const {
        std::int32_t v;
        std::memcpy(&v, &bytes_[Field(field).offset], 4);
        return v;
    }
    std::string TextAt(std::uint16_t field) const {
        const FLDDesc f = Field(field);
        return std::string(reinterpret_cast<const char*>(&bytes_[f.offset]),
                           strnlen(reinterpret_cast<const char*>(&bytes_[f.offset]), f.length));
    }
    bool IsNull(std::uint16_t field) const { return sqldrv::FieldNull(Data(), Field(field)) == -1; }
    void* Data() { return bytes_.data(); }
    const void* Data() const { return bytes_.data(); }

private:
    FLDDesc Field(std::uint16_t field) const { return table_->fields[field - 1]; }
    Record& Put(std::uint16_t field, const void* value, std::uint16_t length) {
        const FLDDesc f = Field(field);
        // A shorter value leaves the field's remaining bytes as they were; a longer one is cut so
        // that it can't run into what follows the field.
        std::memcpy(&bytes_[f.offset], value, length < f.length ? length : f.length);
        Indicate(field, 0);
        return *this;
    }
    void Indicate(std::uint16_t field, std::int16_t indicator) {
        std::memcpy(&bytes_[Field(field).nullOffset], &indicator, 2);
    }
    sqldrv::TableDesc* table_;
    std::vector<std::uint8_t> bytes_;
};

} // namespace msstest
