/*
 * Provides three containers that each keep a current position: a plain doubly linked list on the
 * caller's allocator, a node list with counted bookmarks, and a list of groups built from node
 * lists. In a node list, taking out a bookmarked node only marks it, so the node stays linked
 * until its last bookmark is used; walks and counts therefore have to tell live nodes from linked
 * ones. Detached nodes keep their items and wait on a chain for reuse. The group list pools such
 * nodes in one spare chain and lends it to a group for the duration of an insertion.
 */
#include "lists.h"

#include <new>

namespace sqldrv {

// ---- LinkedList ----------------------------------------------------------------------------

DBIResult CreateLinkedList(ListAllocFn alloc, ListReleaseFn release, LinkedList** list) {
    *list = nullptr;
    void* block = alloc(sizeof(LinkedList));
    if (!block) return DBIERR_NOMEMORY;
    // Constructed in place in the caller's block, so the list has to be ended with Destroy, which
    // hands that block back to the matching release function.
    auto* l = new (block) LinkedList;
    l->alloc_ = alloc;
    l->release_ = release;
    *list = l;
    return DBIERR_NONE;
}

namespace {
void* ULX_API EngineAlloc(std::uint32_t size) {
    return _OsMalloc(size);
}
void ULX_API EngineRelease(void* block) {
    _OsFree(block);
}
} // namespace

DBIResult CreateEngineLinkedList(LinkedList** list) {
    return CreateLinkedList(EngineAlloc, EngineRelease, list);
}

DBIResult LinkedList::Destroy() {
    const DBIResult rc = count_ ? Clear() : DBIERR_NONE;
    // Copied out first, since the member may not be read once the destructor has run.
    ListReleaseFn release = release_;
    this->~LinkedList();
    release(this);
    return rc;
}

// Inserts beside the current node and makes the new node current, so repeated calls with before =
// false append items in the order given. Items are only pointed to; the list does not take them
// over.
DBIResult LinkedList::Insert(bool before, void* item) {
    if (count_ == kMaxCount) return DBIERR_NOMEMORY;
    auto* node = static_cast<Node*>(alloc_(sizeof(Node)));
    if (!node) return DBIERR_NOMEMORY;
    *node = Node{nullptr, nullptr, item};
    // No current node means an empty list: insertion and deletion leave a current node as long as
    // any node remains, and the moves do not clear it.
    if (!current_) {
        first_ = last_ = node;
    } else if (before) {
        // Without a neighbour on that side, the end pointer takes the node instead; this is how
        // first_ follows an insertion before the first node.
        node->prior = current_->prior;
        node->next = current_;
        (node->prior ? node->prior->next : first_) = node;
        current_->prior = node;
    } else {
        node->next = current_->next;
        node->prior = current_;
        (node->next ? node->next->prior : last_) = node;
        current_->next = node;
    }
    current_ = node;
    ++count_;
    return DBIERR_NONE;
}

DBIResult LinkedList::Delete(bool towardPrior) {
    Node* node = current_;
    if (!node) return DBIERR_NOCURRREC;
    (node->prior ? node->prior->next : first_) = node->next;
    (node->next ? node->next->prior : last_) = node->prior;
    // The neighbour on the requested side becomes current, or the other one when that side is at
    // its end. Only for the last remaining node are both null, which leaves the list without a
    // current node.
    Node* preferred = towardPrior ? node->prior : node->next;
    current_ = preferred ? preferred : (towardPrior ? node->next : node->prior);
    // Releases the node alone; the item stays with the caller.
    release_(node);
    --count_;
    return DBIERR_NONE;
}

DBIResult LinkedList::Clear() {
    while (count_) Delete(true);
    return DBIERR_NONE;
}

DBIResult LinkedList::Count(std::uint16_t* count) const {
    *count = count_;
    return DBIERR_NONE;
}

// Walks from the current node to both ends, so the cost grows with the length. On the third of
// five items it gives 2 before and 2 after.
DBIResult LinkedList::GetPosition(std::uint16_t* before, std::uint16_t* after) const {
    *before = *after = 0;
    if (!current_) return DBIERR_NONE;
    for (const Node* n = current_->prior; n; n = n->prior) ++*before;
    for (const Node* n = current_->next; n; n = n->next) ++*after;
    return DBIERR_NONE;
}

// On an empty list this succeeds too and leaves no current node, so the caller learns of emptiness
// from GetItem or Count.
DBIResult LinkedList::First() {
    current_ = first_;
    return DBIERR_NONE;
}

DBIResult LinkedList::Last() {
    current_ = last_;
    return DBIERR_NONE;
}

DBIResult LinkedList::Next() {
    if (!current_) return DBIERR_NOCURRREC;
    // Going past the end reports it and leaves the current node where it was; Prior does the same
    // at the other end.
    if (!current_->next) return DBIERR_EOF;
    current_ = current_->next;
    return DBIERR_NONE;
}

DBIResult LinkedList::Prior() {
    if (!current_) return DBIERR_NOCURRREC;
    if (!current_->prior) return DBIERR_BOF;
    current_ = current_->prior;
    return DBIERR_NONE;
}

DBIResult LinkedList::GetItem(void** item) const {
    *item = current_ ? current_->item : nullptr;
    return current_ ? DBIERR_NONE : DBIERR_NOCURRREC;
}

// ---- NodeList -------------------------------------------------------------------------------

constexpr std::uint8_t kMarkFree = 0x80;   // removed, item to be freed
constexpr std::uint8_t kMarkDetach = 0x40; // detached, item kept with the node

// Bookmarks are counted in a word of their own, so that no number of them can reach the
// removal marks.
#pragma pack(push, 1)
struct NodeListNode {
    // In a linked node these join the list. In a node on a free or spare chain only next is used,
    // and the item stays attached for reuse.
    NodeListNode* prior;
    NodeListNode* next;
    std::uint8_t flags;
    std::uint32_t bookmarks;
    void* item;
};
#pragma pack(pop)
// Two links, the flags byte, the bookmark count and the item add up to 4 + 4 + 1 + 4 + 4, which
// holds only with 4-byte pointers and no padding.
static_assert(sizeof(NodeListNode) == 17);

namespace {

// True for a node that has been taken out but is still linked because of a bookmark. It is no
// longer part of liveCount.
bool Marked(const NodeListNode* n) {
    return (n->flags & (kMarkFree | kMarkDetach)) != 0;
}

DBIResult EndCode(std::uint32_t mode) {
    switch (mode) {
    case 0:
        return DBIERR_NONE;
    case kNodePrior:
        return DBIERR_BOF;
    case kNodeNext:
        return DBIERR_EOF;
    default:
        return DBIERR_NOCURRREC;
    }
}

// Leaves list->current alone, so the caller has to move it off the node. The node's own links are
// cleared, which is why neighbours must be looked up beforehand.
void Unlink(NodeListNode* n, NodeList* list) {
    (n->prior ? n->prior->next : list->first) = n->next;
    (n->next ? n->next->prior : list->last) = n->prior;
    n->prior = n->next = nullptr;
}

// From node, steps next (modes 1, 3, 4) or prior (2, 5) to the first live node. At an end it
// answers node when stop is set, else walks back from that end the other way.
NodeListNode* FindLiveNode(bool stop, std::uint32_t mode, NodeListNode* node, NodeList* list) {
    if (!node) return node;
    bool forward = mode != kNodePrior && mode != kNodeLast;
    for (NodeListNode* n = node; n; n = forward ? n->next : n->prior)
        if (!Marked(n)) return n;
    if (stop) return node;
    // Starting from the far end covers the whole list, so a live node is found if there is one.
    // Failing that the marked start node is returned, and callers have to test the result with
    // Marked.
    for (NodeListNode* n = forward ? list->last : list->first; n; n = forward ? n->prior : n->next)
        if (!Marked(n)) return n;
    return node;
}

// Unlike FindLiveNode, looks one way only and answers null when there is nothing live.
NodeListNode* NearestLive(NodeListNode* from, bool towardPrior) {
    for (NodeListNode* n = from; n; n = towardPrior ? n->prior : n->next)
        if (!Marked(n)) return n;
    return nullptr;
}

void FreeItem(NodeList* list, void* item) {
    // Without a callback the list has no means of freeing an item, so the item is left as it is.
    if (list->callback) list->callback(item, kItemFree, list->context);
}

enum class TakeOut { kFree, kRemove, kDetach };

// The common path for free, remove and detach. A direction of 0 prefers the next live node as the
// new current one, any other value the prior one.
DBIResult TakeOutCurrent(TakeOut how, void** item, std::uint32_t direction, NodeList* list) {
    NodeListNode* n = list->current;
    if (!n) return DBIERR_NOCURRREC;
    // A node marked earlier was already taken off the count, and it comes through here a second
    // time when its last bookmark is used.
    if (!Marked(n)) --list->liveCount;
    n->flags |= how == TakeOut::kDetach ? kMarkDetach : kMarkFree;
    const bool towardPrior = direction != 0;
    // Bookmarks hold the node's address, so it stays linked and only the mark records what is to
    // happen later. For RemoveNode this means that *item remains null even though the call
    // succeeds.
    if (n->bookmarks) {
        NodeListNode* live = FindLiveNode(false, towardPrior ? kNodePrior : kNodeNext, n, list);
        list->current = live;
        return DBIERR_NONE;
    }
    NodeListNode* next = NearestLive(towardPrior ? n->prior : n->next, towardPrior);
    if (!next) next = NearestLive(towardPrior ? n->next : n->prior, !towardPrior);
    Unlink(n, list);
    // With no live node left, the current position goes to the first linked one, which can only be
    // a marked node, or to null when the list is empty.
    list->current = next ? next : list->first;
    n->flags = 0;
    switch (how) {
    case TakeOut::kFree:
        FreeItem(list, n->item);
        _OsFree(n);
        break;
    case TakeOut::kRemove:
        *item = n->item;
        _OsFree(n);
        break;
    case TakeOut::kDetach:
        // The detached node keeps its item, so InsertNewNode can hand both out again without
        // calling the create callback.
        n->next = list->freeChain;
        list->freeChain = n;
        break;
    }
    return DBIERR_NONE;
}

// Leaves out 0 and kNodeCurrent: an insertion needs a side or an end.
bool ValidInsertMode(std::uint32_t mode) {
    return mode >= kNodePrior && mode <= kNodeLast;
}

void LinkAt(NodeListNode* n, std::uint32_t mode, NodeList* list) {
    n->flags = 0;
    n->bookmarks = 0;
    n->prior = n->next = nullptr;
    NodeListNode* at = list->current;
    // The first node of a list goes in the same way whatever the mode is.
    if (!list->first) {
        list->first = list->last = n;
    } else if (mode == kNodeFirst || (mode == kNodePrior && at == list->first)) {
        n->next = list->first;
        list->first->prior = n;
        list->first = n;
    } else if (mode == kNodeLast || (mode == kNodeNext && at == list->last)) {
        n->prior = list->last;
        list->last->next = n;
        list->last = n;
    } else if (mode == kNodePrior) {
        // Both neighbours exist here, since the cases at the ends were taken above. With A B C and
        // the current node at B, kNodePrior gives A N B C.
        n->prior = at->prior;
        n->next = at;
        at->prior->next = n;
        at->prior = n;
    } else {
        n->next = at->next;
        n->prior = at;
        at->next->prior = n;
        at->next = n;
    }
    // The inserted node becomes current, so several insertions with kNodeNext come out in the
    // order they were made.
    list->current = n;
    ++list->liveCount;
}

NodeListNode* NewNode(void* item) {
    auto* n = static_cast<NodeListNode*>(_OsMalloc(sizeof(NodeListNode)));
    if (n) *n = NodeListNode{nullptr, nullptr, 0, 0, item};
    return n;
}

} // namespace

DBIResult CreateNodeList(NodeList** list) {
    *list = static_cast<NodeList*>(_OsMalloc(sizeof(NodeList)));
    if (!*list) return DBIERR_NOMEMORY;
    **list = NodeList{};
    return DBIERR_NONE;
}

void DestroyNodeList(NodeList* list) {
    if (!list) return;
    // Bookmarks are dropped first, because a bookmarked node would only be marked and the loop
    // below would not reach an empty list. Bookmark pointers still held elsewhere are dead after
    // this.
    for (NodeListNode* n = list->first; n; n = n->next) n->bookmarks = 0;
    while (list->first) {
        list->current = list->first;
        TakeOutCurrent(TakeOut::kFree, nullptr, 0, list);
    }
    // Detached nodes still carry items, which are due the same free callback as those that were
    // linked.
    while (NodeListNode* n = list->freeChain) {
        list->freeChain = n->next;
        FreeItem(list, n->item);
        _OsFree(n);
    }
    _OsFree(list);
}

// Returns only the previous callback; its context is overwritten, so a caller who wants to restore
// both has to remember the context.
NodeItemCallback SetNodeListCallback(void* context, NodeItemCallback callback, NodeList* list) {
    NodeItemCallback previous = list->callback;
    list->callback = callback;
    list->context = context;
    return previous;
}

std::uint16_t NodeListCount(const NodeList* list) {
    return list->liveCount;
}

bool NodeListAt(std::uint32_t mode, const NodeList* list) {
    switch (mode) {
    case kNodeCurrent:
        return list->current != nullptr;
    case kNodeFirst:
        return list->current && list->current == list->first;
    case kNodeLast:
        return list->current && list->current == list->last;
    default:
        return false;
    }
}

std::int32_t NodeListPosition(std::uint32_t mode, const NodeList* list) {
    const NodeListNode* at = list->current;
    if (!at) return 0;
    // Positions count from 1 at the first node, or from -1 backwards at the last: in a list of
    // five live nodes the fourth is 4, or -2 with kNodeLast. Marked nodes do not count, and 0
    // means no current node.
    std::int32_t position = mode == kNodeLast ? -1 : 1;
    if (mode == kNodeLast) {
        for (const NodeListNode* n = at->next; n; n = n->next) position -= !Marked(n);
    } else {
        for (const NodeListNode* n = at->prior; n; n = n->prior) position += !Marked(n);
    }
    return position;
}

std::int32_t NodeListIsBookmarked(const NodeListNode* node, const NodeList* list) {
    const NodeListNode* at = list->current;
    // A null node asks about the current node whichever it is; otherwise the answer is 1 only when
    // that very node is current.
    return at && at->bookmarks > 0 && (!node || node == at) ? 1 : 0;
}

// Links the caller's own item in a fresh node, passing by both the free chain and the create
// callback, unlike InsertNewNode.
DBIResult InsertNode(void* item, std::uint32_t mode, NodeList* list) {
    if (!ValidInsertMode(mode)) return DBIERR_INVALIDPARAM;
    if (list->liveCount == LinkedList::kMaxCount) return DBIERR_NOMEMORY;
    NodeListNode* n = NewNode(item);
    if (!n) return DBIERR_NOMEMORY;
    LinkAt(n, mode, list);
    return DBIERR_NONE;
}

DBIResult InsertNewNode(std::uint32_t mode, NodeList* list) {
    if (!ValidInsertMode(mode)) return DBIERR_INVALIDPARAM;
    if (list->liveCount == LinkedList::kMaxCount) return DBIERR_NOMEMORY;
    // A reused node comes with the item of its former life and its old contents, so the caller has
    // to fill it in just like a new one.
    NodeListNode* n = list->freeChain;
    if (n) {
        list->freeChain = n->next;
    } else {
        void* item = nullptr;
        if (list->callback) {
            if (DBIResult rc = list->callback(&item, kItemCreate, list->context)) return rc;
        }
        n = NewNode(item);
        if (!n) {
            // The callback has already made the item, so it must be given back when no node can be
            // allocated for it.
            FreeItem(list, item);
            return DBIERR_NOMEMORY;
        }
    }
    LinkAt(n, mode, list);
    return DBIERR_NONE;
}

DBIResult DeleteNodeFree(std::uint32_t direction, NodeList* list) {
    return TakeOutCurrent(TakeOut::kFree, nullptr, direction, list);
}

DBIResult RemoveNode(void** item, std::uint32_t direction, NodeList* list) {
    *item = nullptr;
    return TakeOutCurrent(TakeOut::kRemove, item, direction, list);
}

DBIResult DetachNode(std::uint32_t direction, NodeList* list) {
    return TakeOutCurrent(TakeOut::kDetach, nullptr, direction, list);
}

void ClearNodeListFree(NodeList* list) {
    // Deletion works on the current node, so the walk has to start on a live one. Each round then
    // lowers liveCount by one, as TakeOutCurrent leaves a live node current while any exist.
    // Bookmarked nodes stay behind, marked.
    MoveNodeList(kNodeFirst, list);
    while (list->liveCount) DeleteNodeFree(0, list);
}

void ClearNodeListKeep(NodeList* list) {
    MoveNodeList(kNodeFirst, list);
    while (list->liveCount) DetachNode(0, list);
}

DBIResult MoveNodeList(std::uint32_t mode, NodeList* list) {
    NodeListNode* at = list->current;
    if (!at) return EndCode(mode);
    NodeListNode* candidate = mode == kNodePrior   ? at->prior
                              : mode == kNodeNext  ? at->next
                              : mode == kNodeFirst ? list->first
                              : mode == kNodeLast  ? list->last
                                                   : at;
    if (candidate && Marked(candidate)) {
        // With stop set, meeting no live node in that direction returns the marked candidate
        // itself. This is turned into the end code below, and the current position is not changed.
        NodeListNode* live = FindLiveNode(true, mode, candidate, list);
        candidate = live == candidate ? nullptr : live;
    }
    if (!candidate) return EndCode(mode);
    list->current = candidate;
    return DBIERR_NONE;
}

// Moves to an absolute position: in a list of five, 3 is the third node, -2 the fourth, and 9
// stops on the fifth with an end-of-file code. Zero goes to the last node and reports the end as
// well.
DBIResult MoveNodeListTo(std::int32_t n, NodeList* list) {
    if (!list->first) return DBIERR_NOCURRREC;
    if (n == 0) {
        list->current = list->last;
        return DBIERR_EOF;
    }
    const bool fromLast = n < 0;
    NodeListNode* node = fromLast ? list->last : list->first;
    // Widened to 64 bits before negation, because the most negative 32-bit value has no positive
    // counterpart in 32 bits.
    for (std::int64_t steps = (fromLast ? -std::int64_t{n} : n) - 1; steps > 0; --steps) {
        NodeListNode* step = fromLast ? node->prior : node->next;
        if (!step) {
            list->current = node;
            return fromLast ? DBIERR_BOF : DBIERR_EOF;
        }
        node = step;
    }
    list->current = node;
    return DBIERR_NONE;
}

DBIResult GetNodeItem(void** item, const NodeList* list) {
    const NodeListNode* at = list->current;
    // A marked current node reads as no record. CurrentGroup depends on this to ignore a group
    // that has been taken out but is still bookmarked.
    if (!at || Marked(at)) {
        *item = nullptr;
        return DBIERR_NOCURRREC;
    }
    *item = at->item;
    return DBIERR_NONE;
}

// Each call adds one hold on the node, and each GotoNodeBookmark gives one back, so a bookmark is
// good for one return. On an empty list it is null, which GotoNodeBookmark takes as a move to the
// first node.
NodeListNode* TakeNodeBookmark(NodeList* list) {
    NodeListNode* at = list->current;
    if (at) ++at->bookmarks;
    return at;
}

DBIResult GotoNodeBookmark(NodeList* list, NodeListNode* node) {
    if (!node) return MoveNodeList(kNodeFirst, list);
    list->current = node;
    if (node->bookmarks) --node->bookmarks;
    if (!Marked(node)) return DBIERR_NONE;
    // This was the last bookmark on a node taken out earlier, so the postponed removal is
    // completed now. The detach mark decides between keeping the node for reuse and freeing it,
    // and the caller is told that its record is gone.
    if (node->bookmarks == 0) {
        const DBIResult rc =
            (node->flags & kMarkDetach) ? DetachNode(0, list) : DeleteNodeFree(0, list);
        return rc == DBIERR_NONE ? DBIERR_KEYORRECDELETED : rc;
    }
    // Other bookmarks still need the node, so it stays linked and the position moves to a live
    // neighbour instead.
    NodeListNode* live = FindLiveNode(false, kNodeNext, node, list);
    list->current = live;
    return Marked(live) ? DBIERR_KEYORRECDELETED : DBIERR_NONE;
}

// The sign of the comparison is that of the context against the item. On a miss, *position and the
// current node together say where to insert: in a sorted 10, 20, 30, searching 25 stops at 30 with
// kNodePrior, 5 gives kNodeFirst and 40 gives kNodeLast.
DBIResult SearchNodeList(std::uint32_t* position, bool sorted, void* context, NodeCompareFn compare,
                         NodeList* list) {
    *position = kNodeLast;
    if (!list->liveCount) return DBIERR_RECNOTFOUND;
    std::int32_t result = 0;
    // The current item is tried first, which makes a repeated search for the same key a single
    // comparison.
    if (list->current && !Marked(list->current)) {
        if (DBIResult rc = compare(&result, context, list->current->item)) return rc;
        if (result == 0) {
            *position = kFound;
            return DBIERR_NONE;
        }
    }
    if (sorted) {
        MoveNodeList(kNodeLast, list);
        if (DBIResult rc = compare(&result, context, list->current->item)) return rc;
        if (result == 0) {
            *position = kFound;
            return DBIERR_NONE;
        }
        // Beyond the last item there is nothing left to scan, and the preset kNodeLast already
        // tells the caller to append.
        if (result > 0) return DBIERR_RECNOTFOUND;
    }
    for (DBIResult rc = MoveNodeList(kNodeFirst, list); rc == DBIERR_NONE;
         rc = MoveNodeList(kNodeNext, list)) {
        // An item whose comparison fails is passed over here, whereas an error in the two early
        // comparisons ends the search.
        if (compare(&result, context, list->current->item) != DBIERR_NONE) continue;
        if (result == 0) {
            *position = kFound;
            return DBIERR_NONE;
        }
        if (result < 0 && sorted) {
            *position = list->current == FindLiveNode(true, kNodeFirst, list->first, list)
                            ? kNodeFirst
                            : kNodePrior;
            return DBIERR_RECNOTFOUND;
        }
    }
    return DBIERR_RECNOTFOUND;
}

// ---- GroupList ------------------------------------------------------------------------------

namespace {

// The group level's items are the groups: made empty with the list's item callback, and
// destroyed with their nodes and items.
DBIResult GroupItemCallback(void* itemOrSlot, std::uint32_t operation, void* context) {
    auto* list = static_cast<GroupList*>(context);
    // The first argument differs by operation: for a free it is the group itself, for a create the
    // address of the slot that receives the new group.
    if (operation == kItemFree) {
        DestroyNodeList(static_cast<NodeList*>(itemOrSlot));
        return DBIERR_NONE;
    }
    NodeList* group = nullptr;
    if (DBIResult rc = CreateNodeList(&group)) return rc;
    // A new group gets the list's own item callback, so its items are made and freed in the same
    // way as in the other groups.
    SetNodeListCallback(list->context, list->callback, group);
    *static_cast<void**>(itemOrSlot) = group;
    return DBIERR_NONE;
}

// Null when there is no current group or when it is marked as taken out.
NodeList* CurrentGroup(const GroupList* list) {
    void* group = nullptr;
    GetNodeItem(&group, list->groups);
    return static_cast<NodeList*>(group);
}

// The group's free nodes go to the shared spare chain.
void ReturnFreeNodes(NodeList* group, GroupList* list) {
    while (NodeListNode* n = group->freeChain) {
        group->freeChain = n->next;
        n->next = list->spareChain;
        list->spareChain = n;
    }
}

// Spare nodes belong to no group, so destroying the groups would not reach them or their items.
void FreeSpareNodes(GroupList* list) {
    while (NodeListNode* n = list->spareChain) {
        list->spareChain = n->next;
        if (list->callback) list->callback(n->item, kItemFree, list->context);
        _OsFree(n);
    }
}

template <typename Fn> void ForEachGroup(GroupList* list, Fn fn) {
    for (NodeListNode* n = list->groups->first; n; n = n->next) fn(static_cast<NodeList*>(n->item));
    // Groups waiting for reuse are visited too, since they will be filled again later and must not
    // come back with an outdated callback.
    for (NodeListNode* n = list->groups->freeChain; n; n = n->next)
        fn(static_cast<NodeList*>(n->item));
}

DBIResult InsertIntoGroup(std::uint32_t itemMode, NodeList* group, GroupList* list) {
    // The spare chain is lent to the group so that InsertNewNode can draw on it, and what is left
    // is taken back afterwards, on failure too. The group's own chain has to be empty at this
    // point, because the assignment replaces it.
    group->freeChain = list->spareChain;
    const DBIResult rc = InsertNewNode(itemMode, group);
    list->spareChain = group->freeChain;
    group->freeChain = nullptr;
    return rc;
}

DBIResult TakeOutGroupItems(bool free, std::uint32_t direction, bool wholeGroup, GroupList* list) {
    NodeList* group = CurrentGroup(list);
    if (!group) return DBIERR_NOCURRREC;
    std::uint16_t removed = 1;
    bool atEdge = false;
    if (wholeGroup) {
        // Read before clearing, which brings the group's count down to 0.
        removed = group->liveCount;
        free ? ClearNodeListFree(group) : ClearNodeListKeep(group);
    } else {
        if (!group->current || Marked(group->current)) return DBIERR_NOCURRREC;
        // Has to be asked before the removal, which moves the group's current node away from the
        // edge.
        atEdge = NodeListAt(direction ? kNodeFirst : kNodeLast, group);
        if (DBIResult rc = free ? DeleteNodeFree(direction, group) : DetachNode(direction, group))
            return rc;
    }
    list->totalCount = static_cast<std::uint16_t>(list->totalCount - removed);
    // Done before the group itself may be freed or detached, so that its item nodes become
    // available to the other groups.
    ReturnFreeNodes(group, list);
    if (group->liveCount == 0) {
        free ? DeleteNodeFree(direction, list->groups) : DetachNode(direction, list->groups);
    } else if (!wholeGroup && atEdge) {
        // The removed item was the last one in the direction of travel, so the position goes on
        // into the neighbouring group. With groups (A, B) and (C), taking out B with direction 0
        // falls back to A and then moves on to C; without a further group it stays on A.
        MoveGroupList(direction ? kNodePrior : kNodeNext, list);
    }
    return DBIERR_NONE;
}

} // namespace

DBIResult CreateGroupList(GroupList** list) {
    *list = static_cast<GroupList*>(_OsMalloc(sizeof(GroupList)));
    if (!*list) return DBIERR_NOMEMORY;
    **list = GroupList{};
    if (DBIResult rc = CreateNodeList(&(*list)->groups)) {
        _OsFree(*list);
        *list = nullptr;
        return rc;
    }
    // The group level's context is the list itself, through which GroupItemCallback finds the item
    // callback for new groups.
    SetNodeListCallback(*list, GroupItemCallback, (*list)->groups);
    return DBIERR_NONE;
}

void DestroyGroupList(GroupList* list) {
    if (!list) return;
    // The spare items need the list's callback, and the groups have the list as their context, so
    // the list's own block is freed last.
    FreeSpareNodes(list);
    DestroyNodeList(list->groups);
    _OsFree(list);
}

// Frees nothing: item nodes go to the spare chain and the groups to their level's free chain, so
// refilling the list can reuse them with their items. Bookmarked ones stay linked and marked.
void ClearGroupList(GroupList* list) {
    for (NodeListNode* n = list->groups->first; n; n = n->next) {
        auto* group = static_cast<NodeList*>(n->item);
        ClearNodeListKeep(group);
        ReturnFreeNodes(group, list);
    }
    ClearNodeListKeep(list->groups);
    list->totalCount = 0;
}

NodeItemCallback SetGroupListCallback(void* context, NodeItemCallback callback, GroupList* list) {
    NodeItemCallback previous = list->callback;
    list->callback = callback;
    list->context = context;
    ForEachGroup(list, [&](NodeList* group) { SetNodeListCallback(context, callback, group); });
    return previous;
}

std::uint16_t GroupListCount(bool group, const GroupList* list) {
    if (!group) return list->totalCount;
    const NodeList* current = CurrentGroup(list);
    return current ? current->liveCount : 0;
}

bool GroupListAt(bool group, std::uint32_t mode, const GroupList* list) {
    // Falls back to the group level when items were asked for but there is no current group.
    const NodeList* current = group ? CurrentGroup(list) : nullptr;
    return NodeListAt(mode, current ? current : list->groups);
}

std::int32_t GroupListPosition(bool group, std::uint32_t mode, const GroupList* list) {
    if (!group) return NodeListPosition(mode, list->groups);
    const NodeList* current = CurrentGroup(list);
    return current ? NodeListPosition(mode, current) : 0;
}

std::int32_t GroupListIsBookmarked(bool group, const NodeListNode* node, const GroupList* list) {
    if (!group) return NodeListIsBookmarked(node, list->groups);
    const NodeList* current = CurrentGroup(list);
    return current ? NodeListIsBookmarked(node, current) : 0;
}

DBIResult MoveGroupListBy(bool group, std::int32_t n, GroupList* list) {
    if (!group) return MoveNodeListTo(n, list->groups);
    NodeList* current = CurrentGroup(list);
    return current ? MoveNodeListTo(n, current) : DBIERR_NOCURRREC;
}

DBIResult MoveGroupList(std::uint32_t mode, GroupList* list) {
    if (list->totalCount == 0) return EndCode(mode);
    // Kept so that an unsuccessful move can be undone; the group's own position is not changed by
    // a move that fails.
    NodeListNode* const startGroup = list->groups->current;
    if (mode == kNodeFirst || mode == kNodeLast) {
        if (DBIResult rc = MoveNodeList(mode, list->groups)) return rc;
        NodeList* group = CurrentGroup(list);
        if (group && MoveNodeList(mode, group) == DBIERR_NONE) return DBIERR_NONE;
        // The end group had no item to stop at, so the search goes on inward from there: forward
        // from the first group, backward from the last.
        mode = mode == kNodeFirst ? kNodeNext : kNodePrior;
    } else if (mode == kNodePrior || mode == kNodeNext) {
        NodeList* group = CurrentGroup(list);
        if (group && MoveNodeList(mode, group) == DBIERR_NONE) return DBIERR_NONE;
    } else {
        return EndCode(mode);
    }
    // Into the neighbouring groups, passing over empty ones; at an end the position is kept.
    const std::uint32_t enter = mode == kNodePrior ? kNodeLast : kNodeFirst;
    for (;;) {
        // Passing a group boundary takes the first item when going forward and the last when going
        // back. Once the groups run out, the starting group is made current again and the end code
        // returned.
        if (DBIResult rc = MoveNodeList(mode, list->groups)) {
            list->groups->current = startGroup;
            return rc;
        }
        NodeList* group = CurrentGroup(list);
        if (group && MoveNodeList(enter, group) == DBIERR_NONE) return DBIERR_NONE;
    }
}

DBIResult GetGroupListItem(void** item, const GroupList* list) {
    const NodeList* group = CurrentGroup(list);
    if (!group) {
        *item = nullptr;
        return DBIERR_NOCURRREC;
    }
    return GetNodeItem(item, group);
}

DBIResult GetGroupListBookmark(GroupListBookmark* bookmark, GroupList* list) {
    *bookmark = GroupListBookmark{};
    NodeList* group = CurrentGroup(list);
    if (list->totalCount == 0 || !group) {
        // Nothing to hold on to, so the bookmark records a move: going back to it will run
        // MoveGroupList with kNodeFirst.
        bookmark->state = kNodeFirst;
        return DBIERR_NONE;
    }
    bookmark->state = kNodeCurrent;
    // Both levels are held. The hold on the group's node keeps the group itself in memory, so that
    // the item's node can still be reached through it if the group is taken out meanwhile.
    bookmark->groupNode = TakeNodeBookmark(list->groups);
    bookmark->group = group;
    bookmark->itemNode = TakeNodeBookmark(group);
    bookmark->position = static_cast<std::uint16_t>(NodeListPosition(0, group));
    return DBIERR_NONE;
}

DBIResult GotoGroupListBookmark(const GroupListBookmark* bookmark, GroupList* list) {
    if (bookmark->state != kNodeCurrent) return MoveGroupList(bookmark->state, list);
    NodeList* group = bookmark->group;
    // The item comes first: giving back the hold on the group's node may complete a postponed
    // removal and free the group the item lives in.
    const DBIResult itemRc = GotoNodeBookmark(group, bookmark->itemNode);
    // The mark is read before the next call, which can clear it. Item nodes just released by a
    // detached group move to the shared chain instead of waiting with it.
    if (group->freeChain && (bookmark->groupNode->flags & kMarkDetach))
        ReturnFreeNodes(group, list);
    const DBIResult groupRc = GotoNodeBookmark(list->groups, bookmark->groupNode);
    return itemRc ? itemRc : groupRc;
}

DBIResult InsertGroupListItem(std::uint32_t itemMode, std::uint32_t groupMode, GroupList* list) {
    if (!ValidInsertMode(itemMode)) return DBIERR_INVALIDPARAM;
    if (list->totalCount == LinkedList::kMaxCount) return DBIERR_NOMEMORY;
    // kNodeCurrent puts the item into the current group; any other mode first creates a group at
    // that place, or reuses a detached one, and makes it current.
    const bool newGroup = groupMode != kNodeCurrent;
    if (newGroup) {
        if (DBIResult rc = InsertNewNode(groupMode, list->groups)) return rc;
    }
    NodeList* group = CurrentGroup(list);
    if (!group) return DBIERR_NOCURRREC;
    if (DBIResult rc = InsertIntoGroup(itemMode, group, list)) {
        if (newGroup) DetachNode(0, list->groups); // the empty group waits for reuse
        return rc;
    }
    // Counted only after the insertion has succeeded. totalCount covers the items of the groups
    // together, so the limit tested above applies to the whole list and not to one group.
    ++list->totalCount;
    return DBIERR_NONE;
}

// Keeps the item nodes and an emptied group for reuse, while DeleteGroupListItem frees them;
// bookmarks postpone either.
DBIResult RemoveGroupListItem(std::uint32_t direction, bool wholeGroup, GroupList* list) {
    return TakeOutGroupItems(false, direction, wholeGroup, list);
}

DBIResult DeleteGroupListItem(std::uint32_t direction, bool wholeGroup, GroupList* list) {
    return TakeOutGroupItems(true, direction, wholeGroup, list);
}

DBIResult SearchGroupList(std::uint32_t* itemPosition, std::uint32_t* groupPosition, void* context,
                          NodeCompareFn itemCompare, NodeCompareFn groupCompare, GroupList* list) {
    DBIResult rc = DBIERR_NONE;
    *groupPosition = kFound;
    // Groups are searched as sorted, items within a group as unsorted. Without a group comparison
    // the preset kFound stands and the search stays in the current group.
    if (groupCompare) rc = SearchNodeList(groupPosition, true, context, groupCompare, list->groups);
    NodeList* group = *groupPosition == kFound ? CurrentGroup(list) : nullptr;
    if (group && itemCompare) {
        // The item search's own code is dropped: the function returns that of the group level, and
        // a missing item shows only in *itemPosition, which is then kNodeLast.
        SearchNodeList(itemPosition, false, context, itemCompare, group);
    } else {
        *itemPosition = *groupPosition == kNodePrior ? kNodeLast : *groupPosition;
    }
    return rc;
}

} // namespace sqldrv
