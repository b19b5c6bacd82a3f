// Field maps of desktop cursors.
#include "fieldmap.h"

#include <cstring>
#include <string>

#include "core.h"
#include "phystypes.h"

namespace ulx {
namespace {

// The table field an entry names, 0 when it names none. Entries without a name or a number
// name nothing and are skipped by the caller.
std::uint16_t Resolve(const TableSchema& s, const FLDDesc& entry) {
    char name[sizeof entry.name];
    std::memcpy(name, entry.name, sizeof name);
    name[sizeof name - 1] = '\0';
    if (!name[0]) return entry.number <= s.fields.size() ? entry.number : 0;
    return TableFieldNamed(s, name);
}

bool Skipped(const FLDDesc& entry) {
    return entry.number == 0 && entry.name[0] == '\0';
}

} // namespace

// Field names as the table compares them: in capitals under its language driver, in whose
// characters they are written (a collation would also weigh accents).
std::uint16_t TableFieldNamed(const TableSchema& s, const char* name) {
    void* ld = LangDriverByName(s.langDriver.c_str()); // none: the engine's plain character set
    for (const FLDDesc& f : s.fields)
        if (EqualsNoCaseIn(ld, f.name, name)) return f.number;
    return 0;
}

DBIResult FieldMap::Set(const TableSchema& s, const FLDDesc* entries, std::uint16_t count) {
    if (count && !entries) return DBIERR_INVALIDPARAM;
    FieldMap m;
    std::uint32_t at = FirstFieldOffset(s.driver);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (Skipped(entries[i])) continue;
        const std::uint16_t t = Resolve(s, entries[i]);
        if (!t) return DBIERR_INVALIDPARAM;
        FLDDesc f = s.fields[t - 1];
        if (m.fields_.size() == kMaxFields || at + f.length > kMaxRecordSize)
            return DBIERR_INVALIDPARAM;
        m.tableFields_.push_back(t);
        m.tableOffsets_.push_back(f.offset);
        f.number = static_cast<std::uint16_t>(m.fields_.size() + 1);
        f.offset = static_cast<std::uint16_t>(at);
        at += f.length;
        m.fields_.push_back(f);
    }
    if (count && !m.Active()) return DBIERR_INVALIDPARAM;
    m.recordSize_ = static_cast<std::uint16_t>(at);
    *this = std::move(m);
    return DBIERR_NONE;
}

const std::vector<FLDDesc>& FieldMap::Fields(const TableSchema& s) const {
    return Active() ? fields_ : s.fields;
}

std::uint16_t FieldMap::RecordSize(const TableSchema& s) const {
    return Active() ? recordSize_ : s.RecordSize();
}

std::uint16_t FieldMap::TableField(const TableSchema& s, std::uint16_t n) const {
    const std::size_t count = Active() ? tableFields_.size() : s.fields.size();
    if (n < 1 || n > count) return 0;
    return Active() ? tableFields_[n - 1] : n;
}

void FieldMap::Present(const TableSchema& s, const std::uint8_t* table, void* out) const {
    auto* o = static_cast<std::uint8_t*>(out);
    if (!Active()) {
        std::memcpy(o, table, s.RecordSize());
        return;
    }
    std::memcpy(o, table, FirstFieldOffset(s.driver)); // KOREX's status byte
    for (std::size_t i = 0; i < fields_.size(); ++i)
        std::memcpy(o + fields_[i].offset, table + tableOffsets_[i], fields_[i].length);
}

void FieldMap::Merge(const TableSchema& s, const void* in, Record& table) const {
    const auto* p = static_cast<const std::uint8_t*>(in);
    if (!Active()) {
        table.assign(p, p + s.RecordSize());
        return;
    }
    std::memcpy(table.data(), p, FirstFieldOffset(s.driver));
    for (std::size_t i = 0; i < fields_.size(); ++i)
        std::memcpy(table.data() + tableOffsets_[i], p + fields_[i].offset, fields_[i].length);
}

IDXDesc FieldMap::Renumbered(const IDXDesc& x) const {
    if (!Active()) return x;
    IDXDesc out = x;
    for (unsigned k = 0; k < x.fieldCount && k < sizeof x.keyFields / sizeof x.keyFields[0]; ++k) {
        auto shown = static_cast<std::uint16_t>(0x8000 + x.keyFields[k]);
        for (std::size_t i = 0; i < tableFields_.size(); ++i)
            if (tableFields_[i] == x.keyFields[k]) {
                shown = static_cast<std::uint16_t>(i + 1);
                break;
            }
        out.keyFields[k] = shown;
    }
    return out;
}

} // namespace ulx
