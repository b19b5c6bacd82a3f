// The record moving shared by the bulk calls: rows of one cursor built into another's records
// by position or by a field map, translated where the views differ, and written.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core.h"
#include "desktop.h"
#include "phystypes.h"

namespace ulx {

inline constexpr std::uint32_t kMoveAppend = 0;
inline constexpr std::uint32_t kMoveCopy = 4;

// A cursor's fields as its current view shows them, and the driver type that view is in (empty
// for the logical view).
struct Side {
    CursorObj* cursor = nullptr;
    CURProps props{};
    std::vector<FLDDesc> fields;
    std::string viewType;
    void* ld = nullptr;

    DBIResult Read(CursorObj* c);
    const char* TypeName() const { return viewType.empty() ? nullptr : viewType.c_str(); }
};

// A cursor the call opened itself, closed when the call ends.
class OwnedCursor {
public:
    OwnedCursor() = default;
    OwnedCursor(const OwnedCursor&) = delete;
    OwnedCursor& operator=(const OwnedCursor&) = delete;
    ~OwnedCursor() { Close(); }
    CursorObj** Out() { return &cursor_; }
    CursorObj* Get() const { return cursor_; }
    void Close() {
        if (cursor_) DbiCloseCursor(&cursor_);
    }

private:
    CursorObj* cursor_ = nullptr;
};

inline constexpr std::uint32_t kBlobReadwrite = 0;
inline constexpr std::uint32_t kBlobReadonly = 1;
inline constexpr std::size_t kBlobPiece = 64 * 1024;

// One destination field filled from a source field (the one at the same place without a map): its
// bytes copied when both show it alike, else translated; blank, and a value the destination cannot
// hold, go blank. A BLOB moves by its contents, since its reference means nothing in another table.
class FieldMove {
public:
    FieldMove(const Side& from, std::uint16_t m, const Side& to, std::uint16_t n)
        : m_(m), n_(n), from_(from.fields[m - 1]), to_(to.fields[n - 1]) {}
    FieldMove(const FieldMove&) = delete;
    FieldMove& operator=(const FieldMove&) = delete;
    ~FieldMove() {
        if (xlt_) DbiCloseFieldXlt(xlt_);
    }
    DBIResult Prepare(const Side& from, const Side& to, bool transliterate) {
        const bool fromBlob = IsBlob(from, from_), toBlob = IsBlob(to, to_);
        if (fromBlob != toBlob) return DBIERR_INVALIDXLATION; // a BLOB reference is no value
        blob_ = fromBlob;
        const bool sameView = from.viewType == to.viewType;
        if (blob_ || (sameView && from_.type == to_.type && from_.subType == to_.subType &&
                      from_.length == to_.length && from_.units1 == to_.units1 &&
                      from_.units2 == to_.units2))
            return DBIERR_NONE;
        return DbiOpenFieldXlt(from.TypeName(), transliterate ? from.ld : nullptr, &from_,
                               to.TypeName(), transliterate ? to.ld : nullptr, &to_, &lost_, &xlt_);
    }
    std::size_t ValueSize() const {
        if (blob_) return kBlobPiece;
        return std::max<std::size_t>(from_.length, to_.length) + sizeof(BcdValue);
    }
    DBIResult Apply(CursorObj* src, void* srcRec, CursorObj* dst, void* dstRec,
                    std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
        ulxw blank = 0;
        if (blob_) {
            if (DBIResult rc = UlxGetField(src, m_, srcRec, nullptr, &blank)) return rc;
            return blank ? DBIERR_NONE : MoveBlob(src, srcRec, dst, dstRec, in);
        }
        if (DBIResult rc = UlxGetField(src, m_, srcRec, in.data(), &blank)) return rc;
        if (blank) return UlxPutField(dst, n_, dstRec, nullptr);
        if (!xlt_) return UlxPutField(dst, n_, dstRec, in.data());
        lost_ = 0;
        std::fill(out.begin(), out.end(), std::uint8_t{0});
        if (DBIResult rc = DbiTranslateField(xlt_, in.data(), out.data())) return rc;
        return UlxPutField(dst, n_, dstRec, lost_ ? nullptr : out.data());
    }
    bool Blob() const { return blob_; }

private:
    // The source's BLOB read piece by piece into the destination record's BLOB, which the
    // record's write then stores.
    DBIResult MoveBlob(CursorObj* src, void* srcRec, CursorObj* dst, void* dstRec,
                       std::vector<std::uint8_t>& piece) {
        if (DBIResult rc = UlxOpenBlob(src, srcRec, m_, kBlobReadonly)) return rc;
        if (DBIResult rc = UlxOpenBlob(dst, dstRec, n_, kBlobReadwrite)) return rc;
        const auto length = static_cast<std::uint32_t>(piece.size());
        for (std::uint32_t at = 0;;) {
            std::uint32_t read = 0;
            const DBIResult rc = UlxGetBlob(src, srcRec, m_, at, length, piece.data(), &read);
            if (rc && rc != DBIERR_ENDOFBLOB) return rc;
            if (read)
                if (DBIResult put = UlxPutBlob(dst, dstRec, n_, at, read, piece.data())) return put;
            at += read;
            if (rc == DBIERR_ENDOFBLOB || read < length) return DBIERR_NONE;
        }
    }
    static bool IsBlob(const Side& s, const FLDDesc& f) {
        if (s.viewType.empty()) return f.type == FLD_BLOB;
        return DesktopDriverNumber(s.viewType.c_str()) != 0 && LogicalViewOf(f).type == FLD_BLOB;
    }
    std::uint16_t m_, n_; // the source's field, the destination's
    FLDDesc from_, to_;
    void* xlt_ = nullptr;
    std::uint32_t lost_ = 0;
    bool blob_ = false;
};

struct MoveCounts {
    std::uint32_t moved = 0, problems = 0, keyViolations = 0, changed = 0;
};

struct MoveOptions {
    std::vector<std::uint16_t> map; // per destination field its source field, 0 for none
    std::uint32_t mode = kMoveAppend;
    std::uint32_t limit = 0; // 0: all
    bool abortOnProblem = false, abortOnKeyViolation = false, transliterate = false;
    // The next source record; by default the source cursor's next, 0x2101 at the end.
    std::function<DBIResult(void* srcRec)> next;
    // Told of each destination record after it was written (with the values the destination
    // gave it) or refused; an answer other than 0 ends the move.
    std::function<DBIResult(void*dstRec)> written, refused;
};

// Appends records a block of them to each call of the destination's entry 40 rather than one
// call a row: each is built in place (Slot), then taken (Add), and the block is written when it
// is full and at Flush. Every row written and the row the destination refuses are told to
// settle as their own appends' answers would have been (DBIERR_NONE for one written); an answer
// other than 0 ends the writing there, the rows behind it dropped, else the block goes on.
class BlockAppend {
public:
    using Settle = std::function<DBIResult(DBIResult rc, std::uint8_t* record)>;
    BlockAppend(CursorObj* dst, std::size_t recordSize, Settle settle);
    // Where the next record is built.
    std::uint8_t* Slot() { return block_.data() + held_ * size_; }
    // The record in Slot is complete; writes the block when that fills it.
    DBIResult Add() { return ++held_ == most_ ? Flush() : DBIERR_NONE; }
    // Writes the records taken and not yet written.
    DBIResult Flush();

private:
    CursorObj* dst_;
    std::size_t size_, most_, held_ = 0;
    Settle settle_;
    std::vector<std::uint8_t> block_;
};

// The rows of src (from its position, or as options.next serves them) written to dst.
DBIResult MoveRows(CursorObj* src, CursorObj* dst, const MoveOptions& o, MoveCounts& counts);

// One record of from's view appended to another cursor, by position like any moved row.
DBIResult AppendRecordTo(CursorObj* from, const void* record, CursorObj* to);

// The creation descriptor of a table named name with the fields of src in the driver's types,
// under src's language driver, without indexes.
class CopyStructure {
public:
    DBIResult Build(CursorObj* src, const char* name, std::uint16_t driver);
    CRTblDesc* Desc() { return &desc_; }

private:
    std::vector<FLDDesc> fields_;
    CRTblDesc desc_{};
    FLDDesc option_{};
    char ld_[DBI_NAME_LEN] = {};
};

} // namespace ulx
