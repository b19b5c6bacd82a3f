// Field maps of desktop cursors.
#include "fieldmap.h"

#include <cstring>
#include <string>

#include "core.h"
#include "phystypes.h"

namespace ulx {
namespace {

// The table field of this name under the table's language driver (null: the engine's plain
// character set), 0 for none.
std::uint16_t FieldNamedIn(const TableSchema& s, void* ld, const char* name) {
    for (const FLDDesc& f : s.fields)
        if (EqualsNoCaseIn(ld, f.name, name)) return f.number;
    return 0;
}

// The table field an entry names, 0 when it names none. Entries without a name or a number
// name nothing and are skipped by the caller.
std::uint16_t Resolve(const TableSchema& s, void* ld, const FLDDesc& entry) {
    char name[sizeof entry.name];
    std::memcpy(name, entry.name, sizeof name);
    name[sizeof name - 1] = '\0';
    if (!name[0]) return entry.number <= s.fields.size() ? entry.number : 0;
    return FieldNamedIn(s, ld, name);
}

bool Skipped(const FLDDesc& entry) {
    return entry.number == 0 && entry.name[0] == '\0';
}

} // namespace

// Field names as the table compares them: in capitals under its language driver, in whose
// characters they are written (a collation would also weigh accents).
std::uint16_t TableFieldNamed(const TableSchema& s, const char* name) {
    return FieldNamedIn(s, LangDriverByName(s.langDriver.c_str()), name);
}

// Every entry is resolved before the map changes, so that a refused map leaves it as it was;
// the map's own vectors are refilled, so that a cursor mapped again allocates nothing more.
DBIResult FieldMap::Set(const TableSchema& s, const FLDDesc* entries, std::uint16_t count) {
    if (count && !entries) return DBIERR_INVALIDPARAM;
    void* ld = count ? LangDriverByName(s.langDriver.c_str()) : nullptr;
    std::uint16_t shown[kMaxFields];
    std::size_t n = 0;
    std::uint32_t at = FirstFieldOffset(s.driver);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (Skipped(entries[i])) continue;
        const std::uint16_t t = Resolve(s, ld, entries[i]);
        if (!t) return DBIERR_INVALIDPARAM;
        if (n == kMaxFields || at + s.fields[t - 1].length > kMaxRecordSize)
            return DBIERR_INVALIDPARAM;
        shown[n++] = t;
        at += s.fields[t - 1].length;
    }
    if (count && n == 0) return DBIERR_INVALIDPARAM;
    fields_.reserve(n); // may throw; nothing has changed yet
    sources_.reserve(n);
    fields_.clear();
    sources_.clear();
    at = FirstFieldOffset(s.driver);
    for (std::size_t i = 0; i < n; ++i) {
        FLDDesc f = s.fields[shown[i] - 1];
        sources_.push_back({shown[i], f.offset});
        f.number = static_cast<std::uint16_t>(i + 1);
        f.offset = static_cast<std::uint16_t>(at);
        at += f.length;
        fields_.push_back(f);
    }
    recordSize_ = static_cast<std::uint16_t>(at);
    return DBIERR_NONE;
}

const std::vector<FLDDesc>& FieldMap::Fields(const TableSchema& s) const {
    return Active() ? fields_ : s.fields;
}

std::uint16_t FieldMap::RecordSize(const TableSchema& s) const {
    return Active() ? recordSize_ : s.RecordSize();
}

std::uint16_t FieldMap::TableField(const TableSchema& s, std::uint16_t n) const {
    const std::size_t count = Active() ? sources_.size() : s.fields.size();
    if (n < 1 || n > count) return 0;
    return Active() ? sources_[n - 1].field : n;
}

void FieldMap::Present(const TableSchema& s, const std::uint8_t* table, void* out) const {
    auto* o = static_cast<std::uint8_t*>(out);
    if (!Active()) {
        std::memcpy(o, table, s.RecordSize());
        return;
    }
    std::memcpy(o, table, FirstFieldOffset(s.driver)); // KOREX's status byte
    for (std::size_t i = 0; i < fields_.size(); ++i)
        std::memcpy(o + fields_[i].offset, table + sources_[i].offset, fields_[i].length);
}

void FieldMap::Merge(const TableSchema& s, const void* in, Record& table) const {
    const auto* p = static_cast<const std::uint8_t*>(in);
    if (!Active()) {
        table.assign(p, p + s.RecordSize());
        return;
    }
    std::memcpy(table.data(), p, FirstFieldOffset(s.driver));
    for (std::size_t i = 0; i < fields_.size(); ++i)
        std::memcpy(table.data() + sources_[i].offset, p + fields_[i].offset, fields_[i].length);
}

IDXDesc FieldMap::Renumbered(const IDXDesc& x) const {
    if (!Active()) return x;
    IDXDesc out = x;
    for (unsigned k = 0; k < x.fieldCount && k < sizeof x.keyFields / sizeof x.keyFields[0]; ++k) {
        auto shown = static_cast<std::uint16_t>(0x8000 + x.keyFields[k]);
        for (std::size_t i = 0; i < sources_.size(); ++i)
            if (sources_[i].field == x.keyFields[k]) {
                shown = static_cast<std::uint16_t>(i + 1);
                break;
            }
        out.keyFields[k] = shown;
    }
    return out;
}

} // namespace ulx
