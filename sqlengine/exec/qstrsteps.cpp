// The string, LIKE, BLOB and EXTRACT steps, and the selection of function and EXTRACT steps.
#include <cctype>
#include <cmath>

#include "qeval.h"
#include "qpattern.h"
#include "qtableexpr.h"
#include "ulmex_abi.h"
#include "ulmex_methods.h"

namespace sqlengine {

namespace {

// The bytes of a value viewed as characters. The pointer is writable, so the same helper serves
// operands that are read and results that are filled.
char* Text(const QStepValue& value) {
    return reinterpret_cast<char*>(value.Address());
}

// The characters of a value up to its terminator, at most limit of them.
std::uint32_t LengthWithin(const char* text, std::uint32_t limit) {
    // The search is bounded by limit, so text without a terminator, such as a field filled to its
    // full width, counts as limit characters long.
    const void* end = std::memchr(text, '\0', limit);
    return end != nullptr ? static_cast<std::uint32_t>(static_cast<const char*>(end) - text)
                          : limit;
}

// The bound for a terminator search. A length of 0 stands for an undeclared one, and the
// terminator is then looked for within 65535 bytes.
std::uint32_t Declared(const QStepValue& value) {
    return value.length != 0 ? value.length : 0xFFFF;
}

// The room of a string result for characters: its length less the terminator.
std::uint32_t Room(const QStepValue& result) {
    // The test for 0 keeps the unsigned subtraction from wrapping to a huge room. A length of 11
    // gives room for 10 characters.
    return result.length > 0 ? result.length - 1u : 0u;
}

void PutBool(QFieldExecElem& step, int value) {
    StoreValue<std::int32_t>(step.result, value != 0 ? 1 : 0);
}

// Null when the value has no owning table expression or when that owner has no base cursor; the
// memo and BLOB steps test for this before they touch the table.
CursorObj* BaseCursorOf(const QStepValue& value) {
    const auto* owner = static_cast<const QTableExpr*>(value.owner);
    return owner != nullptr ? owner->baseCursorObject : nullptr;
}

} // namespace

// Joins two strings, with a NULL operand counting as an empty one, and cuts the result to its
// room. With a result length of 6, "abc" and "defg" give room 5, used 3 and more cut from 4 to 2,
// hence "abcde".
void ConcatenateStep(QFieldExecElem& step) {
    const std::uint32_t room = Room(step.result);
    char* out = Text(step.result);
    std::uint32_t used = 0;
    if (!step.operand1.IsNull()) {
        const char* first = Text(step.operand1);
        used = LengthWithin(first, Declared(step.operand1));
        // Keeps used at or below room, on which the unsigned room - used below depends.
        if (used > room) used = room;
        std::memmove(out, first, used);
    }
    if (step.operand2.Present() && !step.operand2.IsNull()) {
        const char* second = Text(step.operand2);
        std::uint32_t more = LengthWithin(second, Declared(step.operand2));
        if (more > room - used) more = room - used;
        std::memmove(out + used, second, more);
        used += more;
    }
    if (step.result.length > 0) out[used] = '\0';
    // Set on every path, since even two NULL operands give an empty string and not NULL.
    step.result.SetIndicator(kValueIndicator);
}

// Builds the pattern on the first run and keeps it in the step. Later runs never read operand2
// again, so this step fits only a pattern that stays the same for all rows; LikePerRowStep serves
// one that changes.
void LikeOnceStep(QFieldExecElem& step) {
    if (step.pattern == nullptr) {
        step.pattern = new QPattern(step.escape, kStringPattern, Text(step.operand2));
    }
    const char* subject = Text(step.operand1);
    PutBool(step, step.pattern->Match(LengthWithin(subject, Declared(step.operand1)),
                                      reinterpret_cast<const std::uint8_t*>(subject)));
}

// Builds the pattern from the current text of operand2 on each run and drops it on return, leaving
// step.pattern untouched.
void LikePerRowStep(QFieldExecElem& step) {
    QPattern pattern(step.escape, kStringPattern, Text(step.operand2));
    const char* subject = Text(step.operand1);
    PutBool(step, pattern.Match(LengthWithin(subject, Declared(step.operand1)),
                                reinterpret_cast<const std::uint8_t*>(subject)));
}

// A memo matches through the cursor that read its record, with the backslash as escape
// character whatever the statement says.
void MemoLikeStep(QFieldExecElem& step) {
    CursorObj* cursor = BaseCursorOf(step.operand1);
    if (cursor == nullptr) {
        PutBool(step, 0);
        return;
    }
    if (step.pattern == nullptr) {
        // The memo's field number takes the place of kStringPattern here, and the pattern is kept
        // for later runs as in LikeOnceStep.
        step.pattern = new QPattern('\\', step.operand1.fieldNumber, Text(step.operand2));
    }
    // recordCell is followed on each run, so the kept pattern is matched against whichever record
    // the cell points to now.
    PutBool(step, step.pattern->MatchBlob(*step.operand1.recordCell, cursor));
}

void FormattedMemoLikeStep(QFieldExecElem& step) {
    PutBool(step, 0);
}

// Holds unless the BLOB's size was read and is above zero. A missing cursor, a failed open and a
// failed size query therefore all count as NULL, as does an empty BLOB.
void BlobIsNullStep(QFieldExecElem& step) {
    CursorObj* cursor = BaseCursorOf(step.operand1);
    std::uint32_t size = 0;
    bool sized = false;
    if (cursor != nullptr) {
        void* record = *step.operand1.recordCell;
        const std::uint16_t field = step.operand1.fieldNumber;
        if (cursor->table->OpenBlob(cursor, record, field, 1) == DBIERR_NONE) {
            // The outcome goes into sized instead of leaving early, so that FreeBlob follows every
            // successful open even when the size query fails.
            sized = cursor->table->GetBlobSize(cursor, record, field, &size) == DBIERR_NONE;
            cursor->table->FreeBlob(cursor, record, field);
        }
    }
    PutBool(step, !sized || size == 0);
}

namespace {

// Converts the shorter of the two lengths in bytes without looking for a terminator. One that lies
// within that count is carried over like any other byte, since tolower leaves 0 unchanged.
void LowerBytesStep(QFieldExecElem& step) {
    const std::uint32_t count =
        step.operand1.length < step.result.length ? step.operand1.length : step.result.length;
    const auto* in = step.operand1.Address();
    auto* out = step.result.Address();
    for (std::uint32_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(std::tolower(in[i]));
    }
}

void UpperBytesStep(QFieldExecElem& step) {
    const char* in = Text(step.operand1);
    char* out = Text(step.result);
    std::uint32_t count = LengthWithin(in, Declared(step.operand1));
    if (count > Room(step.result)) count = Room(step.result);
    for (std::uint32_t i = 0; i < count; ++i) {
        // The cast to unsigned char is needed because toupper is undefined for negative values,
        // which characters above 127 have where char is signed.
        out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(in[i])));
    }
    if (step.result.length > 0) out[count] = '\0';
}

// Changes case by the rules of the step's language driver. The driver works in place, so the
// operand is copied to the result first and stays unchanged itself.
template <bool Upper> void CaseByDriverStep(QFieldExecElem& step) {
    char* out = Text(step.result);
    std::uint32_t count = step.operand1.length;
    if (count > step.result.length) count = step.result.length;
    std::memmove(out, Text(step.operand1), count);
    // The driver calls take no length, so the text must be terminated before them. If "abcd" fills
    // a result of length 4, no terminator lies within the room of 3 and out[3] is overwritten,
    // leaving "abc".
    if (step.result.length > 0) out[LengthWithin(out, Room(step.result))] = '\0';
    if (Upper) {
        OsLdStrToUpper(step.langDriver, out);
    } else {
        OsLdStrToLower(step.langDriver, out);
    }
}

// A blank unless the statement names a character, and then just the first one of operand2. An
// empty operand2 yields the terminator, which equals no character of the text, so nothing is
// trimmed.
char TrimCharacter(const QFieldExecElem& step) {
    if (!step.operand2.Present()) return ' ';
    return Text(step.operand2)[0];
}

// Replaces the trailing trim characters of the result by terminators.
void CutTrailing(char* text, char trim) {
    std::uint32_t length = static_cast<std::uint32_t>(std::strlen(text));
    while (length > 0 && text[length - 1] == trim) text[--length] = '\0';
}

// Skips the leading trim characters, cuts to the room, then removes the trailing ones. "  ab  "
// with room 3 has start 2 and count 4 cut to 3, which copies "ab " and ends as "ab". Text made up
// of trim characters alone gives an empty string.
void TrimBothStep(QFieldExecElem& step) {
    const char trim = TrimCharacter(step);
    const char* in = Text(step.operand1);
    const std::uint32_t length = LengthWithin(in, Declared(step.operand1));
    std::uint32_t start = 0;
    while (start < length && in[start] == trim) ++start;
    std::uint32_t count = length - start;
    if (count > Room(step.result)) count = Room(step.result);
    char* out = Text(step.result);
    std::memmove(out, in + start, count);
    // CutTrailing measures with strlen, so the terminator has to be in place before the call.
    out[count] = '\0';
    CutTrailing(out, trim);
}

void TrimLeadingStep(QFieldExecElem& step) {
    const char trim = TrimCharacter(step);
    const char* in = Text(step.operand1);
    const std::uint32_t length = LengthWithin(in, Declared(step.operand1));
    std::uint32_t start = 0;
    while (start < length && in[start] == trim) ++start;
    std::uint32_t count = length - start;
    if (count > Room(step.result)) count = Room(step.result);
    char* out = Text(step.result);
    std::memmove(out, in + start, count);
    out[count] = '\0';
}

// The cut to the room comes before the trim, so trim characters from the middle of the text can
// become trailing and go too: "ab  cd" with room 4 is copied as "ab  " and ends as "ab".
void TrimTrailingStep(QFieldExecElem& step) {
    const char trim = TrimCharacter(step);
    const char* in = Text(step.operand1);
    std::uint32_t count = LengthWithin(in, Declared(step.operand1));
    if (count > Room(step.result)) count = Room(step.result);
    char* out = Text(step.result);
    std::memmove(out, in, count);
    out[count] = '\0';
    CutTrailing(out, trim);
}

// A start or a count: truncated toward zero and read as an unsigned 16-bit number, so that a
// negative one is a very large one.
std::uint32_t Position16(const QStepValue& value) {
    // For example 2.9 becomes 2, -1 becomes 65535 and 65537 wraps to 1.
    return static_cast<std::uint16_t>(TruncateToInt32(ValueAs<double>(value)));
}

// Copies from a start counted from 1. "abcdef" from 3 for 2 leaves 6 - 2 = 4 characters, cut to 2,
// hence "cd". A start of 0 or one past the text gives an empty string.
void SubstringStep(QFieldExecElem& step, std::uint32_t count) {
    const char* in = Text(step.operand1);
    const std::uint32_t length = LengthWithin(in, Declared(step.operand1));
    const std::uint32_t start = Position16(step.operand2);
    char* out = Text(step.result);
    std::uint32_t copied = 0;
    if (start != 0 && start <= length) {
        copied = length - (start - 1);
        if (copied > count) copied = count;
        if (copied > Room(step.result)) copied = Room(step.result);
        std::memmove(out, in + start - 1, copied);
    }
    if (step.result.length > 0) out[copied] = '\0';
}

void SubstringFromStep(QFieldExecElem& step) {
    // The largest count there is, so only the end of the text and the room of the result limit the
    // copy.
    SubstringStep(step, 0xFFFFFFFFu);
}

void SubstringFromForStep(QFieldExecElem& step) {
    // The third operand is read without a test: SelectFunctionStep chooses this step only for a
    // node with more than two children.
    SubstringStep(step, Position16(*step.Operand3()));
}

void PutFloat(QFieldExecElem& step, double value) {
    StoreValue<double>(step.result, value);
}

// The parts start at zero because the decoding call's return code is not looked at; parts it
// leaves unwritten read as 0.
struct DateParts {
    std::uint16_t month = 0;
    std::uint16_t day = 0;
    std::int16_t year = 0;
};

DateParts DecodeDate(std::int32_t date) {
    DateParts parts;
    DbiDateDecode(date, &parts.month, &parts.day, &parts.year);
    return parts;
}

// The milliseconds count from the start of the minute and so carry the whole seconds as well:
// 12345 stands for 12.345 seconds.
struct TimeParts {
    std::uint16_t hour = 0;
    std::uint16_t minute = 0;
    std::uint16_t milliseconds = 0;
};

TimeParts DecodeTime(std::uint32_t time) {
    TimeParts parts;
    DbiTimeDecode(time, &parts.hour, &parts.minute, &parts.milliseconds);
    return parts;
}

void SplitStamp(double stamp, std::int32_t& date, std::uint32_t& time) {
    date = 0;
    time = 0;
    DbiTimeStampDecode(stamp, &date, &time);
}

// The part is fixed at compile time. Whatever is neither year nor month falls to the day, so
// SelectExtractStep must instantiate this with date parts only.
template <ExtractPart P> void ExtractDateStep(QFieldExecElem& step) {
    const DateParts parts = DecodeDate(ValueAs<std::int32_t>(step.operand1));
    PutFloat(step, P == ExtractPart::kYear    ? parts.year
                   : P == ExtractPart::kMonth ? parts.month
                                              : parts.day);
}

template <ExtractPart P> void ExtractTimeStep(QFieldExecElem& step) {
    const TimeParts parts = DecodeTime(ValueAs<std::uint32_t>(step.operand1));
    // Seconds keep their fraction, which is why the result is a floating-point value for every
    // part.
    PutFloat(step, P == ExtractPart::kHour     ? parts.hour
                   : P == ExtractPart::kMinute ? parts.minute
                                               : parts.milliseconds * 0.001);
}

// Splits the timestamp and decodes just the half that holds the part; if constexpr drops the other
// branch from each instantiation.
template <ExtractPart P> void ExtractStampStep(QFieldExecElem& step) {
    std::int32_t date = 0;
    std::uint32_t time = 0;
    SplitStamp(ValueAs<double>(step.operand1), date, time);
    if constexpr (P == ExtractPart::kYear || P == ExtractPart::kMonth || P == ExtractPart::kDay) {
        const DateParts parts = DecodeDate(date);
        PutFloat(step, P == ExtractPart::kYear    ? parts.year
                       : P == ExtractPart::kMonth ? parts.month
                                                  : parts.day);
    } else {
        const TimeParts parts = DecodeTime(time);
        PutFloat(step, P == ExtractPart::kHour     ? parts.hour
                       : P == ExtractPart::kMinute ? parts.minute
                                                   : parts.milliseconds * 0.001);
    }
}

} // namespace

// Picks the step for a function from its operand types, t1 being that of the first operand; null
// means that no step here fits them.
EvalFunc SelectFunctionStep(const QFuncExpr& node, std::uint32_t t3, std::uint32_t t2,
                            std::uint32_t t1, const QTableExpr* owner) {
    const bool collating = IsCollating(owner);
    // The steps above read logical values, so a first operand of physical type gets none of them.
    if (IsPhysicalType(t1)) return nullptr;
    switch (node.op) {
    case OperatorCode::kSubstring:
        // The start and the count are read as FLOAT; other types are widened first.
        if (t2 != FLD_FLOAT || (node.children.Count() > 2 && t3 != FLD_FLOAT)) return nullptr;
        return node.children.Count() > 2 ? SubstringFromForStep : SubstringFromStep;
    case OperatorCode::kUpper:
        // A collating owner needs its language driver's case rules; otherwise the C library's byte
        // conversion does.
        return collating ? CaseByDriverStep<true> : UpperBytesStep;
    case OperatorCode::kLower:
        return collating ? CaseByDriverStep<false> : LowerBytesStep;
    case OperatorCode::kTrim:
        switch (node.trimMode) {
        // TRIM without a mode trims both ends.
        case TrimMode::kNone:
        case TrimMode::kBoth:
            return TrimBothStep;
        case TrimMode::kLeading:
            return TrimLeadingStep;
        case TrimMode::kTrailing:
            return TrimTrailingStep;
        }
        return nullptr;
    default:
        return nullptr;
    }
}

// Maps a type and a part to the matching instantiation. A part the type does not hold, such as the
// hour of a DATE, gives null.
EvalFunc SelectExtractStep(std::uint32_t type, ExtractPart part) {
    switch (type) {
    case FLD_DATE:
        switch (part) {
        case ExtractPart::kYear:
            return ExtractDateStep<ExtractPart::kYear>;
        case ExtractPart::kMonth:
            return ExtractDateStep<ExtractPart::kMonth>;
        case ExtractPart::kDay:
            return ExtractDateStep<ExtractPart::kDay>;
        default:
            return nullptr;
        }
    case FLD_TIME:
        switch (part) {
        case ExtractPart::kHour:
            return ExtractTimeStep<ExtractPart::kHour>;
        case ExtractPart::kMinute:
            return ExtractTimeStep<ExtractPart::kMinute>;
        case ExtractPart::kSecond:
            return ExtractTimeStep<ExtractPart::kSecond>;
        default:
            return nullptr;
        }
    case FLD_TIMESTAMP:
        switch (part) {
        case ExtractPart::kYear:
            return ExtractStampStep<ExtractPart::kYear>;
        case ExtractPart::kMonth:
            return ExtractStampStep<ExtractPart::kMonth>;
        case ExtractPart::kDay:
            return ExtractStampStep<ExtractPart::kDay>;
        case ExtractPart::kHour:
            return ExtractStampStep<ExtractPart::kHour>;
        case ExtractPart::kMinute:
            return ExtractStampStep<ExtractPart::kMinute>;
        case ExtractPart::kSecond:
            return ExtractStampStep<ExtractPart::kSecond>;
        }
        return nullptr;
    default:
        return nullptr;
    }
}

} // namespace sqlengine
