// The blocked ordered sequence behind the tables' index orders and record ids, against std::set:
// random insertions (with right, wrong and end hints) and erasures (first values of leaves,
// whole leaves, everything), checked by walks both ways, ranks and searches.
#include "btree.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <set>
#include <vector>

namespace {

// Large enough that leaves hold 16 values: a few thousand make three levels of inner nodes.
struct Value {
    int key = 0;
    int payload = 0;
    char pad[120] = {};
};
struct ByKey {
    bool operator()(const Value& a, const Value& b) const { return a.key < b.key; }
    bool operator()(const Value& a, int k) const { return a.key < k; }
    bool operator()(int k, const Value& a) const { return k < a.key; }
};
using Tree = ulx::BTree<Value, ByKey>;

// Everything the tree answers against the model, with searches for every key around it.
void ExpectSame(const Tree& t, const std::set<int>& model) {
    ASSERT_EQ(t.Size(), model.size());
    std::vector<int> forward, backward;
    for (auto it = t.Begin(); it != t.End(); ++it) {
        EXPECT_EQ(t.Rank(it), forward.size());
        forward.push_back(it->key);
    }
    if (!model.empty())
        for (auto it = t.End();;) {
            --it;
            backward.insert(backward.begin(), it->key);
            if (it == t.Begin()) break;
        }
    const std::vector<int> expected(model.begin(), model.end());
    EXPECT_EQ(forward, expected);
    if (!model.empty()) {
        EXPECT_EQ(backward, expected);
    }
    const int top = model.empty() ? 1 : *model.rbegin() + 2;
    for (int k = -1; k <= top; ++k) {
        const auto lower = model.lower_bound(k), upper = model.upper_bound(k);
        const auto l = t.LowerBound(k), u = t.UpperBound(k);
        EXPECT_EQ(t.Rank(l), static_cast<std::size_t>(std::distance(model.begin(), lower))) << k;
        EXPECT_EQ(t.Rank(u), static_cast<std::size_t>(std::distance(model.begin(), upper))) << k;
        EXPECT_EQ(t.Find(k) != t.End(), model.count(k) != 0) << k;
    }
}

void Insert(Tree& t, std::set<int>& model, int key, Tree::Iterator hint) {
    t.Reserve();
    const auto it = t.Insert({key, key * 3, {}}, hint);
    EXPECT_EQ(it->key, key);
    EXPECT_EQ(it->payload, key * 3);
    model.insert(key);
}

TEST(BTree, InsertionsInOrderFillLeavesAndKeepRanks) {
    Tree t;
    std::set<int> model;
    for (int k = 0; k < 5000; ++k) Insert(t, model, k * 2, t.End());
    ExpectSame(t, model);
    for (int k = 0; k < 5000; k += 7) Insert(t, model, k * 2 + 1, t.LowerBound(k * 2 + 1));
    ExpectSame(t, model);
}

TEST(BTree, InsertionsInReverseAndWithWrongHints) {
    Tree t;
    std::set<int> model;
    for (int k = 3000; k > 0; --k) Insert(t, model, k * 2, t.End()); // the end hint is wrong
    ExpectSame(t, model);
    for (int k = 1; k < 3000; k += 5) Insert(t, model, k * 2 + 1, t.Begin()); // wrong too
    Insert(t, model, 0, t.Begin());
    ExpectSame(t, model);
}

TEST(BTree, ErasuresOfFirstsOfLeavesWholeLeavesAndEverything) {
    Tree t;
    std::set<int> model;
    for (int k = 0; k < 4000; ++k) Insert(t, model, k, t.End());
    // From the front: every erasure changes the first value of the tree's first leaf.
    for (int k = 0; k < 300; ++k) {
        t.Erase(t.Begin());
        model.erase(model.begin());
    }
    ExpectSame(t, model);
    // A run in the middle: whole leaves go, and the first values above them follow.
    for (int k = 1000; k < 2500; ++k) {
        EXPECT_TRUE(t.Erase(k));
        model.erase(k);
    }
    EXPECT_FALSE(t.Erase(1500));
    ExpectSame(t, model);
    while (!model.empty()) {
        const int k = *std::next(model.begin(), static_cast<long>(model.size() / 2));
        EXPECT_TRUE(t.Erase(k));
        model.erase(k);
    }
    ExpectSame(t, model);
    EXPECT_EQ(t.Begin(), t.End());
    for (int k = 0; k < 500; ++k) Insert(t, model, 500 - k, t.Begin()); // reused after emptying
    ExpectSame(t, model);
}

TEST(BTree, RandomOperationsAgreeWithASet) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        Tree t;
        std::set<int> model;
        for (int step = 0; step < 20000; ++step) {
            const int key = static_cast<int>(random() % 3000);
            if (random() % 3 && !model.count(key)) {
                const int hintKind = static_cast<int>(random() % 3);
                Insert(t, model, key,
                       hintKind == 0   ? t.LowerBound(key)
                       : hintKind == 1 ? t.End()
                                       : t.Begin());
            } else {
                EXPECT_EQ(t.Erase(key), model.erase(key) == 1) << seed << " " << step;
            }
            if (step % 4000 == 0) ExpectSame(t, model);
        }
        ExpectSame(t, model);
    }
}

TEST(BTree, KeptIteratorsTellWhetherTheyStillStandOnTheirValue) {
    Tree t;
    std::set<int> model;
    for (int k = 0; k < 200; ++k) Insert(t, model, k * 10, t.End());
    const auto kept = t.Find(1990);
    const auto same = [](int k) { return [k](const Value& v) { return v.key == k; }; };
    EXPECT_TRUE(Tree::Holds(kept, same(1990)));
    for (int k = 5; k < 1500; k += 10) Insert(t, model, k, t.LowerBound(k)); // leaves away
    EXPECT_TRUE(Tree::Holds(kept, same(1990)));
    for (int k = 1981; k < 1990; ++k) Insert(t, model, k, t.LowerBound(k));
    // Insertions just before it moved the value: the kept place no longer holds it, a search does.
    EXPECT_FALSE(Tree::Holds(kept, same(1990)));
    EXPECT_TRUE(Tree::Holds(t.Find(1990), same(1990)));
    EXPECT_FALSE(Tree::Holds(t.End(), same(1990)));
}

TEST(BTree, PartitionPointFindsThePrefixEnd) {
    Tree t;
    std::set<int> model;
    for (int k = 0; k < 1000; ++k) Insert(t, model, k, t.End());
    for (int edge : {0, 1, 63, 64, 500, 999, 1000})
        EXPECT_EQ(t.Rank(t.PartitionPoint([&](const Value& v) { return v.key < edge; })),
                  static_cast<std::size_t>(edge));
}

// Probes in ascending order, each searched on from the last one's place: within its leaf, in the
// next one, further on, past the end and repeated, the places are the searches' from the root.
TEST(BTree, SearchesCarriedOnFromAnEarlierPlaceFindWhatADescentFinds) {
    Tree t;
    std::set<int> model;
    for (int k = 0; k < 6000; k += 2) Insert(t, model, k, t.End());
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        auto from = t.Begin();
        for (int k = -3; k < 6100; k += static_cast<int>(random() % 70)) {
            const auto found = t.LowerBoundFrom(from, k);
            ASSERT_EQ(t.Rank(found), t.Rank(t.LowerBound(k))) << k;
            from = found;
        }
        EXPECT_EQ(from, t.End());
    }
}

// Searches from a place near the answer (before it, on it, after it in its leaf or beyond, at
// the ends, or none) find what a descent finds, for probes all around each place.
TEST(BTree, SearchesNearAnEarlierPlaceFindWhatADescentFinds) {
    Tree t;
    std::set<int> model;
    for (int k = 0; k < 700; k += 2) Insert(t, model, k, t.End());
    std::vector<Tree::Iterator> places = {Tree::Iterator(), t.End()};
    for (auto it = t.Begin(); it != t.End(); ++it) places.push_back(it);
    for (const auto& near : places) {
        const int at = near == t.End() || near == Tree::Iterator() ? 700 : near->key;
        for (int k : {-1, 0, at - 40, at - 3, at - 2, at - 1, at, at + 1, at + 2, at + 3, at + 40,
                      699, 700, 701}) {
            const auto before = [&](const Value& v) { return v.key < k; };
            ASSERT_EQ(t.Rank(t.PartitionPointNear(near, before)), t.Rank(t.LowerBound(k)))
                << "near " << at << ", probe " << k;
        }
    }
}

// A mark holds while its tree holds still, and in no other tree: an insertion, an erasure or a
// clearing ends it, and so does a move (for the tree moved from and the one moved to).
TEST(BTree, MarksHoldUntilTheirTreeChanges) {
    Tree t, other;
    std::set<int> model, otherModel;
    for (int k = 0; k < 100; ++k) Insert(t, model, k, t.End());
    Insert(other, otherModel, 5, other.End());
    auto mark = t.Remember(t.Find(50));
    EXPECT_TRUE(t.Still(mark));
    EXPECT_FALSE(other.Still(mark));
    EXPECT_FALSE(t.Still(Tree::Mark{}));
    Insert(t, model, 1000, t.End());
    EXPECT_FALSE(t.Still(mark));
    mark = t.Remember(t.Find(50));
    t.Erase(t.Find(1000));
    EXPECT_FALSE(t.Still(mark));
    mark = t.Remember(t.Find(50));
    Tree moved(std::move(t));
    EXPECT_FALSE(moved.Still(mark));
    EXPECT_FALSE(t.Still(mark));
    mark = moved.Remember(moved.Begin());
    moved.Clear();
    EXPECT_FALSE(moved.Still(mark));
}

} // namespace
