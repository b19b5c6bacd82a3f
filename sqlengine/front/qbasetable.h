// Base tables and databases: QDatabase, an engine database a statement uses; QRelName, a table
// reference as written, split into name, extension, correlation name and driver type; and
// QKrlTableExpr, the base-table expression that opens its table when it is made and closes it
// when it is destroyed.
#pragma once

#include <cstdint>
#include <optional>

#include "qalloc.h"
#include "qtableexpr.h"
#include "qtext.h"
#include "ulmex_abi.h"

namespace sqlengine {

class QRangeKeys;

class QDatabase : public QAllocated {
public:
    // A database over the handle, with a copy of the name; reads the driver type the core keeps
    // for it. A null handle raises 0x2A04.
    QDatabase(DbObj* handle, const char* databaseName);
    // Hands a client-opened database back through callback 0x1C, closes an owned one, frees the
    // texts.
    ~QDatabase();
    QDatabase(const QDatabase&) = delete;
    QDatabase& operator=(const QDatabase&) = delete;

    QText* name = nullptr;       // null, or &nameText_
    QText* driverType = nullptr; // null, or &driverTypeText_
    DbObj* handle;
    std::uint32_t clientOpened = 0;
    std::uint32_t owned = 0;

private:
    // Where the texts are held: every statement makes one database or two.
    QText nameText_{""};
    QText driverTypeText_{""};
};

class QRelName : public QAllocated {
public:
    // The table name without a leading database alias between colons; the extension (the
    // driver-type word, else the text behind the first "."); the driver type it names: DB
    // SELVANE, KOF KOREX, TXT RODAVADU (any letter case), none for any other.
    QRelName(const QText* correlation, const QText* driverTypeWord, const QText* table);
    QRelName(const QRelName&) = delete;
    QRelName& operator=(const QRelName&) = delete;

    // Null for none, else the text held in the name itself.
    const QText* tableName = nullptr;
    const QText* extension = nullptr;
    const QText* correlationName = nullptr;
    const QText* driverType = nullptr;

private:
    // Where the texts are held: every table a statement names makes one.
    std::optional<QText> tableNameText_;
    std::optional<QText> extensionText_;
    std::optional<QText> correlationText_;
    std::optional<QText> driverTypeText_;
};

class QKrlTableExpr : public QTableExpr {
public:
    // Opens the table (a refusal raised with the open's code; the driver type and number are set
    // as it is read) and makes one field per table field numbered from the statement's counter.
    QKrlTableExpr(const QText& tableName, const QText* driverTypeName, QDatabase* database,
                  const QText* statementDefaultType, QTableExpr* owner, QStatement* statement);
    // Keeps the cursor when it is the statement's answer cursor.
    ~QKrlTableExpr() override;

    // Opens the table read-write, and a SELECT's table read-only when that is refused (a live
    // answer asked for then becomes a copy); 0 or the engine's code.
    DBIResult OpenTable() override;
    // Projects what the parent reads, sets the field map and reads the output layout, once.
    void Compile() override;
    // Opens the table when it has no cursor (its core filters added again), re-applies its field
    // map on a new execution, switches to the index that delivers the ORDER BY or sets its key
    // range, and activates its core filters.
    void Exec() override;
    // Takes a predicate that a core filter holds (not one a key range took, nor any while the
    // statement constrains live writes): 1, its fields then the table's own; else 0.
    int AcceptPredicate(QPred* predicate) override;
    // The database handle, the table name and the core's stamp of the table, while the
    // expression reads its own table. The stamp is read once per cursor the table opens: its
    // later readers in the same statement describe what that reading vouched for.
    bool KeptKey(CursorObj* described, QTableKey& key) const override;

    QSet usedFields; // of QField, not owned: the fields the field map delivers

    // The core handles of the filters of the predicates that are no range's, in their order, on
    // the current cursor. The predicates of a kept key range are in the predicate list too.
    QSet filters;
    // Owned: the key records of the range set on the current cursor and the steps that write
    // them, made at its first range and dropped when the cursor is opened anew.
    QRangeKeys* rangeKeys = nullptr;

private:
    // The table name in the database's character set.
    DBIResult NativeTableName(char* converted);

    // The cursor whose stamp was read (null: none yet since the table was last opened), and it.
    mutable CursorObj* stampedCursor_ = nullptr;
    mutable std::uint64_t stamp_ = 0;
};

} // namespace sqlengine
