#include "qjoinplan.h"

#include <cstring>

#include "qbasetable.h"
#include "qcodes.h"
#include "qcompcurs.h"
#include "qconvert.h"
#include "qerror.h"
#include "qexpr.h"
#include "qindex.h"
#include "qjoin.h"
#include "qplan.h"
#include "qscalar.h"
#include "qset.h"
#include "qstatement.h"
#include "qstrutil.h"
#include "qsystem.h"

namespace sqlengine {

namespace {

constexpr std::uint32_t kAnswerLive = 1;
constexpr std::uint32_t kAnswerCopy = 2;
constexpr std::uint32_t kEstimateForCoreJoin = 100;
constexpr double kOuterJoinCost = 0.1;
constexpr double kBlobCostFactor = 10.0;

// Two inputs of the root and the join predicates between them of one class.
struct JoinEdge : QAllocated {
    JoinEdge(QTableExpr* a, QTableExpr* b, std::uint32_t kind)
        : first(a), second(b), edgeClass(kind) {
        predicates = new QSet;
    }
    ~JoinEdge() { delete predicates; }
    JoinEdge(const JoinEdge&) = delete;
    JoinEdge& operator=(const JoinEdge&) = delete;

    // The edge's predicates leave with the caller.
    QSet* TakePredicates() {
        QSet* taken = predicates;
        predicates = nullptr;
        return taken;
    }

    QTableExpr* first;
    QTableExpr* second;
    QSet* predicates; // of QPred, not owned
    std::uint32_t edgeClass;
    double cost = 0;
};

// What join planning holds while it runs: the edges and the predicate groups of each class.
struct JoinPlan {
    JoinPlan() = default;
    ~JoinPlan() {
        for (std::uint16_t i = 0; i < edges.Count(); ++i)
            delete static_cast<JoinEdge*>(edges.At(i));
        for (QSet& list : groups) {
            for (std::uint16_t i = 0; i < list.Count(); ++i) delete static_cast<QSet*>(list.At(i));
        }
    }
    JoinPlan(const JoinPlan&) = delete;
    JoinPlan& operator=(const JoinPlan&) = delete;

    QSet edges;     // of JoinEdge, owned
    QSet groups[3]; // of QSet of QPred (owned sets), by class 1 to 3
};

QTableExpr* InputAt(const QTableExpr& expression, std::uint16_t i) {
    return static_cast<QTableExpr*>(expression.inputs.At(i));
}

QPred* PredicateAt(const QSet& set, std::uint16_t i) {
    return static_cast<QPred*>(set.At(i));
}

QField* FieldAt(const QSet& set, std::uint16_t i) {
    return static_cast<QField*>(set.At(i));
}

const char* TypeName(const QTableExpr& expression) {
    return expression.driverType != nullptr ? expression.driverType->Chars() : nullptr;
}

bool SameTypeName(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return StrEqualNoCaseAscii(a, b) == 0;
}

bool IsDesktop(const char* type) {
    return type != nullptr && IsDesktopDriverName(type) != 0;
}

// The cost of joining an input with BLOB columns grows tenfold per such column.
double BlobFactor(const QTableExpr& input) {
    double factor = 1.0;
    if (input.physicalDescs == nullptr || input.logicalDescs == nullptr) return factor;
    for (std::uint16_t i = 0; i < input.cursorProps.fieldCount; ++i) {
        if (input.logicalDescs[i].type == FLD_BLOB) factor *= kBlobCostFactor;
    }
    return factor;
}

void AddGroup(QSet& list, QSet* group) {
    try {
        list.Append(group);
    } catch (...) {
        delete group;
        throw;
    }
}

// Whether an outer JOIN written before the given place of the table's FROM item gives rows in
// which the table is blank: a LEFT JOIN pads its right table, a RIGHT JOIN the tables before it,
// a FULL JOIN both.
bool PaddedBefore(const QStatement& statement, const QTableExpr& table, std::uint32_t before) {
    if (table.fromItem == 0) return false;
    const QSet& tables = statement.baseTables;
    for (std::uint16_t i = 0; i < tables.Count(); ++i) {
        const auto* join = static_cast<const QTableExpr*>(tables.At(i));
        if (join->fromItem != table.fromItem || join->joinPlace == 0 || join->joinPlace >= before) {
            continue;
        }
        const bool left = join->joinKind == JoinKind::kLeft || join->joinKind == JoinKind::kFull;
        const bool right = join->joinKind == JoinKind::kRight || join->joinKind == JoinKind::kFull;
        if ((left && join == &table) || (right && table.joinPlace < join->joinPlace)) return true;
    }
    return false;
}

void BuildJoinEdges(QRootTableExpr* root, JoinPlan& plan) {
    QSet& predicates = root->predicates;
    for (std::uint16_t i = 0; i < predicates.Count(); ++i) {
        QPred* predicate = PredicateAt(predicates, i);
        // A correlated subquery reads its outer values from the step above the joins.
        if (predicate->SpansTables() == 0 || predicate->hasCorrelatedSubquery != 0) continue;
        if (predicate->onConstant != 0 || predicate->tables.Count() != 2) {
            auto* group = new QSet;
            AddGroup(plan.groups[2], group);
            group->Append(predicate);
            continue;
        }
        auto* a = static_cast<QTableExpr*>(predicate->tables.At(0));
        auto* b = static_cast<QTableExpr*>(predicate->tables.At(1));
        const std::uint32_t kind = JoinEdgeClass(*predicate);
        JoinEdge* found = nullptr;
        for (std::uint16_t k = 0; k < plan.edges.Count() && found == nullptr; ++k) {
            auto* edge = static_cast<JoinEdge*>(plan.edges.At(k));
            if (edge->edgeClass == kind && ((edge->first == a && edge->second == b) ||
                                            (edge->first == b && edge->second == a))) {
                found = edge;
            }
        }
        if (found == nullptr) {
            found = AppendOwned(plan.edges, new JoinEdge(a, b, kind));
            found->cost = predicate->outerJoinClass != 0
                              ? kOuterJoinCost
                              : static_cast<double>(a->recordCount) * b->recordCount;
            found->cost *= BlobFactor(*a) * BlobFactor(*b);
        }
        found->predicates->Append(predicate);
    }
}

// Drops from the group the predicates whose tables one join now holds.
void DropJoinedPredicates(QSet& group) {
    for (std::uint16_t i = 0; i < group.Count();) {
        QPred* predicate = PredicateAt(group, i);
        if (predicate->SpansTables() == 0) {
            group.Remove(predicate);
            continue;
        }
        ++i;
    }
}

// The distinct tables the group's predicates name, in order of appearance.
void GroupTables(const QSet& group, QSet& tables) {
    for (std::uint16_t i = 0; i < group.Count(); ++i) {
        QSet& named = PredicateAt(group, i)->tables;
        for (std::uint16_t k = 0; k < named.Count(); ++k) tables.AddUnique(named.At(k));
    }
}

// A nested-loop join of each group of the list whose predicates still span two tables; a group
// naming more than two tables stays at the root, above the joins.
void JoinGroupsByLoops(QRootTableExpr* root, QSet& list) {
    for (std::uint16_t i = 0; i < list.Count(); ++i) {
        QSet& group = *static_cast<QSet*>(list.At(i));
        DropJoinedPredicates(group);
        if (group.Count() == 0) continue;
        QSet tables;
        GroupTables(group, tables);
        if (tables.Count() != 2) continue;
        MakeJoinTE(root, group)->planKind = kPlanLoopJoin;
    }
}

bool HasWidePredicate(const QRootTableExpr& root) {
    for (std::uint16_t i = 0; i < root.predicates.Count(); ++i) {
        QPred* predicate = PredicateAt(root.predicates, i);
        if (predicate->onConstant == 0 && predicate->tables.Count() >= 3) return true;
    }
    return false;
}

// The root's fields owned by an input now belong to the join, which reads them through copies;
// the root's predicates name the join instead of the input.
void AdoptInput(QRootTableExpr* root, QTableExpr* join, QTableExpr* input) {
    input->owner = join;
    for (std::uint16_t i = 0; i < root->fields.Count(); ++i) {
        QField* field = FieldAt(root->fields, i);
        if (field->owner != input) continue;
        AddFieldCopy(join, field);
        field->owner = join;
    }
    for (std::uint16_t i = 0; i < root->predicates.Count(); ++i) {
        PredicateAt(root->predicates, i)->tables.ReplaceItem(join, input);
    }
}

// A cross join of the root's first two inputs.
void CrossJoinFirstInputs(QRootTableExpr* root) {
    QTableExpr* a = InputAt(*root, 0);
    QTableExpr* b = InputAt(*root, 1);
    const char* type = TypeName(*root);
    if (SameTypeName(TypeName(*a), TypeName(*b))) {
        const QText* answer = root->statement->answerDriverType;
        type = answer != nullptr && SameTypeName(answer->Chars(), TypeName(*b)) ? TypeName(*b)
                                                                                : TypeName(*a);
    }
    QText typeText(type != nullptr ? type : "SELVANE");
    auto* join = new QJoinTE(&typeText, root, root->statement);
    join->planKind = kPlanLoopJoin;
    join->inputs.Append(a);
    join->inputs.Append(b);
    root->inputs.Remove(a);
    root->inputs.Remove(b);
    root->inputs.Append(join);
    AdoptInput(root, join, a);
    AdoptInput(root, join, b);
}

void BuildJoinTree(QRootTableExpr* root, JoinPlan& plan) {
    if (root->inputs.Count() < 2) return;
    for (;;) {
        JoinEdge* best = nullptr;
        for (std::uint16_t i = 0; i < plan.edges.Count(); ++i) {
            auto* edge = static_cast<JoinEdge*>(plan.edges.At(i));
            if (edge->edgeClass == 1 && (best == nullptr || edge->cost <= best->cost)) best = edge;
        }
        if (best == nullptr) break;
        AddGroup(plan.groups[0], best->TakePredicates());
        plan.edges.Remove(best);
        delete best;
    }
    while (plan.edges.Count() > 0) {
        auto* edge = static_cast<JoinEdge*>(plan.edges.At(0));
        AddGroup(plan.groups[edge->edgeClass - 1], edge->TakePredicates());
        plan.edges.Remove(edge);
        delete edge;
    }
    QSet& equalities = plan.groups[0];
    while (equalities.Count() > 0) {
        auto* group = static_cast<QSet*>(equalities.At(0));
        MakeJoinTE(root, *group);
        ChooseJoinMethods(root);
        equalities.Remove(group);
        delete group;
        for (std::uint16_t i = 0; i < equalities.Count();) {
            auto* left = static_cast<QSet*>(equalities.At(i));
            DropJoinedPredicates(*left);
            if (left->Count() == 0) {
                equalities.Remove(left);
                delete left;
                continue;
            }
            ++i;
        }
    }
    JoinGroupsByLoops(root, plan.groups[1]);
    if (!HasWidePredicate(*root)) JoinGroupsByLoops(root, plan.groups[2]);
    while (root->inputs.Count() >= 2) CrossJoinFirstInputs(root);
}

// Whether each outer key converts into its inner key's type without loss, so that a probe with
// it finds only equal keys (3.5 put into an integer key would find 3).
bool ProbesWithoutLoss(const QJoinTE& join) {
    for (std::uint16_t i = 0; i < join.scanKeys->Count(); ++i) {
        const QScalar& outer = FieldAt(*join.scanKeys, i)->value;
        const QScalar& inner = FieldAt(*join.probeKeys, i)->value;
        const std::uint16_t type = inner.LogicalType();
        if (CommonType(&outer, inner) != type) return false;
        if (type == FLD_ZSTRING && inner.logical->units1 < outer.logical->units1) return false;
    }
    return true;
}

bool SameShape(const FLDDesc* a, const FLDDesc* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return a->type == b->type && a->units1 == b->units1 && a->units2 == b->units2;
}

// The type of the join's driver that both keys convert to: their common logical type (a string
// as long as the longer one), laid out physically for the driver.
QScalar* ExactSuperType(const QText* driverType, const QField& first, const QField& second) {
    const QScalar& a = first.value;
    const QScalar& b = second.value;
    if (a.logical == nullptr || b.logical == nullptr) System()->InternalError("ExactSuperType");
    const std::uint32_t common = CommonType(&a, b);
    if (common == 0) System()->InternalError("ExactSuperType");
    FLDDesc logical = *(a.logical->type == common ? a.logical : b.logical);
    if (common == FLD_ZSTRING && a.logical->units1 < b.logical->units1) logical = *b.logical;
    logical.number = 0;
    FLDDesc physical{};
    if (DbiTranslateRecordStructure(nullptr, 1, &logical,
                                    driverType != nullptr ? driverType->Chars() : "SELVANE",
                                    nullptr, &physical, 0) != DBIERR_NONE) {
        System()->InternalError("ExactSuperType");
    }
    auto* value = new QScalar(nullptr, &physical, &logical);
    value->TakePhysicalType();
    return value;
}

void AddConvertedKey(QStatement* statement, const QField& key, const QScalar& common) {
    if (statement->convertedKeys == nullptr) statement->convertedKeys = new QSet;
    QSet& converted = *statement->convertedKeys;
    for (std::uint16_t i = 0; i < converted.Count(); ++i) {
        if (FieldAt(converted, i)->fieldId == key.fieldId) return;
    }
    auto* copy = AppendOwned(converted, new QField(key));
    copy->value.SetDescs(common.physical, common.logical);
}

// The inputs of an engine-core join: the key pairs' common types and, for an input of another
// driver type, a selection above it that delivers its records in the join's type.
void PrepareCoreJoinInputs(QJoinTE* join) {
    QTableExpr* a = InputAt(*join, 0);
    QTableExpr* b = InputAt(*join, 1);
    bool convertA = !SameTypeName(TypeName(*a), TypeName(*join));
    bool convertB = !SameTypeName(TypeName(*b), TypeName(*join));
    if (convertA) BuildProjectionLayout(a, false);
    if (convertB) BuildProjectionLayout(b, false);
    for (std::uint16_t i = 0; i < join->firstKeys->Count(); ++i) {
        QField* keyA = FieldAt(*join->firstKeys, i);
        QField* keyB = FieldAt(*join->secondKeys, i);
        QScalar* common = nullptr;
        if (!SameShape(keyA->value.physical, keyB->value.physical) || convertA || convertB) {
            common = ExactSuperType(join->driverType, *keyA, *keyB);
            bool convertedA = false;
            if (keyA->value.LogicalType() == FLD_ZSTRING) {
                const std::uint16_t unitsA = keyA->value.physical->units1;
                convertedA = unitsA < keyB->value.physical->units1;
                (convertedA ? convertA : convertB) = true;
            } else {
                convertedA = !SameShape(keyA->value.physical, common->physical);
                convertA = convertA || convertedA;
                if (!SameShape(keyB->value.physical, common->physical)) convertB = true;
            }
            try {
                AddConvertedKey(join->statement, convertedA ? *keyA : *keyB, *common);
            } catch (...) {
                delete common;
                throw;
            }
        }
        AppendOwned(*join->keyConversions, common);
    }
    auto place = [join](QTableExpr* input, bool convert) {
        if (!convert || input->planKind == kPlanSelection) {
            input->wholeRecord = 1;
            return;
        }
        QTableExpr* selection = MakeSelectionTE(join, nullptr, input);
        ReplaceRootInput(join, selection, input);
    };
    place(a, convertA);
    place(b, convertB);
}

void ClearConversions(QJoinTE* join) {
    for (std::uint16_t i = 0; i < join->keyConversions->Count(); ++i) {
        delete static_cast<QScalar*>(join->keyConversions->At(i));
    }
    join->keyConversions->Clear();
}

// The two operands' fields of each join predicate, to the key list of their owner.
bool CollectLinkFields(const QSet& predicates, QTableExpr* a, QSet& keysA, QSet& keysB,
                       QSet* collected) {
    for (std::uint16_t i = 0; i < predicates.Count(); ++i) {
        QPred* predicate = PredicateAt(predicates, i);
        if (predicate->SpansTables() == 0) continue;
        const QExpr* expression = predicate->expression;
        if (expression->op != OperatorCode::kEq || expression->children.Count() != 2) {
            return false;
        }
        QField* fields[2] = {};
        for (std::uint16_t k = 0; k < 2; ++k) {
            const QExpr* operand = expression->Operand(k);
            if (operand->op != OperatorCode::kField) return false;
            fields[k] = static_cast<const QFieldExpr*>(operand)->Field();
            (fields[k]->owner == a ? keysA : keysB).Append(fields[k]);
        }
        if (!SameShape(fields[0]->value.physical, fields[1]->value.physical)) return false;
        if (collected != nullptr) collected->Append(predicate);
    }
    return true;
}

bool BlobColumnsOnBothSides(const QRootTableExpr& root, const QTableExpr* a, const QTableExpr* b) {
    bool blobA = false;
    bool blobB = false;
    for (std::uint16_t i = 0; i < root.projection.Count(); ++i) {
        auto* projector = static_cast<QProjector*>(root.projection.At(i));
        if (projector->kind != ProjectorKind::kField || projector->fieldSet.Count() == 0) continue;
        const QScalar* value = projector->expression->result;
        if (value == nullptr || value->LogicalType() != FLD_BLOB) continue;
        const QTableExpr* owner = FieldAt(projector->fieldSet, 0)->owner;
        if (owner == a) blobA = true;
        if (owner == b) blobB = true;
    }
    return blobA && blobB;
}

bool SameTable(QTableExpr* a, QTableExpr* b) {
    char nameA[DBI_PATH_LEN + 1] = {};
    char nameB[DBI_PATH_LEN + 1] = {};
    DbiFormFullName(a->database->handle, a->cursorProps.tableName, nullptr, nameA);
    DbiFormFullName(b->database->handle, b->cursorProps.tableName, nullptr, nameB);
    return std::strcmp(nameA, nameB) == 0;
}

// Two base tables of one desktop type and language driver, not one table twice.
bool Linkable(QTableExpr* a, QTableExpr* b) {
    if (a->kind != TableExprKind::kBase || b->kind != TableExprKind::kBase) return false;
    if (SameTable(a, b)) return false;
    const char* typeA = a->cursorProps.tableType;
    if (!SameTypeName(typeA, b->cursorProps.tableType) || !IsDesktop(typeA)) return false;
    return SameTypeName(a->langDriverName, b->langDriverName);
}

// The driver type of a join of a and b: the root's desktop type when theirs agree; when they
// differ b's desktop type if the answer is to be of it, else a's desktop type; SELVANE otherwise.
QText JoinDriverType(const QRootTableExpr& root, const QTableExpr& a, const QTableExpr& b) {
    const char* typeA = TypeName(a);
    const char* typeB = TypeName(b);
    const char* type = nullptr;
    if (SameTypeName(typeA, typeB)) {
        if (IsDesktop(TypeName(root))) type = TypeName(root);
    } else {
        const QText* answer = root.statement->answerDriverType;
        if (answer != nullptr && SameTypeName(answer->Chars(), typeB) && IsDesktop(typeB)) {
            type = typeB;
        } else if (IsDesktop(typeA)) {
            type = typeA;
        }
    }
    return QText(type != nullptr ? type : "SELVANE");
}

// A new join of the inputs, placed among the root's inputs in their stead; it takes the
// predicates and the root's fields of its inputs.
QJoinTE* JoinInputs(QRootTableExpr* root, QTableExpr* a, QTableExpr* b, const QSet& inputs,
                    const QSet& predicates) {
    QText typeText = JoinDriverType(*root, *a, *b);
    auto* join = new QJoinTE(&typeText, root, root->statement);
    for (std::uint16_t i = 0; i < inputs.Count(); ++i) {
        auto* input = static_cast<QTableExpr*>(inputs.At(i));
        join->inputs.Append(input);
        root->inputs.Remove(input);
    }
    root->inputs.Append(join);
    for (std::uint16_t i = 0; i < predicates.Count(); ++i) {
        QPred* predicate = PredicateAt(predicates, i);
        if (join->AcceptPredicate(predicate) != 0) root->predicates.Remove(predicate);
    }
    for (std::uint16_t i = 0; i < inputs.Count(); ++i) {
        AdoptInput(root, join, static_cast<QTableExpr*>(inputs.At(i)));
    }
    return join;
}

bool Holds(const QTableExpr& expression, const QTableExpr* table) {
    if (&expression == table) return true;
    for (std::uint16_t i = 0; i < expression.inputs.Count(); ++i) {
        if (Holds(*InputAt(expression, i), table)) return true;
    }
    return false;
}

// The root's input that reads the base table: the table, a selection above it or a join.
QTableExpr* InputHolding(const QRootTableExpr& root, const QTableExpr* table) {
    for (std::uint16_t i = 0; i < root.inputs.Count(); ++i) {
        if (Holds(*InputAt(root, i), table)) return InputAt(root, i);
    }
    System()->InternalError("PlanJoins: a table outside the tree");
    return nullptr;
}

// Whether there are predicates and each is an equality of two columns of two inputs: the
// join's method can then be chosen between the core's join and an index nested loop.
bool AllColumnEqualities(const QSet& predicates) {
    for (std::uint16_t i = 0; i < predicates.Count(); ++i) {
        const QPred& predicate = *PredicateAt(predicates, i);
        if (predicate.onConstant != 0 || predicate.SpansTables() == 0 ||
            predicate.tables.Count() != 2 || JoinEdgeClass(predicate) != 1) {
            return false;
        }
    }
    return predicates.Count() > 0;
}

// The JOIN whose right table is given, over what its FROM item joined before it: its ON
// conjuncts become the join's predicates (the method chosen when all are column equalities,
// else a nested loop that evaluates them per pair), and its kind marks the sides that keep rows
// without a partner.
QTableExpr* JoinAsWritten(QRootTableExpr* root, QTableExpr* left, QTableExpr* rightTable) {
    QTableExpr* right = InputHolding(*root, rightTable);
    QSet conjuncts;
    for (std::uint16_t i = 0; i < root->predicates.Count(); ++i) {
        QPred* predicate = PredicateAt(root->predicates, i);
        if (predicate->onJoinTable != rightTable) continue;
        for (std::uint16_t k = 0; predicate->onConstant == 0 && k < predicate->tables.Count();
             ++k) {
            const auto* named = static_cast<const QTableExpr*>(predicate->tables.At(k));
            // Standard SQL lets an ON condition name only the tables of its own join.
            if (!Holds(*left, named) && !Holds(*right, named)) Raise(DBIERR_NOTSUPPORTED);
        }
        conjuncts.Append(predicate);
    }
    QSet inputs;
    inputs.Append(left);
    inputs.Append(right);
    const bool equalities = AllColumnEqualities(conjuncts);
    QJoinTE* join = JoinInputs(root, left, right, inputs, conjuncts);
    const JoinKind kind = rightTable->joinKind;
    if (kind == JoinKind::kLeft || kind == JoinKind::kFull) left->preservedSide = 1;
    if (kind == JoinKind::kRight || kind == JoinKind::kFull) right->preservedSide = 1;
    // A join's own estimate is 0; planning around it reads the larger of its inputs'.
    join->recordCount =
        left->recordCount > right->recordCount ? left->recordCount : right->recordCount;
    if (equalities) {
        ChooseJoinMethods(join);
    } else {
        join->planKind = kPlanLoopJoin;
    }
    return join;
}

// Outer joins do not reassociate: each FROM item with an outer JOIN is joined as written up to
// its last outer JOIN, and that join is one input of the planning that follows. Whether any was.
bool JoinOuterJoinsAsWritten(QRootTableExpr* root) {
    const QSet& tables = root->statement->baseTables;
    bool joined = false;
    for (std::uint16_t i = 0; i < tables.Count(); ++i) {
        auto* first = static_cast<QTableExpr*>(tables.At(i));
        if (first->fromItem == 0 || first->joinPlace != 0) continue;
        std::uint16_t last = i;
        for (std::uint16_t k = i + 1; k < tables.Count(); ++k) {
            const auto* table = static_cast<const QTableExpr*>(tables.At(k));
            if (table->fromItem != first->fromItem) break;
            if (table->joinKind != JoinKind::kInner) last = k;
        }
        if (last == i) continue;
        QTableExpr* tree = InputHolding(*root, first);
        for (std::uint16_t k = i + 1; k <= last; ++k) {
            tree = JoinAsWritten(root, tree, static_cast<QTableExpr*>(tables.At(k)));
        }
        joined = true;
    }
    return joined;
}

} // namespace

bool StaysAboveJoins(const QRootTableExpr& root, const QPred& predicate, const QTableExpr* table) {
    if (predicate.onCondition != 0) return true;
    // A WHERE conjunct sees every outer JOIN; an inner JOIN's ON conjunct those written before.
    const std::uint32_t before =
        predicate.onJoinTable != nullptr ? predicate.onJoinTable->joinPlace : UINT32_MAX;
    return PaddedBefore(*root.statement, *table, before);
}

std::uint32_t JoinEdgeClass(const QPred& predicate) {
    if (IsFieldEqField(predicate.expression) != 0) return 1;
    if (IsEquiJoinPred(predicate.expression) != 0) return 2;
    return 3;
}

QJoinTE* MakeJoinTE(QRootTableExpr* root, const QSet& group) {
    QPred* first = PredicateAt(group, 0);
    QSet tables;
    GroupTables(group, tables);
    return JoinInputs(root, static_cast<QTableExpr*>(first->tables.At(0)),
                      static_cast<QTableExpr*>(first->tables.At(1)), tables, group);
}

void ChooseJoinMethods(QTableExpr* expression) {
    for (std::uint16_t i = 0; i < expression->inputs.Count(); ++i) {
        ChooseJoinMethods(InputAt(*expression, i));
    }
    // An outer join joined as written by a nested loop keeps its method.
    if (expression->inputs.Count() > 1 && expression->kind != TableExprKind::kRoot &&
        expression->planKind != kPlanLoopJoin) {
        SetEquijoin(static_cast<QJoinTE*>(expression));
    }
}

void SetEquijoin(QJoinTE* join) {
    QTableExpr* a = InputAt(*join, 0);
    QTableExpr* b = InputAt(*join, 1);
    join->firstKeys->Clear();
    join->secondKeys->Clear();
    join->probeKeys->Clear();
    join->scanKeys->Clear();
    ClearConversions(join);
    for (std::uint16_t i = 0; i < join->predicates.Count(); ++i) {
        QPred* predicate = PredicateAt(join->predicates, i);
        const QExpr* expression = predicate->expression;
        if (predicate->SpansTables() == 0 || expression->op != OperatorCode::kEq) {
            System()->InternalError("SetEquijoin: non-equality non-join predicate");
        }
        for (std::uint16_t k = 0; k < 2; ++k) {
            const QExpr* operand = expression->Operand(k);
            QField* field = operand->op == OperatorCode::kField
                                ? static_cast<const QFieldExpr*>(operand)->Field()
                                : nullptr;
            if (field == nullptr || (field->owner != a && field->owner != b)) {
                System()->InternalError("setequijoin: bad input");
            }
            (field->owner == a ? join->firstKeys : join->secondKeys)->Append(field);
        }
    }
    join->firstIndex = a->FindIndex(IndexDirection::kAny, *join->firstKeys);
    join->secondIndex = b->FindIndex(IndexDirection::kAny, *join->secondKeys);
    MarkPreservedSides(join, b, a);
    const bool noIndex = join->firstIndex == nullptr && join->secondIndex == nullptr;
    if (noIndex || (a->preservedSide != 0 && b->preservedSide != 0) ||
        a->recordCount >= kEstimateForCoreJoin || b->recordCount >= kEstimateForCoreJoin) {
        join->planKind = kPlanCoreJoin;
    } else {
        join->planKind = kPlanIndexLoopJoin;
        bool innerIsA = join->secondIndex == nullptr;
        if (join->firstIndex != nullptr && join->secondIndex != nullptr) {
            innerIsA = join->firstIndex->Cost() > join->secondIndex->Cost();
        }
        QTableExpr* inner = innerIsA ? a : b;
        QTableExpr* outer = innerIsA ? b : a;
        join->probeKeys->AppendAll(*(innerIsA ? join->firstKeys : join->secondKeys));
        join->scanKeys->AppendAll(*(innerIsA ? join->secondKeys : join->firstKeys));
        join->inputs.Clear();
        join->inputs.Append(outer);
        join->inputs.Append(inner);
        if (inner->preservedSide != 0 || !ProbesWithoutLoss(*join)) join->planKind = kPlanCoreJoin;
    }
    if (join->planKind == kPlanCoreJoin) PrepareCoreJoinInputs(join);
}

std::uint32_t TryLinkedComposedCursor(QRootTableExpr* root, const QSet& edges) {
    if (root->inputs.Count() != 2) return kComposedRefused;
    QTableExpr* a = InputAt(*root, 0);
    QTableExpr* b = InputAt(*root, 1);
    QSet& predicates = root->predicates;
    for (std::uint16_t i = 0; i < predicates.Count(); ++i) {
        QPred* predicate = PredicateAt(predicates, i);
        // An outer join's ON conjunct over one table decides matches, which no link does.
        if (predicate->onConstant != 0 || predicate->tables.Count() > 2 ||
            (predicate->onCondition != 0 && predicate->SpansTables() == 0)) {
            return kComposedRefused;
        }
    }
    if (root->distinct != 0) return kComposedRefused;
    MarkPreservedSides(root, b, a);
    if (a->preservedSide != 0 && b->preservedSide != 0) return kComposedRefused;
    if (edges.Count() >= 2) return kComposedRefused;
    for (std::uint16_t i = 0; i < edges.Count(); ++i) {
        auto* edge = static_cast<const JoinEdge*>(edges.At(i));
        if (edge->edgeClass != 1 || edge->predicates->Count() > 1) return kComposedRefused;
    }
    if (BlobColumnsOnBothSides(*root, a, b) || !Linkable(a, b)) return kComposedRefused;
    QSet keysA;
    QSet keysB;
    QSet collected;
    if (!CollectLinkFields(predicates, a, keysA, keysB, &collected) || collected.Count() == 0) {
        return kComposedRefused;
    }
    QIndex* indexA = a->FindIndex(IndexDirection::kAny, keysA);
    QIndex* indexB = b->FindIndex(IndexDirection::kAny, keysB);
    if (indexA == nullptr && indexB == nullptr) return kComposedNoIndex;
    if ((indexB == nullptr && a->preservedSide != 0) ||
        (indexA == nullptr && b->preservedSide != 0)) {
        return kComposedNoIndex;
    }
    auto* composed = new QCompCursTE(root, root->statement);
    composed->planKind = kPlanComposedCursor;
    for (QTableExpr* input : {a, b}) {
        composed->inputs.Append(input);
        input->owner = composed;
        input->wholeRecord = 1;
    }
    root->inputs.Clear();
    root->inputs.Append(composed);
    for (std::uint16_t i = 0; i < collected.Count(); ++i) {
        QPred* predicate = PredicateAt(collected, i);
        if (root->statement->liveConstraint != 0) {
            QExpr* copy = CloneExpr(predicate->expression);
            QPred* kept = nullptr;
            try {
                if (copy->ResolveType() == 0) Raise(QERR_TYPEERROR);
                kept = new QPred(root->statement, 0, nullptr, copy);
            } catch (...) {
                delete copy;
                throw;
            }
            AppendOwned(root->predicates, kept);
        }
        composed->AcceptPredicate(predicate);
        predicates.Remove(predicate);
    }
    for (std::uint16_t i = 0; i < root->fields.Count(); ++i) {
        FieldAt(root->fields, i)->owner = composed;
    }
    for (std::uint16_t i = 0; i < predicates.Count(); ++i) {
        QSet& tables = PredicateAt(predicates, i)->tables;
        tables.Clear();
        tables.Append(composed);
    }
    return kComposedMade;
}

void PlanJoins(QRootTableExpr* root) {
    if (root->inputs.Count() <= 1) return;
    JoinPlan plan;
    BuildJoinEdges(root, plan);
    QStatement* statement = root->statement;
    const bool liveOrUnset =
        statement->requestedAnswerMode == 0 || statement->requestedAnswerMode == kAnswerLive;
    const bool grouped = root->aggregate != 0 || root->having != 0 ||
                         (root->scope != nullptr && root->scope->groupFields->Count() > 0);
    bool composed = false;
    if (liveOrUnset && !grouped && root->orderList.Count() == 0) {
        composed = TryLinkedComposedCursor(root, plan.edges) == kComposedMade;
    }
    statement->effectiveAnswerMode = composed && liveOrUnset ? kAnswerLive : kAnswerCopy;
    if (composed) return;
    if (JoinOuterJoinsAsWritten(root)) {
        // The edges are made again between what the written joins left.
        JoinPlan rest;
        BuildJoinEdges(root, rest);
        BuildJoinTree(root, rest);
        return;
    }
    BuildJoinTree(root, plan);
}

} // namespace sqlengine
