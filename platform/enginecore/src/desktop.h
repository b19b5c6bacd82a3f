// What the desktop tables' module offers the modules that change a table's structure or list
// its parts: table names, index lists, and changes made under the tables' own rules.
#pragma once

#include <functional>

#include "blobs.h"
#include "core.h"
#include "tablefile.h"

namespace ulx {

// The data file a table name stands for in a desktop database, and its driver.
struct TablePath {
    std::string path;
    std::string fileName; // with extension, without directory
    std::uint16_t driver = 0;
};
DBIResult ResolveTablePath(DbObj* db, const char* name, const char* type, TablePath& out);

// The fields of a creation or restructure descriptor in physical form, numbered and placed.
DBIResult PhysicalFields(std::uint16_t driver, const FLDDesc* in, std::uint16_t count,
                         std::vector<FLDDesc>& out);
// Checks index definitions against the driver's rules and sets the list: the primary index
// first, then the others in the order given; INDEXID is the place.
DBIResult IndexList(TableSchema& s, const IDXDesc* given, std::uint16_t count);
// An index by name (without regard to case), then tag, then id; -1 for natural order.
DBIResult FindIndex(const std::vector<IDXDesc>& xs, const char* name, const char* tag,
                    std::uint16_t id, int& out);

// A change of a table's index list: from the table as it is, the new schema and, for every
// index of the old list, its place in the new one (-1 when it goes).
using IndexChange =
    std::function<DBIResult(const TableImage&, TableSchema&, std::vector<int>& placeOf)>;
// Applies a change to a table that may be open, through a desktop cursor on it or by its file:
// the file is rewritten, the orders of new and moved indexes built and the cursors follow their
// indexes. An index that another cursor stands in answers 0x2733; the changing cursor falls back
// to natural order.
DBIResult ChangeIndexes(CursorObj* via, const TablePath* byName, const IndexChange& change);
// An index descriptor given through a desktop cursor with its key fields in table numbers: the
// cursor's own numbering under a field map. 0x2702 for a field the cursor does not show.
DBIResult KeysInTableNumbers(CursorObj* via, IDXDesc& x);
// Runs fn while no cursor of the process holds the table and none can open it; 0x272F when the
// table is open.
DBIResult WithTableClosed(const std::string& path, const std::function<DBIResult()>& fn);

// Entry 65 of desktop cursors: kind 1 adds the index described, kind 4 drops it.
DBIResult ULX_API DeskChangeIndex(CursorObj* o, ulxw go, ulxw kind, IDXDesc* desc, ulxw, ulxw,
                                  ulxw);

// Entries 4 to 8 of the core's desktop databases: a table's INDEXES, FIELDS (physical or
// logical), VALCHECKS and REFINTEGCHECKS records, and its family of files, as list cursors.
DBIResult ULX_API DesktopIndexList(DbObj* db, const char* table, ulxw, CursorObj** cursor);
DBIResult ULX_API DesktopFieldList(DbObj* db, const char* table, ulxw, ulxw physical,
                                   CursorObj** cursor);
DBIResult ULX_API DesktopVchkList(DbObj* db, const char* table, ulxw, CursorObj** cursor);
DBIResult ULX_API DesktopRintList(DbObj* db, const char* table, ulxw, CursorObj** cursor);
DBIResult ULX_API DesktopFamilyList(DbObj* db, const char* table, const char* driverType,
                                    CursorObj** cursor);

// The frames a desktop cursor writes from BeginWriteBatch on wait in memory and reach its file in
// batches of 1 MB, so that a bulk call writes a few large pieces; EndWriteBatch writes what waits
// before the call answers. A write through any other cursor writes them first. When the last
// write fails, its frames are dropped and the table is read again from its file, so that this
// process's view holds what the file holds. Other cursors are left alone.
void BeginWriteBatch(CursorObj* c);
DBIResult EndWriteBatch(CursorObj* c);

// Releases every desktop cursor of a database that is closing. Each object stays as a husk that
// answers 0x2702 until its owner closes it, so that a later close frees it exactly once. 0x2702,
// and nothing released, when one of them is running a filter callback.
DBIResult RetireCursorsOf(DbObj* db);
// The physical fields of a desktop cursor's records (under its field map) and its driver, for
// moving records between cursors as they are and reading their fields from their bytes; false
// for any other cursor, and for one whose reads, field reads, appends or block writes a layer
// has taken over.
bool DesktopRecordLayout(CursorObj* c, std::uint16_t& driver, std::vector<FLDDesc>& fields);
// Every record a desktop cursor moves over from its start to its end (in its order, within its
// range, through its expression filters) handed to take in the cursor's record layout, without
// a cursor call apiece; the cursor is left after the last, as reading to the end leaves it. take
// may not call the core. False, and nothing read, for any other cursor, for one whose reads a
// layer has taken over and for one with an active filter callback: the caller reads through the
// cursor's entries then.
bool ReadDesktopRecords(CursorObj* c, const std::function<void(const std::uint8_t*)>& take);

// How a desktop cursor reads, for a caller that would find its records by key rather than read
// them all: the index whose order its reads follow (its current one, or SELVANE's primary one in
// natural order), in the cursor's numbering.
struct DesktopReading {
    bool ordered = false;  // false: record order
    bool ownIndex = false; // the order is the cursor's current index (else natural order)
    IDXDesc index{};
    bool ranged = false;
    bool atStart = false;    // before its first record, nothing pending
    std::size_t records = 0; // the table's, range and filters aside
    std::uint16_t driver = 0;
    std::vector<FLDDesc> fields; // physical, under its field map
    bool callsOut = false;       // an active filter is a callback
};
// False for any other cursor, and for one whose reads, ranges or index switches a layer has
// taken over.
bool DesktopReadingOf(CursorObj* c, DesktopReading& out);
// The records of a desktop cursor's reading order (DesktopReading's index) whose first fields
// key fields equal those of each of count keys, records of the cursor's layout one after the
// other: appended to out in that layout and order, key i's up to ends[i], those its expression
// filters refuse left out. For a caller that would otherwise set a range per key: a key is one
// search, carried on from the key before when it comes after it in the order, and a walk while
// the key holds. A blank first key field finds nothing, as no range holds it. The cursor does not
// move. False, and nothing found, for a cursor DesktopReadingOf refuses, one in record order,
// with a range or an active callback.
bool FindDesktopRecords(CursorObj* c, const std::uint8_t* keys, std::size_t count,
                        std::uint16_t fields, std::vector<std::uint8_t>& out,
                        std::vector<std::size_t>& ends);

// For a caller that would pass over keys no record holds: the entry of a desktop cursor's
// reading order (DesktopReading's index) nearest a key (records of the cursor's layout, its first
// fields key fields compared), range and filters aside: the first at or after the key in the
// order for direction 1, the last at or before it for -1. Its record goes to out in the cursor's
// layout (empty when there is none), and equal tells whether its key is the key by the order's
// own comparison. The cursor does not move. False, and nothing found, for a cursor
// DesktopReadingOf refuses and one in record order.
bool NearestDesktopKey(CursorObj* c, const std::uint8_t* key, std::uint16_t fields, int direction,
                       std::vector<std::uint8_t>& out, bool& equal);
// Places a desktop cursor in its reading order so that its next move (direction 1) reaches the
// first record at or after a key (as NearestDesktopKey compares), or its prior move (-1) the last
// one at or before it; the move's filters judge as ever. False, and the cursor unmoved, for a
// cursor DesktopReadingOf refuses, one in record order and one with a range.
bool PlaceDesktopCursorAtKey(CursorObj* c, const std::uint8_t* key, std::uint16_t fields,
                             int direction);

} // namespace ulx
