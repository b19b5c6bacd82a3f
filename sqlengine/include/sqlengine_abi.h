// The exports of sqlengine that the engine core calls: the query interface with its statement
// properties, and the parser exports. Statements and the system object are opaque to the core.
#pragma once

#include <cstdint>

#include "ulmex_abi.h"
#include "ulmex_methods.h"

namespace sqlengine {
class QStatement;
class QSystem;
struct ParseNode;
struct QFieldNode;
} // namespace sqlengine

using hQStmt = sqlengine::QStatement*;
using hQSystem = sqlengine::QSystem*;

// Statement properties of QGetProp and QSetProp.
inline constexpr std::uint32_t QPROP_PARAMCOUNT = 0x60002;
inline constexpr std::uint32_t QPROP_PARAMDESCS = 0x60003;
inline constexpr std::uint32_t QPROP_LANGDRIVER = 0x60004;
inline constexpr std::uint32_t QPROP_UNSUPPORTED1 = 0x60010;
inline constexpr std::uint32_t QPROP_UNSUPPORTED2 = 0x60011;
inline constexpr std::uint32_t QPROP_ROWSAFFECTED = 0x60014;
inline constexpr std::uint32_t QPROP_ANSWERTYPE = 0x60020;
inline constexpr std::uint32_t QPROP_ANSWERMODE = 0x60021;
inline constexpr std::uint32_t QPROP_KEPT22 = 0x60022;
inline constexpr std::uint32_t QPROP_KEPT23 = 0x60023;
inline constexpr std::uint32_t QPROP_KEPT24 = 0x60024;
inline constexpr std::uint32_t QPROP_KEPT25 = 0x60025;
inline constexpr std::uint32_t QPROP_CHANGEDTABLES = 0x60026;
inline constexpr std::uint32_t QPROP_TABLESMADE = 0x60027;
inline constexpr std::uint32_t QPROP_ANSWERNAME = 0x60030;
inline constexpr std::uint32_t QPROP_LIVECONSTRAINT = 0x60031;
inline constexpr std::uint32_t QPROP_ANSWERFIELDS = 0x60032;
inline constexpr std::uint32_t QPROP_ANSWERPROPS = 0x60033;
inline constexpr std::uint32_t QPROP_DATABASE = 0x60034;
inline constexpr std::uint32_t QPROP_DESCMODE = 0x60035;
inline constexpr std::uint32_t QPROP_INSCHANGED = 0x60036;
inline constexpr std::uint32_t QPROP_INSERROR = 0x60037;
inline constexpr std::uint32_t QPROP_UPDCHANGED = 0x60038;
inline constexpr std::uint32_t QPROP_UPDERROR = 0x60039;
inline constexpr std::uint32_t QPROP_DELCHANGED = 0x60040;
inline constexpr std::uint32_t QPROP_DELERROR = 0x60041;
inline constexpr std::uint32_t QPROP_READONLYCOPY = 0x60042;
inline constexpr std::uint32_t QPROP_OPENOVERRIDE = 0x60099;
inline constexpr std::uint32_t QPROP_ORDERBY = 0x6009A;

// The record of 0x60099, copied field by field.
#pragma pack(push, 1)
struct QOpenOverride {
    std::uint32_t word;
    char text1[DBI_PATH_LEN];
    char text2[DBI_PATH_LEN];
    std::uint16_t number;
    char text3[DBI_NAME_LEN];
};
#pragma pack(pop)
static_assert(sizeof(QOpenOverride) == 560);
static_assert(offsetof(QOpenOverride, text2) == 265);
static_assert(offsetof(QOpenOverride, number) == 526);
static_assert(offsetof(QOpenOverride, text3) == 528);

inline constexpr std::uint16_t QORDER_DESCENDING = 0x8000;

extern "C" {
ULX_API DBIResult QInit(hQSystem* system);
ULX_API DBIResult QExit(hQSystem system);
ULX_API DBIResult QAllocQuery(hQStmt* statement);
ULX_API DBIResult QPrepareQueryZ(void* database, hQStmt statement, const char* text);
ULX_API DBIResult QExecuteDirect(void* database, const char* text, CursorObj** answerCursor);
ULX_API DBIResult QExecuteQuery(hQStmt statement, CursorObj** answerCursor);
ULX_API DBIResult QInstantiateAnswer(hQStmt statement, CursorObj* answerCursor,
                                     const char* tableName, const char* driverType,
                                     std::uint16_t overwrite, CursorObj** cursorOut);
ULX_API DBIResult QFreeQuery(hQStmt statement);
ULX_API DBIResult QGetProp(hQStmt statement, std::uint32_t property, void* buffer,
                           std::uint16_t bufferLength, std::uint16_t* length);
ULX_API DBIResult QSetProp(hQStmt statement, std::uint32_t property, std::uintptr_t value);
ULX_API DBIResult QSetParams(hQStmt statement, std::uint16_t count, const FLDDesc* descriptors,
                             const void* record);

ULX_API DBIResult ParseSQLStr(const char* text, sqlengine::ParseNode** tree, std::uint32_t* handle);
ULX_API DBIResult ParseSQLFree(std::uint32_t* handle);
ULX_API std::uint16_t GetFldType(const sqlengine::QFieldNode* field, FLDDesc* descriptor);
}
