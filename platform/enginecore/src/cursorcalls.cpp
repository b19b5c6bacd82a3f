// The public cursor calls: each reaches one slot of the top cursor object.
#include "core.h"
#include "dispatch.h"

using namespace ulx;

ULX_CORE(DBIResult) DbiGetCursorProps(CursorObj* c, CURProps* props) try {
    return ULX_DISPATCH(GetCursorProps, c, props);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetFieldDescs(CursorObj* c, FLDDesc* descs) try {
    return ULX_DISPATCH(GetFieldDescs, c, descs);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiGetNextRecord(CursorObj* c, std::uint32_t lock, void* record, RECProps* p) try {
    return ULX_DISPATCH(GetNextRecord, c, lock, record, p);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetRecord(CursorObj* c, std::uint32_t lock, void* record, RECProps* p) try {
    return ULX_DISPATCH(GetCurrentRecord, c, lock, record, p);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiInitRecord(CursorObj* c, void* record) try {
    return ULX_DISPATCH(InitRecord, c, record);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiInsertRecord(CursorObj* c, std::uint32_t lock, void* record) try {
    return ULX_DISPATCH(InsertRecord, c, lock, record, 0, nullptr);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiAppendRecord(CursorObj* c, void* record) try {
    return ULX_DISPATCH(AppendRecord, c, record);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiDeleteRecord(CursorObj* c, void* record) try {
    return ULX_DISPATCH(DeleteRecord, c, record);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiModifyRecord(CursorObj* c, void* record, std::uint32_t unlockAfter) try {
    return ULX_DISPATCH(ModifyRecord, c, record, 0, unlockAfter, nullptr);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiSetToBegin(CursorObj* c) try {
    return ULX_DISPATCH(SetToBegin, c);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiSwitchToIndex(CursorObj** c, const char* name, const char* tag, std::uint16_t id,
                 std::uint32_t stay) try {
    if (!c) return DBIERR_INVALIDPARAM;
    CursorObj* out = nullptr;
    const DBIResult rc = ULX_DISPATCH(SwitchToIndex, *c, name, tag, id, stay, &out);
    if (rc == DBIERR_NONE && LiveCursor(out)) *c = out;
    return rc;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) DbiGetIndexDesc(CursorObj* c, std::uint16_t n, IDXDesc* desc) try {
    return ULX_DISPATCH(GetIndexDesc, c, n, desc);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetIndexDescs(CursorObj* c, IDXDesc* descs) try {
    return ULX_DISPATCH(GetIndexDescs, c, descs);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiSetRange(CursorObj* c, std::uint32_t direct, std::uint16_t lowCount, std::uint16_t lowLength,
            void* low, std::uint32_t lowIncl, std::uint16_t highCount, std::uint16_t highLength,
            void* high, std::uint32_t highIncl) try {
    return ULX_DISPATCH(SetRange, c, direct, lowCount, lowLength, low, lowIncl, highCount,
                        highLength, high, highIncl);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetRecordCount(CursorObj* c, std::int32_t* count) try {
    return ULX_DISPATCH(GetRecordCount, c, count);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetExactRecordCount(CursorObj* c, std::int32_t* count) try {
    return ULX_DISPATCH(GetExactRecordCount, c, count);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiGetField(CursorObj* c, std::uint16_t field, void* record, void* value,
            std::uint32_t* blank) try {
    return ULX_DISPATCH(GetField, c, field, record, value, blank);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiPutField(CursorObj* c, std::uint16_t field, void* record, void* value) try {
    return ULX_DISPATCH(PutField, c, field, record, value);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiReadBlock(CursorObj* c, std::uint32_t* count, void* buffer) try {
    return ULX_DISPATCH(ReadBlock, c, count, buffer, 0, 0);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiOpenBlob(CursorObj* c, void* record, std::uint16_t field, std::uint32_t mode) try {
    return ULX_DISPATCH(OpenBlob, c, record, field, mode);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiGetBlobSize(CursorObj* c, void* record, std::uint16_t field, std::uint32_t* size) try {
    return ULX_DISPATCH(GetBlobSize, c, record, field, size);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiGetBlob(CursorObj* c, void* record, std::uint16_t field, std::uint32_t offset,
           std::uint32_t length, void* buffer, std::uint32_t* read) try {
    return ULX_DISPATCH(GetBlob, c, record, field, offset, length, buffer, read);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiPutBlob(CursorObj* c, void* record, std::uint16_t field, std::uint32_t offset,
           std::uint32_t length, void* buffer) try {
    return ULX_DISPATCH(PutBlob, c, record, field, offset, length, buffer);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiTruncateBlob(CursorObj* c, void* record, std::uint16_t field, std::uint32_t length) try {
    return ULX_DISPATCH(TruncateBlob, c, record, field, length);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiFreeBlob(CursorObj* c, void* record, std::uint16_t field) try {
    return ULX_DISPATCH(FreeBlob, c, record, field);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetVchkDesc(CursorObj* c, std::uint16_t n, VCHKDesc* desc) try {
    return ULX_DISPATCH(GetValidityCheckDesc, c, n, desc);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetRintDesc(CursorObj* c, std::uint16_t n, RINTDesc* desc) try {
    return ULX_DISPATCH(GetRefIntegrityDesc, c, n, desc);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiEmptyTable(CursorObj* c) try {
    return ULX_DISPATCH(EmptyTable, c);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiGetLdObj(CursorObj* c, void** ld) try {
    return ULX_DISPATCH(GetCursorLanguageDriver, c, ld);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiSetFieldMap(CursorObj* c, std::uint16_t count, FLDDesc* descs) try {
    return ULX_DISPATCH(SetFieldMap, c, count, descs);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult)
DbiAddFilter(CursorObj* c, std::uint32_t clientData, std::uint16_t priority, std::uint32_t canAbort,
             void* expression, void* callback, void** filter) try {
    return ULX_DISPATCH(AddCursorFilter, c, clientData, priority, canAbort, expression, callback,
                        filter);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiDropFilter(CursorObj* c, void* filter) try {
    return ULX_DISPATCH(DropCursorFilter, c, filter);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiActivateFilter(CursorObj* c, void* filter) try {
    return ULX_DISPATCH(ActivateCursorFilter, c, filter);
} catch (...) {
    return ExportFault();
}
ULX_CORE(DBIResult) DbiDeactivateFilter(CursorObj* c, void* filter) try {
    return ULX_DISPATCH(DeactivateCursorFilter, c, filter);
} catch (...) {
    return ExportFault();
}
