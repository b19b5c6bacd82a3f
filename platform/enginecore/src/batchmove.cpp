// Batch moves: the records of one cursor, from its position to its end, appended to another
// table or copied into a new one. Both sides are worked only through their cursors' entries, so
// that filters, field maps and layers on them hold.
#include "batchmove.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "desktop.h"
#include "phystypes.h"

namespace ulx {
namespace {

constexpr std::uint32_t kMoveSubtract = 2;
constexpr std::uint32_t kMoveAppendupdate = 3;

// What the destination refuses a row for (integrity checks) skips that row; anything else ends
// the move.
bool RefusesRow(DBIResult rc) {
    return (rc & 0xFF00) == 0x2600;
}

// A descriptor whose name and type end within their fields; a name cut short would name
// another table.
bool WellFormed(const BATTblDesc* desc) {
    return !desc || (std::memchr(desc->tableName, 0, sizeof desc->tableName) &&
                     std::memchr(desc->tableType, 0, sizeof desc->tableType));
}

DbObj* DatabaseOf(const BATTblDesc& desc) {
    return reinterpret_cast<DbObj*>(static_cast<std::uintptr_t>(desc.database));
}

// The BLOBs one row opened on both record buffers, released when the row is done with.
class RowBlobs {
public:
    RowBlobs(bool any, CursorObj* src, void* srcRec, CursorObj* dst, void* dstRec)
        : any_(any), src_(src), srcRec_(srcRec), dst_(dst), dstRec_(dstRec) {}
    RowBlobs(const RowBlobs&) = delete;
    RowBlobs& operator=(const RowBlobs&) = delete;
    ~RowBlobs() {
        if (!any_) return;
        UlxFreeBlob(src_, srcRec_, 0);
        UlxFreeBlob(dst_, dstRec_, 0);
    }

private:
    bool any_;
    CursorObj* src_;
    void* srcRec_;
    CursorObj* dst_;
    void* dstRec_;
};

// The (source, destination) field numbers that move: by place without a map, else as the map
// gives them; a map longer than the destination or naming a field the source lacks answers
// 0x2702.
DBIResult FieldPairs(const Side& from, const Side& to, const std::vector<std::uint16_t>& map,
                     std::vector<std::pair<std::uint16_t, std::uint16_t>>& out) {
    if (map.empty()) {
        const std::size_t n = std::min(from.fields.size(), to.fields.size());
        for (std::size_t i = 1; i <= n; ++i)
            out.emplace_back(static_cast<std::uint16_t>(i), static_cast<std::uint16_t>(i));
        return DBIERR_NONE;
    }
    if (map.size() > to.fields.size()) return DBIERR_INVALIDPARAM;
    for (std::size_t i = 0; i < map.size(); ++i) {
        if (map[i] > from.fields.size()) return DBIERR_INVALIDPARAM;
        if (map[i]) out.emplace_back(map[i], static_cast<std::uint16_t>(i + 1));
    }
    return DBIERR_NONE;
}

enum class Written { kAppended, kChanged, kSkipped };

// Writes one record built for the destination: appended in modes 0 and 4; otherwise matched by
// the destination's current index and then modified (1, 3) or deleted (2), while a record
// without a match is appended in mode 3 and skipped in the others.
DBIResult WriteRecord(CursorObj* dst, std::uint32_t mode, void* record, void* match,
                      Written& written) {
    written = Written::kAppended;
    if (mode == kMoveAppend || mode == kMoveCopy) return UlxAppendRecord(dst, record);
    const DBIResult found = UlxGetRecordForKey(dst, 0, 0, 0, record, match);
    if (found == DBIERR_RECNOTFOUND) {
        if (mode == kMoveAppendupdate) return UlxAppendRecord(dst, record);
        written = Written::kSkipped;
        return DBIERR_NONE;
    }
    if (found) return found;
    written = Written::kChanged;
    if (mode == kMoveSubtract) return UlxDeleteRecord(dst, nullptr);
    return UlxModifyRecord(dst, record, 0, 0, nullptr);
}

// Whether both sides stand on one table file: appending a table to itself from its own cursor
// would read its new rows again and never end.
bool SameTable(const Side& from, const Side& to) {
    if (from.cursor == to.cursor) return true;
    DbObj* a = nullptr;
    DbObj* b = nullptr;
    TablePath p, q;
    return DbiGetObjectHandles(from.cursor, &a, nullptr, nullptr) == DBIERR_NONE &&
           DbiGetObjectHandles(to.cursor, &b, nullptr, nullptr) == DBIERR_NONE &&
           ResolveTablePath(a, from.props.tableName, from.props.tableType, p) == DBIERR_NONE &&
           ResolveTablePath(b, to.props.tableName, to.props.tableType, q) == DBIERR_NONE &&
           p.path == q.path;
}

// Whether both sides are desktop cursors whose records lie out alike (one driver, every field
// of the same physical type, units and place), every field moving to its own place without
// BLOBs or transliteration: the records then move as they are, no value changing on the way.
bool SameLayout(const Side& from, const Side& to,
                const std::vector<std::pair<std::uint16_t, std::uint16_t>>& pairs, bool blobs,
                bool transliterate) {
    std::uint16_t fromDriver = 0, toDriver = 0;
    std::vector<FLDDesc> a, b;
    if (blobs || transliterate || from.props.recordSize != to.props.recordSize ||
        !DesktopRecordLayout(from.cursor, fromDriver, a) ||
        !DesktopRecordLayout(to.cursor, toDriver, b) || fromDriver != toDriver ||
        a.size() != b.size() || pairs.size() != a.size())
        return false;
    for (std::size_t i = 0; i < pairs.size(); ++i)
        if (pairs[i].first != i + 1 || pairs[i].second != i + 1 || a[i].type != b[i].type ||
            a[i].subType != b[i].subType || a[i].units1 != b[i].units1 ||
            a[i].units2 != b[i].units2 || a[i].offset != b[i].offset || a[i].length != b[i].length)
            return false;
    return true;
}

} // namespace

DBIResult Side::Read(CursorObj* c) {
    cursor = c;
    if (DBIResult rc = UlxGetCursorProps(c, &props)) return rc;
    fields.resize(props.fieldCount);
    if (DBIResult rc = UlxGetFieldDescs(c, fields.data())) return rc;
    if (props.translateMode == XLT_PHYSICAL) viewType = props.tableType;
    return DBIERR_NONE;
}

BlockAppend::BlockAppend(CursorObj* dst, std::size_t recordSize, Settle settle)
    : dst_(dst), size_(recordSize),
      most_(std::max<std::size_t>(1, (std::size_t{64} << 10) / size_)), settle_(std::move(settle)),
      block_(most_ * size_) {}

DBIResult BlockAppend::Flush() {
    const std::size_t held = std::exchange(held_, 0);
    for (std::size_t at = 0; at < held;) {
        auto n = static_cast<std::uint32_t>(held - at);
        const DBIResult rc = UlxWriteBlock(dst_, &n, block_.data() + at * size_, 0);
        for (std::uint32_t i = 0; i < n; ++i)
            if (DBIResult told = settle_(DBIERR_NONE, block_.data() + (at + i) * size_))
                return told;
        at += n;
        if (at == held) break;
        if (DBIResult told = settle_(rc, block_.data() + at * size_)) return told;
        ++at; // the refused row
    }
    return DBIERR_NONE;
}

namespace {

// Appends records as they come, a block of them to each call of the destination's entry 40.
template <typename Next, typename Settle>
DBIResult AppendInBlocks(CursorObj* dst, std::size_t size, Next& next, Settle& settle) {
    BlockAppend block(dst, size, [&](DBIResult rc, std::uint8_t* rec) {
        return settle(rc, Written::kAppended, rec);
    });
    for (;;) {
        const DBIResult read = next(block.Slot());
        // The rows read before a failed read are written, as one at a time they would have been.
        if (read != DBIERR_NONE) {
            const DBIResult written = block.Flush();
            return written ? written : read == DBIERR_EOF ? DBIERR_NONE : read;
        }
        if (DBIResult rc = block.Add()) return rc;
    }
}

DBIResult MoveAll(CursorObj* src, CursorObj* dst, const MoveOptions& o, MoveCounts& counts) {
    Side from, to;
    if (DBIResult rc = from.Read(src)) return rc;
    if (DBIResult rc = to.Read(dst)) return rc;
    if (SameTable(from, to)) return DBIERR_INVALIDPARAM;
    if (o.transliterate) {
        if (DBIResult rc = UlxGetCursorLanguageDriver(src, &from.ld)) return rc;
        if (DBIResult rc = UlxGetCursorLanguageDriver(dst, &to.ld)) return rc;
    }
    std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
    if (DBIResult rc = FieldPairs(from, to, o.map, pairs)) return rc;
    std::vector<std::unique_ptr<FieldMove>> fields;
    std::size_t valueSize = 0;
    bool blobs = false;
    for (const auto& [m, n] : pairs) {
        fields.push_back(std::make_unique<FieldMove>(from, m, to, n));
        if (DBIResult rc = fields.back()->Prepare(from, to, o.transliterate)) return rc;
        valueSize = std::max(valueSize, fields.back()->ValueSize());
        blobs = blobs || fields.back()->Blob();
    }
    std::vector<std::uint8_t> srcRec(from.props.recordSize), dstRec(to.props.recordSize);
    std::vector<std::uint8_t> match(to.props.recordSize), in(valueSize), out(valueSize);
    const bool asTheyAre = SameLayout(from, to, pairs, blobs, o.transliterate);
    blobs = blobs && o.mode != kMoveSubtract; // only the key matters there
    // What a row written or refused counts; an answer other than 0 ends the move.
    const auto settle = [&](DBIResult rc, Written written, void* rec) {
        if (rc == DBIERR_NONE) {
            counts.moved += written != Written::kSkipped;
            counts.changed += written == Written::kChanged;
            return o.written && written != Written::kSkipped ? o.written(rec) : DBIERR_NONE;
        }
        if (!RefusesRow(rc)) return rc;
        if (o.refused)
            if (DBIResult told = o.refused(rec)) return told;
        if (rc == DBIERR_KEYVIOL) {
            ++counts.keyViolations;
            if (o.abortOnKeyViolation) return rc;
        } else {
            ++counts.problems;
            if (o.abortOnProblem) return rc;
        }
        return DBIERR_NONE;
    };
    const auto nextRecord = [&](void* rec) {
        return o.next ? o.next(rec) : UlxGetNextRecord(src, 0, rec, nullptr);
    };
    if (asTheyAre && o.limit == 0 && (o.mode == kMoveAppend || o.mode == kMoveCopy))
        return AppendInBlocks(dst, to.props.recordSize, nextRecord, settle);
    while (o.limit == 0 || counts.moved < o.limit) {
        DBIResult rc = nextRecord(srcRec.data());
        if (rc == DBIERR_EOF) break;
        if (rc) return rc;
        const RowBlobs row(blobs, src, srcRec.data(), dst, dstRec.data());
        if (asTheyAre) {
            dstRec = srcRec;
        } else {
            if ((rc = UlxInitRecord(dst, dstRec.data()))) return rc;
            for (const auto& f : fields)
                if ((!f->Blob() || blobs) &&
                    (rc = f->Apply(src, srcRec.data(), dst, dstRec.data(), in, out)))
                    return rc;
        }
        Written written;
        rc = WriteRecord(dst, o.mode, dstRec.data(), match.data(), written);
        if ((rc = settle(rc, written, dstRec.data()))) return rc;
    }
    return DBIERR_NONE;
}

} // namespace

// The destination's frames go in batches: a write per row was most of a bulk append's time.
DBIResult MoveRows(CursorObj* src, CursorObj* dst, const MoveOptions& o, MoveCounts& counts) {
    BeginWriteBatch(dst);
    const DBIResult rc = MoveAll(src, dst, o, counts);
    const DBIResult written = EndWriteBatch(dst);
    return rc ? rc : written;
}

DBIResult AppendRecordTo(CursorObj* from, const void* record, CursorObj* to) {
    bool served = false;
    MoveOptions o;
    o.next = [&](void* into) {
        if (served) return DBIERR_EOF;
        served = true;
        CURProps props{};
        if (DBIResult rc = UlxGetCursorProps(from, &props)) return rc;
        std::memcpy(into, record, props.recordSize);
        return DBIERR_NONE;
    };
    MoveCounts counts;
    o.abortOnProblem = o.abortOnKeyViolation = true;
    return MoveRows(from, to, o, counts);
}

// The fields translated into the driver's types under the source's language driver.
DBIResult CopyStructure::Build(CursorObj* src, const char* name, std::uint16_t driver) {
    Side from;
    if (DBIResult rc = from.Read(src)) return rc;
    if (from.fields.empty()) return DBIERR_INVALIDPARAM;
    const char* type = DesktopTypeName(driver);
    fields_.resize(from.fields.size());
    if (DBIResult rc = DbiTranslateRecordStructure(
            from.TypeName(), static_cast<std::uint16_t>(from.fields.size()), from.fields.data(),
            type, from.props.langDriver, fields_.data(), 1))
        return rc;
    desc_ = CRTblDesc{};
    CopyText(desc_.tableName, sizeof desc_.tableName, name);
    CopyText(desc_.tableType, sizeof desc_.tableType, type);
    desc_.fieldCount = static_cast<std::uint16_t>(fields_.size());
    desc_.fields = fields_.data();
    CopyText(ld_, sizeof ld_, from.props.langDriver);
    if (ld_[0]) {
        option_ = FLDDesc{};
        CopyText(option_.name, sizeof option_.name, "LANGDRIVER");
        option_.type = FLD_ZSTRING;
        option_.length = static_cast<std::uint16_t>(std::strlen(ld_) + 1);
        desc_.optParamCount = 1;
        desc_.optParamDescs = &option_;
        desc_.optParamData = ld_;
    }
    return DBIERR_NONE;
}

namespace {

// Mode 4: the destination is made anew from the source's structure, replacing a table of its
// name, and filled; a move that fails leaves no half-filled table behind.
DBIResult CopyInto(CursorObj* src, const BATTblDesc& dst, const MoveOptions& o,
                   MoveCounts& counts) {
    DbObj* db = DatabaseOf(dst);
    TablePath path;
    if (DBIResult rc = ResolveTablePath(db, dst.tableName, dst.tableType, path)) return rc;
    CopyStructure structure;
    if (DBIResult rc = structure.Build(src, dst.tableName, path.driver)) return rc;
    if (DBIResult rc = DbiCreateTable(db, 1, structure.Desc())) return rc;
    const char* type = structure.Desc()->tableType;
    OwnedCursor made;
    CURProps props{};
    DBIResult rc = UlxGetCursorProps(src, &props);
    if (!rc)
        rc = DbiOpenTable(db, dst.tableName, type, nullptr, nullptr, 0, OPEN_READWRITE,
                          SHARE_SHARED, props.translateMode, 0, nullptr, made.Out());
    if (!rc) rc = MoveRows(src, made.Get(), o, counts);
    made.Close();
    if (rc) DbiDeleteTable(db, dst.tableName, type);
    return rc;
}

// The index that matches records in modes 1 to 3, as the index arguments name it.
struct IndexChoice {
    const char* name = nullptr;
    const char* tag = nullptr;
    std::uint16_t id = 0;
    bool Given() const { return name || tag || id; }
};

DBIResult OpenBySide(const BATTblDesc& desc, const IndexChoice& index, std::uint32_t openMode,
                     std::uint32_t translateMode, OwnedCursor& c) {
    return DbiOpenTable(DatabaseOf(desc), desc.tableName,
                        desc.tableType[0] ? desc.tableType : nullptr, index.name, index.tag,
                        index.id, openMode, SHARE_SHARED, translateMode, 0, nullptr, c.Out());
}

// Modes 0 to 3: into the destination cursor (switched to the chosen index), or into the table
// its descriptor names, opened on that index.
DBIResult MoveInto(CursorObj* src, const BATTblDesc* dstDesc, CursorObj* dst,
                   const IndexChoice& index, const MoveOptions& o, MoveCounts& counts) {
    if (dst) {
        CursorObj* same = nullptr;
        if (index.Given())
            if (DBIResult rc = UlxSwitchToIndex(dst, index.name, index.tag, index.id, 0, &same))
                return rc;
        return MoveRows(src, dst, o, counts);
    }
    if (!dstDesc) return DBIERR_INVALIDPARAM;
    CURProps props{};
    if (DBIResult rc = UlxGetCursorProps(src, &props)) return rc;
    OwnedCursor opened;
    if (DBIResult rc = OpenBySide(*dstDesc, index, OPEN_READWRITE, props.translateMode, opened))
        return rc;
    return MoveRows(src, opened.Get(), o, counts);
}

} // namespace
} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult)
DbiBatchMove(BATTblDesc* srcDesc, CursorObj* srcCursor, BATTblDesc* dstDesc, CursorObj* dstCursor,
             std::uint32_t mode, std::uint16_t mapCount, std::uint16_t* map, const char* indexName,
             const char* indexTag, std::uint16_t indexId, const char* keyViolName,
             const char* problemName, const char* changedName, std::uint32_t* problemCount,
             std::uint32_t* keyViolCount, std::uint32_t* changedCount, std::uint32_t abortOnProblem,
             std::uint32_t abortOnKeyViol, std::uint32_t* recordCount,
             std::uint32_t transliterate) try {
    if (keyViolName || problemName || changedName) return DBIERR_NOTSUPPORTED;
    if (mode > kMoveCopy) return DBIERR_BADMODE;
    if (mapCount && !map) return DBIERR_INVALIDPARAM;
    if (mode == kMoveCopy && mapCount) return DBIERR_NOTSUPPORTED;
    const IndexChoice index{indexName, indexTag, indexId};
    if ((mode == kMoveAppend || mode == kMoveCopy) && index.Given()) return DBIERR_NOTSUPPORTED;
    if (!srcCursor && !srcDesc) return DBIERR_INVALIDPARAM;
    if (!WellFormed(srcDesc) || !WellFormed(dstDesc)) return DBIERR_INVALIDPARAM;
    if (mode == kMoveCopy && (!dstDesc || dstCursor)) return DBIERR_INVALIDPARAM;
    MoveOptions o;
    if (mapCount) o.map.assign(map, map + mapCount);
    o.mode = mode;
    o.limit = recordCount ? *recordCount : 0;
    o.abortOnProblem = abortOnProblem != 0;
    o.abortOnKeyViolation = abortOnKeyViol != 0;
    o.transliterate = transliterate != 0;
    MoveCounts counts;
    DBIResult rc = DBIERR_NONE;
    OwnedCursor opened;
    if (!srcCursor) {
        rc = OpenBySide(*srcDesc, {}, OPEN_READONLY, XLT_LOGICAL, opened);
        srcCursor = opened.Get();
    }
    if (!rc)
        rc = mode == kMoveCopy ? CopyInto(srcCursor, *dstDesc, o, counts)
                               : MoveInto(srcCursor, dstDesc, dstCursor, index, o, counts);
    if (problemCount) *problemCount = counts.problems;
    if (keyViolCount) *keyViolCount = counts.keyViolations;
    if (changedCount) *changedCount = counts.changed;
    if (recordCount) *recordCount = counts.moved;
    return rc;
} catch (...) {
    return ExportFault();
}
