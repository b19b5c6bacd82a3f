// An ordered sequence of small values in blocks of memory: a B+-tree whose leaves hold their
// values side by side and are linked both ways, and whose inner nodes count the values under each
// child, so that a walk in order reads memory in sequence and a value's rank costs one descent.
// The tables' index orders and their record ids are kept in it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ulx {

// Asks the processor for p's cache line without waiting for it. The instruction is SSE's, which
// the 32-bit build does not assume (its compilers then emit nothing for the builtin); every
// processor the build runs on has it.
inline void FetchAhead(const void* p) {
#if defined(__i386__) || defined(__x86_64__)
    asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(p)));
#else
    __builtin_prefetch(p);
#endif
}

// Less orders the values, every one unique under it, and may also compare probes of other
// types with them. An inner node keeps a copy of the first value under each of its children but
// the first, so a value must compare the same for as long as it is in the tree. Iterators stay
// usable while nothing is erased; Holds tells whether a kept one still stands on a value. Insert
// takes its nodes from what Reserve made, so that it cannot fail.
template <typename T, typename Less> class BTree {
    static constexpr unsigned kLeafCap = std::max<unsigned>(16, 2048 / sizeof(T));
    static constexpr unsigned kInnerCap = 64;
    struct Inner;
    struct Node {
        Inner* parent = nullptr;
        unsigned slot = 0;  // its place among its parent's children
        unsigned count = 0; // values of a leaf, children of an inner node
        bool leaf = true;
    };
    struct Leaf : Node {
        Leaf* prev = nullptr;
        Leaf* next = nullptr;
        T values[kLeafCap];
    };
    struct Inner : Node {
        std::size_t sizes[kInnerCap]; // the values under each child
        Node* children[kInnerCap];
        T firsts[kInnerCap]; // firsts[i]: the first value under children[i], for i >= 1
    };

public:
    class Iterator {
    public:
        Iterator() = default;
        const T& operator*() const { return leaf_->values[pos_]; }
        const T* operator->() const { return &leaf_->values[pos_]; }
        Iterator& operator++() {
            if (++pos_ == leaf_->count) leaf_ = leaf_->next, pos_ = 0;
            return *this;
        }
        Iterator& operator--() {
            if (!leaf_)
                leaf_ = tree_->last_, pos_ = leaf_->count;
            else if (pos_ == 0)
                leaf_ = leaf_->prev, pos_ = leaf_->count;
            --pos_;
            return *this;
        }
        bool operator==(const Iterator& o) const { return leaf_ == o.leaf_ && pos_ == o.pos_; }
        // The value n places on (back for a negative n) within the same leaf, else null: what
        // a walk may fetch ahead.
        const T* Ahead(int n) const {
            const long at = static_cast<long>(pos_) + n;
            return leaf_ && at >= 0 && at < static_cast<long>(leaf_->count) ? &leaf_->values[at]
                                                                            : nullptr;
        }

    private:
        friend class BTree;
        Iterator(const BTree* tree, Leaf* leaf, unsigned pos)
            : tree_(tree), leaf_(leaf), pos_(pos) {}
        const BTree* tree_ = nullptr;
        Leaf* leaf_ = nullptr; // null at the end
        unsigned pos_ = 0;
    };

    explicit BTree(Less less = Less()) : less_(std::move(less)), stamp_(NewStamp()) {}
    BTree(const BTree&) = delete;
    BTree& operator=(const BTree&) = delete;
    BTree(BTree&& o) noexcept { Take(o); }
    BTree& operator=(BTree&& o) noexcept {
        if (this != &o) {
            Destroy();
            Take(o);
        }
        return *this;
    }
    ~BTree() { Destroy(); }

    const Less& Order() const { return less_; }
    // The order compared by from now on, which ranks the values held as the old one did.
    void Rebind(Less less) noexcept { less_ = std::move(less); }
    std::size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    Iterator Begin() const { return {this, first_, 0}; }
    Iterator End() const { return {this, nullptr, 0}; }
    // The first value for which before(value) is false; before must hold for a prefix of the
    // order.
    template <typename Before> Iterator PartitionPoint(Before before) const {
        Node* n = root_;
        if (!n) return End();
        while (!n->leaf) {
            const Inner* in = static_cast<const Inner*>(n);
            n = in->children[First(in->firsts, 1, in->count, before) - 1];
        }
        Leaf* l = static_cast<Leaf*>(n);
        return Normal(l, First(l->values, 0, l->count, before));
    }
    // The first value not before the probe, the first after it.
    template <typename P> Iterator LowerBound(const P& probe) const {
        return PartitionPoint([&](const T& v) { return less_(v, probe); });
    }
    template <typename P> Iterator UpperBound(const P& probe) const {
        return PartitionPoint([&](const T& v) { return !less_(probe, v); });
    }
    // PartitionPoint(before) where before holds for every value before from, as for a nearby
    // earlier answer: looked for in from's leaf or the next one when it lies there, so that a
    // search near the last one costs no descent. With fetch, each leaf's values are asked for
    // at once, rather than one a step of the search.
    template <typename Before>
    Iterator PartitionPointFrom(Iterator from, Before before, bool fetch = false) const {
        for (int leaves = 0; leaves < 2 && from.leaf_; ++leaves) {
            Leaf* l = from.leaf_;
            const auto* end = reinterpret_cast<const char*>(l->values + l->count);
            for (auto* at = reinterpret_cast<const char*>(l->values + from.pos_); fetch && at < end;
                 at += 64)
                FetchAhead(at);
            if (!before(l->values[l->count - 1]))
                return Normal(l, First(l->values, from.pos_, l->count, before));
            from = Iterator(this, l->next, 0);
        }
        return from.leaf_ ? PartitionPoint(before) : End();
    }
    // PartitionPoint(before) searched for from near, a place it may lie close to (an earlier
    // answer): in near's leaf or the next when it lies there, else by a descent.
    template <typename Before> Iterator PartitionPointNear(Iterator near, Before before) const {
        Leaf* l = near.leaf_;
        if (!l || near.pos_ >= l->count) return PartitionPoint(before);
        if (before(l->values[near.pos_])) return PartitionPointFrom(near, before);
        if (before(l->values[0])) return Normal(l, First(l->values, 1, near.pos_, before));
        return l == first_ ? Begin() : PartitionPoint(before);
    }
    // LowerBound(probe) where every value before from is before the probe, as after the lower
    // bound of an earlier probe, so that probes in order cost no descent apiece.
    template <typename P> Iterator LowerBoundFrom(Iterator from, const P& probe) const {
        return PartitionPointFrom(
            from, [&](const T& v) { return less_(v, probe); }, true);
    }
    // The value equal to the probe, else End().
    template <typename P> Iterator Find(const P& probe) const {
        const Iterator it = LowerBound(probe);
        return it != End() && !less_(probe, *it) ? it : End();
    }
    // The number of values before it.
    std::size_t Rank(Iterator it) const {
        if (!it.leaf_) return size_;
        std::size_t r = it.pos_;
        for (const Node* n = it.leaf_; n->parent; n = n->parent)
            for (unsigned j = 0; j < n->slot; ++j) r += n->parent->sizes[j];
        return r;
    }
    // Whether it, kept since the last erasure, still stands on a value that same accepts.
    template <typename Same> static bool Holds(Iterator it, Same same) {
        return it.leaf_ && it.pos_ < it.leaf_->count && same(it.leaf_->values[it.pos_]);
    }
    // A value's fields that play no part in the order.
    T& Unordered(Iterator it) { return it.leaf_->values[it.pos_]; }

    // A place kept across calls with the tree's state when it was taken. It holds while the
    // tree holds still: nothing inserted or erased, and the tree not moved.
    struct Mark {
        Iterator at;
        std::uint64_t tree = 0, changes = 0;
    };
    Mark Remember(Iterator it) const { return {it, stamp_, changes_}; }
    bool Still(const Mark& m) const { return m.tree == stamp_ && m.changes == changes_; }

    // Nodes for one Insert, so that it cannot fail.
    void Reserve() {
        unsigned height = 0;
        for (const Node* n = root_; n && !n->leaf; n = static_cast<const Inner*>(n)->children[0])
            ++height;
        spareLeaves_.reserve(1); // so that a push holds what new made
        spareInners_.reserve(height + 1);
        if (spareLeaves_.empty()) spareLeaves_.push_back(new Leaf);
        while (spareInners_.size() < height + 1) spareInners_.push_back(new Inner);
    }
    // Inserts a value not in the tree, before hint when that is its place (End() for the end),
    // else where it belongs. Reserve comes first.
    Iterator Insert(const T& value, Iterator hint) {
        if (!root_) {
            Leaf* l = TakeLeaf();
            root_ = first_ = last_ = l;
            return Place(l, 0, value);
        }
        if (!Fits(value, hint)) hint = UpperBound(value);
        if (!hint.leaf_) return Place(last_, last_->count, value);
        if (hint.pos_ == 0 && hint.leaf_ != first_) // the end of the leaf before: no first changes
            return Place(hint.leaf_->prev, hint.leaf_->prev->count, value);
        return Place(hint.leaf_, hint.pos_, value);
    }
    Iterator Insert(const T& value) { return Insert(value, End()); }
    void Erase(Iterator it) {
        ++changes_;
        Leaf* l = it.leaf_;
        std::move(l->values + it.pos_ + 1, l->values + l->count, l->values + it.pos_);
        --l->count;
        --size_;
        AddSize(l, -1);
        if (!l->count)
            RemoveLeaf(l);
        else if (it.pos_ == 0)
            NewFirst(l, l->values[0]);
    }
    // Erases the value equal to the probe; false when there is none.
    template <typename P> bool Erase(const P& probe) {
        const Iterator it = Find(probe);
        if (it == End()) return false;
        Erase(it);
        return true;
    }
    void Clear() {
        ++changes_;
        Free(root_);
        root_ = nullptr;
        first_ = last_ = nullptr;
        size_ = 0;
    }

private:
    // The first place in [from, to) of values for which before fails.
    template <typename Before>
    static unsigned First(const T* values, unsigned from, unsigned to, Before& before) {
        while (from < to) {
            const unsigned mid = (from + to) / 2;
            if (before(values[mid]))
                from = mid + 1;
            else
                to = mid;
        }
        return from;
    }
    Iterator Normal(Leaf* l, unsigned pos) const {
        return pos < l->count ? Iterator{this, l, pos} : Iterator{this, l->next, 0};
    }
    bool Fits(const T& value, Iterator hint) const {
        if (hint.leaf_ ? !less_(value, *hint) : hint.tree_ != this) return false;
        if (hint == Begin()) return true;
        Iterator before = hint;
        --before;
        return less_(*before, value);
    }
    Leaf* TakeLeaf() {
        Leaf* l = spareLeaves_.back();
        spareLeaves_.pop_back();
        *l = Leaf{};
        return l;
    }
    Inner* TakeInner() {
        Inner* in = spareInners_.back();
        spareInners_.pop_back();
        in->parent = nullptr;
        in->slot = in->count = 0;
        in->leaf = false;
        return in;
    }
    void AddSize(Node* n, std::ptrdiff_t delta) {
        for (; n->parent; n = n->parent) n->parent->sizes[n->slot] += delta;
    }
    // The first value under n is now value: the copy above it follows.
    void NewFirst(Node* n, const T& value) {
        while (n->parent && n->slot == 0) n = n->parent;
        if (n->parent) n->parent->firsts[n->slot] = value;
    }
    Iterator Place(Leaf* l, unsigned pos, const T& value) {
        ++changes_;
        ++size_;
        AddSize(l, 1);
        if (l->count < kLeafCap) {
            std::move_backward(l->values + pos, l->values + l->count, l->values + l->count + 1);
            l->values[pos] = value;
            ++l->count;
            return {this, l, pos};
        }
        // A full leaf splits in two halves, except at the end of the last one, where values
        // mostly come in order: the full leaf stays full.
        Leaf* r = TakeLeaf();
        const unsigned keep = l == last_ && pos == l->count ? l->count : kLeafCap / 2;
        std::move(l->values + keep, l->values + l->count, r->values);
        r->count = l->count - keep;
        l->count = keep;
        r->prev = l;
        r->next = l->next;
        (l->next ? l->next->prev : last_) = r;
        l->next = r;
        Leaf* at = pos < keep ? l : r;
        if (at == r) pos -= keep;
        std::move_backward(at->values + pos, at->values + at->count, at->values + at->count + 1);
        at->values[pos] = value;
        ++at->count;
        AddChild(l, r, r->values[0], r->count);
        return {this, at, pos};
    }
    // Puts node r, holding size values that n held, right after n.
    void AddChild(Node* n, Node* r, const T& first, std::size_t size) {
        Inner* p = n->parent;
        if (!p) {
            p = TakeInner();
            p->count = 1;
            p->children[0] = n;
            p->sizes[0] = Count(n) + size; // as a parent counted it before r took its part
            n->parent = p;
            n->slot = 0;
            root_ = p;
        }
        const unsigned s = n->slot + 1;
        p->sizes[n->slot] -= size;
        if (p->count < kInnerCap) {
            Open(p, s, r, first, size);
            return;
        }
        Inner* q = TakeInner();
        const unsigned keep = kInnerCap / 2;
        for (unsigned j = keep; j < p->count; ++j) {
            q->children[j - keep] = p->children[j];
            q->sizes[j - keep] = p->sizes[j];
            q->firsts[j - keep] = p->firsts[j];
            p->children[j]->parent = q;
            p->children[j]->slot = j - keep;
        }
        q->count = p->count - keep;
        p->count = keep;
        if (s <= keep)
            Open(p, s, r, first, size);
        else
            Open(q, s - keep, r, first, size);
        std::size_t moved = 0;
        for (unsigned j = 0; j < q->count; ++j) moved += q->sizes[j];
        AddChild(p, q, q->firsts[0], moved);
    }
    // The values under n, as its own count or its children's sizes.
    static std::size_t Count(const Node* n) {
        if (n->leaf) return n->count;
        const Inner* in = static_cast<const Inner*>(n);
        std::size_t total = 0;
        for (unsigned j = 0; j < in->count; ++j) total += in->sizes[j];
        return total;
    }
    // Room at slot s of p for child r.
    static void Open(Inner* p, unsigned s, Node* r, const T& first, std::size_t size) {
        for (unsigned j = p->count; j > s; --j) {
            p->children[j] = p->children[j - 1];
            p->sizes[j] = p->sizes[j - 1];
            p->firsts[j] = p->firsts[j - 1];
            p->children[j]->slot = j;
        }
        p->children[s] = r;
        p->sizes[s] = size;
        p->firsts[s] = first;
        r->parent = p;
        r->slot = s;
        ++p->count;
    }
    void RemoveLeaf(Leaf* l) {
        (l->prev ? l->prev->next : first_) = l->next;
        (l->next ? l->next->prev : last_) = l->prev;
        RemoveNode(l);
    }
    // Takes an empty node out of the tree.
    void RemoveNode(Node* n) {
        Inner* p = n->parent;
        if (!p) {
            root_ = nullptr;
            Delete(n);
            return;
        }
        const unsigned s = n->slot;
        Delete(n);
        for (unsigned j = s + 1; j < p->count; ++j) {
            p->children[j - 1] = p->children[j];
            p->sizes[j - 1] = p->sizes[j];
            p->firsts[j - 1] = p->firsts[j];
            p->children[j - 1]->slot = j - 1;
        }
        if (--p->count == 0) {
            RemoveNode(p);
            return;
        }
        if (s == 0) NewFirst(p, p->firsts[0]);
        while (root_ == p && !p->leaf && p->count == 1) { // a root of one child gives way to it
            root_ = p->children[0];
            root_->parent = nullptr;
            root_->slot = 0;
            delete p;
            p = root_->leaf ? nullptr : static_cast<Inner*>(root_);
            if (!p) break;
        }
    }
    static void Delete(Node* n) {
        if (n->leaf)
            delete static_cast<Leaf*>(n);
        else
            delete static_cast<Inner*>(n);
    }
    static void Free(Node* n) {
        if (!n) return;
        if (!n->leaf) {
            Inner* in = static_cast<Inner*>(n);
            for (unsigned j = 0; j < in->count; ++j) Free(in->children[j]);
        }
        Delete(n);
    }
    void Destroy() {
        Clear();
        for (Leaf* l : spareLeaves_) delete l;
        for (Inner* in : spareInners_) delete in;
        spareLeaves_.clear();
        spareInners_.clear();
    }
    // Every tree, and every tree moved, has a stamp of its own, so that no mark of another one
    // holds in it.
    static std::uint64_t NewStamp() {
        static std::atomic<std::uint64_t> stamps{0};
        return ++stamps;
    }
    void Take(BTree& o) {
        stamp_ = NewStamp();
        o.stamp_ = NewStamp();
        less_ = o.less_;
        root_ = std::exchange(o.root_, nullptr);
        first_ = std::exchange(o.first_, nullptr);
        last_ = std::exchange(o.last_, nullptr);
        size_ = std::exchange(o.size_, 0);
        spareLeaves_ = std::move(o.spareLeaves_);
        spareInners_ = std::move(o.spareInners_);
        o.spareLeaves_.clear();
        o.spareInners_.clear();
    }

    Less less_;
    Node* root_ = nullptr;
    Leaf* first_ = nullptr;
    Leaf* last_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t stamp_ = 0, changes_ = 0; // see Mark
    std::vector<Leaf*> spareLeaves_;
    std::vector<Inner*> spareInners_;
};

} // namespace ulx
