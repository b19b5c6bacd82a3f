#include "qsystem.h"

#include <cstring>

#include "qerror.h"
#include "qstrutil.h"

namespace sqlengine {

namespace {

QSystem* gSystem = nullptr;

constexpr std::size_t DRIVER_NAME_SIZE = DBI_NAME_LEN;
constexpr const char* BUILT_IN_DRIVERS[] = {"SELVANE", "KOREX", "RODAVADU"};
constexpr const char* TEMP_ANSWER_NAME = "_VORE000";

} // namespace

// A failure while the object is made frees what was made so far.
QSystem::QSystem() {
    try {
        statementDriverType_ = new QText("");
        defaultDriverType_ = new QText("SELVANE");
        lang_ = new QLang;
        exec_ = new QExec;
        driverNames_ = static_cast<char**>(AllocZeroed(DRIVER_TABLE_CAPACITY * sizeof(char*)));
        for (std::uint16_t number = DRIVER_SELVANE; number <= DRIVER_RODAVADU; ++number) {
            driverNames_[number] = static_cast<char*>(AllocZeroed(DRIVER_NAME_SIZE));
            CopyString(BUILT_IN_DRIVERS[number - 1], driverNames_[number]);
        }
    } catch (...) {
        Dispose();
        throw;
    }
}

QSystem::~QSystem() {
    Dispose();
}

void QSystem::Dispose() {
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
        if (StrEqualsTextNoCase(BUILT_IN_DRIVERS[number - 1], driverType) == 0) return number;
    }
    return 0;
}

const char* QSystem::DriverNameOfType(std::uint16_t fieldType) {
    if (fieldType < 256) return nullptr;
    std::uint16_t number = fieldType >> 8;
    if (number >= driverCapacity_) return nullptr;
    std::lock_guard lock(driverNamesLock_);
    if (driverNames_[number] == nullptr) {
        driverNames_[number] = static_cast<char*>(AllocZeroed(DRIVER_NAME_SIZE));
    }
    return driverNames_[number];
}

void QSystem::PostError(DBIResult code) {
    Raise(code);
}

void QSystem::InternalError(const char*) {
    Raise(DBIERR_INTERNAL);
}

QSystem* System() {
    return gSystem;
}

DBIResult CreateSystem(QSystem** system) {
    gSystem = new QSystem;
    *system = gSystem;
    return DBIERR_NONE;
}

// The library-wide pointer is cleared too, so that nothing reads a destroyed object.
void DestroySystem(QSystem* system) {
    if (system == gSystem) gSystem = nullptr;
    delete system;
}

QText* TempAnswerName(QSystem*) {
    return new QText(TEMP_ANSWER_NAME);
}

} // namespace sqlengine
