#include "rowtree.h"

#include <algorithm>
#include <utility>

namespace mapistub {

struct RowTree::Node {
    RowPtr row;
    Link left, right;
    size_t size = 1;
};

namespace {

using Link = RowTree::Link;

size_t SizeOf(const Link& node) {
    return node ? node->size : 0;
}

Link Make(const RowPtr& row, Link left, Link right) {
    auto node = std::make_shared<RowTree::Node>();
    node->size = SizeOf(left) + SizeOf(right) + 1;
    node->row = row;
    node->left = std::move(left);
    node->right = std::move(right);
    return node;
}

// The tree stays random whatever order rows arrive in (every state change happens under the
// stand-in's lock, so one generator serves).
unsigned Random() {
    static unsigned state = 2463534242u;
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// The rows that order before `row`, and the others.
std::pair<Link, Link> Split(const Link& node, const Row& row, const RowOrder& order) {
    if (!node) return {};
    if (order(*node->row, row) < 0) {
        auto [left, right] = Split(node->right, row, order);
        return {Make(node->row, node->left, std::move(left)), std::move(right)};
    }
    auto [left, right] = Split(node->left, row, order);
    return {std::move(left), Make(node->row, std::move(right), node->right)};
}

// Every row of `first` orders before every row of `second`.
Link Merge(const Link& first, const Link& second) {
    if (!first) return second;
    if (!second) return first;
    if (Random() % (first->size + second->size) < first->size)
        return Make(first->row, first->left, Merge(first->right, second));
    return Make(second->row, Merge(first, second->left), second->right);
}

Link InsertInto(const Link& node, const RowPtr& row, const RowOrder& order) {
    if (!node || Random() % (node->size + 1) == 0) {
        auto [left, right] = Split(node, *row, order);
        return Make(row, std::move(left), std::move(right));
    }
    if (order(*row, *node->row) < 0)
        return Make(node->row, InsertInto(node->left, row, order), node->right);
    return Make(node->row, node->left, InsertInto(node->right, row, order));
}

Link EraseFrom(const Link& node, size_t index) {
    size_t left = SizeOf(node->left);
    if (index < left) return Make(node->row, EraseFrom(node->left, index), node->right);
    if (index > left) return Make(node->row, node->left, EraseFrom(node->right, index - left - 1));
    return Merge(node->left, node->right);
}

Link Build(const std::vector<RowPtr>& rows, size_t first, size_t last) {
    if (first >= last) return nullptr;
    size_t middle = first + (last - first) / 2;
    return Make(rows[middle], Build(rows, first, middle), Build(rows, middle + 1, last));
}

// Appends rows of the subtree from its position `first` on until `count` reaches 0.
void Collect(const Link& node, size_t first, size_t& count, std::vector<RowPtr>& out) {
    if (!node || count == 0) return;
    size_t left = SizeOf(node->left);
    if (first < left) Collect(node->left, first, count, out);
    if (count == 0) return;
    if (first <= left) {
        out.push_back(node->row);
        --count;
    }
    Collect(node->right, first > left + 1 ? first - left - 1 : 0, count, out);
}

} // namespace

RowTree RowTree::FromSorted(const std::vector<RowPtr>& rows) {
    return RowTree(Build(rows, 0, rows.size()));
}

size_t RowTree::Size() const {
    return SizeOf(root_);
}

const RowPtr& RowTree::At(size_t index) const {
    const Node* node = root_.get();
    while (true) {
        size_t left = SizeOf(node->left);
        if (index == left) return node->row;
        if (index < left) {
            node = node->left.get();
        } else {
            index -= left + 1;
            node = node->right.get();
        }
    }
}

size_t RowTree::Rank(const Row& row, const RowOrder& order) const {
    size_t before = 0;
    for (const Node* node = root_.get(); node;) {
        if (order(*node->row, row) < 0) {
            before += SizeOf(node->left) + 1;
            node = node->right.get();
        } else {
            node = node->left.get();
        }
    }
    return before;
}

size_t RowTree::Find(const RowPtr& row, const RowOrder& order) const {
    size_t at = Rank(*row, order);
    return at < Size() && At(at) == row ? at : Size();
}

RowTree RowTree::Insert(const RowPtr& row, const RowOrder& order) const {
    return RowTree(InsertInto(root_, row, order));
}

RowTree RowTree::Erase(size_t index) const {
    return index < Size() ? RowTree(EraseFrom(root_, index)) : *this;
}

std::vector<RowPtr> RowTree::Slice(size_t first, size_t count) const {
    std::vector<RowPtr> out;
    if (first >= Size()) return out;
    count = std::min(count, Size() - first);
    out.reserve(count);
    Collect(root_, first, count, out);
    return out;
}

} // namespace mapistub
