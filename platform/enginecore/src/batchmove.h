// The record moving shared by the bulk calls: rows of one cursor built into another's records
// by position or by a field map, translated where the views differ, and written.
#pragma once

#include "core.h"

#include <functional>
#include <string>
#include <vector>

namespace ulx {

inline constexpr std::uint32_t MOVE_APPEND = 0;
inline constexpr std::uint32_t MOVE_COPY = 4;

// A cursor's fields as its current view shows them, and the driver type that view is in (empty
// for the logical view).
struct Side {
    CursorObj* cursor = nullptr;
    CURProps props{};
    std::vector<FLDDesc> fields;
    std::string viewType;
    void* ld = nullptr;

    DBIResult read(CursorObj* c);
    const char* typeName() const { return viewType.empty() ? nullptr : viewType.c_str(); }
};

// A cursor the call opened itself, closed when the call ends.
class OwnedCursor {
public:
    OwnedCursor() = default;
    OwnedCursor(const OwnedCursor&) = delete;
    OwnedCursor& operator=(const OwnedCursor&) = delete;
    ~OwnedCursor() { close(); }
    CursorObj** out() { return &cursor_; }
    CursorObj* get() const { return cursor_; }
    void close() {
        if (cursor_) DbiCloseCursor(&cursor_);
    }

private:
    CursorObj* cursor_ = nullptr;
};

struct MoveCounts {
    std::uint32_t moved = 0, problems = 0, keyViolations = 0, changed = 0;
};

struct MoveOptions {
    std::vector<std::uint16_t> map; // per destination field its source field, 0 for none
    std::uint32_t mode = MOVE_APPEND;
    std::uint32_t limit = 0; // 0: all
    bool abortOnProblem = false, abortOnKeyViolation = false, transliterate = false;
    // The next source record; by default the source cursor's next, 0x2101 at the end.
    std::function<DBIResult(void* srcRec)> next;
    // Told of each destination record after it was written (with the values the destination
    // gave it) or refused; an answer other than 0 ends the move.
    std::function<DBIResult(void*dstRec)> written, refused;
};

// The rows of src (from its position, or as options.next serves them) written to dst.
DBIResult moveRows(CursorObj* src, CursorObj* dst, const MoveOptions& o, MoveCounts& counts);

// One record of from's view appended to another cursor, by position like any moved row.
DBIResult appendRecordTo(CursorObj* from, const void* record, CursorObj* to);

// The creation descriptor of a table named name with the fields of src in the driver's types,
// under src's language driver, without indexes.
class CopyStructure {
public:
    DBIResult build(CursorObj* src, const char* name, std::uint16_t driver);
    CRTblDesc* desc() { return &desc_; }

private:
    std::vector<FLDDesc> fields_;
    CRTblDesc desc_{};
    FLDDesc option_{};
    char ld_[DBI_NAME_LEN] = {};
};

} // namespace ulx
