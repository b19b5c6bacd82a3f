// The Oracle call interface over the simulated Oracle server: logons, cursors, describe,
// defines and binds (array binds and array fetches included), LONG reads at offsets,
// procedure describes and message texts.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "oracle.h"
#include "orant71.h"

using namespace sqlsim;
using namespace sqlsim::ora;

namespace {

constexpr uint32_t kCheck = 0x4F524137; // marks a data area the library filled
constexpr int kMostMessages = 16;

// The client's buffers for one position of a define or a bind.
struct Buffer {
    uint8_t* data = nullptr;
    int size = 0; // per element
    int type = 0; // external type
    int16_t* indicators = nullptr;
    uint16_t* lengths = nullptr;
};

struct LogonState {
    Session* session = nullptr;
    std::map<int, std::string> messages; // the texts of recent errors by number
};

struct Cursor {
    LogonState* logon = nullptr;
    std::optional<Parsed> parsed;
    std::vector<Row> answer;
    std::size_t next = 0; // the next row to fetch
    bool executed = false;
    std::map<int, Buffer> defines;       // by position
    std::map<std::string, Buffer> binds; // by placeholder name
};

std::map<uint32_t, std::unique_ptr<LogonState>> logons;
std::map<uint32_t, std::unique_ptr<Cursor>> cursors;
uint32_t nextHandle = 1;

void CallLog(const char* entry, Session* s, const std::string& args = {}) {
    Log(kLogCall, s ? s->Server().name : std::string(), s ? s->Number() : 0,
        std::string("ORANT71 ") + entry + (args.empty() ? "" : " " + args));
}

// Records an error in the area's return code; answers it.
int Raise(LogonState* logon, uint16_t& returnCode, int number, const std::string& text) {
    returnCode = static_cast<uint16_t>(number);
    if (logon && number) {
        logon->messages[number] = text;
        if (logon->messages.size() > kMostMessages) logon->messages.erase(logon->messages.begin());
        Log(kLogError, logon->session->Server().name, logon->session->Number(),
            "ORA-" + std::to_string(number) + " (return code): " + text);
    }
    return number;
}

LogonState* LogonOf(LDA* lda) {
    if (!lda || lda->check != kCheck) return nullptr;
    auto it = logons.find(lda->handle);
    if (it == logons.end() || !Core::Get().AliveOracle(it->second->session)) return nullptr;
    return it->second.get();
}

Cursor* CursorOf(CDA* cda) {
    if (!cda || cda->check != kCheck) return nullptr;
    auto it = cursors.find(cda->handle);
    if (it == cursors.end() || !Core::Get().AliveOracle(it->second->logon->session)) return nullptr;
    return it->second.get();
}

// A dead connection answers 3113 once, then 3114.
bool Dead(LogonState* logon, uint16_t& returnCode) {
    Session* s = logon->session;
    if (!s->dead) return false;
    bool first = s->deadCalls++ == 0;
    Raise(logon, returnCode, first ? 3113 : 3114,
          first ? "end-of-file on communication channel" : "not connected to ORACLE");
    return true;
}

std::optional<FaultRule> Rule(LogonState* logon, const char* entry) {
    Session* s = logon->session;
    return FaultEvent(s->Server().name, s->Number(), s->User(), FaultRule::kEntry, entry);
}

// The entry's fault rules: an injected error or a dead connection ends the call.
bool Faulted(LogonState* logon, uint16_t& returnCode, const char* entry) {
    if (Dead(logon, returnCode)) return true;
    auto rule = Rule(logon, entry);
    if (!rule) return false;
    if (rule->action == FaultRule::kDead) {
        logon->session->dead = true;
        return Dead(logon, returnCode);
    }
    if (rule->action == FaultRule::kDelay) ClockAdvance(rule->amount);
    if (rule->action == FaultRule::kServerErr) {
        Raise(logon, returnCode, rule->number, rule->text);
        return true;
    }
    return false;
}

std::string Text(const char* text, int length) {
    if (!text) return {};
    return length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(length));
}

// ---- external values -------------------------------------------------------------------------

std::uint64_t ReadLe(const uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

void WriteLe(uint8_t* p, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}

// The value in a client buffer of an external type; throws 932 for a type the library does not
// convert, 1847 for a malformed date.
Value FromExternal(const uint8_t* p, int length, int type) {
    auto bytes = [&](std::size_t at, std::size_t n) {
        return std::string(reinterpret_cast<const char*>(p) + at, n);
    };
    std::size_t n = static_cast<std::size_t>(std::max(length, 0));
    switch (type) {
    case 1:  // VARCHAR2
    case 96: // CHAR
    case 8:  // LONG
        return Value::Text(bytes(0, n));
    case 5: // STRING: up to the terminator
        return Value::Text(
            bytes(0, strnlen(reinterpret_cast<const char*>(p), length < 0 ? 65535 : n)));
    case 9: // VARCHAR
        return Value::Text(bytes(2, ReadLe(p, 2)));
    case 94: // LONG VARCHAR
        return Value::Text(bytes(4, ReadLe(p, 4)));
    case 23: // RAW
    case 24: // LONG RAW
        return Value::Blob(bytes(0, n));
    case 15: // VARRAW
        return Value::Blob(bytes(2, ReadLe(p, 2)));
    case 95: // LONG VARRAW
        return Value::Blob(bytes(4, ReadLe(p, 4)));
    case 3: { // INTEGER
        if (n != 1 && n != 2 && n != 4 && n != 8) Fail(932, "inconsistent datatypes");
        std::uint64_t v = ReadLe(p, static_cast<int>(n));
        std::int64_t signedValue =
            n == 8 ? static_cast<std::int64_t>(v)
                   : static_cast<std::int64_t>(v << (64 - 8 * n)) >> (64 - 8 * n);
        return Value::Integer(signedValue);
    }
    case 68: // UNSIGNED
        if (n != 1 && n != 2 && n != 4) Fail(932, "inconsistent datatypes");
        return Value::Integer(static_cast<std::int64_t>(ReadLe(p, static_cast<int>(n))));
    case 4: { // FLOAT
        if (n == 8) {
            double d;
            std::memcpy(&d, p, 8);
            return Value::Real(d);
        }
        if (n != 4) Fail(932, "inconsistent datatypes");
        float f;
        std::memcpy(&f, p, 4);
        return Value::Real(f);
    }
    case 12: { // DATE
        auto julian = DateOfBytes(bytes(0, 7));
        if (!julian) Fail(1847, "day of month must be between 1 and last day of month");
        return Value::Real(*julian);
    }
    default:
        Fail(932, "inconsistent datatypes");
    }
}

std::string AsText(const Value& v, const ora::Column& col) {
    if (v.kind == Value::kText || v.kind == Value::kBlob) return v.s;
    if (col.type.kind == Kind::kDate) return FormatDate(v.AsDouble(), kDefaultDateFormat);
    if (col.type.kind == Kind::kRowid) return RowidText(v.AsInt(), col.object);
    return NumberText(v.AsDouble());
}

// Writes a value into element r of a client buffer; answers the return code of the element
// (0, or 1406 when it was cut) and fills its indicator and length.
int ToExternal(const Value& v, const ora::Column& col, const Buffer& b, std::size_t r) {
    uint8_t* p = b.data + r * static_cast<std::size_t>(b.size);
    int16_t* indicator = b.indicators ? b.indicators + r : nullptr;
    uint16_t* length = b.lengths ? b.lengths + r : nullptr;
    auto done = [&](int16_t ind, std::size_t len) {
        if (indicator) *indicator = ind;
        if (length) *length = static_cast<uint16_t>(len);
        return ind == -2 ? 1406 : 0;
    };
    if (v.kind == Value::kNull) {
        if (!indicator) Fail(1405, "fetched column value is NULL");
        return done(-1, 0);
    }
    std::size_t room = static_cast<std::size_t>(std::max(b.size, 0));
    auto put = [&](const std::string& data, std::size_t prefix, bool terminate) {
        std::size_t space = room > prefix + terminate ? room - prefix - terminate : 0;
        std::size_t n = std::min(data.size(), space);
        if (prefix) WriteLe(p, n, static_cast<int>(prefix));
        std::memcpy(p + prefix, data.data(), n);
        if (terminate && room > prefix) p[prefix + n] = 0;
        return done(n < data.size() ? -2 : 0, n);
    };
    switch (b.type) {
    case 1:
    case 5:
    case 8:
    case 9:
    case 94:
    case 96: {
        std::string text = AsText(v, col);
        if (b.type == 96 && text.size() < room) text.append(room - text.size(), ' '); // CHAR pads
        return put(text, b.type == 9 ? 2 : b.type == 94 ? 4 : 0, b.type == 5);
    }
    case 15:
    case 23:
    case 24:
    case 95:
        if (v.kind != Value::kBlob && v.kind != Value::kText) Fail(932, "inconsistent datatypes");
        return put(v.s, b.type == 15 ? 2 : b.type == 95 ? 4 : 0, false);
    case 3:
    case 68: {
        double d = v.kind == Value::kText ? ParseNumber(v.s) : v.AsDouble();
        if (col.type.kind == Kind::kDate) Fail(932, "inconsistent datatypes");
        if (room != 1 && room != 2 && room != 4 && room != 8) Fail(932, "inconsistent datatypes");
        double limit = std::ldexp(1.0, static_cast<int>(room * 8) - (b.type == 3 ? 1 : 0));
        if (std::trunc(d) >= limit || std::trunc(d) < (b.type == 3 ? -limit : 0))
            Fail(1455, "converting column overflows integer datatype");
        WriteLe(p, static_cast<std::uint64_t>(static_cast<std::int64_t>(std::trunc(d))),
                static_cast<int>(room));
        return done(0, room);
    }
    case 4: {
        if (col.type.kind == Kind::kDate) Fail(932, "inconsistent datatypes");
        double d = v.kind == Value::kText ? ParseNumber(v.s) : v.AsDouble();
        if (room == 8) {
            std::memcpy(p, &d, 8);
        } else if (room == 4) {
            float f = static_cast<float>(d);
            std::memcpy(p, &f, 4);
        } else {
            Fail(932, "inconsistent datatypes");
        }
        return done(0, room);
    }
    case 12: {
        if (col.type.kind != Kind::kDate && v.kind != Value::kText)
            Fail(932, "inconsistent datatypes");
        double julian = v.kind == Value::kText ? ParseDate(v.s, kDefaultDateFormat) : v.AsDouble();
        if (room < 7) Fail(932, "inconsistent datatypes");
        std::memcpy(p, DateBytes(julian).data(), 7);
        return done(0, 7);
    }
    default:
        Fail(932, "inconsistent datatypes");
    }
}

void SetRowid(CDA* cda, std::int64_t rowid, int object) {
    RowidParts parts = RowidPartsOf(rowid, object);
    cda->rowidFile = parts.file;
    cda->rowidBlock = parts.block;
    cda->rowidRow = parts.row;
}

// The values of the bound placeholders for element r of the arrays.
std::map<std::string, Value> BindValues(Cursor& c, std::size_t r) {
    std::map<std::string, Value> values;
    for (const auto& [name, b] : c.binds) {
        if (b.indicators && b.indicators[r] < 0) {
            values[name] = Value::Null();
            continue;
        }
        int length = b.size;
        const uint8_t* p = b.data + r * static_cast<std::size_t>(std::max(b.size, 0));
        values[name] = FromExternal(p, length, b.type);
    }
    return values;
}

int Ok(uint16_t& returnCode) {
    returnCode = 0;
    return 0;
}

// One entry over a cursor: validates it, runs its faults and turns the server's errors into
// the return code.
template <class F> int WithCursor(CDA* cda, const char* entry, F body) {
    Guard g(CoreMutex());
    Cursor* c = CursorOf(cda);
    if (!c) {
        if (cda) cda->returnCode = 1001;
        return 1001; // invalid cursor
    }
    CallLog(entry, c->logon->session);
    if (Faulted(c->logon, cda->returnCode, entry)) return cda->returnCode;
    try {
        body(*c);
        return cda->returnCode;
    } catch (OraError& e) {
        return Raise(c->logon, cda->returnCode, e.number, e.text);
    }
}

int LogonCall(LDA* lda, const std::string& connect, const char* user, int userLength,
              const char* password, int passwordLength, const char* entry) {
    Guard g(CoreMutex());
    if (!lda) return 3121;
    std::string who = Text(user, userLength), secret = Text(password, passwordLength);
    std::string name = who.substr(0, who.find('@'));
    Log(kLogCall, "", 0,
        std::string("ORANT71 ") + entry + " " + name + (connect.empty() ? "" : "@" + connect) +
            "/***");
    std::memset(lda, 0, sizeof *lda);
    try {
        Session* s = ora::Logon(connect, name, secret);
        uint32_t handle = nextHandle++;
        logons[handle] = std::make_unique<LogonState>(LogonState{s, {}});
        lda->handle = handle;
        lda->check = kCheck;
        CallLog(entry, s, "logged on as " + s->User());
        return Ok(lda->returnCode);
    } catch (OraError& e) {
        lda->returnCode = static_cast<uint16_t>(e.number);
        Log(kLogError, "", 0, "ORA-" + std::to_string(e.number) + " (return code): " + e.text);
        return e.number;
    }
}

// A call over a logon: validates it (3121 when it is not logged on) and runs its faults.
template <class F> int WithLogon(LDA* lda, const char* entry, F body) {
    Guard g(CoreMutex());
    LogonState* logon = LogonOf(lda);
    if (!logon) {
        if (lda) lda->returnCode = 3121;
        return 3121;
    }
    CallLog(entry, logon->session);
    if (Faulted(logon, lda->returnCode, entry)) return lda->returnCode;
    try {
        body(*logon);
        return Ok(lda->returnCode);
    } catch (OraError& e) {
        return Raise(logon, lda->returnCode, e.number, e.text);
    }
}

const char* StandardMessage(int code) {
    static const std::map<int, const char*> kTexts = {
        {1001, "invalid cursor"},
        {1002, "fetch out of sequence"},
        {1003, "no statement parsed"},
        {1006, "bind variable does not exist"},
        {1007, "variable not in select list"},
        {1008, "not all variables bound"},
        {1403, "no data found"},
        {3113, "end-of-file on communication channel"},
        {3114, "not connected to ORACLE"},
        {3121, "no interface driver connected - function not performed"},
    };
    auto it = kTexts.find(code);
    return it == kTexts.end() ? nullptr : it->second;
}

int Execute(Cursor& c, CDA* cda, std::size_t rows) {
    if (!c.parsed) Fail(1003, "no statement parsed");
    const Parsed& p = *c.parsed;
    Session* s = c.logon->session;
    cda->rowsProcessed = 0;
    c.answer.clear();
    c.next = 0;
    c.executed = true;
    for (std::size_t r = 0; r < rows; ++r) {
        Outcome out = s->Execute(p, BindValues(c, r));
        if (p.statement == Statement::kSelect) {
            c.answer = std::move(out.answer);
            return Ok(cda->returnCode);
        }
        if (p.statement == Statement::kInsert || p.statement == Statement::kUpdate ||
            p.statement == Statement::kDelete) {
            cda->rowsProcessed += static_cast<uint32_t>(out.rows);
            if (out.rows) SetRowid(cda, out.lastRowid, out.lastObject);
        }
        for (const auto& [name, value] : out.outputs) { // PL/SQL outputs to their buffers
            auto b = c.binds.find(name);
            if (b != c.binds.end())
                ToExternal(value,
                           ora::Column{name,
                                       Type::Of(value.kind == Value::kText ? Kind::kVarchar2
                                                                           : Kind::kNumber),
                                       0},
                           b->second, 0);
        }
    }
    return Ok(cda->returnCode);
}

// Delivers up to `rows` rows into the defines; answers 1403 with the rows it delivered when
// fewer were left.
int Fetch(Cursor& c, CDA* cda, std::size_t rows) {
    if (!c.parsed || c.parsed->statement != Statement::kSelect || !c.executed)
        Fail(1002, "fetch out of sequence");
    const auto& columns = c.parsed->columns;
    int code = 0;
    std::size_t k = 0;
    for (; k < rows && c.next < c.answer.size(); ++k, ++c.next) {
        const Row& row = c.answer[c.next];
        for (const auto& [position, b] : c.defines) {
            if (position < 1 || position > static_cast<int>(columns.size())) continue;
            code =
                std::max(code, ToExternal(row.values[static_cast<std::size_t>(position - 1)],
                                          columns[static_cast<std::size_t>(position - 1)], b, k));
            auto rule = Rule(c.logon, "ofen-length");
            if (rule && rule->action == FaultRule::kMutate && b.lengths) // for hardening
                b.lengths[k] = static_cast<uint16_t>(b.size + std::max(rule->amount, 1));
        }
        if (c.parsed->rowidObject) SetRowid(cda, row.rowid, c.parsed->rowidObject);
        cda->rowsProcessed++;
    }
    Core::Get().CountersOf(c.logon->session->Server().name).rows += static_cast<long>(k);
    if (k < rows) return Raise(c.logon, cda->returnCode, 1403, "no data found");
    cda->returnCode = static_cast<uint16_t>(code == 1406 ? 0 : code); // a cut value is not an error
    return cda->returnCode;
}

void Bind(Cursor& c, const std::string& placeholder, uint8_t* value, int length, int type,
          int16_t* indicators) {
    static const int kTypes[] = {1, 3, 4, 5, 8, 9, 12, 15, 23, 24, 68, 94, 95, 96};
    if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes))
        Fail(932, "inconsistent datatypes");
    if (!c.parsed) Fail(1003, "no statement parsed");
    const auto& names = c.parsed->placeholders;
    if (std::find(names.begin(), names.end(), placeholder) == names.end())
        Fail(c.parsed->statement == Statement::kBlock ? 1036 : 1006,
             "bind variable does not exist");
    // a length of -1 with a length-prefixed type: the prefix counts
    if (length < 0 && (type == 9 || type == 15)) length = static_cast<int>(ReadLe(value, 2)) + 2;
    if (length < 0 && (type == 94 || type == 95)) length = static_cast<int>(ReadLe(value, 4)) + 4;
    c.binds[placeholder] = Buffer{value, length, type, indicators, nullptr};
}

std::string Upper(std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

} // namespace

extern "C" {

int OCI_API orlon(LDA* lda, HDA* hda, const char* user, int userLength, const char* password,
                  int passwordLength, int) {
    std::string who = Text(user, userLength);
    std::size_t at = who.find('@');
    std::string connect = at == std::string::npos ? "" : who.substr(at + 1);
    int rc = LogonCall(lda, connect, user, userLength, password, passwordLength, "orlon");
    if (hda) {
        std::memset(hda, 0, sizeof *hda);
        if (rc == 0) hda->logon = lda->handle;
    }
    return rc;
}

int OCI_API olon(LDA* lda, const char* user, int userLength, const char* password,
                 int passwordLength, int) {
    return LogonCall(lda, "", user, userLength, password, passwordLength, "olon");
}

int OCI_API ologof(LDA* lda) {
    Guard g(CoreMutex());
    LogonState* logon = LogonOf(lda);
    if (!logon) {
        if (lda) lda->returnCode = 3121;
        return 3121;
    }
    Session* s = logon->session;
    CallLog("ologof", s);
    if (!s->dead) s->Logoff();
    std::erase_if(cursors, [&](auto& entry) { return entry.second->logon == logon; });
    Core::Get().CloseOracle(s);
    logons.erase(lda->handle);
    lda->check = 0;
    return Ok(lda->returnCode);
}

int OCI_API ocon(LDA* lda) {
    return WithLogon(lda, "ocon", [](LogonState& l) { l.session->SetAutocommit(true); });
}

int OCI_API ocof(LDA* lda) {
    return WithLogon(lda, "ocof", [](LogonState& l) { l.session->SetAutocommit(false); });
}

int OCI_API oopen(CDA* cda, LDA* lda, const char*, int, int, const char*, int) {
    Guard g(CoreMutex());
    if (!cda) return 1001;
    std::memset(cda, 0, sizeof *cda);
    LogonState* logon = LogonOf(lda);
    if (!logon) {
        cda->returnCode = 3121;
        return 3121;
    }
    CallLog("oopen", logon->session);
    if (Faulted(logon, cda->returnCode, "oopen"))
        return cda->returnCode; // the message stays readable
    uint32_t handle = nextHandle++;
    cursors[handle] = std::make_unique<Cursor>();
    cursors[handle]->logon = logon;
    cda->handle = handle;
    cda->check = kCheck;
    return Ok(cda->returnCode);
}

int OCI_API oparse(CDA* cda, const char* text, int32_t textLength, int, uint32_t) {
    return WithCursor(cda, "oparse", [&](Cursor& c) {
        c.parsed.reset();
        c.answer.clear();
        c.binds.clear();
        c.defines.clear();
        c.executed = false;
        cda->rowsProcessed = 0;
        c.parsed = c.logon->session->Parse(Text(text, textLength));
        cda->functionCode = static_cast<uint16_t>(FunctionCode(c.parsed->statement));
        Ok(cda->returnCode);
    });
}

int OCI_API osql3(CDA* cda, const char* text, int textLength) {
    return oparse(cda, text, textLength, 0, 1);
}

int OCI_API odescr(CDA* cda, int position, int32_t* size, int16_t* type, char* name,
                   int32_t* nameLength, int32_t* displaySize, int16_t* precision, int16_t* scale,
                   int16_t* nullPermitted) {
    return WithCursor(cda, "odescr", [&](Cursor& c) {
        if (!c.parsed) Fail(1003, "no statement parsed");
        const auto& cols = c.parsed->columns;
        if (position < 1 || position > static_cast<int>(cols.size()))
            Fail(1007, "variable not in select list");
        const ora::Column& col = cols[static_cast<std::size_t>(position - 1)];
        int version = c.logon->session->Version();
        if (size) *size = col.type.Size();
        if (type) *type = static_cast<int16_t>(col.type.InternalCode(version));
        std::string shown = col.name;
        auto rule = Rule(c.logon, "odescr-name");
        if (rule && rule->action == FaultRule::kMutate)
            shown = std::string(64, 'N'); // for hardening
        if (name && nameLength) {
            std::size_t room = static_cast<std::size_t>(std::max(*nameLength, 0));
            std::size_t n = std::min(shown.size(), room);
            std::memcpy(name, shown.data(), n);
            *nameLength = static_cast<int32_t>(n);
            auto longer = Rule(c.logon, "odescr-length");
            if (longer && longer->action == FaultRule::kMutate) *nameLength = longer->amount;
        }
        if (displaySize)
            *displaySize = col.type.IsNumeric()           ? 40
                           : col.type.kind == Kind::kDate ? 9
                                                          : col.type.Size();
        if (precision)
            *precision =
                static_cast<int16_t>(col.type.IsNumeric() ? std::max(col.type.precision, 0) : 0);
        if (scale)
            *scale =
                static_cast<int16_t>(col.type.kind == Kind::kFloat    ? -127
                                     : col.type.kind == Kind::kNumber ? std::max(col.type.scale, 0)
                                                                      : 0);
        if (nullPermitted) *nullPermitted = col.type.nullable ? 1 : 0;
        Ok(cda->returnCode);
    });
}

int OCI_API odsc(CDA* cda, int position, int16_t* size, int16_t* fieldSize, int16_t* returnCode,
                 int16_t* type, char* name, int16_t* nameLength, int16_t* displaySize) {
    int32_t size32 = 0, display = 0, length = nameLength ? *nameLength : 0;
    int rc = odescr(cda, position, &size32, type, name, nameLength ? &length : nullptr, &display,
                    nullptr, nullptr, nullptr);
    if (rc) return rc;
    if (size) *size = static_cast<int16_t>(size32);
    if (fieldSize) *fieldSize = static_cast<int16_t>(size32);
    if (returnCode) *returnCode = 0;
    if (nameLength) *nameLength = static_cast<int16_t>(length);
    if (displaySize) *displaySize = static_cast<int16_t>(display);
    return rc;
}

int OCI_API odefin(CDA* cda, int position, uint8_t* buffer, int elementSize, int externalType, int,
                   int16_t* indicators, const char*, int, int, uint16_t* returnLengths, uint16_t*) {
    return WithCursor(cda, "odefin", [&](Cursor& c) {
        static const int kTypes[] = {1, 3, 4, 5, 8, 9, 12, 15, 23, 24, 68, 94, 95, 96};
        if (std::find(std::begin(kTypes), std::end(kTypes), externalType) == std::end(kTypes))
            Fail(932, "inconsistent datatypes");
        if (!c.parsed) Fail(1003, "no statement parsed");
        if (position < 1 || position > static_cast<int>(c.parsed->columns.size()))
            Fail(1007, "variable not in select list");
        c.defines[position] = Buffer{buffer, elementSize, externalType, indicators, returnLengths};
        Ok(cda->returnCode);
    });
}

int OCI_API obndrv(CDA* cda, const char* name, int nameLength, uint8_t* value, int length,
                   int externalType, int, int16_t* indicator, const char*, int, int) {
    return WithCursor(cda, "obndrv", [&](Cursor& c) {
        std::string placeholder = Upper(Text(name, nameLength));
        if (!placeholder.empty() && placeholder[0] == ':') placeholder.erase(0, 1);
        Bind(c, placeholder, value, length, externalType, indicator);
        Ok(cda->returnCode);
    });
}

int OCI_API obndrn(CDA* cda, int number, uint8_t* value, int length, int externalType, int,
                   int16_t* indicators, const char*, int, int) {
    return WithCursor(cda, "obndrn", [&](Cursor& c) {
        Bind(c, std::to_string(number), value, length, externalType, indicators);
        Ok(cda->returnCode);
    });
}

int OCI_API oexec(CDA* cda) {
    return WithCursor(cda, "oexec", [&](Cursor& c) {
        Execute(c, cda, 1);
        auto rule = Rule(c.logon, "oexec-rowid");
        if (rule && rule->action == FaultRule::kMutate) { // a ROWID the client must not trust
            cda->rowidFile = 0xFFFF;
            cda->rowidBlock = 0xFFFFFFFF;
            cda->rowidRow = 0xFFFF;
        }
    });
}

int OCI_API oexn(CDA* cda, int rows, int rowOffset) {
    return WithCursor(cda, "oexn", [&](Cursor& c) {
        if (!c.parsed || c.parsed->statement != Statement::kInsert)
            Fail(1003, "no statement parsed");
        cda->rowsProcessed = 0;
        for (int r = rowOffset; r < rows; ++r) { // an error at row k leaves k rows processed
            Outcome out =
                c.logon->session->Execute(*c.parsed, BindValues(c, static_cast<std::size_t>(r)));
            cda->rowsProcessed += static_cast<uint32_t>(out.rows);
            if (out.rows) SetRowid(cda, out.lastRowid, out.lastObject);
        }
        Ok(cda->returnCode);
    });
}

int OCI_API ofetch(CDA* cda) {
    return WithCursor(cda, "ofetch", [&](Cursor& c) { Fetch(c, cda, 1); });
}

int OCI_API ofen(CDA* cda, int rows) {
    return WithCursor(cda, "ofen", [&](Cursor& c) {
        Fetch(c, cda, static_cast<std::size_t>(std::max(rows, 1)));
    });
}

int OCI_API ocan(CDA* cda) {
    return WithCursor(cda, "ocan", [&](Cursor& c) {
        c.answer.clear();
        c.next = 0;
        c.executed = false;
        Ok(cda->returnCode);
    });
}

int OCI_API oclose(CDA* cda) {
    Guard g(CoreMutex());
    Cursor* c = CursorOf(cda);
    if (!c) {
        if (cda) cda->returnCode = 1001;
        return 1001;
    }
    CallLog("oclose", c->logon->session);
    cursors.erase(cda->handle);
    cda->check = 0;
    return Ok(cda->returnCode);
}

int OCI_API oerhms(LDA* lda, int16_t code, char* buffer, int size) {
    Guard g(CoreMutex());
    if (!buffer || size < 1) return 0;
    LogonState* logon = LogonOf(lda);
    std::string text;
    if (logon && logon->messages.count(code))
        text = logon->messages[code];
    else if (const char* standard = StandardMessage(code))
        text = standard;
    else
        text = "Message " + std::to_string(code) + " not found";
    char head[16];
    std::snprintf(head, sizeof head, "ORA-%05d: ", static_cast<int>(code));
    std::string message = head + text;
    if (logon) {
        auto rule = Rule(logon, "oerhms");
        if (rule && rule->action == FaultRule::kMutate)
            message = rule->point == "short" ? "OR" : "ORA-99999: other";
    }
    std::size_t n = std::min(message.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, message.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

int OCI_API oflng(CDA* cda, int position, uint8_t* buffer, int32_t size, int externalType,
                  uint32_t* length, int32_t offset) {
    return WithCursor(cda, "oflng", [&](Cursor& c) {
        if (!c.parsed || c.next == 0 || c.next > c.answer.size())
            Fail(1002, "fetch out of sequence");
        const auto& cols = c.parsed->columns;
        if (position < 1 || position > static_cast<int>(cols.size()))
            Fail(1007, "variable not in select list");
        if ((externalType != 8 && externalType != 24) ||
            !cols[static_cast<std::size_t>(position - 1)].type.IsLong())
            Fail(932, "inconsistent datatypes");
        const Value& v = c.answer[c.next - 1].values[static_cast<std::size_t>(position - 1)];
        std::size_t at = static_cast<std::size_t>(std::max(offset, 0));
        std::size_t n =
            v.kind == Value::kNull || at >= v.s.size()
                ? 0
                : std::min(v.s.size() - at, static_cast<std::size_t>(std::max(size, 0)));
        if (n) std::memcpy(buffer, v.s.data() + at, n);
        if (length) *length = static_cast<uint32_t>(n);
        Core::Get().CountersOf(c.logon->session->Server().name).textRead += static_cast<long>(n);
        Ok(cda->returnCode);
    });
}

int OCI_API odessp(LDA* lda, const char* name, uint32_t nameLength, uint8_t*, uint32_t, uint8_t*,
                   uint32_t, uint16_t* overload, uint16_t* position, uint16_t* level,
                   char (*argumentNames)[30], uint16_t* argumentNameLengths, uint16_t* types,
                   uint8_t* defaults, uint8_t* modes, uint32_t* sizes, int16_t* precisions,
                   int16_t* scales, uint8_t* radixes, uint32_t* spares, uint32_t* count) {
    return WithLogon(lda, "odessp", [&](LogonState& l) {
        std::string text = Text(name, static_cast<int>(nameLength));
        std::string plain;
        for (char ch : text)
            if (ch != '"') plain += ch;
        const ProcedureDef& def = l.session->FindProcedure(plain);
        struct Entry {
            std::string name;
            Type type;
            int mode, position;
        };
        std::vector<Entry> entries;
        if (!def.resultType.empty())
            entries.push_back(
                {"", Type::Parse(def.resultType).value_or(Type::Of(Kind::kNumber)), 1, 0});
        int k = 0;
        for (const auto& p : def.params)
            entries.push_back({Upper(p.name),
                               Type::Parse(p.typeText).value_or(Type::Of(Kind::kVarchar2, 2000)),
                               p.input && p.output ? 2
                               : p.output          ? 1
                                                   : 0,
                               ++k});
        std::size_t room = count ? *count : 0;
        std::size_t n = std::min(entries.size(), room); // never more entries than the count asked
        int version = l.session->Version();
        for (std::size_t i = 0; i < n; ++i) {
            const Entry& e = entries[i];
            if (overload) overload[i] = static_cast<uint16_t>(def.group > 1 ? def.group : 0);
            if (position) position[i] = static_cast<uint16_t>(e.position);
            if (level) level[i] = 0;
            if (argumentNames)
                std::memcpy(argumentNames[i], e.name.data(),
                            std::min<std::size_t>(e.name.size(), 30));
            if (argumentNameLengths)
                argumentNameLengths[i] =
                    static_cast<uint16_t>(std::min<std::size_t>(e.name.size(), 30));
            if (types) types[i] = static_cast<uint16_t>(e.type.InternalCode(version));
            if (defaults) defaults[i] = 0;
            if (modes) modes[i] = static_cast<uint8_t>(e.mode);
            if (sizes) sizes[i] = static_cast<uint32_t>(e.type.Size());
            if (precisions) precisions[i] = static_cast<int16_t>(std::max(e.type.precision, 0));
            if (scales) scales[i] = static_cast<int16_t>(std::max(e.type.scale, 0));
            if (radixes) radixes[i] = e.type.IsNumeric() ? 10 : 0;
            if (spares) spares[i] = 0;
        }
        if (count) *count = static_cast<uint32_t>(n);
    });
}

} // extern "C"
