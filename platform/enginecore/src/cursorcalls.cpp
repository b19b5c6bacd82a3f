// The public cursor calls: each reaches one slot of the top cursor object.
#include "core.h"

using namespace ulx;

ULX_CORE(DBIResult) DbiGetCursorProps(CursorObj* c, CURProps* props) {
    return UlxGetCursorProps(c, props);
}
ULX_CORE(DBIResult) DbiGetFieldDescs(CursorObj* c, FLDDesc* descs) {
    return UlxGetFieldDescs(c, descs);
}
ULX_CORE(DBIResult) DbiGetNextRecord(CursorObj* c, std::uint32_t lock, void* record, RECProps* p) {
    return UlxGetNextRecord(c, lock, record, p);
}
ULX_CORE(DBIResult) DbiGetRecord(CursorObj* c, std::uint32_t lock, void* record, RECProps* p) {
    return UlxGetCurrentRecord(c, lock, record, p);
}
ULX_CORE(DBIResult) DbiInitRecord(CursorObj* c, void* record) {
    return UlxInitRecord(c, record);
}
ULX_CORE(DBIResult) DbiInsertRecord(CursorObj* c, std::uint32_t lock, void* record) {
    return UlxInsertRecord(c, lock, record, 0, nullptr);
}
ULX_CORE(DBIResult) DbiAppendRecord(CursorObj* c, void* record) {
    return UlxAppendRecord(c, record);
}
ULX_CORE(DBIResult) DbiDeleteRecord(CursorObj* c, void* record) {
    return UlxDeleteRecord(c, record);
}
ULX_CORE(DBIResult) DbiModifyRecord(CursorObj* c, void* record, std::uint32_t unlockAfter) {
    return UlxModifyRecord(c, record, 0, unlockAfter, nullptr);
}
ULX_CORE(DBIResult) DbiSetToBegin(CursorObj* c) {
    return UlxSetToBegin(c);
}

ULX_CORE(DBIResult)
DbiSwitchToIndex(CursorObj** c, const char* name, const char* tag, std::uint16_t id,
                 std::uint32_t stay) {
    if (!c) return DBIERR_INVALIDPARAM;
    CursorObj* out = nullptr;
    const DBIResult rc = UlxSwitchToIndex(*c, name, tag, id, stay, &out);
    if (rc == DBIERR_NONE && PlausibleCursor(out)) *c = out;
    return rc;
}

ULX_CORE(DBIResult) DbiGetIndexDesc(CursorObj* c, std::uint16_t n, IDXDesc* desc) {
    return UlxGetIndexDesc(c, n, desc);
}
ULX_CORE(DBIResult) DbiGetIndexDescs(CursorObj* c, IDXDesc* descs) {
    return UlxGetIndexDescs(c, descs);
}
ULX_CORE(DBIResult)
DbiSetRange(CursorObj* c, std::uint32_t direct, std::uint16_t lowCount, std::uint16_t lowLength,
            void* low, std::uint32_t lowIncl, std::uint16_t highCount, std::uint16_t highLength,
            void* high, std::uint32_t highIncl) {
    return UlxSetRange(c, direct, lowCount, lowLength, low, lowIncl, highCount, highLength, high,
                       highIncl);
}
ULX_CORE(DBIResult) DbiGetRecordCount(CursorObj* c, std::int32_t* count) {
    return UlxGetRecordCount(c, count);
}
ULX_CORE(DBIResult) DbiGetExactRecordCount(CursorObj* c, std::int32_t* count) {
    return UlxGetExactRecordCount(c, count);
}

ULX_CORE(DBIResult) DbiCloseCursor(CursorObj** c) {
    if (!c) return DBIERR_INVALIDPARAM;
    if (PlausibleCursor(*c)) ForgetLinksOf(*c);
    const DBIResult rc = UlxCloseCursor(*c);
    if (rc != DBIERR_INVALIDPARAM) *c = nullptr;
    return rc;
}

ULX_CORE(DBIResult)
DbiGetField(CursorObj* c, std::uint16_t field, void* record, void* value, std::uint32_t* blank) {
    return UlxGetField(c, field, record, value, blank);
}
ULX_CORE(DBIResult) DbiPutField(CursorObj* c, std::uint16_t field, void* record, void* value) {
    return UlxPutField(c, field, record, value);
}
ULX_CORE(DBIResult) DbiReadBlock(CursorObj* c, std::uint32_t* count, void* buffer) {
    return UlxReadBlock(c, count, buffer, 0, 0);
}
ULX_CORE(DBIResult)
DbiOpenBlob(CursorObj* c, void* record, std::uint16_t field, std::uint32_t mode) {
    return UlxOpenBlob(c, record, field, mode);
}
ULX_CORE(DBIResult)
DbiGetBlobSize(CursorObj* c, void* record, std::uint16_t field, std::uint32_t* size) {
    return UlxGetBlobSize(c, record, field, size);
}
ULX_CORE(DBIResult)
DbiGetBlob(CursorObj* c, void* record, std::uint16_t field, std::uint32_t offset,
           std::uint32_t length, void* buffer, std::uint32_t* read) {
    return UlxGetBlob(c, record, field, offset, length, buffer, read);
}
ULX_CORE(DBIResult)
DbiPutBlob(CursorObj* c, void* record, std::uint16_t field, std::uint32_t offset,
           std::uint32_t length, void* buffer) {
    return UlxPutBlob(c, record, field, offset, length, buffer);
}
ULX_CORE(DBIResult)
DbiTruncateBlob(CursorObj* c, void* record, std::uint16_t field, std::uint32_t length) {
    return UlxTruncateBlob(c, record, field, length);
}
ULX_CORE(DBIResult) DbiFreeBlob(CursorObj* c, void* record, std::uint16_t field) {
    return UlxFreeBlob(c, record, field);
}
ULX_CORE(DBIResult) DbiGetVchkDesc(CursorObj* c, std::uint16_t n, VCHKDesc* desc) {
    return UlxGetValidityCheckDesc(c, n, desc);
}
ULX_CORE(DBIResult) DbiGetRintDesc(CursorObj* c, std::uint16_t n, RINTDesc* desc) {
    return UlxGetRefIntegrityDesc(c, n, desc);
}
ULX_CORE(DBIResult) DbiEmptyTable(CursorObj* c) {
    return UlxEmptyTable(c);
}
ULX_CORE(DBIResult) DbiGetLdObj(CursorObj* c, void** ld) {
    return UlxGetCursorLanguageDriver(c, ld);
}
ULX_CORE(DBIResult) DbiSetFieldMap(CursorObj* c, std::uint16_t count, FLDDesc* descs) {
    return UlxSetFieldMap(c, count, descs);
}
ULX_CORE(DBIResult)
DbiAddFilter(CursorObj* c, std::uint32_t clientData, std::uint16_t priority, std::uint32_t canAbort,
             void* expression, void* callback, void** filter) {
    return UlxAddCursorFilter(c, clientData, priority, canAbort, expression, callback, filter);
}
ULX_CORE(DBIResult) DbiDropFilter(CursorObj* c, void* filter) {
    return UlxDropCursorFilter(c, filter);
}
ULX_CORE(DBIResult) DbiActivateFilter(CursorObj* c, void* filter) {
    return UlxActivateCursorFilter(c, filter);
}
ULX_CORE(DBIResult) DbiDeactivateFilter(CursorObj* c, void* filter) {
    return UlxDeactivateCursorFilter(c, filter);
}

ULX_CORE(DBIResult)
DbiGetProp(void* object, std::uint32_t prop, void* buffer, std::uint16_t size,
           std::uint16_t* length) {
    auto* c = static_cast<CursorObj*>(object);
    if (PlausibleCursor(c) && c->kind == OBJ_CURSOR)
        return UlxGetProp(c, prop, buffer, size, length);
    return DatabaseGetProp(static_cast<DbObj*>(object), prop, buffer, size, length);
}

ULX_CORE(DBIResult) DbiSetProp(void* object, std::uint32_t prop, std::uint32_t value) {
    auto* c = static_cast<CursorObj*>(object);
    if (PlausibleCursor(c) && c->kind == OBJ_CURSOR) return UlxSetProp(c, prop, value, 0);
    return DatabaseSetProp(static_cast<DbObj*>(object), prop, value);
}
