// The database object: alias settings, the metadata cache, the language driver and the server
// connections (GENERAL for the framework's statements, PASSTHRU for the application's, and one
// spare kept for reuse), behind the engine core's 45-entry database table.
#pragma once

#include <cstdint>

#include "driver.h"

namespace sqldrv {

// SQLPASSTHRU MODE.
inline constexpr std::int32_t kPassthruNotShared = 0;
inline constexpr std::int32_t kPassthruSharedAutocommit = 1;
inline constexpr std::int32_t kPassthruSharedNoAutocommit = 2;

// Activity kinds of SignalActivity and states of the database.
inline constexpr std::uint32_t kActivityIdle = 0;
inline constexpr std::uint32_t kActivityBusy = 1;
inline constexpr std::uint32_t kActivityConnecting = 2;
inline constexpr std::uint32_t kActivityClosing = 3;

// Opens a database of the driver from the alias keys; *db is null on failure. 0x2D02 for a bad
// alias value, 0x2501, or the codes of the dialect's login.
DBIResult OpenDatabase(DbObj** db, const ConfigRecord& keys, const char* password,
                       std::uint32_t shareMode, std::uint32_t openMode, DrvObj* driver);

// The least maximum-rows value the client takes (the block size when it does not tell).
std::int32_t LeastMaxRows(DbObj* db);

// The spare connection is made (or kept when there is one) and logged in.
DBIResult AllocConnection(DbObj* db);
// The connection of a kind (1 GENERAL, 0 PASSTHRU; others 0x2A04), opened when its slot is
// empty; in shared SQLPASSTHRU MODE both kinds use one connection.
DBIResult GetConnection(ClientSession** connection, std::uint32_t kind, DbObj* db);
// The slot's current connection, without opening one.
DBIResult GetConnectionSlot(ClientSession** connection, std::uint32_t kind, DbObj* db);
// The slot's connection becomes the spare one, an older spare is closed.
DBIResult ParkConnection(std::uint32_t kind, DbObj* db);
// Closes every connection once; the last error of GENERAL and PASSTHRU is answered.
DBIResult DisconnectAll(DbObj* db);
// Tells the dialect's transaction state what the database is doing (kinds above).
DBIResult SignalActivity(std::uint32_t kind, DbObj* db);

} // namespace sqldrv
