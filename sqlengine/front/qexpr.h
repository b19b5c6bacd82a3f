// The expression classes of the query model. Every scalar expression of a statement (a condition,
// a projected column, an assignment, a grouping key, an aggregate's argument) is a tree of QExpr
// nodes: leaves stand for a constant, a field, a parameter, a correlated outer value or a nested
// SELECT; operator nodes own their operands. The expression builder makes the trees, the type
// rules type them (ResolveType), and the evaluator compiles them.
#pragma once

#include <cstdint>

#include "qalloc.h"
#include "qoperators.h"
#include "qscalar.h"
#include "qset.h"

namespace sqlengine {

class QTableExpr;
class QRootTableExpr;
class QVariable;
class QTypeExpr;
class QTypeRun;
class QExecStream;
class QFieldExecElem;

// An evaluation function of an exec step.
using StepFunc = void (*)(QFieldExecElem& step);

// Sets of candidate types and of expressions; a set never owns its items.
using QTypeExprList = QSet;
using QExprSet = QSet;

class QExpr : public QAllocated {
public:
    QExpr(std::uint16_t arity, OperatorCode op);
    // Destroys the result and the children the node owns: a constant leaf its QConstant, a
    // correlated-variable leaf its QVariable, an operator node its operands; field, variable and
    // nested-SELECT leaves keep the objects they stand for.
    virtual ~QExpr();
    QExpr(const QExpr&) = delete;
    QExpr& operator=(const QExpr&) = delete;

    // Types the tree rooted here: 1 when typed (or deferred while untyped parameters leave it
    // ambiguous), 0 on a type error, which callers report as 0x2E5F. The typed flag is set in
    // every case.
    virtual int ResolveType();
    // The node's candidate types, interned in the run, or null when it can have none.
    virtual QTypeExprList* CandidateTypes(QTypeRun* work);
    // Chooses the node's type (the demanded candidate, or by the class's rule without one),
    // binds the operands and sets the result: 1, or 0 on a type error. A demanded type the node
    // does not offer raises 0x2A04.
    virtual int BindType(QTypeExpr* demanded);
    // A new result value for a rule's result type made from the operand types (right may be
    // null); the caller owns it.
    virtual QScalar* ResultDescriptor(QTypeExpr* right, QTypeExpr* left, std::uint16_t type);
    // Adds the tree's aggregates to the counters: an aggregate adds 1 (and 1 to the DISTINCT
    // count when it is DISTINCT) and walks its argument; operator nodes walk their operands;
    // leaves, lists and EXTRACT add nothing.
    virtual void CountAggregates(std::uint16_t& distinctCount, std::uint16_t& aggregateCount);
    // Moves the node's value reference to the join input that supplies it (index loop joins).
    virtual void RebindValueOwner(QTableExpr* joined, QTableExpr* inputB, QTableExpr* inputA);
    // Appends the node's steps to the stream, after those of its operands, and answers the
    // reference of the node's result: a leaf answers the value it stands for. Raises 0x2A04 for
    // operand types without a step, 0x3001 for nodes that grouping or subqueries evaluate.
    virtual QScalar* BuildRecExec(QExecStream& stream);
    // The evaluation function for the node at these operand types (t2 and t3 0 when absent), or
    // null.
    virtual StepFunc GetEvalFunc(std::uint32_t t3, std::uint32_t t2, std::uint32_t t1,
                                 const QTableExpr* owner) const;

    // The candidates of the binary (or, without right, the unary) rules of the node's operator
    // for these operand candidates, interned in the run; null when there are none.
    QTypeExprList* BinaryRuleTypes(QTypeExprList* right, QTypeExprList* left, QTypeRun* work);
    QTypeExprList* UnaryRuleTypes(QTypeExprList* operand, QTypeRun* work);

    // Operand i of an operator node (the child as an expression).
    QExpr* Operand(std::uint16_t index) const { return static_cast<QExpr*>(children.At(index)); }
    // Appends an operand and merges its referenced table expressions.
    void AddOperand(QExpr* operand);
    // Whether the node stands for one object instead of owning operands.
    bool IsLeaf() const {
        switch (op) {
        case OperatorCode::kConstant:
        case OperatorCode::kField:
        case OperatorCode::kVariable:
        case OperatorCode::kSelect:
        case OperatorCode::kCorrVar:
            return true;
        default:
            return false;
        }
    }

    OperatorCode op;
    std::uint16_t arity;
    QSet children;             // the operands, or the object a leaf stands for
    QSet referenced;           // table expressions whose fields the tree reads
    QScalar* result = nullptr; // owned; empty until typed
    std::uint32_t nullEqual = 0;
    std::uint32_t typed = 0;
    // The typing run's choice and candidates (the run holds both): valid while the run lasts.
    QTypeExpr* chosen = nullptr;
    QTypeExprList* candidates = nullptr;

protected:
    // Keeps the node's new candidate list and forgets an earlier choice.
    QTypeExprList* KeepCandidates(QTypeExprList* list);
    // Chooses among the candidates without a demand: FLOAT, then ZSTRING, then the first; with
    // one candidate the one CandidateTypes preset, else it.
    QTypeExpr* ChooseByRule();
    // The demanded candidate among the node's own (same tag, type code and operands);
    // 0x2A04 when it has none.
    QTypeExpr* ChooseDemanded(QTypeExpr* demanded);
    // Binds every operand with the operand type of the chosen candidate: the last answer (1
    // without operands), stopping at the first 0 unless all are asked for.
    int BindOperands(bool all);
    // The result becomes a copy of the chosen type.
    void TakeChosenType();
};

class QLeafExpr : public QExpr {
public:
    explicit QLeafExpr(OperatorCode op) : QExpr(1, op) {}
    int BindType(QTypeExpr* demanded) override;
};

class QConstantExpr : public QLeafExpr {
public:
    // A leaf that owns the constant; the constant is destroyed when the leaf cannot be made.
    static QConstantExpr* Make(QConstant* constant);
    QConstant* Constant() const { return static_cast<QConstant*>(children.At(0)); }
    QTypeExprList* CandidateTypes(QTypeRun* work) override;
    int BindType(QTypeExpr* demanded) override;
    void RebindValueOwner(QTableExpr* joined, QTableExpr* inputB, QTableExpr* inputA) override;
    QScalar* BuildRecExec(QExecStream& stream) override;

private:
    explicit QConstantExpr(QConstant* constant);
};

class QFieldExpr : public QLeafExpr {
public:
    // References the field's owner.
    explicit QFieldExpr(QField* field);
    QField* Field() const { return static_cast<QField*>(children.At(0)); }
    int ResolveType() override;
    QTypeExprList* CandidateTypes(QTypeRun* work) override;
    void RebindValueOwner(QTableExpr* joined, QTableExpr* inputB, QTableExpr* inputA) override;
    QScalar* BuildRecExec(QExecStream& stream) override;
};

class QSelectExpr : public QLeafExpr {
public:
    // The root of a nested statement, which the outer statement keeps.
    explicit QSelectExpr(QRootTableExpr* nestedRoot);
    // Frees the value buffer and closes the nested root's cursor.
    ~QSelectExpr() override;
    QRootTableExpr* NestedRoot() const { return static_cast<QRootTableExpr*>(children.At(0)); }
    QTypeExprList* CandidateTypes(QTypeRun* work) override;

    std::uint8_t* valueBuffer = nullptr;
    QScalar* BuildRecExec(QExecStream& stream) override;
};

class QVariableExpr : public QLeafExpr {
public:
    // A parameter of the statement, which the statement keeps.
    explicit QVariableExpr(QVariable* variable, OperatorCode op = OperatorCode::kVariable);
    QVariable* Variable() const { return static_cast<QVariable*>(children.At(0)); }
    QTypeExprList* CandidateTypes(QTypeRun* work) override;
    int BindType(QTypeExpr* demanded) override;
    void RebindValueOwner(QTableExpr* joined, QTableExpr* inputB, QTableExpr* inputA) override;
    QScalar* BuildRecExec(QExecStream& stream) override;
};

// A value of an outer statement's current record; owns a variable over the outer field's value.
class QCorrVarExpr : public QVariableExpr {
public:
    QCorrVarExpr(QVariable* variable, std::uint16_t outerFieldId);
    QTypeExprList* CandidateTypes(QTypeRun* work) override;
    int BindType(QTypeExpr* demanded) override;

    std::uint16_t outerFieldId;
    QScalar* BuildRecExec(QExecStream& stream) override;
};

class QNodeExpr : public QExpr {
public:
    QNodeExpr(std::uint16_t arity, OperatorCode op) : QExpr(arity, op) {}
    QTypeExprList* CandidateTypes(QTypeRun* work) override;
    int BindType(QTypeExpr* demanded) override;
    void CountAggregates(std::uint16_t& distinctCount, std::uint16_t& aggregateCount) override;

    std::uint8_t escape = 0; // of LIKE
    QScalar* BuildRecExec(QExecStream& stream) override;
};

class QCastExpr : public QNodeExpr {
public:
    // A cast to the target type, which becomes the result at once.
    QCastExpr(const QScalar& target, std::uint32_t isExplicit);
    // A compiler-made cast to the value's type with its physical descriptor's type code.
    static QCastExpr* ToPhysicalType(const QScalar& value);
    QTypeExprList* CandidateTypes(QTypeRun* work) override;
    int BindType(QTypeExpr* demanded) override;
    void RebindValueOwner(QTableExpr* joined, QTableExpr* inputB, QTableExpr* inputA) override;

    std::uint32_t isExplicit;
    std::uint32_t dataLoss = 0;
    std::uint32_t writesInPlace = 0; // a projection's cast writes into the record its cell names
    QScalar* BuildRecExec(QExecStream& stream) override;
};

class QExistsExpr : public QNodeExpr {
public:
    QExistsExpr() : QNodeExpr(1, OperatorCode::kExists) {}
    QTypeExprList* CandidateTypes(QTypeRun* work) override;
    QScalar* BuildRecExec(QExecStream& stream) override;
};

class QQuantExpr : public QNodeExpr {
public:
    QQuantExpr(OperatorCode op, OperatorCode comparison)
        : QNodeExpr(2, op), comparison(comparison) {}

    OperatorCode comparison;
    QScalar* BuildRecExec(QExecStream& stream) override;
};

class QInExpr : public QNodeExpr {
public:
    QInExpr() : QNodeExpr(2, OperatorCode::kIn) {}
    QScalar* BuildRecExec(QExecStream& stream) override;
};

// TRIM modes, as the builder stores them.
enum class TrimMode : std::uint32_t { kNone = 0, kBoth = 1, kLeading = 2, kTrailing = 3 };

class QFuncExpr : public QNodeExpr {
public:
    QFuncExpr(std::uint16_t arity, OperatorCode op) : QNodeExpr(arity, op) {}
    QTypeExprList* CandidateTypes(QTypeRun* work) override;
    int BindType(QTypeExpr* demanded) override;
    QScalar* ResultDescriptor(QTypeExpr* right, QTypeExpr* left, std::uint16_t type) override;

    TrimMode trimMode = TrimMode::kNone;
    QScalar* BuildRecExec(QExecStream& stream) override;
    StepFunc GetEvalFunc(std::uint32_t t3, std::uint32_t t2, std::uint32_t t1,
                         const QTableExpr* owner) const override;
};

class QAssignExpr : public QNodeExpr {
public:
    QAssignExpr() : QNodeExpr(2, OperatorCode::kAssign) {}
    QScalar* BuildRecExec(QExecStream& stream) override;
};

class QScopedExpr : public QNodeExpr {
public:
    explicit QScopedExpr(OperatorCode op) : QNodeExpr(1, op) {}
    void CountAggregates(std::uint16_t& distinctCount, std::uint16_t& aggregateCount) override;

    std::uint32_t distinct = 0;
    std::uint32_t countStar = 0;
    QScalar* accumulator = nullptr; // not owned; the value grouping computes, while it runs
    QScalar* BuildRecExec(QExecStream& stream) override;
};

class QListExpr : public QExpr {
public:
    QListExpr() : QExpr(0, OperatorCode::kList) {}
    QTypeExprList* CandidateTypes(QTypeRun* work) override;
    int BindType(QTypeExpr* demanded) override;
    void CountAggregates(std::uint16_t&, std::uint16_t&) override {}
};

// The part an EXTRACT takes.
enum class ExtractPart : std::uint32_t {
    kYear = 0,
    kMonth = 1,
    kDay = 2,
    kHour = 3,
    kMinute = 4,
    kSecond = 5,
};

class QExtractExpr : public QExpr {
public:
    explicit QExtractExpr(ExtractPart part) : QExpr(2, OperatorCode::kExtract), part(part) {}
    QTypeExprList* CandidateTypes(QTypeRun* work) override;
    int BindType(QTypeExpr* demanded) override;
    void CountAggregates(std::uint16_t&, std::uint16_t&) override {}

    ExtractPart part;
    QScalar* BuildRecExec(QExecStream& stream) override;
};

// Replaces the old field by the new one in every field leaf of the tree (not below constant,
// variable, nested-SELECT or correlated leaves; the referenced lists stay).
void ReplaceField(QExpr* tree, QField* newField, QField* oldField);
// 1 when the tree holds a nested SELECT leaf, else 0.
int HasSubquery(QExpr* tree);
// 1 when one of the tree's nested SELECTs belongs to a correlated statement, else 0.
int HasCorrelatedSubquery(QExpr* tree);
// A new untyped copy of the tree that the caller owns. Copies binary operators, NOT, constants
// (with value buffers of their own), fields and casts (with their target type); any other
// operator raises 0x3001 (context 0x3F1A) through the caller's frame.
QExpr* CloneExpr(const QExpr* tree);
// The default name of a projected expression that is not a plain field, written into title
// (kTitleSize bytes): its column title without leading blanks, "F" when that is empty.
void ColumnTitleText(const QExpr* expression, char* title);

// Tests on one node and its direct operands; 1 or 0.
// An equality between two field leaves.
int IsFieldEqField(const QExpr* expression);
// Two operands, a field leaf on one side and a constant or variable leaf on the other.
int ComparesFieldWithValue(const QExpr* expression);
// The same for an equality.
int IsFieldEqValue(const QExpr* expression);
// An equality whose operands each read fields of exactly one table expression.
int IsEquiJoinPred(const QExpr* expression);

// Appends to the list, in tree order, what the tree holds of one operator: a nested SELECT leaf
// itself, else the object a leaf stands for (child 0) or the node's first child; the walk never
// enters constant, field, variable, nested-SELECT or correlated leaves.
void CollectByOperator(const QExpr* tree, OperatorCode op, QSet& list);

} // namespace sqlengine
