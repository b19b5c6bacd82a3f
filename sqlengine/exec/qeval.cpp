/*
 * Supplies the functions that evaluate one operator of an expression, and the selectors that
 * choose them. SelectOperatorStep maps an operator and its operand types to a step, and
 * SelectNullCheck picks the pre-check that goes with it; a null pointer from the former means the
 * combination has no step. The pre-check has to run before the step, because it sets the result's
 * indicator and the arithmetic steps touch that indicator again only to turn the result into NULL.
 * A pre-check that returns 1 has settled the result itself, while 0 leaves the value to the step.
 * Checks and steps share nothing but the QFieldExecElem passed to them, which holds the operands,
 * the result and the conversion helpers.
 */
#include "qeval.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "qconvert.h"
#include "qstrutil.h"
#include "qsystem.h"
#include "qtableexpr.h"
#include "ulmex_abi.h"

namespace sqlengine {

// Drops the fraction toward zero (-1.9 gives -1) and clamps at both ends of the range. The tests
// come before the cast because casting a NaN or an out-of-range double to an integer is undefined
// in C++.
std::int32_t TruncateToInt32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

// EqualNoCase returns 0 on a match, so this is true when the driver name is neither of the two
// listed. Those two, and a missing owner, leave strings to be compared byte by byte.
bool IsCollating(const QTableExpr* owner) {
    if (owner == nullptr) return false;
    return EqualNoCase(owner->langDriverName, "ascii") != 0 &&
           EqualNoCase(owner->langDriverName, "kx437us0") != 0;
}

// The pre-checks.

int OneOperandCheck(QFieldExecElem& step) {
    // For a null operand the return value of 1 keeps the step from computing a value out of it.
    const bool null = step.operand1.IsNull();
    step.result.SetIndicator(null ? kNullIndicator : kValueIndicator);
    return null ? 1 : 0;
}

// Returns 0 even when an operand is null, so the step still runs. Arithmetic steps leave the null
// indicator standing, whereas AndStep and OrStep overwrite it with a definite answer; returning 1
// here would take that chance away from them.
int TwoOperandCheck(QFieldExecElem& step) {
    const bool null = step.operand1.IsNull() || (step.operand2.Present() && step.operand2.IsNull());
    step.result.SetIndicator(null ? kNullIndicator : kValueIndicator);
    return 0;
}

// A comparison with a null operand is NULL, but 0 is stored beneath the indicator as well. AndStep
// and OrStep read the value without looking at the indicator, so they see such a comparison as
// false.
int ComparisonCheck(QFieldExecElem& step) {
    if (step.operand1.IsNull() || (step.operand2.Present() && step.operand2.IsNull())) {
        StoreValue<std::int32_t>(step.result, 0);
        step.result.SetIndicator(kNullIndicator);
        return 1;
    }
    step.result.SetIndicator(kValueIndicator);
    return 0;
}

// The check for a "not equal" in which nulls compare as equal: two nulls give 0 (no difference), a
// null against a value gives 1 (a difference), and two values are left to the step.
int GroupBreakCheck(QFieldExecElem& step) {
    const bool first = step.operand1.IsNull();
    const bool second = step.operand2.Present() && step.operand2.IsNull();
    if (first && second) {
        StoreValue<std::int32_t>(step.result, 0);
        return 1;
    }
    if (first || second) {
        step.result.SetIndicator(kNullIndicator);
        StoreValue<std::int32_t>(step.result, 1);
        return 1;
    }
    step.result.SetIndicator(kValueIndicator);
    return 0;
}

// BCD comparisons and BCD arithmetic both go through this conversion, so they work with the
// precision of a double and not with all the digits a BCD value can hold.
double BcdAsFloat(const QStepValue& value) {
    double converted = 0;
    DbiTranslateField(System()->BcdToFloat(), value.Address(), &converted);
    return converted;
}

namespace {

using O = OperatorCode;

void PutBool(QFieldExecElem& step, bool value) {
    StoreValue<std::int32_t>(step.result, value ? 1 : 0);
}

void SetNull(QFieldExecElem& step) {
    step.result.SetIndicator(kNullIndicator);
}

// Comparisons, by relation.
enum class Rel { kEq, kNe, kLt, kLe, kGt, kGe };

// All six relations are built from "<" alone. For a pair that has no order, such as a NaN and a
// number, kEq, kLe and kGe therefore hold and the other three do not.
template <Rel R, class T> bool Holds(T a, T b) {
    switch (R) {
    case Rel::kEq:
        return !(a < b) && !(b < a);
    case Rel::kNe:
        return a < b || b < a;
    case Rel::kLt:
        return a < b;
    case Rel::kLe:
        return !(b < a);
    case Rel::kGt:
        return b < a;
    case Rel::kGe:
        return !(a < b);
    }
    return false;
}

// Turns a three-way result into a relation by comparing it with 0: a sign of -1 satisfies kLt, kLe
// and kNe.
template <Rel R> bool HoldsForSign(std::int32_t sign) {
    return Holds<R, std::int32_t>(sign, 0);
}

template <Rel R, class T> void CompareStep(QFieldExecElem& step) {
    PutBool(step, Holds<R, T>(ValueAs<T>(step.operand1), ValueAs<T>(step.operand2)));
}

template <Rel R> void CompareBcdStep(QFieldExecElem& step) {
    PutBool(step, Holds<R, double>(BcdAsFloat(step.operand1), BcdAsFloat(step.operand2)));
}

// The length of a string value up to its terminator, at most its declared length.
std::uint32_t StringLength(const QStepValue& value) {
    const auto* text = reinterpret_cast<const char*>(value.Address());
    // A declared length of 0 sets no limit of its own, so the search for the terminator is bounded
    // at 65535 bytes instead. If no terminator turns up, the whole limit counts as the length.
    const std::size_t limit = value.length != 0 ? value.length : 0xFFFF;
    const void* end = std::memchr(text, '\0', limit);
    return static_cast<std::uint32_t>(end != nullptr ? static_cast<const char*>(end) - text
                                                     : limit);
}

// Compares the common part as unsigned bytes and lets the length decide only on a tie. "AB"
// against "ABC" ties over 2 bytes and gives -1 as the shorter; "b" against "ABC" gives 1 at the
// first byte, whatever the lengths.
std::int32_t ByteOrder(const QStepValue& a, const QStepValue& b) {
    const std::uint32_t la = StringLength(a);
    const std::uint32_t lb = StringLength(b);
    const int compared = std::memcmp(a.Address(), b.Address(), la < lb ? la : lb);
    if (compared != 0) return compared < 0 ? -1 : 1;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

template <Rel R> void CompareBytesStep(QFieldExecElem& step) {
    PutBool(step, HoldsForSign<R>(ByteOrder(step.operand1, step.operand2)));
}

// Unlike the byte comparison, this passes no lengths to the language driver, so the declared
// length of an operand puts no bound on it.
template <Rel R> void CompareCollatedStep(QFieldExecElem& step) {
    const std::int32_t sign =
        OsLdStrCmp(step.langDriver, reinterpret_cast<const char*>(step.operand1.Address()),
                   reinterpret_cast<const char*>(step.operand2.Address()));
    PutBool(step, HoldsForSign<R>(sign));
}

// Only the word TRUE, in any letter case, counts as true. Any other text, "1" and "yes" included,
// counts as false.
bool StringIsTrue(const QStepValue& value) {
    return EqualNoCase(reinterpret_cast<const char*>(value.Address()), "TRUE") == 0;
}

// Both sides are reduced to a truth value before they are compared, so any nonzero number matches
// "true". With Equal set, FALSE against "abc" holds, because "abc" is not TRUE.
template <bool Equal> void BoolStringStep(QFieldExecElem& step) {
    const bool truth = ValueAs<std::int32_t>(step.operand1) != 0;
    PutBool(step, (truth == StringIsTrue(step.operand2)) == Equal);
}

template <bool Equal> void StringBoolStep(QFieldExecElem& step) {
    const bool truth = ValueAs<std::int32_t>(step.operand2) != 0;
    PutBool(step, (truth == StringIsTrue(step.operand1)) == Equal);
}

// Logical steps.

void AndStep(QFieldExecElem& step) {
    PutBool(step,
            ValueAs<std::int32_t>(step.operand1) != 0 && ValueAs<std::int32_t>(step.operand2) != 0);
    // Replaces the null that TwoOperandCheck may have set. For (NULL = 1) AND TRUE, the comparison
    // left 0 under its null, so the result is a definite false, not NULL.
    step.result.SetIndicator(kValueIndicator);
}

void OrStep(QFieldExecElem& step) {
    PutBool(step,
            ValueAs<std::int32_t>(step.operand1) != 0 || ValueAs<std::int32_t>(step.operand2) != 0);
    step.result.SetIndicator(kValueIndicator);
}

void NotStep(QFieldExecElem& step) {
    // The null test is needed because ComparisonCheck leaves 0 under a null; without it, NOT would
    // turn that 0 into true. A null operand thus gives false here.
    PutBool(step, !step.operand1.IsNull() && ValueAs<std::int32_t>(step.operand1) == 0);
    step.result.SetIndicator(kValueIndicator);
}

void IsNullStep(QFieldExecElem& step) {
    PutBool(step, step.operand1.IsNull());
}

// Arithmetic.
enum class Arith { kAdd, kSub, kMul, kDiv };

template <Arith A> void FloatStep(QFieldExecElem& step) {
    const double a = ValueAs<double>(step.operand1);
    const double b = ValueAs<double>(step.operand2);
    switch (A) {
    case Arith::kAdd:
        StoreValue<double>(step.result, a + b);
        break;
    case Arith::kSub:
        StoreValue<double>(step.result, a - b);
        break;
    case Arith::kMul:
        StoreValue<double>(step.result, a * b);
        break;
    case Arith::kDiv:
        // The result becomes NULL in place of an infinity or a NaN. The test also catches a
        // negative zero.
        if (b == 0) {
            SetNull(step);
            return;
        }
        StoreValue<double>(step.result, a / b);
        break;
    }
}

template <Arith A> void BcdStep(QFieldExecElem& step) {
    const double a = BcdAsFloat(step.operand1);
    const double b = BcdAsFloat(step.operand2);
    double combined = 0;
    switch (A) {
    case Arith::kAdd:
        combined = a + b;
        break;
    case Arith::kSub:
        combined = a - b;
        break;
    case Arith::kMul:
        combined = a * b;
        break;
    case Arith::kDiv:
        if (b == 0) {
            SetNull(step);
            return;
        }
        combined = a / b;
        break;
    }
    // A translator set on the step takes precedence over the system's general float-to-BCD one.
    void* translator = step.translator != nullptr ? step.translator : System()->FloatToBcd();
    DbiTranslateField(translator, &combined, step.result.Address());
}

// Whole numbers: the exact result, NULL outside the type's range or for a divisor of 0.
template <Arith A, class T> void IntegerStep(QFieldExecElem& step) {
    // Operands are widened to 64 bits so that no operation can overflow before the range test:
    // even the largest 32-bit product, 2 to the power 62, fits. The division of -2147483648 by -1
    // gives 2147483648 here, which the test below turns into NULL.
    const std::int64_t a = ValueAs<T>(step.operand1);
    const std::int64_t b = ValueAs<T>(step.operand2);
    std::int64_t exact = 0;
    switch (A) {
    case Arith::kAdd:
        exact = a + b;
        break;
    case Arith::kSub:
        exact = a - b;
        break;
    case Arith::kMul:
        exact = a * b;
        break;
    case Arith::kDiv:
        if (b == 0) {
            SetNull(step);
            return;
        }
        // Integer division drops the fraction toward zero: 7 / 2 is 3 and -7 / 2 is -3.
        exact = a / b;
        break;
    }
    // For 16-bit operands, 300 * 200 gives 60000, which is above 32767, so the result is NULL and
    // not a wrapped number.
    if (exact > std::numeric_limits<T>::max() || exact < std::numeric_limits<T>::min()) {
        SetNull(step);
        return;
    }
    StoreValue<T>(step.result, static_cast<T>(exact));
}

// The smallest value has no negation in its type: NULL, as for every other overflow.
template <class T> void NegateIntegerStep(QFieldExecElem& step) {
    const T value = ValueAs<T>(step.operand1);
    if (value == std::numeric_limits<T>::min()) {
        SetNull(step);
        return;
    }
    StoreValue<T>(step.result, static_cast<T>(-value));
}

void NegateFloatStep(QFieldExecElem& step) {
    StoreValue<double>(step.result, -ValueAs<double>(step.operand1));
}

// Date-time arithmetic: dates count days, times and time stamps milliseconds; a number added to
// a time or a time stamp counts days.
constexpr double kDay = MS_PER_DAY;

// Keeps the low 32 bits, so a sum past the range wraps around: 2147483647 + 1 becomes -2147483648.
// The conversions go through unsigned types because signed overflow in the addition itself would
// be undefined. This differs from TruncateToInt32, which clamps.
std::int32_t Wrap32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

template <bool Subtract, class N> void DateNumberStep(QFieldExecElem& step) {
    const std::int64_t date = ValueAs<std::int32_t>(step.operand1);
    std::int64_t days = 0;
    if constexpr (std::is_same_v<N, double>) {
        // A fractional day count is cut to whole days before it is applied, so adding 1.9 to a
        // date moves it by 1 day.
        days = TruncateToInt32(ValueAs<double>(step.operand2));
    } else {
        days = ValueAs<N>(step.operand2);
    }
    StoreValue<std::int32_t>(step.result, Wrap32(Subtract ? date - days : date + days));
}

// Serves the number-first order of an addition; the operands swap roles, but the fraction is
// dropped as in DateNumberStep.
void NumberDateStep(QFieldExecElem& step) {
    const std::int64_t days = TruncateToInt32(ValueAs<double>(step.operand1));
    StoreValue<std::int32_t>(step.result, Wrap32(days + ValueAs<std::int32_t>(step.operand2)));
}

template <bool Subtract, class N> void TimeNumberStep(QFieldExecElem& step) {
    const std::int64_t time = ValueAs<std::int32_t>(step.operand1);
    if constexpr (std::is_same_v<N, double>) {
        // The number is scaled to milliseconds before anything is cut off, so parts of a day
        // count: 0.5 moves a time by 43,200,000 ms.
        const double moved = ValueAs<double>(step.operand2) * kDay;
        const double sum =
            Subtract ? static_cast<double>(time) - moved : static_cast<double>(time) + moved;
        StoreValue<std::int32_t>(step.result, TruncateToInt32(sum));
    } else {
        // The product needs 64 bits, since 25 days are already 2,160,000,000 ms. Added to time 0,
        // an integer 25 wraps to -2,134,967,296, while 25.0 in the branch above is clamped to
        // 2147483647.
        const std::int64_t moved = std::int64_t{ValueAs<N>(step.operand2)} * MS_PER_DAY;
        StoreValue<std::int32_t>(step.result, Wrap32(Subtract ? time - moved : time + moved));
    }
}

void NumberTimeStep(QFieldExecElem& step) {
    const double sum = ValueAs<std::int32_t>(step.operand2) + ValueAs<double>(step.operand1) * kDay;
    StoreValue<std::int32_t>(step.result, TruncateToInt32(sum));
}

// Time stamps stay doubles throughout, so the sum is neither wrapped nor clamped, and fractions of
// a day and of a millisecond are kept.
template <bool Subtract, class N> void StampNumberStep(QFieldExecElem& step) {
    const double stamp = ValueAs<double>(step.operand1);
    const double moved = static_cast<double>(ValueAs<N>(step.operand2)) * kDay;
    StoreValue<double>(step.result, Subtract ? stamp - moved : stamp + moved);
}

void NumberStampStep(QFieldExecElem& step) {
    StoreValue<double>(step.result,
                       ValueAs<double>(step.operand1) * kDay + ValueAs<double>(step.operand2));
}

void DaysBetweenStep(QFieldExecElem& step) {
    const std::int64_t a = ValueAs<std::int32_t>(step.operand1);
    const std::int64_t b = ValueAs<std::int32_t>(step.operand2);
    // The difference is wrapped to 32 bits and then stored as a double, so the result of this step
    // must be read as a float and not as a date or an integer.
    StoreValue<double>(step.result, static_cast<double>(Wrap32(a - b)));
}

// The step of a comparison for one of the integer-like or float-like types.
template <class T> EvalFunc CompareFor(OperatorCode op) {
    switch (op) {
    case O::kEq:
        return CompareStep<Rel::kEq, T>;
    case O::kNe:
        return CompareStep<Rel::kNe, T>;
    case O::kLt:
        return CompareStep<Rel::kLt, T>;
    case O::kLe:
        return CompareStep<Rel::kLe, T>;
    case O::kGt:
        return CompareStep<Rel::kGt, T>;
    case O::kGe:
        return CompareStep<Rel::kGe, T>;
    default:
        return nullptr;
    }
}

EvalFunc CompareBcdFor(OperatorCode op) {
    switch (op) {
    case O::kEq:
        return CompareBcdStep<Rel::kEq>;
    case O::kNe:
        return CompareBcdStep<Rel::kNe>;
    case O::kLt:
        return CompareBcdStep<Rel::kLt>;
    case O::kLe:
        return CompareBcdStep<Rel::kLe>;
    case O::kGt:
        return CompareBcdStep<Rel::kGt>;
    case O::kGe:
        return CompareBcdStep<Rel::kGe>;
    default:
        return nullptr;
    }
}

EvalFunc CompareBytesFor(OperatorCode op) {
    switch (op) {
    case O::kEq:
        return CompareBytesStep<Rel::kEq>;
    case O::kNe:
        return CompareBytesStep<Rel::kNe>;
    case O::kLt:
        return CompareBytesStep<Rel::kLt>;
    case O::kLe:
        return CompareBytesStep<Rel::kLe>;
    case O::kGt:
        return CompareBytesStep<Rel::kGt>;
    case O::kGe:
        return CompareBytesStep<Rel::kGe>;
    default:
        return nullptr;
    }
}

template <class T> EvalFunc IntegerArith(OperatorCode op) {
    switch (op) {
    case O::kAdd:
        return IntegerStep<Arith::kAdd, T>;
    case O::kSubtract:
        return IntegerStep<Arith::kSub, T>;
    case O::kMultiply:
        return IntegerStep<Arith::kMul, T>;
    case O::kDivide:
        return IntegerStep<Arith::kDiv, T>;
    default:
        return nullptr;
    }
}

EvalFunc FloatArith(OperatorCode op) {
    switch (op) {
    case O::kAdd:
        return FloatStep<Arith::kAdd>;
    case O::kSubtract:
        return FloatStep<Arith::kSub>;
    case O::kMultiply:
        return FloatStep<Arith::kMul>;
    case O::kDivide:
        return FloatStep<Arith::kDiv>;
    default:
        return nullptr;
    }
}

EvalFunc BcdArith(OperatorCode op) {
    switch (op) {
    case O::kAdd:
        return BcdStep<Arith::kAdd>;
    case O::kSubtract:
        return BcdStep<Arith::kSub>;
    case O::kMultiply:
        return BcdStep<Arith::kMul>;
    case O::kDivide:
        return BcdStep<Arith::kDiv>;
    default:
        return nullptr;
    }
}

// The selection table: a cell by operator and first operand type.
EvalFunc TableCell(OperatorCode op, std::uint32_t t1) {
    // LIKE, IN, ANY and ALL are kept out because the comparison selectors have no step for them.
    // For number types they then fall to the arithmetic selectors, which return nullptr for them
    // too.
    const bool comparison = ClassOf(op) == OperatorClass::kComparison && op != O::kLike &&
                            op != O::kIn && op != O::kAny && op != O::kAll;
    switch (t1) {
    case FLD_ZSTRING:
        if (op == O::kAdd) return ConcatenateStep;
        return comparison ? CompareBytesFor(op) : nullptr;
    case FLD_DATE:
        // Subtracting two dates is the one arithmetic operation on a pair of like date-time types;
        // the remaining cells of these types hold comparisons only.
        if (op == O::kSubtract) return DaysBetweenStep;
        return comparison ? CompareFor<std::int32_t>(op) : nullptr;
    case FLD_TIME:
        return comparison ? CompareFor<std::int32_t>(op) : nullptr;
    case FLD_TIMESTAMP:
        return comparison ? CompareFor<double>(op) : nullptr;
    case FLD_BOOL:
        if (op == O::kAnd) return AndStep;
        if (op == O::kOr) return OrStep;
        if (op == O::kNot) return NotStep;
        // Booleans can be tested for equality but have no order, so the four ordering relations
        // give nullptr.
        if (op == O::kEq) return CompareStep<Rel::kEq, std::int32_t>;
        if (op == O::kNe) return CompareStep<Rel::kNe, std::int32_t>;
        return nullptr;
    case FLD_INT16:
        return comparison ? CompareFor<std::int16_t>(op) : IntegerArith<std::int16_t>(op);
    case FLD_INT32:
        return comparison ? CompareFor<std::int32_t>(op) : IntegerArith<std::int32_t>(op);
    case FLD_FLOAT:
        return comparison ? CompareFor<double>(op) : FloatArith(op);
    case FLD_BCD:
        return comparison ? CompareBcdFor(op) : BcdArith(op);
    default:
        return nullptr;
    }
}

// Date-time and number pairs of ADD and SUB.
EvalFunc MixedDateTimeStep(OperatorCode op, std::uint32_t t2, std::uint32_t t1) {
    if (op != O::kAdd && op != O::kSubtract) return nullptr;
    const bool sub = op == O::kSubtract;
    switch (t1) {
    case FLD_DATE:
        if (t2 == FLD_INT16)
            return sub ? DateNumberStep<true, std::int16_t> : DateNumberStep<false, std::int16_t>;
        if (t2 == FLD_INT32)
            return sub ? DateNumberStep<true, std::int32_t> : DateNumberStep<false, std::int32_t>;
        if (t2 == FLD_FLOAT)
            return sub ? DateNumberStep<true, double> : DateNumberStep<false, double>;
        return nullptr;
    case FLD_TIME:
        if (t2 == FLD_INT16)
            return sub ? TimeNumberStep<true, std::int16_t> : TimeNumberStep<false, std::int16_t>;
        if (t2 == FLD_INT32)
            return sub ? TimeNumberStep<true, std::int32_t> : TimeNumberStep<false, std::int32_t>;
        if (t2 == FLD_FLOAT)
            return sub ? TimeNumberStep<true, double> : TimeNumberStep<false, double>;
        return nullptr;
    case FLD_TIMESTAMP:
        if (t2 == FLD_INT16)
            return sub ? StampNumberStep<true, std::int16_t> : StampNumberStep<false, std::int16_t>;
        if (t2 == FLD_INT32)
            return sub ? StampNumberStep<true, std::int32_t> : StampNumberStep<false, std::int32_t>;
        if (t2 == FLD_FLOAT)
            return sub ? StampNumberStep<true, double> : StampNumberStep<false, double>;
        return nullptr;
    case FLD_FLOAT:
        // With the number on the left only addition has a meaning: a number plus a date is a date,
        // but a number minus a date has no step.
        if (sub) return nullptr;
        if (t2 == FLD_DATE) return NumberDateStep;
        if (t2 == FLD_TIME) return NumberTimeStep;
        if (t2 == FLD_TIMESTAMP) return NumberStampStep;
        return nullptr;
    default:
        return nullptr;
    }
}

} // namespace

EvalFunc SelectCollatedCompare(OperatorCode op) {
    switch (op) {
    case O::kEq:
        return CompareCollatedStep<Rel::kEq>;
    case O::kNe:
        return CompareCollatedStep<Rel::kNe>;
    case O::kLt:
        return CompareCollatedStep<Rel::kLt>;
    case O::kLe:
        return CompareCollatedStep<Rel::kLe>;
    case O::kGt:
        return CompareCollatedStep<Rel::kGt>;
    case O::kGe:
        return CompareCollatedStep<Rel::kGe>;
    default:
        return nullptr;
    }
}

// These declarations must stay outside the unnamed namespace, where they would name separate
// functions internal to this source.
void LikeOnceStep(QFieldExecElem& step);
void LikePerRowStep(QFieldExecElem& step);
void FormattedMemoLikeStep(QFieldExecElem& step);

// The order of the tests matters, because each one relies on the earlier ones having taken their
// cases out. The result depends only on the node, the types and the owner's language driver, not
// on row values.
EvalFunc SelectOperatorStep(const QExpr& node, std::uint32_t t2, std::uint32_t t1,
                            const QTableExpr* owner) {
    const bool collating = IsCollating(owner);
    const OperatorCode op = node.op;
    if (IsPhysicalType(t1)) return nullptr;
    // Taken before the type tests because it reads only the indicator and so works for every type
    // that gets this far, memos included.
    if (op == O::kIsNull) return IsNullStep;
    if (op == O::kNegate) {
        if (t1 == FLD_FLOAT) return NegateFloatStep;
        if (t1 == FLD_INT16) return NegateIntegerStep<std::int16_t>;
        if (t1 == FLD_INT32) return NegateIntegerStep<std::int32_t>;
    }
    // From here on a memo as first operand gets its LIKE step whatever the operator is, which is
    // why IS NULL has to be handled above.
    if (t1 == kTypeMemo) return MemoLikeStep;
    if (t1 == kTypeFormattedMemo) return FormattedMemoLikeStep;
    if (op == O::kLike && t2 == t1) {
        // If Operand(1) references anything, its value may differ between rows and the per-row
        // step is used; a pattern without references can be dealt with once.
        return node.Operand(1)->referenced.Count() > 0 ? LikePerRowStep : LikeOnceStep;
    }
    // A second type of 0 covers operators with a single operand, such as NOT, which share the
    // table with pairs of equal types.
    if (t2 == t1 || t2 == 0) {
        if (t1 == FLD_ZSTRING && collating) {
            // SelectCollatedCompare knows only the six relations, so concatenation of collating
            // strings gets nullptr here and falls through to the table.
            if (EvalFunc collated = SelectCollatedCompare(op)) return collated;
        }
        return TableCell(op, t1);
    }
    // Only pairs of different types arrive here; a date minus a date has already been answered by
    // the table.
    if (EvalFunc mixed = MixedDateTimeStep(op, t2, t1)) return mixed;
    if (t1 == FLD_BOOL && t2 == FLD_ZSTRING) {
        if (op == O::kEq) return BoolStringStep<true>;
        if (op == O::kNe) return BoolStringStep<false>;
    }
    if (t1 == FLD_ZSTRING && t2 == FLD_BOOL) {
        if (op == O::kEq) return StringBoolStep<true>;
        if (op == O::kNe) return StringBoolStep<false>;
    }
    return nullptr;
}

NullCheck SelectNullCheck(const QExpr& node) {
    // IS NULL goes without a pre-check, since a check would make the result NULL in exactly the
    // case the operator has to answer with true.
    if (node.op == O::kIsNull) return nullptr;
    if (ClassOf(node.op) == OperatorClass::kComparison) {
        return node.op == O::kNe && node.nullEqual != 0 ? GroupBreakCheck : ComparisonCheck;
    }
    // The larger of the declared arity and the actual child count decides, so a node declared with
    // one operand but holding two children still has both tested for null.
    std::uint16_t operands = node.arity;
    if (node.children.Count() > operands) {
        operands = node.children.Count();
    }
    return operands <= 1 ? OneOperandCheck : TwoOperandCheck;
}

} // namespace sqlengine
