// IMAPITable over a row source: columns, sort, restriction, cursor, bookmarks, and the table
// events of live tables as the books they show change.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "rows.h"
#include "runtime.h"
#include "store.h"

namespace mapistub {

// What a table shows.
class RowSource {
public:
    virtual ~RowSource() = default;
    // The rows, in the order of DefaultSort().
    virtual RowTree Rows() const = 0;
    virtual std::vector<SSortOrder> DefaultSort() const { return {}; }
    virtual std::vector<ULONG> DefaultColumns() const = 0;
    // Every column the rows can have: the default set, then the stored tags in ascending order.
    virtual std::vector<ULONG> AllColumns() const;
    virtual bool Live() const { return true; }
    virtual const Book* OwningBook() const { return nullptr; }
    // "contents", "members", "hierarchy", "booklist", "profiles", "status", "services"
    virtual const char* Kind() const = 0;
    // The group a membership table shows, or 0.
    virtual ULONG Group() const { return 0; }
    // The row that stands for the instance key now, or null when none does.
    virtual RowPtr Current(ULONGLONG key) const;
};

// A new table; `keep` holds the store the source reads.
IMAPITable* NewTable(std::shared_ptr<Store> keep, std::unique_ptr<RowSource> source);

// Brings every live table that shows what changed up to date and sends its events (row events,
// or one TABLE_CHANGED when more than 100 of its rows changed or its columns went). Never
// under the state lock: the sinks are called.
void Publish(const Changes& changes);

// Sends a table event (with the row of the entry named, or an empty row) or an extended event
// to the live tables of the scope; extended events go to contents tables only.
HRESULT FireTableEvent(const std::string& scope, ULONG event, const std::string& entry,
                       bool emptyRow);
HRESULT FireExtendedEvent(const std::string& scope, ULONG code);

} // namespace mapistub
