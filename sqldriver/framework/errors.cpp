// Client return codes and queued server messages as engine codes, and the per-process start of
// the client library.
#include <cstdio>
#include <cstring>

#include "database.h"
#include "driver.h"
#include "drvcodes.h"
#include "trace.h"
#include "vendor.h"

namespace sqldrv {
namespace {

// Turns what the client library reports into engine codes and error store entries, and ties the
// client library's start and stop to the open databases. MapReturnCode first searches a fixed
// table; for a code not found there, CaptureServerMessages empties the message queue and
// MapServerError translates the last message. The register functions keep the driver's database
// list under the driver lock: the first database of a process attaches the client library, and the
// last one to leave detaches it.
constexpr std::uint32_t kMessageSize = 512;
constexpr std::size_t kPieceMax = ERROR_TEXT_MAX;
constexpr std::uint32_t kContextNumber = 16151;
constexpr std::uint32_t kContextText = 16152;
constexpr std::uint16_t kContextFlag = 5;

struct TableCode {
    std::int16_t client;
    DBIResult engine;
};
constexpr TableCode kTable[] = {{kClientOk, DBIERR_NONE},
                                {kClientNoMore, DBIERR_EOF},
                                {kClientNoMemory, DBIERR_NOMEMORY},
                                {kClientSecondResult, DBIERR_MULTIPLERESULTS},
                                {kClientBusy, DBIERR_CONNECTIONBUSY},
                                {kClientDead, DBIERR_CONNECTIONLOST},
                                {kClientUnavailable, DBIERR_CLIENTUNAVAILABLE},
                                {kClientNotSupported, DBIERR_NOTSUPPORTED},
                                {kClientCancelled, DBIERR_CANCELLED},
                                {kClientBadCall, DBIERR_INVALIDPARAM}};

bool IsBreak(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// Saves a message text in pieces of at most 127 characters, each cut on its last blank, tab or
// newline when it has one.
void SavePieces(const char* text, void* ld) {
    std::size_t length = std::strlen(text);
    while (length > 0) {
        std::size_t cut = length;
        if (length > kPieceMax) {
            cut = kPieceMax;
            // The blank stays at the end of its piece, so no character is lost. A text of 200
            // characters whose last blank within the first 127 is the 121st gives pieces of 121
            // and 79. Without a blank the cut stays at 127, so each round moves forward and the
            // loop ends.
            for (std::size_t i = kPieceMax; i > 0; --i)
                if (IsBreak(text[i - 1])) {
                    cut = i;
                    break;
                }
        }
        char piece[kPieceMax + 1];
        std::memcpy(piece, text, cut);
        piece[cut] = '\0';
        OsSaveErrorByLang(kContextFlag, DBIERR_UNMAPPEDSQLERROR, kContextText, piece,
                          reinterpret_cast<std::uintptr_t>(ld));
        text += cut;
        length -= cut;
    }
}

} // namespace

void CaptureServerMessages(std::int32_t* lastNumber, char* firstText, std::int16_t,
                           ClientStatement* statement, ClientSession* connection, DbObj* db) {
    // Drops older entries, so that the store then holds the messages of this call only.
    OsClearError();
    *lastNumber = 0;
    if (firstText) *firstText = '\0';
    bool first = true;
    void* ld = db ? Fields(db)->langDriver : nullptr;
    for (;;) {
        char text[kMessageSize];
        std::int32_t last = 0, number = 0;
        std::uint32_t textLength = 0;
        const std::int16_t rc = ClientGetMessage(&last, &textLength, sizeof text, text, &number,
                                                 statement, 0, connection);
        if (rc == kClientNoMore) break;
        TraceLine(db, kTraceError, text, true);
        if (rc == kClientOk) {
            char numberText[16];
            std::snprintf(numberText, sizeof numberText, "%ld", static_cast<long>(number));
            // Copies the full 512 bytes, whatever the text's length, so the caller's buffer must
            // be that large.
            if (first && firstText) std::memcpy(firstText, text, sizeof text);
            first = false;
            *lastNumber = number;
            // The number goes in ahead of its text, so each message's pieces follow their own
            // number.
            OsSaveErrorByLang(kContextFlag, DBIERR_UNMAPPEDSQLERROR, kContextNumber, numberText, 0);
            SavePieces(text, ld);
        }
        if (last) break;
    }
}

DBIResult MapReturnCode(std::int16_t clientCode, ClientStatement* statement,
                        ClientSession* connection, DbObj* db) {
    for (const TableCode& t : kTable) {
        if (t.client != clientCode) continue;
        // Starts as "none", so messages are captured only when the statement itself reports some.
        // They reach the error store but do not change the result: kClientOk with queued messages
        // still gives DBIERR_NONE.
        std::int32_t queued = kClientNoMore;
        std::uint32_t length = 0;
        if (statement &&
            ClientGetStatementInfo(&queued, &length, kStatementMessagesQueued, statement) ==
                kClientOk &&
            queued == 0) {
            std::int32_t number = 0;
            CaptureServerMessages(&number, nullptr, clientCode, statement, connection, db);
        }
        return t.engine;
    }
    std::int32_t number = 0;
    char text[kMessageSize];
    CaptureServerMessages(&number, text, clientCode, statement, connection, db);
    std::int32_t retry = 0;
    const DBIResult code = MapServerError(&retry, number, text, clientCode);
    if (code == DBIERR_UNMAPPEDSQLERROR && Traces(db, kTraceError)) {
        // The 32 extra bytes hold the prefix: 25 characters, at most 511 of text and the
        // terminator make 537 of 544.
        char line[kMessageSize + 32];
        std::snprintf(line, sizeof line, "%s: %s", "Unmapped SQL Error Code", text);
        TraceLine(db, kTraceError, line);
    }
    // The transaction state is left alone when the failing session is the passthru one, or when
    // session or database is not given.
    if (retry && connection && db && connection != Fields(db)->passthru)
        SetTransactionState(nullptr, 13, db);
    return code;
}

DBIResult RegisterDatabaseProcess(DrvObj* driver, DbObj* db) {
    std::lock_guard lock(DriverLock());
    DriverFields* f = Fields(driver);
    std::uint32_t pid = 0;
    OsGetProcessId(&pid);
    bool others = false;
    void* item = nullptr;
    for (DBIResult rc = f->databases->First(); rc == DBIERR_NONE && !others;
         rc = f->databases->Next()) {
        if (f->databases->GetItem(&item)) break;
        others = Fields(static_cast<DbObj*>(item))->processId == static_cast<std::int32_t>(pid);
    }
    if (!others) {
        // Attached before the list is changed, so a failure here leaves nothing to undo.
        if (DBIResult rc = ClientProcessAttach(driver)) return rc;
    }
    // Moves to the end first, so that the new database is added behind those opened earlier.
    f->databases->Last();
    if (DBIResult rc = f->databases->Insert(false, db)) {
        // Only an attach made by this very call is taken back; otherwise other databases of the
        // process still need it.
        if (!others) ClientProcessDetach(driver);
        return rc;
    }
    Fields(db)->processId = static_cast<std::int32_t>(pid);
    return DBIERR_NONE;
}

void UnregisterDatabaseProcess(DrvObj* driver, DbObj* db) {
    std::lock_guard lock(DriverLock());
    DriverFields* f = Fields(driver);
    // Uses the process id stored at registration rather than asking for the current one, so that
    // the detach matches the attach.
    const std::int32_t pid = Fields(db)->processId;
    bool others = false;
    void* item = nullptr;
    for (DBIResult rc = f->databases->First(); rc == DBIERR_NONE;) {
        if (f->databases->GetItem(&item)) break;
        if (item == db) {
            f->databases->Delete(false);
            std::uint16_t count = 0;
            f->databases->Count(&count);
            // An emptied list has no current item left to look at.
            if (!count) break;
            continue; // Delete moved to the next database already
        }
        others |= Fields(static_cast<DbObj*>(item))->processId == pid;
        rc = f->databases->Next();
    }
    // With two databases of process 40, closing the first finds the other and keeps the client
    // library; closing the second finds none and detaches. Id 0 marks a database whose
    // registration never completed, so there is no attach to match.
    if (!others && pid != 0) ClientProcessDetach(driver);
}

} // namespace sqldrv
