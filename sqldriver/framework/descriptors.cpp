/*
 * Gives SQL dialects default behaviour for field types, identifiers and catalog lists, and
 * validates object names on top of it. Type lookups walk the tables a dialect returns from
 * TypeTable and TypeCount, and the row number they find, counted from 1, leads to a compare
 * routine. Names pass from the validation functions through CheckPart to the descriptor's virtual
 * CheckIdentifier, whose failure code is then replaced according to the kind of name. The base
 * holds no tables and refuses many operations, so a dialect overrides what it supports. The
 * descriptor's limits and character sets must be filled in before names are checked.
 */
#include "descriptors.h"

#include <cstring>

#include "driver.h"
#include "drvcodes.h"

namespace sqldrv {

// ---- DRVFLDDesc base operations ---------------------------------------------------------------

std::int32_t DRVFLDDesc::IsBlobType(const FLDDesc* field) {
    return field->type == FLD_BLOB;
}
std::int32_t DRVFLDDesc::IsCacheableBlob(const FLDDesc*) {
    return 0;
}
std::int32_t DRVFLDDesc::IsAlwaysUpdated(const FLDDesc*) {
    return 0;
}
// Goes through the virtual IsBlobType, so a dialect that overrides that one test changes the
// answer here and in IsComparable too.
std::int32_t DRVFLDDesc::IsSelectable(const FLDDesc* field) {
    return !IsBlobType(field);
}
std::int32_t DRVFLDDesc::IsComparable(const FLDDesc* field) {
    return !IsBlobType(field);
}
// A count of 0 keeps the lookup loops from touching the null TypeTable. A dialect has to override
// both together, with the count matching the rows for each selector.
std::uint16_t DRVFLDDesc::TypeCount(std::uint32_t) {
    return 0;
}
const FLDType* DRVFLDDesc::TypeTable(std::uint32_t) {
    return nullptr;
}
const ConvertRoutine* DRVFLDDesc::ConvertTable(std::uint32_t) {
    return nullptr;
}
const FieldCompareRoutine* DRVFLDDesc::CompareTable() {
    return nullptr;
}
const FieldCompareRoutine* DRVFLDDesc::CompareTableNoCase() {
    return nullptr;
}

std::uint16_t DRVFLDDesc::NativeToLogical(std::uint16_t nativeCode) {
    const FLDType* rows = TypeTable(kNativeTypes);
    for (std::uint16_t i = 0, n = TypeCount(kNativeTypes); i < n; ++i)
        if (rows[i].nativeType == nativeCode) return rows[i].logicalType;
    return 0;
}

// Flag 0 searches the logical table and falls back to the first row of the type when no subtype
// matches. Any other flag searches the native table and accepts only an exact subtype, giving 0
// otherwise.
std::uint16_t DRVFLDDesc::LogicalToNative(std::uint32_t flag, std::uint16_t subType,
                                          std::uint16_t logicalType) {
    const std::uint32_t selector = flag == 0 ? kLogicalTypes : kNativeTypes;
    const FLDType* rows = TypeTable(selector);
    const FLDType* firstOfType = nullptr;
    for (std::uint16_t i = 0, n = TypeCount(selector); i < n; ++i) {
        if (rows[i].logicalType != logicalType) continue;
        if (rows[i].subType == subType) return rows[i].nativeType;
        // Remembers the first row only, so table order decides the fallback. With rows (type 1,
        // subtype 0) and (type 1, subtype 7), a request for subtype 9 under flag 0 gets the native
        // type of the first.
        if (!firstOfType) firstOfType = &rows[i];
    }
    return flag == 0 && firstOfType ? firstOfType->nativeType : 0;
}

std::uint16_t DRVFLDDesc::LogicalTypeClass(std::uint16_t) {
    return 0;
}

// Here field->type holds a native code, not a logical type. The result is a row number for
// GetCompareRoutine, with 0 reserved for "not found", hence the + 1.
std::uint16_t DRVFLDDesc::FindNativeType(const FLDDesc* field) {
    const FLDType* rows = TypeTable(kNativeTypes);
    for (std::uint16_t i = 0, n = TypeCount(kNativeTypes); i < n; ++i)
        if (rows[i].nativeType == field->type) return static_cast<std::uint16_t>(i + 1);
    return 0;
}

// Returns a row number from 1, not a type code. An exact subtype wins even when it comes after
// other rows of the type; failing that, the first row that passed the filters is used.
std::uint16_t DRVFLDDesc::FindLogicalType(std::uint32_t preferredOnly, const FLDDesc* field) {
    constexpr unsigned kPreferred = 8; // the word at byte 98 of a type record
    const FLDType* rows = TypeTable(kLogicalTypes);
    std::uint16_t firstOfType = 0;
    for (std::uint16_t i = 0, n = TypeCount(kLogicalTypes); i < n; ++i) {
        if (rows[i].logicalType != field->type) continue;
        // Rows dropped here cannot become the fallback either, so a preferred-only search may
        // answer 0 although the type has rows.
        if (preferredOnly && rows[i].flags[kPreferred] == 0) continue;
        // A field without a subtype takes the first row that gets this far.
        if (field->subType == 0 || rows[i].subType == field->subType)
            return static_cast<std::uint16_t>(i + 1);
        if (!firstOfType) firstOfType = static_cast<std::uint16_t>(i + 1);
    }
    return firstOfType;
}

DBIResult DRVFLDDesc::LogicalFieldDesc(FLDDesc*, const FLDDesc*, std::uint16_t) {
    return DBIERR_NOTSUPPORTED;
}
DBIResult DRVFLDDesc::NativeFieldDesc(FLDDesc*, const FLDDesc*, std::uint16_t) {
    return DBIERR_NOTSUPPORTED;
}
DBIResult DRVFLDDesc::UnitsFromLength(FLDDesc*) {
    return DBIERR_NOTSUPPORTED;
}
DBIResult DRVFLDDesc::LengthFromUnits(FLDDesc*) {
    return DBIERR_NOTSUPPORTED;
}
DBIResult DRVFLDDesc::ColumnTypeText(char*, const FLDDesc*, std::uint32_t) {
    return DBIERR_NOTSUPPORTED;
}
DBIResult DRVFLDDesc::GetConvertRoutine(ConvertRoutine* routine, std::uint32_t, std::uint32_t,
                                        const FLDDesc*) {
    *routine = nullptr;
    return DBIERR_NOTSUPPORTED;
}

// Note the order: the destination comes first here, but the routine takes the source first. A
// dialect's GetConvertRoutine must set a routine whenever it reports success, because the pointer
// is called without another test.
DBIResult DRVFLDDesc::ConvertValue(void* destination, const void* source, std::uint32_t direction,
                                   const FLDDesc* field) {
    ConvertRoutine routine = nullptr;
    if (DBIResult rc = GetConvertRoutine(&routine, 0, direction, field)) return rc;
    return routine(source, destination, field->units1, field->units2);
}

DBIResult DRVFLDDesc::GetCompareRoutine(std::uint32_t* reserved, FieldCompareRoutine* routine,
                                        std::uint32_t noCase, std::uint16_t row) {
    *routine = nullptr;
    if (reserved) *reserved = 0;
    // Row 0 is what FindNativeType gives for an unknown type, so it gets its own code, apart from
    // a row beyond the table or one without a routine.
    if (row == 0) return DBIERR_INVALIDXLATION;
    if (row > TypeCount(kNativeTypes)) return DBIERR_INTERNAL;
    // Both compare tables run parallel to the native type table: row n uses entry n - 1, so each
    // needs as many entries as TypeCount(kNativeTypes) reports.
    const FieldCompareRoutine* table = noCase ? CompareTableNoCase() : CompareTable();
    *routine = table ? table[row - 1] : nullptr;
    return *routine ? DBIERR_NONE : DBIERR_INTERNAL;
}

// Finds the null indicators and values inside two records and leaves the decision to
// CompareValues. The routine is chosen by field1 alone, so both fields should have the same native
// type.
std::int32_t DRVFLDDesc::CompareFieldValues(std::uint16_t length, const void* record1,
                                            const FLDDesc* field1, const void* record2,
                                            const FLDDesc* field2, void* ld) {
    const std::uint16_t shorter = field1->length < field2->length ? field1->length : field2->length;
    // Keeps the comparison inside both fields: a length of 20 with fields of 10 and 15 bytes
    // becomes 10.
    if (length >= shorter) length = shorter;
    auto at = [](const void* record, std::uint16_t offset) {
        return static_cast<const std::uint8_t*>(record) + offset;
    };
    std::int16_t null1, null2;
    // Copied bytewise because an indicator may sit at any offset in the record, where a direct
    // 16-bit read could be misaligned.
    std::memcpy(&null1, at(record1, field1->nullOffset), sizeof null1);
    std::memcpy(&null2, at(record2, field2->nullOffset), sizeof null2);
    return CompareValues(length, null1, at(record1, field1->offset), null2,
                         at(record2, field2->offset), field1, ld);
}

std::int32_t DRVFLDDesc::CompareValues(std::uint16_t length, std::int16_t null1, const void* value1,
                                       std::int16_t null2, const void* value2, const FLDDesc* field,
                                       void* ld) {
    constexpr std::int16_t kNull = -1;
    if (null1 == kNull && null2 == kNull) return 0;
    if (null1 == kNull) return nullsOrder ? 1 : -1;
    if (null2 == kNull) return nullsOrder ? -1 : 1;
    FieldCompareRoutine routine = nullptr;
    // The result is only an ordering and has no room for an error, so a type without a routine
    // compares as equal. The 0 selects the case-sensitive table.
    if (GetCompareRoutine(nullptr, &routine, 0, FindNativeType(field))) return 0;
    return routine(ld, value2, value1, length);
}

// The terminator is written only if it falls inside the field. In an 11-byte field a length of 10
// puts it in the last byte, while a length of 11 writes nothing.
void DRVFLDDesc::TerminateText(void* record, std::uint16_t length, const FLDDesc* field) {
    if (length < field->length) static_cast<char*>(record)[field->offset + length] = '\0';
}

// Fills from the end of the text up to the field's units and terminates it there. With units1 10,
// a field length of 11 and a text of 4, positions 4 to 9 are filled and position 10 gets the zero.
void DRVFLDDesc::PadText(void* record, char fill, std::uint16_t length, const FLDDesc* field) {
    char* text = static_cast<char*>(record) + field->offset;
    // Leaves one byte for the terminator. A field of length 0 gives -1, which the loop and the
    // test below turn into no write at all.
    const std::int32_t units = field->units1 < field->length ? field->units1 : field->length - 1;
    for (std::int32_t i = length; i < units; ++i) text[i] = fill;
    if (units >= 0) text[units] = '\0';
}

void DRVFLDDesc::BlankValue(void*, const FLDDesc*) {}

std::int32_t DRVFLDDesc::IsValidValue(const void*, std::uint16_t) {
    return 1;
}

void DRVFLDDesc::CharRange(std::uint32_t, std::uint8_t* highest, std::uint8_t* lowest, void* ld) {
    *lowest = 0;
    *highest = 255;
    if (!ld) return;
    char low[2] = {1, 0}, high[2] = {1, 0};
    // Starts at 2 because both candidates already hold 1, and 0 would be an empty string. The
    // strict comparisons keep the lower code when two characters sort as equal.
    for (int c = 2; c <= 255; ++c) {
        const char one[2] = {static_cast<char>(c), 0};
        if (OsLdStrnCmp(ld, one, low, 1) < 0) low[0] = one[0];
        if (OsLdStrnCmp(ld, one, high, 1) > 0) high[0] = one[0];
    }
    *lowest = static_cast<std::uint8_t>(low[0]);
    *highest = static_cast<std::uint8_t>(high[0]);
}

DBIResult DRVFLDDesc::BlobChunkInfo(std::int32_t*, std::uint32_t*, std::uint32_t*, std::uint16_t,
                                    DbObj*) {
    return DBIERR_NOTSUPPORTED;
}
// This hook and others that answer DBIERR_NONE let the operation go on with nothing to do, whereas
// DBIERR_NOTSUPPORTED marks work that a dialect must supply itself.
DBIResult DRVFLDDesc::CheckBlobWrite(const void*) {
    return DBIERR_NONE;
}
DBIResult DRVFLDDesc::GetNullIndicator(std::int32_t*, std::int32_t*, std::uint32_t, const void*,
                                       const FLDDesc*) {
    return DBIERR_NOTSUPPORTED;
}
DBIResult DRVFLDDesc::BlobDefaultLength(std::int32_t*, std::uint32_t*, std::int32_t, std::uint32_t,
                                        const FLDDesc*, std::uint32_t) {
    return DBIERR_NOTSUPPORTED;
}
DBIResult DRVFLDDesc::PrepareBlobRead(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                      std::uint32_t, std::uint32_t) {
    return DBIERR_NONE;
}
DBIResult DRVFLDDesc::AfterFieldDescs(FLDDesc*, std::uint16_t) {
    return DBIERR_NONE;
}

// ---- DRVDesc: the base DRVMainDesc operations -------------------------------------------------

namespace {

bool InSet(const char* set, char c) {
    // strchr also finds the terminating zero, so without the first test '\0' would count as a
    // member of every set.
    return c != '\0' && std::strchr(set, c) != nullptr;
}

// Letters of the language driver are accepted in addition to the set; without a driver only the
// set counts. The cast keeps characters above 127 from turning negative.
bool Allowed(const char* set, char c, void* ld) {
    return InSet(set, c) || (ld && OsLdIsAlpha(ld, static_cast<std::uint8_t>(c)));
}

// Copies at most size - 1 characters and terminates.
void CopyBounded(char* out, std::size_t size, const char* text, std::size_t length) {
    // The size must be at least 1, since size - 1 would wrap around for 0.
    if (length >= size) length = size - 1;
    std::memcpy(out, text, length);
    out[length] = '\0';
}

} // namespace

char PickReplacementChar(const char* set) {
    // The order is the preference: a set holding both '_' and 'X' gives '_'.
    for (const char* c = "_.-$!#@&%xXaA01"; *c; ++c)
        if (InSet(set, *c)) return *c;
    return 0;
}

std::int32_t DRVDesc::IsAvailable() {
    return 1;
}

// Without an output buffer the first broken rule fails the name. With one, the name is shortened
// and its bad characters replaced, and failure remains only for an empty name or when no
// replacement helps. The buffer must hold DBI_PATH_LEN bytes and may contain a partly repaired
// name after a failure.
DBIResult DRVDesc::CheckIdentifier(char* repaired, const char* name, void* ld) {
    if (!name || !*name) {
        if (repaired) *repaired = '\0';
        return DBIERR_INVALIDFIELDNAME;
    }
    std::size_t length = std::strlen(name);
    if (length > maxIdentifier) {
        if (!repaired) return DBIERR_INVALIDFIELDNAME;
        length = maxIdentifier;
    }
    char local[DBI_PATH_LEN];
    char* text = repaired ? repaired : local;
    CopyBounded(text, DBI_PATH_LEN, name, length);
    // Descriptors that answer 0 here check only for an empty or overlong name.
    if (!IsAvailable()) return DBIERR_NONE;
    for (std::size_t i = 0; text[i]; ++i) {
        const char* set = i == 0 ? firstChars : nameChars;
        if (Allowed(set, text[i], ld)) continue;
        const char replacement = repaired ? PickReplacementChar(set) : 0;
        if (!replacement) return DBIERR_INVALIDFIELDNAME;
        // With a limit of 5 and sets of letters and '_', "my col" is first cut to "my co" and then
        // becomes "my_co".
        text[i] = replacement;
    }
    for (const char* const* word = reservedWords; word && *word; ++word) {
        if (!EqualNoCase(text, *word)) continue;
        const char replacement = repaired ? PickReplacementChar(nameChars) : 0;
        if (!replacement) return DBIERR_INVALIDFIELDNAME;
        // Changing the last character is enough to leave the reserved word: "SELECT" becomes
        // "SELEC_" when '_' is allowed in names.
        text[std::strlen(text) - 1] = replacement;
        // The replacement can equal the character it replaces, apart from case, and the text is
        // then still reserved.
        if (EqualNoCase(text, *word)) return DBIERR_INVALIDFIELDNAME;
    }
    return DBIERR_NONE;
}

std::int32_t DRVDesc::CompareNames(const char* first, const char* second, std::int32_t,
                                   std::int32_t) {
    // The operands are swapped, so the sign is the reverse of strcmp(first, second): "A" against
    // "B" gives 1. The comparison is case-sensitive.
    const int sign = std::strcmp(second, first);
    return sign < 0 ? -1 : sign > 0 ? 1 : 0;
}

// There is no bound, so the caller's buffer must have room for the name and its terminator.
DBIResult DRVDesc::CopyName(char* out, const char* name) {
    std::strcpy(out, name);
    return DBIERR_NONE;
}

// Only the first point splits: "a.b.c" gives owner "a" and name "b.c". Since *owner is not written
// for a name without a point, callers should set it to null beforehand.
DBIResult DRVDesc::SplitOwnerName(char** name, char** owner, const char* text) {
    auto duplicate = [](const char* from, std::size_t length) {
        auto* copy = static_cast<char*>(_OsMalloc(static_cast<std::uint32_t>(length + 1)));
        if (copy) CopyBounded(copy, length + 1, from, length);
        return copy;
    };
    const char* point = std::strchr(text, '.');
    if (!point) {
        *name = duplicate(text, std::strlen(text));
        return *name ? DBIERR_NONE : DBIERR_NOMEMORY;
    }
    *owner = duplicate(text, static_cast<std::size_t>(point - text));
    *name = duplicate(point + 1, std::strlen(point + 1));
    if (*owner && *name) return DBIERR_NONE;
    // One of the two copies may have succeeded, so both are released and cleared, leaving the
    // caller nothing to free.
    _OsFree(*owner);
    _OsFree(*name);
    *owner = *name = nullptr;
    return DBIERR_NOMEMORY;
}

DBIResult DRVDesc::CheckNameLength(std::uint32_t, const char* name) {
    return std::strlen(name) > maxIdentifier ? DBIERR_INVALIDPARAM : DBIERR_NONE;
}

// A missing buffer or name counts as success and leaves the buffer as it was, so callers cannot
// tell from the result whether anything was copied.
DBIResult DRVDesc::CopyNameIfAny(char* out, const char* name) {
    if (out && name) std::strcpy(out, name);
    return DBIERR_NONE;
}

DBIResult DRVDesc::GetDriverProperty(void*, std::uint32_t, DbObj*) {
    return DBIERR_NOTSUPPORTED;
}
DBIResult DRVDesc::GetFunctionList(void** rows, std::uint16_t* count, DbObj*) {
    *rows = nullptr;
    *count = 0;
    return DBIERR_NOTSUPPORTED;
}
DBIResult DRVDesc::GetFunctionArgs(void** rows, std::uint16_t* count, std::uint16_t, const char*,
                                   DbObj*) {
    *rows = nullptr;
    *count = 0;
    return DBIERR_NOTSUPPORTED;
}
DBIResult DRVDesc::CheckPathLength(const char*, DbObj*) {
    return DBIERR_NONE;
}

// ---- DRVMetaDesc base operations -------------------------------------------------------------

std::int32_t DRVMetaDesc::IsListServed(DbObj*, std::uint32_t, std::uint32_t) {
    return 0;
}
std::uint16_t DRVMetaDesc::ListFlags(std::uint32_t) {
    return 0;
}
// The outputs are cleared even though the call is refused, so a caller that looks at them sees an
// empty list.
DBIResult DRVMetaDesc::BuildList(void** rows, std::uint16_t* count, std::uint16_t* secondCount,
                                 std::uint32_t, TableDesc*) {
    *rows = nullptr;
    *count = *secondCount = 0;
    return DBIERR_NOTSUPPORTED;
}
char* DRVMetaDesc::BuildCatalogSql(const void*, std::uint32_t, std::uint32_t, DbObj*) {
    return nullptr;
}
void* DRVMetaDesc::GetRowConverter(std::uint32_t, std::uint32_t) {
    return nullptr;
}
DBIResult DRVMetaDesc::FirstUniqueIndex(IDXDesc** index, TableDesc*) {
    *index = nullptr;
    return DBIERR_NONE;
}
DBIResult DRVMetaDesc::PreferredKey(IDXDesc** index, std::int32_t* realIndex, TableDesc*) {
    *index = nullptr;
    *realIndex = 0;
    return DBIERR_NONE;
}
DBIResult DRVMetaDesc::TableKeyKind(std::int32_t* kind, std::int32_t* second, TableDesc*) {
    *kind = 3;
    *second = 0;
    return DBIERR_NONE;
}
DBIResult DRVMetaDesc::SourceKindForIndex(std::int32_t* kind, const char*, TableDesc*) {
    *kind = 1;
    return DBIERR_NONE;
}
DBIResult DRVMetaDesc::SourceKind(std::int32_t* kind, TableDesc*) {
    *kind = 1;
    return DBIERR_NONE;
}
DBIResult DRVMetaDesc::OpenRefusal(std::uint16_t* code, TableDesc*) {
    *code = 0;
    return DBIERR_NONE;
}

// ---- Name validation -------------------------------------------------------------------------

namespace {

// CheckIdentifier in DRVDesc reports a bad name as a field name error whatever the name stands
// for; this puts the table or index code in its place. Unlisted kinds keep the original code.
DBIResult KindCode(std::uint32_t kind, DBIResult rc) {
    switch (kind) {
    case kNameTable:
        return DBIERR_INVALIDTABLENAME;
    case kNameField:
        return DBIERR_INVALIDFIELDNAME;
    case kNameIndex:
        return DBIERR_INVALIDINDEXNAME;
    default:
        return rc;
    }
}

DBIResult CheckPart(DRVDesc* desc, void* ld, std::uint32_t kind, const char* part, char* out) {
    const DBIResult rc = desc->CheckIdentifier(out, part, ld);
    return rc ? KindCode(kind, rc) : DBIERR_NONE;
}

} // namespace

// Both parts are checked separately under the same kind, so a bad owner in a table name also gives
// the table name error. An empty part, as in ".T" or "T.", reaches CheckIdentifier as an empty
// string, which DRVDesc refuses.
DBIResult ValidateObjectNameWith(DRVDesc* desc, void* ld, std::uint32_t kind, const char* name,
                                 char* repaired) {
    if (!name) name = "";
    const char* point = std::strchr(name, '.');
    if (!point) return CheckPart(desc, ld, kind, name, repaired);
    std::size_t ownerLength = static_cast<std::size_t>(point - name);
    while (ownerLength && name[ownerLength - 1] == ' ') --ownerLength;
    // Only blanks next to the point are dropped: "own . tab" is checked as "own" and "tab". Any
    // later point stays in the name part and has to pass the character rules.
    const char* rest = point + 1;
    while (*rest == ' ') ++rest;
    char owner[DBI_PATH_LEN], part[DBI_PATH_LEN];
    CopyBounded(owner, sizeof owner, name, ownerLength);
    CopyBounded(part, sizeof part, rest, std::strlen(rest));
    char ownerOut[DBI_PATH_LEN], partOut[DBI_PATH_LEN];
    // The repairs go to local buffers, so in the two-part case the caller's buffer is not written
    // until both parts have passed.
    if (DBIResult rc = CheckPart(desc, ld, kind, owner, repaired ? ownerOut : nullptr)) return rc;
    if (DBIResult rc = CheckPart(desc, ld, kind, part, repaired ? partOut : nullptr)) return rc;
    if (repaired) {
        const std::size_t o = std::strlen(ownerOut), p = std::strlen(partOut);
        // Owner, point and name must leave one byte for the terminator, so together they may have
        // at most DBI_PATH_LEN - 1 characters.
        if (o + 1 + p >= DBI_PATH_LEN) return KindCode(kind, DBIERR_INVALIDPARAM);
        std::memcpy(repaired, ownerOut, o);
        repaired[o] = '.';
        // The extra byte copies the terminator along with the name.
        std::memcpy(repaired + o + 1, partOut, p + 1);
    }
    return DBIERR_NONE;
}

// Does not split at a point, which is treated like any other character here. Use
// ValidateObjectName for names that may carry an owner.
DBIResult ValidateName(DbObj* db, std::uint32_t kind, const char* name, char* repaired) {
    return CheckPart(DriverOf(db)->desc, GetLanguageDriver(nullptr, db), kind, name ? name : "",
                     repaired);
}

DBIResult ValidateObjectName(DbObj* db, std::uint32_t kind, const char* name, char* repaired) {
    return ValidateObjectNameWith(DriverOf(db)->desc, GetLanguageDriver(nullptr, db), kind, name,
                                  repaired);
}

std::uint16_t GetTypeClass(DRVFLDDesc* fld, std::uint16_t type) {
    // A nonzero high byte marks a native code: 0x0102 is translated first, while values below 256
    // are taken as logical types already. A native code missing from the table becomes 0 and ends
    // in the default class.
    if (type >> 8) type = fld->NativeToLogical(type);
    switch (type) {
    case FLD_ZSTRING:
        return 2;
    case FLD_DATE:
    case FLD_TIME:
    case FLD_TIMESTAMP:
        return 6;
    case FLD_BLOB:
        return 1;
    case FLD_BOOL:
        return 5;
    case FLD_INT16:
    case FLD_INT32:
    case FLD_FLOAT:
    case FLD_BCD:
    case FLD_UINT16:
    case FLD_UINT32:
    case FLD_FLOATIEEE:
        return 4;
    case FLD_BYTES:
    case FLD_VARBYTES:
        return 3;
    default:
        return 0;
    }
}

} // namespace sqldrv
