// The client and test interface of ULMEX32: start-up, engine sessions, and the hooks that tests
// use to observe and steer the core. sqlengine and the drivers never include this header.
#pragma once

#include "ulmex_abi.h"
#include "ulmex_methods.h"

// ---- Engine sessions ----
// Starts a further engine session (with its own private directory) and answers its record.
ULX_CORE(DBIResult) UlxSessionStart(SessionRecord** session);
// Ends a session that UlxSessionStart made; threads that had selected it return to the default.
ULX_CORE(DBIResult) UlxSessionEnd(SessionRecord* session);
// Makes a session the calling thread's active one; null selects the default session.
ULX_CORE(DBIResult) UlxSessionSelect(SessionRecord* session);
// The session's private directory, ending in a separator.
ULX_CORE(DBIResult) UlxSessionPrivateDir(SessionRecord* session, char* dir, std::uint32_t size);

// ---- Error store ----
struct UlxErrorEntry {
    std::uint16_t flag;
    DBIResult code;
    std::uint32_t context;
    char text[ERROR_TEXT_MAX + 1];
    std::uint32_t language;
    std::uint8_t ansi; // 1 when saved by OsSaveAnsiError
};

// Copies up to max entries of the calling thread's store; *count gets the number held.
ULX_CORE(DBIResult)
UlxTestGetErrors(UlxErrorEntry* entries, std::uint32_t max, std::uint32_t* count);
// Empties the calling thread's store and lifts its protection.
ULX_CORE(DBIResult) UlxTestClearErrors();

// ---- Memory ----
// Allocations are tagged with the module the calling thread is running in ("core" unless set).
ULX_CORE(DBIResult) UlxTestSetMemTag(const char* tag);
// Live blocks and bytes of one tag, or of all tags for a null tag.
ULX_CORE(DBIResult) UlxTestMemLive(const char* tag, std::uint32_t* blocks, std::uint32_t* bytes);
// A mark to count leaks from, and the number and bytes of blocks allocated after it still live.
ULX_CORE(std::uint32_t) UlxTestMemMark();
ULX_CORE(DBIResult)
UlxTestMemLeaks(std::uint32_t mark, std::uint32_t* blocks, std::uint32_t* bytes);
// Fails exactly the n-th allocation from now (1 = the next; 0 disarms) and every allocation of
// at least minSize bytes (0 disarms); a non-null tag limits both to allocations of that tag.
ULX_CORE(DBIResult) UlxTestFailAlloc(std::uint32_t nth, std::uint32_t minSize, const char* tag);
// Checks every live block: its header (each byte of it, through a check word), its front guard
// and its back guard; answers the number of damaged blocks found. A stray write into a header,
// which the address sanitizer cannot see, fails a test that calls it.
ULX_CORE(std::uint32_t) UlxTestMemCheck();
// Frees of damaged or foreign blocks refused since start-up.
ULX_CORE(std::uint32_t) UlxTestMemFaults();

// ---- Probes ----
// Owner (1 when the calling thread holds it, 2 another thread, 0 none) and depth of a mutex.
ULX_CORE(DBIResult) UlxTestMutexState(void* mutex, std::uint32_t* owner, std::uint32_t* depth);

// ---- Callbacks and yield ----
// Registers a client callback session-wide (cursor null) or on a cursor through its entry 38;
// a null fn unregisters.
ULX_CORE(DBIResult)
UlxRegisterClientCallback(CursorObj* cursor, std::uint32_t type, std::uint32_t clientData,
                          std::uint32_t bufferLength, void* buffer, ClientCallback fn);
// Registers, session-wide, a callback of the core that answers the given answers in turn (the
// last one repeats) and records each delivery. count 0 removes it.
ULX_CORE(DBIResult)
UlxTestScriptCallback(std::uint32_t type, const std::uint32_t* answers, std::uint32_t count);
// Deliveries to a scripted callback; the last delivered buffer (up to size bytes) is copied out.
ULX_CORE(DBIResult)
UlxTestCallbackDeliveries(std::uint32_t type, std::uint32_t* count, void* lastBuffer,
                          std::uint32_t size);
// Scripts the answers of SysYield (the last repeats; count 0 lifts the script) and reports the
// calls made: each as four words, up to max calls.
ULX_CORE(DBIResult) UlxTestScriptYield(const std::uint32_t* answers, std::uint32_t count);
ULX_CORE(DBIResult)
UlxTestYieldCalls(std::uint32_t* words, std::uint32_t max, std::uint32_t* count);

// ---- Call counters ----
// Calls of a cursor slot made through the public calls, on one object or (null) on all.
ULX_CORE(std::uint32_t) UlxTestSlotCalls(const CursorObj* object, std::uint32_t slot);
ULX_CORE(DBIResult) UlxTestResetCounters();

// ---- Joins ----
// The methods DbiJoinTables may take: 0 the cheaper one (the default), 1 only the right side held
// and the left one read whole, 2 finding a side by key wherever that gives the same rows.
ULX_CORE(DBIResult) UlxTestChooseJoinMethod(std::uint32_t how);
// The method the last DbiJoinTables took: 0 none (refused), 1 the left side read whole, 2 the
// left side found by the right one's keys, 3 the right side found per left record.
ULX_CORE(std::uint32_t) UlxTestLastJoinMethod();

// ---- Clock and environment ----
// Fixes the clock at a time stamp (ms, local time); 0 returns to the system clock.
ULX_CORE(DBIResult) UlxTestSetClock(double timeStamp);
ULX_CORE(DBIResult) UlxTestAdvanceClock(double ms);
// Makes OsLoadString fail (1) or work again (0); a text for an id replaces its default (null
// text restores it).
ULX_CORE(DBIResult) UlxTestLoadStringFails(std::uint32_t fail);
ULX_CORE(DBIResult) UlxTestSetString(std::uint32_t id, const char* text);

// ---- Files ----
// Fails the n-th file write from now (1 = the next; 0 disarms): OsWriteFile, and the writes of
// the desktop tables' record logs.
ULX_CORE(DBIResult) UlxTestFailWrite(std::uint32_t nth);
// Overrides the free bytes SvDrvGetSize answers for a drive; a null drive lifts every override.
ULX_CORE(DBIResult) UlxTestSetDriveSize(const char* drive, std::uint32_t bytes);
// Compacts the desktop table a read-write cursor has open: its file is written anew with only
// the live records, as when dead frames pass half the file and 1 MB.
ULX_CORE(DBIResult) UlxTestCompactTable(CursorObj* cursor);

// ---- Start-up ----
// Reads the configuration file (null: none); a damaged file answers 0x2D02 and names the line in
// the error store. Drivers and sqlengine are unloaded by UlxShutdown.
ULX_CORE(DBIResult) UlxStartup(const char* configPath);
ULX_CORE(DBIResult) UlxShutdown();

// ---- Query trees ----
ULX_CORE(DBIResult) UlxQtNew(QtRoot** tree);
ULX_CORE(DBIResult) UlxQtFree(QtRoot* tree);
// A constant of a tree type from a plain value (integers and doubles as their native bytes,
// strings and patterns as text), encoded in the sortable form.
ULX_CORE(QtConstant*)
UlxQtConstant(QtRoot* tree, std::uint16_t type, const void* value, std::uint16_t length);
// Decodes a sortable integer or double constant back into its native bytes.
ULX_CORE(DBIResult) UlxQtConstantRead(const QtConstant* c, void* value);

// ---- Call log ----
// The calls the core dispatched through a method table, one line each: "cursor GetNextRecord
// 0x... -> 0x0000", "driver DrvOpenDatabase ...". The log is off until UlxTestClearCallLog
// starts it, and keeps the last 1,000 lines. UlxTestCallLog copies them, newline-separated,
// into out (truncated to size) and answers the length of the whole log.
ULX_CORE(std::uint32_t) UlxTestCallLog(char* out, std::uint32_t size);
ULX_CORE(DBIResult) UlxTestClearCallLog();
