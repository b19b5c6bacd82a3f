// Base-table descriptions kept across statements. Every prepare opens its tables and would read
// each one's field descriptors, indexes and mapped layouts anew; the engine keeps what it read per
// database handle and table, valid while the engine core's change stamp of the table holds. A
// statement that changes a description through this engine drops them all. The kept copies live
// on the C++ heap beside the system object: they belong to no statement, and a statement never
// fails for want of one.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ulmex_abi.h"
#include "ulmex_methods.h"

namespace sqlengine {

// What describing a cursor reads from the core: both descriptor arrays (names in ANSI) and the
// descriptors of the indexes the core lists (none when they were not read).
struct QTableLayout {
    std::vector<FLDDesc> physical;
    std::vector<FLDDesc> logical;
    std::vector<IDXDesc> indexes;
    bool indexesRead = false;
};

// Which table of which database, the language driver that turned its names to ANSI (empty:
// none did) and the core's change stamp of its description.
struct QTableKey {
    DbObj* database = nullptr;
    const char* tableName = nullptr;
    const char* converter = "";
    std::uint64_t stamp = 0;
};

class QKeptTables {
public:
    // Tables kept at most; the oldest goes first.
    static constexpr std::size_t kCapacity = 64;
    // Layouts kept per table at most (the unmapped one among them); the oldest goes first.
    static constexpr std::size_t kLayoutCapacity = 8;

    // Hands the layout kept for the table under the same stamp, converter and field map (none:
    // count 0), of fieldCount fields, to use (under the lock; it may raise): false when none is
    // kept, or when indexes are wanted and the kept layout has none.
    template <class Use>
    bool Find(const QTableKey& key, const FLDDesc* map, std::uint16_t mapCount,
              std::uint16_t fieldCount, bool wantIndexes, Use&& use) {
        std::lock_guard<std::mutex> hold(lock_);
        const QTableLayout* layout = Locate(key, map, mapCount);
        if (layout == nullptr || layout->physical.size() != fieldCount ||
            (wantIndexes && !layout->indexesRead)) {
            return false;
        }
        use(*layout);
        return true;
    }
    // Keeps a copy of the layout read for the table under its stamp, converter and the map; what
    // was kept for the table under another stamp is forgotten first. Nothing is kept when there
    // is no memory.
    void Keep(const QTableKey& key, const FLDDesc* map, std::uint16_t mapCount,
              const QTableLayout& layout) noexcept;
    // Forgets every kept table (a statement changed a table's description).
    void Clear() noexcept;
    // How many tables are kept.
    std::size_t TableCount();

private:
    struct Mapped {
        std::vector<FLDDesc> map;
        std::string converter;
        QTableLayout layout;
    };
    struct Table {
        DbObj* database = nullptr;
        std::string tableName;
        std::uint64_t stamp = 0;
        std::vector<Mapped> layouts;
    };

    Table* Search(const QTableKey& key);
    const QTableLayout* Locate(const QTableKey& key, const FLDDesc* map, std::uint16_t mapCount);

    std::mutex lock_; // statements of several threads share the tables
    std::vector<Table> tables_;
};

// The core's change stamp of the description of the cursor's table; false when the cursor's
// driver keeps none (its tables are then described anew every time).
bool ReadTableStamp(CursorObj* cursor, std::uint64_t* stamp);

} // namespace sqlengine
