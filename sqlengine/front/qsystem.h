// QSystem: the query engine's one global object, made by QInit and destroyed by QExit. It holds
// what every statement shares: driver types, the BCD translators, the driver-name cache and the
// base-table descriptions kept across statements.
#pragma once

#include <cstdint>
#include <mutex>

#include "qalloc.h"
#include "qkepttables.h"
#include "qtext.h"
#include "ulmex_abi.h"

namespace sqlengine {

// The context objects handed to type resolution and to expression compilation.
class QLang : public QAllocated {};
class QExec : public QAllocated {};

class QSystem : public QAllocated {
public:
    // The driver numbers whose names the object caches.
    static constexpr std::uint16_t kDriverTableCapacity = 10;

    // Raises 0x2501 when it cannot be made, having freed what it made; translators that the core
    // cannot open are left null.
    QSystem();
    ~QSystem();
    QSystem(const QSystem&) = delete;
    QSystem& operator=(const QSystem&) = delete;

    // The engine's default driver type, "SELVANE".
    const QText& DefaultDriverType() const { return *defaultDriverType_; }
    // The driver type a new statement starts with: the empty text.
    const QText& StatementDriverType() const { return *statementDriverType_; }
    // The contexts of type resolution and of expression compilation.
    QLang& Lang() { return *lang_; }
    QExec& Exec() { return *exec_; }

    // 1 to 3 for the desktop types, else the high byte of the first code of the driver's
    // field-type list; 0 when the list cannot be read.
    std::uint16_t DriverNumber(const QText& driverType);
    // The driver type of a physical field type code; null for a logical type or a number beyond
    // the table, an empty name when no driver of the core's list has that number.
    const char* DriverNameOfType(std::uint16_t fieldType);
    // Records the driver type of a physical field type code's driver number when the table has
    // no name for that number yet (a table's cursor names it).
    void NoteDriverName(std::uint16_t fieldType, const char* driverType);

    // Translators between a BCD value (32 digits, 1 place) and a double; null when not opened.
    void* BcdToFloat() const { return bcdToFloat_; }
    void* FloatToBcd() const { return floatToBcd_; }

    // The base-table descriptions kept across statements.
    QKeptTables& KeptTables() { return keptTables_; }

    // Raises the code into the innermost error frame.
    [[noreturn]] void PostError(DBIResult code);
    // Raises 0x2A04; the place names where, and is not reported.
    [[noreturn]] void InternalError(const char* place);

private:
    void Dispose();
    void OpenTranslators();
    void FindDriverName(std::uint16_t number, char* found);

    QText* defaultDriverType_ = nullptr;
    QText* statementDriverType_ = nullptr; // no characters, length 0
    QLang* lang_ = nullptr;
    QExec* exec_ = nullptr;
    char** driverNames_ = nullptr;
    std::uint16_t driverCapacity_ = kDriverTableCapacity;
    void* bcdToFloat_ = nullptr;
    void* floatToBcd_ = nullptr;
    std::mutex driverNamesLock_; // threads fill the cache at the same time
    QKeptTables keptTables_;
};

// The library-wide system object; null before QInit and after QExit.
QSystem* System();
// Makes the library-wide object and hands it out; answers 0, or raises 0x2501.
DBIResult CreateSystem(QSystem** system);
// Destroys the object, forgetting it when it is the library-wide one.
void DestroySystem(QSystem* system);

// A new text holding the name of a temporary answer; the caller owns it.
QText* TempAnswerName(QSystem* system);

} // namespace sqlengine
