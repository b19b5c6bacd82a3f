#include "qkeyrange.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "qconvert.h"
#include "qerror.h"
#include "qexecstream.h"
#include "qexpr.h"
#include "qindex.h"
#include "qsystem.h"
#include "qtableexpr.h"

namespace sqlengine {

namespace {

using O = OperatorCode;

constexpr std::uint32_t kCursorView = 0x50005;
static_assert(kMaxRangeFields == QIndex::kKeySlots);

bool IsValueLeaf(const QExpr* node) {
    return node->op == O::kConstant || node->op == O::kVariable;
}

// A value a range end can take: a constant, a parameter, or an outer statement's value that a
// correlated subquery reads (set anew at each run).
bool IsBoundLeaf(const QExpr* node) {
    return IsValueLeaf(node) || node->op == O::kCorrVar;
}

// The operator as it reads with the field on the left.
O EffectiveOperator(const QExpr* comparison) {
    if (!IsBoundLeaf(comparison->Operand(0))) return comparison->op;
    switch (comparison->op) {
    case O::kGe:
        return O::kLe;
    case O::kLe:
        return O::kGe;
    case O::kGt:
        return O::kLt;
    case O::kLt:
        return O::kGt;
    default:
        return comparison->op;
    }
}

QPred* Bound(void** bounds, std::uint16_t position) {
    return static_cast<QPred*>(bounds[position]);
}

// A key record, freed with its owner; made once its size is known.
class KeyRecord {
public:
    KeyRecord() = default;
    ~KeyRecord() { FreeMem(bytes_); }
    KeyRecord(const KeyRecord&) = delete;
    KeyRecord& operator=(const KeyRecord&) = delete;
    // Allocates the bytes given; a record of the cursor's layout is made blank (a key of the
    // index's form needs no blanks: only its key fields are read).
    void Make(QTableExpr* expression, std::size_t bytes, bool cursorLayout) {
        bytes_ = static_cast<std::uint8_t*>(AllocZeroed(bytes + 1));
        if (cursorLayout) DbiInitRecord(expression->cursor, bytes_);
    }
    std::uint8_t* Get() const { return bytes_; }

private:
    std::uint8_t* bytes_ = nullptr;
};

const QExpr* BoundLeaf(const QExpr* comparison) {
    return IsBoundLeaf(comparison->Operand(0)) ? comparison->Operand(0) : comparison->Operand(1);
}

// Whether the value the predicate compares its field with bounds the expression's key field:
// a constant only when the field holds it exactly (the writer that found it does goes out, for
// the range to write with); a parameter's or an outer value's is known only when the range is
// set.
bool UsableBound(QTableExpr* expression, const QPred& predicate, const QField& field,
                 const QScalar& value, QKeyWriter** fit) {
    if (field.owner != expression) return false;
    const QExpr* leaf = BoundLeaf(predicate.expression);
    if (leaf->op != O::kConstant) return true;
    if (static_cast<const QConstantExpr*>(leaf)->Constant()->nullLiteral != 0) return false;
    return FitsKeyField(expression, field, value, fit);
}

bool IsBoundOperator(O op) {
    return op == O::kEq || op == O::kGe || op == O::kGt || op == O::kLe || op == O::kLt;
}

// Keeps the bounds of the leading key positions that have one; clears those behind a gap.
std::uint16_t LeadingCount(void** bounds, std::uint16_t keyCount) {
    std::uint16_t count = 0;
    while (count < keyCount && bounds[count] != nullptr) ++count;
    for (std::uint16_t k = count; k < keyCount; ++k) bounds[k] = nullptr;
    return count;
}

// The key field as the cursor lays it out now: the table's own projector of it, which its field
// map placed. A field read through a step above still holds the table's whole record layout
// until that step runs, after the range is set.
const QScalar& KeyPlace(const QTableExpr& expression, const QField& key) {
    for (std::uint16_t i = 0; i < expression.projection.Count(); ++i) {
        const auto* projector = static_cast<const QProjector*>(expression.projection.At(i));
        const QScalar* own = projector->expression->result;
        if (projector->fieldId == key.fieldId && own != nullptr && own->physical != nullptr) {
            return *own;
        }
    }
    return key.value;
}

bool Inclusive(const QPred* first, bool lower) {
    const O op = EffectiveOperator(first->expression);
    return op == O::kEq || op == (lower ? O::kGe : O::kLe);
}

// The key field's value at the start of its cell in a key of the index's own form, of the
// field's physical type.
QScalar KeyCellPlace(const QField& key) {
    QScalar place(key.value);
    place.physical->offset = 0;
    place.TakePhysicalType();
    return place;
}

} // namespace

// Writes one value into its key field's place (in a record of the expression's cursor as the
// cursor lays it out when made, or at the cell of the key field in a key of the index's form)
// through a translation step built once and run at every write, so that the value is read where
// it lies then.
class QKeyWriter : public QAllocated {
public:
    // Writes into the record given, or with none into a cell of its own, of the place's length,
    // until it is retargeted (a fit check's writer). Raises 0x2501.
    QKeyWriter(QTableExpr* expression, QScalar place, const QScalar& value, std::uint8_t* record)
        : cell_(record != nullptr ? record : OwnCell(expression, place)), source_(&value),
          sourceCell_(value.recordCell), placeType_(place.physical->type),
          placeSubType_(place.physical->subType), placeLength_(place.physical->length),
          stream_(expression, 0) {
        place.recordCell = &cell_;
        BuildTranslateStep(&dataLoss_, place, value, stream_);
        if (KeyEqualityIsTheValues(place, value)) {
            keyOffset_ = place.ValueOffset();
            keyLength_ = place.ValueLength();
        }
    }
    QKeyWriter(const QKeyWriter&) = delete;
    QKeyWriter& operator=(const QKeyWriter&) = delete;

    // Whether the key field has a place the value can be written to.
    static bool Writable(const QField& key) { return key.value.physical != nullptr; }
    // Whether the writer was built over the value as it lies now, into a place of the key
    // field's type and length.
    bool Reads(const QScalar& value, const QField& key) const {
        const FLDDesc& place = *key.value.physical;
        return source_ == &value && sourceCell_ == value.recordCell && placeType_ == place.type &&
               placeSubType_ == place.subType && placeLength_ == place.length;
    }
    // Writes into the record at the cell given from now on.
    void Retarget(std::uint8_t* cell) { cell_ = cell; }
    // 1 when the key field now holds the value exactly, else 0. A fit check's writer wrote its
    // constant exactly into a cell of its own: retargeted, it copies those bytes once, and the
    // record keeps them (no later write would change a constant's), so the value is translated
    // once.
    int Write() {
        if (held_) return 1;
        if (own_.Get() != nullptr && cell_ != own_.Get()) {
            std::memcpy(cell_, own_.Get(), placeLength_);
            held_ = true;
            return 1;
        }
        dataLoss_ = 0;
        stream_.Run();
        return dataLoss_ == 0 ? 1 : 0;
    }
    // Whether the keys equal to the one written are exactly the fields whose values equal the
    // value written (not NULL): keys whose bytes are their values, from a value of their type.
    bool WroteExactKey() const {
        const std::uint8_t* key = cell_ + keyOffset_;
        return keyLength_ > 0 && std::any_of(key, key + keyLength_, [](std::uint8_t b) {
                   return b != 0; // a blank is all zero
               });
    }

private:
    std::uint8_t* OwnCell(QTableExpr* expression, const QScalar& place) {
        own_.Make(expression, place.physical->length, false);
        return own_.Get();
    }
    // Whether the index's equality of the key field is the comparison's of the value with it.
    static bool KeyEqualityIsTheValues(const QScalar& key, const QScalar& value) {
        const auto integer = [](std::uint16_t type) {
            return type == FLD_INT16 || type == FLD_INT32;
        };
        const std::uint16_t keyType = key.LogicalType();
        const std::uint16_t valueType = value.LogicalType();
        return ValuesAreTheirBytes(key) &&
               (keyType == valueType || (integer(keyType) && integer(valueType)));
    }

    KeyRecord own_; // the cell a fit check writes into
    std::uint8_t* cell_;
    bool held_ = false; // the record holds the fit check's bytes
    std::uint16_t keyOffset_ = 0;
    std::uint16_t keyLength_ = 0; // 0 where the key field's equality is not the value's
    const QScalar* source_;
    std::uint8_t** sourceCell_;
    std::uint16_t placeType_;
    std::uint16_t placeSubType_;
    std::uint16_t placeLength_;
    std::uint32_t dataLoss_ = 0;
    QExecStream stream_;
};

// One end's key record, the value leaves and key fields of its bound positions (read from its
// predicates once) and the writers of their values, each made at its first use. A cursor that
// takes keys in the index's form has the key fields one after another in the record, where
// they lie in no layout of the cursor's.
struct QRangeKeys::End : QAllocated {
    // Takes over the fit checks' writers kept on the candidate that write this end's values.
    End(QTableExpr* expression, QIndex& candidate, void** bounds, std::uint16_t count, bool lower)
        : count(count), direct(RangeKeysByIndex(*expression)) {
        std::uint16_t offset = 0;
        for (std::uint16_t k = 0; k < count; ++k) {
            const QExpr* comparison = Bound(bounds, k)->expression;
            ComparedValue(comparison, &fields[k]);
            leaves[k] = BoundLeaf(comparison);
            offsets[k] = offset;
            offset = static_cast<std::uint16_t>(offset + KeyFieldBytes(fields[k]));
        }
        // A key of the index's form holds the key fields alone and may be longer than the
        // record the cursor shows.
        record.Make(expression, direct ? offset : expression->cursorProps.recordSize, !direct);
        for (std::uint16_t k = 0; direct && k < count; ++k) {
            TakeFitWriter(k, candidate.fitWriters[k]);
        }
        inclusive = count == 0 || Inclusive(Bound(bounds, 0), lower);
    }
    ~End() {
        for (QKeyWriter* writer : writers) delete writer;
    }
    End(const End&) = delete;
    End& operator=(const End&) = delete;

    // Takes the writer kept at the position (a constant's, checked when the range was chosen);
    // Fill writes with it when it reads the position's value into a place of its key field.
    void TakeFitWriter(std::uint16_t k, QKeyWriter*& kept) {
        if (kept == nullptr) return;
        kept->Retarget(record.Get() + offsets[k]);
        writers[k] = std::exchange(kept, nullptr);
    }
    // Every bound position's value in its key field: the count of leading positions written
    // exactly (a value its field cannot hold ends it, as does an outer value not yet loaded).
    std::uint16_t Fill(QTableExpr* expression) {
        for (std::uint16_t k = 0; k < count; ++k) {
            const QScalar* value = LeafValue(leaves[k]);
            if (value == nullptr || value->recordCell == nullptr || *value->recordCell == nullptr ||
                fields[k] == nullptr || !QKeyWriter::Writable(*fields[k])) {
                return k;
            }
            QKeyWriter*& writer = writers[k];
            if (writer == nullptr || !writer->Reads(*value, *fields[k])) {
                delete writer;
                writer = nullptr;
                writer = direct ? new QKeyWriter(expression, KeyCellPlace(*fields[k]), *value,
                                                 record.Get() + offsets[k])
                                : new QKeyWriter(expression, KeyPlace(*expression, *fields[k]),
                                                 *value, record.Get());
            }
            if (writer->Write() == 0) return k;
        }
        return count;
    }
    // The bytes of a key field in a key of the index's form (none for a field without a place,
    // where filling stops).
    static std::size_t KeyFieldBytes(const QField* field) {
        return field != nullptr && QKeyWriter::Writable(*field) ? field->value.physical->length : 0;
    }
    // Whether the keys equal to the first count positions' last written are exactly the records
    // whose fields equal those values.
    bool WroteExactKeys(std::uint16_t written) const {
        return std::all_of(writers, writers + written,
                           [](const QKeyWriter* writer) { return writer->WroteExactKey(); });
    }

    KeyRecord record;
    std::uint16_t count; // the bound positions
    bool direct;         // the record is a key of the index's form
    bool inclusive;      // as the first position's predicate bounds the end
    const QExpr* leaves[kMaxRangeFields] = {};
    QField* fields[kMaxRangeFields] = {};
    std::uint16_t offsets[kMaxRangeFields] = {}; // of the key fields in a key of the index's form
    QKeyWriter* writers[kMaxRangeFields] = {};
};

QRangeKeys::QRangeKeys(QTableExpr* expression) : expression_(expression) {
    QIndex& chosen = *expression->chosenIndex;
    // Ends bounded by the same equalities share one key record.
    sameEnds_ =
        chosen.hasLow != 0 && chosen.hasHigh != 0 && chosen.lowFields == chosen.highFields &&
        std::equal(chosen.lowBounds, chosen.lowBounds + chosen.lowFields, chosen.highBounds);
    low_ = new End(expression, chosen, chosen.lowBounds, chosen.hasLow != 0 ? chosen.lowFields : 0,
                   true);
    if (!sameEnds_) {
        try {
            high_ = new End(expression, chosen, chosen.highBounds,
                            chosen.hasHigh != 0 ? chosen.highFields : 0, false);
        } catch (...) {
            delete low_;
            throw;
        }
    }
}

QRangeKeys::~QRangeKeys() {
    delete low_;
    delete high_;
}

void QRangeKeys::Set() {
    QTableExpr* expression = expression_;
    End& high = sameEnds_ ? *low_ : *high_;
    std::uint16_t lowCount = low_->Fill(expression);
    std::uint16_t highCount = sameEnds_ ? lowCount : high.Fill(expression);
    // Equalities written whole, each into a key whose equality is its value's, hold exactly the
    // records the equalities accept.
    exact_ = sameEnds_ && lowCount == low_->count && low_->WroteExactKeys(lowCount);
    lookedUp_ = -1;
    if (lookUp_ && exact_) {
        LookUp(lowCount);
        return;
    }
    // An end written only in part holds keys its remaining bounds would refuse: it opens
    // wider, as far as its first key field allows (the predicates of such a range stay).
    bool lowInclusive = lowCount < low_->count || low_->inclusive;
    bool highInclusive = highCount < high.count || high.inclusive;
    std::uint8_t* lowKey = lowCount > 0 ? low_->record.Get() : nullptr;
    std::uint8_t* highKey = highCount > 0 ? high.record.Get() : nullptr;
    if (expression->chosenIndex->descriptor.descending != 0) {
        std::swap(lowKey, highKey);
        std::swap(lowCount, highCount);
        std::swap(lowInclusive, highInclusive);
    }
    const std::uint32_t direct = low_->direct ? 1 : 0;
    if (DbiSetRange(expression->cursor, direct, lowCount, 0, lowKey, lowInclusive ? 1 : 0,
                    highCount, 0, highKey, highInclusive ? 1 : 0) != DBIERR_NONE) {
        System()->InternalError("SetRange");
    }
    ranged_ = true;
}

void QRangeKeys::LookUp(std::uint16_t count) {
    CursorObj* cursor = expression_->cursor;
    // A range left on the cursor would hide the records outside it from the lookup.
    if (ranged_) {
        if (DbiSetRange(cursor, 0, 0, 0, nullptr, 1, 0, 0, nullptr, 1) != DBIERR_NONE) {
            System()->InternalError("SetRange");
        }
        ranged_ = false;
    }
    const std::uint32_t direct = low_->direct ? 1 : 0;
    lookedUp_ =
        UlxGetRecordForKey(cursor, direct, count, 0, low_->record.Get(), nullptr) == DBIERR_NONE
            ? 1
            : 0;
}

const QScalar* ComparedValue(const QExpr* comparison, QField** field) {
    if (comparison->arity != 2 || comparison->IsLeaf() || comparison->children.Count() < 2) {
        return nullptr;
    }
    const bool valueFirst = IsBoundLeaf(comparison->Operand(0));
    const QExpr* leaf = comparison->Operand(valueFirst ? 0 : 1);
    const QExpr* other = comparison->Operand(valueFirst ? 1 : 0);
    if (!IsBoundLeaf(leaf) || other->op != O::kField) return nullptr;
    *field = static_cast<const QFieldExpr*>(other)->Field();
    return LeafValue(leaf);
}

const QScalar* LeafValue(const QExpr* leaf) {
    if (leaf->op == O::kConstant) {
        return &static_cast<const QConstantExpr*>(leaf)->Constant()->Value();
    }
    if (leaf->op == O::kVariable || leaf->op == O::kCorrVar) {
        return static_cast<const QVariableExpr*>(leaf)->Variable()->value;
    }
    return nullptr;
}

int PutKeyValue(QTableExpr* expression, const QField& key, const QScalar& value,
                std::uint8_t* record) {
    if (!QKeyWriter::Writable(key)) return 0;
    QKeyWriter writer(expression, KeyPlace(*expression, key), value, record);
    return writer.Write();
}

bool FitsKeyField(QTableExpr* expression, const QField& key, const QScalar& value,
                  QKeyWriter** fit) {
    if (!QKeyWriter::Writable(key)) return false;
    std::unique_ptr<QKeyWriter> writer(
        new QKeyWriter(expression, KeyCellPlace(key), value, nullptr));
    if (writer->Write() == 0) return false;
    if (fit != nullptr) *fit = writer.release();
    return true;
}

void FreeFitWriters(QIndex& candidate) {
    for (QKeyWriter*& writer : candidate.fitWriters) delete std::exchange(writer, nullptr);
}

bool RangeKeysByIndex(const QTableExpr& expression) {
    return expression.driverNumber == DRIVER_SELVANE || expression.driverNumber == DRIVER_KOREX;
}

void AssignRangePredicate(QTableExpr* expression, QIndex* candidate, bool firstPass,
                          QPred* predicate) {
    QField* field = nullptr;
    const QScalar* value = ComparedValue(predicate->expression, &field);
    if (value == nullptr) return;
    const O op = EffectiveOperator(predicate->expression);
    std::uint16_t position = 0;
    if (!IsBoundOperator(op) || candidate->KeyPosition(&position, FieldNumber(*field)) == 0) {
        return;
    }
    void** low = candidate->lowBounds;
    void** high = candidate->highBounds;
    if (firstPass != (position == 0)) return;
    if (!firstPass) {
        // A later key field only under one equality on every key field before it, so that the
        // range holds no key its equality would refuse.
        if (op != O::kEq) return;
        for (std::uint16_t k = 0; k < position; ++k) {
            if (low[k] == nullptr || low[k] != high[k] || Bound(low, k)->expression->op != O::kEq) {
                return;
            }
        }
    }
    QKeyWriter* fit = nullptr;
    if (!UsableBound(expression, *predicate, *field, *value, &fit)) return;
    // The writer of the bound placed last at the position is kept for the range to write with.
    const auto keep = [&] {
        delete std::exchange(candidate->fitWriters[position], fit);
        fit = nullptr;
    };
    if (op == O::kEq) {
        low[position] = high[position] = predicate;
        keep();
        return;
    }
    const bool lower = op == O::kGe || op == O::kGt;
    void*& slot = lower ? low[position] : high[position];
    const O strict = lower ? O::kGt : O::kLt;
    const O inclusive = lower ? O::kGe : O::kLe;
    // An inclusive bound replaces the one in place unless that is an equality or strict; a
    // strict bound replaces an inclusive one only. A bound replaced stays a condition.
    const O current = slot != nullptr ? EffectiveOperator(Bound(&slot, 0)->expression) : O::kNone;
    if (slot == nullptr || (op == inclusive && current != O::kEq && current != strict) ||
        (op == strict && current == inclusive)) {
        slot = predicate;
        keep();
    }
    delete fit;
}

void ClearRange(QIndex* candidate) {
    if (candidate->boundPredicates != nullptr) {
        for (std::uint16_t i = 0; i < candidate->boundPredicates->Count(); ++i) {
            auto* predicate = static_cast<QPred*>(candidate->boundPredicates->At(i));
            if (predicate->chosenIndex == candidate) predicate->chosenIndex = nullptr;
        }
        delete candidate->boundPredicates;
        candidate->boundPredicates = nullptr;
    }
    FreeFitWriters(*candidate);
    std::fill(std::begin(candidate->lowBounds), std::end(candidate->lowBounds), nullptr);
    std::fill(std::begin(candidate->highBounds), std::end(candidate->highBounds), nullptr);
    candidate->hasRange = candidate->hasLow = candidate->hasHigh = 0;
    candidate->lowFields = candidate->highFields = 0;
}

QIndex* ChooseRangeIndex(QTableExpr* expression, QSet& predicates, QSet* excluded) {
    if (expression->chosenIndex != nullptr) ClearRange(expression->chosenIndex);
    expression->chosenIndex = nullptr;
    if (expression->indexes == nullptr) return nullptr;
    QSet& candidates = *expression->indexes;
    for (std::uint16_t i = 0; i < candidates.Count(); ++i) {
        ClearRange(static_cast<QIndex*>(candidates.At(i)));
    }
    for (const bool firstPass : {true, false}) {
        for (std::uint16_t p = 0; p < predicates.Count(); ++p) {
            auto* predicate = static_cast<QPred*>(predicates.At(p));
            for (std::uint16_t i = 0; i < candidates.Count(); ++i) {
                AssignRangePredicate(expression, static_cast<QIndex*>(candidates.At(i)), firstPass,
                                     predicate);
            }
        }
    }
    QIndex* chosen = nullptr;
    for (std::uint16_t i = 0; i < candidates.Count(); ++i) {
        auto* candidate = static_cast<QIndex*>(candidates.At(i));
        const std::uint16_t keys = candidate->descriptor.fieldCount < kMaxRangeFields
                                       ? candidate->descriptor.fieldCount
                                       : kMaxRangeFields;
        candidate->lowFields = LeadingCount(candidate->lowBounds, keys);
        candidate->highFields = LeadingCount(candidate->highBounds, keys);
        candidate->hasLow = candidate->lowFields > 0 ? 1 : 0;
        candidate->hasHigh = candidate->highFields > 0 ? 1 : 0;
        candidate->hasRange = candidate->hasLow | candidate->hasHigh;
        if (excluded != nullptr && excluded->Contains(candidate) != 0) continue;
        if (candidate->hasRange != 0 && (chosen == nullptr || candidate->Cost() < chosen->Cost())) {
            chosen = candidate;
        }
    }
    for (std::uint16_t i = 0; i < candidates.Count(); ++i) {
        auto* candidate = static_cast<QIndex*>(candidates.At(i));
        if (candidate != chosen) ClearRange(candidate);
    }
    if (chosen == nullptr) return nullptr;
    chosen->boundPredicates = new QSet;
    const std::uint16_t positions =
        chosen->lowFields > chosen->highFields ? chosen->lowFields : chosen->highFields;
    for (std::uint16_t k = 0; k < positions; ++k) {
        for (void** bounds : {chosen->lowBounds, chosen->highBounds}) {
            if (bounds[k] == nullptr) continue;
            chosen->boundPredicates->AddUnique(bounds[k]);
            Bound(bounds, k)->chosenIndex = chosen;
        }
    }
    expression->chosenIndex = chosen;
    return chosen;
}

bool RangeHasParameter(const QIndex& candidate) {
    if (candidate.boundPredicates == nullptr) return false;
    for (std::uint16_t i = 0; i < candidate.boundPredicates->Count(); ++i) {
        const auto* predicate = static_cast<const QPred*>(candidate.boundPredicates->At(i));
        if (BoundLeaf(predicate->expression)->op != O::kConstant) return true;
    }
    return false;
}

void SetRange(QTableExpr* expression, bool switchIndex, QRangeKeys*& keys) {
    if (expression->chosenIndex == nullptr) return;
    if (keys == nullptr) {
        DbiSetProp(expression->cursor, kCursorView, XLT_LOGICAL);
        if (switchIndex) {
            const IDXDesc& index = expression->chosenIndex->descriptor;
            if (DbiSwitchToIndex(&expression->cursor, index.name, index.tagName, index.indexId,
                                 0) != DBIERR_NONE) {
                System()->InternalError("SwitchToIndex");
            }
            // Key records of the cursor's layout take the record size it reads now; keys of the
            // index's form are as long as their key fields.
            if (!RangeKeysByIndex(*expression)) {
                DbiGetCursorProps(expression->cursor, &expression->cursorProps);
            }
        }
        keys = new QRangeKeys(expression);
    }
    keys->Set();
}

void SetRange(QTableExpr* expression, bool switchIndex) {
    QRangeKeys* keys = nullptr;
    try {
        SetRange(expression, switchIndex, keys);
    } catch (...) {
        delete keys;
        throw;
    }
    delete keys;
}

void ReturnToIndex(QTableExpr* expression, const IDXDesc* index) {
    if (index != nullptr) {
        DbiSwitchToIndex(&expression->cursor, index->name, index->tagName, index->indexId, 0);
    } else {
        DbiSwitchToIndex(&expression->cursor, nullptr, nullptr, 0, 0);
    }
    DbiGetCursorProps(expression->cursor, &expression->cursorProps);
}

void SetEquiRange(QTableExpr* expression, std::uint16_t count, void* record) {
    if (DbiSetRange(expression->cursor, 0, count, 0, record, 1, count, 0, record, 1) !=
        DBIERR_NONE) {
        System()->InternalError("SetEquiRange");
    }
}

int IsEqualityDisjunction(const QExpr* expression, QSet& equalities) {
    if (expression->op != O::kOr || expression->IsLeaf() || expression->children.Count() != 2) {
        return 0;
    }
    const QExpr* a = expression->Operand(0);
    const QExpr* b = expression->Operand(1);
    const bool aOr = a->op == O::kOr;
    const bool bOr = b->op == O::kOr;
    const bool aLeaf = IsFieldEqValue(a) != 0;
    const bool bLeaf = IsFieldEqValue(b) != 0;
    if (!((aOr || aLeaf) && (bOr || bLeaf))) return 0;
    if (aLeaf) equalities.Append(const_cast<QExpr*>(a));
    if (bLeaf) equalities.Append(const_cast<QExpr*>(b));
    if (aOr && IsEqualityDisjunction(a, equalities) == 0) return 0;
    if (bOr && IsEqualityDisjunction(b, equalities) == 0) return 0;
    return 1;
}

QIndex* FindSingleFieldIndex(QTableExpr* table, QSet& equalities) {
    QSet fields;
    for (std::uint16_t i = 0; i < equalities.Count(); ++i) {
        QField* field = nullptr;
        if (ComparedValue(static_cast<const QExpr*>(equalities.At(i)), &field) == nullptr) {
            return nullptr;
        }
        fields.AddUnique(field);
    }
    if (fields.Count() != 1) return nullptr;
    return table->FindIndex(IndexDirection::kAny, fields);
}

QField* InListField(const QExpr* expression) {
    if (expression->op != O::kIn || expression->IsLeaf() || expression->children.Count() != 2) {
        return nullptr;
    }
    const QExpr* tested = expression->Operand(0);
    const QExpr* list = expression->Operand(1);
    if (tested->op != O::kField || list->op != O::kList) {
        return nullptr;
    }
    for (std::uint16_t i = 0; i < list->children.Count(); ++i) {
        if (!IsValueLeaf(list->Operand(i))) return nullptr;
    }
    return static_cast<const QFieldExpr*>(tested)->Field();
}

} // namespace sqlengine
