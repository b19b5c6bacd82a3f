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

// The handles the core holds: a statement and the global object (names the core fixes).
using hQStmt = sqlengine::QStatement*; // NOLINT(readability-identifier-naming)
using hQSystem = sqlengine::QSystem*;  // NOLINT(readability-identifier-naming)

// Statement properties of QGetProp and QSetProp; the kept ones (0x60022 to 0x60025) are stored
// and read by no operation.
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

// The record of 0x60099, the base-table open override, copied field by field.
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

// The bit of an entry of 0x6009A that asks for descending order.
inline constexpr std::uint16_t QORDER_DESCENDING = 0x8000;

// Every export answers an engine code, 0 for success, and throws nothing; GetFldType answers 1
// or 0. A statement handle after QFreeQuery answers 0x2706 at every later call.
extern "C" {
// Makes the engine's global object and hands it out: 0, 0x2702 without an out-argument, or the
// code that stopped it (0x2501).
ULX_API DBIResult QInit(hQSystem* system);
// Destroys the global object QInit gave; 0.
ULX_API DBIResult QExit(hQSystem system);
// A new statement handle: 0, 0x2702 without an out-argument, 0x2501 (the handle set to null).
ULX_API DBIResult QAllocQuery(hQStmt* statement);
// Parses and compiles the text into the statement under the engine-wide mutex: 0, or the
// syntax error or refusal, whose texts go to the core's error store.
ULX_API DBIResult QPrepareQueryZ(void* database, hQStmt statement, const char* text);
// Prepares, runs and frees a statement of its own in one call; a query's answer cursor goes to
// the out-argument when one is given. The code of the first failure.
ULX_API DBIResult QExecuteDirect(void* database, const char* text, CursorObj** answerCursor);
// Runs a prepared statement; a query's answer cursor goes to the out-argument: 0 or the code of
// the failure.
ULX_API DBIResult QExecuteQuery(hQStmt statement, CursorObj** answerCursor);
// Makes the answer a table of that name and driver type ("answer" and the answer's type by
// default), in place or by a copy: 0, 0x3001 for a driver type other than SELVANE or KOREX,
// 0x3304 for an existing table without the overwrite flag, or the core's code. The cursor of
// the new table goes out only with 0.
ULX_API DBIResult QInstantiateAnswer(hQStmt statement, CursorObj* answerCursor,
                                     const char* tableName, const char* driverType,
                                     std::uint16_t overwrite, CursorObj** cursorOut);
// Marks the statement freed and drops the client's reference: 0.
ULX_API DBIResult QFreeQuery(hQStmt statement);
// Reads a statement property into the buffer; *length receives the length the value needs:
// 0, 0x2E70 for a buffer too short, 0x3001 for an unknown property, 0x2702 for bad arguments.
ULX_API DBIResult QGetProp(hQStmt statement, std::uint32_t property, void* buffer,
                           std::uint16_t bufferLength, std::uint16_t* length);
// Sets a statement property (a number, or a text's or record's address): 0, 0x2906 for a
// read-only one, 0x3001 for one the engine does not take, 0x2702 for a refused value.
ULX_API DBIResult QSetProp(hQStmt statement, std::uint32_t property, std::uintptr_t value);
// Binds the record's values to the statement's parameters, each descriptor naming its parameter
// by name or by position: 0, 0x2208 for a descriptor that names no parameter.
ULX_API DBIResult QSetParams(hQStmt statement, std::uint16_t count, const FLDDesc* descriptors,
                             const void* record);

// Parses the text: the tree and a handle that frees it go out: 0, 0x2702 without a handle
// out-argument (nothing is kept), or the syntax error, whose texts go to the core's store.
ULX_API DBIResult ParseSQLStr(const char* text, sqlengine::ParseNode** tree, std::uint32_t* handle);
// Frees the parse a handle names: 0, 0x2702 for a handle that names no live parse.
ULX_API DBIResult ParseSQLFree(std::uint32_t* handle);
// Describes a field node's type as a logical field descriptor: 1, or 0 for a type it cannot
// describe (the descriptor then cleared with units 1).
ULX_API std::uint16_t GetFldType(const sqlengine::QFieldNode* field, FLDDesc* descriptor);
}
