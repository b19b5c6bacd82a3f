#include "fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unordered_map>

#include "rows.h"
#include "runtime.h"

namespace mapistub {
namespace {

struct Token {
    std::string key; // "" for a positional word
    std::string value;
    bool quoted = false;
};

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseHex(const std::string& text, std::string& out) {
    out.clear();
    if (text.size() % 2) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += char(hi * 16 + lo);
    }
    return true;
}

// A quoted text starting at text[pos] == '"'; pos ends after the closing quote.
bool ParseQuoted(const std::string& text, size_t& pos, std::string& out) {
    out.clear();
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= text.size()) return false;
        switch (text[pos]) {
        case '\\':
            out += '\\';
            break;
        case '"':
            out += '"';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'n':
            out += '\n';
            break;
        case 'x': {
            int hi = pos + 2 < text.size() ? HexDigit(text[pos + 1]) : -1;
            int lo = hi >= 0 ? HexDigit(text[pos + 2]) : -1;
            if (lo < 0) return false;
            out += char(hi * 16 + lo);
            pos += 2;
            break;
        }
        default:
            return false;
        }
    }
    return false;
}

bool Tokenize(const std::string& line, std::vector<Token>& tokens) {
    tokens.reserve(8);
    // Most records (every entry line of a store file) hold no quotes: words and key=value.
    if (line.find('"') == std::string::npos) {
        size_t pos = 0;
        while (pos < line.size()) {
            while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
            size_t start = pos;
            while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
            if (start == pos) break;
            Token token;
            size_t eq = line.find('=', start);
            if (eq < pos) {
                token.key.assign(line, start, eq - start);
                token.value.assign(line, eq + 1, pos - eq - 1);
            } else {
                token.value.assign(line, start, pos - start);
            }
            tokens.push_back(std::move(token));
        }
        return true;
    }
    size_t pos = 0;
    while (true) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= line.size()) return true;
        Token token;
        size_t start = pos;
        while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t' && line[pos] != '"' &&
               line[pos] != '=')
            ++pos;
        std::string word = line.substr(start, pos - start);
        bool keyed = pos < line.size() && line[pos] == '=';
        if (keyed) {
            token.key = word;
            word.clear();
            ++pos;
        }
        if (pos < line.size() && line[pos] == '"') {
            if (!word.empty() || !ParseQuoted(line, pos, token.value)) return false;
            token.quoted = true;
        } else if (keyed) {
            start = pos;
            while (pos < line.size() && line[pos] != ' ' && line[pos] != '\t') ++pos;
            token.value = line.substr(start, pos - start);
        } else {
            token.value = word;
        }
        tokens.push_back(token);
    }
}

std::string Escape(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
            } else {
                out += char(c);
            }
        }
    }
    return out + "\"";
}

bool ParseInteger(const std::string& text, LONGLONG& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    bool negative = text[0] == '-';
    ULONGLONG magnitude = std::strtoull(text.c_str() + (negative ? 1 : 0), &end, 0);
    if (*end) return false;
    out = negative ? -LONGLONG(magnitude) : LONGLONG(magnitude);
    return true;
}

bool ParseTime(const std::string& text, LONGLONG& out) {
    SYSTEMTIME st{};
    unsigned y, mo, d, h, mi, s;
    char z = 0;
    if (std::sscanf(text.c_str(), "time:%4u-%2u-%2uT%2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &z) !=
            7 ||
        z != 'Z')
        return false;
    st.wYear = WORD(y), st.wMonth = WORD(mo), st.wDay = WORD(d);
    st.wHour = WORD(h), st.wMinute = WORD(mi), st.wSecond = WORD(s);
    FILETIME ft;
    if (!SystemTimeToFileTime(&st, &ft)) return false;
    out = LONGLONG((ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return true;
}

bool ParseGuid(const std::string& text, std::string& out) {
    unsigned long d1;
    unsigned d2, d3, b[8];
    if (std::sscanf(text.c_str(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0],
                    &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
        return false;
    GUID guid{d1, WORD(d2), WORD(d3), {}};
    for (int i = 0; i < 8; ++i) guid.Data4[i] = BYTE(b[i]);
    out.assign(reinterpret_cast<const char*>(&guid), sizeof guid);
    return true;
}

bool ParseScalar(ULONG type, const std::string& text, Prop& out) {
    size_t pos = 0;
    switch (type) {
    case PT_STRING8:
        return !text.empty() && text[0] == '"' && ParseQuoted(text, pos, out.bytes) &&
               pos == text.size();
    case PT_UNICODE: {
        pos = 1;
        std::string utf8;
        if (text.size() < 2 || text[0] != 'u' || !ParseQuoted(text, pos, utf8) ||
            pos != text.size())
            return false;
        int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
        std::wstring wide(n, L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
        out.bytes.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
        return true;
    }
    case PT_I2:
    case PT_LONG:
    case PT_I8:
    case PT_CURRENCY:
        return ParseInteger(text, out.num);
    case PT_BOOLEAN:
        out.num = text == "true";
        return text == "true" || text == "false";
    case PT_R4:
    case PT_DOUBLE:
    case PT_APPTIME: {
        char* end = nullptr;
        out.dbl = std::strtod(text.c_str(), &end);
        return !text.empty() && !*end;
    }
    case PT_SYSTIME:
        return ParseTime(text, out.num);
    case PT_BINARY:
        return text.rfind("hex:", 0) == 0 && ParseHex(text.substr(4), out.bytes);
    case PT_CLSID:
        return ParseGuid(text, out.bytes);
    case PT_NULL:
    case PT_OBJECT:
        return ParseInteger(text, out.num);
    default:
        return false;
    }
}

// Splits "[a, b, c]" at top-level commas (commas inside quotes belong to the text).
bool SplitList(const std::string& text, std::vector<std::string>& items) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    std::string inner = text.substr(1, text.size() - 2), item;
    bool inQuote = false;
    for (size_t i = 0; i < inner.size(); ++i) {
        char c = inner[i];
        if (c == '\\' && inQuote && i + 1 < inner.size()) {
            item += c;
            item += inner[++i];
            continue;
        }
        if (c == '"') inQuote = !inQuote;
        if (c == ',' && !inQuote) {
            items.push_back(item);
            item.clear();
        } else {
            item += c;
        }
    }
    if (!item.empty() || !items.empty()) items.push_back(item);
    for (std::string& it : items) {
        size_t a = it.find_first_not_of(' '), b = it.find_last_not_of(' ');
        it = a == std::string::npos ? "" : it.substr(a, b - a + 1);
    }
    return true;
}

std::string FormatScalar(const Prop& p) {
    char text[64];
    switch (p.Type()) {
    case PT_STRING8:
        return Escape(p.bytes);
    case PT_UNICODE: {
        std::wstring wide(p.bytes.size() / 2, L'\0');
        std::memcpy(wide.data(), p.bytes.data(), wide.size() * 2);
        int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
        std::string utf8(n, '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr,
                            nullptr);
        return "u" + Escape(utf8);
    }
    case PT_BOOLEAN:
        return p.num ? "true" : "false";
    case PT_R4:
    case PT_DOUBLE:
    case PT_APPTIME:
        std::snprintf(text, sizeof text, "%.17g", p.dbl);
        return text;
    case PT_SYSTIME: {
        FILETIME ft{DWORD(p.num), DWORD(ULONGLONG(p.num) >> 32)};
        SYSTEMTIME st{};
        FileTimeToSystemTime(&ft, &st);
        std::snprintf(text, sizeof text, "time:%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth,
                      st.wDay, st.wHour, st.wMinute, st.wSecond);
        return text;
    }
    case PT_BINARY:
        return "hex:" + HexBytes(p.bytes.data(), p.bytes.size());
    case PT_CLSID: {
        GUID g{};
        std::memcpy(&g, p.bytes.data(), p.bytes.size() < 16 ? p.bytes.size() : 16);
        std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                      g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                      g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
        return text;
    }
    default:
        std::snprintf(text, sizeof text, "%lld", p.num);
        return text;
    }
}

ULONG ParseTag(const std::string& text, bool& ok) {
    char* end = nullptr;
    ULONG tag = std::strtoul(text.c_str(), &end, 16);
    ok = text.size() == 8 && !*end;
    return tag;
}

// Applies the records of one fixture or store file.
class Loader {
public:
    Loader(Store& store, std::shared_ptr<const std::string> text, bool lazy,
           std::map<std::string, DeclaredOrder>* orders)
        : store_(store), text_(std::move(text)), lazy_(lazy), orders_(orders) {}

    std::string Run() {
        const std::string& text = *text_;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            size_t next = end + 1;
            if (end > pos && text[end - 1] == '\r') --end;
            ++lineNo_;
            std::string error = Apply(pos, end, next);
            if (!error.empty()) return "line " + std::to_string(lineNo_) + ": " + error;
            pos = next;
        }
        return Finish();
    }

private:
    static bool Indented(const std::string& text, size_t pos) {
        return pos < text.size() && (text[pos] == ' ' || text[pos] == '\t');
    }

    // One line from `pos` to `end`; `next` may move past the property lines that follow.
    std::string Apply(size_t pos, size_t end, size_t& next) {
        const std::string& text = *text_;
        std::string line = text.substr(pos, end - pos);
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') return "";
        if (first > 0) return ParseProperty(line.substr(first));
        building_ = nullptr;
        props_ = nullptr;
        if (line.compare(first, 6, "entry ") != 0) ordering_ = nullptr;
        std::vector<Token> t;
        if (!Tokenize(line, t) || t.empty()) return "malformed line";

        const std::string& what = t[0].value;
        if (what == "mapistub-fixture")
            return t.size() == 2 && t[1].value == "1" ? "" : "unknown fixture version";
        if (what == "profile") return ParseProfile(t);
        if (what == "service") return ParseService(t);
        if (what == "serviceprop") return ParseServiceProp(t);
        if (what == "book") return ParseBook(t);
        if (what == "rename") return ParseRename(t);
        if (what == "drop") return ParseDrop(t);
        if (what == "named") return ParseNamed(t);
        if (what == "unnamed") return ParseUnnamed(t);
        if (what == "entry") {
            std::string error = ParseEntry(t);
            if (error.empty() && lazy_) next = SkipProperties(next);
            return error;
        }
        if (what == "order") return ParseOrder(t);
        if (what == "delete") return ParseDelete(t);
        if (what == "members") return ParseMembersReset(t);
        if (what == "member") return ParseMember(t);
        if (what == "hrow") return ParseHrow(t);
        if (what == "counter" && t.size() == 3) {
            ULONG& next = store_.nextId[t[1].value];
            next = std::max<ULONG>(next, std::strtoul(t[2].value.c_str(), nullptr, 0));
            return "";
        }
        if (what == "nextbook" && t.size() == 2) {
            store_.nextBookNumber = std::max<ULONG>(store_.nextBookNumber,
                                                    std::strtoul(t[1].value.c_str(), nullptr, 0));
            return "";
        }
        if (what == "sync" && t.size() == 2) {
            store_.syncAlways = t[1].value == "always";
            return "";
        }
        return "unknown record " + what;
    }

    // Keeps the property lines from `pos` on with the entry being read; answers where they end.
    size_t SkipProperties(size_t pos) {
        const std::string& text = *text_;
        size_t start = pos;
        while (Indented(text, pos)) {
            size_t end = text.find('\n', pos);
            pos = end == std::string::npos ? text.size() : end + 1;
            ++lineNo_;
        }
        building_->SetLines(text_, start, pos);
        building_ = nullptr;
        return pos;
    }

    std::string ParseProperty(const std::string& text) {
        std::vector<Prop> parsed;
        std::string line = "    " + text + "\n";
        std::string error = ParsePropertyLines(line.data(), line.size(), parsed);
        if (!error.empty()) return error;
        if (building_) {
            building_->Set(parsed[0]);
            return "";
        }
        if (!props_) return "property line outside an entry";
        std::erase_if(*props_, [&](const Prop& p) { return p.Id() == parsed[0].Id(); });
        props_->push_back(parsed[0]);
        std::sort(props_->begin(), props_->end(),
                  [](const Prop& a, const Prop& b) { return a.tag < b.tag; });
        return "";
    }

    std::string ParseProfile(const std::vector<Token>& t) {
        if (t.size() < 2 || !t[1].quoted) return "profile needs a quoted name";
        Profile p;
        p.name = t[1].value;
        p.isDefault = t.size() > 2 && t[2].value == "default";
        if (p.isDefault)
            for (Profile& other : store_.profiles) other.isDefault = false;
        store_.profiles.push_back(p);
        return "";
    }

    std::string ParseService(const std::vector<Token>& t) {
        if (t.size() < 3 || !t[1].quoted || !t[2].quoted)
            return "service needs a profile and a display name";
        Service s;
        s.profile = t[1].value;
        s.displayName = t[2].value;
        s.uid = std::string(16, '\0');
        s.uid[0] = char(store_.services.size() + 1);
        for (size_t i = 3; i < t.size(); ++i) {
            if (t[i].key == "dll")
                s.dll = t[i].value;
            else if (t[i].key == "name")
                s.serviceName = t[i].value;
            else if (t[i].key == "uid" && ParseHex(t[i].value, s.uid) && s.uid.size() == 16)
                continue;
            else if (t[i].key == "nameorder")
                s.props.push_back(LongProp(kTagNameOrder, std::strtol(t[i].value.c_str(), 0, 0)));
            else
                return "bad service option " + t[i].key;
        }
        store_.services.push_back(s);
        return "";
    }

    // serviceprop <uid hex> <tag> <value>: a property set on a service after it was made.
    std::string ParseServiceProp(const std::vector<Token>& t) {
        std::string uid;
        if (t.size() != 4 || !ParseHex(t[1].value, uid)) return "serviceprop needs a uid";
        for (Service& s : store_.services)
            if (s.uid == uid) {
                bool ok = false;
                Prop value;
                ULONG tag = ParseTag(t[2].value, ok);
                if (!ok || !ParseValue(tag, t[3].value, value)) return "bad service property";
                std::erase_if(s.props, [&](const Prop& p) { return p.Id() == value.Id(); });
                s.props.push_back(value);
                return "";
            }
        return "serviceprop names no service";
    }

    std::string ParseBook(const std::vector<Token>& t) {
        if (t.size() < 4 || !t[3].quoted) return "book needs a key, a provider and a quoted name";
        auto b = std::make_shared<Book>();
        b->key = t[1].value;
        if (store_.FindBook(b->key)) return "duplicate book key " + b->key;
        std::string provider = t[2].value;
        if (provider == "personal") {
            b->provider = ProviderKind::kPersonal;
            b->providerId = PersonalProviderId();
            b->creationKind = kBookKindNamed;
        } else if (provider == "shared") {
            b->provider = ProviderKind::kShared;
            b->providerId = SharedProviderId();
            b->creationKind = kBookKindShared;
        } else if (provider.rfind("generic", 0) == 0) {
            b->provider = ProviderKind::kGeneric;
            b->providerId = GenericProviderId();
            b->sortByName = false;
            if (provider.size() > 7 &&
                (provider[7] != ':' || !ParseHex(provider.substr(8), b->providerId) ||
                 b->providerId.size() != 16))
                return "bad generic provider id";
        } else {
            return "unknown provider " + provider;
        }
        b->name = t[3].value;
        bool numbered = false;
        std::string profiles = "*";
        for (size_t i = 4; i < t.size(); ++i) {
            const Token& o = t[i];
            if (o.key == "profiles")
                profiles = o.value;
            else if (o.key == "flags")
                b->flags = std::strtoul(o.value.c_str(), nullptr, 0);
            else if (o.key.empty() && o.value == "readonly")
                b->flags = 1;
            else if (o.key == "kind")
                b->creationKind = std::strtoul(o.value.c_str(), nullptr, 0);
            else if (o.key == "number")
                b->number = std::strtoul(o.value.c_str(), nullptr, 0), numbered = true;
            else if (o.key == "providerid" && o.value == "absent")
                b->hierarchyNoId = true;
            else if (o.key == "providerid") {
                std::string id;
                if (!ParseHex(o.value, id)) return "bad providerid";
                b->hierarchyProviderId = id;
            } else if (o.key == "columns") {
                std::string error = ParseColumns(o.value, b->columns);
                if (!error.empty()) return error;
            } else if (o.key == "sort")
                b->sortByName = o.value == "name";
            else if (o.key == "quirks")
                ParseQuirks(o.value, b->quirks);
            else
                return "bad book option " + o.key + o.value;
        }
        if (profiles != "none") {
            std::istringstream in(profiles);
            std::string name;
            while (std::getline(in, name, ',')) b->profiles.push_back(name);
        }
        if (!numbered) b->number = store_.nextBookNumber;
        if (b->number >= store_.nextBookNumber) store_.nextBookNumber = b->number + 1;
        store_.books.push_back(std::move(b));
        return "";
    }

    std::string ParseRename(const std::vector<Token>& t) {
        Book* b = t.size() == 3 && t[2].quoted ? store_.FindBook(t[1].value) : nullptr;
        if (!b) return "rename needs a known book and a quoted name";
        b->name = t[2].value;
        return "";
    }

    std::string ParseDrop(const std::vector<Token>& t) {
        Book* b = t.size() == 2 ? store_.FindBook(t[1].value) : nullptr;
        if (!b) return "drop needs a known book";
        std::erase_if(store_.books, [&](const auto& book) { return book.get() == b; });
        return "";
    }

    static std::string ParseColumns(const std::string& text, std::vector<ULONG>& out) {
        std::istringstream in(text);
        std::string item;
        while (std::getline(in, item, ',')) {
            bool ok = false;
            out.push_back(ParseTag(item, ok));
            if (!ok) return "bad column tag " + item;
        }
        return "";
    }

    static void ParseQuirks(const std::string& text, std::map<std::string, std::string>& out) {
        std::istringstream in(text);
        std::string item;
        while (std::getline(in, item, ',')) {
            size_t colon = item.find(':');
            out[item.substr(0, colon)] = colon == std::string::npos ? "" : item.substr(colon + 1);
        }
    }

    std::string ParseNamed(const std::vector<Token>& t) {
        Book* b = t.size() == 4 ? store_.FindBook(t[1].value) : nullptr;
        if (!b || !t[3].quoted) return "named needs a book, an id and a quoted name";
        ULONG id = std::strtoul(t[2].value.c_str(), nullptr, 16);
        if (id < 0x8000 || id > 0xFFFE) return "named property id out of range";
        b->named[id] = t[3].value;
        if (id >= b->nextNamed) b->nextNamed = id + 1;
        return "";
    }

    std::string ParseUnnamed(const std::vector<Token>& t) {
        Book* b = t.size() == 3 ? store_.FindBook(t[1].value) : nullptr;
        if (!b) return "unnamed needs a book and an id";
        b->named.erase(std::strtoul(t[2].value.c_str(), nullptr, 16));
        return "";
    }

    std::string ParseEntry(const std::vector<Token>& t) {
        Book* b = t.size() >= 4 ? store_.FindBook(t[1].value) : nullptr;
        if (!b) return "entry needs a known book, a name and a kind";
        auto e = std::make_shared<Entry>();
        e->book = b;
        e->local = t[2].value;
        const std::string& kind = t[3].value;
        e->kind = kind == "person"    ? kKindPerson
                  : kind == "company" ? kKindCompany
                  : kind == "group"   ? kKindGroup
                                      : 0;
        if (!e->kind || (kind == "company" && !b->Ostrel())) return "bad entry kind " + kind;
        for (size_t i = 4; i < t.size(); ++i) {
            if (t[i].key.empty() && t[i].value == "member-only")
                e->memberOnly = true;
            else if (t[i].key == "id")
                e->SetId(std::strtoul(t[i].value.c_str(), nullptr, 0));
            else
                return "bad entry option " + t[i].value;
        }
        if (!e->id) {
            e->SetId(store_.AllocateId(*b));
        } else {
            ULONG& next = CounterOf(*b);
            next = std::max(next, e->id + 1);
        }
        // A fixture's entry is of its kind; store files hold the property as written.
        if (!lazy_ && b->Ostrel()) e->Set(LongProp(kTagEntryKind, LONG(e->kind)));
        // A later record of the same entry replaces it entirely (its memberships stay).
        b->entries[e->id] = e;
        if (auto names = locals_.find(b); names != locals_.end()) names->second[e->local] = e->id;
        // The run of listed entries after an order record is in the order it declared.
        if (ordering_ == b && !e->memberOnly)
            (*orders_)[b->key].entries.push_back(e);
        else
            ordering_ = nullptr;
        building_ = e.get();
        return "";
    }

    // order <book key> name <locale> | creation: the listed entries that follow are sorted so.
    std::string ParseOrder(const std::vector<Token>& t) {
        Book* b = t.size() >= 3 ? store_.FindBook(t[1].value) : nullptr;
        if (!b) return "order needs a known book";
        if (!orders_) return "";
        DeclaredOrder& order = (*orders_)[b->key];
        order = {};
        order.byName = t[2].value == "name";
        order.locale = t.size() > 3 ? std::strtoul(t[3].value.c_str(), nullptr, 16) : 0;
        ordering_ = b;
        return "";
    }

    std::string ParseDelete(const std::vector<Token>& t) {
        Book* b = t.size() == 3 ? store_.FindBook(t[1].value) : nullptr;
        if (!b) return "delete needs a known book and an id";
        ULONG id = std::strtoul(t[2].value.c_str(), nullptr, 0);
        b->entries.erase(id);
        b->groups.erase(id);
        for (auto& [group, members] : b->groups)
            std::erase_if(members, [id](const Membership& m) { return m.member == id; });
        return "";
    }

    std::string ParseMembersReset(const std::vector<Token>& t) {
        Book* b = t.size() == 3 ? store_.FindBook(t[1].value) : nullptr;
        ULONG group = b ? LocalId(*b, t[2].value) : 0;
        if (!group) return "members needs a book and a group of it";
        b->groups[group].clear();
        return "";
    }

    std::string ParseMember(const std::vector<Token>& t) {
        Book* b = t.size() >= 4 ? store_.FindBook(t[1].value) : nullptr;
        ULONG group = b ? LocalId(*b, t[2].value) : 0;
        ULONG member = b ? LocalId(*b, t[3].value) : 0;
        EntryPtr g = group ? b->FindEntry(group) : nullptr;
        if (!g || !member || g->kind != kKindGroup)
            return "member needs a book, a group and an entry of that book";
        Membership m;
        m.member = member;
        for (size_t i = 4; i < t.size(); ++i) {
            if (t[i].key == "kind")
                m.recipientKind = std::strtol(t[i].value.c_str(), nullptr, 0);
            else if (t[i].key == "serial")
                m.serial = std::strtoul(t[i].value.c_str(), nullptr, 0);
            else
                return "bad member option " + t[i].key;
        }
        std::vector<Membership>& members = b->groups[group];
        if (!m.serial) m.serial = members.empty() ? 1 : members.back().serial + 1;
        members.push_back(m);
        return "";
    }

    std::string ParseHrow(const std::vector<Token>& t) {
        if (t.size() < 2 || !t[1].quoted) return "hrow needs a quoted profile";
        ExtraRow row;
        row.profile = t[1].value;
        for (size_t i = 2; i < t.size(); ++i)
            if (t[i].key == "after")
                row.after = t[i].value;
            else
                return "bad hrow option " + t[i].key;
        store_.extraRows.push_back(row);
        props_ = &store_.extraRows.back().props;
        return "";
    }

    // The next id of the book's provider store.
    ULONG& CounterOf(const Book& b) {
        if (&b != counterBook_) {
            counterBook_ = &b;
            counter_ = &store_.nextId[ProviderStoreKey(b)];
        }
        return *counter_;
    }

    // The entry a local name names; the names are indexed when first needed.
    ULONG LocalId(const Book& b, const std::string& name) {
        auto [names, fresh] = locals_.try_emplace(&b);
        if (fresh)
            for (const auto& [id, entry] : b.entries) names->second[entry->local] = id;
        auto it = names->second.find(name);
        return it != names->second.end() && b.entries.count(it->second) ? it->second : 0;
    }

    std::string Finish() {
        for (auto& b : store_.books)
            if (b->profiles.size() == 1 && b->profiles[0] == "*") {
                b->profiles.clear();
                for (const Profile& p : store_.profiles) b->profiles.push_back(p.name);
            }
        return "";
    }

    Store& store_;
    std::shared_ptr<const std::string> text_;
    bool lazy_;
    std::map<std::string, DeclaredOrder>* orders_;
    Book* ordering_ = nullptr;
    const Book* counterBook_ = nullptr;
    ULONG* counter_ = nullptr;
    int lineNo_ = 0;
    Entry* building_ = nullptr;
    std::vector<Prop>* props_ = nullptr;
    std::map<const Book*, std::unordered_map<std::string, ULONG>> locals_;
};

std::string ProviderWord(const Book& b) {
    switch (b.provider) {
    case ProviderKind::kPersonal:
        return "personal";
    case ProviderKind::kShared:
        return "shared";
    default:
        return "generic:" + HexBytes(b.providerId.data(), b.providerId.size());
    }
}

std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

std::string PropertyLine(const Prop& p) {
    return "    " + Hex(p.tag) + " " + FormatValue(p);
}

const char* KindWord(ULONG kind) {
    return kind == kKindGroup ? "group" : kind == kKindCompany ? "company" : "person";
}

} // namespace

bool ParseValue(ULONG tag, const std::string& text, Prop& out) {
    out = Prop{};
    out.tag = tag;
    if (text.rfind("err:", 0) == 0) {
        out.tag = PROP_TAG(PT_ERROR, PROP_ID(tag));
        return ParseInteger(text.substr(4), out.num);
    }
    ULONG type = PROP_TYPE(tag);
    if (!(type & MV_FLAG)) return ParseScalar(type, text, out);
    std::vector<std::string> items;
    if (!SplitList(text, items)) return false;
    for (const std::string& item : items) {
        Prop element;
        element.tag = PROP_TAG(type & ~MV_FLAG, PROP_ID(tag));
        if (!ParseScalar(type & ~MV_FLAG, item, element)) return false;
        out.mv.push_back(element);
    }
    return true;
}

std::string FormatValue(const Prop& value) {
    if (value.Type() == PT_ERROR) return "err:0x" + Hex(ULONG(value.num));
    if (!(value.Type() & MV_FLAG)) return FormatScalar(value);
    std::string out = "[";
    for (size_t i = 0; i < value.mv.size(); ++i) out += (i ? ", " : "") + FormatScalar(value.mv[i]);
    return out + "]";
}

std::string ParsePropertyLines(const char* text, size_t size, std::vector<Prop>& props) {
    size_t pos = 0;
    while (pos < size) {
        size_t end = pos;
        while (end < size && text[end] != '\n') ++end;
        size_t next = end + 1, first = pos;
        if (end > pos && text[end - 1] == '\r') --end;
        while (first < end && (text[first] == ' ' || text[first] == '\t')) ++first;
        pos = next;
        if (first == end) continue;
        size_t space = first;
        while (space < end && text[space] != ' ' && text[space] != '\t') ++space;
        bool ok = false;
        ULONG tag = ParseTag(std::string(text + first, space - first), ok);
        while (space < end && (text[space] == ' ' || text[space] == '\t')) ++space;
        if (!ok || space == end) return "malformed property line";
        Prop value;
        if (!ParseValue(tag, std::string(text + space, end - space), value))
            return "malformed value for " + Hex(tag);
        std::erase_if(props, [&](const Prop& p) { return p.Id() == value.Id(); });
        auto at = std::lower_bound(props.begin(), props.end(), value,
                                   [](const Prop& a, const Prop& b) { return a.tag < b.tag; });
        props.insert(at, std::move(value));
    }
    return "";
}

std::string LoadRecords(Store& store, std::shared_ptr<const std::string> text, bool lazy,
                        std::map<std::string, DeclaredOrder>* orders) {
    return Loader(store, std::move(text), lazy, orders).Run();
}

std::string QuotedText(const std::string& text) {
    return Escape(text);
}

std::string BookDeclaration(const Book& b) {
    std::string line =
        "book " + b.key + " " + ProviderWord(b) + " " + Escape(b.name) +
        " profiles=" + (b.profiles.empty() ? "none" : Join(b.profiles)) +
        " flags=" + std::to_string(b.flags) + " kind=" + std::to_string(b.creationKind) +
        " number=" + std::to_string(b.number) + " sort=" + (b.sortByName ? "name" : "none");
    if (b.hierarchyNoId)
        line += " providerid=absent";
    else if (b.hierarchyProviderId)
        line +=
            " providerid=" + HexBytes(b.hierarchyProviderId->data(), b.hierarchyProviderId->size());
    std::vector<std::string> items;
    for (ULONG tag : b.columns) items.push_back(Hex(tag));
    if (!items.empty()) line += " columns=" + Join(items);
    items.clear();
    for (const auto& [quirk, value] : b.quirks)
        items.push_back(quirk + (value.empty() ? "" : ":" + value));
    if (!items.empty()) line += " quirks=" + Join(items);
    return line;
}

std::vector<std::string> CatalogLines(const Store& store) {
    std::vector<std::string> lines{"mapistub-fixture 1"};
    if (store.syncAlways) lines.push_back("sync always");
    for (const Profile& p : store.profiles)
        lines.push_back("profile " + Escape(p.name) + (p.isDefault ? " default" : ""));
    for (const Service& s : store.services) {
        std::string line = "service " + Escape(s.profile) + " " + Escape(s.displayName) +
                           " dll=" + Escape(s.dll) + " uid=" + HexBytes(s.uid.data(), 16);
        if (!s.serviceName.empty()) line += " name=" + Escape(s.serviceName);
        lines.push_back(line);
        for (const Prop& p : s.props)
            lines.push_back("serviceprop " + HexBytes(s.uid.data(), 16) + " " + Hex(p.tag) + " " +
                            FormatValue(p));
    }
    for (const auto& b : store.books) lines.push_back(BookDeclaration(*b));
    for (const ExtraRow& row : store.extraRows) {
        lines.push_back("hrow " + Escape(row.profile) +
                        (row.after.empty() ? "" : " after=" + row.after));
        for (const Prop& p : row.props) lines.push_back(PropertyLine(p));
    }
    for (const auto& [key, next] : store.nextId)
        lines.push_back("counter " + key + " " + std::to_string(next));
    lines.push_back("nextbook " + std::to_string(store.nextBookNumber));
    return lines;
}

void EntryLines(const Book& book, const Entry& entry, std::vector<std::string>& lines) {
    lines.push_back("entry " + book.key + " " + entry.local + " " + KindWord(entry.kind) +
                    (entry.memberOnly ? " member-only" : "") + " id=" + std::to_string(entry.id));
    for (const Prop& p : entry.Props()) lines.push_back(PropertyLine(p));
}

void MembersLines(const Book& book, ULONG group, std::vector<std::string>& lines) {
    EntryPtr g = book.FindEntry(group);
    if (!g) return;
    for (const Membership& m : book.Members(group)) {
        EntryPtr member = book.FindEntry(m.member);
        if (member)
            lines.push_back("member " + book.key + " " + g->local + " " + member->local +
                            " serial=" + std::to_string(m.serial) +
                            (m.recipientKind ? " kind=" + std::to_string(m.recipientKind) : ""));
    }
}

std::vector<std::string> BookLines(const Book& book) {
    std::vector<std::string> lines{"mapistub-fixture 1"};
    for (const auto& [id, name] : book.named)
        lines.push_back("named " + book.key + " " + Hex(id).substr(4) + " " + Escape(name));
    // Listed entries in the order a new table shows them, so that loading takes them as they are.
    char order[64];
    std::snprintf(order, sizeof order, "%s %04lX", book.sortByName ? "name" : "creation",
                  book.sortByName ? ULONG(GetUserDefaultLCID()) : 0UL);
    lines.push_back("order " + book.key + " " + order);
    for (const RowPtr& row : book.defaultView.All())
        EntryLines(book, static_cast<const Entry&>(*row), lines);
    for (const auto& [id, entry] : book.entries)
        if (entry->memberOnly) EntryLines(book, *entry, lines);
    for (const auto& [group, members] : book.groups) MembersLines(book, group, lines);
    return lines;
}

const char* DefaultFixture() {
    return "mapistub-fixture 1\n"
           "profile \"Default\" default\n"
           "service \"Default\" \"Address Book Service\" dll=\"VELKI8.DLL\"\n"
           "book pab personal \"Personal Address Book\"\n"
           "book sab shared \"System Addresses\"\n"
           "book contacts generic \"Contacts\"\n"
           "entry sab acme company\n"
           "    3001001E \"Acme Ltd\"\n"
           "entry sab ann person\n"
           "    3001001E \"Ann Archer\"\n"
           "    3003001E \"ann@example.com\"\n"
           "    3002001E \"SMTP\"\n"
           "entry sab bob person\n"
           "    3001001E \"Bob Baker\"\n"
           "    3003001E \"bob@example.com\"\n"
           "    3002001E \"SMTP\"\n";
}

} // namespace mapistub
