// DB-Library binding: loading and binding NTWDBLIB.DLL, process set-up, sessions and their
// connections, client options, the server-message queue and value conversion.
#include "dblib.h"

#include <cstdio>
#include <cstring>

#include "drvcodes.h"

namespace sqldrv {
namespace {

// Loads DB-Library at run time into one use-counted table of function pointers and runs client
// sessions through it. BindClientLibrary has to succeed before ClientLibraryInit or any other
// DB-Library call, because they all go through that table. A session is created, logged in, which
// opens its first connection, and then lends a connection from its list to each statement until it
// is closed or freed. Errors raised on the way land in a queue of the calling thread;
// ClientGetMessage drains it and, as it does, counts the connection failures that mark a session
// dead.
const char* const kEntryNames[] = {
#define MSS_DBLIB_NAME(name) #name,
    MSS_DBLIB_ENTRIES(MSS_DBLIB_NAME)
#undef MSS_DBLIB_NAME
};
constexpr std::size_t kEntryCount = sizeof kEntryNames / sizeof kEntryNames[0];
static_assert(kEntryCount == 45);
// BindClientLibrary fills the struct as if it were an array of pointers, so it may hold nothing
// but the entries, without padding.
static_assert(sizeof(DbLibEntries) == kEntryCount * sizeof(void*));

constexpr char kDefaultLibrary[] = "NTWDBLIB.DLL";

// The text limit and text size of every connection: one byte beyond the largest BLOB buffer
// the driver gives (65,530 bytes), so that a longer value arrives longer than its buffer and
// reads as truncated rather than silently cut.
constexpr int kTextSize = 65531;

// The library is bound once per process; a driver started twice (two threads asking for it
// at once) shares the binding, which the last FreeClientLibrary releases.
struct Binding {
    void* library = nullptr;
    // Successful binds not yet released; the library is loaded on the step from 0 to 1 and
    // unloaded on the step back to 0.
    std::uint32_t users = 0;
    DbLibEntries entries{};
};

// A function-local static, constructed on first use. Changes to it are made under DriverLock,
// while Lib reads it without the lock, so a caller of Lib must hold a bind of its own.
Binding& Bound() {
    static Binding binding;
    return binding;
}

// ---- Server messages: one queue per thread, since DB-Library raises its handlers on the
// thread of the call that failed and that thread drains them. ----

struct QueuedMessage {
    QueuedMessage* next;
    std::int16_t status; // 0, or -3 for the marker of a message lost for lack of memory
    std::int32_t number;
    char* text;
};

// A singly linked list with a tail pointer for appending. The marker is part of the queue itself,
// so a lost message can be recorded when no memory is left to allocate an entry.
struct MessageQueue {
    QueuedMessage* head;
    QueuedMessage* tail;
    QueuedMessage marker;
};

// Being per thread, it needs no lock, but messages can only be fetched by the thread whose call
// raised them.
thread_local MessageQueue queue = {nullptr, nullptr, {nullptr, kClientNoMemory, 0, nullptr}};

void FreeEntry(QueuedMessage* entry) {
    // The marker lies in thread storage and was never allocated, so it must not reach _OsFree.
    if (entry == &queue.marker) return;
    _OsFree(entry->text);
    _OsFree(entry);
}

int DBLIB_API MessageHandler(DBPROCESS*, DBINT number, int, int severity, const char* text,
                             const char*, const char*, unsigned short) {
    // Severities up to 10 are informational in SQL Server; queuing them would make a successful
    // call look as if it had failed.
    if (severity > 10) QueueServerMessage(number, text);
    return 0;
}

int DBLIB_API ErrorHandler(DBPROCESS*, int severity, int error, int, const char* text,
                           const char*) {
    if (severity != 1 && severity != 5) QueueServerMessage(error, text);
    // INT_CANCEL makes the DB-Library call that failed return its failure code, which the callers
    // here test; the message itself waits in the queue.
    return INT_CANCEL;
}

// The numbers that ClientGetMessage counts towards a dead session; any other number sets the count
// back to 0.
bool IsConnectionFailure(std::int32_t number) {
    return number == 10004 || number == 10024 || number == 10025;
}

// ---- Loading ----

std::int16_t LoadClientLibrary(const char* vendorInit, void** library) {
    char full[DBI_PATH_LEN];
    // Only the outcome of the search matters: the path it finds is not used, and without a hit the
    // default library name is loaded instead.
    if (!vendorInit || OsFileExistsSearch(vendorInit, full) != DBIERR_NONE)
        return OsLoadDll(kDefaultLibrary, nullptr, library) ? kClientMissing : kClientOk;
    char drive[DBI_PATH_LEN] = {}, dir[DBI_PATH_LEN] = {}, file[DBI_PATH_LEN] = {};
    OsNmPrsFName(vendorInit, drive, dir, nullptr, nullptr);
    OsNmGetFName(vendorInit, file);
    const char* loadDir = nullptr;
    char directory[DBI_PATH_LEN] = {};
    // A bare file name leaves loadDir null; a name with a drive or directory is split, so that the
    // loader gets the directory and the file separately.
    if (*drive || *dir) {
        if (OsNmBldFName(directory, drive, dir, "", "")) return kClientNoMemory;
        loadDir = directory;
    }
    return OsLoadDll(file, loadDir, library) ? kClientMissing : kClientOk;
}

// ---- Connections ----

// Sets the text limit and text size of one connection and runs the batch that sets the size.
std::int16_t ApplyTextSize(ClientSession* s, ClientConnection* c) {
    // A connection still holding results of a statement cannot run the batch below.
    if (c->flags & kConnectionBusy) return kClientBusy;
    char text[16];
    std::snprintf(text, sizeof text, "%d", kTextSize);
    // dbsetopt only adds a server option to the command buffer; it takes effect when dbsqlexec
    // sends the batch.
    if (DBLIB_CALL(s, dbsetopt)(c->process, DBTEXTLIMIT, text) != SUCCEED ||
        DBLIB_CALL(s, dbsetopt)(c->process, DBTEXTSIZE, text) != SUCCEED)
        return kClientFailed;
    if (DBLIB_CALL(s, dbsqlexec)(c->process) == FAIL) return kClientFailed;
    // The results must be read to the end, or DB-Library would refuse the next command on this
    // process.
    for (;;) {
        const RETCODE rc = DBLIB_CALL(s, dbresults)(c->process);
        if (rc == NO_MORE_RESULTS) return kClientOk;
        if (rc == FAIL) return kClientFailed;
    }
}

// Opens the process of a connection node: dbopen, dbuse of the session's database, text size.
std::int16_t OpenProcess(ClientSession* s, ClientConnection* c) {
    // Uses the login record kept in the session, so the same path serves the first connection and
    // later reopens.
    c->process = DBLIB_CALL(s, dbopen)(s->login, s->serverName);
    if (!c->process) return kClientFailed;
    std::int16_t rc = kClientOk;
    if (*s->databaseName && DBLIB_CALL(s, dbuse)(c->process, s->databaseName) != SUCCEED)
        rc = kClientFailed;
    if (rc == kClientOk) rc = ApplyTextSize(s, c);
    if (rc != kClientOk) {
        // On failure the node keeps a null process, which ReopenConnection and
        // CloseServerConnection both test for.
        DBLIB_CALL(s, dbclose)(c->process);
        c->process = nullptr;
        return rc;
    }
    // Cleared only after every step has succeeded; a failed reopen leaves the flag set, so the
    // next use of the connection tries again.
    c->flags &= static_cast<std::uint8_t>(~kConnectionReopen);
    return kClientOk;
}

// Replaces the process inside the same node, so pointers to the node stay valid. On failure the
// node remains in the list without a process.
std::int16_t ReopenConnection(ClientSession* s, ClientConnection* c) {
    if (c->process) DBLIB_CALL(s, dbclose)(c->process);
    c->process = nullptr;
    return OpenProcess(s, c);
}

std::int16_t ClientOpenConnection(ClientSession* s, ClientConnection** opened) {
    if (s->connectionCount >= kMaxConnections) return kClientFailed;
    auto* c = static_cast<ClientConnection*>(_OsCalloc(1, sizeof(ClientConnection)));
    if (!c) return kClientNoMemory;
    // The node is linked and counted only once its process is open, so a failure here needs no
    // unlinking.
    if (std::int16_t rc = OpenProcess(s, c)) {
        _OsFree(c);
        return rc;
    }
    c->next = s->head;
    s->head = c;
    ++s->connectionCount;
    *opened = c;
    return kClientOk;
}

void Unlink(ClientSession* s, ClientConnection* c) {
    // Walks the links rather than the nodes, so removing the head needs no special case. A node
    // that is not in the list changes nothing.
    for (ClientConnection** p = &s->head; *p; p = &(*p)->next)
        if (*p == c) {
            *p = c->next;
            return;
        }
}

// Moves a connection to the head, or behind a reserved head, which keeps its place.
void MoveToFront(ClientSession* s, ClientConnection* c) {
    ClientConnection* reserved = (s->flags & kSessionReserved) ? s->head : nullptr;
    if (c == reserved || c == s->head) return;
    // Must come before *at is read: if c stood right behind the reserved head, *at would still be
    // c and c would link to itself. With R reserved, moving B in R, A, B gives R, B, A.
    Unlink(s, c);
    ClientConnection** at = reserved ? &reserved->next : &s->head;
    c->next = *at;
    *at = c;
}

void CloseServerConnection(ClientSession* s, ClientConnection* c) {
    if (c->process) {
        // Pending results are cancelled only on a live process; a dead one is just closed.
        if (!DBLIB_CALL(s, dbdead)(c->process) && (c->flags & kConnectionBusy))
            DBLIB_CALL(s, dbcancel)(c->process);
        DBLIB_CALL(s, dbclose)(c->process);
    }
    Unlink(s, c);
    _OsFree(c);
    --s->connectionCount;
}

// Copies text of a given length into a buffer of kNameSize; false when it does not fit.
bool CopyName(char* out, const char* text, std::size_t length) {
    // One byte is kept for the terminator: 31 characters fit, 32 are refused and leave the buffer
    // untouched.
    if (length >= kNameSize) return false;
    std::memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

} // namespace

std::int16_t QueueServerMessage(std::int32_t number, const char* text) {
    // Nothing is appended behind the marker, so it is in the queue at most once and one marker
    // stands for a whole run of lost messages. Queuing resumes once it has been fetched or
    // cleared.
    if (queue.tail == &queue.marker) return kClientNoMemory; // dropped while the marker is last
    const std::size_t length = text ? std::strlen(text) : 0;
    auto* entry = static_cast<QueuedMessage*>(_OsMalloc(sizeof(QueuedMessage)));
    char* copy =
        entry ? static_cast<char*>(_OsMalloc(static_cast<std::uint32_t>(length + 1))) : nullptr;
    // Covers both failed allocations: if only the text failed, the entry is given back before the
    // marker takes its place.
    if (!copy) {
        _OsFree(entry);
        entry = &queue.marker;
    } else {
        if (length) std::memcpy(copy, text, length);
        copy[length] = '\0';
        *entry = QueuedMessage{nullptr, kClientOk, number, copy};
    }
    // The marker is reused, so its link is reset here along with that of a new entry.
    entry->next = nullptr;
    (queue.tail ? queue.tail->next : queue.head) = entry;
    queue.tail = entry;
    return entry == &queue.marker ? kClientNoMemory : kClientOk;
}

const DbLibEntries& Lib() {
    return Bound().entries;
}

// Dereferences the session and hands on its trace record, so it is to be called through
// TraceClientCall, which tests both for null.
void TraceClientCallLine(const ClientSession* session, const char* name) {
    char line[64];
    std::snprintf(line, sizeof line, "MSSQL - %s", name);
    TraceRecordLine(session->trace, kTraceVendor, line);
}

std::int16_t BindClientLibrary(const char* vendorInit) {
    std::lock_guard lock(DriverLock());
    Binding& b = Bound();
    // With the library already bound, vendorInit is ignored and only the count rises.
    if (b.users) {
        ++b.users;
        return kClientOk;
    }
    void* library = nullptr;
    if (std::int16_t rc = LoadClientLibrary(vendorInit, &library)) return rc;
    // Entries are gathered in a local table and published only when all are found, so a failed
    // bind leaves the shared binding empty.
    DbLibEntries entries{};
    auto* slots = reinterpret_cast<void**>(&entries);
    for (std::size_t i = 0; i < kEntryCount; ++i) {
        // Names and slots expand from the same list, so index i means the same function in both.
        // One missing entry rejects the whole library.
        if (OsGetProcAddressByName(library, kEntryNames[i], &slots[i]) != DBIERR_NONE ||
            !slots[i]) {
            OsFreeDll(library);
            return kClientMissing;
        }
    }
    b.library = library;
    b.entries = entries;
    b.users = 1;
    return kClientOk;
}

void FreeClientLibrary() {
    std::lock_guard lock(DriverLock());
    Binding& b = Bound();
    // After two binds the first call takes the count from 2 to 1 and keeps the library; the second
    // reaches 0 and unloads it. A call without a bind does nothing.
    if (b.users == 0 || --b.users > 0) return;
    OsFreeDll(b.library);
    // Drops the stale function pointers and lets a later bind load the library afresh.
    b = Binding{};
}

std::int16_t ClientLibraryInit() {
    // dbinit has to come before the other DB-Library calls. The null session means that these
    // calls are not traced.
    DBLIB_CALL(nullptr, dbinit)();
    DBLIB_CALL(nullptr, dbmsghandle)(MessageHandler);
    DBLIB_CALL(nullptr, dberrhandle)(ErrorHandler);
    DBLIB_CALL(nullptr, dbsetmaxprocs)(kMaxConnections);
    return kClientOk;
}

std::int16_t ClientLibraryExit() {
    DBLIB_CALL(nullptr, dbwinexit)();
    // Comes after dbwinexit so that messages raised during the shutdown go too; only the calling
    // thread's queue is emptied.
    ClearServerMessages();
    return kClientOk;
}

bool ServerMessagesQueued() {
    return queue.head != nullptr;
}

void ClearServerMessages() {
    while (QueuedMessage* entry = queue.head) {
        queue.head = entry->next;
        FreeEntry(entry);
    }
    // The tail would otherwise point at a freed entry, and the next message would be linked to it.
    queue.tail = nullptr;
}

// Takes the oldest message off the queue, even if its text has to be cut to fit. The marker yields
// its own status with number 0 and empty text. *last tells whether the queue is now empty.
std::int16_t ClientGetMessage(std::int32_t* last, std::uint32_t* textLength,
                              std::uint32_t bufferSize, char* buffer, std::int32_t* number,
                              ClientStatement*, std::uint32_t, ClientSession* session) {
    *number = 0;
    *textLength = 0;
    if (bufferSize) *buffer = '\0';
    QueuedMessage* entry = queue.head;
    if (!entry) {
        *last = 1;
        return kClientNoMore;
    }
    queue.head = entry->next;
    if (!queue.head) queue.tail = nullptr;
    *last = queue.head == nullptr;
    const std::int16_t status = entry->status;
    if (status == kClientOk) {
        *number = entry->number;
        const std::size_t length = std::strlen(entry->text);
        // Leaves room for the terminator: a 25-character text in a 10-byte buffer gives 9
        // characters and a length of 9. With a size of 0 the buffer is not touched.
        const std::size_t take = bufferSize ? (length < bufferSize ? length : bufferSize - 1) : 0;
        if (bufferSize) {
            std::memcpy(buffer, entry->text, take);
            buffer[take] = '\0';
        }
        *textLength = static_cast<std::uint32_t>(take);
    }
    FreeEntry(entry);
    // kSessionDead has several bits, so the whole mask is compared. Two connection failures only
    // raise the count and the third sets the mask, after which the count is left alone. The marker
    // neither counts nor resets.
    if (status == kClientOk && session && (session->flags & kSessionDead) != kSessionDead) {
        if (!IsConnectionFailure(*number))
            session->failureCount = 0;
        else if (++session->failureCount > 2)
            session->flags |= kSessionDead;
    }
    return status;
}

std::int16_t ClientCreateSession(ClientSession** session) {
    // Leftovers of earlier work on this thread would otherwise be reported as errors of the new
    // session.
    ClearServerMessages();
    *session = static_cast<ClientSession*>(_OsCalloc(1, sizeof(ClientSession)));
    return *session ? kClientOk : kClientNoMemory;
}

std::int16_t ClientLogin(std::uint16_t passwordLength, const char* password,
                         std::uint16_t userLength, const char* user, std::uint16_t textLength,
                         const char* serverAndDatabase, ClientSession* s) {
    // "SRV,pubs" gives server "SRV" and database "pubs"; without a comma the database is empty and
    // OpenProcess skips dbuse. The text must be terminated as well, since the lengths of the
    // database and of a lone server name come from strlen.
    const char* comma = static_cast<const char*>(std::memchr(serverAndDatabase, ',', textLength));
    const std::size_t serverLength = comma ? static_cast<std::size_t>(comma - serverAndDatabase)
                                           : std::strlen(serverAndDatabase);
    const char* database = comma ? comma + 1 : "";
    if (!CopyName(s->serverName, serverAndDatabase, serverLength) ||
        !CopyName(s->databaseName, database, std::strlen(database)))
        return kClientFailed;
    s->login = DBLIB_CALL(s, dblogin)();
    if (!s->login) return kClientNoMemory;
    // Terminated copies for DB-Library; the password copy is wiped at once.
    char name[kNameSize], secret[kNameSize];
    std::int16_t rc = kClientOk;
    if (!CopyName(name, user, userLength) || !CopyName(secret, password, passwordLength))
        rc = kClientFailed;
    // The test of rc comes first because name and secret are uninitialised when CopyName has
    // refused them. An empty name or password is not set at all.
    if (rc == kClientOk && *name && DBLIB_CALL(s, dbsetlname)(s->login, name, DBSETUSER) != SUCCEED)
        rc = kClientFailed;
    if (rc == kClientOk && *secret &&
        DBLIB_CALL(s, dbsetlname)(s->login, secret, DBSETPWD) != SUCCEED)
        rc = kClientFailed;
    // Runs on the failure paths too, which is why the steps above record rc instead of returning.
    SecureZero(secret, sizeof secret);
    ClientConnection* first = nullptr;
    if (rc == kClientOk) rc = ClientOpenConnection(s, &first);
    // The login record is released here and nulled, so that ClientFreeSession does not free it a
    // second time.
    if (rc != kClientOk) {
        DBLIB_CALL(s, dbfreelogin)(s->login);
        s->login = nullptr;
    }
    return rc;
}

std::int16_t ClientCloseConnections(ClientSession* s) {
    if (!s) return kClientOk;
    ClearServerMessages();
    while (s->head) CloseServerConnection(s, s->head);
    // The flag refers to the head connection, which no longer exists.
    s->flags &= static_cast<std::uint8_t>(~kSessionReserved);
    return kClientOk;
}

// Connections go first, then the login record, and the session last, since the traced calls still
// read it.
std::int16_t ClientFreeSession(ClientSession* s) {
    if (!s) return kClientOk;
    ClientCloseConnections(s);
    if (s->login) DBLIB_CALL(s, dbfreelogin)(s->login);
    _OsFree(s);
    return kClientOk;
}

std::int16_t ClientSetOption(std::uintptr_t value, std::uint32_t option, ClientSession* s) {
    // Timeouts belong to the whole process in DB-Library and are accepted only without a session;
    // the options below need one. The trace record is kept by pointer, so it must outlive its use
    // by the session.
    if (!s) {
        if (option == kOptionQueryTimeout)
            DBLIB_CALL(s, dbsettime)(static_cast<int>(value));
        else if (option == kOptionLoginTimeout)
            DBLIB_CALL(s, dbsetlogintime)(static_cast<int>(value));
        else
            return kClientNotSupported;
        return kClientOk;
    }
    if (option == kOptionServerVersion)
        s->serverVersion = static_cast<std::uint16_t>(value);
    else if (option == kOptionTraceRecord)
        s->trace = reinterpret_cast<TraceRecord*>(value);
    else
        return kClientNotSupported;
    return kClientOk;
}

std::int16_t ClientGetInfo(void* answer, std::uint32_t* length, std::uint32_t item,
                           ClientSession* s) {
    switch (item) {
    case kInfoAsync:
        *static_cast<std::uint8_t*>(answer) = 1;
        *length = 1;
        return kClientOk;
    case kInfoClientHandle: {
        if (!s || !s->head) return kClientNotSupported;
        // The answer is the address of the head node's process field, not the process itself. It
        // shows the new process after a reopen but dangles once the node is closed.
        DBPROCESS** handle = &s->head->process;
        std::memcpy(answer, &handle, sizeof handle);
        *length = sizeof handle;
        return kClientOk;
    }
    case kInfoReservedBusy: {
        const std::uint8_t busy =
            s && (s->flags & kSessionReserved) && s->head && (s->head->flags & kConnectionBusy);
        *static_cast<std::uint8_t*>(answer) = busy;
        *length = 1;
        return kClientOk;
    }
    default:
        return kClientNotSupported;
    }
}

// Picks a connection for the statement and stores it only on success. It does not mark the
// connection busy; until that flag is set, another statement can be given the same one.
std::int16_t ClientGetConnection(ClientStatement* st) {
    ClientSession* s = st->session;
    ClientConnection* chosen = nullptr;
    // Kinds 2 and 3 never wait for the reserved connection; they look for another free one or open
    // one.
    const bool ordinary = st->kind != 2 && st->kind != 3;
    if ((s->flags & kSessionReserved) && ordinary && s->head) {
        chosen = s->head;
        // An ordinary statement is refused rather than moved to another connection while the
        // reserved one is busy.
        if (chosen->flags & kConnectionBusy) return kClientBusy;
        if (chosen->flags & kConnectionReopen) {
            if (std::int16_t rc = ReopenConnection(s, chosen)) {
                // Gives up the reservation, so the next ordinary statement searches the list
                // instead.
                s->flags &= static_cast<std::uint8_t>(~kSessionReserved);
                return rc;
            }
        }
    } else {
        ClientConnection* reserved = (s->flags & kSessionReserved) ? s->head : nullptr;
        for (ClientConnection* c = s->head; c && !chosen; c = c->next)
            if (c != reserved && !(c->flags & kConnectionBusy)) chosen = c;
        if (chosen && (chosen->flags & kConnectionReopen)) {
            if (std::int16_t rc = ReopenConnection(s, chosen)) return rc;
        }
        if (!chosen) {
            if (std::int16_t rc = ClientOpenConnection(s, &chosen)) return rc;
        }
        MoveToFront(s, chosen);
        // Kind 0 gets here only when there is no reserved head to use, so the connection chosen
        // now stands at the head and becomes the reserved one.
        if (st->kind == 0) s->flags |= kSessionReserved; // at the head when none was reserved
    }
    st->connection = chosen;
    return kClientOk;
}

std::int16_t ClientConvert(std::int32_t destinationLength, void* destination,
                           std::uint16_t destinationType, std::int32_t sourceLength,
                           const void* source, std::uint16_t sourceType) {
    const int to = PhysTypeToToken(destinationType), from = PhysTypeToToken(sourceType);
    // A type without a token cannot be converted, so dbconvert is not called.
    if (!to || !from) return kClientFailed;
    const DBINT n = DBLIB_CALL(nullptr, dbconvert)(
        nullptr, from, static_cast<const BYTE*>(source), sourceLength, to,
        static_cast<BYTE*>(destination), destinationLength);
    // dbconvert returns the length of the converted value, so 0 is a success and only -1 a
    // failure.
    return n == -1 ? kClientFailed : kClientOk;
}

} // namespace sqldrv
