// RODAVADU tables as plain text: a first line "~RODAVADU" with the language driver and the field
// definitions, separated by tabs ("NAME:CHAR(20)", "QTY:NUMBER(11)", "BORN:DATE"), then one
// fixed-width record per line, each line ending in CRLF. Every field is checked on reading.
#include <cstring>
#include <string_view>

#include "phystypes.h"
#include "tablefile.h"

namespace ulx {
namespace {

constexpr std::string_view kMagic = "~RODAVADU";
constexpr std::string_view kCrlf = "\r\n";
constexpr std::string_view kLangKey = "LANGDRIVER=";

struct TypeName {
    std::uint16_t code;
    std::string_view name;
    bool sized;
};
constexpr TypeName kTypeNames[] = {
    {0x301, "CHAR", true}, {0x302, "NUMBER", true}, {0x303, "DATE", false}};

std::string Definition(const FLDDesc& f) {
    for (const TypeName& t : kTypeNames)
        if (t.code == f.type)
            return std::string(f.name) + ":" + std::string(t.name) +
                   (t.sized ? "(" + std::to_string(f.units1) + ")" : "");
    return {};
}

bool DigitsOnly(std::string_view s) {
    return !s.empty() && s.size() <= 3 && s.find_first_not_of("0123456789") == s.npos;
}

// "NAME:TYPE" or "NAME:TYPE(n)", split at the last colon.
bool ParseDefinition(std::string_view item, FLDDesc& f) {
    const auto colon = item.rfind(':');
    if (colon == item.npos || colon == 0 || colon >= sizeof f.name) return false;
    std::memcpy(f.name, item.data(), colon);
    std::string_view type = item.substr(colon + 1);
    std::string_view units;
    if (const auto open = type.find('('); open != type.npos) {
        if (type.back() != ')') return false;
        units = type.substr(open + 1, type.size() - open - 2);
        type = type.substr(0, open);
        if (!DigitsOnly(units)) return false;
    }
    for (const TypeName& t : kTypeNames) {
        if (t.name != type || t.sized == units.empty()) continue;
        f.type = t.code;
        f.units1 = 0;
        for (char c : units) f.units1 = static_cast<std::int16_t>(f.units1 * 10 + (c - '0'));
        return true;
    }
    return false;
}

bool ParseHeader(std::string_view line, TableSchema& s) {
    s.driver = DRIVER_RODAVADU;
    if (line.substr(0, kMagic.size()) != kMagic) return false;
    line.remove_prefix(kMagic.size());
    std::uint16_t at = FirstFieldOffset(DRIVER_RODAVADU);
    while (!line.empty()) {
        if (line.front() != '\t') return false;
        line.remove_prefix(1);
        const std::string_view item = line.substr(0, line.find('\t'));
        line.remove_prefix(item.size());
        if (item.substr(0, kLangKey.size()) == kLangKey && s.fields.empty()) {
            s.langDriver = std::string(item.substr(kLangKey.size()));
            continue;
        }
        FLDDesc f{};
        if (!ParseDefinition(item, f) || CompletePhysical(DRIVER_RODAVADU, f)) return false;
        f.number = static_cast<std::uint16_t>(s.fields.size() + 1);
        f.offset = at;
        at = static_cast<std::uint16_t>(at + f.length);
        s.fields.push_back(f);
    }
    return ValidateSchema(s) == DBIERR_NONE;
}

bool ValidNumber(std::string_view t) {
    const auto first = t.find_first_not_of(' ');
    if (first == t.npos) return true; // blank
    t.remove_prefix(first);
    t = t.substr(0, t.find(' '));
    if (t.front() == '-') t.remove_prefix(1);
    const auto dot = t.find('.');
    const std::string_view digits = dot == t.npos ? t : t.substr(0, dot);
    const std::string_view places = dot == t.npos ? std::string_view() : t.substr(dot + 1);
    auto numeric = [](std::string_view d) { return d.find_first_not_of("0123456789") == d.npos; };
    return !(digits.empty() && places.empty()) && numeric(digits) && numeric(places);
}

} // namespace

// Whether a record may be a line of the file: text without line breaks or NULs, numbers and
// dates in their text forms or blank.
bool ValidRodavaduRecord(const TableSchema& s, const std::uint8_t* rec) {
    for (const FLDDesc& f : s.fields) {
        const std::string_view t(reinterpret_cast<const char*>(rec + f.offset), f.length);
        switch (f.type) {
        case 0x301:
            if (t.find_first_of(std::string_view("\r\n\0", 3)) != t.npos) return false;
            break;
        case 0x302:
            if (!ValidNumber(t)) return false;
            break;
        default: {
            if (IsBlank(DRIVER_RODAVADU, f, rec)) break;
            std::int32_t date = 0;
            ToLogical(f, rec, &date);
            if (t.find_first_not_of("0123456789") != t.npos || date == 0) return false;
        }
        }
    }
    return true;
}

std::vector<std::uint8_t> RodavaduText(const TableImage& im, const PendingWrite* w) {
    std::string head(kMagic);
    if (!im.schema.langDriver.empty()) head += "\t" + std::string(kLangKey) + im.schema.langDriver;
    for (const FLDDesc& f : im.schema.fields) head += "\t" + Definition(f);
    head += kCrlf;
    std::vector<std::uint8_t> out(head.begin(), head.end());
    const std::size_t width = im.schema.RecordSize();
    auto line = [&](const std::uint8_t* r) {
        out.insert(out.end(), r, r + width);
        out.insert(out.end(), kCrlf.begin(), kCrlf.end());
    };
    if (w && w->op == kFrameEmpty) return out;
    bool written = false;
    for (const RecordRef r : im.records) {
        if (!w || r.id != w->id) {
            line(r.data);
        } else if (w->op == kFramePut) {
            line(w->record);
            written = true;
        }
    }
    if (w && w->op == kFramePut && !written) line(w->record); // a new id sorts last
    return out;
}

DBIResult ParseRodavaduText(const std::uint8_t* data, std::size_t size, TableImage& im) {
    im = TableImage{};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto headEnd = text.find(kCrlf);
    if (headEnd == text.npos || !ParseHeader(text.substr(0, headEnd), im.schema))
        return DBIERR_NOTTABLEFILE;
    const std::size_t width = im.schema.RecordSize();
    std::size_t at = headEnd + kCrlf.size();
    for (; at < size; at += width + kCrlf.size()) {
        if (size - at < width + kCrlf.size() || text.substr(at + width, kCrlf.size()) != kCrlf)
            return DBIERR_RECORDDAMAGED;
        const std::uint8_t* rec = data + at;
        if (!ValidRodavaduRecord(im.schema, rec)) return DBIERR_RECORDDAMAGED;
        im.records.Put(im.nextId++, rec, static_cast<std::uint16_t>(width));
    }
    im.goodEnd = size;
    im.tag = 1; // text carries no tag
    return DBIERR_NONE;
}

} // namespace ulx
