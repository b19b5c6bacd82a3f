// The Oskarine client library over the simulated Oskarine server: attachments with their
// parameter blocks, transactions, dynamic SQL through the descriptor areas of versions 1 and 0,
// info replies, the BLOB store in segments, 8-byte dates and the status vector's messages.
// Every block, area and buffer is read and written only within the lengths the caller gives.
#include "trq32.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>

#include "oskarine.h"

using namespace sqlsim;
using namespace sqlsim::osk;

namespace {

// ---- handles --------------------------------------------------------------------------------

struct TransactionState {
    // `t` belongs to `a`. TransactionOf asks the attachment whether it still owns `t` before any
    // entry uses the pointer.
    Attachment* a = nullptr;
    Transaction* t = nullptr;
};

// A statement is tied to its attachment and not to a transaction, so it outlives commit and
// rollback. It goes when it is freed with option 2 or when the attachment is detached.
struct StatementState {
    Attachment* a = nullptr;
    std::optional<Prepared> prepared;
    bool open = false; // a cursor over `answer`
    std::vector<std::vector<Value>> answer;
    // Index of the row the next fetch returns; equal to the answer's size once all rows are read.
    std::size_t next = 0;
    Outcome counts; // of the last execute
    std::string cursorName;
};

// A created BLOB is written through its transaction by id and leaves `segments` empty. An opened
// one is read from the copy of its segments taken at open time.
struct BlobState {
    Attachment* a = nullptr;
    Transaction* t = nullptr;
    std::uint64_t id = 0;
    bool created = false;
    std::vector<std::string> segments; // opened for reading
    // The read position: which segment, and how many of its bytes are already delivered. The
    // offset is above 0 only between partial reads of one segment.
    std::size_t segment = 0, offset = 0;
};

// Callers hold numbers, not pointers. Each entry looks its number up here, so a stale handle ends
// in an error status instead of a stray pointer.
std::map<uint32_t, Attachment*> databases;
std::map<uint32_t, TransactionState> transactions;
std::map<uint32_t, StatementState> statements;
std::map<uint32_t, BlobState> blobs;
uint32_t nextHandle = 1;

uint32_t NewHandle() {
    // The counter wraps to 0 after 0xFFFFFFFF. Zero marks an empty handle: osk_start_transaction
    // insists on it, and ended handles are set back to it.
    if (nextHandle == 0) nextHandle = 1; // never 0 for a live object
    return nextHandle++;
}

// ---- the status vector ------------------------------------------------------------------------

std::string message; // the text word 3 points to, valid until the next failing call

// Thrown inside an entry's body and caught by Entry, which turns it into the status vector and the
// return code.
struct Failure {
    OskStatus code;
    int sqlCode; // 0: none
    std::string text;
};

// Lays the vector out as pairs of a tag and a value: 1 with the code, 2 with the text's address, 3
// with the SQL code if there is one, then zeros. osk_sqlcode and osk_interprete rely on these
// positions. A null vector still gets the code as the return value.
OskStatus Fill(OskStatus* status, const Failure& f) {
    // The text is stored before its address is taken, because the assignment may move the string's
    // buffer.
    message = f.text;
    if (!status) return f.code;
    std::memset(status, 0, sizeof(OskStatus) * OSK_STATUS_WORDS);
    status[0] = 1;
    status[1] = f.code;
    status[2] = 2;
    status[3] = static_cast<OskStatus>(reinterpret_cast<std::uintptr_t>(message.c_str()));
    if (f.sqlCode) {
        status[4] = 3;
        status[5] = f.sqlCode;
    }
    return f.code;
}

// Leaves `message` alone, so a vector kept from an earlier failure can still be read after calls
// that succeed.
OskStatus Ok(OskStatus* status) {
    if (status) {
        std::memset(status, 0, sizeof(OskStatus) * OSK_STATUS_WORDS);
        status[0] = 1;
    }
    return 0;
}

[[noreturn]] void Throw(OskStatus code, std::string text, int sqlCode = 0) {
    throw Failure{code, sqlCode, std::move(text)};
}

// The default -804 suits descriptor areas and request blocks; the attach path passes -902 instead.
[[noreturn]] void BadBlock(const std::string& what, int sqlCode = -804) {
    Throw(OSK_BAD_BLOCK, "Incorrect values within the " + what, sqlCode);
}

// Runs an entry's body under the core's mutex; server errors become SQL errors.
template <class F> OskStatus Entry(OskStatus* status, F body) {
    // Held until the vector is filled as well, because the handle maps and `message` are shared by
    // all threads.
    Guard g(CoreMutex());
    try {
        body();
        return Ok(status);
    } catch (Failure& f) {
        return Fill(status, f);
    } catch (Error& e) {
        // The server's error number is mapped to an SQL code, and the text gets three parts split
        // by line breaks. osk_interprete later hands these out one line per call.
        int code = SqlCodeOf(e.number);
        std::string reason = e.text;
        return Fill(status, {OSK_SQL_ERROR, code,
                             "Dynamic SQL Error\nSQL error code = " + std::to_string(code) + "\n" +
                                 reason});
    }
}

void CallLog(const char* entry, Attachment* a, const std::string& args = {}) {
    // A null attachment is logged with an empty server name and number 0.
    Log(kLogCall, a ? a->Server().name : std::string(), a ? a->Number() : 0,
        std::string("TRQ32 ") + entry + (args.empty() ? "" : " " + args));
}

// Entry names such as osk_dsql_fetch and mutation points such as info-length go through this same
// lookup.
std::optional<FaultRule> Rule(Attachment* a, const char* entry) {
    return FaultEvent(a->Server().name, a->Number(), a->User(), FaultRule::kEntry, entry);
}

// The entry's fault rules and a lost connection.
void Faults(Attachment* a, const char* entry) {
    // A dead attachment skips the rules and goes straight to the error below. A kDead rule sets
    // the flag and so fails the very call that met it; a delay just moves the simulated clock and
    // lets the call go on.
    if (!a->dead) {
        auto rule = Rule(a, entry);
        if (rule && rule->action == FaultRule::kDead) a->dead = true;
        if (rule && rule->action == FaultRule::kDelay) ClockAdvance(rule->amount);
        if (rule && rule->action == FaultRule::kServerErr) {
            Log(kLogFault, a->Server().name, a->Number(), std::string(entry) + " refused");
            Fail(rule->number, rule->text);
        }
    }
    if (a->dead) Throw(OSK_CONNECTION_LOST, "Error writing data to the connection", -902);
}

// Tells whether a mutation rule applies at this point. The rule is copied out for callers that
// need its amount; rules with other actions are ignored here.
bool Mutated(Attachment* a, const char* point, FaultRule* out = nullptr) {
    auto rule = Rule(a, point);
    if (!rule || rule->action != FaultRule::kMutate) return false;
    if (out) *out = *rule;
    Log(kLogFault, a->Server().name, a->Number(), std::string("mutated ") + point);
    return true;
}

Attachment* DatabaseOf(uint32_t* handle, const char* entry) {
    // A null pointer, an unknown number and an attachment that is gone all give the same error.
    // The call is logged before the fault rules run, so a refused call still appears in the log.
    auto it = handle ? databases.find(*handle) : databases.end();
    if (it == databases.end() || !Alive(it->second))
        Throw(OSK_BAD_DATABASE, "invalid database handle (no active connection)");
    CallLog(entry, it->second);
    Faults(it->second, entry);
    return it->second;
}

TransactionState& TransactionOf(uint32_t* handle, const char* entry) {
    // Besides the attachment, the transaction itself must still be owned by it. The reference
    // returned points into a std::map, so it stays valid while other handles are added, but not
    // once this handle is erased.
    auto it = handle ? transactions.find(*handle) : transactions.end();
    if (it == transactions.end() || !Alive(it->second.a) || !it->second.a->Owns(it->second.t))
        Throw(OSK_BAD_TRANSACTION,
              "invalid transaction handle (expecting explicit transaction start)");
    CallLog(entry, it->second.a);
    Faults(it->second.a, entry);
    return it->second;
}

StatementState& StatementOf(uint32_t* handle, const char* entry) {
    // No transaction is checked here; entries that need one look it up separately and compare the
    // attachments.
    auto it = handle ? statements.find(*handle) : statements.end();
    if (it == statements.end() || !Alive(it->second.a))
        Throw(OSK_BAD_STATEMENT, "invalid statement handle");
    CallLog(entry, it->second.a);
    Faults(it->second.a, entry);
    return it->second;
}

BlobState& BlobOf(uint32_t* handle, const char* entry) {
    // A BLOB handle is good only while the transaction it was opened in is alive.
    auto it = handle ? blobs.find(*handle) : blobs.end();
    if (it == blobs.end() || !Alive(it->second.a) || !it->second.a->Owns(it->second.t))
        Throw(OSK_BAD_BLOB, "invalid BLOB handle");
    CallLog(entry, it->second.a);
    Faults(it->second.a, entry);
    return it->second;
}

// A transaction's handles that end with it: its BLOBs.
void Forget(Transaction* t) {
    // Both maps are searched by pointer value and nothing is read through `t`. Statements are left
    // in place, since they do not belong to a transaction.
    std::erase_if(blobs, [t](auto& b) { return b.second.t == t; });
    std::erase_if(transactions, [t](auto& x) { return x.second.t == t; });
}

// Drops the handles of all four kinds that refer to the attachment, so none can reach it after
// Detach.
void ForgetAttachment(Attachment* a) {
    std::erase_if(blobs, [a](auto& b) { return b.second.a == a; });
    std::erase_if(transactions, [a](auto& x) { return x.second.a == a; });
    std::erase_if(statements, [a](auto& s) { return s.second.a == a; });
    std::erase_if(databases, [a](auto& d) { return d.second == a; });
}

// ---- little-endian fields -----------------------------------------------------------------------

std::uint32_t ReadLe(const unsigned char* p, int n) {
    // Bytes 39 30 give 0x3039 = 12345. `n` must be at most 4, as a larger shift would exceed the
    // 32-bit value.
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

// An info reply in the making: items [code][u16 length][value], closed by [1].
struct Reply {
    std::string bytes;
    // Item(32, 8, 4) appends 20 04 00 08 00 00 00: the code, the length low byte first, then the
    // value low byte first. The length may be at most 4, the width of `value`.
    void Item(char code, std::uint32_t value, int length) {
        bytes += code;
        bytes += static_cast<char>(length & 0xFF);
        bytes += static_cast<char>((length >> 8) & 0xFF);
        for (int i = 0; i < length; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    // Copies into the caller's room; the mutation points give the client bytes not to trust.
    void Deliver(Attachment* a, int16_t room, char* out) {
        bytes += '\1';
        FaultRule rule;
        if (Mutated(a, "info-item")) bytes[0] = static_cast<char>(bytes[0] + 1);
        // Claims a value that runs past the caller's buffer: with room for 64 bytes the length
        // field says 164. The size test makes sure there is an item header to alter and not just
        // the closing byte.
        if (Mutated(a, "info-length", &rule) && bytes.size() > 2) {
            int past = room + 100;
            bytes[1] = static_cast<char>(past & 0xFF);
            bytes[2] = static_cast<char>((past >> 8) & 0xFF);
        }
        if (Mutated(a, "info-wide") && bytes.size() > 2) bytes[1] = 9;
        // The closing byte counts too. The answer is copied whole or not at all, so a buffer that
        // is too small is left untouched.
        if (static_cast<int>(bytes.size()) > room)
            Throw(OSK_REPLY_TOO_SMALL, "the reply buffer is too small for the answer");
        std::memcpy(out, bytes.data(), bytes.size());
    }
};

std::vector<unsigned char> Items(int16_t length, const char* items, int16_t room,
                                 const char* reply) {
    // Both lengths are signed and come from the caller, so they are checked before they become
    // pointer offsets. A null pointer is accepted with a length of 0.
    if (length < 0 || room < 0 || (length > 0 && !items) || (room > 0 && !reply))
        BadBlock("information request");
    return {reinterpret_cast<const unsigned char*>(items),
            reinterpret_cast<const unsigned char*>(items) + length};
}

// ---- parameter blocks ---------------------------------------------------------------------------

struct Login {
    // Items absent from the connection block stay empty.
    std::string user, password, charset;
};

// Version 1, then items of a code, a length and the text: 28 user, 29 password, 48 character
// set. Anything else is refused without reading past the block.
Login ParseConnectBlock(int16_t length, const char* block) {
    Login out;
    if (length < 0 || (length > 0 && !block)) BadBlock("connection parameter block", -902);
    const auto* p = reinterpret_cast<const unsigned char*>(block);
    // An empty block is a login without user, password or character set, not an error.
    if (length == 0) return out;
    if (p[0] != 1) BadBlock("connection parameter block version", -902);
    // Block 01 1C 03 'b' 'o' 'b' has length 6: at 1 the code is 28 with 3 bytes of text, and the
    // position moves to 6, which ends the loop. A repeated item replaces the earlier one.
    for (int at = 1; at < length;) {
        // The first test makes sure the length byte exists before the second reads it to check
        // that the text fits.
        if (at + 2 > length || at + 2 + p[at + 1] > length)
            BadBlock("connection parameter block", -902);
        std::string text(reinterpret_cast<const char*>(p + at + 2), p[at + 1]);
        switch (p[at]) {
        case 28:
            out.user = text;
            break;
        case 29:
            out.password = text;
            break;
        case 48:
            out.charset = text;
            break;
        default:
            BadBlock("connection parameter block item " + std::to_string(p[at]), -902);
        }
        at += 2 + p[at + 1];
    }
    return out;
}

// {3, 7} snapshot, {3, 15, 7} read committed; an empty block is a snapshot.
bool ParseTransactionBlock(int16_t length, const char* block) {
    // The block is compared as a whole, so order matters and an extra byte is refused. The octal
    // \17 in the second form is the 15 of read committed.
    if (length < 0 || (length > 0 && !block)) BadBlock("transaction parameter block");
    std::string b(block ? block : "", static_cast<std::size_t>(length));
    if (b.empty() || b == std::string("\3\7", 2)) return false;
    if (b == std::string("\3\17\7", 3)) return true;
    BadBlock("transaction parameter block");
}

// Version 1, then items of a code 1 to 4, a length of 2 and a u16; at most 32 bytes.
std::string DescribeBlobBlock(int16_t length, const char* block) {
    // Checks the block and returns its items as readable text; StartBlob uses the result for the
    // log alone.
    if (length < 0 || length > 32 || (length > 0 && !block)) BadBlock("BLOB parameter block");
    const auto* p = reinterpret_cast<const unsigned char*>(block);
    std::string text;
    if (length == 0) return text;
    if (p[0] != 1) BadBlock("BLOB parameter block version");
    static const char* const kNames[] = {"", "source sub-type", "target sub-type",
                                         "source character set", "target character set"};
    // Each item takes four bytes. Block 01 01 02 01 00 gives "source sub-type 1". The length test
    // comes first, so a cut-off item is refused before its bytes are read.
    for (int at = 1; at < length; at += 4) {
        if (at + 4 > length || p[at] < 1 || p[at] > 4 || p[at + 1] != 2)
            BadBlock("BLOB parameter block");
        text += std::string(text.empty() ? "" : ", ") + kNames[p[at]] + " " +
                std::to_string(ReadLe(p + at + 2, 2));
    }
    return text;
}

// ---- values ---------------------------------------------------------------------------------

double Power10(int n) {
    return std::pow(10.0, n);
}

std::int64_t StoredDate(const OskQuad& q) {
    // The low part counts units within one day, so it must stay below a full day. The high part is
    // signed and may lie before day 0.
    if (q.low >= kUnitsPerDay) BadBlock("date value");
    return static_cast<std::int64_t>(q.high) * kUnitsPerDay + q.low;
}

OskQuad QuadOfDate(std::int64_t stored) {
    // Rounds down so that the low part is not negative. For -1 the day is -1 and the low part is
    // kUnitsPerDay - 1; plain division would give day 0 and a negative remainder.
    std::int64_t day =
        stored >= 0 ? stored / kUnitsPerDay : -((-stored + kUnitsPerDay - 1) / kUnitsPerDay);
    return {static_cast<int32_t>(day), static_cast<uint32_t>(stored - day * kUnitsPerDay)};
}

// The value an input entry carries: its type, length (with the scale in the high byte for
// SHORT and LONG), data and indicator.
Value Input(const OskVar0& v) {
    // The indicator decides before anything else, so a NULL entry needs neither data nor a valid
    // type.
    if (v.indicator && *v.indicator == -1) return Value::Null();
    if (!v.data) BadBlock("input descriptor area: an entry without data");
    const auto* p = reinterpret_cast<const unsigned char*>(v.data);
    // The high byte of the length is a signed scale. A LONG with length 0xFE04 has 4 bytes and
    // scale -2, so a stored 12345 means 123.45. For the other types the result goes unused.
    int scale = static_cast<int8_t>((static_cast<uint16_t>(v.length) >> 8) & 0xFF);
    auto scaled = [&](std::int64_t n) {
        // A scale of 0 keeps the exact integer; any other goes through a double.
        return scale == 0 ? Value::Integer(n)
                          : Value::Real(static_cast<double>(n) * Power10(scale));
    };
    // The lowest bit of the type marks a nullable column and does not change the data's form.
    switch (v.sqlType & ~1) {
    case OSK_SQL_SHORT:
        return scaled(static_cast<int16_t>(ReadLe(p, 2)));
    case OSK_SQL_LONG:
        return scaled(static_cast<int32_t>(ReadLe(p, 4)));
    case OSK_SQL_FLOAT: {
        // Copied rather than read through a cast, because the caller's data need not be aligned.
        float f;
        std::memcpy(&f, p, 4);
        return Value::Real(f);
    }
    case OSK_SQL_DOUBLE: {
        double d;
        std::memcpy(&d, p, 8);
        return Value::Real(d);
    }
    case OSK_SQL_CHAR:
        if (v.length < 0) BadBlock("input descriptor area: a negative length");
        return Value::Text(std::string(v.data, static_cast<std::size_t>(v.length)));
    case OSK_SQL_VARCHAR: {
        // The text follows a two-byte count of its own. That count must not exceed the entry's
        // length, or the copy would read past the caller's buffer.
        std::uint32_t n = ReadLe(p, 2);
        if (v.length < 0 || n > static_cast<std::uint32_t>(v.length))
            BadBlock("input descriptor area: a VARCHAR longer than its entry");
        return Value::Text(std::string(v.data + 2, n));
    }
    case OSK_SQL_DATE: {
        OskQuad q;
        std::memcpy(&q, p, 8);
        return Value::Integer(StoredDate(q));
    }
    case OSK_SQL_BLOB:
    case OSK_SQL_ARRAY: {
        // Eight zero bytes in place of an id are taken as NULL.
        std::string id(v.data, 8);
        return id == std::string(8, '\0') ? Value::Null() : Value::Blob(id);
    }
    default:
        BadBlock("input descriptor area: SQL type " + std::to_string(v.sqlType));
    }
}

double NumberOf(const Value& v) {
    if (v.kind == Value::kText) {
        char* end = nullptr;
        double d = std::strtod(v.s.c_str(), &end);
        // The whole text must be a number: an empty text stops at its start and "12x" stops at the
        // x, and both are refused.
        if (end == v.s.c_str() || *end) Fail(-413, "conversion error from string \"" + v.s + "\"");
        return d;
    }
    if (v.kind == Value::kBlob) Fail(-413, "conversion error from a BLOB");
    return v.AsDouble();
}

std::string TextOf(const Value& v, const ora::Type& type) {
    if (v.kind == Value::kText) return v.s;
    if (v.kind == Value::kBlob) Fail(-413, "conversion error from a BLOB");
    // A date is stored as a plain integer, so the column's type is needed to write it as a date
    // and not as a number.
    if (type.kind == ora::Kind::kDate) return FormatDate(v.AsInt());
    return ora::NumberText(v.AsDouble());
}

// Writes a value into an entry's data as the entry's type asks: SQL type, length in bytes
// and, for SHORT and LONG, the scale.
void Output(const Value& v, const ora::Type& type, int sqlType, int length, int scale, char* data,
            int16_t* indicator) {
    // The indicator is set first, and a NULL leaves the data untouched. Without an indicator the
    // caller could not learn of the NULL, so that is an error.
    if (indicator) *indicator = v.kind == Value::kNull ? -1 : 0;
    if (v.kind == Value::kNull) {
        if (!indicator) Fail(-625, "validation error: NULL without an indicator");
        return;
    }
    if (!data) BadBlock("output descriptor area: an entry without data");
    auto integer = [&](double limit) {
        // Scales, then rounds, then checks the range. With scale -2 the value 123.456 becomes
        // 12345.6 and is stored as 12346. Checking before the cast matters, since converting an
        // out-of-range double to an integer is undefined.
        double x = std::round(NumberOf(v) * Power10(-scale));
        if (std::fabs(x) > limit) Fail(-413, "arithmetic exception, numeric overflow");
        return static_cast<std::int64_t>(x);
    };
    switch (sqlType & ~1) {
    case OSK_SQL_SHORT: {
        auto n = static_cast<int16_t>(integer(32767));
        std::memcpy(data, &n, 2);
        return;
    }
    case OSK_SQL_LONG: {
        auto n = static_cast<int32_t>(integer(2147483647));
        std::memcpy(data, &n, 4);
        return;
    }
    case OSK_SQL_FLOAT: {
        float f = static_cast<float>(NumberOf(v));
        std::memcpy(data, &f, 4);
        return;
    }
    case OSK_SQL_DOUBLE: {
        double d = NumberOf(v);
        std::memcpy(data, &d, 8);
        return;
    }
    case OSK_SQL_CHAR:
    case OSK_SQL_VARCHAR: {
        std::string s = TextOf(v, type);
        bool varying = (sqlType & ~1) == OSK_SQL_VARCHAR;
        if (length < 0) BadBlock("output descriptor area: a negative length");
        std::size_t room = static_cast<std::size_t>(length);
        // Only blanks may be cut off: "ab  " fits a length of 2, while "abc" fails there.
        if (s.size() > room) {
            if (s.find_first_not_of(' ', room) != std::string::npos)
                Fail(-802, "arithmetic exception, numeric overflow, or string truncation");
            s.resize(room);
        }
        // The count takes two bytes in front of the text, so the caller's buffer must hold length
        // + 2 bytes.
        if (varying) {
            auto n = static_cast<uint16_t>(s.size());
            std::memcpy(data, &n, 2);
            std::memcpy(data + 2, s.data(), s.size());
        } else {
            // CHAR is filled with blanks to its full length and gets no terminator.
            std::memset(data, ' ', room);
            std::memcpy(data, s.data(), s.size());
        }
        return;
    }
    case OSK_SQL_DATE: {
        std::int64_t stored = 0;
        if (v.kind == Value::kText) {
            auto d = ParseDate(v.s);
            if (!d) Fail(-413, "conversion error from string \"" + v.s + "\"");
            stored = *d;
        } else {
            stored = v.AsInt();
        }
        OskQuad q = QuadOfDate(stored);
        std::memcpy(data, &q, 8);
        return;
    }
    case OSK_SQL_BLOB:
    case OSK_SQL_ARRAY:
        // A BLOB column carries an 8-byte id, not its contents; no other kind of value converts to
        // one.
        if (v.kind != Value::kBlob || v.s.size() != 8) Fail(-413, "conversion error to a BLOB");
        std::memcpy(data, v.s.data(), 8);
        return;
    default:
        BadBlock("output descriptor area: SQL type " + std::to_string(sqlType));
    }
}

void CopyName(const std::string& text, int16_t& length, char* out, std::size_t room) {
    // Keeps one byte back, and the clearing below makes it the terminator. A longer name is cut,
    // and `length` reports what was stored.
    std::size_t n = std::min(text.size(), room - 1);
    std::memset(out, 0, room);
    std::memcpy(out, text.data(), n);
    length = static_cast<int16_t>(n);
}

// Fills a version 1 area with the columns; at most its allocated entries.
void Describe(Attachment* a, const std::vector<ora::Column>& columns, OskArea1* area) {
    if (!area) return;
    if (area->version != 1 || area->allocated < 0) BadBlock("output descriptor area");
    // With 5 columns and 3 allocated entries, 3 are filled and `used` below still says 5. The
    // caller can then see that a larger area is needed.
    std::size_t n = std::min(columns.size(), static_cast<std::size_t>(area->allocated));
    for (std::size_t k = 0; k < n; ++k) {
        const ora::Column& c = columns[k];
        OskVar1& v = area->entries[k];
        Described d = osk::Describe(c.type);
        // An odd type tells the caller that the column may be NULL and needs an indicator.
        v.sqlType = static_cast<int16_t>(d.sqlType + (c.type.nullable ? 1 : 0));
        v.scale = static_cast<int16_t>(d.scale);
        v.subType = static_cast<int16_t>(d.subType);
        v.length = static_cast<int16_t>(d.length);
        CopyName(c.base, v.nameLength, v.name, sizeof v.name);
        CopyName(c.table, v.tableLength, v.table, sizeof v.table);
        CopyName(c.owner, v.ownerLength, v.owner, sizeof v.owner);
        CopyName(c.name, v.aliasLength, v.alias, sizeof v.alias);
        FaultRule rule;
        if (Mutated(a, "sqlda-name", &rule)) v.nameLength = static_cast<int16_t>(rule.amount);
    }
    area->used = static_cast<int16_t>(columns.size());
    FaultRule rule;
    // Reports at least one entry more than the area has, while the entries themselves are written
    // within bounds.
    if (Mutated(a, "sqlda-used", &rule))
        area->used = static_cast<int16_t>(area->allocated + std::max(rule.amount, 1));
}

std::vector<Value> Inputs(const Prepared& p, const OskArea0* in) {
    std::vector<Value> values;
    // A statement without markers needs no input area.
    if (!in) {
        if (p.markers) Fail(-804, "Count of ? markers does not match the input area");
        return values;
    }
    // The count is held to the allocated size before any entry is read.
    if (in->used < 0 || in->used > in->allocated) BadBlock("input descriptor area");
    for (int k = 0; k < in->used; ++k) values.push_back(Input(in->entries[k]));
    return values;
}

void Run(StatementState& s, TransactionState& x, const OskArea0* in) {
    if (!s.prepared) Fail(-901, "Attempt to execute an unprepared dynamic SQL statement");
    if (x.a != s.a) Throw(OSK_BAD_TRANSACTION, "the transaction belongs to another attachment");
    // Inputs are converted before anything runs, so a bad entry leaves the previous answer and
    // counts as they were.
    std::vector<Value> inputs = Inputs(*s.prepared, in);
    s.counts = x.t->Execute(*s.prepared, inputs);
    s.answer = s.counts.rows;
    s.next = 0;
    // Procedures open a cursor too, so their rows can be fetched. For other statements a later
    // fetch fails with -504.
    s.open = s.prepared->kind == Prepared::kSelect || s.prepared->kind == Prepared::kProcedure;
}

} // namespace

extern "C" {

// ---- attachments ----------------------------------------------------------------------------

OskStatus OSK_API osk_attach_database(OskStatus* status, int16_t pathLength, const char* path,
                                      uint32_t* database, int16_t blockLength, const char* block) {
    return Entry(status, [&] {
        if (!database || !path || pathLength < 0) BadBlock("attach request", -902);
        // A path length of 0 means that the path is zero-terminated.
        std::string where = pathLength ? std::string(path, static_cast<std::size_t>(pathLength))
                                       : std::string(path);
        Login login = ParseConnectBlock(blockLength, block);
        // Logged before the attempt, so refused attaches appear as well. The password is replaced
        // by stars.
        Log(kLogCall, "", 0,
            "TRQ32 osk_attach_database " + where + " user=" + login.user +
                (login.password.empty() ? "" : " password=***") +
                (login.charset.empty() ? "" : " charset=" + login.charset));
        try {
            Attachment* a = Attach(where, login.user, login.password, login.charset);
            uint32_t handle = NewHandle();
            databases[handle] = a;
            *database = handle;
        } catch (Error& e) {
            int code = SqlCodeOf(e.number);
            // A refused login gets its own status code here. Other server errors go on to Entry
            // and become ordinary SQL errors.
            if (code == -902) Throw(OSK_ATTACH_REFUSED, e.text, -902);
            throw;
        }
    });
}

OskStatus OSK_API osk_detach_database(OskStatus* status, uint32_t* database) {
    return Entry(status, [&] {
        // Does its own lookup instead of calling DatabaseOf, so neither a fault rule nor the dead
        // flag check in Faults can stop a detach.
        auto it = database ? databases.find(*database) : databases.end();
        if (it == databases.end() || !Alive(it->second))
            Throw(OSK_BAD_DATABASE, "invalid database handle (no active connection)");
        Attachment* a = it->second;
        CallLog("osk_detach_database", a);
        // The handles go first, while `a` still points to a live attachment.
        ForgetAttachment(a);
        Detach(a);
        *database = 0;
    });
}

OskStatus OSK_API osk_database_info(OskStatus* status, uint32_t* database, int16_t itemLength,
                                    const char* items, int16_t room, char* reply) {
    return Entry(status, [&] {
        Attachment* a = DatabaseOf(database, "osk_database_info");
        Reply r;
        // Items are answered in the order asked, and item 1 adds nothing. An unknown item refuses
        // the whole request before the reply buffer is touched.
        for (unsigned char item : Items(itemLength, items, room, reply)) {
            if (item == 32) // the on-disk structure's version: 8 on version 4
                r.Item(32, a->Version() >= 4 ? 8 : 3, 4);
            else if (item == 33)
                r.Item(33, 0, 2);
            else if (item != 1)
                BadBlock("information request item " + std::to_string(item));
        }
        r.Deliver(a, room, reply);
    });
}

// ---- transactions ---------------------------------------------------------------------------

OskStatus OSK_API osk_start_transaction(OskStatus* status, uint32_t* transaction, int16_t count,
                                        uint32_t* database, int16_t blockLength,
                                        const char* block) {
    return Entry(status, [&] {
        Attachment* a = DatabaseOf(database, "osk_start_transaction");
        // A transaction covers exactly one database here.
        if (!transaction || count != 1) BadBlock("transaction request");
        // The handle must be 0 on entry, so that a transaction still in use is not overwritten and
        // lost.
        if (*transaction != 0)
            Throw(OSK_BAD_TRANSACTION,
                  "invalid transaction handle (expecting explicit transaction start)");
        // The block is read before the start, so a bad one leaves no transaction behind.
        bool readCommitted = ParseTransactionBlock(blockLength, block);
        Transaction* t = a->Start(readCommitted);
        uint32_t handle = NewHandle();
        transactions[handle] = {a, t};
        *transaction = handle;
    });
}

} // extern "C"

// Helpers stay outside the C block: there they would keep C linkage and leave the library.
namespace {

OskStatus EndTransaction(OskStatus* status, uint32_t* transaction, const char* entry, bool commit,
                         bool retaining) {
    return Entry(status, [&] {
        TransactionState& x = TransactionOf(transaction, entry);
        if (commit)
            x.t->Commit(retaining);
        else
            x.t->Rollback();
        // A retaining commit keeps the transaction's handle and its BLOB handles usable.
        if (retaining) return;
        // Copied out first because Forget erases the map entry that `x` refers to.
        Attachment* a = x.a;
        Transaction* t = x.t;
        Forget(t);
        a->End(t);
        *transaction = 0;
    });
}

} // namespace

extern "C" {

OskStatus OSK_API osk_commit_transaction(OskStatus* status, uint32_t* transaction) {
    return EndTransaction(status, transaction, "osk_commit_transaction", true, false);
}

// The one ending that leaves the caller's handle as it is; the other two set it to 0.
OskStatus OSK_API osk_commit_retaining(OskStatus* status, uint32_t* transaction) {
    return EndTransaction(status, transaction, "osk_commit_retaining", true, true);
}

OskStatus OSK_API osk_rollback_transaction(OskStatus* status, uint32_t* transaction) {
    return EndTransaction(status, transaction, "osk_rollback_transaction", false, false);
}

// ---- dynamic SQL ----------------------------------------------------------------------------

OskStatus OSK_API osk_dsql_allocate_statement(OskStatus* status, uint32_t* database,
                                              uint32_t* statement) {
    return Entry(status, [&] {
        Attachment* a = DatabaseOf(database, "osk_dsql_allocate_statement");
        if (!statement) BadBlock("statement request");
        uint32_t handle = NewHandle();
        // The subscript creates the entry. The statement starts unprepared and can be executed
        // only after osk_dsql_prepare.
        statements[handle].a = a;
        *statement = handle;
    });
}

OskStatus OSK_API osk_dsql_prepare(OskStatus* status, uint32_t* transaction, uint32_t* statement,
                                   uint16_t length, const char* text, uint16_t dialect,
                                   OskArea1* output) {
    return Entry(status, [&] {
        // Each lookup logs the call and consults the fault rules, so a prepare appears twice in
        // the log, once for each handle.
        TransactionState& x = TransactionOf(transaction, "osk_dsql_prepare");
        StatementState& s = StatementOf(statement, "osk_dsql_prepare");
        if (!text) BadBlock("statement text");
        // Checked ahead of the reset below, so a bad area leaves the earlier prepared statement
        // usable.
        if (output && (output->version != 1 || output->allocated < 0))
            BadBlock("output descriptor area");
        (void)dialect;
        if (x.a != s.a) Throw(OSK_BAD_TRANSACTION, "the transaction belongs to another attachment");
        // A length of 0 means zero-terminated text.
        std::string sql = length ? std::string(text, length) : std::string(text);
        // Cleared before the attempt: if the new text is refused, the statement counts as
        // unprepared and an execute fails with -901 instead of running the old text.
        s.prepared.reset();
        s.open = false;
        s.prepared = s.a->Prepare(*x.t, sql);
        Describe(s.a, s.prepared->columns, output);
    });
}

OskStatus OSK_API osk_dsql_execute(OskStatus* status, uint32_t* transaction, uint32_t* statement,
                                   uint16_t version, OskArea0* input) {
    return Entry(status, [&] {
        TransactionState& x = TransactionOf(transaction, "osk_dsql_execute");
        StatementState& s = StatementOf(statement, "osk_dsql_execute");
        // Inputs use areas of version 0, whereas prepare and fetch work with version 1.
        if (version != 0) BadBlock("input descriptor area version");
        Run(s, x, input);
    });
}

OskStatus OSK_API osk_dsql_execute2(OskStatus* status, uint32_t* transaction, uint32_t* statement,
                                    uint16_t version, OskArea0* input, OskArea0* output) {
    return Entry(status, [&] {
        TransactionState& x = TransactionOf(transaction, "osk_dsql_execute2");
        StatementState& s = StatementOf(statement, "osk_dsql_execute2");
        if (version != 0) BadBlock("input descriptor area version");
        if (output && (output->used < 0 || output->used > output->allocated))
            BadBlock("output descriptor area");
        Run(s, x, input);
        // Only a procedure's results go straight into the output area, and its cursor is closed
        // then. A select stays open for osk_dsql_fetch.
        if (!output || s.prepared->kind != Prepared::kProcedure) return;
        s.open = false;
        const auto& values = s.counts.outputs;
        std::size_t n = std::min(values.size(), static_cast<std::size_t>(output->used));
        for (std::size_t k = 0; k < n; ++k) {
            OskVar0& v = output->entries[k];
            // Version 0 entries pack the scale into the length, while Output wants the two apart:
            // a LONG with 0xFE04 becomes length 4 and scale -2. For other types the length is
            // passed on whole.
            int sqlType = v.sqlType & ~1;
            bool scaled = sqlType == OSK_SQL_SHORT || sqlType == OSK_SQL_LONG;
            int length = scaled ? (sqlType == OSK_SQL_SHORT ? 2 : 4) : v.length;
            int scale =
                scaled ? static_cast<int8_t>((static_cast<uint16_t>(v.length) >> 8) & 0xFF) : 0;
            // an area made from the prepare's version 1 entries carries no scale: the
            // output's own is meant
            if (scaled && scale == 0) scale = osk::Describe(s.prepared->columns[k].type).scale;
            Output(values[k], s.prepared->columns[k].type, v.sqlType, length, scale, v.data,
                   v.indicator);
        }
    });
}

OskStatus OSK_API osk_dsql_fetch(OskStatus* status, uint32_t* statement, uint16_t version,
                                 OskArea1* output) {
    // Entry reports 0 both for a row and for the end of the answer, so the end is noted outside
    // the body. The caller then gets 100 with a status vector that shows no error.
    bool end = false;
    OskStatus rc = Entry(status, [&] {
        StatementState& s = StatementOf(statement, "osk_dsql_fetch");
        if (version != 1 || !output || output->version != 1) BadBlock("output descriptor area");
        if (!s.open) Fail(-504, "Attempt to fetch from a cursor that is not open");
        std::size_t columns = s.prepared->columns.size();
        // All columns must have an entry, since the loop below writes to each of them.
        if (output->allocated < 0 || static_cast<std::size_t>(output->allocated) < columns)
            BadBlock("output descriptor area: fewer entries than columns");
        if (s.next >= s.answer.size()) {
            end = true;
            return;
        }
        // The position moves before the values are converted, so a row that fails to convert is
        // not returned again by the next fetch.
        const auto& row = s.answer[s.next++];
        for (std::size_t k = 0; k < columns; ++k) {
            OskVar1& v = output->entries[k];
            // The type, length and scale come from the caller's entry, not from the column, so a
            // number can be fetched as text, for example.
            Output(row[k], s.prepared->columns[k].type, v.sqlType, v.length, v.scale, v.data,
                   v.indicator);
        }
        // Counts a row once all of its values have been written.
        Core::Get().CountersOf(s.a->Server().name).rows++;
    });
    return rc == 0 && end ? 100 : rc;
}

OskStatus OSK_API osk_dsql_free_statement(OskStatus* status, uint32_t* statement, uint16_t option) {
    return Entry(status, [&] {
        StatementState& s = StatementOf(statement, "osk_dsql_free_statement");
        // Option 1 closes the cursor and keeps the statement prepared for another execute; option
        // 2 also gives up the handle.
        if (option != 1 && option != 2) BadBlock("free option " + std::to_string(option));
        s.open = false;
        s.answer.clear();
        if (option == 2) {
            statements.erase(*statement);
            *statement = 0;
        }
    });
}

OskStatus OSK_API osk_dsql_set_cursor_name(OskStatus* status, uint32_t* statement, const char* name,
                                           uint16_t type) {
    return Entry(status, [&] {
        StatementState& s = StatementOf(statement, "osk_dsql_set_cursor_name");
        (void)type;
        if (!name) BadBlock("cursor name");
        // Reads at most 31 characters, so a name without a terminator is not followed any further.
        s.cursorName = std::string(name, strnlen(name, 31));
    });
}

OskStatus OSK_API osk_dsql_sql_info(OskStatus* status, uint32_t* statement, int16_t itemLength,
                                    const char* items, int16_t room, char* reply) {
    return Entry(status, [&] {
        StatementState& s = StatementOf(statement, "osk_dsql_sql_info");
        auto asked = Items(itemLength, items, room, reply);
        if (s.a->Version() < 4) BadBlock("information request: not served by version 3");
        // The answers depend on the prepared statement's kind, so there must be one.
        if (!s.prepared) Fail(-901, "Attempt to describe an unprepared dynamic SQL statement");
        Reply r;
        for (unsigned char item : asked) {
            if (item == 21) {
                r.Item(21, static_cast<std::uint32_t>(s.prepared->kind), 4);
            } else if (item == 23) { // rows affected of the last execute, by kind
                // The header of a nested item: code 23 and length 28, the four inner items of 3 +
                // 4 = 7 bytes each. The explicit length keeps the zero byte in the string.
                r.bytes += std::string("\x17\x1C\x00", 3);
                r.Item(13, static_cast<std::uint32_t>(s.counts.selected), 4);
                r.Item(14, static_cast<std::uint32_t>(s.counts.inserted), 4);
                r.Item(15, static_cast<std::uint32_t>(s.counts.updated), 4);
                r.Item(16, static_cast<std::uint32_t>(s.counts.deleted), 4);
            } else if (item != 1) {
                BadBlock("information request item " + std::to_string(item));
            }
        }
        r.Deliver(s.a, room, reply);
    });
}

// ---- BLOBs ------------------------------------------------------------------------------------

} // extern "C"

namespace {

void PutId(OskQuad* id, std::uint64_t value) {
    // Writes the id's 8-byte form, which StartBlob turns back into a number with IdOf on opening.
    std::string bytes = IdBytes(value);
    std::memcpy(id, bytes.data(), 8);
}

// Creates a BLOB in the transaction, or opens one by its id, with an optional parameter block.
OskStatus StartBlob(OskStatus* status, uint32_t* database, uint32_t* transaction, uint32_t* blob,
                    OskQuad* id, int16_t blockLength, const char* block, const char* entry,
                    bool create) {
    return Entry(status, [&] {
        Attachment* a = DatabaseOf(database, entry);
        TransactionState& x = TransactionOf(transaction, entry);
        if (x.a != a) Throw(OSK_BAD_TRANSACTION, "the transaction belongs to another attachment");
        if (!blob || !id) BadBlock("BLOB request");
        // The block is checked before a BLOB is created or opened, so a bad block has no effect on
        // the transaction.
        std::string described = DescribeBlobBlock(blockLength, block);
        if (!described.empty())
            Log(kLogCall, a->Server().name, a->Number(), "TRQ32 BLOB parameters " + described);
        BlobState b{a, x.t, 0, create, {}, 0, 0};
        if (create) {
            b.id = x.t->CreateBlob();
            PutId(id, b.id);
        } else {
            b.id = IdOf(std::string(reinterpret_cast<const char*>(id), 8));
            if (b.id == 0) Fail(-204, "invalid BLOB ID");
            // All segments are copied now, so later reads work on this copy and do not go back to
            // the transaction.
            b.segments = x.t->Segments(b.id);
        }
        uint32_t handle = NewHandle();
        blobs[handle] = b;
        *blob = handle;
    });
}

} // namespace

extern "C" {

OskStatus OSK_API osk_create_blob(OskStatus* status, uint32_t* database, uint32_t* transaction,
                                  uint32_t* blob, OskQuad* id) {
    // The plain forms pass an empty parameter block, which DescribeBlobBlock accepts.
    return StartBlob(status, database, transaction, blob, id, 0, nullptr, "osk_create_blob", true);
}

OskStatus OSK_API osk_create_blob2(OskStatus* status, uint32_t* database, uint32_t* transaction,
                                   uint32_t* blob, OskQuad* id, int16_t blockLength,
                                   const char* block) {
    return StartBlob(status, database, transaction, blob, id, blockLength, block,
                     "osk_create_blob2", true);
}

OskStatus OSK_API osk_open_blob(OskStatus* status, uint32_t* database, uint32_t* transaction,
                                uint32_t* blob, OskQuad* id) {
    return StartBlob(status, database, transaction, blob, id, 0, nullptr, "osk_open_blob", false);
}

OskStatus OSK_API osk_open_blob2(OskStatus* status, uint32_t* database, uint32_t* transaction,
                                 uint32_t* blob, OskQuad* id, int16_t blockLength,
                                 const char* block) {
    return StartBlob(status, database, transaction, blob, id, blockLength, block, "osk_open_blob2",
                     false);
}

OskStatus OSK_API osk_put_segment(OskStatus* status, uint32_t* blob, uint16_t length,
                                  const char* data) {
    return Entry(status, [&] {
        BlobState& b = BlobOf(blob, "osk_put_segment");
        if (!b.created) Throw(OSK_BAD_BLOB, "BLOB was opened for reading");
        if (length > 0 && !data) BadBlock("segment");
        // An empty segment is accepted but not stored, because osk_get_segment uses a length of 0
        // to signal the end.
        if (length > 0) b.t->PutSegment(b.id, std::string(data, length));
    });
}

OskStatus OSK_API osk_get_segment(OskStatus* status, uint32_t* blob, uint16_t* length,
                                  uint16_t room, char* buffer) {
    return Entry(status, [&] {
        BlobState& b = BlobOf(blob, "osk_get_segment");
        if (b.created) Throw(OSK_BAD_BLOB, "BLOB was created for writing");
        if (!length || (room > 0 && !buffer)) BadBlock("segment request");
        *length = 0;
        if (b.segment >= b.segments.size()) return; // the end: an empty segment
        const std::string& seg = b.segments[b.segment];
        // A segment of 100 bytes read with room for 60 takes two calls: 60 bytes with OSK_SEGMENT,
        // then 40 bytes with success, after which the position moves to the next segment.
        std::size_t n = std::min<std::size_t>(seg.size() - b.offset, room);
        std::memcpy(buffer, seg.data() + b.offset, n);
        *length = static_cast<uint16_t>(n);
        b.offset += n;
        // Only the reported length is false; the buffer received no more than its room.
        if (Mutated(b.a, "segment-long")) *length = static_cast<uint16_t>(room + 16);
        // Thrown after the data and length are in place, so the caller has a valid part and calls
        // again for the rest.
        if (b.offset < seg.size())
            Throw(OSK_SEGMENT, "segment buffer length shorter than expected");
        ++b.segment;
        b.offset = 0;
    });
}

OskStatus OSK_API osk_close_blob(OskStatus* status, uint32_t* blob) {
    return Entry(status, [&] {
        // Called for its checks; its result is not needed. Closing drops the handle and makes no
        // call on the transaction, where the BLOB stays under its id.
        BlobOf(blob, "osk_close_blob");
        blobs.erase(*blob);
        *blob = 0;
    });
}

OskStatus OSK_API osk_blob_info(OskStatus* status, uint32_t* blob, int16_t itemLength,
                                const char* items, int16_t room, char* reply) {
    return Entry(status, [&] {
        BlobState& b = BlobOf(blob, "osk_blob_info");
        // A BLOB being written is asked for its segments so far; one opened for reading is
        // measured from its copy.
        std::vector<std::string> segments = b.created ? b.t->Segments(b.id) : b.segments;
        std::uint32_t total = 0, longest = 0;
        for (const auto& s : segments) {
            total += static_cast<std::uint32_t>(s.size());
            longest = std::max(longest, static_cast<std::uint32_t>(s.size()));
        }
        Reply r;
        for (unsigned char item : Items(itemLength, items, room, reply)) {
            if (item == 4)
                r.Item(4, static_cast<std::uint32_t>(segments.size()), 4);
            else if (item == 5)
                r.Item(5, longest, 4);
            else if (item == 6)
                r.Item(6, total, 4);
            else if (item == 7)
                r.Item(7, 0, 4); // segmented
            else if (item != 1)
                BadBlock("information request item " + std::to_string(item));
        }
        r.Deliver(b.a, room, reply);
    });
}

void OSK_API osk_blob_default_desc(OskBlobDesc* desc, const char* table, const char* column) {
    if (!desc) return;
    std::memset(desc, 0, sizeof *desc);
    desc->segmentSize = 80;
    // At most 31 characters are copied, and the clearing above leaves zeros behind them.
    if (table) std::memcpy(desc->table, table, strnlen(table, 31));
    if (column) std::memcpy(desc->column, column, strnlen(column, 31));
}

OskStatus OSK_API osk_blob_lookup_desc(OskStatus* status, uint32_t* database, uint32_t* transaction,
                                       const char* table, const char* column, OskBlobDesc* desc,
                                       char* global) {
    return Entry(status, [&] {
        Attachment* a = DatabaseOf(database, "osk_blob_lookup_desc");
        TransactionState& x = TransactionOf(transaction, "osk_blob_lookup_desc");
        (void)global;
        if (!table || !column || !desc) BadBlock("BLOB descriptor request");
        std::string t(table, strnlen(table, 31)), c(column, strnlen(column, 31));
        // Both names are put in upper case before the lookup, and that form also ends up in the
        // descriptor.
        for (auto* s : {&t, &c})
            for (auto& ch : *s)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        FieldType type = a->ColumnType(x.t->Db(), t, c);
        // Must come before the two assignments below, because it clears the whole descriptor.
        osk_blob_default_desc(desc, t.c_str(), c.c_str());
        desc->subType = static_cast<int16_t>(type.subType);
        desc->charset = static_cast<int16_t>(type.charset);
    });
}

OskStatus OSK_API osk_blob_gen_bpb(OskStatus* status, const OskBlobDesc* target,
                                   const OskBlobDesc* source, uint16_t room, char* block,
                                   uint16_t* length) {
    return Entry(status, [&] {
        if (!target || !source || !length || (room > 0 && !block)) BadBlock("BLOB descriptor");
        // Builds the form that DescribeBlobBlock reads: the version byte, then four items of four
        // bytes, 17 bytes in all. The odd codes describe the source and the even ones the target.
        std::string b(1, '\1');
        auto item = [&](char code, int16_t value) {
            b += code;
            b += '\2';
            b += static_cast<char>(value & 0xFF);
            b += static_cast<char>((value >> 8) & 0xFF);
        };
        item(1, source->subType);
        item(2, target->subType);
        item(3, source->charset);
        item(4, target->charset);
        // With room for fewer than 17 bytes nothing is written, neither block nor length.
        if (b.size() > room) Throw(OSK_REPLY_TOO_SMALL, "the BLOB parameter block does not fit");
        std::memcpy(block, b.data(), b.size());
        *length = static_cast<uint16_t>(b.size());
    });
}

// ---- messages -----------------------------------------------------------------------------------

int32_t OSK_API osk_sqlcode(const OskStatus* status) {
    // Reads the layout that Fill writes. A vector without the leading 1, or a failure without an
    // SQL code, gives the general -901.
    if (!status || status[0] != 1) return -901;
    if (status[1] == 0) return 0;
    return status[4] == 3 ? status[5] : -901;
}

int32_t OSK_API osk_interprete(char* line, OskStatus** status) {
    Guard g(CoreMutex());
    // the walk over a vector's lines: the pointer moves to word 2 after the first line and to
    // the closing word after the last; the line reached so far is kept per vector
    static std::map<const OskStatus*, std::size_t> lineOf;
    if (!line || !status || !*status) return 0;
    OskStatus* p = *status;
    std::size_t index = 0;
    OskStatus* base = nullptr;
    // A vector with an error starts at its first line. A pointer to word 2 continues an earlier
    // walk, provided that walk is on record. Anything else ends with 0, which also stops a
    // caller's loop.
    if (p[0] == 1 && p[1] != 0) {
        base = p;
    } else if (p[0] == 2 && lineOf.count(p)) {
        base = p - 2;
        index = lineOf[p];
    } else {
        return 0;
    }
    const char* text =
        reinterpret_cast<const char*>(static_cast<std::uintptr_t>(static_cast<uint32_t>(base[3])));
    // The address is compared, not followed, so a foreign pointer in word 3 is never read.
    if (text != message.c_str()) return 0; // a vector this library no longer speaks for
    std::vector<std::string> lines;
    std::size_t from = 0;
    // Cuts the text at its line breaks; the rest after the last break is added below, so there is
    // at least one line.
    for (std::size_t at; (at = message.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(message.substr(from, at - from));
    lines.push_back(message.substr(from));
    // This entry is given no handle, so the last attachment in the list decides which fault rules
    // apply.
    Attachment* a = Attachments().empty() ? nullptr : Attachments().back().get();
    bool longLines = a && Mutated(a, "interprete-long"); // for hardening: the caller's buffer
    if (a && Mutated(a, "interprete-many"))
        lines.resize(std::max<std::size_t>(lines.size(), 50), "more");
    std::string out = longLines ? std::string(1500, 'L') : lines[index];
    // A line is held to 255 characters plus the terminator, so a caller's buffer needs 256 bytes.
    // The mutated long line skips this limit on purpose.
    if (!longLines && out.size() > 255) out.resize(255); // the caller gives no size
    std::memcpy(line, out.data(), out.size());
    line[out.size()] = '\0';
    // With more lines to come, the next index is stored under the address of word 2 and the
    // caller's pointer moves there. After the last line the record is erased and the pointer goes
    // to word 6, past the three pairs that Fill may write.
    if (index + 1 < lines.size()) {
        lineOf[base + 2] = index + 1;
        *status = base + 2;
    } else {
        lineOf.erase(base + 2);
        *status = base + 6;
    }
    return static_cast<int32_t>(out.size());
}

// ---- dates and integers -------------------------------------------------------------------------

void OSK_API osk_decode_date(const OskQuad* date, void* time) {
    if (!date || !time) return;
    // A time part of a day or more is cut to the day's last unit, so it cannot push the date
    // forward.
    std::int64_t stored = static_cast<std::int64_t>(date->high) * kUnitsPerDay +
                          std::min<std::uint32_t>(date->low, kUnitsPerDay - 1);
    OskQuad q = QuadOfDate(stored);
    int year = 0, month = 0, mday = 0;
    CivilOfDay(q.high, year, month, mday);
    OskTime tm{};
    // Units are ten-thousandths of a second and the fraction is dropped. A low part of 759,000,000
    // is 75,900 seconds, that is 21:05:00.
    std::int64_t seconds = q.low / 10000;
    tm.sec = static_cast<int32_t>(seconds % 60);
    tm.min = static_cast<int32_t>(seconds / 60 % 60);
    tm.hour = static_cast<int32_t>(seconds / 3600);
    tm.mday = mday;
    tm.mon = month - 1;
    tm.year = year - 1900;
    // Adding 7 keeps the sum positive for days before day 0, where the remainder is negative: day
    // -1 gives (-1 + 7 + 3) % 7 = 2, a Tuesday.
    tm.wday = static_cast<int32_t>(((q.high % 7) + 7 + 3) % 7); // day 0 was a Wednesday
    // Counts from 0, so the first of January is 0.
    tm.yday = q.high - DayOf(year, 1, 1);
    tm.isdst = 0;
    std::memcpy(time, &tm, sizeof tm);
}

void OSK_API osk_encode_date(const void* time, OskQuad* date) {
    if (!time || !date) return;
    OskTime tm;
    // Copied because the untyped pointer need not be aligned. The weekday, day of the year and
    // daylight flag are not used below.
    std::memcpy(&tm, time, sizeof tm);
    // out-of-range fields carry into the next larger one
    std::int64_t months = static_cast<std::int64_t>(tm.year) * 12 + tm.mon;
    // Rounds down for months before 1900. Year 96 with month -1 is 1151 months: 95 full years give
    // 1995, and the 11 left over give December.
    std::int64_t year = (months >= 0 ? months / 12 : (months - 11) / 12) + 1900;
    int month = static_cast<int>(months - (year - 1900) * 12) + 1;
    std::int64_t seconds =
        static_cast<std::int64_t>(tm.hour) * 3600 + static_cast<std::int64_t>(tm.min) * 60 + tm.sec;
    // Whole days move out of the time, again rounding down: -1 second is a carry of -1 and 86399
    // seconds left.
    std::int64_t carry = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    seconds -= carry * 86400;
    std::int64_t stored;
    // Years far outside the range are settled here, before DayOf receives the year as an int.
    if (year < 100) {
        stored = static_cast<std::int64_t>(kFirstDay) * kUnitsPerDay;
    } else if (year > 9999) {
        stored = (static_cast<std::int64_t>(kLastDay) + 1) * kUnitsPerDay - 1;
    } else {
        // The day is added to the first of the month, so 30 February 1996 comes out as 1 March.
        std::int64_t day = DayOf(static_cast<int>(year), month, 1) +
                           static_cast<std::int64_t>(tm.mday) - 1 + carry;
        stored = day * kUnitsPerDay + seconds * 10000;
        // dates outside 0100-01-01 to 9999-12-31 are clamped to the nearer end
        stored =
            std::clamp<std::int64_t>(stored, static_cast<std::int64_t>(kFirstDay) * kUnitsPerDay,
                                     (static_cast<std::int64_t>(kLastDay) + 1) * kUnitsPerDay - 1);
    }
    *date = QuadOfDate(stored);
}

#if !SQLSIM_WITHOUT_VAX_INTEGER // a copy without it tests the driver's refusal of an incomplete
                                // library
int32_t OSK_API osk_vax_integer(const char* bytes, int16_t length) {
    // A null pointer or a length outside 1 to 4 gives 0, which the caller cannot tell from a
    // stored zero.
    if (!bytes || length < 1 || length > 4) return 0;
    std::uint32_t v = ReadLe(reinterpret_cast<const unsigned char*>(bytes), length);
    // Moves the value's top bit into the sign position, and shifting back then spreads the sign.
    // Bytes FE FF with length 2 shift by 16 to 0xFFFE0000 and return as -2.
    int shift = 32 - 8 * length;
    return static_cast<int32_t>(v << shift) >> shift;
}
#endif

} // extern "C"
