// The framework's lists: LinkedList (a doubly linked list with a current position), NodeList
// (positioned nodes with removal marks, node reuse, bookmarks and search) and GroupList (a list
// of NodeList groups). Every operation answers an engine code: 0x2201 at the beginning, 0x2202
// at the end, 0x2205 without a current item, 0x2206 when a search finds nothing, 0x2204 when a
// bookmarked node was removed and 0x2501 when memory runs out (the list is then unchanged).
#pragma once

#include <cstdint>

#include "ulmex_abi.h"

namespace sqldrv {

// ---- LinkedList ----------------------------------------------------------------------------

using ListAllocFn = void*(ULX_API*)(std::uint32_t size);
using ListReleaseFn = void(ULX_API*)(void* block);

// Items belong to the caller: no operation frees one.
class LinkedList {
public:
    // Lists count their nodes in 16 bits; an insert beyond this answers 0x2501.
    static constexpr std::uint16_t kMaxCount = 0xFFFF;

    DBIResult Destroy(); // clears, then releases the list object
    DBIResult Insert(bool before,
                     void* item); // after (before) the current node; it becomes current
    DBIResult
    Delete(bool towardPrior); // the current node; its next (prior) neighbour becomes current
    DBIResult Clear();        // deletes every node; 0
    DBIResult Count(std::uint16_t* count) const; // 0
    // Nodes from the first to the current one and from the current one to the last; 0.
    DBIResult GetPosition(std::uint16_t* before, std::uint16_t* after) const;
    DBIResult First();                    // 0, also on an empty list
    DBIResult Last();                     // 0
    DBIResult Next();                     // 0x2205 empty, 0x2202 at the last node (position kept)
    DBIResult Prior();                    // 0x2205 empty, 0x2201 at the first node
    DBIResult GetItem(void** item) const; // 0x2205 and null when empty

private:
    friend DBIResult CreateLinkedList(ListAllocFn, ListReleaseFn, LinkedList**);
    struct Node {
        Node* prior;
        Node* next;
        void* item;
    };
    Node* first_ = nullptr;
    Node* last_ = nullptr;
    Node* current_ = nullptr;
    std::uint16_t count_ = 0;
    ListAllocFn alloc_ = nullptr;
    ListReleaseFn release_ = nullptr;
};

// 0 or 0x2501 (*list null); the list object and its nodes come from alloc and go to release.
DBIResult CreateLinkedList(ListAllocFn alloc, ListReleaseFn release, LinkedList** list);
// The engine core's allocator, for lists that live on the engine's heap.
DBIResult CreateEngineLinkedList(LinkedList** list);

// ---- NodeList -------------------------------------------------------------------------------

// Operation 0 creates an item and stores it through the slot (a void**); operation 1 frees the
// item given as the first argument.
using NodeItemCallback = DBIResult (*)(void* itemOrSlot, std::uint32_t operation, void* context);
inline constexpr std::uint32_t kItemCreate = 0;
inline constexpr std::uint32_t kItemFree = 1;

// Compares the sought key with an item: *result -1 (the key sorts before the item), 0 or 1.
using NodeCompareFn = DBIResult (*)(std::int32_t* result, void* context, void* item);

// Moves and insertion modes.
inline constexpr std::uint32_t kNodeCurrent = 1;
inline constexpr std::uint32_t kNodePrior = 2; // insert: before the current node
inline constexpr std::uint32_t kNodeNext = 3;  // insert: after the current node
inline constexpr std::uint32_t kNodeFirst = 4; // insert: at the start
inline constexpr std::uint32_t kNodeLast = 5;  // insert: at the end
// Search positions (they double as insertion modes).
inline constexpr std::uint32_t kFound = 1;

struct NodeListNode;
struct NodeList {
    NodeListNode* freeChain; // detached nodes, each still carrying its item
    NodeListNode* first;
    NodeListNode* last;
    NodeListNode* current;
    std::uint16_t liveCount; // nodes marked removed are not counted
    NodeItemCallback callback;
    void* context;
};

DBIResult CreateNodeList(NodeList** list); // 0 or 0x2501
// Frees every node; items go to the callback (linked ones and those of the free chain).
void DestroyNodeList(NodeList* list);
NodeItemCallback SetNodeListCallback(void* context, NodeItemCallback callback, NodeList* list);
std::uint16_t NodeListCount(const NodeList* list);
// Mode 1: there is a current node; 4: it is the first; 5: it is the last.
bool NodeListAt(std::uint32_t mode, const NodeList* list);
// From the first live node (1, 2 ...), or with mode 5 from the last (-1, -2 ...); 0 when empty.
std::int32_t NodeListPosition(std::uint32_t mode, const NodeList* list);
// 1 when the current node holds a bookmark and node is null or the current node.
std::int32_t NodeListIsBookmarked(const NodeListNode* node, const NodeList* list);
// Inserts at a mode (2 before, 3 after the current node, 4 start, 5 end); the node becomes
// current. InsertNode stores the item; InsertNewNode reuses a free node with its item, or
// creates one through the callback.
DBIResult InsertNode(void* item, std::uint32_t mode, NodeList* list);
DBIResult InsertNewNode(std::uint32_t mode, NodeList* list);
// Take out the current node (direction 0 prefers the next node as the new current one):
// DeleteNodeFree frees its item, RemoveNode hands it out, DetachNode keeps it with the node for
// reuse. A bookmarked node stays linked, marked, until its last bookmark is let go. 0x2205
// without a current node.
DBIResult DeleteNodeFree(std::uint32_t direction, NodeList* list);
DBIResult RemoveNode(void** item, std::uint32_t direction, NodeList* list);
DBIResult DetachNode(std::uint32_t direction, NodeList* list);
void ClearNodeListFree(NodeList* list);
void ClearNodeListKeep(NodeList* list);
// 2 prior, 3 next, 4 first, 5 last live node; past an end the position is kept.
DBIResult MoveNodeList(std::uint32_t mode, NodeList* list);
// To the n-th node from the first (n > 0) or from the last (n < 0), marked ones counted.
DBIResult MoveNodeListTo(std::int32_t n, NodeList* list);
// Null and 0x2205 without a live current node.
DBIResult GetNodeItem(void** item, const NodeList* list);
// The current node (null without one), held until GotoNodeBookmark lets it go.
NodeListNode* TakeNodeBookmark(NodeList* list);
// Back to a bookmarked node (null: the first); 0x2204 when it was removed meanwhile.
DBIResult GotoNodeBookmark(NodeList* list, NodeListNode* node);
// 0 with *position 1 when found (the node is current), else 0x2206 with the insertion mode
// for the key: 2 before the current node, 4 at the start, 5 at the end. A sorted list is
// in ascending key order. A comparison's error code ends the search.
DBIResult SearchNodeList(std::uint32_t* position, bool sorted, void* context, NodeCompareFn compare,
                         NodeList* list);

// ---- GroupList ------------------------------------------------------------------------------

struct GroupList {
    NodeList* groups;         // the group level: its items are the groups (NodeLists)
    NodeListNode* spareChain; // item nodes given back by groups, each carrying its item
    std::uint16_t totalCount;
    NodeItemCallback callback; // copied into every group
    void* context;
};

#pragma pack(push, 1)
struct GroupListBookmark {
    std::uint32_t state; // 1 positioned, 4 the list was empty
    NodeList* group;
    NodeListNode* groupNode;
    NodeListNode* itemNode;
    std::uint16_t position;
};
#pragma pack(pop)
static_assert(sizeof(GroupListBookmark) == 18);

DBIResult CreateGroupList(GroupList** list);
void DestroyGroupList(GroupList* list);
void ClearGroupList(GroupList* list);
NodeItemCallback SetGroupListCallback(void* context, NodeItemCallback callback, GroupList* list);
// Flag 0: all items; else the current group's.
std::uint16_t GroupListCount(bool group, const GroupList* list);
// The NodeList calls on the current group (group set) or on the group level.
bool GroupListAt(bool group, std::uint32_t mode, const GroupList* list);
std::int32_t GroupListPosition(bool group, std::uint32_t mode, const GroupList* list);
std::int32_t GroupListIsBookmarked(bool group, const NodeListNode* node, const GroupList* list);
DBIResult MoveGroupListBy(bool group, std::int32_t n, GroupList* list);
// Moves through all items as one sequence (2 prior, 3 next, 4 first, 5 last).
DBIResult MoveGroupList(std::uint32_t mode, GroupList* list);
DBIResult GetGroupListItem(void** item, const GroupList* list);
DBIResult GetGroupListBookmark(GroupListBookmark* bookmark, GroupList* list);
DBIResult GotoGroupListBookmark(const GroupListBookmark* bookmark, GroupList* list);
// A group mode other than 1 first inserts a new group there; the item (made by the callback)
// goes into the current group at the item mode.
DBIResult InsertGroupListItem(std::uint32_t itemMode, std::uint32_t groupMode, GroupList* list);
// The current item, or with wholeGroup all of the current group: Remove keeps the items for
// reuse, Delete frees them. A group left empty is taken out too.
DBIResult RemoveGroupListItem(std::uint32_t direction, bool wholeGroup, GroupList* list);
DBIResult DeleteGroupListItem(std::uint32_t direction, bool wholeGroup, GroupList* list);
// Searches the groups (sorted) with groupCompare, then the found group's items with itemCompare.
DBIResult SearchGroupList(std::uint32_t* itemPosition, std::uint32_t* groupPosition, void* context,
                          NodeCompareFn itemCompare, NodeCompareFn groupCompare, GroupList* list);

} // namespace sqldrv
