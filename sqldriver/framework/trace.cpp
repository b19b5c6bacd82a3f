/*
 * Builds one-line trace messages in a shared record and passes each to the engine callback, then
 * in pieces to a replaceable debugger sink. TraceLine and TraceRecordLine take the driver lock,
 * store the category and call SqlTrace, which reads it back from the record. Separately,
 * CallBracket and AnnounceServerCall share a depth counter and a flag in the database's fields to
 * pair start and end notices.
 */
#include "trace.h"

#include <cstring>

#include "descriptors.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sqldrv {
namespace {

const char* const kCategoryNames[] = {"SQL UNKNOWN", "SQL Prepare", "SQL Execute",  "SQL Error",
                                      "SQL Stmt",    "SQL Connect", "SQL Transact", "SQL Blob IO",
                                      "SQL Misc",    "SQL Vendor"};

// Named by the number of significant bits of the value.
const char* CategoryName(std::uint32_t category) {
    // 0x10 has five significant bits and gives "SQL Connect"; a mixed value such as 0x5 goes by
    // its highest bit, "SQL Error".
    unsigned bits = 0;
    while (category >> bits) ++bits;
    return bits < std::size(kCategoryNames) ? kCategoryNames[bits] : nullptr;
}

void SystemDebugSink(const char* piece) {
#if defined(_WIN32)
    OutputDebugStringA(piece);
#else
    (void)piece;
#endif
}

DebugSink& CurrentSink() {
    static DebugSink sink = SystemDebugSink;
    return sink;
}

void ToDebugger(const char* line, std::size_t length) {
    constexpr std::size_t kPiece = 255;
    char piece[kPiece + 1];
    // A line of 300 characters goes out as pieces of 255 and 45; an empty one makes no call.
    for (std::size_t at = 0; at < length; at += kPiece) {
        const std::size_t n = length - at < kPiece ? length - at : kPiece;
        std::memcpy(piece, line + at, n);
        piece[n] = '\0';
        CurrentSink()(piece);
    }
}

} // namespace

DebugSink SetDebugSink(DebugSink sink) {
    DebugSink previous = CurrentSink();
    // Null restores the system sink, so CurrentSink always has something to call.
    CurrentSink() = sink ? sink : SystemDebugSink;
    return previous;
}

DBIResult SqlTrace(DbObj* db, TraceRecord* record, const char* text, bool convert) {
    const char* name = CategoryName(record->category);
    if (!name || !text) return DBIERR_NONE;
    char* converted = nullptr;
    void* ld = db ? Fields(db)->langDriver : nullptr;
    if (convert && ld) {
        const std::size_t size = std::strlen(text) + 1;
        converted = static_cast<char*>(_OsMalloc(static_cast<std::uint32_t>(size)));
        // If allocation or conversion fails, the line is still traced with the unconverted text.
        if (converted && OsLdOemToAnsi(ld, converted, text, 0) == DBIERR_NONE) text = converted;
    }
    char* out = record->text;
    std::size_t length = 0;
    auto append = [&](const char* piece) {
        const std::size_t n = std::strlen(piece);
        // Text beyond kTraceLineMax is cut off, which leaves room for the terminator.
        const std::size_t room = kTraceLineMax - length;
        const std::size_t take = n < room ? n : room;
        std::memcpy(out + length, piece, take);
        length += take;
    };
    append(name);
    append(": ");
    if (db) {
        append(DriverOf(db)->desc->TypeName());
        append(" - ");
    }
    append(text);
    out[length] = '\0';
    // The length is what the record holds, so that no reader goes past the line.
    record->length = static_cast<std::uint16_t>(length);
    ExecCallBack(nullptr, 1, CB_TRACE, static_cast<std::uint32_t>(length + 7), record, 0);
    ToDebugger(out, length);
    _OsFree(converted);
    return DBIERR_NONE;
}

bool Traces(DbObj* db, std::uint16_t category) {
    return db && (Fields(db)->traceMask & category) != 0;
}

void TraceLine(DbObj* db, std::uint16_t category, const char* text, bool convert) {
    if (!Traces(db, category)) return;
    TraceRecord* record = DriverOf(db)->trace;
    if (!record) return;
    // The lock stays held until the callback and sink return, so no other traced line can
    // overwrite the record meanwhile.
    std::lock_guard lock(DriverLock());
    record->category = category;
    SqlTrace(db, record, text, convert);
}

void TraceRecordLine(TraceRecord* record, std::uint16_t category, const char* text) {
    if (!record) return;
    std::lock_guard lock(DriverLock());
    record->category = category;
    SqlTrace(nullptr, record, text, false);
}

void NotifyServerCall(std::int32_t state, DbObj* db) {
    ServerCallNotice notice{state, db};
    ExecCallBack(nullptr, 1, CB_SERVERCALL, sizeof notice, &notice, 0);
}

void AnnounceServerCall(DbObj* db) {
    DatabaseFields* f = Fields(db);
    if (f->announced) return;
    // Set before the notice goes out, so a callback that leads back here does not announce twice.
    f->announced = 1;
    NotifyServerCall(1, db);
}

CallBracket::CallBracket(DbObj* db) : db_(db) {
    DatabaseFields* f = Fields(db_);
    // Only the outermost bracket clears the flag; a nested one (depth 1 to 2) keeps an earlier
    // announcement.
    if (f->callDepth++ == 0) f->announced = 0;
}

CallBracket::~CallBracket() {
    DatabaseFields* f = Fields(db_);
    // Without an announced request there is no end notice.
    if (--f->callDepth == 0 && f->announced) NotifyServerCall(0, db_);
}

} // namespace sqldrv
