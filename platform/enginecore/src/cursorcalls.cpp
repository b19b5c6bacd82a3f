// The public cursor calls: each reaches one slot of the top cursor object.
#include "core.h"

using namespace ulx;

ULX_CORE(DBIResult) DbiGetCursorProps(CursorObj* c, CURProps* props) try {
    return UlxGetCursorProps(c, props);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetFieldDescs(CursorObj* c, FLDDesc* descs) try {
    return UlxGetFieldDescs(c, descs);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiGetNextRecord(CursorObj* c, std::uint32_t lock, void* record, RECProps* p) try {
    return UlxGetNextRecord(c, lock, record, p);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetRecord(CursorObj* c, std::uint32_t lock, void* record, RECProps* p) try {
    return UlxGetCurrentRecord(c, lock, record, p);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiInitRecord(CursorObj* c, void* record) try {
    return UlxInitRecord(c, record);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiInsertRecord(CursorObj* c, std::uint32_t lock, void* record) try {
    return UlxInsertRecord(c, lock, record, 0, nullptr);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiAppendRecord(CursorObj* c, void* record) try {
    return UlxAppendRecord(c, record);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiDeleteRecord(CursorObj* c, void* record) try {
    return UlxDeleteRecord(c, record);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiModifyRecord(CursorObj* c, void* record, std::uint32_t unlockAfter) try {
    return UlxModifyRecord(c, record, 0, unlockAfter, nullptr);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiSetToBegin(CursorObj* c) try { return UlxSetToBegin(c); } catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiSwitchToIndex(CursorObj** c, const char* name, const char* tag, std::uint16_t id,
                 std::uint32_t stay) try {
    if (!c) return DBIERR_INVALIDPARAM;
    CursorObj* out = nullptr;
    const DBIResult rc = UlxSwitchToIndex(*c, name, tag, id, stay, &out);
    if (rc == DBIERR_NONE && LiveCursor(out)) *c = out;
    return rc;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) DbiGetIndexDesc(CursorObj* c, std::uint16_t n, IDXDesc* desc) try {
    return UlxGetIndexDesc(c, n, desc);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetIndexDescs(CursorObj* c, IDXDesc* descs) try {
    return UlxGetIndexDescs(c, descs);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiSetRange(CursorObj* c, std::uint32_t direct, std::uint16_t lowCount, std::uint16_t lowLength,
            void* low, std::uint32_t lowIncl, std::uint16_t highCount, std::uint16_t highLength,
            void* high, std::uint32_t highIncl) try {
    return UlxSetRange(c, direct, lowCount, lowLength, low, lowIncl, highCount, highLength, high,
                       highIncl);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetRecordCount(CursorObj* c, std::int32_t* count) try {
    return UlxGetRecordCount(c, count);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetExactRecordCount(CursorObj* c, std::int32_t* count) try {
    return UlxGetExactRecordCount(c, count);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiGetField(CursorObj* c, std::uint16_t field, void* record, void* value,
            std::uint32_t* blank) try {
    return UlxGetField(c, field, record, value, blank);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiPutField(CursorObj* c, std::uint16_t field, void* record, void* value) try {
    return UlxPutField(c, field, record, value);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiReadBlock(CursorObj* c, std::uint32_t* count, void* buffer) try {
    return UlxReadBlock(c, count, buffer, 0, 0);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiOpenBlob(CursorObj* c, void* record, std::uint16_t field, std::uint32_t mode) try {
    return UlxOpenBlob(c, record, field, mode);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiGetBlobSize(CursorObj* c, void* record, std::uint16_t field, std::uint32_t* size) try {
    return UlxGetBlobSize(c, record, field, size);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiGetBlob(CursorObj* c, void* record, std::uint16_t field, std::uint32_t offset,
           std::uint32_t length, void* buffer, std::uint32_t* read) try {
    return UlxGetBlob(c, record, field, offset, length, buffer, read);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiPutBlob(CursorObj* c, void* record, std::uint16_t field, std::uint32_t offset,
           std::uint32_t length, void* buffer) try {
    return UlxPutBlob(c, record, field, offset, length, buffer);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiTruncateBlob(CursorObj* c, void* record, std::uint16_t field, std::uint32_t length) try {
    return UlxTruncateBlob(c, record, field, length);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiFreeBlob(CursorObj* c, void* record, std::uint16_t field) try {
    return UlxFreeBlob(c, record, field);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetVchkDesc(CursorObj* c, std::uint16_t n, VCHKDesc* desc) try {
    return UlxGetValidityCheckDesc(c, n, desc);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetRintDesc(CursorObj* c, std::uint16_t n, RINTDesc* desc) try {
    return UlxGetRefIntegrityDesc(c, n, desc);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiEmptyTable(CursorObj* c) try { return UlxEmptyTable(c); } catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetLdObj(CursorObj* c, void** ld) try {
    return UlxGetCursorLanguageDriver(c, ld);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiSetFieldMap(CursorObj* c, std::uint16_t count, FLDDesc* descs) try {
    return UlxSetFieldMap(c, count, descs);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiAddFilter(CursorObj* c, std::uint32_t clientData, std::uint16_t priority, std::uint32_t canAbort,
             void* expression, void* callback, void** filter) try {
    return UlxAddCursorFilter(c, clientData, priority, canAbort, expression, callback, filter);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiDropFilter(CursorObj* c, void* filter) try {
    return UlxDropCursorFilter(c, filter);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiActivateFilter(CursorObj* c, void* filter) try {
    return UlxActivateCursorFilter(c, filter);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiDeactivateFilter(CursorObj* c, void* filter) try {
    return UlxDeactivateCursorFilter(c, filter);
} catch (...) {
    return ExportFault();
}
