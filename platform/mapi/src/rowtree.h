// The rows of a table in the table's order: a persistent randomised search tree that counts the
// rows under each node. A new table shares its book's tree; a change copies only the path it
// touches, so that tables of a big book open and follow changes in logarithmic time.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "props.h"

namespace mapistub {

// One row of a table: an entry, a membership, a book of a hierarchy, a fixed row.
struct Row {
    ULONGLONG key = 0;   // the instance key as one number
    ULONGLONG order = 0; // creation order: the last sort key, unique within a table
    virtual ~Row() = default;
    // The property of this id, if the row has one.
    virtual std::optional<Prop> Value(ULONG propId) const = 0;
    // The stored property of this id in place, or null (also for computed ones).
    virtual const Prop* Stored(ULONG propId) const = 0;
    // Every property of the row, computed ones first.
    virtual std::vector<Prop> All() const = 0;
};
using RowPtr = std::shared_ptr<const Row>;
// Negative, zero or positive as the first row orders before, with or after the second.
using RowOrder = std::function<int(const Row&, const Row&)>;

class RowTree {
public:
    RowTree() = default;
    // A tree of rows already in order.
    static RowTree FromSorted(const std::vector<RowPtr>& rows);

    size_t Size() const;
    const RowPtr& At(size_t index) const;
    // How many rows order before `row`: its position when it is in the tree.
    size_t Rank(const Row& row, const RowOrder& order) const;
    // The position of exactly this row object, or Size() when it is not in the tree.
    size_t Find(const RowPtr& row, const RowOrder& order) const;
    RowTree Insert(const RowPtr& row, const RowOrder& order) const;
    RowTree Erase(size_t index) const;
    // Up to `count` rows from `first` on, in order.
    std::vector<RowPtr> Slice(size_t first, size_t count) const;
    std::vector<RowPtr> All() const { return Slice(0, Size()); }

    struct Node;
    using Link = std::shared_ptr<const Node>;

private:
    explicit RowTree(Link root) : root_(std::move(root)) {}
    Link root_;
};

} // namespace mapistub
