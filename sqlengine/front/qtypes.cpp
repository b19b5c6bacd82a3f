#include "qtypes.h"

#include "qconvert.h"
#include "qexpr.h"
#include "qsystem.h"
#include "qtableexpr.h"

namespace sqlengine {

QTypeExpr::QTypeExpr(Tag candidateTag, const QScalar& candidateType, QSet* operandList)
    : tag(candidateTag), type(candidateType), operands(operandList) {}

QTypeExpr::QTypeExpr(Tag candidateTag, QScalar* ownedType, QSet* operandList)
    : tag(candidateTag), type(*ownedType), operands(operandList), ownedType_(ownedType) {}

QTypeExpr::~QTypeExpr() {
    delete ownedType_;
}

int SameTypeExpr(const QTypeExpr& a, int loose, const QTypeExpr& b) {
    if (a.tag != b.tag || QScalar::SameType(a.type, loose, b.type) == 0) return 0;
    if ((a.operands == nullptr) != (b.operands == nullptr)) return 0;
    return a.operands == nullptr || a.operands->Equals(*b.operands) ? 1 : 0;
}

QTypeRun::QTypeRun() = default;

QTypeRun::~QTypeRun() {
    for (std::uint16_t i = 0; i < inPlaceUsed_; ++i) InPlace(i)->~QTypeExpr();
    DeleteItems<QTypeExpr>(more_);
    auto* lists = reinterpret_cast<QSet*>(inPlaceLists_);
    for (std::uint16_t i = 0; i < inPlaceListsUsed_; ++i) lists[i].~QSet();
    DeleteItems<QSet>(moreLists_);
}

QSet* QTypeRun::NewList() {
    if (inPlaceListsUsed_ < kInPlaceLists) {
        return ::new (reinterpret_cast<QSet*>(inPlaceLists_) + inPlaceListsUsed_++) QSet;
    }
    return AppendOwned(moreLists_, new QSet);
}

QSet* QTypeRun::List(QTypeExpr* candidate) {
    QSet* list = NewList();
    list->Append(candidate); // a new set's first item needs no block
    return list;
}

QTypeExpr* QTypeRun::Find(const QTypeExpr& made) {
    // Another tag or type code tells most candidates apart without the whole comparison.
    auto same = [&made](const QTypeExpr& held) {
        return held.tag == made.tag && held.type.TypeCode() == made.type.TypeCode() &&
               SameTypeExpr(held, 0, made) != 0;
    };
    for (std::uint16_t i = 0; i < inPlaceUsed_; ++i) {
        if (same(*InPlace(i))) return InPlace(i);
    }
    for (std::uint16_t i = 0; i < more_.Count(); ++i) {
        auto* held = static_cast<QTypeExpr*>(more_.At(i));
        if (same(*held)) return held;
    }
    return nullptr;
}

QTypeExpr* QTypeRun::Intern(QTypeExpr::Tag tag, const QScalar& type, QScalar* ownedType,
                            QSet* operands) {
    const bool inPlace = inPlaceUsed_ < kInPlace;
    void* memory = nullptr;
    if (inPlace) {
        memory = InPlace(inPlaceUsed_);
    } else {
        try {
            memory = QTypeExpr::operator new(sizeof(QTypeExpr));
        } catch (...) {
            delete ownedType; // the candidate never held it
            throw;
        }
    }
    QTypeExpr* made = ownedType != nullptr ? ::new (memory) QTypeExpr(tag, ownedType, operands)
                                           : ::new (memory) QTypeExpr(tag, type, operands);
    if (QTypeExpr* held = Find(*made)) {
        if (inPlace) {
            made->~QTypeExpr();
        } else {
            delete made;
        }
        return held;
    }
    if (!inPlace) return AppendOwned(more_, made);
    ++inPlaceUsed_;
    return made;
}

QTypeExpr* InternTypeExpr(QTypeRun* work, QSet* operands, const QScalar& type, QTypeExpr::Tag tag) {
    return InternOwnedTypeExpr(work, operands, new QScalar(type), tag);
}

QTypeExpr* InternSharedTypeExpr(QTypeRun* work, QSet* operands, const QScalar& type,
                                QTypeExpr::Tag tag) {
    return work->Intern(tag, type, nullptr, operands);
}

QTypeExpr* InternOwnedTypeExpr(QTypeRun* work, QSet* operands, QScalar* type, QTypeExpr::Tag tag) {
    return work->Intern(tag, *type, type, operands);
}

namespace {

struct BinaryRow {
    std::uint16_t left;
    std::uint16_t right;
    std::uint16_t result;
};
struct UnaryRow {
    std::uint16_t operand; // 0 matches any type
    std::uint16_t result;
};

constexpr std::uint16_t kZ = FLD_ZSTRING;
constexpr std::uint16_t kD = FLD_DATE;
constexpr std::uint16_t kBlob = FLD_BLOB;
constexpr std::uint16_t kB = FLD_BOOL;
constexpr std::uint16_t kI16 = FLD_INT16;
constexpr std::uint16_t kI32 = FLD_INT32;
constexpr std::uint16_t kF = FLD_FLOAT;
constexpr std::uint16_t kBcd = FLD_BCD;
constexpr std::uint16_t kT = FLD_TIME;
constexpr std::uint16_t kTs = FLD_TIMESTAMP;
constexpr std::uint16_t kMemo = kTypeMemo;
constexpr std::uint16_t kFmtMemo = kTypeFormattedMemo;

// The binary rule rows of each operator, ended by a row whose result is 0.
constexpr BinaryRow kAddRows[] = {{kZ, kZ, kZ},   {kD, kF, kD},       {kT, kF, kT},
                                  {kTs, kF, kTs}, {kF, kD, kD},       {kF, kT, kT},
                                  {kF, kTs, kTs}, {kI16, kI16, kI16}, {kI32, kI32, kI32},
                                  {kF, kF, kF},   {kBcd, kBcd, kBcd}, {0, 0, 0}};
constexpr BinaryRow kLogicalRows[] = {{kB, kB, kB}, {0, 0, 0}};
constexpr BinaryRow kArithmeticRows[] = {
    {kI16, kI16, kI16}, {kI32, kI32, kI32}, {kF, kF, kF}, {kBcd, kBcd, kBcd}, {0, 0, 0}};
constexpr BinaryRow kEqualityRows[] = {{kB, kZ, kB},     {kZ, kB, kB},   {kZ, kZ, kB},
                                       {kD, kD, kB},     {kB, kB, kB},   {kI16, kI16, kB},
                                       {kI32, kI32, kB}, {kF, kF, kB},   {kBcd, kBcd, kB},
                                       {kT, kT, kB},     {kTs, kTs, kB}, {0, 0, 0}};
constexpr BinaryRow kOrderRows[] = {
    {kZ, kZ, kB}, {kD, kD, kB},     {kB, kB, kB}, {kI16, kI16, kB}, {kI32, kI32, kB},
    {kF, kF, kB}, {kBcd, kBcd, kB}, {kT, kT, kB}, {kTs, kTs, kB},   {0, 0, 0}};
constexpr BinaryRow kLikeRows[] = {{kZ, kZ, kB}, {kMemo, kZ, kB}, {kFmtMemo, kZ, kB}, {0, 0, 0}};
constexpr BinaryRow kSubtractRows[] = {{kD, kI16, kD},     {kD, kI32, kD},     {kD, kD, kF},
                                       {kTs, kI16, kTs},   {kTs, kI32, kTs},   {kTs, kF, kTs},
                                       {kI16, kI16, kI16}, {kI32, kI32, kI32}, {kF, kF, kF},
                                       {kBcd, kBcd, kBcd}, {0, 0, 0}};
constexpr BinaryRow kAssignRows[] = {
    {kZ, kZ, kZ},       {kD, kD, kD},   {kZ, kB, kB},       {kB, kB, kB}, {kI16, kI16, kI16},
    {kI32, kI32, kI32}, {kF, kF, kF},   {kBcd, kBcd, kBcd}, {kT, kT, kT}, {kTs, kTs, kTs},
    {kF, kBcd, kBcd},   {kF, kI16, kF}, {kF, kI32, kF},     {0, 0, 0}};
constexpr BinaryRow kTrimRows[] = {{kZ, kZ, kZ}, {0, 0, 0}};
constexpr BinaryRow kSubstringRows[] = {{kZ, kF, kZ}, {0, 0, 0}};

constexpr UnaryRow kAvgRows[] = {{kD, kD},   {kI16, kF}, {kI32, kF}, {kF, kF},
                                 {kBcd, kF}, {kTs, kTs}, {0, 0}};
constexpr UnaryRow kCountRows[] = {{kZ, kI32},   {kD, kI32},   {kBlob, kI32}, {kB, kI32},
                                   {kI16, kI32}, {kI32, kI32}, {kF, kI32},    {kBcd, kI32},
                                   {kT, kI32},   {kTs, kI32},  {kMemo, kI32}, {kFmtMemo, kI32},
                                   {0, 0}};
constexpr UnaryRow kExtremeRows[] = {{kZ, kZ},   {kD, kD}, {kI16, kI16}, {kI32, kI32}, {kF, kF},
                                     {kBcd, kF}, {kT, kT}, {kTs, kTs},   {0, 0}};
constexpr UnaryRow kSumRows[] = {{kI16, kF}, {kI32, kF}, {kF, kF}, {kBcd, kF}, {0, 0}};
constexpr UnaryRow kNotRows[] = {{kB, kB}, {0, 0}};
// An operand type of 0 matches any type and ends the scan.
constexpr UnaryRow kAnyToBoolRows[] = {{0, kB}, {0, 0}};
constexpr UnaryRow kNegateRows[] = {{kI16, kI16}, {kI32, kI32}, {kF, kF}, {0, 0}};
constexpr UnaryRow kStringRows[] = {{kZ, kZ}, {0, 0}};

const BinaryRow* BinaryRules(OperatorCode op) {
    switch (op) {
    case OperatorCode::kAdd:
        return kAddRows;
    case OperatorCode::kAnd:
    case OperatorCode::kOr:
        return kLogicalRows;
    case OperatorCode::kDivide:
    case OperatorCode::kMultiply:
        return kArithmeticRows;
    case OperatorCode::kEq:
    case OperatorCode::kNe:
        return kEqualityRows;
    case OperatorCode::kGe:
    case OperatorCode::kGt:
    case OperatorCode::kLe:
    case OperatorCode::kLt:
    case OperatorCode::kIn:
    case OperatorCode::kAny:
    case OperatorCode::kAll:
        return kOrderRows;
    case OperatorCode::kLike:
        return kLikeRows;
    case OperatorCode::kSubtract:
        return kSubtractRows;
    case OperatorCode::kAssign:
        return kAssignRows;
    case OperatorCode::kTrim:
        return kTrimRows;
    case OperatorCode::kSubstring:
        return kSubstringRows;
    default:
        return nullptr;
    }
}

const UnaryRow* UnaryRules(OperatorCode op) {
    switch (op) {
    case OperatorCode::kAvg:
        return kAvgRows;
    case OperatorCode::kCount:
        return kCountRows;
    case OperatorCode::kMax:
    case OperatorCode::kMin:
        return kExtremeRows;
    case OperatorCode::kSum:
        return kSumRows;
    case OperatorCode::kNot:
        return kNotRows;
    case OperatorCode::kIsNull:
    case OperatorCode::kExists:
        return kAnyToBoolRows;
    case OperatorCode::kNegate:
        return kNegateRows;
    case OperatorCode::kTrim:
    case OperatorCode::kLower:
    case OperatorCode::kUpper:
        return kStringRows;
    default:
        return nullptr;
    }
}

// The type a right candidate offers a rule: a nested SELECT's column type.
const QScalar& RuleTypeOf(const QTypeExpr& candidate) {
    if (candidate.tag == QTypeExpr::kSelectColumn) return candidate.Operand(0)->type;
    return candidate.type;
}

// The code the rows are looked up with: a value's logical type (a column of a table has its
// physical type code beside it), its type code when it has no logical descriptor.
std::uint32_t RowTypeOf(const QScalar& type) {
    return type.logical != nullptr ? type.LogicalType() : type.TypeCode();
}

// An operand list of the run's (a new set's first items need no block).
QSet* PairOf(QTypeRun* work, QTypeExpr* left, QTypeExpr* right) {
    QSet* pair = work->NewList();
    pair->Append(left);
    if (right != nullptr) pair->Append(right);
    return pair;
}

// A list of the run's that holds the candidate once, made on first use (so an answer is null or
// holds a candidate).
void Join(QTypeRun* work, QSet*& answer, QTypeExpr* candidate) {
    if (answer == nullptr) answer = work->NewList();
    answer->AddUnique(candidate);
}

bool IsNumeric(std::uint32_t type) {
    return TypeClassOf(type) == TypeClass::kNumeric;
}
bool IsDateTime(std::uint32_t type) {
    return TypeClassOf(type) == TypeClass::kDateTime;
}

} // namespace

// Candidates of one pair by the rows: each matching row, interned, joined to the answer.
namespace {

bool AddRowCandidates(QExpr& node, const BinaryRow* rows, std::uint32_t tl, std::uint32_t tr,
                      QTypeExpr* l, QTypeExpr* r, QTypeRun* work, QSet*& answer) {
    bool made = false;
    for (const BinaryRow* row = rows; row->result != 0; ++row) {
        if (row->left != tl || row->right != tr) continue;
        QSet* pair = PairOf(work, l, r);
        QScalar* type = node.ResultDescriptor(r, l, row->result);
        Join(work, answer, InternOwnedTypeExpr(work, pair, type, QTypeExpr::kRule));
        made = true;
    }
    return made;
}

} // namespace

QTypeExprList* QExpr::BinaryRuleTypes(QTypeExprList* right, QTypeExprList* left,
                                      QTypeRun* workList) {
    if (right == nullptr) return UnaryRuleTypes(left, workList);
    if (left == nullptr) return nullptr;
    const BinaryRow* rows = BinaryRules(op);
    if (rows == nullptr) return nullptr;
    QSet* answer = nullptr;
    for (std::uint16_t i = 0; i < left->Count(); ++i) {
        auto* l = static_cast<QTypeExpr*>(left->At(i));
        for (std::uint16_t j = 0; j < right->Count(); ++j) {
            auto* r = static_cast<QTypeExpr*>(right->At(j));
            AddRowCandidates(*this, rows, RowTypeOf(l->type), RowTypeOf(RuleTypeOf(*r)), l, r,
                             workList, answer);
        }
    }
    if (answer != nullptr) return answer;
    const OperatorClass opClass = ClassOf(op);
    bool found = false;
    for (std::uint16_t i = 0; i < left->Count(); ++i) {
        auto* l = static_cast<QTypeExpr*>(left->At(i));
        for (std::uint16_t j = 0; j < right->Count(); ++j) {
            auto* r = static_cast<QTypeExpr*>(right->At(j));
            const QScalar& leftType = l->type;
            const QScalar& rightType = RuleTypeOf(*r);
            std::uint32_t tl = RowTypeOf(leftType);
            std::uint32_t tr = RowTypeOf(rightType);
            if (found) {
                AddRowCandidates(*this, rows, tl, tr, l, r, workList, answer);
                continue;
            }
            if (opClass == OperatorClass::kComparison ||
                (opClass == OperatorClass::kArithmetic && tl != tr && IsNumeric(tl) &&
                 IsNumeric(tr)) ||
                IsPhysicalType(tl) || IsPhysicalType(tr)) {
                tl = tr = CommonType(&rightType, leftType);
                if (tl == 0) {
                    tl = WidestType(leftType);
                    tr = WidestType(rightType);
                }
            } else if (opClass == OperatorClass::kArithmetic && IsDateTime(tl) && IsNumeric(tr)) {
                tr = WidestType(rightType);
            } else if (opClass == OperatorClass::kArithmetic && IsNumeric(tl) && IsDateTime(tr)) {
                tl = WidestType(leftType);
            }
            found = AddRowCandidates(*this, rows, tl, tr, l, r, workList, answer);
        }
    }
    return answer;
}

QTypeExprList* QExpr::UnaryRuleTypes(QTypeExprList* operand, QTypeRun* workList) {
    if (operand == nullptr) return nullptr;
    const UnaryRow* rows = UnaryRules(op);
    if (rows == nullptr) return nullptr;
    QSet* answer = nullptr;
    for (std::uint16_t i = 0; i < operand->Count(); ++i) {
        auto* o = static_cast<QTypeExpr*>(operand->At(i));
        const std::uint32_t t =
            IsPhysicalType(o->type.typeCode) ? NextWiderType(o->type) : o->type.TypeCode();
        for (const UnaryRow* row = rows; row->result != 0; ++row) {
            if (row->operand != t && row->operand != 0) continue;
            QSet* single = PairOf(workList, o, nullptr);
            QScalar* type = ResultDescriptor(nullptr, o, row->result);
            Join(workList, answer, InternOwnedTypeExpr(workList, single, type, QTypeExpr::kRule));
            if (row->operand == 0) break;
        }
    }
    return answer;
}

namespace {

// Only SUBSTRING with three operands: the first ZSTRING of the string and the first FLOAT of the
// start and of the length.
QSet* ThreeArgumentRuleTypes(QExpr& node, QSet* const lists[3], QTypeRun* workList) {
    const std::uint16_t wanted[3] = {kZ, kF, kF};
    QTypeExpr* chosen[3] = {};
    for (int k = 0; k < 3; ++k) {
        for (std::uint16_t i = 0; i < lists[k]->Count() && chosen[k] == nullptr; ++i) {
            auto* candidate = static_cast<QTypeExpr*>(lists[k]->At(i));
            if (RowTypeOf(candidate->type) == wanted[k]) chosen[k] = candidate;
        }
        if (chosen[k] == nullptr) return nullptr;
    }
    if (node.op != OperatorCode::kSubstring) return nullptr;
    QSet* operands = PairOf(workList, chosen[0], chosen[1]);
    operands->Append(chosen[2]);
    QScalar type(chosen[0]->type);
    return workList->List(InternTypeExpr(workList, operands, type, QTypeExpr::kThreeOperand));
}

// A descriptor filled from the type alone.
FLDDesc TypeDescriptor(std::uint16_t type) {
    FLDDesc descriptor{};
    SetFldDescType(0, type, descriptor);
    return descriptor;
}

} // namespace

QScalar* QExpr::ResultDescriptor(QTypeExpr* right, QTypeExpr* left, std::uint16_t type) {
    FLDDesc logical{};
    FLDDesc physical{};
    bool keepPhysical = op != OperatorCode::kAvg && op != OperatorCode::kSum;
    bool physicalSet = false;
    bool logicalSet = false;
    const QScalar& l = left->type;
    const FLDDesc* ll = l.logical;
    const FLDDesc* lp = l.physical;
    auto supply = [&](const QScalar& from) {
        if (from.physical != nullptr) {
            physical = *from.physical;
            physicalSet = true;
        }
        if (from.logical != nullptr) {
            logical = *from.logical;
            logicalSet = true;
        }
    };
    const std::uint32_t tl = l.LogicalType();
    const FLDDesc* rl = right != nullptr ? RuleTypeOf(*right).logical : nullptr;
    if (right == nullptr) {
        if (type == tl && op != OperatorCode::kCount) {
            supply(l);
        } else if (type != tl) {
            keepPhysical = false;
        }
    } else {
        const QScalar& r = RuleTypeOf(*right);
        const std::uint32_t tr = r.LogicalType();
        if (op == OperatorCode::kAdd && tl == kZ && tr == kZ && ll != nullptr && rl != nullptr) {
            logical = *ll;
            logical.units1 = static_cast<std::int16_t>(ll->units1 + rl->units1);
            logical.length = static_cast<std::uint16_t>(logical.units1 + 1);
            logicalSet = true;
        } else if (tl == type && tr == type && ll != nullptr) {
            if (ll->subType != 0) {
                supply(l);
            } else if (type == kZ) {
                const bool leftWider = rl != nullptr && ll->units1 > rl->units1;
                supply(leftWider ? l : r);
            } else if (lp == nullptr || r.physical == nullptr || lp->type != r.physical->type) {
                supply(r);
            } else {
                supply(rl != nullptr && lp->units1 > rl->units1 ? l : r);
            }
        }
    }
    if (!logicalSet) {
        logical = TypeDescriptor(type);
        if ((ll != nullptr && ll->subType == kSubTypeMoney) ||
            (rl != nullptr && rl->subType == kSubTypeMoney)) {
            logical.subType = kSubTypeMoney;
        }
    }
    logical.offset = 0;
    if (logical.subType == kSubTypeAutoInc) logical.subType = 0;
    if (physical.type == 0x10F) physical.type = 0x10B;
    auto* result =
        new QScalar(nullptr, keepPhysical && physicalSet ? &physical : nullptr, &logical);
    result->TakeLogicalType();
    return result;
}

QScalar* QFuncExpr::ResultDescriptor(QTypeExpr* right, QTypeExpr* left, std::uint16_t type) {
    if (op != OperatorCode::kSubstring) return QExpr::ResultDescriptor(right, left, type);
    auto* result = new QScalar(left->type);
    result->TakeLogicalType();
    return result;
}

namespace {

bool HoldsParameter(const QExpr* tree) {
    QSet variables;
    CollectByOperator(tree, OperatorCode::kVariable, variables);
    return variables.Count() > 0;
}

} // namespace

int QExpr::ResolveType() {
    // The run's candidates live as long as the run; the node counts as typed once the run ends,
    // however it ends.
    struct Run {
        ~Run() { node.typed = 1; }
        QExpr& node;
        QTypeRun work{};
    } run{*this};
    QTypeExprList* list = CandidateTypes(&run.work);
    if (list == nullptr) return 0;
    // The tree is walked for parameters only when the choice is still open.
    const bool deferred = list->Count() >= 2 && op != OperatorCode::kConstant &&
                          op != OperatorCode::kVariable && typed == 0 && HoldsParameter(this);
    return deferred ? 1 : BindType(nullptr);
}

int QFieldExpr::ResolveType() {
    if (result == nullptr) result = new QScalar(Field()->value);
    return 1;
}

QTypeExprList* QExpr::KeepCandidates(QTypeExprList* list) {
    candidates = list;
    chosen = nullptr;
    return list;
}

QTypeExprList* QExpr::CandidateTypes(QTypeRun*) {
    return KeepCandidates(nullptr);
}

QTypeExprList* QFieldExpr::CandidateTypes(QTypeRun* workList) {
    const QScalar& value = Field()->value;
    if (result == nullptr) result = new QScalar(value);
    return KeepCandidates(
        workList->List(InternSharedTypeExpr(workList, nullptr, value, QTypeExpr::kOwn)));
}

QTypeExprList* QSelectExpr::CandidateTypes(QTypeRun* workList) {
    QRootTableExpr* root = NestedRoot();
    if (root->projection.Count() == 0) return KeepCandidates(nullptr);
    const QScalar* column = static_cast<QProjector*>(root->projection.At(0))->expression->result;
    if (column == nullptr) return KeepCandidates(nullptr);
    QTypeExpr* own = InternTypeExpr(workList, nullptr, *column, QTypeExpr::kOwn);
    KeepCandidates(workList->List(own));
    chosen = InternTypeExpr(workList, workList->List(own), *column, QTypeExpr::kSelectColumn);
    return candidates;
}

QTypeExprList* QNodeExpr::CandidateTypes(QTypeRun* workList) {
    QTypeExprList* left = Operand(0)->CandidateTypes(workList);
    if (left == nullptr) return KeepCandidates(nullptr);
    QTypeExprList* right = nullptr;
    if (arity == 2) {
        right = Operand(1)->CandidateTypes(workList);
        if (right == nullptr) return KeepCandidates(nullptr);
    }
    return KeepCandidates(BinaryRuleTypes(right, left, workList));
}

QTypeExprList* QExistsExpr::CandidateTypes(QTypeRun* workList) {
    return KeepCandidates(UnaryRuleTypes(Operand(0)->CandidateTypes(workList), workList));
}

QTypeExprList* QFuncExpr::CandidateTypes(QTypeRun* workList) {
    const std::uint16_t count = children.Count();
    if (op == OperatorCode::kSubstring && count == 3) {
        QSet* lists[3] = {};
        for (std::uint16_t i = 0; i < 3; ++i) {
            lists[i] = Operand(i)->CandidateTypes(workList);
            if (lists[i] == nullptr) return KeepCandidates(nullptr);
        }
        return KeepCandidates(ThreeArgumentRuleTypes(*this, lists, workList));
    }
    QTypeExprList* left = Operand(0)->CandidateTypes(workList);
    if (left == nullptr) return KeepCandidates(nullptr);
    QTypeExprList* right = nullptr;
    if (count == 2) {
        right = Operand(1)->CandidateTypes(workList);
        if (right == nullptr) return KeepCandidates(nullptr);
    }
    return KeepCandidates(BinaryRuleTypes(right, left, workList));
}

QTypeExprList* QListExpr::CandidateTypes(QTypeRun* workList) {
    QTypeExprList* last = nullptr;
    for (std::uint16_t i = 0; i < children.Count(); ++i) {
        last = Operand(i)->CandidateTypes(workList);
    }
    return last;
}

QTypeExprList* QExtractExpr::CandidateTypes(QTypeRun* workList) {
    QTypeExprList* operand = Operand(0)->CandidateTypes(workList);
    if (operand == nullptr) return KeepCandidates(nullptr);
    QSet* operands = workList->NewList();
    operands->AppendAll(*operand);
    FLDDesc descriptor = TypeDescriptor(kF);
    QScalar type(nullptr, nullptr, &descriptor);
    return KeepCandidates(
        workList->List(InternTypeExpr(workList, operands, type, QTypeExpr::kRule)));
}

QTypeExpr* QExpr::ChooseByRule() {
    if (candidates == nullptr || candidates->Count() == 0) return nullptr;
    if (candidates->Count() == 1) {
        return chosen != nullptr ? chosen : static_cast<QTypeExpr*>(candidates->At(0));
    }
    for (std::uint32_t wanted : {std::uint32_t{kF}, std::uint32_t{kZ}}) {
        for (std::uint16_t i = 0; i < candidates->Count(); ++i) {
            auto* candidate = static_cast<QTypeExpr*>(candidates->At(i));
            if (candidate->type.TypeCode() == wanted) return candidate;
        }
    }
    return static_cast<QTypeExpr*>(candidates->At(0));
}

QTypeExpr* QExpr::ChooseDemanded(QTypeExpr* demanded) {
    if (candidates != nullptr) {
        for (std::uint16_t i = 0; i < candidates->Count(); ++i) {
            auto* candidate = static_cast<QTypeExpr*>(candidates->At(i));
            if (SameTypeExpr(*candidate, 1, *demanded) != 0) return candidate;
        }
    }
    System()->InternalError("BindType");
}

int QExpr::BindOperands(bool all) {
    int answer = 1;
    for (std::uint16_t i = 0; i < children.Count(); ++i) {
        answer = Operand(i)->BindType(chosen->Operand(i));
        if (answer == 0 && !all) break;
    }
    return all ? 1 : answer;
}

void QExpr::TakeChosenType() {
    delete result;
    result = nullptr;
    result = new QScalar(chosen->type);
}

int QExpr::BindType(QTypeExpr* demanded) {
    if (result != nullptr) return 1;
    chosen = demanded != nullptr ? ChooseDemanded(demanded) : ChooseByRule();
    return chosen != nullptr ? 1 : 0;
}

int QLeafExpr::BindType(QTypeExpr* demanded) {
    if (result != nullptr) return 1;
    chosen = demanded != nullptr ? ChooseDemanded(demanded) : ChooseByRule();
    if (chosen == nullptr) return 0;
    TakeChosenType();
    return 1;
}

int QNodeExpr::BindType(QTypeExpr* demanded) {
    if (result != nullptr) return 1;
    chosen = demanded != nullptr ? ChooseDemanded(demanded) : ChooseByRule();
    if (chosen == nullptr) return 0;
    int answer = BindOperands(false);
    TakeChosenType();
    return answer;
}

int QFuncExpr::BindType(QTypeExpr* demanded) {
    if (result != nullptr) return 1;
    chosen = demanded != nullptr ? ChooseDemanded(demanded) : ChooseByRule();
    if (chosen == nullptr) return 0;
    BindOperands(true);
    TakeChosenType();
    return 1;
}

int QListExpr::BindType(QTypeExpr* demanded) {
    for (std::uint16_t i = 0; i < children.Count(); ++i) Operand(i)->BindType(demanded);
    return 1;
}

int QExtractExpr::BindType(QTypeExpr* demanded) {
    if (result != nullptr) return 1;
    chosen = demanded != nullptr ? ChooseDemanded(demanded) : ChooseByRule();
    if (chosen == nullptr || chosen->operands == nullptr || chosen->operands->Count() != 1) {
        return 0;
    }
    const std::uint32_t operandType = RowTypeOf(chosen->Operand(0)->type);
    const bool datePart =
        part == ExtractPart::kYear || part == ExtractPart::kMonth || part == ExtractPart::kDay;
    const bool fits = datePart ? operandType == kD || operandType == kTs
                               : operandType == kTs || operandType == kT;
    if (!fits) return 0;
    Operand(0)->BindType(chosen->Operand(0));
    TakeChosenType();
    return 1;
}

} // namespace sqlengine
