// IMAPITable over a row source: columns, sort, restriction, cursor, bookmarks and the table
// notifications of live tables.
#pragma once

#include <memory>
#include <regex>
#include <string>
#include <unordered_map>
#include <vector>

#include "props.h"
#include "runtime.h"
#include "store.h"

namespace mapistub {

struct Row {
    ULONGLONG key = 0; // the instance key as one number
    ULONG order = 0;   // position in the source, the last sort key
    std::vector<Prop> props;

    const Prop* Find(ULONG propId) const;
};
using RowPtr = std::shared_ptr<const Row>;

std::string InstanceKey(ULONG first, ULONG second);

// Rows in the order a table shows them, with each row's position by key.
struct TableView {
    std::vector<RowPtr> rows;
    std::unordered_map<ULONGLONG, size_t> positions;
};

// What a table shows.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual std::vector<RowPtr> Rows() const = 0;
    virtual std::vector<ULONG> DefaultColumns() const = 0;
    // Every column the rows can have: the default set, then the stored tags in ascending order.
    virtual std::vector<ULONG> AllColumns() const;
    virtual bool SortByName() const { return false; }
    virtual bool Live() const { return true; }
    virtual const Book* OwningBook() const { return nullptr; }
    // "contents", "members", "hierarchy", "booklist", "profiles", "status", "services"
    virtual const char* Kind() const = 0;
    // Names the rows among the views the book shares between its tables; "" shares nothing.
    virtual std::string CacheKey() const { return ""; }
};

// A restriction copied out of the caller's tree.
struct Restriction {
    ULONG type = RES_AND;
    ULONG relop = RELOP_EQ;
    ULONG tag = 0;
    ULONG fuzzy = 0;
    Prop value;
    std::vector<Restriction> children;
    std::shared_ptr<std::regex> pattern;
};

HRESULT CompileRestriction(const SRestriction* source, Restriction& out);
bool Matches(const Restriction& restriction, const Row& row);
std::string DescribeRestriction(const SRestriction* source);

// The value of a column in a row: the property of that id with the column's type, or a
// PT_ERROR value MAPI_E_NOT_FOUND.
Prop ColumnValue(const Row& row, ULONG tag);

// A new table; `keep` holds the store the source reads.
IMAPITable* NewTable(std::shared_ptr<Store> keep, std::unique_ptr<RowSource> source);

// Sends a table event (with the row of the entry named, or an empty row) or an extended event
// to the live tables of the scope.
HRESULT FireTableEvent(const std::string& scope, ULONG event, const std::string& entry,
                       bool emptyRow);
HRESULT FireExtendedEvent(const std::string& scope, ULONG code);

} // namespace mapistub
