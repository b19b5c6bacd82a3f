#include "qbasetable.h"

#include <cstring>

#include "qcodes.h"
#include "qerror.h"
#include "qkeyrange.h"
#include "qstatement.h"
#include "qstrutil.h"
#include "qsystem.h"
#include "sqlengine_abi.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sqlengine {

namespace {

constexpr std::uint32_t kDbPropDatabaseType = 0x40002;
constexpr std::uint32_t kDbPropDriverType = 0x40003;
constexpr std::uint32_t kCursorPropView = 0x50005;
constexpr std::uint32_t kViewPhysical = 0;
constexpr std::uint32_t kViewLogical = 2;
constexpr std::uint32_t kOpenReadWrite = 0;
constexpr std::uint32_t kOpenReadOnly = 1;
constexpr std::uint32_t kTranslateLogical = 2;
constexpr std::uint32_t kAnswerLive = 1;
constexpr std::uint32_t kAnswerCopy = 2;
constexpr char kOpenOption[] = "olbrekin.dll";
// The converted table name: 263 characters and a terminator.
constexpr std::size_t kConvertedNameSize = 264;

// A text property of a database; empty when the core has none.
void DatabaseText(DbObj* handle, std::uint32_t property, char (&text)[DBI_NAME_LEN]) {
    std::uint16_t length = 0;
    if (DbiGetProp(handle, property, text, sizeof text, &length) != DBIERR_NONE) text[0] = '\0';
    text[sizeof text - 1] = '\0';
}

} // namespace

QDatabase::QDatabase(DbObj* databaseHandle, const char* databaseName) : handle(databaseHandle) {
    if (handle == nullptr) System()->InternalError("QDatabase");
    char type[DBI_NAME_LEN] = {};
    DatabaseText(handle, kDbPropDriverType, type);
    if (databaseName != nullptr) SetHeldText(name, nameText_, databaseName);
    if (type[0] != '\0') SetHeldText(driverType, driverTypeText_, type);
}

QDatabase::~QDatabase() {
    if (clientOpened != 0) {
        std::uint32_t clientData = 0;
        std::uint32_t length = 0;
        void* buffer = nullptr;
        ClientCallback callback = nullptr;
        if (DbiGetCallBack(nullptr, CB_DBOPEN, &clientData, &length, &buffer, &callback) ==
                DBIERR_NONE &&
            callback != nullptr && buffer != nullptr && length >= sizeof(DBOpenRequest)) {
            static_cast<DBOpenRequest*>(buffer)->database =
                static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
            callback(CB_DBOPEN, clientData, buffer);
        }
    } else if (owned != 0) {
        DbiCloseDatabase(&handle);
    }
}

namespace {

// The text behind the first '.', or null.
const char* ExtensionOf(const QText& table) {
    const char* dot = std::strchr(table.Chars(), '.');
    return dot != nullptr ? dot + 1 : nullptr;
}

const char* DriverTypeOfExtension(const QText& extension) {
    struct Row {
        const char* extension;
        const char* driverType;
    };
    constexpr Row kRows[] = {{"DB", "SELVANE"}, {"KOF", "KOREX"}, {"TXT", "RODAVADU"}};
    for (const Row& row : kRows) {
        if (StrEqualsTextNoCase(row.extension, extension) == 0) return row.driverType;
    }
    return nullptr;
}

} // namespace

QRelName::QRelName(const QText* correlation, const QText* driverTypeWord, const QText* table) {
    if (table != nullptr) {
        const char* characters = table->Chars();
        if (characters[0] == ':') {
            const char* close = std::strchr(characters + 1, ':');
            characters = close != nullptr ? close + 1 : characters + table->Length();
        }
        tableName = &tableNameText_.emplace(characters);
    }
    if (driverTypeWord != nullptr) {
        extension = &extensionText_.emplace(*driverTypeWord);
    } else if (tableName != nullptr && ExtensionOf(*tableName) != nullptr) {
        extension = &extensionText_.emplace(ExtensionOf(*tableName));
    }
    if (correlation != nullptr) correlationName = &correlationText_.emplace(*correlation);
    if (extension != nullptr) {
        if (const char* type = DriverTypeOfExtension(*extension)) {
            driverType = &driverTypeText_.emplace(type);
        }
    }
}

QKrlTableExpr::QKrlTableExpr(const QText& tableName, const QText* driverTypeName, QDatabase* db,
                             const QText* statementDefault, QTableExpr* ownerExpr,
                             QStatement* ownerStatement)
    : QTableExpr(&tableName, driverTypeName, db, statementDefault, TableExprKind::kBase, ownerExpr,
                 ownerStatement) {
    if (DBIResult opened = OpenTable()) PostTableExprError(this, opened, 0);
    for (std::uint16_t i = 0; i < cursorProps.fieldCount; ++i) {
        auto* field = AppendOwned(fields, new QField(&physicalDescs[i], &logicalDescs[i], this,
                                                     name, physicalDescs[i].name));
        field->fieldId = statement->nextFieldId++;
    }
}

QKrlTableExpr::~QKrlTableExpr() {
    delete rangeKeys;
    if (cursor != nullptr && cursor == statement->answerCursor) cursor = nullptr;
}

DBIResult QKrlTableExpr::NativeTableName(char* converted) {
    StrCopyMax(kConvertedNameSize - 1, name->Chars(), converted);
    char databaseType[DBI_NAME_LEN] = {};
    DatabaseText(database->handle, kDbPropDatabaseType, databaseType);
    if (std::strcmp(databaseType, "STANDARD") == 0) {
#if defined(_WIN32)
        CharToOemA(converted, converted);
#endif
        return DBIERR_NONE;
    }
    char ldName[DBI_NAME_LEN] = {};
    if (DBIResult found = DbiGetLdNameFromDb(database->handle, converted, ldName)) return found;
    void* ld = nullptr;
    if (DBIResult loaded = OsLdLoadBySymbName(ldName, &ld)) return loaded;
    char native[kConvertedNameSize] = {};
    std::uint32_t dataLoss = 0;
    DBIResult result = DbiAnsiToNative(
        ld, native, converted, static_cast<std::uint32_t>(std::strlen(converted)), &dataLoss);
    if (result == DBIERR_NONE) std::memcpy(converted, native, kConvertedNameSize);
    OsLdUnloadObj(&ld);
    return result;
}

DBIResult QKrlTableExpr::OpenTable() {
    if (cursor != nullptr) return DBIERR_NONE;
    stampedCursor_ = nullptr; // a cursor opened at the same address is stamped anew
    if (name->Length() >= kConvertedNameSize) return QERR_NAMETOOLONG;
    char converted[kConvertedNameSize] = {};
    if (DBIResult refused = NativeTableName(converted)) return refused;
    const char* indexName = nullptr;
    const char* indexTag = nullptr;
    std::uint16_t indexNumber = 0;
    const auto* openOverride = reinterpret_cast<const QOpenOverride*>(statement->openOverride);
    if (openOverride != nullptr &&
        openOverride->word ==
            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(database->handle)) &&
        EqualNoCase(openOverride->text1, converted) == 0) {
        indexName = openOverride->text2;
        indexTag = openOverride->text3;
        indexNumber = openOverride->number;
    }
    const char* type = driverType != nullptr ? driverType->Chars() : nullptr;
    auto open = [&](std::uint32_t mode) {
        return DbiOpenTable(database->handle, converted, type, indexName, indexTag, indexNumber,
                            mode, 0, kTranslateLogical, 0, kOpenOption, &cursor);
    };
    DBIResult result = open(kOpenReadWrite);
    if (result != DBIERR_NONE) {
        if (!statement->IsSelect()) return result;
        if (DBIResult retried = open(kOpenReadOnly)) return retried;
        if (statement->requestedAnswerMode == kAnswerLive) {
            statement->effectiveAnswerMode = kAnswerCopy;
        }
    }
    ReadCursorInfo();
    if (owner != nullptr && driverType != nullptr &&
        (owner->driverType == nullptr || owner->driverType->Length() == 0) &&
        (StrEqualNoCaseAscii(driverType->Chars(), "SELVANE") == 0 ||
         StrEqualNoCaseAscii(driverType->Chars(), "KOREX") == 0 ||
         StrEqualNoCaseAscii(driverType->Chars(), "RODAVADU") == 0)) {
        owner->CopyDriverType(*this);
    }
    if (owner != nullptr && owner->langDriverName[0] == '\0') {
        std::memcpy(owner->langDriverName, langDriverName, sizeof langDriverName);
        owner->LoadLanguageDriver(langDriverName);
    }
    return DBIERR_NONE;
}

bool QTableExpr::KeptKey(CursorObj*, QTableKey&) const {
    return false;
}

bool QKrlTableExpr::KeptKey(CursorObj* described, QTableKey& key) const {
    if (temporary != 0 || database == nullptr || described == nullptr) return false;
    key.database = database->handle;
    key.tableName = name->Chars();
    if (described != stampedCursor_) {
        if (!ReadTableStamp(described, &stamp_)) return false;
        stampedCursor_ = described;
    }
    key.stamp = stamp_;
    return true;
}

namespace {

// Reads the cursor's descriptor arrays of count fields, their names to ANSI through the language
// driver (if any), and the descriptors of its indexes when asked, in the final translate mode.
void ReadLayout(CursorObj* cursor, void* langDriver, std::uint16_t count, std::uint16_t indexCount,
                bool withIndexes, std::uint32_t finalMode, QTableLayout& layout) {
    layout.physical.assign(count, FLDDesc{});
    layout.logical.assign(count, FLDDesc{});
    DbiSetProp(cursor, kCursorPropView, kViewPhysical);
    DbiGetFieldDescs(cursor, layout.physical.data());
    DbiSetProp(cursor, kCursorPropView, kViewLogical);
    DbiGetFieldDescs(cursor, layout.logical.data());
    if (langDriver != nullptr) {
        for (auto* descriptors : {&layout.physical, &layout.logical}) {
            for (FLDDesc& descriptor : *descriptors) {
                char ansi[DBI_NAME_LEN] = {};
                std::uint32_t dataLoss = 0;
                DbiNativeToAnsi(langDriver, ansi, descriptor.name, DBI_NAME_LEN - 1, &dataLoss);
                std::memcpy(descriptor.name, ansi, sizeof ansi);
            }
        }
    }
    if (finalMode != kViewLogical) DbiSetProp(cursor, kCursorPropView, finalMode);
    layout.indexesRead = withIndexes;
    for (std::uint16_t i = 1; withIndexes && i <= indexCount; ++i) {
        IDXDesc descriptor{};
        if (DbiGetIndexDesc(cursor, i, &descriptor) == DBIERR_NONE) {
            layout.indexes.push_back(descriptor);
        }
    }
}

} // namespace

void QTableExpr::DescribeFields(const QTableExpr* keeper, const FLDDesc* map,
                                std::uint16_t mapCount, bool withIndexes, std::uint32_t finalMode) {
    auto install = [&](const QTableLayout& layout) {
        const auto count = static_cast<std::uint16_t>(layout.physical.size());
        NewDescArrays(count);
        if (count > 0) {
            std::memcpy(physicalDescs, layout.physical.data(), count * sizeof(FLDDesc));
            std::memcpy(logicalDescs, layout.logical.data(), count * sizeof(FLDDesc));
        }
        if (withIndexes) {
            BuildIndexList(layout.indexes.data(),
                           static_cast<std::uint16_t>(layout.indexes.size()));
        }
    };
    QTableKey key;
    key.converter = langDriver != nullptr ? langDriverName : "";
    // A cursor under a field map is kept only with the map it was given.
    const bool keepable = keeper != nullptr && (cursorProps.fieldMapped != 0) == (mapCount != 0) &&
                          (langDriver == nullptr || langDriverName[0] != '\0') &&
                          keeper->KeptKey(cursor, key);
    QKeptTables& kept = System()->KeptTables();
    const std::uint16_t count = cursorProps.fieldCount;
    if (keepable && kept.Find(key, map, mapCount, count, withIndexes, install)) {
        if (cursorProps.translateMode != finalMode) DbiSetProp(cursor, kCursorPropView, finalMode);
        return;
    }
    QTableLayout layout;
    ReadLayout(cursor, langDriver, count, cursorProps.indexCount, withIndexes, finalMode, layout);
    if (keepable) kept.Keep(key, map, mapCount, layout);
    install(layout);
}

void QTableExpr::ReadCursorInfo(const FLDDesc* map, std::uint16_t mapCount) {
    ReadCursorLayout(map, mapCount);
    recordCount = 0;
    std::int32_t records = 0;
    if (DbiGetRecordCount(cursor, &records) == DBIERR_NONE && records > 0) {
        recordCount = static_cast<std::uint32_t>(records);
    }
}

void QTableExpr::ReadCursorLayout(const FLDDesc* map, std::uint16_t mapCount) {
    if (DBIResult read = DbiGetCursorProps(cursor, &cursorProps)) PostTableExprError(this, read, 0);
    if (StrEqualNoCaseAscii(cursorProps.tableType, "RODAVADU") == 0) {
        PostTableExprError(this, QERR_TEXTTABLE, 1);
    }
    LoadLanguageDriver(cursorProps.langDriver);
    std::memcpy(langDriverName, cursorProps.langDriver, sizeof langDriverName);
    const std::uint16_t count = cursorProps.fieldCount;
    DescribeFields(this, map, mapCount, chosenIndex == nullptr && switchIndex == nullptr,
                   kViewPhysical);
    if (count > 0) System()->NoteDriverName(physicalDescs[0].type, cursorProps.tableType);
    for (std::uint16_t i = 0; i < count; ++i) {
        physicalDescs[i].number = static_cast<std::uint16_t>(i + 1);
        logicalDescs[i].number = static_cast<std::uint16_t>(i + 1);
    }
    if (driverType == nullptr) SetDriverType(QText(cursorProps.tableType));
}

} // namespace sqlengine
