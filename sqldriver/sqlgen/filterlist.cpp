/*
 * Keeps a cursor's filters in three priority-ordered lists and runs each one in the server's WHERE
 * clause or here, on each record. A filter enters among the inactive ones; activation moves it to
 * the first or the second stage, depending on its state and on boundary_, the priority of the
 * leading filter that has to run in the second stage. Rebalance restores that split when the
 * leading filter changes. Writing the SQL and binding its parameters walk the first stage in the
 * same order, while the test methods run local programs and application functions on a record.
 */
#include "filterlist.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "bound.h"
#include "filterexpr.h"
#include "sqlbuild.h"
#include "statement.h"
#include "tabledesc.h"

namespace sqldrv {

// One filter: its canonical expression (its own copy, which its tree points into), the tree
// that writes it as SQL and the postfix program that tests it locally.
class SQLFilterNode {
public:
    SQLFilterNode(std::uint32_t id, std::uint16_t priority, std::uint32_t clientData,
                  TableDesc* table)
        : id(id), priority(priority), clientData(clientData), table_(table) {}
    ~SQLFilterNode() { _OsFree(program_); }
    SQLFilterNode(const SQLFilterNode&) = delete;
    SQLFilterNode& operator=(const SQLFilterNode&) = delete;

    // The copy and its tree; the tree's code on failure.
    DBIResult Build(const void* expression) {
        // Bytes 2 and 3 of the expression hold its length counted from its first byte, so that
        // many bytes are copied. The memcpy reads them without asking for an aligned address.
        std::uint16_t size = 0;
        std::memcpy(&size, static_cast<const std::uint8_t*>(expression) + 2, 2);
        canonical_.assign(static_cast<const std::uint8_t*>(expression),
                          static_cast<const std::uint8_t*>(expression) + size);
        DBIResult rc = DBIERR_NONE;
        tree_ =
            std::make_unique<CSExpr>(table_, canonical_.data(), GetExprGen(nullptr, table_), &rc);
        return rc;
    }
    const void* Expression() const { return canonical_.data(); }
    std::int32_t CompileMode() const { return compileMode_; }
    CSExprNode* Root() const { return tree_ ? tree_->Root() : nullptr; }

    // The local program; a request for the mode already compiled does nothing.
    DBIResult Compile(std::int32_t mode) {
        if (mode == compileMode_) return DBIERR_NONE;
        _OsFree(program_);
        // Cleared before anything below can fail, so that the destructor or the next Compile does
        // not free the old program a second time.
        program_ = nullptr;
        FLDDesc* logical = nullptr;
        DbObj* db = table_->db;
        DBIResult rc = GetLogicalFields(&logical, nullptr, table_);
        if (!rc)
            rc = ExprGenPostFix(db->driver, GetLanguageDriver(nullptr, db), table_->realFieldCount,
                                table_->fields, logical, canonical_.data(), &program_);
        // The mode is not passed to the generator, only recorded. After a failure it is -1, which
        // makes Evaluate refuse the expression and lets the next call try again.
        compileMode_ = rc ? -1 : mode;
        return rc;
    }
    // 1 passes, 0 rejected, -2 stopped: the expression's program first, then the function; an
    // expression without a program cannot be tested (-1).
    std::int32_t Evaluate(const void* record, std::uint32_t word) const {
        if (!canonical_.empty()) {
            if (compileMode_ < 0) return -1;
            const std::int32_t passed =
                EvalPostfixProgram(program_, std::numeric_limits<std::uint32_t>::max(), record);
            // The function sees only records the expression passes; a 0 or -2 from the program is
            // the answer at once.
            if (passed != 1 || !function) return passed;
        }
        return function ? function(clientData, const_cast<void*>(record), word) : 1;
    }
    bool HasExpression() const { return !canonical_.empty(); }

    std::uint32_t id;
    FilterFunction function = nullptr;
    // Where the filter is able to run, settled by MakeNode and not changed by moves. The list it
    // stands in can differ: a kFilterServer filter behind the boundary waits in the second stage
    // and keeps this value, so that Rebalance can hand it back to the server.
    std::uint32_t state = kFilterSecondStage;
    std::uint16_t priority;
    std::uint32_t clientData;

private:
    TableDesc* table_;
    // Must not be reassigned while tree_ exists. Declared before tree_, it is also destroyed after
    // it.
    std::vector<std::uint8_t> canonical_;
    std::unique_ptr<CSExpr> tree_;
    // -1 while there is no program, otherwise the mode last compiled; GetFilterInfo reports mode 1
    // as canAbort.
    std::int32_t compileMode_ = -1;
    void* program_ = nullptr;
};

namespace {

// A node made over an expression, a function or both in its state, its expression compiled as
// its state needs. A filter with a function is tested here, its expression with it: the server
// cannot call the function, and the expression alone on the server would pass rows the
// function rejects.
DBIResult MakeNode(std::unique_ptr<SQLFilterNode>* out, std::uint32_t id, const void* expression,
                   FilterFunction function, bool keepLocal, bool canAbort, std::uint16_t priority,
                   std::uint32_t clientData, TableDesc* table) {
    auto node = std::make_unique<SQLFilterNode>(id, priority, clientData, table);
    node->function = function;
    if (expression)
        if (DBIResult rc = node->Build(expression)) return rc;
    CSExprNode* root = node->Root();
    // The root is null for a filter that has only a function, which skips this check.
    if (root && !root->Capable(kCapableServer) && !root->Capable(kCapableLocal))
        return root->Error() ? root->Error() : DBIERR_NOTSUPPORTED;
    // Without keepLocal, a function alone becomes kFilterSecondStage if canAbort is set and
    // kFilterLocal if not; an expression alone becomes kFilterServer when the server can take its
    // tree, else kFilterLocal. The root is consulted only when there is no function, and the
    // callers then supply an expression.
    if (keepLocal || (canAbort && !expression))
        node->state = kFilterSecondStage;
    else if (function || !root->Capable(kCapableServer))
        node->state = kFilterLocal;
    else
        node->state = kFilterServer;
    // A server filter gets no program here; Activate and Rebalance compile one when they put it in
    // the second stage.
    if (expression && node->state != kFilterServer)
        if (DBIResult rc = node->Compile(node->state == kFilterSecondStage ? 1 : 0)) return rc;
    *out = std::move(node);
    return DBIERR_NONE;
}

} // namespace

// The stages own their nodes through plain pointers. Each node stands in exactly one stage, so it
// is deleted once.
SQLFilterList::~SQLFilterList() {
    for (Stage* s : {&first_, &second_, &inactive_})
        for (SQLFilterNode* n : *s) delete n;
}

// The binary search needs a stage that is already sorted. With priorities 1, 3, 3, 5 a new 3 lands
// at index 3, just before the 5.
void SQLFilterList::Insert(Stage& stage, SQLFilterNode* node) {
    // Behind the filters of equal priority already there.
    const auto at =
        std::upper_bound(stage.begin(), stage.end(), node->priority,
                         [](std::uint16_t p, const SQLFilterNode* n) { return p < n->priority; });
    stage.insert(at, node);
}

// The node must be in this stage, since erasing the end iterator is undefined. Only the pointer
// goes; the node lives on for the caller to insert elsewhere or delete.
void SQLFilterList::Remove(Stage& stage, SQLFilterNode* node) {
    stage.erase(std::find(stage.begin(), stage.end(), node));
}

SQLFilterNode* SQLFilterList::Find(std::uint32_t handle, Stage** stage) {
    for (Stage* s : {&first_, &second_, &inactive_})
        for (SQLFilterNode* n : *s)
            if (n->id == handle) {
                *stage = s;
                return n;
            }
    return nullptr;
}

DBIResult SQLFilterList::AddFilter(std::uint32_t* handle, void* function, const void* expression,
                                   bool keepLocal, bool canAbort, std::uint16_t priority,
                                   std::uint32_t clientData) {
    if (!function && !expression) return DBIERR_NOFILTER;
    ++version_;
    std::unique_ptr<SQLFilterNode> node;
    if (DBIResult rc =
            MakeNode(&node, lastId_ + 1, expression, reinterpret_cast<FilterFunction>(function),
                     keepLocal, canAbort, priority, clientData, table_))
        return rc;
    // Advanced only now, so a filter that could not be made uses up no id. The first id is 1,
    // which leaves handle 0 free to mean every filter.
    ++lastId_;
    *handle = node->id;
    Insert(inactive_, node.release());
    return DBIERR_NONE;
}

// Returns true only when a second-stage filter lands at or before the boundary, because the
// boundary then has to be worked out again. With boundary_ 5, a filter of priority 7 goes behind
// it and nothing else moves.
bool SQLFilterList::Activate(SQLFilterNode* node) {
    Remove(inactive_, node);
    if (boundary_ < node->priority) {
        // The second stage tests every filter in it, so a server filter needs a local program
        // there.
        if (node->state == kFilterServer) node->Compile(1);
        Insert(second_, node);
        return false;
    }
    if (node->state == kFilterSecondStage) {
        Insert(second_, node);
        return true;
    }
    Insert(first_, node);
    return false;
}

bool SQLFilterList::Deactivate(SQLFilterNode* node, Stage& from) {
    // Taken before the removal, which changes the front. Only the loss of the second stage's
    // leading filter can let others return to the first stage; the stage comparison comes first
    // because second_ may be empty.
    const bool wasFirstOfSecond = &from == &second_ && second_.front() == node;
    Remove(from, node);
    Insert(inactive_, node);
    return wasFirstOfSecond;
}

// Suppose first_ holds priorities 2, 5, 8 and a second-stage filter of 4 has just entered second_.
// It becomes the stop, boundary_ becomes 4, and 8 and 5 move over, leaving 2 against 4, 5, 8. Once
// 4 is deactivated, the first loop brings 5 and 8 back and boundary_ returns to 0xFFFF.
void SQLFilterList::Rebalance() {
    SQLFilterNode* stop = nullptr;
    while (!second_.empty()) {
        SQLFilterNode* n = second_.front();
        if (n->state == kFilterSecondStage) {
            stop = n;
            break;
        }
        second_.erase(second_.begin());
        n->Compile(0);
        Insert(first_, n);
    }
    boundary_ = stop ? stop->priority : 0xFFFF;
    if (stop) {
        // Strictly greater: a filter with the same priority as the stop stays in the first stage.
        while (!first_.empty() && first_.back()->priority > boundary_) {
            SQLFilterNode* n = first_.back();
            first_.pop_back();
            n->Compile(1);
            Insert(second_, n);
        }
    }
}

DBIResult SQLFilterList::SetActiveByHandle(bool active, std::uint32_t handle, bool* changed) {
    ++version_;
    if (changed) *changed = false;
    if (handle == 0) {
        // Worked out before the loops below empty the lists it looks at.
        if (changed) *changed = active ? !inactive_.empty() : !first_.empty() || !second_.empty();
        // Boundary changes are gathered and settled once at the end. Until then filters are placed
        // by the old boundary: with 0xFFFF, a second-stage filter of 4 goes to second_, a local
        // one of 8 to first_, and Rebalance then moves the 8.
        bool rebalance = false;
        if (active) {
            while (!inactive_.empty()) rebalance |= Activate(inactive_.front());
        } else {
            for (Stage* s : {&first_, &second_})
                while (!s->empty()) rebalance |= Deactivate(s->front(), *s);
        }
        if (rebalance) Rebalance();
        return DBIERR_NONE;
    }
    Stage* stage = nullptr;
    SQLFilterNode* node = Find(handle, &stage);
    if (!node) return DBIERR_OBJNOTFOUND;
    // A filter already in the wanted condition falls through both branches and gives success with
    // *changed false.
    if (active && stage == &inactive_) {
        callbackWord_ = 0;
        if (Activate(node)) Rebalance();
        if (changed) *changed = true;
    } else if (!active && stage != &inactive_) {
        if (Deactivate(node, *stage)) Rebalance();
        if (changed) *changed = true;
    }
    return DBIERR_NONE;
}

DBIResult SQLFilterList::DropFilter(std::uint32_t handle) {
    ++version_;
    if (handle == 0) {
        for (Stage* s : {&first_, &second_, &inactive_}) {
            for (SQLFilterNode* n : *s) delete n;
            s->clear();
        }
        // lastId_ is left alone, so later filters do not take the handles of dropped ones.
        boundary_ = 0xFFFF;
        return DBIERR_NONE;
    }
    // Deactivating first lets the stages rebalance without this filter. It also reports an unknown
    // handle, so the Find below succeeds, with the node among the inactive ones.
    if (DBIResult rc = SetActiveByHandle(false, handle)) return rc;
    Stage* stage = nullptr;
    SQLFilterNode* node = Find(handle, &stage);
    Remove(*stage, node);
    delete node;
    return DBIERR_NONE;
}

// Answers with the list the filter stands in, not with its state. The two scales overlap: 3 is
// both kInFirstStage and kFilterServer.
std::uint32_t SQLFilterList::StateOf(std::uint32_t handle) const {
    for (const SQLFilterNode* n : first_)
        if (n->id == handle) return kInFirstStage;
    for (const SQLFilterNode* n : second_)
        if (n->id == handle) return kInSecondStage;
    for (const SQLFilterNode* n : inactive_)
        if (n->id == handle) return kInactive;
    return 0;
}

DBIResult SQLFilterList::GetFilterInfo(FilterInfoRecord* info, std::uint16_t ordinal,
                                       std::uint16_t id, std::uint32_t handle) const {
    std::uint16_t at = 0;
    for (const Stage* s : {&first_, &second_, &inactive_})
        for (const SQLFilterNode* n : *s) {
            ++at;
            // A handle outranks an id, and an id outranks the ordinal. With two filters in the
            // first stage and one in the second, ordinal 3 is the second-stage one and ordinal 4
            // the first inactive one.
            const bool chosen = handle ? n->id == handle : id ? n->id == id : at == ordinal;
            if (!chosen) continue;
            FilterInfoRecord r{};
            r.id = static_cast<std::uint16_t>(n->id);
            r.handle = n->id;
            r.clientData = n->clientData;
            r.priority = n->priority;
            r.canAbort = n->CompileMode() == 1;
            r.function = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(n->function));
            r.expression =
                static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(n->Expression()));
            r.active = s != &inactive_;
            *info = r;
            return DBIERR_NONE;
        }
    return DBIERR_OBJNOTFOUND;
}

// Kinds 1 to 3 use the same numbers as StateOf's answers.
std::uint16_t SQLFilterList::Count(std::uint32_t kind) const {
    switch (kind) {
    case 0:
        return static_cast<std::uint16_t>(first_.size() + second_.size() + inactive_.size());
    case 1:
        return static_cast<std::uint16_t>(inactive_.size());
    case 2:
        return static_cast<std::uint16_t>(second_.size());
    case 3:
        return static_cast<std::uint16_t>(first_.size());
    default:
        return 0;
    }
}

// Numbered differently from Count. A server filter waiting in the second stage counts as local
// here, since only the first stage is written into the SQL.
bool SQLFilterList::HasFilters(std::uint32_t kind) const {
    auto any = [&](auto test) { return std::any_of(first_.begin(), first_.end(), test); };
    if (kind == 1)
        return !second_.empty() ||
               any([](const SQLFilterNode* n) { return n->state != kFilterServer; });
    if (kind == 2) return any([](const SQLFilterNode* n) { return n->state == kFilterServer; });
    return false;
}

// Turns Evaluate's answers into codes the readers act on: a rejection lets ForwardOnlyServerSource
// go on to the next row, while a stop ends its move but leaves the statement open.
DBIResult SQLFilterList::Test(SQLFilterNode* node, const void* record) const {
    switch (node->Evaluate(record, callbackWord_)) {
    case 1:
        return DBIERR_NONE;
    case 0:
        return DBIERR_RECNOTFOUND;
    case -2:
        return DBIERR_NOCURRREC;
    default:
        return DBIERR_NOTSUPPORTED;
    }
}

DBIResult SQLFilterList::TestFirstStage(const void* record) {
    for (SQLFilterNode* n : first_)
        if (n->state != kFilterServer)
            if (DBIResult rc = Test(n, record)) return rc;
    return DBIERR_NONE;
}

DBIResult SQLFilterList::TestSecondStage(std::uint32_t word, const void* record) {
    // Toggled before the filters run, so all of them see the same word for this record. Calls with
    // 1, starting from 0, give 1, 0, 1; a call with 0 leaves it as it is.
    callbackWord_ ^= word;
    for (SQLFilterNode* n : second_)
        if (DBIResult rc = Test(n, record)) return rc;
    return DBIERR_NONE;
}

DBIResult SQLFilterList::WriteServerSql(SqlBuildContext* context) {
    bool written = false;
    for (SQLFilterNode* n : first_) {
        if (n->state != kFilterServer) continue;
        if (written) {
            if (DBIResult rc = AppendSqlText(" AND ", context)) return rc;
            context->conjunctions = 0;
        }
        // The root exists, because MakeNode gives kFilterServer only to a filter with an
        // expression and no function.
        const DBIResult rc = n->Root()->WriteSql(context);
        if (rc == DBIERR_NOTSUPPORTED) continue;
        if (rc) return rc;
        written = true;
    }
    return DBIERR_NONE;
}

DBIResult SQLFilterList::BindServerParams(QStmt* statement) {
    for (SQLFilterNode* n : first_) {
        if (n->state != kFilterServer) continue;
        const DBIResult rc = n->Root()->BindParams(statement);
        // Passed over just as WriteServerSql does, so that binding follows the order of the
        // written filters.
        if (rc && rc != DBIERR_NOTSUPPORTED) return rc;
    }
    return DBIERR_NONE;
}

DBIResult SQLFilterList::CopyFrom(const SQLFilterList& other) {
    for (const Stage* from : {&other.first_, &other.second_, &other.inactive_}) {
        Stage& to = from == &other.first_ ? first_ : from == &other.second_ ? second_ : inactive_;
        for (const SQLFilterNode* n : *from) {
            std::unique_ptr<SQLFilterNode> copy;
            // The state is worked out afresh from the same inputs; keepLocal carries over a
            // second-stage state, which canAbort alone would not give a filter with an expression.
            if (DBIResult rc = MakeNode(
                    &copy, n->id, n->HasExpression() ? n->Expression() : nullptr, n->function,
                    n->state == kFilterSecondStage, false, n->priority, n->clientData, table_))
                return rc;
            if (&to == &second_) copy->Compile(1);
            // Appending keeps the order, as the source stage is sorted already. If a later copy
            // fails, those made so far stay in this list and are deleted with it.
            to.push_back(copy.release());
        }
    }
    ++version_;
    lastId_ = other.lastId_;
    boundary_ = other.boundary_;
    return DBIERR_NONE;
}

} // namespace sqldrv
