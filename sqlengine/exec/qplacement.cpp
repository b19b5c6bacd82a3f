#include "qplacement.h"

#include "qexpr.h"
#include "qstatement.h"
#include "qtableexpr.h"

namespace sqlengine {

namespace {

void MakePredicate(QStatement* statement, QSet* list, std::uint32_t having, QExpr* conjunct) {
    QPred* predicate = nullptr;
    try {
        predicate = new QPred(statement, having, &conjunct->referenced, conjunct);
    } catch (...) {
        delete conjunct;
        throw;
    }
    AppendOwned(*list, predicate);
}

// Operands that the splitter holds until each has an owner again.
class Orphans {
public:
    ~Orphans() {
        for (QExpr*& operand : operands) delete operand;
    }
    QExpr* Take(int index) {
        QExpr* operand = operands[index];
        operands[index] = nullptr;
        return operand;
    }
    QExpr* operands[2] = {};
};

// An AND is emptied and kept by the statement; the conjuncts of AND operands come first, then
// each other operand as one predicate, left before right.
void SplitAnd(QStatement* statement, QSet* list, std::uint32_t having, QExpr* conjunction) {
    Orphans orphans;
    for (int i = 0; i < 2; ++i)
        orphans.operands[i] = conjunction->Operand(static_cast<std::uint16_t>(i));
    conjunction->children.Clear();
    AppendOwned(statement->conjunctNodes, conjunction);
    for (int i = 0; i < 2; ++i) {
        if (orphans.operands[i]->op == OperatorCode::kAnd) {
            SplitAnd(statement, list, having, orphans.Take(i));
        }
    }
    for (int i = 0; i < 2; ++i) {
        if (orphans.operands[i] != nullptr) MakePredicate(statement, list, having, orphans.Take(i));
    }
}

} // namespace

void SplitConjuncts(QStatement* statement, QSet* list, std::uint32_t having, QExpr* condition) {
    if (condition == nullptr) return;
    if (list == nullptr) list = &statement->root->predicates;
    if (condition->op == OperatorCode::kAnd) {
        SplitAnd(statement, list, having, condition);
    } else {
        MakePredicate(statement, list, having, condition);
    }
}

} // namespace sqlengine
