// The server filter list of a cursor's row source: the engine's filters (canonical filter
// expressions) in priority order, each written into the server statement's WHERE clause when
// its whole tree can be, or else tested on each row as it arrives (first stage) or afterwards
// (second stage). Filters are born inactive and move between the stages by activation and by
// the rebalancing that keeps every first-stage filter ahead, in priority, of the first filter
// that must be tested in the second stage. The list's owner reads the server anew whenever the
// active filters change.
#pragma once

#include <cstdint>
#include <vector>

#include "driver.h"

namespace sqldrv {

class CSExpr;
class QStmt;
struct SqlBuildContext;

// An application filter function: (client data, record, the list's callback word) -> 1 passes,
// 0 rejects, -2 stops the reading.
using FilterFunction = std::int32_t(ULX_API*)(std::uint32_t clientData, void* record,
                                              std::uint32_t word);

// Filter states.
inline constexpr std::uint32_t kFilterSecondStage = 0;
inline constexpr std::uint32_t kFilterLocal = 1;
inline constexpr std::uint32_t kFilterServer = 3;

// What SQLFilterList::StateOf answers.
inline constexpr std::uint32_t kInFirstStage = 3;
inline constexpr std::uint32_t kInSecondStage = 2;
inline constexpr std::uint32_t kInactive = 1;

class SQLFilterNode;

#pragma pack(push, 1)
// What the engine learns of one filter.
struct FilterInfoRecord {
    std::uint16_t id;
    std::uint32_t handle;
    std::uint32_t clientData;
    std::uint16_t priority;
    std::uint16_t canAbort; // compiled for the second stage
    std::uint32_t function;
    std::uint32_t expression; // the list's copy of the canonical expression
    std::uint16_t active;
};
#pragma pack(pop)
static_assert(sizeof(FilterInfoRecord) == 24);

class SQLFilterList {
public:
    explicit SQLFilterList(TableDesc* table) : table_(table) {}
    ~SQLFilterList();
    SQLFilterList(const SQLFilterList&) = delete;
    SQLFilterList& operator=(const SQLFilterList&) = delete;

    // A new inactive filter over a canonical expression (copied), an application filter
    // function or both; *handle its id. A row passes when the expression and the function pass
    // it; a filter with a function is tested here. 0x3001 for an expression neither the server
    // nor the local program can take, the tree's own code (0x2208 a field the table lacks),
    // 0x2743 without either.
    DBIResult AddFilter(std::uint32_t* handle, void* function, const void* expression,
                        bool keepLocal, bool canAbort, std::uint16_t priority,
                        std::uint32_t clientData);
    // Handle 0: every filter. 0x2208 for a handle that names none.
    DBIResult DropFilter(std::uint32_t handle);
    // *changed (when given): whether a filter changed its stage.
    DBIResult SetActiveByHandle(bool active, std::uint32_t handle, bool* changed = nullptr);
    std::uint32_t StateOf(std::uint32_t handle) const; // 0 for no such filter
    // The filter of a handle, else of an id, else the ordinal-th (from 1, over the first stage,
    // the second and the inactive ones); 0x2208 for none.
    DBIResult GetFilterInfo(FilterInfoRecord* info, std::uint16_t ordinal, std::uint16_t id,
                            std::uint32_t handle) const;
    // Kind 0 all, 1 inactive, 2 second stage, 3 first stage.
    std::uint16_t Count(std::uint32_t kind) const;
    // Kind 1: a filter is tested locally; kind 2: a filter goes to the server.
    bool HasFilters(std::uint32_t kind) const;
    // 0 when the record passes, 0x2206 when a filter rejects it.
    DBIResult TestFirstStage(const void* record);
    DBIResult TestSecondStage(std::uint32_t word, const void* record);
    // The server filters joined by AND, and their constants bound in the same order.
    DBIResult WriteServerSql(SqlBuildContext* context);
    DBIResult BindServerParams(QStmt* statement);
    // Every filter of another (empty) list copied into the same stage, with the id counter.
    DBIResult CopyFrom(const SQLFilterList& other);
    // Moves at every change of the list: a statement written for its server filters is stale
    // once it has moved.
    std::uint32_t Version() const { return version_; }

private:
    using Stage = std::vector<SQLFilterNode*>;

    TableDesc* table_;
    std::uint32_t lastId_ = 0;
    std::uint16_t boundary_ = 0xFFFF;
    std::uint32_t callbackWord_ = 0;
    std::uint32_t version_ = 0;
    Stage first_, second_, inactive_;

    SQLFilterNode* Find(std::uint32_t handle, Stage** stage);
    static void Insert(Stage& stage, SQLFilterNode* node);
    static void Remove(Stage& stage, SQLFilterNode* node);
    // Each moves one filter; true when the stages need rebalancing.
    bool Activate(SQLFilterNode* node);
    bool Deactivate(SQLFilterNode* node, Stage& from);
    void Rebalance();
    DBIResult Test(SQLFilterNode* node, const void* record) const;
};

} // namespace sqldrv
