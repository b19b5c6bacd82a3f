// The query engine's appends (INSERT ... SELECT, key-moving UPDATE): the batch move's rows, with
// the refused ones kept in a key-violation table and the written ones copied to a second cursor.
#include "batchmove.h"
#include "phystypes.h"

namespace ulx {
namespace {

// The key-violation table, made with the target's structure on the first refused row.
class KeyViolations {
public:
    KeyViolations(const char* name, const Side& target) : name_(name), target_(target) {}
    DBIResult Add(const void* record) {
        if (!table_.Get())
            if (DBIResult rc = Create()) return rc;
        return AppendRecordTo(target_.cursor, record, table_.Get());
    }

private:
    DBIResult Create() {
        DbObj* db = nullptr;
        if (DBIResult rc = DbiGetObjectHandles(target_.cursor, &db, nullptr, nullptr)) return rc;
        const std::uint16_t driver = DesktopDriverNumber(target_.props.tableType);
        if (!driver) return DBIERR_NOTSUPPORTED;
        CopyStructure structure;
        if (DBIResult rc = structure.Build(target_.cursor, name_, driver)) return rc;
        if (DBIResult rc = DbiCreateTable(db, 1, structure.Desc())) return rc;
        return DbiOpenTable(db, name_, target_.props.tableType, nullptr, nullptr, 0, OPEN_READWRITE,
                            SHARE_EXCLUSIVE, target_.props.translateMode, 0, nullptr, table_.Out());
    }
    const char* name_;
    const Side& target_;
    OwnedCursor table_;
};

} // namespace
} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult)
DbiBatchMoveQuery(BATTblDesc* srcDesc, CursorObj* srcCursor, BATTblDesc* dstDesc,
                  CursorObj* dstCursor, std::uint32_t mode, std::uint16_t mapCount,
                  std::uint16_t* map, const char* indexName, const char* indexTag,
                  std::uint16_t indexId, const char* keyViolName, const char* problemName,
                  const char* changedName, std::uint32_t* problemCount, std::uint32_t* notWritten,
                  std::uint32_t* changedCount, std::uint32_t abortOnProblem,
                  std::uint32_t abortOnKeyViol, std::uint32_t* recordCount,
                  std::uint32_t transliterate, CursorObj* copyCursor,
                  std::uint32_t* copyCount) try {
    if (srcDesc || dstDesc || mode != kMoveAppend || indexName || indexTag || indexId ||
        problemName || changedName || problemCount || changedCount || abortOnProblem ||
        abortOnKeyViol || recordCount || transliterate)
        return DBIERR_INVALIDPARAM;
    if (!srcCursor || !dstCursor || (mapCount && !map)) return DBIERR_INVALIDPARAM;
    if (keyViolName && std::strlen(keyViolName) >= DBI_PATH_LEN) return DBIERR_INVALIDPARAM;
    Side target;
    if (DBIResult rc = target.Read(dstCursor)) return rc;
    MoveOptions o;
    if (mapCount) o.map.assign(map, map + mapCount);
    std::uint32_t copied = 0, refused = 0;
    if (copyCursor)
        o.written = [&](void* record) {
            DBIResult rc = AppendRecordTo(dstCursor, record, copyCursor);
            copied += rc == DBIERR_NONE;
            return rc;
        };
    KeyViolations violations(keyViolName, target);
    o.refused = [&](void* record) {
        ++refused;
        return keyViolName ? violations.Add(record) : DBIERR_NONE;
    };
    MoveCounts counts;
    const DBIResult rc = MoveRows(srcCursor, dstCursor, o, counts);
    if (notWritten) *notWritten = refused;
    if (copyCount) *copyCount = copied;
    return rc;
} catch (...) {
    return ExportFault();
}
