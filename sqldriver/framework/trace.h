// Driver tracing by category into the driver's trace record, handed to the engine core's trace
// callback and the debugger, and the notification of server calls around a public call.
#pragma once

#include <cstdint>

#include "driver.h"

namespace sqldrv {

// Trace categories, the bits of the driver key "TRACE MODE".
inline constexpr std::uint16_t kTracePrepare = 0x1;
inline constexpr std::uint16_t kTraceExecute = 0x2;
inline constexpr std::uint16_t kTraceError = 0x4;
inline constexpr std::uint16_t kTraceStatement = 0x8;
inline constexpr std::uint16_t kTraceConnect = 0x10;
inline constexpr std::uint16_t kTraceTransact = 0x20;
inline constexpr std::uint16_t kTraceBlob = 0x40;
inline constexpr std::uint16_t kTraceMisc = 0x80;
inline constexpr std::uint16_t kTraceVendor = 0x100;

// A line has at most this many characters.
inline constexpr std::size_t kTraceLineMax = TRACE_TEXT_LEN - 2;

// Formats one line from the record's category (a value of 0x200 or more gives none), the
// database's driver type name and the text, and delivers it; 0. The caller holds the driver
// lock and has stored the category in the record. With convert set the text is taken from OEM
// to ANSI with the database's own language driver.
DBIResult SqlTrace(DbObj* db, TraceRecord* record, const char* text, bool convert);

// Whether the database traces a category.
bool Traces(DbObj* db, std::uint16_t category);
// Traces a line under a category when the database's mask has it, through the driver's record
// under the driver lock.
void TraceLine(DbObj* db, std::uint16_t category, const char* text, bool convert = false);
// The same for the client layer, which holds the trace record a session was given.
void TraceRecordLine(TraceRecord* record, std::uint16_t category, const char* text);

// Where debugger output goes: OutputDebugStringA on Windows, nowhere natively. Tests set their
// own sink; each call receives one piece of at most 255 characters.
using DebugSink = void (*)(const char* piece);
DebugSink SetDebugSink(DebugSink sink);

// Raises the server-call callback (21) with {state, database}: 1 a server request starts, 0 the
// public call that made it has ended.
void NotifyServerCall(std::int32_t state, DbObj* db);
// Announces the first server request of the current public call.
void AnnounceServerCall(DbObj* db);

// The bracket of every public database and cursor entry: at most one start and one end
// notification per outermost call.
class CallBracket {
public:
    explicit CallBracket(DbObj* db);
    ~CallBracket();
    CallBracket(const CallBracket&) = delete;
    CallBracket& operator=(const CallBracket&) = delete;

private:
    DbObj* db_;
};

} // namespace sqldrv
