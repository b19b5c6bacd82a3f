#include "qsystem.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "qerror.h"
#include "qstrutil.h"
#include "ulmex_methods.h"

namespace sqlengine {

namespace {

QSystem* theSystem = nullptr;

constexpr std::size_t kDriverNameSize = DBI_NAME_LEN;
constexpr const char* kBuiltInDrivers[] = {"SELVANE", "KOREX", "RODAVADU"};
constexpr const char* kTempAnswerName = "_VORE000";
constexpr std::int16_t kBcdDigits = 32;
constexpr std::int16_t kBcdPlacesKept = 1;

// A list of the core read from its start; the cursor is closed when the scope ends. Records are
// read into a buffer of at least the list's record size and never shorter than a name.
class CoreList {
public:
    explicit CoreList(CursorObj* cursor) : cursor_(cursor) {}
    ~CoreList() {
        FreeMem(record_);
        DbiCloseCursor(&cursor_);
    }
    CoreList(const CoreList&) = delete;
    CoreList& operator=(const CoreList&) = delete;

    // The next record, or null at the end or when the list cannot be read.
    const char* Next() {
        if (record_ == nullptr) {
            CURProps props{};
            if (DbiGetCursorProps(cursor_, &props) != DBIERR_NONE) return nullptr;
            size_ = props.recordSize;
            record_ = static_cast<char*>(AllocZeroed(std::max<std::size_t>(size_, DBI_NAME_LEN)));
        }
        return DbiGetNextRecord(cursor_, 0, record_, nullptr) == DBIERR_NONE ? record_ : nullptr;
    }
    std::size_t RecordSize() const { return size_; }

private:
    CursorObj* cursor_;
    char* record_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace

// A failure while the object is made frees what was made so far.
QSystem::QSystem() {
    try {
        statementDriverType_ = new QText("");
        defaultDriverType_ = new QText("SELVANE");
        lang_ = new QLang;
        exec_ = new QExec;
        driverNames_ = static_cast<char**>(AllocZeroed(kDriverTableCapacity * sizeof(char*)));
        for (std::uint16_t number = DRIVER_SELVANE; number <= DRIVER_RODAVADU; ++number) {
            driverNames_[number] = static_cast<char*>(AllocZeroed(kDriverNameSize));
            CopyString(kBuiltInDrivers[number - 1], driverNames_[number]);
        }
        OpenTranslators();
    } catch (...) {
        Dispose();
        throw;
    }
}

QSystem::~QSystem() {
    Dispose();
}

// A failed open leaves its handle null, and a null handle is never closed.
void QSystem::OpenTranslators() {
    FLDDesc bcd{};
    bcd.type = FLD_BCD;
    bcd.units1 = kBcdDigits;
    bcd.units2 = kBcdPlacesKept;
    bcd.length = sizeof(BcdValue);
    FLDDesc real{};
    real.type = FLD_FLOAT;
    real.units1 = 1;
    real.length = sizeof(double);
    if (DbiOpenFieldXlt(nullptr, nullptr, &bcd, nullptr, nullptr, &real, nullptr, &bcdToFloat_)) {
        bcdToFloat_ = nullptr;
    }
    if (DbiOpenFieldXlt(nullptr, nullptr, &real, nullptr, nullptr, &bcd, nullptr, &floatToBcd_)) {
        floatToBcd_ = nullptr;
    }
}

void QSystem::Dispose() {
    if (bcdToFloat_ != nullptr) DbiCloseFieldXlt(bcdToFloat_);
    if (floatToBcd_ != nullptr) DbiCloseFieldXlt(floatToBcd_);
    delete statementDriverType_;
    delete lang_;
    delete exec_;
    delete defaultDriverType_;
    if (driverNames_ != nullptr) {
        for (std::uint16_t i = 0; i < driverCapacity_; ++i) FreeMem(driverNames_[i]);
    }
    FreeMem(driverNames_);
}

std::uint16_t QSystem::DriverNumber(const QText& driverType) {
    for (std::uint16_t number = DRIVER_SELVANE; number <= DRIVER_RODAVADU; ++number) {
        if (StrEqualsTextNoCase(kBuiltInDrivers[number - 1], driverType) == 0) return number;
    }
    CursorObj* cursor = nullptr;
    if (DbiOpenFieldTypesList(driverType.Chars(), nullptr, &cursor) != DBIERR_NONE) return 0;
    CoreList types(cursor);
    const char* first = types.Next();
    if (first == nullptr || types.RecordSize() < sizeof(FLDType)) return 0;
    std::uint16_t code = 0;
    std::memcpy(&code, first + offsetof(FLDType, nativeType), sizeof code);
    return static_cast<std::uint16_t>(code >> 8);
}

const char* QSystem::DriverNameOfType(std::uint16_t fieldType) {
    if (fieldType < 256) return nullptr;
    std::uint16_t number = fieldType >> 8;
    if (number >= driverCapacity_) return nullptr;
    std::lock_guard lock(driverNamesLock_);
    if (driverNames_[number] == nullptr) {
        char name[kDriverNameSize] = {};
        FindDriverName(number, name);
        BlockArenaScope systemWide(nullptr);
        driverNames_[number] = static_cast<char*>(AllocZeroed(kDriverNameSize));
        CopyString(name, driverNames_[number]);
    }
    return driverNames_[number];
}

void QSystem::NoteDriverName(std::uint16_t fieldType, const char* driverType) {
    if (fieldType < 256) return;
    std::uint16_t number = fieldType >> 8;
    if (number >= driverCapacity_) return;
    std::lock_guard lock(driverNamesLock_);
    if (driverNames_[number] != nullptr) return;
    BlockArenaScope systemWide(nullptr);
    driverNames_[number] = static_cast<char*>(AllocZeroed(kDriverNameSize));
    StrCopyMax(kDriverNameSize - 1, driverType, driverNames_[number]);
}

// The first driver of the core's list with that number; without one the name stays empty, and
// its entry is not looked for again.
void QSystem::FindDriverName(std::uint16_t number, char* found) {
    CursorObj* cursor = nullptr;
    if (DbiOpenDriverList(&cursor) != DBIERR_NONE) return;
    CoreList drivers(cursor);
    char name[kDriverNameSize];
    for (const char* record = drivers.Next(); record != nullptr; record = drivers.Next()) {
        StrCopyMax(kDriverNameSize - 1, record, name);
        if (DriverNumber(QText(name)) == number) {
            CopyString(name, found);
            return;
        }
    }
}

void QSystem::PostError(DBIResult code) {
    Raise(code);
}

void QSystem::InternalError(const char*) {
    Raise(DBIERR_INTERNAL);
}

QSystem* System() {
    return theSystem;
}

DBIResult CreateSystem(QSystem** system) {
    theSystem = new QSystem;
    *system = theSystem;
    return DBIERR_NONE;
}

// The library-wide pointer is cleared too, so that nothing reads a destroyed object.
void DestroySystem(QSystem* system) {
    if (system == theSystem) theSystem = nullptr;
    delete system;
}

QText* TempAnswerName(QSystem*) {
    return new QText(kTempAnswerName);
}

} // namespace sqlengine
