// The accumulators of the aggregates and the functions chosen for each operator and argument
// type. MIN and MAX take a group's first value and then every better one, so no start value can
// be mistaken for a value of the group.
#include "qaggregate.h"

#include <cstring>

#include "qanswer.h"
#include "qcodes.h"
#include "qconvert.h"
#include "qerror.h"
#include "qeval.h"
#include "qexpr.h"
#include "qscalar.h"
#include "qset.h"
#include "qsystem.h"
#include "qtableexpr.h"

namespace sqlengine {

// The values a DISTINCT aggregate has seen in its group: a temporary work table keyed on its one
// field, the argument's logical value, so that the engine core stores each value once.
class QDistinctValues : public QAllocated {
public:
    // The work table in the owner's private database, under its language driver; 0x2A04 when
    // it cannot be made.
    QDistinctValues(QTableExpr* owner, const FLDDesc& argument) : owner_(owner) {
        // The argument's descriptor is copied and remade as the only field of a record, at
        // position 1 and offset 0. The emptied name makes CreateAnswerTempTable call the field
        // "a", and its index flag makes field 1 the primary key, which Insert relies on to detect
        // repeats.
        FLDDesc field = argument;
        field.number = 1;
        field.offset = 0;
        field.nullOffset = 0;
        field.name[0] = '\0';
        cursor_ = CreateAnswerTempTable(owner, true, &field, 1, kTempAnswerName, nullptr);
        if (cursor_ == nullptr) System()->InternalError("DISTINCT work table");
        try {
            // Insert stores logical values, so the cursor is switched to the logical view first.
            DbiSetProp(cursor_, kCursorView, XLT_LOGICAL);
            CURProps props{};
            DbiGetCursorProps(cursor_, &props);
            record_ = static_cast<std::uint8_t*>(AllocZeroed(props.recordSize));
        } catch (...) {
            // The destructor does not run when the constructor throws, so the cursor is closed
            // here. The record buffer is the last thing acquired and needs no release.
            DbiCloseCursor(&cursor_);
            throw;
        }
    }
    ~QDistinctValues() {
        FreeMem(record_);
        DbiCloseCursor(&cursor_);
    }
    QDistinctValues(const QDistinctValues&) = delete;
    QDistinctValues& operator=(const QDistinctValues&) = delete;

    // Whether the value is new (and now stored); a failed insertion other than a duplicate key
    // fails the statement.
    bool Insert(const QStepValue& value) {
        // The one record buffer is reused for every value, so it is initialised again before each
        // put.
        DbiInitRecord(cursor_, record_);
        DbiPutField(cursor_, 1, record_, value.Address());
        const DBIResult inserted = DbiInsertRecord(cursor_, 0, record_);
        // A key violation is the ordinary answer for a value already seen in the group, not an
        // error.
        if (inserted == DBIERR_KEYVIOL) return false;
        if (inserted != DBIERR_NONE) PostTableExprError(owner_, inserted, 0);
        return true;
    }
    // A new group starts with no values.
    void Clear() {
        if (DBIResult emptied = DbiEmptyTable(cursor_)) PostTableExprError(owner_, emptied, 0);
    }

private:
    static constexpr std::uint32_t kCursorView = 0x50005;

    QTableExpr* owner_;
    CursorObj* cursor_ = nullptr;
    std::uint8_t* record_ = nullptr;
};

namespace {

using O = OperatorCode;

// Reads the argument by its logical type. Strings do not come here: SUM and AVG reject them and
// CompareWithAccumulator handles them apart, which leaves FLOAT and TIMESTAMP, both held as
// doubles, for the default.
double ArgumentAsDouble(const QAggExecElem& element) {
    const QStepValue& value = element.argument;
    switch (element.argumentType) {
    case FLD_INT16:
        return ValueAs<std::int16_t>(value);
    case FLD_INT32:
    case FLD_DATE:
    case FLD_TIME:
        return ValueAs<std::int32_t>(value);
    case FLD_BCD:
        return BcdAsFloat(value);
    default:
        return ValueAs<double>(value);
    }
}

void SetPresent(QAggExecElem& element, bool present) {
    element.accumulator.SetIndicator(present ? kValueIndicator : kNullIndicator);
}

// Fills an unused slot so that Begin and Feed can call init and step without testing for null.
void Nothing(QAggExecElem&) {}

void ZeroSum(QAggExecElem& element) {
    StoreValue<double>(element.accumulator, 0);
    element.auxiliarySum = 0;
}

void AddToSum(QAggExecElem& element) {
    StoreValue(element.accumulator,
               ValueAs<double>(element.accumulator) + ArgumentAsDouble(element));
}

// The accumulator of a DATE or TIME average is a 32-bit integer, too small for the running sum:
// 3,000 rows of day 730,000 already make 2,190,000,000. The sum is therefore kept apart until the
// end.
void AddToAuxiliary(QAggExecElem& element) {
    element.auxiliarySum += ArgumentAsDouble(element);
}

// COUNT is the one aggregate that is present for a group without rows: its value is then 0, not
// NULL.
void FinishCount(QAggExecElem& element) {
    StoreValue(element.accumulator, static_cast<std::int32_t>(element.rowCount));
    SetPresent(element, true);
}

// rowCount holds only the rows Feed let through, so a group of nothing but NULL arguments ends as
// NULL even though ZeroSum left a 0 in the accumulator.
void FinishWhenRows(QAggExecElem& element) {
    SetPresent(element, element.rowCount > 0);
}

void FinishAverage(QAggExecElem& element) {
    if (element.rowCount > 0) {
        StoreValue(element.accumulator, ValueAs<double>(element.accumulator) / element.rowCount);
    }
    SetPresent(element, element.rowCount > 0);
}

// The average of days or milliseconds, truncated toward zero.
void FinishAuxiliaryAverage(QAggExecElem& element) {
    // Days 10 and 13 sum to 23, and 23 / 2 = 11.5 is stored as 11. Without rows there is no
    // division and the result is NULL.
    if (element.rowCount > 0) {
        StoreValue(element.accumulator, TruncateToInt32(element.auxiliarySum / element.rowCount));
    }
    SetPresent(element, element.rowCount > 0);
}

// Above 0 when the argument orders after the accumulator.
int CompareWithAccumulator(const QAggExecElem& element) {
    const QStepValue& value = element.argument;
    const QStepValue& kept = element.accumulator;
    if (element.argumentType != FLD_ZSTRING) {
        const double a = ArgumentAsDouble(element);
        // The accumulator is read by its own type, which differs from the argument's for BCD:
        // ResultDescriptor makes that accumulator a FLOAT.
        const double b =
            element.argumentType == FLD_BCD     ? ValueAs<double>(kept)
            : element.argumentType == FLD_INT16 ? ValueAs<std::int16_t>(kept)
            : element.argumentType == FLD_FLOAT || element.argumentType == FLD_TIMESTAMP
                ? ValueAs<double>(kept)
                : ValueAs<std::int32_t>(kept);
        return a > b ? 1 : (a < b ? -1 : 0);
    }
    const auto* a = reinterpret_cast<const char*>(value.Address());
    const auto* b = reinterpret_cast<const char*>(kept.Address());
    if (IsCollating(element.owner)) {
        return OsLdStrnCmp(element.owner->langDriver, a, b, value.length);
    }
    // Without collation, bytes compare as unsigned, so those from 0x80 up order after ASCII. A
    // terminator shared by both ends the comparison, and a shorter string orders first: "ab"
    // against "abc" meets 0 against 'c' and gives -1.
    for (std::uint16_t i = 0; i < value.length; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x > y ? 1 : -1;
        if (x == 0) break;
    }
    return 0;
}

// Except for BCD, the accumulator was made from the argument's own descriptor, so the bytes can be
// copied as they are.
void TakeArgument(QAggExecElem& element) {
    if (element.argumentType == FLD_BCD) {
        StoreValue(element.accumulator, BcdAsFloat(element.argument));
        return;
    }
    std::memcpy(element.accumulator.Address(), element.argument.Address(), element.argument.length);
}

// Feed raises rowCount before calling step, so 1 means the group's first value, taken without
// looking at what the previous group left behind. Better is 1 for MAX and -1 for MIN: with 5 kept
// and 3 arriving, the comparison gives -1, and -1 * -1 > 0 makes MIN take the 3. Equal values
// leave the first one in place.
template <int Better> void KeepBetter(QAggExecElem& element) {
    if (element.rowCount == 1 || CompareWithAccumulator(element) * Better > 0) {
        TakeArgument(element);
    }
}

bool Numeric(std::uint16_t type) {
    return type == FLD_INT16 || type == FLD_INT32 || type == FLD_FLOAT || type == FLD_BCD;
}

bool Ordered(std::uint16_t type) {
    return Numeric(type) || type == FLD_ZSTRING || type == FLD_DATE || type == FLD_TIME ||
           type == FLD_TIMESTAMP;
}

// Fills init, step and final for the operator and the argument's type: false when the type
// has none.
bool SelectAggFunctions(QAggExecElem& element, O op) {
    const std::uint16_t type = element.argumentType;
    // COUNT, MAX and MIN keep this empty init: COUNT writes its accumulator only at the end, and
    // the other two overwrite it with the first value.
    element.init = Nothing;
    switch (op) {
    case O::kCount:
        element.step = Nothing;
        element.final = FinishCount;
        return true;
    case O::kSum:
        element.init = ZeroSum;
        element.step = AddToSum;
        element.final = FinishWhenRows;
        return Numeric(type);
    case O::kAvg:
        element.init = ZeroSum;
        // DATE and TIME accumulate in auxiliarySum. A TIMESTAMP is already a double and takes the
        // same path as the numbers, its result keeping the TIMESTAMP type.
        if (type == FLD_DATE || type == FLD_TIME) {
            element.step = AddToAuxiliary;
            element.final = FinishAuxiliaryAverage;
            return true;
        }
        element.step = AddToSum;
        element.final = FinishAverage;
        return Numeric(type) || type == FLD_TIMESTAMP;
    case O::kMax:
        element.step = KeepBetter<1>;
        element.final = FinishWhenRows;
        return Ordered(type);
    case O::kMin:
        element.step = KeepBetter<-1>;
        element.final = FinishWhenRows;
        return Ordered(type);
    default:
        return false;
    }
}

// The logical type of the aggregate's value: COUNT an INT32; SUM a FLOAT; AVG a FLOAT, or the
// argument's type for dates, times and timestamps; MIN and MAX the argument's, a FLOAT for BCD.
FLDDesc ResultDescriptor(O op, const FLDDesc& argument) {
    const std::uint16_t type = argument.type;
    const bool keepsType =
        op == O::kMin || op == O::kMax
            ? type != FLD_BCD
            : op == O::kAvg && (type == FLD_DATE || type == FLD_TIME || type == FLD_TIMESTAMP);
    if (keepsType) return argument;
    FLDDesc made{};
    made.type = op == O::kCount ? FLD_INT32 : FLD_FLOAT;
    made.length = op == O::kCount ? 4 : 8;
    made.units1 = 1;
    return made;
}

// The logical value an earlier element converted the physical source into.
QScalar* ConvertedBefore(const QSet& elements, const QScalar* source) {
    // Sources are matched by pointer, so sharing works only when both aggregates got the same
    // QScalar. Elements whose argument needed no conversion have a null physicalSource and never
    // match.
    for (std::uint16_t i = 0; i < elements.Count(); ++i) {
        const auto* element = static_cast<const QAggExecElem*>(elements.At(i));
        if (element->physicalSource == source) return element->converted;
    }
    return nullptr;
}

} // namespace

QAggExecElem::QAggExecElem(QScopedExpr& node, QScalar* argumentValue, QTableExpr* ownerExpr)
    : countStar(node.countStar), owner(ownerExpr), node_(node) {
    if (argumentValue != nullptr) {
        argument = StepValueOf(*argumentValue);
        argumentType = argumentValue->LogicalType();
    }
    if (argumentValue == nullptr || argumentValue->logical == nullptr ||
        !SelectAggFunctions(*this, node.op)) {
        System()->InternalError("BuildAggExecElem");
    }
    FLDDesc descriptor = ResultDescriptor(node.op, *argumentValue->logical);
    buffer_ = AllocTypedValue(descriptor);
    try {
        value_ = new QScalar(owner, nullptr, &descriptor);
        // Repeated values cannot change a minimum or maximum, so DISTINCT costs no work table
        // there.
        if (node.distinct != 0 && node.op != O::kMin && node.op != O::kMax) {
            distinct_ = new QDistinctValues(owner, *argumentValue->logical);
        }
    } catch (...) {
        // The work table is created last, so when something throws only the value and the buffer
        // can exist and need freeing.
        delete value_;
        FreeMem(buffer_);
        throw;
    }
    // The value finds its bytes through the address of the buffer_ member, so the element must
    // stay where it was allocated. The node is pointed at the value only once nothing above can
    // throw any more.
    value_->recordCell = &buffer_;
    accumulator = StepValueOf(*value_);
    node.accumulator = value_;
}

// The node is read and written here, so the expression tree must outlive its elements. The pointer
// is cleared only while it still refers to this element's value.
QAggExecElem::~QAggExecElem() {
    if (node_.accumulator == value_) node_.accumulator = nullptr;
    delete distinct_;
    delete value_;
    FreeMem(buffer_);
}

// KeepBetter depends on the count restarting at 0; otherwise a group would compete with the best
// value of the one before.
void QAggExecElem::Begin() {
    rowCount = 0;
    if (distinct_ != nullptr) distinct_->Clear();
    init(*this);
}

// NULLs are dropped before the DISTINCT table sees them, and the row is counted before step runs,
// as KeepBetter expects. For COUNT(DISTINCT) over 4, NULL, 4, 7 only the first 4 and the 7 get
// through, giving 2.
void QAggExecElem::Feed() {
    if (countStar == 0 && argument.IsNull()) return;
    if (distinct_ != nullptr && !distinct_->Insert(argument)) return;
    ++rowCount;
    step(*this);
}

void QAggExecElem::Finish() {
    final(*this);
}

void BuildAggElems(QExpr* tree, QSet& elements, QExecStream& own, QTableExpr* owner) {
    if (tree == nullptr || tree->IsLeaf() || tree->op == O::kSelect) return;
    if (tree->op == O::kCount || tree->op == O::kSum || tree->op == O::kAvg ||
        tree->op == O::kMax || tree->op == O::kMin) {
        auto& node = static_cast<QScopedExpr&>(*tree);
        QScalar* source = node.Operand(0)->BuildRecExec(own);
        QScalar* argument = source;
        // A physical argument is converted by a step in the own stream. When an earlier element
        // already converted the same source, its result is reused and no second step is added.
        if (IsPhysicalType(source->typeCode)) {
            argument = ConvertedBefore(elements, source);
            if (argument == nullptr) argument = ConvertValue(source->LogicalType(), source, own);
        }
        auto* element = new QAggExecElem(node, argument, owner);
        // Until Append succeeds nobody else holds the element, so it is deleted here on failure.
        // Afterwards DeleteAggElems destroys it.
        try {
            elements.Append(element);
        } catch (...) {
            delete element;
            throw;
        }
        // Recorded so that ConvertedBefore finds this conversion for later aggregates of the same
        // argument.
        if (argument != source) {
            element->physicalSource = source;
            element->converted = argument;
        }
        return;
    }
    // Other operators are searched operand by operand, so SUM(a) / COUNT(b) yields two elements,
    // in operand order.
    for (std::uint16_t i = 0; i < tree->children.Count(); ++i) {
        BuildAggElems(tree->Operand(i), elements, own, owner);
    }
}

void DeleteAggElems(QSet& elements) {
    for (std::uint16_t i = 0; i < elements.Count(); ++i) {
        delete static_cast<QAggExecElem*>(elements.At(i));
    }
    elements.Clear();
}

} // namespace sqlengine
