// DB-Library over the simulator core. Built twice: NTWDBLIB.DLL (Microsoft flavour) and, with
// SQLSIM_SYBASE, LIBSYBDB.DLL. Handlers, limits and time-outs belong to each library.
#if SQLSIM_SYBASE
#include "libsybdb.h"
#else
#include "ntwdblib.h"
#endif

#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "core.h"

using namespace sqlsim;

// Callers hold this as an opaque LOGINREC made by dblogin and filled by dbsetlname. dbopen reads
// both strings while it connects and keeps no pointer to the record, so a record may be freed once
// dbopen has returned.
struct loginrec { // NOLINT(readability-identifier-naming): the vendor's record name
    std::string user, password;
};

namespace {

#if SQLSIM_SYBASE
constexpr bool kSybase = true;
constexpr const char* kLibrary = "LIBSYBDB";
constexpr int kLoginFailed = 20014;
#else
constexpr bool kSybase = false;
constexpr const char* kLibrary = "NTWDBLIB";
constexpr int kLoginFailed = 10003;
#endif

// A command goes kIdle, kSent (BeginSend), kResults (dbsqlok) and back to kIdle when dbresults
// runs out of statements, a send fails or dbcancel is called. kText is the separate path that
// dbwritetext opens. dbcmd, dbsqlsend, dbrpcinit, dbuse and dbwritetext start only from kIdle.
enum class State { kIdle, kSent, kResults, kText };
// Stages within State::kText. Text sent in pieces goes kStarted (dbwritetext), kPieces
// (dbresults), kComplete (dbmoretext reached the total), kDone (dbsqlok wrote it), and a last
// dbresults returns to kNone. Text given whole to dbwritetext starts at kComplete, and a size of 0
// without text goes from kStarted straight to kDone.
enum class TextStage { kNone, kStarted, kPieces, kComplete, kDone };

struct BindRule;

// A bound column; `copy`, `datetime` and `characters` are the shortcuts past the general
// conversion that dbbind chose for its values: a value of the column's own type that converts to
// itself byte for byte is copied as it is (that many bytes), so is a DATETIME value that
// converts to itself unchanged, and characters into a string binding go straight into the
// terminated string.
struct Binding {
    const BindRule* rule = nullptr;
    // The caller's varlen. Zero or less means the buffer's size is not known, and then nothing
    // limits what FillBinding copies, so the buffer must hold the whole value.
    DBINT length = 0;
    // The caller's memory, not owned; it must stay valid until the bindings are cleared. Null
    // marks a column that was not bound, which dbnextrow skips.
    BYTE* buffer = nullptr;
    std::size_t copy = 0;
    bool datetime = false;
    bool characters = false;
};

} // namespace

struct dbprocess { // NOLINT(readability-identifier-naming): the vendor's record name
    // Null once Live finds that the core has dropped the connection; read it after a Live or
    // Usable check.
    Connection* conn = nullptr;
    std::uint64_t aliveAt = ~std::uint64_t{0}; // the core's closings when conn was last found
    std::string server;
    // Latched: once set, no code here clears it, and Usable then answers every call with error
    // 10025.
    bool dead = false;
    std::string command;
    // Set when a batch is sent: the text stays in `command`, but the next dbcmd starts a new one,
    // and dbsqlsend treats the buffer as empty until then.
    bool clearOnCmd = false;
    State state = State::kIdle;
    // Readiness polls still to be answered "not ready"; the server's setting and kNotReady rules
    // both add to it, dbsqlok and dbcancel zero it.
    int pollsLeft = 0;
    bool rpc = false;
    std::string rpcName;
    std::vector<RpcArg> rpcArgs;
    BatchResult batch;
    std::size_t nextStatement = 0;
    // Points into batch.statements, so it must be nulled whenever `batch` is replaced.
    StatementResult* current = nullptr;
    std::size_t row = 0;      // rows delivered of the current result
    bool rowsPending = false; // until dbnextrow answers NO_MORE_ROWS
    std::vector<Binding> bindings;
    // The return status and output parameters are copied out of a procedure's result, so they stay
    // readable after dbresults has moved on to a later statement.
    bool hasStatus = false;
    int status = 0;
    std::vector<OutParam> rets;
    int textlimit = 0;
    TextStage text = TextStage::kNone;
    // dbwritetext copies its arguments here, since the write itself happens later in dbsqlok.
    // newTs receives the timestamp of a successful write and is emptied when the next one starts.
    std::string textObject, textPointer, textTs, textData, newTs;
    bool textLogging = true;
    DBINT textTotal = 0;
    // Own the bytes behind the pointers handed out by dbtxptr and dbtxtimestamp; such a pointer
    // lasts until the same function is called again for this process.
    std::string scratchName, scratchPtr, scratchTs;
};

namespace {

DBERRHANDLE_PROC errorHandler = nullptr;
DBMSGHANDLE_PROC messageHandler = nullptr;
// The time-outs are in seconds and hold for all processes of this library; a query time-out of 0
// means no limit.
int maxProcesses = 25, loginTimeout = 60, queryTimeout = 0;
// The registry that decides whether a caller's pointer is a process at all. A pointer must be
// looked up here before it is dereferenced, as it may be null, closed or never have been one.
std::set<DBPROCESS*> processes;
std::set<LOGINREC*> loginRecords;

// `dbdatlen` is asked for every value of every row, so it reads the current row without the
// core's lock when this thread has found the process live since the process list last changed:
// a process's rows are its one caller's (the stand-in's callers keep one caller per process), so
// only the list itself, which other threads change, needs the lock.
std::atomic<unsigned> processListVersion{1}; // bumped under the lock whenever the list changes
struct CheckedProcess {
    const DBPROCESS* p = nullptr;
    unsigned version = 0;
};
// initial-exec: a thread-local of a loaded library otherwise costs a __tls_get_addr call on every
// dbdatlen; its eight bytes fit the static room the loader keeps for such libraries.
[[gnu::tls_model("initial-exec")]] thread_local CheckedProcess checkedProcess;

// Must follow every insertion into or removal from `processes`. Without the bump, a thread could
// go on trusting a cached pointer after dbclose, even when a later dbopen got the same address for
// a different process.
void ProcessListChanged() {
    processListVersion.fetch_add(1, std::memory_order_acq_rel);
}

// Whether p is the live process this thread last checked, with the list unchanged since.
bool CheckedByThisThread(const DBPROCESS* p) {
    return p && checkedProcess.p == p &&
           checkedProcess.version == processListVersion.load(std::memory_order_acquire);
}

// A process whose connection the core has dropped (sqlsim_reset) is dead, never dangling.
Connection* Live(DBPROCESS* p) {
    // The cached check comes first because it costs no search of the set; both tests compare the
    // pointer's value only and do not read through it.
    if (!p || (!CheckedByThisThread(p) && !processes.count(p))) return nullptr;
    // The connection list is searched only when a connection has closed since the last search.
    const Core& core = Core::Get();
    // aliveAt starts at the largest 64-bit value, so the first call for a process makes the
    // search. Later calls skip it as long as Closings() still answers the number noted here.
    if (p->conn && p->aliveAt != core.Closings()) {
        if (core.Alive(p->conn)) {
            p->aliveAt = core.Closings();
        } else {
            p->conn = nullptr;
            p->dead = true;
        }
    }
    return p->conn;
}

// Logs one line per call, such as "NTWDBLIB dbbind 3 11". The 2 added to the reserved size are the
// two blanks, so that line reserves 8 + 6 + 4 + 2 = 20 characters, its exact length. An unknown or
// null process is logged without a server and with connection number 0.
void CallLog(const char* entry, DBPROCESS* p, std::string_view args = {}) {
    static const std::string noServer;
    Connection* conn = Live(p) ? p->conn : nullptr;
    std::string text = kLibrary; // written in place: every call of a batch logs itself
    text.reserve(text.size() + std::strlen(entry) + args.size() + 2);
    text.append(1, ' ').append(entry);
    if (!args.empty()) text.append(1, ' ').append(args);
    Log(kLogCall, conn ? conn->Server().name : noServer, conn ? conn->Number() : 0,
        std::move(text));
}

// Answers the error handler's answer (INT_CANCEL without a handler).
int ClientError(DBPROCESS* p, int number, int severity, const std::string& text) {
    Log(kLogError, p && p->conn ? p->conn->Server().name : std::string(),
        p && p->conn ? p->conn->Number() : 0,
        std::to_string(number) + " severity " + std::to_string(severity) +
            " (error handler): " + text);
    // These two numbers mean the connection is gone. The process is marked before the handler
    // runs, so a handler that calls dbdead already gets 1.
    if (number == 10004 || number == 10025) {
        if (p) p->dead = true;
    }
    return errorHandler ? errorHandler(p, severity, number, 0, text.c_str(), "") : INT_CANCEL;
}

// Waits `waitMs` on the simulated clock for the server's answer (-1: for ever, as behind
// another connection's lock). With a query time-out the error handler hears of every period
// that passes: INT_CONTINUE waits another period, anything else cancels the batch. The Sybase
// flavour, as its reference says, marks the process dead when the answer is INT_CANCEL;
// INT_TIMEOUT cancels and keeps it. Answers whether the wait ended the call.
bool TimedOut(DBPROCESS* p, std::int64_t waitMs) {
    // Bounds the loop for waitMs of -1, which no elapsed time can satisfy: after the 100th period
    // the batch is cancelled even if the handler answers INT_CONTINUE again.
    constexpr int kMostPeriods = 100; // a handler that always continues behind a lock
    std::int64_t period = std::int64_t{queryTimeout} * 1000, waited = 0;
    for (int periods = 1;; ++periods) {
        // With a time-out of 5 s and a wait of 12,000 ms, the periods ending at 5,000 and 10,000
        // each go to the handler. If it continues both times, the third round finds 12,000 <=
        // 15,000, advances the clock by the remaining 2,000 and answers false. A wait exactly as
        // long as the period does not time out.
        if (waitMs >= 0 && (period <= 0 || waitMs <= waited + period)) {
            ClockAdvance(waitMs - waited);
            return false;
        }
        ClockAdvance(period);
        waited += period;
        int answer = ClientError(p, 10024, 6, "SQL Server connection timed out.");
        if (answer == INT_CONTINUE && periods < kMostPeriods) continue;
        p->state = State::kIdle;
        if (answer == INT_EXIT || (kSybase && answer == INT_CANCEL)) p->dead = true;
        return true;
    }
}

// A mutation rule for a reply field ("on=entry:<point> action=mutate amount=N"), for the
// client layers' hardening tests.
std::optional<FaultRule> Mutation(DBPROCESS* p, const char* point) {
    // Asked for every value of every row: most runs set no rules.
    if (!AnyFaultRule() || !Live(p)) return std::nullopt;
    // Live was checked just before, so conn can be read here. FaultEvent is given the name of the
    // reply field as its point, and rules with another action than kMutate are ignored by this
    // path.
    auto rule = FaultEvent(p->conn->Server().name, p->conn->Number(), p->conn->Login(),
                           FaultRule::kEntry, point);
    if (rule && rule->action == FaultRule::kMutate) return rule;
    return std::nullopt;
}

// Puts the rule's amount in place of the real value, whatever that was; without a matching rule
// the value passes through. The callers use it on a valid answer, so in dbcollen, dbcoltype and
// dbdatlen the -1 for a missing column is never replaced.
DBINT Mutated(DBPROCESS* p, const char* point, DBINT value) {
    auto rule = Mutation(p, point);
    return rule ? rule->amount : value;
}

// Message texts the client must not trust: points "long" (600 characters), "empty",
// "noblank" and "number" (the number becomes the rule's amount).
Message MutatedMessage(DBPROCESS* p, Message m) {
    // During a failed dbopen there is no process yet; Mutation then finds none live and the
    // message passes unchanged.
    auto rule = Mutation(p, "message");
    if (!rule) return m;
    if (rule->point == "long")
        m.text = std::string(600, 'x').replace(0, 6, "LONG: ");
    else if (rule->point == "empty")
        m.text.clear();
    else if (rule->point == "noblank")
        m.text = std::string(300, 'y');
    else if (rule->point == "number")
        m.number = rule->amount;
    return m;
}

// The log and the handler both get the message after any mutation, so the log shows what the
// client was told. The strings passed to the handler belong to a local copy and end with this
// call.
void ServerMessage(DBPROCESS* p, const Message& original) {
    Message m = MutatedMessage(p, original);
    Log(kLogError, p && p->conn ? p->conn->Server().name : std::string(),
        p && p->conn ? p->conn->Number() : 0,
        std::to_string(m.number) + " severity " + std::to_string(m.severity) +
            " (message handler): " + m.text);
    if (messageHandler)
        messageHandler(p, m.number, m.state, m.severity, m.text.c_str(),
                       p && p->conn ? p->conn->Server().name.c_str() : "", m.procedure.c_str(),
                       static_cast<unsigned short>(m.line));
}

// Server errors reach the message handler only; the error handler hears of client errors.
void ServerMessages(DBPROCESS* p, const std::vector<Message>& messages) {
    for (auto& m : messages) ServerMessage(p, m);
}

// Shared by dbcmd, dbsqlsend and dbresults for a call made before the previous results were read
// or cancelled. It reports only; the caller returns FAIL and the process keeps its state.
void ResultsPending(DBPROCESS* p) {
    ClientError(p, 10038, 7,
                "Attempt to initiate a new SQL Server operation with results pending.");
}

// Validates a process for a call that needs the server, and runs the call's fault rules.
bool Usable(DBPROCESS* p, const char* entry) {
    // An unknown pointer is not passed on: the handler gets null instead, because reading through
    // it could touch freed memory.
    if (!processes.count(p)) {
        ClientError(nullptr, 10012, 7, "Invalid DBPROCESS pointer.");
        return false;
    }
    // Live covers a connection the core has dropped, conn->dead one that still exists but has
    // failed. Past this test conn is not null, which the callers rely on.
    if (!Live(p) || p->conn->dead) p->dead = true;
    if (p->dead) {
        ClientError(p, 10025, 9, "Write to SQL Server failed.");
        return false;
    }
    if (!AnyFaultRule()) return true; // the common case: no event to name and match
    auto rule = FaultEvent(p->conn->Server().name, p->conn->Number(), p->conn->Login(),
                           FaultRule::kEntry, entry);
    if (!rule) return true;
    switch (rule->action) {
    // A kServerErr or kClientErr rule fails this one call and leaves the process state as it was,
    // so the caller may try again or cancel.
    case FaultRule::kServerErr:
        ServerMessages(p, {{rule->number, rule->severity, rule->state, rule->text, "", 1}});
        return false;
    case FaultRule::kClientErr:
        ClientError(p, rule->number, rule->severity, rule->text);
        return false;
    case FaultRule::kDead:
        // Marking the connection as well keeps the two flags in step: dbdead and later calls see
        // the failure from either side.
        p->dead = p->conn->dead = true;
        ClientError(p, 10025, 9, "Write to SQL Server failed.");
        return false;
    case FaultRule::kNotReady:
        // The call itself goes on. The polls are added to what is left, and BeginSend adds to them
        // too, so a rule on dbsqlsend with amount 3 and a server that needs 2 polls gives 5 "not
        // ready" answers.
        p->pollsLeft += rule->amount;
        return true;
    case FaultRule::kMutate:
        return true;
    case FaultRule::kDelay:
        // The call goes on when the delay fits the query time-out or the handler waits it out;
        // otherwise TimedOut has already set the process idle and the call fails.
        return !TimedOut(p, rule->amount);
    }
    return true;
}

// The lighter check, for calls that need a known process but no working connection: it tests
// neither the dead flag nor the fault rules.
bool Valid(DBPROCESS* p) {
    if (processes.count(p)) return true;
    ClientError(nullptr, 10012, 7, "Invalid DBPROCESS pointer.");
    return false;
}

// Columns are counted from 1 by the client and from 0 in the vector. Null covers an unknown
// process, no current result and a number out of range, so a caller that gets a column may use
// p->current without another test.
const Column* ColumnAt(DBPROCESS* p, int i) {
    if (!processes.count(p) || !p->current || i < 1 ||
        i > static_cast<int>(p->current->columns.size()))
        return nullptr;
    return &p->current->columns[static_cast<std::size_t>(i - 1)];
}

std::optional<CellView> CellAt(DBPROCESS* p, int i) {
    // `row` counts delivered rows, so row 0 means dbnextrow has not been called and the current
    // row is at index row - 1. After NO_MORE_ROWS the count stays put, and the last row can still
    // be read.
    if (!ColumnAt(p, i) || p->row == 0 || p->row > p->current->rows.Size()) return std::nullopt;
    return p->current->rows.At(p->row - 1, static_cast<std::size_t>(i - 1));
}

// The bytes a client sees of a value: all, or as many as the text limit lets through.
std::string_view Visible(const DBPROCESS* p, const CellView& c, const Column& col) {
    // Limits only TEXT and IMAGE; a limit of 0 or less means none. With a limit of 100, a 250-byte
    // TEXT value shows its first 100 bytes, and dbdatlen answers 100.
    if (col.type.IsTextOrImage() && p->textlimit > 0 &&
        static_cast<int>(c.wire.size()) > p->textlimit)
        return c.wire.substr(0, static_cast<std::size_t>(p->textlimit));
    return c.wire;
}

// The length a client sees of column col's value in the current row of a live process: 0 for
// NULL, -1 without such a value.
DBINT CurrentLength(const DBPROCESS* p, int col) {
    // Does the tests of CellAt without looking in the process list, because dbdatlen calls it
    // without the lock. The caller must have established that p is live.
    const StatementResult* r = p->current;
    if (!r || col < 1 || col > static_cast<int>(r->columns.size()) || p->row == 0 ||
        p->row > r->rows.Size())
        return -1;
    const auto i = static_cast<std::size_t>(col - 1);
    const CellView c = r->rows.At(p->row - 1, i);
    return c.null ? 0 : static_cast<DBINT>(Visible(p, c, r->columns[i]).size());
}

// Maps a client's binding code to a target token and a way of filling the buffer: kFixed converts
// to a fixed-size value, kString writes a terminated string, kRaw copies bytes without a length,
// and kVarying puts a two-byte length before them.
struct BindRule {
    int code;
    int token;
    enum Form { kFixed, kString, kRaw, kVarying } form;
};

#if SQLSIM_SYBASE
// The same code can mean different things in the two flavours: 13 is a string here and a counted
// VARBINARY in the Microsoft table, 6 is raw BINARY here and BIT there. A code must therefore be
// looked up in the table of its own library.
constexpr BindRule kBinds[] = {
    {1, kTokTinyint, BindRule::kFixed},      {2, kTokSmallint, BindRule::kFixed},
    {3, kTokInt, BindRule::kFixed},          {4, kTokText, BindRule::kRaw},
    {6, kTokBinary, BindRule::kRaw},         {8, kTokBit, BindRule::kFixed},
    {9, kTokDatetime, BindRule::kFixed},     {10, kTokMoney, BindRule::kFixed},
    {11, kTokFloat, BindRule::kFixed},       {13, kTokChar, BindRule::kString},
    {15, kTokVarbinary, BindRule::kVarying}, {16, kTokSmalldatetime, BindRule::kFixed},
    {17, kTokSmallmoney, BindRule::kFixed},  {18, kTokReal, BindRule::kFixed},
    {19, kTokNumeric, BindRule::kFixed},     {20, kTokDecimal, BindRule::kFixed}};
#else
constexpr BindRule kBinds[] = {
    {1, kTokTinyint, BindRule::kFixed},      {2, kTokSmallint, BindRule::kFixed},
    {3, kTokInt, BindRule::kFixed},          {4, kTokText, BindRule::kRaw},
    {5, kTokBinary, BindRule::kRaw},         {6, kTokBit, BindRule::kFixed},
    {7, kTokDatetime, BindRule::kFixed},     {8, kTokMoney, BindRule::kFixed},
    {9, kTokFloat, BindRule::kFixed},        {11, kTokChar, BindRule::kString},
    {13, kTokVarbinary, BindRule::kVarying}, {14, kTokReal, BindRule::kFixed},
    {15, kTokSmallmoney, BindRule::kFixed},  {16, kTokSmalldatetime, BindRule::kFixed},
    {19, kTokDecimal, BindRule::kFixed},     {20, kTokNumeric, BindRule::kFixed}};
#endif

// Null for a code the flavour does not have, which dbbind turns into FAIL. The pointer is into a
// constant table, so a Binding can keep it.
const BindRule* FindBindRule(int code) {
    for (const auto& r : kBinds)
        if (r.code == code) return &r;
    return nullptr;
}

// The size of a value by its token alone, or -1 for types whose length must be given. dbconvert
// and dbrpcparam use it when the caller passes a negative length; the decimal record is 35 bytes
// in the Sybase flavour and 19 in the other.
int FixedSize(int token) {
    switch (token) {
    case kTokInt:
    case kTokReal:
    case kTokSmallmoney:
    case kTokSmalldatetime:
        return 4;
    case kTokSmallint:
        return 2;
    case kTokTinyint:
    case kTokBit:
        return 1;
    case kTokFloat:
    case kTokMoney:
    case kTokDatetime:
        return 8;
    case kTokDecimal:
    case kTokNumeric:
    case kTokDecimalOld:
    case kTokNumericOld:
        return kSybase ? 35 : 19;
    default:
        return -1;
    }
}

bool IsCharacterToken(int token) {
    return token == kTokChar || token == kTokVarchar || token == kTokText;
}

// A binding of a column of this type, with its shortcuts.
Binding BindingOf(const BindRule* rule, DBINT length, BYTE* buffer, int column) {
    Binding b{rule, length, buffer};
    const int verbatim = VerbatimSize(column);
    // The copy needs the same type on both sides and a stated length that holds the value. A
    // length of 0 fails the last test, so such a binding takes the general conversion.
    if (rule->form == BindRule::kFixed && rule->token == column && verbatim > 0 &&
        length >= verbatim)
        b.copy = static_cast<std::size_t>(verbatim);
    b.datetime = rule->form == BindRule::kFixed && rule->token == kTokDatetime &&
                 column == kTokDatetime && length >= 8;
    b.characters = rule->form == BindRule::kString && IsCharacterToken(column);
    return b;
}

// A value's characters as a terminated string: a CHAR value without its trailing blanks, cut to
// the room (0: the buffer's size is not known).
void PutString(const Binding& b, std::size_t room, std::string_view text, const Column& col) {
    std::size_t len = text.size();
    // Only the token kTokChar is trimmed, not VARCHAR or TEXT. A CHAR(10) holding "abc" and seven
    // blanks is first cut to 3 characters; with room for 3 bytes it is then cut to 2, and the
    // buffer gets "ab" and the terminator.
    if (col.type.token == kTokChar)
        while (len > 0 && text[len - 1] == ' ') --len;
    if (room) len = std::min(len, room - 1);
    if (len) std::memcpy(b.buffer, text.data(), len);
    b.buffer[len] = 0;
}

// Copies a value of its own type: the sizes of VerbatimSize as fixed copies, not a library call.
void CopyVerbatim(BYTE* to, const char* from, std::size_t n) {
    switch (n) {
    case 2:
        return static_cast<void>(std::memcpy(to, from, 2));
    case 4:
        return static_cast<void>(std::memcpy(to, from, 4));
    case 8:
        return static_cast<void>(std::memcpy(to, from, 8));
    default:
        std::memcpy(to, from, n);
    }
}

// Writes one value into its bound buffer, trying the cheapest way first: NULL, verbatim copy,
// unchanged DATETIME, characters into a string, raw or counted bytes, direct fixed-size
// conversion, and last a conversion through a temporary buffer. A conversion that fails leaves
// zeros or no bytes and is not reported to the client.
void FillBinding(DBPROCESS* p, const Binding& b, const CellView& c, const Column& col) {
    const BindRule* rule = b.rule;
    std::size_t room = b.length > 0 ? static_cast<std::size_t>(b.length) : 0;
    // A NULL zeroes the whole buffer when its size is known. Without a size, a string binding
    // becomes the empty string and the other forms leave the buffer untouched; dbdatlen answers 0
    // for such a value.
    if (c.null) {
        if (room)
            std::memset(b.buffer, 0, room);
        else if (rule->form == BindRule::kString)
            b.buffer[0] = 0;
        return;
    }
    // The size test keeps a value shorter than its type from being read past its end; it falls
    // through to the conversion instead.
    if (b.copy && c.wire.size() >= b.copy) {
        return CopyVerbatim(b.buffer, c.wire.data(), b.copy);
    }
    if (b.datetime && DatetimeWireKept(c.wire)) return CopyVerbatim(b.buffer, c.wire.data(), 8);
    std::string_view bytes = Visible(p, c, col);
    if (b.characters) return PutString(b, room, bytes, col);
    bool bytesLike = col.type.token == kTokBinary || col.type.token == kTokVarbinary ||
                     col.type.token == kTokImage || col.type.token == kTokText ||
                     col.type.token == kTokChar || col.type.token == kTokVarchar;
    // Conversions write to the stack; only a long value needs the heap.
    constexpr std::size_t kLocal = 256;
    unsigned char local[kLocal];
    if (rule->form == BindRule::kRaw || rule->form == BindRule::kVarying) {
        // Numbers, dates and the like are first converted to the binding's type in the stack
        // buffer. A failed conversion becomes an empty value, not an error.
        if (!bytesLike) {
            int n = ConvertWire(col.type.token, bytes, rule->token, local, kLocal, kSybase);
            bytes = std::string_view(reinterpret_cast<char*>(local),
                                     n >= 0 ? static_cast<std::size_t>(n) : 0);
        }
        if (rule->form == BindRule::kVarying) {
            // The two length bytes come out of the room: with a 10-byte buffer and a 12-byte
            // value, 8 bytes are copied after a length of 8.
            std::size_t n = std::min(bytes.size(), room >= 2 ? room - 2 : bytes.size());
            auto len = static_cast<std::uint16_t>(n);
            std::memcpy(b.buffer, &len, 2);
            if (n) std::memcpy(b.buffer + 2, bytes.data(), n);
            return;
        }
        std::size_t n = room ? std::min(bytes.size(), room) : bytes.size();
        if (n) std::memcpy(b.buffer, bytes.data(), n);
        // Zero-pads a BINARY value to its declared length, within the room. For a BINARY(8) value
        // of 5 bytes, a buffer of 20 gets 8 - 5 = 3 zeros and one of 6 gets 6 - 5 = 1; the bytes
        // beyond the declared length are not touched.
        if (col.type.token == kTokBinary && room > n)
            std::memset(b.buffer + n, 0,
                        std::min(room, static_cast<std::size_t>(col.type.length)) -
                            std::min(n, static_cast<std::size_t>(col.type.length)));
        return;
    }
    // Decimals are kept off the direct path below because ConvertWire reads precision and scale
    // from the destination first, and the caller's buffer does not hold them.
    const bool decimal = rule->token == kTokDecimal || rule->token == kTokNumeric;
    if (rule->form == BindRule::kFixed && !decimal && FixedSize(rule->token) > 0 &&
        room >= static_cast<std::size_t>(FixedSize(rule->token))) {
        // a value of a fixed-size type converts straight into a buffer with room for it
        if (ConvertWire(col.type.token, bytes, rule->token, b.buffer, static_cast<int>(room),
                        kSybase) < 0)
            std::memset(b.buffer, 0, room);
        return;
    }
    // Room for two characters per source byte and some spare. 10 bytes ask for 84 and get the
    // minimum of 128, which fits the stack buffer; 200 bytes ask for 464 and go to the heap. It
    // must be generous, as a string conversion is given no limit.
    const std::size_t size = std::max<std::size_t>(bytes.size() * 2 + 64, 128);
    std::vector<unsigned char> large(size > kLocal ? size : 0);
    unsigned char* tmp = size > kLocal ? large.data() : local;
    // Asks for the column's own precision and scale, so that a decimal keeps its shape; a column
    // of another type has none to offer and passes zeros.
    if (decimal) {
        tmp[0] = static_cast<unsigned char>(col.type.IsDecimal() ? col.type.precision : 0);
        tmp[1] = static_cast<unsigned char>(col.type.IsDecimal() ? col.type.scale : 0);
    }
    // The -1 asks for a terminated text and its length without the terminator, which is the count
    // PutString expects.
    int n = ConvertWire(col.type.token, bytes, rule->token, tmp,
                        rule->form == BindRule::kString ? -1 : static_cast<int>(size), kSybase);
    if (n < 0) {
        if (room) std::memset(b.buffer, 0, room);
        return;
    }
    if (rule->form == BindRule::kString)
        return PutString(
            b, room, std::string_view(reinterpret_cast<char*>(tmp), static_cast<std::size_t>(n)),
            col);
    // Cuts the result to the buffer when its size is known and copies it whole otherwise.
    std::size_t len =
        room ? std::min(static_cast<std::size_t>(n), room) : static_cast<std::size_t>(n);
    std::memcpy(b.buffer, tmp, len);
}

// Common to dbsqlsend and dbrpcsend. It only marks the command as sent and drops what the last one
// left; the server does the work in dbsqlok. The caller must have passed Usable, since conn is
// used without a test.
void BeginSend(DBPROCESS* p) {
    p->state = State::kSent;
    p->clearOnCmd = true;
    // Added, not assigned, so that polls put there by a fault rule on the sending call itself are
    // kept.
    p->pollsLeft += p->conn->Server().readyAfterPolls;
    // The rows are moved to the connection before the batch that holds them is emptied in the next
    // step.
    for (StatementResult& r : p->batch.statements) p->conn->KeepRows(std::move(r.rows));
    p->batch = {};
    p->current = nullptr;
    p->rowsPending = false;
    p->nextStatement = 0;
    p->hasStatus = false;
    p->rets.clear();
    p->bindings.clear();
}

RETCODE FinishTextWrite(DBPROCESS* p) {
    std::vector<Message> msgs;
    bool ok = p->conn->WriteText(p->textObject, p->textPointer, p->textTs, p->textLogging,
                                 p->textData, msgs, p->newTs);
    if (!ok) {
        p->text = TextStage::kNone;
        p->state = State::kIdle;
        ServerMessages(p, msgs);
        return FAIL;
    }
    // The state stays kText on success: the client still has to call dbresults, which sees kDone
    // and makes the process idle. On failure it is idle at once and there is nothing more to
    // fetch.
    p->text = TextStage::kDone;
    return SUCCEED;
}

// Live decides whether there is still a connection to close, as the core may have dropped it
// already. The process leaves the list, and the version changes, before its memory is freed.
void CloseProcess(DBPROCESS* p) {
    if (Live(p)) Core::Get().Close(p->conn);
    processes.erase(p);
    ProcessListChanged();
    delete p;
}

// Option codes differ per flavour; the text limit cuts client-side, the text size is sent.
RETCODE SetOption(DBPROCESS* p, int option, const char* param, int limitOption, int sizeOption) {
    Guard g(CoreMutex());
    CallLog("dbsetopt", processes.count(p) ? p : nullptr,
            std::to_string(option) + " " + (param ? param : ""));
    if (!Valid(p) || !param) return FAIL;
    // Takes effect at once and applies to rows already fetched, because Visible reads the limit at
    // each access. atoi answers 0 for a text without a leading number, and that means no limit.
    if (option == limitOption) {
        p->textlimit = std::atoi(param);
    } else if (option == sizeOption) {
        // The setting travels as SQL in the command buffer, so it reaches the server with the next
        // dbsqlsend. Text of a batch already sent is dropped first, as in dbcmd. Passing the
        // number through atoi means only digits and a sign from the caller's text get into the
        // SQL.
        if (p->clearOnCmd) p->command.clear(), p->clearOnCmd = false;
        p->command += " set textsize " + std::to_string(std::atoi(param)) + " ";
    } else {
        return FAIL;
    }
    return SUCCEED;
}

// One readiness poll: "not ready" while the server's and the rules' polls last.
bool PollReady(DBPROCESS* p) {
    p->conn->Counters().polls++;
    // Counts down only between a send and dbsqlok. With pollsLeft of 2, two polls answer false and
    // the third true; in any other state a poll is ready at once.
    if (p->state == State::kSent && p->pollsLeft > 0) {
        --p->pollsLeft;
        return false;
    }
    return true;
}

void FreeLoginRecord(const char* entry, LOGINREC* login) {
    Guard g(CoreMutex());
    CallLog(entry, nullptr);
    // erase answers how many entries it removed, so a null, unknown or already freed record is
    // ignored instead of being deleted again.
    if (loginRecords.erase(login)) delete login;
}

// Takes the first element afresh each time, since CloseProcess removes it from the set and would
// invalidate an iterator. Login records are not freed here.
void ExitAll() {
    while (!processes.empty()) CloseProcess(*processes.begin());
}

} // namespace

extern "C" {

// Answers the previous handler so that the caller can put it back. Null removes the handler, and
// ClientError then acts as if it had answered INT_CANCEL.
DBERRHANDLE_PROC DBLIB_API dberrhandle(DBERRHANDLE_PROC handler) {
    Guard g(CoreMutex());
    CallLog("dberrhandle", nullptr);
    auto old = errorHandler;
    errorHandler = handler;
    return old;
}

DBMSGHANDLE_PROC DBLIB_API dbmsghandle(DBMSGHANDLE_PROC handler) {
    Guard g(CoreMutex());
    CallLog("dbmsghandle", nullptr);
    auto old = messageHandler;
    messageHandler = handler;
    return old;
}

// Must come after dbresults, which clears the bindings, and before the dbnextrow that is to fill
// the buffer. Binding a column again replaces its earlier binding.
RETCODE DBLIB_API dbbind(DBPROCESS* p, int col, int vartype, DBINT varlen, BYTE* varaddr) {
    Guard g(CoreMutex());
    char args[2 * 12 + 1]; // "col vartype", written without strings: every column is bound
    // An int needs at most 11 characters with its sign, so two numbers and the blank take 23 of
    // the 25 bytes and to_chars cannot run out of room.
    char* end = std::to_chars(args, args + 12, col).ptr;
    *end++ = ' ';
    end = std::to_chars(end, end + 12, vartype).ptr;
    CallLog("dbbind", processes.count(p) ? p : nullptr,
            std::string_view(args, static_cast<std::size_t>(end - args)));
    if (!Valid(p)) return FAIL;
    const BindRule* rule = FindBindRule(vartype);
    const Column* column = ColumnAt(p, col);
    if (!column || !rule || !varaddr) return FAIL;
    // Keeps the bindings made so far and gives columns not yet bound an empty entry with a null
    // buffer. The size then matches the columns, which lets dbnextrow index both with one counter.
    p->bindings.resize(p->current->columns.size());
    p->bindings[static_cast<std::size_t>(col - 1)] =
        BindingOf(rule, varlen, varaddr, column->type.token);
    return SUCCEED;
}

RETCODE DBLIB_API dbcmd(DBPROCESS* p, const char* text) {
    Guard g(CoreMutex());
    CallLog("dbcmd", processes.count(p) ? p : nullptr);
    if (!Usable(p, "dbcmd")) return FAIL;
    if (p->state != State::kIdle) {
        ResultsPending(p);
        return FAIL;
    }
    if (p->clearOnCmd) {
        p->command.clear();
        p->clearOnCmd = false;
    }
    // Pieces are joined as they come, with no separator: "select a" followed by "from t" gives
    // "select afrom t". A null text adds nothing.
    p->command += text ? text : "";
    return SUCCEED;
}

// Drops unread results and any text write in progress and makes the process ready for a new
// command. The command text stays, but after a send clearOnCmd is still set, so it is not sent
// again.
RETCODE DBLIB_API dbcancel(DBPROCESS* p) {
    Guard g(CoreMutex());
    CallLog("dbcancel", processes.count(p) ? p : nullptr);
    if (!Valid(p)) return FAIL;
    p->state = State::kIdle;
    p->text = TextStage::kNone;
    for (StatementResult& r : p->batch.statements) p->conn->KeepRows(std::move(r.rows));
    p->batch = {};
    p->current = nullptr;
    p->rowsPending = false;
    p->pollsLeft = 0;
    p->rpc = false;
    return SUCCEED;
}

RETCODE DBLIB_API dbclose(DBPROCESS* p) {
    Guard g(CoreMutex());
    CallLog("dbclose", processes.count(p) ? p : nullptr);
    if (!Valid(p)) return FAIL;
    CloseProcess(p);
    return SUCCEED;
}

// Answers the declared length, not that of the current value, which dbdatlen gives. For DECIMAL
// and NUMERIC it is the precision.
DBINT DBLIB_API dbcollen(DBPROCESS* p, int col) {
    Guard g(CoreMutex());
    const Column* c = ColumnAt(p, col);
    return c ? Mutated(p, "dbcollen", c->type.length) : -1;
}

// The name belongs to the current batch, so the pointer ends with dbcancel or the next send; the
// caller must not change or free it.
char* DBLIB_API dbcolname(DBPROCESS* p, int col) {
    Guard g(CoreMutex());
    const Column* c = ColumnAt(p, col);
    return c ? const_cast<char*>(c->name.c_str()) : nullptr;
}

int DBLIB_API dbcoltype(DBPROCESS* p, int col) {
    Guard g(CoreMutex());
    const Column* c = ColumnAt(p, col);
    return c ? Mutated(p, "dbcoltype", c->type.token) : -1;
}

DBINT DBLIB_API dbconvert(DBPROCESS* p, int srctype, const BYTE* src, DBINT srclen, int desttype,
                          BYTE* dest, DBINT destlen) {
    Guard g(CoreMutex());
    std::string bytes;
    if (src) {
        std::size_t n;
        // A negative length means "by type": an INT source takes 4 bytes, while a type without a
        // fixed size is read up to its terminator. The bytes are copied before the conversion, so
        // source and destination may overlap.
        if (srclen >= 0)
            n = static_cast<std::size_t>(srclen);
        else if (FixedSize(srctype) > 0)
            n = static_cast<std::size_t>(FixedSize(srctype));
        else
            n = std::strlen(reinterpret_cast<const char*>(src));
        bytes.assign(reinterpret_cast<const char*>(src), n);
    }
    // The starting value is what a null source reports, as ConvertWire is not called then: the
    // client hears error 10016.
    ConvertFailure failure = ConvertFailure::kNoConversion;
    int written =
        src ? ConvertWire(srctype, bytes, desttype, dest, destlen, kSybase, &failure) : -1;
    if (written >= 0) return written;
    // the error handler hears of the failure before the answer (the process may be NULL)
    DBPROCESS* owner = processes.count(p) ? p : nullptr;
    if (failure == ConvertFailure::kSyntax)
        ClientError(owner, 10039, 4,
                    "Attempt to convert data stopped by syntax error in source field.");
    else if (failure == ConvertFailure::kOverflow)
        ClientError(owner, 10015, 4, "Data-conversion resulted in overflow.");
    else
        ClientError(owner, 10016, 4, "Requested data-conversion does not exist.");
    return -1;
}

// For a result with columns this is the number of rows delivered so far, so it is the full count
// only after dbnextrow has answered NO_MORE_ROWS. For other statements it is the count the
// statement reported.
DBINT DBLIB_API dbcount(DBPROCESS* p) {
    Guard g(CoreMutex());
    if (!processes.count(p) || !p->current) return -1;
    if (p->current->hasColumns) return static_cast<DBINT>(p->row);
    return static_cast<DBINT>(p->current->count);
}

DBINT DBLIB_API dbdatlen(DBPROCESS* p, int col) {
    // a rule may change the answer, and its counts need the lock
    if (CheckedByThisThread(p) && !AnyFaultRule()) return CurrentLength(p, col);
    Guard g(CoreMutex());
    if (!processes.count(p)) return -1;
    // Notes the pointer with the version read under the lock, where the list cannot change between
    // the two. The thread's next calls for this process then take the short way above, until some
    // process is opened or closed.
    checkedProcess = {p, processListVersion.load(std::memory_order_acquire)};
    const DBINT length = CurrentLength(p, col);
    return length < 0 ? length : Mutated(p, "dbdatlen", length);
}

DBBOOL DBLIB_API dbdead(DBPROCESS* p) {
    Guard g(CoreMutex());
    // A pointer that is no longer a process counts as dead, with no error raised, so this can be
    // asked after dbclose.
    if (!processes.count(p)) return 1;
    if (!Live(p) || p->conn->dead) p->dead = true;
    return p->dead ? 1 : 0;
}

// Empties the buffer for good: with clearOnCmd reset as well, dbsqlsend reports an empty buffer
// until dbcmd adds text.
RETCODE DBLIB_API dbfreebuf(DBPROCESS* p) {
    Guard g(CoreMutex());
    if (!Valid(p)) return FAIL;
    p->command.clear();
    p->clearOnCmd = false;
    return SUCCEED;
}

DBBOOL DBLIB_API dbhasretstat(DBPROCESS* p) {
    Guard g(CoreMutex());
    return processes.count(p) && p->hasStatus ? 1 : 0;
}

RETCODE DBLIB_API dbinit(void) {
    Guard g(CoreMutex());
    Core::Get().EnsureLoaded();
    CallLog("dbinit", nullptr);
    return SUCCEED;
}

LOGINREC* DBLIB_API dblogin(void) {
    Guard g(CoreMutex());
    CallLog("dblogin", nullptr);
    // The record is registered at once, because dbopen, dbsetlname and the freeing call accept
    // only records in the list. Null is answered when memory runs out.
    auto* l = new (std::nothrow) LOGINREC;
    if (l) loginRecords.insert(l);
    return l;
}

RETCODE DBLIB_API dbmoretext(DBPROCESS* p, DBINT size, const BYTE* text) {
    Guard g(CoreMutex());
    CallLog("dbmoretext", processes.count(p) ? p : nullptr, std::to_string(size));
    if (!Usable(p, "dbmoretext")) return FAIL;
    // Pieces are taken only after dbsqlok and dbresults have opened the write. With a total of 10
    // and 6 bytes received, a piece of 5 is refused and nothing is added, while a piece of 4
    // completes the text and dbsqlok may then write it.
    if (p->text != TextStage::kPieces || size < 0 || (size > 0 && !text) ||
        static_cast<std::size_t>(size) + p->textData.size() >
            static_cast<std::size_t>(p->textTotal))
        return FAIL;
    p->textData.append(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    if (p->textData.size() == static_cast<std::size_t>(p->textTotal))
        p->text = TextStage::kComplete;
    return SUCCEED;
}

int DBLIB_API dbnextrow(DBPROCESS* p) {
    Guard g(CoreMutex());
    if (!Live(p) || p->dead || p->conn->dead) {
        if (processes.count(p)) ClientError(p, 10025, 9, "Read from SQL Server failed.");
        return FAIL;
    }
    if (!p->current || !p->current->hasColumns || p->row >= p->current->rows.Size()) {
        // This is where rowsPending ends in normal reading; until then dbresults refuses to go on
        // to the next statement, even if the last row has already been delivered.
        p->rowsPending = false;
        return NO_MORE_ROWS;
    }
    // Counted before the bindings are filled, since FillBinding's row and the later dbdatlen and
    // dbtxptr calls all use row - 1 as the current index.
    ++p->row;
    p->conn->Counters().rows++;
    for (std::size_t i = 0; i < p->bindings.size(); ++i)
        if (p->bindings[i].buffer)
            FillBinding(p, p->bindings[i], p->current->rows.At(p->row - 1, i),
                        p->current->columns[i]);
    return REG_ROW;
}

int DBLIB_API dbnumcols(DBPROCESS* p) {
    Guard g(CoreMutex());
    return processes.count(p) && p->current ? static_cast<int>(p->current->columns.size()) : 0;
}

int DBLIB_API dbnumrets(DBPROCESS* p) {
    Guard g(CoreMutex());
    return processes.count(p) ? static_cast<int>(p->rets.size()) : 0;
}

DBPROCESS* DBLIB_API dbopen(LOGINREC* login, const char* server) {
    Guard g(CoreMutex());
    CallLog("dbopen", nullptr, server ? server : "");
    if (!loginRecords.count(login)) {
        ClientError(nullptr, 10012, 7, "Invalid LOGINREC pointer.");
        return nullptr;
    }
    // The limit is checked here only, so lowering it with dbsetmaxprocs closes nothing but stops
    // new processes until enough have been closed.
    if (static_cast<int>(processes.size()) >= maxProcesses) {
        ClientError(nullptr, 10011, 7,
                    "Attempt to open more than the maximum number of DBPROCESS.");
        return nullptr;
    }
    std::string name = server ? server : "";
    // Login rules are matched by the server's own name and before any connection exists, hence
    // connection number 0. For an unknown server no rule is asked, and Open reports it below.
    if (ServerDef* s = Core::Get().Server(name)) {
        if (auto rule = FaultEvent(s->name, 0, login->user, FaultRule::kClass, "login")) {
            if (rule->action == FaultRule::kDelay) {
                ClockAdvance(rule->amount);
                // The clock moves by the whole delay either way. With the default of 60 s, a delay
                // of 60,000 ms still logs in and 60,001 does not.
                if (loginTimeout > 0 && rule->amount > loginTimeout * 1000) {
                    ClientError(nullptr, 10024, 6, "SQL Server connection timed out.");
                    return nullptr;
                }
            } else if (rule->action == FaultRule::kServerErr) {
                ServerMessage(nullptr,
                              {rule->number, rule->severity, rule->state, rule->text, "", 1});
                ClientError(nullptr, kLoginFailed, 2, "Login incorrect.");
                return nullptr;
            } else {
                ClientError(nullptr, rule->action == FaultRule::kClientErr ? rule->number : 10004,
                            9, "Unable to connect: SQL Server is unavailable or does not exist.");
                return nullptr;
            }
        }
    }
    Message error;
    bool unknown = false;
    // Two kinds of failure: `unknown` means no such server and gives a client error alone, while a
    // null connection with `error` filled is a refused login, which sends the server's message
    // first and then the client error.
    Connection* c = Core::Get().Open(name, login->user, login->password, error, unknown);
    if (unknown) {
        ClientError(nullptr, 10004, 9,
                    "Unable to connect: SQL Server is unavailable or does not exist.");
        return nullptr;
    }
    if (!c) {
        ServerMessage(nullptr, error);
        ClientError(nullptr, kLoginFailed, 2, "Login incorrect.");
        return nullptr;
    }
    auto* p = new DBPROCESS;
    p->conn = c;
    p->server = c->Server().name;
    // Registered before the two messages below, because the message handler is given p and may
    // call back with it, and a fault rule on messages applies only to a live process.
    processes.insert(p);
    ProcessListChanged();
    CallLog("dbopen", p, "connected as " + login->user);
    ServerMessage(p, {5701, 10, 1, "Changed database context to '" + c->Database() + "'.", "", 1});
    ServerMessage(p, {5703, 10, 1, "Changed language setting to us_english.", "", 1});
    return p;
}

// Moves to the next statement's result. While a text write is open, it instead steps that write:
// the first call after dbsqlok opens it for pieces, the last one ends it.
RETCODE DBLIB_API dbresults(DBPROCESS* p) {
    Guard g(CoreMutex());
    CallLog("dbresults", processes.count(p) ? p : nullptr);
    if (!Usable(p, "dbresults")) return FAIL;
    if (p->state == State::kText) {
        if (p->text == TextStage::kStarted) {
            p->text = TextStage::kPieces;
            return SUCCEED;
        }
        if (p->text == TextStage::kDone) {
            p->text = TextStage::kNone;
            p->state = State::kIdle;
            return SUCCEED;
        }
        return FAIL;
    }
    if (p->state != State::kResults) {
        // Idle means there is nothing to read; kSent means dbsqlok has not fetched the answer yet,
        // which is a failure of the call order and leaves the state alone.
        return p->state == State::kIdle ? NO_MORE_RESULTS : FAIL;
    }
    if (p->rowsPending) { // the rows are read to NO_MORE_ROWS or cancelled first
        ResultsPending(p);
        return FAIL;
    }
    if (p->nextStatement >= p->batch.statements.size()) {
        p->state = State::kIdle;
        p->current = nullptr;
        return NO_MORE_RESULTS;
    }
    p->current = &p->batch.statements[p->nextStatement++];
    p->row = 0;
    p->bindings.clear();
    // A later statement without a status leaves these values as they were; BeginSend clears
    // hasStatus and rets for the next command.
    if (p->current->procedure && p->current->hasStatus) {
        p->hasStatus = true;
        p->status = p->current->status;
        p->rets = p->current->outputs;
    }
    ServerMessages(p, p->current->messages);
    // A failed statement ends this call only. The state stays kResults and rowsPending false, so
    // the next dbresults goes on with the following statement.
    if (p->current->failed) return FAIL;
    p->rowsPending = p->current->hasColumns;
    return SUCCEED;
}

// Output parameters are counted from 1. Null stands for a NULL value as well as for a bad number;
// dbretlen tells them apart with 0 and -1. The pointer is into p->rets and ends when that is
// refilled or cleared.
BYTE* DBLIB_API dbretdata(DBPROCESS* p, int i) {
    Guard g(CoreMutex());
    if (!processes.count(p) || i < 1 || i > static_cast<int>(p->rets.size())) return nullptr;
    auto& r = p->rets[static_cast<std::size_t>(i - 1)];
    return r.value.null ? nullptr : reinterpret_cast<BYTE*>(r.value.wire.data());
}

DBINT DBLIB_API dbretlen(DBPROCESS* p, int i) {
    Guard g(CoreMutex());
    if (!processes.count(p) || i < 1 || i > static_cast<int>(p->rets.size())) return -1;
    auto& r = p->rets[static_cast<std::size_t>(i - 1)];
    return Mutated(p, "dbretlen", r.value.null ? 0 : static_cast<DBINT>(r.value.wire.size()));
}

DBINT DBLIB_API dbretstatus(DBPROCESS* p) {
    Guard g(CoreMutex());
    return processes.count(p) ? p->status : 0;
}

RETCODE DBLIB_API dbrpcinit(DBPROCESS* p, const char* name, int) {
    Guard g(CoreMutex());
    CallLog("dbrpcinit", processes.count(p) ? p : nullptr, name ? name : "");
    if (!Usable(p, "dbrpcinit")) return FAIL;
    if (!name || !*name || p->state != State::kIdle) return FAIL;
    // From here until dbsqlok runs it, the call is built up: dbrpcparam requires this flag, and
    // dbsqlsend or dbcancel drops it. Parameters of an earlier call are cleared.
    p->rpc = true;
    p->rpcName = name;
    p->rpcArgs.clear();
    return SUCCEED;
}

RETCODE DBLIB_API dbrpcparam(DBPROCESS* p, const char* name, BYTE status, int type, DBINT maxlen,
                             DBINT datalen, const BYTE* value) {
    Guard g(CoreMutex());
    CallLog("dbrpcparam", processes.count(p) ? p : nullptr, name ? name : "");
    if (!Valid(p) || !p->rpc) return FAIL;
    RpcArg a;
    a.name = name ? name : "";
    a.output = (status & 1) != 0;
    a.token = type;
    a.maxLength = maxlen;
    // A length of 0 or a null pointer both mean NULL. A negative length takes the type's fixed
    // size, so -1 with an INT copies 4 bytes, while -1 with a VARCHAR fails and adds no parameter.
    a.null = datalen == 0 || !value;
    if (!a.null) {
        DBINT n = datalen > 0 ? datalen : FixedSize(type);
        if (n < 0) return FAIL;
        a.wire.assign(reinterpret_cast<const char*>(value), static_cast<std::size_t>(n));
    }
    p->rpcArgs.push_back(std::move(a));
    return SUCCEED;
}

RETCODE DBLIB_API dbrpcsend(DBPROCESS* p) {
    Guard g(CoreMutex());
    CallLog("dbrpcsend", processes.count(p) ? p : nullptr);
    if (!Usable(p, "dbrpcsend")) return FAIL;
    if (!p->rpc) return FAIL;
    // The rpc flag stays set, and that is how dbsqlok knows to run the procedure and not the
    // command text.
    BeginSend(p);
    return SUCCEED;
}

RETCODE DBLIB_API dbsetlname(LOGINREC* login, const char* value, int which) {
    Guard g(CoreMutex());
    // The password is replaced by asterisks so that it does not reach the log.
    CallLog("dbsetlname", nullptr,
            std::to_string(which) + " " +
                (which == DBSETPWD ? "***"
                 : value           ? value
                                   : ""));
    // Names and passwords of up to 30 characters are taken; a longer one is refused, not cut, and
    // the record keeps its earlier value.
    if (!loginRecords.count(login) || !value || std::strlen(value) > 30) return FAIL;
    if (which == DBSETUSER)
        login->user = value;
    else if (which == DBSETPWD)
        login->password = value;
    else
        return FAIL;
    return SUCCEED;
}

RETCODE DBLIB_API dbsetlogintime(int seconds) {
    Guard g(CoreMutex());
    loginTimeout = seconds;
    return SUCCEED;
}

RETCODE DBLIB_API dbsetmaxprocs(int count) {
    Guard g(CoreMutex());
    if (count < 1) return FAIL;
    maxProcesses = count;
    return SUCCEED;
}

RETCODE DBLIB_API dbsettime(int seconds) {
    Guard g(CoreMutex());
    queryTimeout = seconds;
    return SUCCEED;
}

RETCODE DBLIB_API dbsqlsend(DBPROCESS* p) {
    Guard g(CoreMutex());
    CallLog("dbsqlsend", processes.count(p) ? p : nullptr);
    if (!Usable(p, "dbsqlsend")) return FAIL;
    if (p->state != State::kIdle) {
        ResultsPending(p);
        return FAIL;
    }
    // The two cases give the same error: no text at all, or text left over from the last send that
    // dbcmd has not replaced.
    if (p->command.empty() || p->clearOnCmd) { // a sent batch is not sent again
        ClientError(p, 10009, 7, "The command buffer is empty.");
        return FAIL;
    }
    // Drops a procedure call that was begun but not sent, so that dbsqlok runs the command text.
    p->rpc = false;
    BeginSend(p);
    return SUCCEED;
}

RETCODE DBLIB_API dbsqlok(DBPROCESS* p) {
    Guard g(CoreMutex());
    CallLog("dbsqlok", processes.count(p) ? p : nullptr);
    if (!Usable(p, "dbsqlok")) return FAIL;
    if (p->state == State::kText) {
        // An empty text has no pieces to wait for, so it is written at once. With a size above 0,
        // kStarted only acknowledges the call, and the client goes on with dbresults and
        // dbmoretext.
        if (p->text == TextStage::kStarted && p->textTotal == 0) return FinishTextWrite(p);
        if (p->text == TextStage::kStarted) return SUCCEED;
        if (p->text == TextStage::kComplete) return FinishTextWrite(p);
        return FAIL;
    }
    if (p->state != State::kSent) return FAIL;
    p->conn->queryTimeout = queryTimeout;
    // The batch or procedure runs here, in full, not when it was sent. Its results are all held in
    // p->batch before dbresults hands out the first.
    p->batch = p->rpc ? p->conn->RunRpc(p->rpcName, p->rpcArgs) : p->conn->RunBatch(p->command);
    p->rpc = false;
    p->pollsLeft = 0;
    if (p->batch.clientError == 10024) { // behind another connection's write lock
        // A wait of -1 never ends by itself, so TimedOut comes back only after the handler gave up
        // or the most periods passed; it has then set the process idle.
        TimedOut(p, -1);
        return FAIL;
    }
    if (p->batch.clientError) {
        p->state = State::kIdle;
        ClientError(p, p->batch.clientError, 9, "Write to SQL Server failed.");
        return FAIL;
    }
    if (p->batch.failed) {
        p->state = State::kIdle;
        ServerMessages(p, p->batch.messages);
        return FAIL;
    }
    p->state = State::kResults;
    auto& statements = p->batch.statements;
    if (statements.empty() || !statements[0].failed) return SUCCEED;
    // The first statement's failure is the batch's answer; what the rest returned stays readable.
    ServerMessages(p, statements[0].messages);
    // The first statement's messages have just been delivered, so dbresults must start with the
    // second. If there is no second one the process is idle at once and can take a new command.
    p->nextStatement = 1;
    if (statements.size() == 1) p->state = State::kIdle;
    return FAIL;
}

// dbsqlsend and dbsqlok take the lock again while it is held here, so CoreMutex must allow the
// same thread to lock it more than once.
RETCODE DBLIB_API dbsqlexec(DBPROCESS* p) {
    Guard g(CoreMutex());
    if (dbsqlsend(p) != SUCCEED) return FAIL;
    return dbsqlok(p);
}

#if !SQLSIM_WITHOUT_DBTXPTR // a copy without it tests the drivers' refusal of an incomplete library
BYTE* DBLIB_API dbtxptr(DBPROCESS* p, int col) {
    Guard g(CoreMutex());
    const auto c = CellAt(p, col);
    // Null for a NULL or missing value and for a column without text data, which tells the caller
    // that there is no pointer to pass to dbwritetext.
    if (!c || !c->text || !c->text->present) return nullptr;
    p->scratchPtr = c->text->pointer.Bytes();
    return reinterpret_cast<BYTE*>(p->scratchPtr.data());
}
#endif

BYTE* DBLIB_API dbtxtimestamp(DBPROCESS* p, int col) {
    Guard g(CoreMutex());
    const auto c = CellAt(p, col);
    if (!c || !c->text || !c->text->present) return nullptr;
    // Kept apart from scratchPtr, so the text pointer and the timestamp of one value can be held
    // together for a dbwritetext call.
    p->scratchTs = c->text->timestamp;
    return reinterpret_cast<BYTE*>(p->scratchTs.data());
}

BYTE* DBLIB_API dbtxtsnewval(DBPROCESS* p) {
    Guard g(CoreMutex());
    // There are 8 bytes here only after a write has succeeded; before the first one, and from the
    // start of a new one until it succeeds, the answer is null.
    if (!processes.count(p) || p->newTs.size() != 8) return nullptr;
    return reinterpret_cast<BYTE*>(p->newTs.data());
}

RETCODE DBLIB_API dbuse(DBPROCESS* p, const char* database) {
    Guard g(CoreMutex());
    CallLog("dbuse", processes.count(p) ? p : nullptr, database ? database : "");
    if (!Usable(p, "dbuse")) return FAIL;
    if (p->state != State::kIdle) return FAIL;
    std::vector<Message> msgs;
    bool ok = p->conn->Use(database ? database : "", msgs);
    // Messages are passed on whether or not the change worked, as a successful one may have
    // something to say too.
    for (auto& m : msgs) ServerMessage(p, m);
    return ok ? SUCCEED : FAIL;
}

RETCODE DBLIB_API dbwritetext(DBPROCESS* p, const char* objname, const BYTE* textptr,
                              BYTE textptrlen, const BYTE* timestamp, int logging, DBINT size,
                              const BYTE* text) {
    Guard g(CoreMutex());
    CallLog("dbwritetext", processes.count(p) ? p : nullptr,
            (objname ? objname : "") + std::string(" ") + std::to_string(size));
    if (!Usable(p, "dbwritetext")) return FAIL;
    if (p->state != State::kIdle || !objname || !textptr || textptrlen != 16 || size < 0)
        return FAIL;
    std::string pointer(reinterpret_cast<const char*>(textptr), 16);
    std::string stamp =
        timestamp ? std::string(reinterpret_cast<const char*>(timestamp), 8) : std::string();
    std::vector<Message> msgs;
    // The target is checked before any state changes, so a refused write leaves the process idle
    // and ready for another command.
    if (!p->conn->CheckTextWrite(objname, pointer, stamp, msgs)) {
        ServerMessages(p, msgs);
        return FAIL;
    }
    p->state = State::kText;
    p->text = TextStage::kStarted;
    p->textObject = objname;
    p->textPointer = pointer;
    p->textTs = stamp;
    p->textLogging = logging != 0;
    p->textTotal = size;
    p->textData.clear();
    p->newTs.clear();
    // With the whole text given, dbsqlok and one dbresults finish the job. Without it, the client
    // calls dbsqlok, dbresults, dbmoretext until `size` bytes are in, then dbsqlok and dbresults
    // again.
    if (text) {
        p->textData.assign(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
        p->text = TextStage::kComplete;
    }
    return SUCCEED;
}

#if SQLSIM_SYBASE

void DBLIB_API dbexit(void) {
    Guard g(CoreMutex());
    CallLog("dbexit", nullptr);
    ExitAll();
}

void DBLIB_API dbloginfree(LOGINREC* login) {
    FreeLoginRecord("dbloginfree", login);
}

RETCODE DBLIB_API dbpoll(DBPROCESS* p, long, DBPROCESS** ready, int* reason) {
    Guard g(CoreMutex());
    CallLog("dbpoll", processes.count(p) ? p : nullptr);
    // Set first, so the caller gets defined answers even when the call fails. SUCCEED with a null
    // `ready` and DBTIMEOUT means "not yet"; the time given by the caller is not used, and only p
    // itself is polled.
    if (ready) *ready = nullptr;
    if (reason) *reason = DBTIMEOUT;
    if (!Usable(p, "dbpoll")) return FAIL;
    if (!PollReady(p)) return SUCCEED;
    if (ready) *ready = p;
    if (reason) *reason = DBRESULT;
    return SUCCEED;
}

RETCODE DBLIB_API dbsetopt(DBPROCESS* p, int option, const char* param, int) {
    return SetOption(p, option, param, SYB_DBTEXTLIMIT, SYB_DBTEXTSIZE);
}

RETCODE DBLIB_API dbsetversion(int) {
    Guard g(CoreMutex());
    CallLog("dbsetversion", nullptr);
    return SUCCEED;
}

#else

DBBOOL DBLIB_API dbdataready(DBPROCESS* p) {
    Guard g(CoreMutex());
    CallLog("dbdataready", processes.count(p) ? p : nullptr);
    // An unusable process answers "ready", so that a client looping on this call stops waiting and
    // learns of the failure from its next call.
    if (!Usable(p, "dbdataready")) return 1;
    return PollReady(p) ? 1 : 0;
}

void DBLIB_API dbfreelogin(LOGINREC* login) {
    FreeLoginRecord("dbfreelogin", login);
}

RETCODE DBLIB_API dbsetopt(DBPROCESS* p, int option, const char* param) {
    return SetOption(p, option, param, DBTEXTLIMIT, DBTEXTSIZE);
}

void DBLIB_API dbwinexit(void) {
    Guard g(CoreMutex());
    CallLog("dbwinexit", nullptr);
    // Closes the processes of this library only; the handlers, time-outs and login records stay as
    // they are.
    ExitAll();
}

#endif

} // extern "C"
