// The three descriptor classes through which the framework knows a dialect: DRVMainDesc
// (identifier rules, names, driver properties, the function catalogue), DRVFLDDesc (type
// tables, conversions, comparisons, text and BLOB rules of fields) and DRVMetaDesc (how each
// schema list is read from the catalog and how keys are chosen). DRVDesc is a driver's one
// descriptor object: DRVMainDesc with the driver-wide data and its DRVFLDDesc. Operations sit in
// their fixed slot order; the base implementations are the ones every dialect shares.
#pragma once

#include <cstdint>

#include "ulmex_methods.h"

namespace sqldrv {

struct TableDesc;

// Converts one value between native and logical form.
using ConvertRoutine = DBIResult (*)(const void* source, void* destination, std::int16_t units1,
                                     std::int16_t units2);

// Type table selectors.
inline constexpr std::uint32_t kNativeTypes = 0;
inline constexpr std::uint32_t kLogicalTypes = 1;

class DRVFLDDesc {
public:
    // Slot 0: nonzero for BLOB types (left out of value comparisons and most column lists).
    virtual std::int32_t IsBlobType(const FLDDesc* field);
    virtual std::int32_t IsCacheableBlob(const FLDDesc* field);
    virtual std::int32_t IsAlwaysUpdated(const FLDDesc* field);
    virtual std::int32_t IsSelectable(const FLDDesc* field);
    virtual std::int32_t IsComparable(const FLDDesc* field);
    // Slot 5: rows of the native (0) or logical (1) type table, numbered from 1.
    virtual std::uint16_t TypeCount(std::uint32_t selector);
    virtual const FLDType* TypeTable(std::uint32_t selector);
    virtual const ConvertRoutine* ConvertTable(std::uint32_t direction);
    virtual const FieldCompareRoutine* CompareTable();
    virtual const FieldCompareRoutine* CompareTableNoCase();
    // Slot 10: the logical type of the first native row with that code; 0 when none.
    virtual std::uint16_t NativeToLogical(std::uint16_t nativeCode);
    virtual std::uint16_t LogicalToNative(std::uint32_t flag, std::uint16_t subType,
                                          std::uint16_t logicalType);
    virtual std::uint16_t LogicalTypeClass(std::uint16_t logicalType);
    // Slot 13: the native row (from 1) of the field's TYPE; 0 when none.
    virtual std::uint16_t FindNativeType(const FLDDesc* field);
    virtual std::uint16_t FindLogicalType(std::uint32_t preferredOnly, const FLDDesc* field);
    virtual DBIResult LogicalFieldDesc(FLDDesc* out, const FLDDesc* source, std::uint16_t row);
    virtual DBIResult NativeFieldDesc(FLDDesc* out, const FLDDesc* source, std::uint16_t row);
    virtual DBIResult UnitsFromLength(FLDDesc* field);
    virtual DBIResult LengthFromUnits(FLDDesc* field);
    virtual DBIResult ColumnTypeText(char* out, const FLDDesc* field, std::uint32_t nullMode);
    // Slot 20: the routine converting one value of the field (direction 0 to the engine).
    virtual DBIResult GetConvertRoutine(ConvertRoutine* routine, std::uint32_t bcd,
                                        std::uint32_t direction, const FLDDesc* field);
    virtual DBIResult ConvertValue(void* destination, const void* source, std::uint32_t direction,
                                   const FLDDesc* field);
    // Slot 22: 0x2710 for row 0, 0x2A04 when the dialect has no routine for the row.
    virtual DBIResult GetCompareRoutine(std::uint32_t* reserved, FieldCompareRoutine* routine,
                                        std::uint32_t noCase, std::uint16_t row);
    virtual std::int32_t CompareFieldValues(std::uint16_t length, const void* record1,
                                            const FLDDesc* field1, const void* record2,
                                            const FLDDesc* field2, void* ld);
    // Slot 24: NULL is an indicator of -1; two NULLs are equal, a NULL sorts before a value
    // unless nullsOrder is set; two values compare as the row's routine on (value 2, value 1).
    virtual std::int32_t CompareValues(std::uint16_t length, std::int16_t null1, const void* value1,
                                       std::int16_t null2, const void* value2, const FLDDesc* field,
                                       void* ld);
    virtual void TerminateText(void* record, std::uint16_t length, const FLDDesc* field);
    virtual void PadText(void* record, char fill, std::uint16_t length, const FLDDesc* field);
    virtual void BlankValue(void* record, const FLDDesc* field);
    virtual std::int32_t IsValidValue(const void* value, std::uint16_t nativeCode);
    // Slot 29: the lowest and highest single characters (1-255) of ld's order; 0 and 255
    // without one.
    virtual void CharRange(std::uint32_t ignored, std::uint8_t* highest, std::uint8_t* lowest,
                           void* ld);
    virtual DBIResult BlobChunkInfo(std::int32_t* loadAtOnce, std::uint32_t* kind,
                                    std::uint32_t* pieceSize, std::uint16_t row, DbObj* db);
    virtual DBIResult CheckBlobWrite(const void* value);
    virtual DBIResult GetNullIndicator(std::int32_t* reserved, std::int32_t* length,
                                       std::uint32_t ignored, const void* record,
                                       const FLDDesc* field);
    virtual DBIResult BlobDefaultLength(std::int32_t* reserved, std::uint32_t* length,
                                        std::int32_t isBlob, std::uint32_t given,
                                        const FLDDesc* field, std::uint32_t ignored);
    virtual DBIResult PrepareBlobRead(std::uint32_t a, std::uint32_t b, std::uint32_t c,
                                      std::uint32_t d, std::uint32_t e, std::uint32_t f);
    virtual DBIResult AfterFieldDescs(FLDDesc* fields, std::uint16_t count);

    std::int32_t nullsOrder = 0;  // set: a NULL compares above a value
    std::int32_t nameWriting = 0; // set: field names in generated SQL go through CopyNameIfAny

protected:
    ~DRVFLDDesc() = default;
};

class DRVMainDesc {
public:
    // Slot 0: nonzero makes CheckIdentifier apply its character and reserved-word rules.
    virtual std::int32_t IsAvailable() = 0;
    // Slot 1: validates one name part, or with an output repairs it into out; 0x2736.
    virtual DBIResult CheckIdentifier(char* repaired, const char* name, void* ld) = 0;
    // Slot 2: 0 when the two names denote the same object.
    virtual std::int32_t CompareNames(const char* first, const char* second, std::int32_t a,
                                      std::int32_t b) = 0;
    virtual DBIResult CopyName(char* out, const char* name) = 0;
    // Slot 4: owner and name at the first point, each a new engine allocation the caller
    // frees; *owner untouched without a point; 0x2501.
    virtual DBIResult SplitOwnerName(char** name, char** owner, const char* text) = 0;
    virtual DBIResult CheckNameLength(std::uint32_t ignored, const char* name) = 0;
    virtual DBIResult CopyNameIfAny(char* out, const char* name) = 0;
    // Slot 7: driver-level properties for the database's property entry; 0x3001 for others.
    virtual DBIResult GetDriverProperty(void* value, std::uint32_t property, DbObj* db) = 0;
    virtual DBIResult GetFunctionList(void** rows, std::uint16_t* count, DbObj* db) = 0;
    virtual DBIResult GetFunctionArgs(void** rows, std::uint16_t* count, std::uint16_t category,
                                      const char* function, DbObj* db) = 0;
    virtual DBIResult CheckPathLength(const char* name, DbObj* db) = 0;

protected:
    ~DRVMainDesc() = default;
};

// A driver's descriptor: the base DRVMainDesc operations over the driver-wide data. The
// dialect makes one static instance and fills the data.
class DRVDesc : public DRVMainDesc {
public:
    std::int32_t IsAvailable() override;
    DBIResult CheckIdentifier(char* repaired, const char* name, void* ld) override;
    std::int32_t CompareNames(const char* first, const char* second, std::int32_t a,
                              std::int32_t b) override;
    DBIResult CopyName(char* out, const char* name) override;
    DBIResult SplitOwnerName(char** name, char** owner, const char* text) override;
    DBIResult CheckNameLength(std::uint32_t ignored, const char* name) override;
    DBIResult CopyNameIfAny(char* out, const char* name) override;
    DBIResult GetDriverProperty(void* value, std::uint32_t property, DbObj* db) override;
    DBIResult GetFunctionList(void** rows, std::uint16_t* count, DbObj* db) override;
    DBIResult GetFunctionArgs(void** rows, std::uint16_t* count, std::uint16_t category,
                              const char* function, DbObj* db) override;
    DBIResult CheckPathLength(const char* name, DbObj* db) override;

    // The type name is the text at the start of the driver type record.
    const char* TypeName() const { return typeRecord->name; }

    DrvObj* driver = nullptr; // set at the end of SqlDrvInit
    const DRVType* typeRecord = nullptr;
    const DRVCapabilities* capabilities = nullptr;
    std::uint16_t tableTypeCount = 0;
    const TBLType* tableTypes = nullptr;
    std::uint16_t indexTypeCount = 0;
    const IDXType* indexTypes = nullptr;
    std::int32_t rowsAffected = 0;
    std::uint16_t maxIdentifier = 0;
    std::int32_t ddlInTransaction = 0;
    std::int32_t viewCheckOnDelete = 0;
    const char* firstChars = "";
    const char* nameChars = "";
    const char* nameQuotes = ""; // the opening and closing characters of a quoted name
    const char* const* reservedWords = nullptr; // null-terminated
    std::uint8_t asyncExecution = 0;
    std::int32_t noQueryFallback = 0;
    std::int32_t statementFlag = 0;
    std::int32_t writerFlag = 0;
    std::int32_t procParamNames = 0;
    DRVFLDDesc* fld = nullptr;

protected:
    ~DRVDesc() = default;
};

// List kinds of the catalog operations.
enum ListKind : std::uint32_t {
    kListFiles = 0,
    kListTablesExtSystem = 1,
    kListTablesExt = 2,
    kListTablesSystem = 3,
    kListTables = 4,
    kListTableInfo = 5,
    kListIndexes = 6,
    kListFields = 7,
    kListLogicalFields = 8,
    kListValChecks = 9,
    kListRefChecks = 10,
    kListFamily = 11,
    kListCount = 12, // one 32-bit value
    kListParameters = 13,
    kListProcedures = 14,
    kListProceduresSystem = 15,
    kListObject = 16,
};

// Converts one fetched catalog row into one list element (phase 1).
using RowConverter = DBIResult (*)(void* element, const void* row, const FLDDesc* columns,
                                   std::uint16_t columnCount, DbObj* db, TableDesc* table);

// The base serves no list: a dialect answers for the lists it reads from its catalog.
class DRVMetaDesc {
public:
    // Slot 0: the driver type name of in-memory answer tables and schema cursors.
    virtual void AnswerDriverName(char* name) = 0;
    // Slot 1: whether the dialect takes part in a phase of a list (0 builds it, 1 reads it by
    // catalog SQL, 2 and 3 post-process elements and the list). Base: 0.
    virtual std::int32_t IsListServed(DbObj* db, std::uint32_t phase, std::uint32_t kind);
    // Slot 2: bit k set when list kind k must be loaded first. Base: 0.
    virtual std::uint16_t ListFlags(std::uint32_t kind);
    // Slot 3. Base: 0x3001.
    virtual DBIResult BuildList(void** rows, std::uint16_t* count, std::uint16_t* secondCount,
                                std::uint32_t kind, TableDesc* table);
    // Slot 4: a new SELECT text the caller frees with _OsFree, or null. Base: null.
    virtual char* BuildCatalogSql(const void* patternOrTable, std::uint32_t phase,
                                  std::uint32_t kind, DbObj* db);
    // Slot 5: the phase's row routine, or null. Base: null.
    virtual void* GetRowConverter(std::uint32_t phase, std::uint32_t kind);
    // Slots 6 to 11: keys and record sources. Base: no unique index, no key (kind 3), source
    // kind 1, no refusal.
    virtual DBIResult FirstUniqueIndex(IDXDesc** index, TableDesc* table);
    virtual DBIResult PreferredKey(IDXDesc** index, std::int32_t* realIndex, TableDesc* table);
    virtual DBIResult TableKeyKind(std::int32_t* kind, std::int32_t* second, TableDesc* table);
    virtual DBIResult SourceKindForIndex(std::int32_t* kind, const char* index, TableDesc* table);
    virtual DBIResult SourceKind(std::int32_t* kind, TableDesc* table);
    virtual DBIResult OpenRefusal(std::uint16_t* code, TableDesc* table);

protected:
    ~DRVMetaDesc() = default;
};

// Name kinds of the validation.
inline constexpr std::uint32_t kNameTable = 0;
inline constexpr std::uint32_t kNameField = 1;
inline constexpr std::uint32_t kNameIndex = 2;

// The first character of "_.-$!#@&%xXaA01" that set contains; 0 when none.
char PickReplacementChar(const char* set);
// One name part with the database's language driver; a failure answers the kind's code
// (0x2737 table, 0x2736 field, 0x2726 index). repaired (when given) holds DBI_PATH_LEN bytes.
DBIResult ValidateName(DbObj* db, std::uint32_t kind, const char* name, char* repaired);
// An owner part and a name part split at the first point (blanks around it dropped), or one
// part without a point; the repaired form is owner, point and name.
DBIResult ValidateObjectName(DbObj* db, std::uint32_t kind, const char* name, char* repaired);
// The same rules for a given descriptor and language driver (no database needed).
DBIResult ValidateObjectNameWith(DRVDesc* desc, void* ld, std::uint32_t kind, const char* name,
                                 char* repaired);
// A logical type or a native code as the operand class of the filter translator.
std::uint16_t GetTypeClass(DRVFLDDesc* fld, std::uint16_t type);

} // namespace sqldrv
