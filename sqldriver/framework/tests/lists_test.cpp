// The framework's lists against models built on std::list, driven by seeded random operations,
// and their bookmark and search rules case by case.
#include "lists.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <list>
#include <map>
#include <random>
#include <vector>

using namespace sqldrv;

namespace {

void* Item(std::uintptr_t id) {
    return reinterpret_cast<void*>(id);
}
std::uintptr_t Id(void* item) {
    return reinterpret_cast<std::uintptr_t>(item);
}

// Items made and freed through a list's callback: ids from 1, each free counted.
struct Items {
    std::uintptr_t next = 1;
    std::map<std::uintptr_t, int> frees;
    static DBIResult Callback(void* itemOrSlot, std::uint32_t operation, void* context) {
        auto* self = static_cast<Items*>(context);
        if (operation == kItemCreate)
            *static_cast<void**>(itemOrSlot) = Item(self->next++);
        else
            ++self->frees[Id(itemOrSlot)];
        return DBIERR_NONE;
    }
    // Every item made was freed exactly once, except those handed out.
    void ExpectEachFreedOnce(const std::vector<std::uintptr_t>& handedOut = {}) const {
        for (std::uintptr_t id = 1; id < next; ++id) {
            const bool out = std::find(handedOut.begin(), handedOut.end(), id) != handedOut.end();
            const auto it = frees.find(id);
            EXPECT_EQ(it == frees.end() ? 0 : it->second, out ? 0 : 1) << "item " << id;
        }
    }
};

DBIResult CompareIds(std::int32_t* result, void* context, void* item) {
    const auto key = *static_cast<std::uintptr_t*>(context);
    *result = key == Id(item) ? 0 : key < Id(item) ? -1 : 1;
    return DBIERR_NONE;
}

// ---- LinkedList against std::list -----------------------------------------------------------

TEST(LinkedListModel, AgreesWithStdList) {
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        LinkedList* list = nullptr;
        ASSERT_EQ(CreateEngineLinkedList(&list), DBIERR_NONE);
        std::list<std::uintptr_t> model;
        auto cur = model.end();
        std::uintptr_t nextItem = 1;
        for (int step = 0; step < 4000; ++step) {
            const unsigned op = random() % 8;
            DBIResult expected = DBIERR_NONE, got = DBIERR_NONE;
            switch (op) {
            case 0:
            case 1: { // insert, mostly after
                const bool before = op == 1;
                const std::uintptr_t id = nextItem++;
                got = list->Insert(before, Item(id));
                if (model.empty())
                    cur = model.insert(model.end(), id);
                else
                    cur = model.insert(before ? cur : std::next(cur), id);
                break;
            }
            case 2: { // delete
                const bool towardPrior = random() % 2;
                got = list->Delete(towardPrior);
                if (model.empty()) {
                    expected = DBIERR_NOCURRREC;
                    break;
                }
                const bool hasPrior = cur != model.begin(), hasNext = std::next(cur) != model.end();
                auto prior = hasPrior ? std::prev(cur) : model.end();
                auto after = model.erase(cur);
                cur = towardPrior ? (hasPrior ? prior : after) : (hasNext ? after : prior);
                break;
            }
            case 3:
                got = list->First();
                cur = model.begin();
                break;
            case 4:
                got = list->Last();
                cur = model.empty() ? model.end() : std::prev(model.end());
                break;
            case 5:
                got = list->Next();
                if (model.empty())
                    expected = DBIERR_NOCURRREC;
                else if (std::next(cur) == model.end())
                    expected = DBIERR_EOF;
                else
                    ++cur;
                break;
            case 6:
                got = list->Prior();
                if (model.empty())
                    expected = DBIERR_NOCURRREC;
                else if (cur == model.begin())
                    expected = DBIERR_BOF;
                else
                    --cur;
                break;
            case 7:
                if (random() % 8 == 0) {
                    got = list->Clear();
                    model.clear();
                    cur = model.end();
                }
                break;
            }
            ASSERT_EQ(got, expected) << "seed " << seed << " step " << step << " op " << op;
            std::uint16_t count = 0, before = 0, after = 0;
            list->Count(&count);
            ASSERT_EQ(count, model.size());
            void* item = nullptr;
            ASSERT_EQ(list->GetItem(&item), model.empty() ? DBIERR_NOCURRREC : DBIERR_NONE);
            ASSERT_EQ(Id(item), model.empty() ? 0 : *cur);
            list->GetPosition(&before, &after);
            if (!model.empty()) {
                ASSERT_EQ(before, std::distance(model.begin(), cur));
                ASSERT_EQ(after, std::distance(cur, model.end()) - 1);
            }
        }
        EXPECT_EQ(list->Destroy(), DBIERR_NONE);
    }
}

// ---- NodeList against std::list -------------------------------------------------------------

// Without bookmarks a removed node leaves the list at once: the model is a std::list, a current
// position and the stack of detached items waiting for reuse.
TEST(NodeListModel, AgreesWithStdList) {
    for (unsigned seed : {11u, 12u, 13u, 14u}) {
        std::mt19937 random(seed);
        Items items;
        NodeList* list = nullptr;
        ASSERT_EQ(CreateNodeList(&list), DBIERR_NONE);
        SetNodeListCallback(&items, Items::Callback, list);
        std::list<std::uintptr_t> model;
        auto cur = model.end();
        std::vector<std::uintptr_t> detached, handedOut;
        auto link = [&](std::uintptr_t id, std::uint32_t mode) {
            if (model.empty())
                cur = model.insert(model.end(), id);
            else if (mode == kNodeFirst)
                cur = model.insert(model.begin(), id);
            else if (mode == kNodeLast)
                cur = model.insert(model.end(), id);
            else
                cur = model.insert(mode == kNodePrior ? cur : std::next(cur), id);
        };
        for (int step = 0; step < 4000; ++step) {
            const unsigned op = random() % 9;
            DBIResult expected = DBIERR_NONE, got = DBIERR_NONE;
            switch (op) {
            case 0:
            case 1: { // a new node, from the free chain when it has one
                const std::uint32_t mode = kNodePrior + random() % 4;
                got = InsertNewNode(mode, list);
                std::uintptr_t id;
                if (detached.empty()) {
                    id = items.next - 1; // the callback just made it
                } else {
                    id = detached.back();
                    detached.pop_back();
                }
                link(id, mode);
                break;
            }
            case 2: { // take the current node out one of three ways
                const std::uint32_t direction = random() % 2;
                const unsigned how = random() % 3;
                void* removed = nullptr;
                got = how == 0   ? DeleteNodeFree(direction, list)
                      : how == 1 ? RemoveNode(&removed, direction, list)
                                 : DetachNode(direction, list);
                if (model.empty()) {
                    expected = DBIERR_NOCURRREC;
                    break;
                }
                const std::uintptr_t id = *cur;
                if (how == 1) {
                    EXPECT_EQ(Id(removed), id);
                    handedOut.push_back(id);
                }
                if (how == 2) detached.push_back(id);
                const bool hasPrior = cur != model.begin(), hasNext = std::next(cur) != model.end();
                auto prior = hasPrior ? std::prev(cur) : model.end();
                auto after = model.erase(cur);
                cur = direction ? (hasPrior ? prior : after) : (hasNext ? after : prior);
                break;
            }
            case 3:
            case 4: { // a move
                const std::uint32_t mode = kNodePrior + random() % 4;
                got = MoveNodeList(mode, list);
                if (model.empty())
                    expected = mode == kNodePrior  ? DBIERR_BOF
                               : mode == kNodeNext ? DBIERR_EOF
                                                   : DBIERR_NOCURRREC;
                else if (mode == kNodePrior && cur == model.begin())
                    expected = DBIERR_BOF;
                else if (mode == kNodeNext && std::next(cur) == model.end())
                    expected = DBIERR_EOF;
                else if (mode == kNodePrior)
                    --cur;
                else if (mode == kNodeNext)
                    ++cur;
                else if (mode == kNodeFirst)
                    cur = model.begin();
                else
                    cur = std::prev(model.end());
                break;
            }
            case 5: { // to a node by number
                const int size = static_cast<int>(model.size());
                const std::int32_t n =
                    static_cast<std::int32_t>(random() % (2 * size + 5)) - size - 2;
                got = MoveNodeListTo(n, list);
                if (model.empty()) {
                    expected = DBIERR_NOCURRREC;
                } else if (n == 0) {
                    expected = DBIERR_EOF;
                    cur = std::prev(model.end());
                } else if (n > 0) {
                    if (n > size) expected = DBIERR_EOF;
                    cur = std::next(model.begin(), std::min(n, size) - 1);
                } else {
                    if (-n > size) expected = DBIERR_BOF;
                    cur = std::prev(model.end(), std::min(-n, size));
                }
                break;
            }
            case 6: { // an unsorted search: found, or the position ends on the last node
                std::uintptr_t key = 1 + random() % items.next;
                std::uint32_t position = 0;
                got = SearchNodeList(&position, false, &key, CompareIds, list);
                auto found = std::find(model.begin(), model.end(), key);
                if (!model.empty() && *cur == key) found = cur; // the current node is tried first
                if (found != model.end()) {
                    EXPECT_EQ(position, kFound);
                    cur = found;
                } else {
                    expected = DBIERR_RECNOTFOUND;
                    EXPECT_EQ(position, kNodeLast);
                    if (!model.empty()) cur = std::prev(model.end());
                }
                break;
            }
            case 7: { // a stored item, made by the caller
                const std::uint32_t mode = kNodePrior + random() % 4;
                const std::uintptr_t id = 100000 + step;
                got = InsertNode(Item(id), mode, list);
                link(id, mode);
                handedOut.push_back(id); // never freed through the callback by the test's count
                break;
            }
            case 8:
                if (random() % 16 == 0) {
                    ClearNodeListKeep(list);
                    for (std::uintptr_t id : model) detached.push_back(id);
                    model.clear();
                    cur = model.end();
                }
                break;
            }
            ASSERT_EQ(got, expected) << "seed " << seed << " step " << step << " op " << op;
            ASSERT_EQ(NodeListCount(list), model.size());
            void* item = nullptr;
            GetNodeItem(&item, list);
            ASSERT_EQ(Id(item), model.empty() ? 0 : *cur) << "step " << step;
            if (!model.empty()) {
                ASSERT_EQ(NodeListPosition(0, list), std::distance(model.begin(), cur) + 1);
                ASSERT_EQ(NodeListPosition(kNodeLast, list), -std::distance(cur, model.end()));
            }
        }
        DestroyNodeList(list);
        std::vector<std::uintptr_t> notFreed;
        for (std::uintptr_t id : handedOut)
            if (id < 100000) notFreed.push_back(id);
        items.ExpectEachFreedOnce(notFreed);
    }
}

// ---- NodeList bookmarks and sorted search ---------------------------------------------------

struct NodeListFixture : testing::Test {
    Items items;
    NodeList* list = nullptr;
    void SetUp() override {
        ASSERT_EQ(CreateNodeList(&list), DBIERR_NONE);
        SetNodeListCallback(&items, Items::Callback, list);
        for (int i = 0; i < 5; ++i) ASSERT_EQ(InsertNewNode(kNodeLast, list), DBIERR_NONE);
    }
    void TearDown() override { DestroyNodeList(list); }
    std::uintptr_t Current() {
        void* item = nullptr;
        GetNodeItem(&item, list);
        return Id(item);
    }
};

TEST_F(NodeListFixture, DeletedBookmarkedNodeIsSkippedUntilItsLastHoldGoes) {
    ASSERT_EQ(MoveNodeListTo(3, list), DBIERR_NONE);
    NodeListNode* first = TakeNodeBookmark(list);
    NodeListNode* second = TakeNodeBookmark(list);
    ASSERT_EQ(DeleteNodeFree(0, list), DBIERR_NONE);
    EXPECT_EQ(NodeListCount(list), 4);
    EXPECT_EQ(Current(), 4u);
    ASSERT_EQ(MoveNodeList(kNodePrior, list), DBIERR_NONE);
    EXPECT_EQ(Current(), 2u); // the marked node is passed over
    EXPECT_TRUE(items.frees.empty());

    EXPECT_EQ(GotoNodeBookmark(list, first), DBIERR_NONE); // another hold remains
    EXPECT_EQ(Current(), 4u);
    EXPECT_TRUE(items.frees.empty());
    EXPECT_EQ(GotoNodeBookmark(list, second), DBIERR_KEYORRECDELETED);
    EXPECT_EQ(items.frees[3], 1);
    EXPECT_EQ(NodeListCount(list), 4);
}

// Bookmark holds are counted apart from the removal marks: sixteen holds leave a node live.
TEST_F(NodeListFixture, ManyBookmarksLeaveTheNodeLive) {
    std::vector<NodeListNode*> holds;
    for (int i = 0; i < 40; ++i) holds.push_back(TakeNodeBookmark(list));
    EXPECT_EQ(NodeListCount(list), 5);
    EXPECT_EQ(Current(), 5u);
    EXPECT_EQ(NodeListIsBookmarked(nullptr, list), 1);
    for (NodeListNode* hold : holds) EXPECT_EQ(GotoNodeBookmark(list, hold), DBIERR_NONE);
    EXPECT_EQ(NodeListIsBookmarked(nullptr, list), 0);
    EXPECT_EQ(Current(), 5u);
}

TEST_F(NodeListFixture, DetachedNodesAreReusedWithTheirItems) {
    ASSERT_EQ(MoveNodeList(kNodeFirst, list), DBIERR_NONE);
    ASSERT_EQ(DetachNode(0, list), DBIERR_NONE);
    ASSERT_EQ(InsertNewNode(kNodeLast, list), DBIERR_NONE);
    EXPECT_EQ(Current(), 1u);
    EXPECT_EQ(items.next, 6u); // no new item was made
}

struct SearchCase {
    std::uintptr_t key;
    DBIResult code;
    std::uint32_t position;
    std::uintptr_t current; // where the search leaves the list
};

class SortedSearch : public NodeListFixture, public testing::WithParamInterface<SearchCase> {};

// Items 2, 4, 6, 8, 10 (ids doubled by the comparison); the search starts at the first node.
TEST_P(SortedSearch, AnswersThePositionToInsertAt) {
    const SearchCase& c = GetParam();
    ASSERT_EQ(MoveNodeList(kNodeFirst, list), DBIERR_NONE);
    struct Probe {
        std::uintptr_t key;
        std::vector<std::uintptr_t> seen;
    } probe{c.key, {}};
    auto compare = [](std::int32_t* result, void* context, void* item) -> DBIResult {
        auto* p = static_cast<Probe*>(context);
        const std::uintptr_t value = 2 * Id(item);
        p->seen.push_back(value);
        *result = p->key == value ? 0 : p->key < value ? -1 : 1;
        return DBIERR_NONE;
    };
    std::uint32_t position = 0;
    EXPECT_EQ(SearchNodeList(&position, true, &probe, compare, list), c.code);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(2 * Current(), c.current);
    if (c.key > 10) { // beyond the last: only the current and the last node are asked
        EXPECT_EQ(probe.seen, (std::vector<std::uintptr_t>{2, 10}));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SortedSearch,
                         testing::Values(SearchCase{6, DBIERR_NONE, kFound, 6},
                                         SearchCase{1, DBIERR_RECNOTFOUND, kNodeFirst, 2},
                                         SearchCase{7, DBIERR_RECNOTFOUND, kNodePrior, 8},
                                         SearchCase{11, DBIERR_RECNOTFOUND, kNodeLast, 10},
                                         SearchCase{10, DBIERR_NONE, kFound, 10}));

// ---- GroupList ------------------------------------------------------------------------------

// Inserts and moves against a model of groups: MoveGroupList walks all items as one sequence.
TEST(GroupListModel, MovesThroughAllItemsAsOneSequence) {
    for (unsigned seed : {21u, 22u, 23u}) {
        std::mt19937 random(seed);
        Items items;
        GroupList* list = nullptr;
        ASSERT_EQ(CreateGroupList(&list), DBIERR_NONE);
        SetGroupListCallback(&items, Items::Callback, list);
        struct Group {
            std::list<std::uintptr_t> items;
            std::list<std::uintptr_t>::iterator cur;
        };
        std::list<Group> groups;
        auto gcur = groups.end();
        auto linkIn = [](auto& l, auto& at, auto value, std::uint32_t mode) {
            if (l.empty())
                at = l.insert(l.end(), value);
            else if (mode == kNodeFirst)
                at = l.insert(l.begin(), value);
            else if (mode == kNodeLast)
                at = l.insert(l.end(), value);
            else
                at = l.insert(mode == kNodePrior ? at : std::next(at), value);
        };
        std::size_t total = 0;
        for (int step = 0; step < 3000; ++step) {
            DBIResult expected = DBIERR_NONE, got = DBIERR_NONE;
            if (random() % 3 == 0 || groups.empty()) {
                const std::uint32_t itemMode = kNodePrior + random() % 4;
                const std::uint32_t groupMode =
                    groups.empty() ? kNodeLast
                                   : (random() % 2 ? kNodeCurrent : kNodePrior + random() % 4);
                got = InsertGroupListItem(itemMode, groupMode, list);
                if (groupMode != kNodeCurrent) linkIn(groups, gcur, Group{}, groupMode);
                linkIn(gcur->items, gcur->cur, items.next - 1, itemMode);
                ++total;
            } else {
                std::uint32_t mode = kNodePrior + random() % 4;
                got = MoveGroupList(mode, list);
                auto inGroup = [&](Group& g, std::uint32_t m) {
                    if (g.items.empty()) return false;
                    if (m == kNodeFirst)
                        g.cur = g.items.begin();
                    else if (m == kNodeLast)
                        g.cur = std::prev(g.items.end());
                    else if (m == kNodePrior && g.cur != g.items.begin())
                        --g.cur;
                    else if (m == kNodeNext && std::next(g.cur) != g.items.end())
                        ++g.cur;
                    else
                        return false;
                    return true;
                };
                bool done = false;
                if (mode == kNodeFirst || mode == kNodeLast) {
                    gcur = mode == kNodeFirst ? groups.begin() : std::prev(groups.end());
                    done = inGroup(*gcur, mode);
                    mode = mode == kNodeFirst ? kNodeNext : kNodePrior;
                } else {
                    done = inGroup(*gcur, mode);
                }
                for (auto g = gcur; !done;) {
                    if (mode == kNodePrior ? g == groups.begin() : std::next(g) == groups.end()) {
                        expected = mode == kNodePrior ? DBIERR_BOF : DBIERR_EOF;
                        break;
                    }
                    g = mode == kNodePrior ? std::prev(g) : std::next(g);
                    if (inGroup(*g, mode == kNodePrior ? kNodeLast : kNodeFirst)) {
                        gcur = g;
                        done = true;
                    }
                }
            }
            ASSERT_EQ(got, expected) << "seed " << seed << " step " << step;
            ASSERT_EQ(GroupListCount(false, list), total);
            ASSERT_EQ(GroupListCount(true, list), gcur->items.size());
            void* item = nullptr;
            ASSERT_EQ(GetGroupListItem(&item, list), DBIERR_NONE);
            ASSERT_EQ(Id(item), *gcur->cur) << "seed " << seed << " step " << step;
        }
        DestroyGroupList(list);
        items.ExpectEachFreedOnce();
    }
}

struct GroupListFixture : testing::Test {
    Items items;
    GroupList* list = nullptr;
    // Groups {1, 2}, {3}, {4, 5, 6}.
    void SetUp() override {
        ASSERT_EQ(CreateGroupList(&list), DBIERR_NONE);
        SetGroupListCallback(&items, Items::Callback, list);
        for (int size : {2, 1, 3}) {
            ASSERT_EQ(InsertGroupListItem(kNodeLast, kNodeLast, list), DBIERR_NONE);
            for (int i = 1; i < size; ++i)
                ASSERT_EQ(InsertGroupListItem(kNodeLast, kNodeCurrent, list), DBIERR_NONE);
        }
    }
    void TearDown() override {
        if (list) DestroyGroupList(list);
    }
    std::uintptr_t Current() {
        void* item = nullptr;
        GetGroupListItem(&item, list);
        return Id(item);
    }
};

TEST_F(GroupListFixture, NextFromTheLastItemOfAGroupEntersTheNextGroupAtItsFirst) {
    ASSERT_EQ(MoveGroupList(kNodeFirst, list), DBIERR_NONE);
    ASSERT_EQ(MoveGroupList(kNodeNext, list), DBIERR_NONE);
    EXPECT_EQ(Current(), 2u);
    ASSERT_EQ(MoveGroupList(kNodeNext, list), DBIERR_NONE);
    EXPECT_EQ(Current(), 3u);
    ASSERT_EQ(MoveGroupList(kNodeNext, list), DBIERR_NONE);
    EXPECT_EQ(Current(), 4u);
    ASSERT_EQ(MoveGroupList(kNodeLast, list), DBIERR_NONE);
    EXPECT_EQ(MoveGroupList(kNodeNext, list), DBIERR_EOF);
    EXPECT_EQ(Current(), 6u);
}

TEST_F(GroupListFixture, RemovedItemsAreFreedOnceWhenTheListIsDestroyed) {
    ASSERT_EQ(MoveGroupList(kNodeFirst, list), DBIERR_NONE);
    ASSERT_EQ(RemoveGroupListItem(0, false, list), DBIERR_NONE); // item 1
    EXPECT_EQ(Current(), 2u);
    ASSERT_EQ(MoveGroupList(kNodeLast, list), DBIERR_NONE);
    ASSERT_EQ(RemoveGroupListItem(0, true, list), DBIERR_NONE); // the group {4, 5, 6}
    EXPECT_EQ(GroupListCount(false, list), 2);
    EXPECT_TRUE(items.frees.empty());
    // A new item reuses a kept node and its item before the callback makes one.
    ASSERT_EQ(InsertGroupListItem(kNodeLast, kNodeLast, list), DBIERR_NONE);
    EXPECT_EQ(items.next, 7u);
    DestroyGroupList(list);
    list = nullptr;
    items.ExpectEachFreedOnce();
}

TEST_F(GroupListFixture, BookmarkOfADeletedItemAnswersDeleted) {
    ASSERT_EQ(MoveGroupList(kNodeLast, list), DBIERR_NONE);
    ASSERT_EQ(MoveGroupList(kNodePrior, list), DBIERR_NONE); // item 5
    GroupListBookmark mark;
    ASSERT_EQ(GetGroupListBookmark(&mark, list), DBIERR_NONE);
    EXPECT_EQ(mark.position, 2);
    ASSERT_EQ(DeleteGroupListItem(0, false, list), DBIERR_NONE);
    EXPECT_EQ(Current(), 6u);
    EXPECT_EQ(GotoGroupListBookmark(&mark, list), DBIERR_KEYORRECDELETED);
    EXPECT_EQ(items.frees[5], 1);
    EXPECT_EQ(GroupListCount(false, list), 5);
}

TEST_F(GroupListFixture, SearchFindsTheGroupThenTheItem) {
    // Groups compare by their first item, items by their id.
    auto groupCompare = [](std::int32_t* result, void* context, void* item) -> DBIResult {
        auto* group = static_cast<NodeList*>(item);
        MoveNodeList(kNodeFirst, group);
        void* first = nullptr;
        GetNodeItem(&first, group);
        const auto key = *static_cast<std::uintptr_t*>(context);
        const std::uintptr_t low = Id(first), high = low + NodeListCount(group) - 1;
        *result = key < low ? -1 : key > high ? 1 : 0;
        return DBIERR_NONE;
    };
    std::uintptr_t key = 5;
    std::uint32_t itemPosition = 0, groupPosition = 0;
    EXPECT_EQ(SearchGroupList(&itemPosition, &groupPosition, &key, CompareIds, groupCompare, list),
              DBIERR_NONE);
    EXPECT_EQ(groupPosition, kFound);
    EXPECT_EQ(itemPosition, kFound);
    EXPECT_EQ(Current(), 5u);
    key = 9;
    EXPECT_EQ(SearchGroupList(&itemPosition, &groupPosition, &key, CompareIds, groupCompare, list),
              DBIERR_RECNOTFOUND);
    EXPECT_EQ(groupPosition, kNodeLast);
    EXPECT_EQ(itemPosition, kNodeLast);
}

} // namespace
