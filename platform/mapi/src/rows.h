// Rows of tables: a book's entry with the values computed for it, memberships of groups, fixed
// rows; the one order of sorting and positioning; restrictions and their evaluation.
#pragma once

#include <windows.h>

#include <mapidefs.h>

#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "props.h"
#include "rowtree.h"
#include "store.h"

namespace mapistub {

std::string InstanceKey(ULONG first, ULONG second);

// A row of fixed values.
struct StaticRow final : Row {
    std::vector<Prop> props;
    std::optional<Prop> Value(ULONG propId) const override;
    const Prop* Stored(ULONG propId) const override;
    std::vector<Prop> All() const override { return props; }
};

RowPtr FixedRow(std::vector<Prop> props, ULONGLONG key, ULONGLONG order);

// An entry as a member of a group: the membership's serial in its instance key and its
// recipient kind laid over the entry's. (An entry is itself the row of its book's tables.)
struct MemberRow final : Row {
    MemberRow(EntryPtr entry, const Membership& membership);
    EntryPtr entry;
    Membership membership;
    std::optional<Prop> Value(ULONG propId) const override;
    const Prop* Stored(ULONG propId) const override;
    std::vector<Prop> All() const override;
};

// The ids of the properties every entry computes (and no caller can store).
bool ComputedEntryProperty(ULONG propId);
std::string EntryEntryId(const Book& book, const Entry& entry);
std::string ContainerEntryId(const Book& book);
// Every property of an entry: computed ones first, then the stored ones in ascending tag order.
std::vector<Prop> EntryProps(const Book& book, const Entry& entry);

// The value of a column in a row: the property of that id with the column's type (or its own
// for PT_UNSPECIFIED), or a PT_ERROR value MAPI_E_NOT_FOUND.
Prop ColumnValue(const Row& row, ULONG tag);

// The order of rows under a sort order: key by key, a row without the property first, then by
// creation order, so that every order is total.
int CompareRows(const Row& a, const Row& b, const std::vector<SSortOrder>& sort);
RowOrder OrderOf(std::vector<SSortOrder> sort);
// Sorts rows by that order (string keys compared through the locale's sort keys, which order
// as CompareStringA does).
void SortRows(std::vector<RowPtr>& rows, const std::vector<SSortOrder>& sort);
bool SameSort(const std::vector<SSortOrder>& a, const std::vector<SSortOrder>& b);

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

} // namespace mapistub
