// Equi-joins of two cursors into an existing destination. The right side is held in memory,
// grouped by key, and the left side streams past it; or, where one side is small and the other
// is a desktop cursor read in the order of an index that leads with its join keys, that side is
// found by key in that index instead of read whole. A side read whole is read through its
// cursor's entries, so that filters, field maps and layers on it hold. The answer's rows are
// built in place and appended a block at a time.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "batchmove.h"
#include "filterexpr.h"
#include "keys.h"

namespace ulx {
namespace {

using Value = FilterExpression::Value;
using Kind = FilterExpression::Kind;
using Key = std::vector<Value>;

// A total order on keys for grouping: by kind first, so that values of different kinds never
// compare equal, then by value, strings under the left side's collation.
struct KeyLess {
    void* ld;
    bool operator()(const Key& a, const Key& b) const {
        for (std::size_t i = 0; i < a.size(); ++i)
            if (int c = Compare(a[i], b[i])) return c < 0;
        return false;
    }
    int Compare(const Value& a, const Value& b) const {
        if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
        if (a.kind == Kind::kText)
            return Collate(ld, a.text.data(), a.text.size(), b.text.data(), b.text.size(), false);
        if (a.kind == Kind::kBytes) return a.text.compare(b.text) < 0 ? -1 : a.text != b.text;
        return a.number < b.number ? -1 : a.number > b.number;
    }
};

// The held records' groups by a key of one number (truth, number, moment or time), in one array
// probed from the number's hash, so that a probe reads a slot or two, not a chain of nodes; a bit
// per hash value in a table a few times the slots' number tells most keys that have no group
// without reading a slot. Keys are equal as KeyLess has them: the same kind and number.
class NumberGroups {
public:
    std::vector<std::size_t>& Add(const Value& v) {
        if (2 * (groups_.size() + 1) > slots_.size()) Grow();
        const std::size_t hash = HashOf(v);
        Slot& slot = slots_[PlaceOf(v, hash)];
        if (slot.group == 0) {
            slot = Slot{v.number, v.kind, static_cast<std::uint32_t>(groups_.size() + 1)};
            Mark(hash);
            groups_.emplace_back();
        }
        return groups_[slot.group - 1];
    }
    const std::vector<std::size_t>* Find(const Value& v) const {
        if (slots_.empty()) return nullptr;
        const std::size_t hash = HashOf(v);
        if (!Marked(hash)) return nullptr;
        const Slot& slot = slots_[PlaceOf(v, hash)];
        return slot.group != 0 ? &groups_[slot.group - 1] : nullptr;
    }
    std::size_t Count() const { return groups_.size(); }

private:
    struct Slot {
        long double number = 0;
        Kind kind = Kind::kNone;
        std::uint32_t group = 0; // 1 + the group's place, 0 for an empty slot
    };
    static constexpr std::size_t kBitsPerSlot = 4;

    static std::size_t HashOf(const Value& v) {
        return std::hash<double>{}(static_cast<double>(v.number));
    }
    // The place of the slot holding v, or of the empty one where it goes.
    std::size_t PlaceOf(const Value& v, std::size_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = hash & mask;
        while (slots_[at].group != 0 &&
               (slots_[at].kind != v.kind || slots_[at].number != v.number))
            at = (at + 1) & mask;
        return at;
    }
    void Mark(std::size_t hash) {
        const std::size_t bit = hash & (bits_.size() * 32 - 1);
        bits_[bit / 32] |= std::uint32_t{1} << (bit % 32);
    }
    bool Marked(std::size_t hash) const {
        const std::size_t bit = hash & (bits_.size() * 32 - 1);
        return (bits_[bit / 32] >> (bit % 32)) & 1;
    }
    void Grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(16, 2 * old.size()), Slot{});
        bits_.assign(slots_.size() * kBitsPerSlot / 32, 0);
        for (const Slot& slot : old) {
            if (slot.group == 0) continue;
            const Value v{slot.kind, false, slot.number, {}};
            slots_[PlaceOf(v, HashOf(v))] = slot;
            Mark(HashOf(v));
        }
    }

    std::vector<Slot> slots_; // a power of two of them, at most half full
    std::vector<std::uint32_t> bits_;
    std::vector<std::vector<std::size_t>> groups_;
};

// Reads one key field of a side in logical form: as the cursor gives it in the logical view,
// converted from the record in a desktop table's physical view.
class KeyField {
public:
    DBIResult Bind(const Side& side, std::uint16_t field) {
        if (field == 0 || field > side.fields.size()) return DBIERR_INVALIDPARAM;
        field_ = field;
        physical_ = side.fields[field - 1];
        if (!side.viewType.empty()) {
            driver_ = DesktopDriverNumber(side.viewType.c_str());
            if (!driver_) return DBIERR_NOTSUPPORTED;
        }
        logical_ = driver_ ? LogicalViewOf(physical_) : physical_;
        if (logical_.type == FLD_BLOB) return DBIERR_INVALIDPARAM; // a BLOB is no key
        value_.resize(std::max<std::size_t>(LogicalLength(logical_), physical_.length) +
                      sizeof(BcdValue));
        return DBIERR_NONE;
    }
    // Whether its values are numbers (truth values, numbers, moments, times), not texts or bytes.
    bool Numeric() const {
        return logical_.type != FLD_ZSTRING && logical_.type != FLD_BYTES &&
               logical_.type != FLD_VARBYTES;
    }
    // The field's value; blank when it holds none (a NaN included, which equals nothing).
    DBIResult Read(CursorObj* c, std::uint8_t* record, Value& v) {
        v = Value{};
        ulxw blank = 0;
        std::fill(value_.begin(), value_.end(), std::uint8_t{0});
        if (driver_) {
            if (IsBlank(driver_, physical_, record)) return DBIERR_NONE;
            ToLogical(physical_, record, value_.data());
        } else {
            if (DBIResult rc = UlxGetField(c, field_, record, value_.data(), &blank)) return rc;
            if (blank) return DBIERR_NONE;
        }
        if (!DecodeLogical(logical_.type, value_.data(), LogicalLength(logical_), v) ||
            std::isnan(static_cast<double>(v.number)))
            v = Value{};
        return DBIERR_NONE;
    }

private:
    std::uint16_t field_ = 0, driver_ = 0;
    FLDDesc physical_{}, logical_{};
    std::vector<std::uint8_t> value_;
};

// Which way a join reads its inputs, and which ways tests let it take.
enum class Method : std::uint32_t { kNone, kStream, kProbeLeft, kProbeRight };
enum class Choice : std::uint32_t { kByCost, kStreamOnly, kProbeWhereExact };
std::atomic<Choice> choice{Choice::kByCost};
std::atomic<Method> lastMethod{Method::kNone};

// A probe costs about as much as reading this many records in order.
constexpr std::size_t kProbeCost = 16;
// The keys found by one call.
constexpr std::size_t kBatch = 1024;

bool ProbeWorthIt(std::size_t probes, std::size_t records) {
    const Choice c = choice.load();
    if (c == Choice::kStreamOnly) return false;
    return c == Choice::kProbeWhereExact || probes <= records / kProbeCost;
}

// How a probe holds a value of a key field: its bytes, or none a record holds (it matches
// nothing), or not alone (a zero of a NUMBER or MONEY field: files written before -0 was stored
// as 0 may hold it as -0 too, a second form of the same value).
enum class KeyForm : std::uint8_t { kBytes, kNone, kTwoForms };

// The stored bytes of a join key's value in a SELVANE key field of the given form, as the
// field would hold it; a value that does not come back the same from the bytes (of another kind
// than the field's, a fraction in a whole number, a number out of range, a text too long for
// the field or one holding NUL) is held by no record, and neither is blank's form.
KeyForm HeldBytes(const FLDDesc& f, const Value& v, std::uint8_t* out) {
    const FLDDesc form = [&] {
        FLDDesc g = f;
        g.offset = 0;
        return g;
    }();
    const FLDDesc logical = LogicalViewOf(form);
    if (v.blank) return KeyForm::kNone;
    std::vector<std::uint8_t> value(LogicalLength(logical) + 1, 0), back(value.size(), 0);
    const auto fits = [&](long double low, long double high, long double x) {
        return x >= low && x <= high;
    };
    switch (logical.type) {
    case FLD_INT16:
        if (!fits(INT16_MIN, INT16_MAX, v.number)) return KeyForm::kNone;
        StoreBytes(value.data(), static_cast<std::int16_t>(v.number));
        break;
    case FLD_INT32:
    case FLD_TIME:
    case FLD_DATE: {
        const long double n = logical.type == FLD_DATE ? v.number / kMsPerDay : v.number;
        if (!fits(INT32_MIN, INT32_MAX, n)) return KeyForm::kNone;
        StoreBytes(value.data(), static_cast<std::int32_t>(n));
        break;
    }
    case FLD_FLOAT:
    case FLD_TIMESTAMP:
        if (!fits(-DBL_MAX, DBL_MAX, v.number)) return KeyForm::kNone;
        StoreBytes(value.data(), static_cast<double>(v.number));
        break;
    case FLD_BOOL:
        StoreBytes(value.data(), std::uint32_t{v.number != 0});
        break;
    case FLD_ZSTRING:
        if (v.text.size() >= value.size()) return KeyForm::kNone;
        std::memcpy(value.data(), v.text.data(), v.text.size());
        break;
    default:
        return KeyForm::kNone;
    }
    const std::uint16_t driver = static_cast<std::uint16_t>(f.type >> 8);
    if (!FromLogical(form, value.data(), out) || IsBlank(driver, form, out)) return KeyForm::kNone;
    ToLogical(form, out, back.data());
    Value w;
    if (!DecodeLogical(logical.type, back.data(), LogicalLength(logical), w) || w.kind != v.kind ||
        w.number != v.number || w.text != v.text)
        return KeyForm::kNone;
    return logical.type == FLD_FLOAT && v.number == 0 ? KeyForm::kTwoForms : KeyForm::kBytes;
}

// Whether an index's order on a SELVANE field of this form holds each value of the join's
// equality under one form, in one place: whole numbers, dates, times, truth values, numbers
// (save zero, which older files may hold as -0 too) and time stamps by their bytes, ALPHA texts
// under a case-sensitive index (whose collation ends in the texts' bytes, as the join's equality
// does).
bool ProbeForm(std::uint16_t type, bool caseInsensitive) {
    switch (type) {
    case 0x101:
        return !caseInsensitive;
    case 0x102: // DATE
    case 0x105: // NUMBER
    case 0x10C: // MONEY
    case 0x10D: // TIME
    case 0x10E: // TIMESTAMP
    case 0x112: // LOGICAL
        return true;
    default:
        return WholeNumberWidth(type) != 0;
    }
}

// Finds one side's records by key straight in the index order its reads follow, one search per
// key, so that a key's records come in the side's own order and its expression filters still
// judge them. Only where the index's equality is the join's (ProbeForm) on the fields leading a
// whole, ascending or descending index, on a cursor read from its start without a range or a
// filter callback.
class IndexProbe {
public:
    IndexProbe() = default;
    IndexProbe(const IndexProbe&) = delete;
    IndexProbe& operator=(const IndexProbe&) = delete;
    ~IndexProbe() { Finish(); }

    // Whether the cursor can be probed on its key fields (in pair order).
    bool Bind(CursorObj* c, const std::uint16_t* keyFields, std::uint16_t keyCount) {
        if (!DesktopReadingOf(c, reading_) || !reading_.ordered || reading_.ranged ||
            !reading_.atStart || reading_.callsOut || reading_.driver != DRIVER_SELVANE)
            return false;
        const IDXDesc& x = reading_.index;
        if (x.subset || x.keyIsExpression || x.fieldCount < keyCount) return false;
        for (std::size_t i = 0; i < sizeof x.descendingFlags / sizeof x.descendingFlags[0]; ++i)
            if (x.descendingFlags[i]) return false;
        pairOf_.assign(keyCount, 0);
        fields_.clear();
        compare_.clear();
        width_ = 0;
        twoForms_ = false;
        std::vector<bool> taken(keyCount, false);
        for (std::uint16_t i = 0; i < keyCount; ++i) {
            const std::uint16_t field = x.keyFields[i];
            const auto pair = static_cast<std::size_t>(
                std::find(keyFields, keyFields + keyCount, field) - keyFields);
            if (pair == keyCount || taken[pair]) return false;
            taken[pair] = true;
            pairOf_[i] = pair;
            if (field == 0 || field > reading_.fields.size()) return false;
            const FLDDesc& f = reading_.fields[field - 1];
            if (!ProbeForm(f.type, x.caseInsensitive != 0)) return false;
            twoForms_ = twoForms_ || f.type == 0x105 || f.type == 0x10C;
            fields_.push_back(f);
            compare_.push_back(CompareRoutineFor(f.type, x.caseInsensitive != 0));
            width_ += f.length;
        }
        CURProps p{};
        if (UlxGetCursorProps(c, &p)) return false;
        ld_ = LangDriverByName(p.langDriver);
        cursor_ = c;
        return true;
    }
    std::size_t Records() const { return reading_.records; }
    // Whether a value may be held under two forms, so that a key is not always one search.
    bool TwoForms() const { return twoForms_; }
    // The bytes of a key's fields in index order, width bytes apiece.
    std::size_t Width() const { return width_; }

    // The key (in pair order) as the index holds it, its fields' bytes appended to out in index
    // order: kNone when no record of the side can hold it, so that none matches it.
    KeyForm Values(const Key& k, std::vector<std::uint8_t>& out) const {
        const std::size_t at = out.size();
        out.resize(at + width_);
        KeyForm held = KeyForm::kBytes;
        std::uint8_t* p = out.data() + at;
        for (std::size_t i = 0; i < pairOf_.size(); p += fields_[i++].length) {
            const KeyForm one = HeldBytes(fields_[i], k[pairOf_[i]], p);
            if (one == KeyForm::kNone) {
                out.resize(at);
                return KeyForm::kNone;
            }
            if (one == KeyForm::kTwoForms) held = one;
        }
        return held;
    }
    // The order of two keys' bytes in the index's order (its direction included).
    int Compare(const std::uint8_t* a, const std::uint8_t* b) const {
        for (std::size_t i = 0; i < fields_.size();
             a += fields_[i].length, b += fields_[i].length, ++i)
            if (const int c = compare_[i](ld_, a, b, fields_[i].length))
                return reading_.index.descending ? -c : c;
        return 0;
    }
    // A blank record to put keys in; before the first Find and before the cursor is read.
    DBIResult Start() {
        CURProps p{};
        if (DBIResult rc = UlxGetCursorProps(cursor_, &p)) return rc;
        record_.assign(p.recordSize, 0);
        if (DBIResult rc = UlxInitRecord(cursor_, record_.data())) return rc;
        started_ = true;
        return DBIERR_NONE;
    }
    // A key, as Values gave its bytes, put behind the keys to find in one call.
    void Put(const std::uint8_t* values, std::vector<std::uint8_t>& keys) const {
        const std::size_t at = keys.size();
        keys.insert(keys.end(), record_.begin(), record_.end());
        for (const FLDDesc& f : fields_) {
            std::memcpy(keys.data() + at + f.offset, values, f.length);
            values += f.length;
        }
    }
    // The records of each key put, in the side's order and layout: key i's up to ends[i].
    DBIResult Find(std::vector<std::uint8_t>& keys, std::vector<std::uint8_t>& records,
                   std::vector<std::size_t>& ends) {
        records.clear();
        ends.clear();
        const std::size_t count = keys.size() / record_.size();
        const auto fields = static_cast<std::uint16_t>(pairOf_.size());
        const bool found = FindDesktopRecords(cursor_, keys.data(), count, fields, records, ends);
        keys.clear();
        return found ? DBIERR_NONE : DBIERR_NOTSUPPORTED;
    }
    std::size_t RecordSize() const { return record_.size(); }

private:
    // The cursor at its end, as a full read leaves it.
    void Finish() {
        if (started_) UlxSetToEnd(cursor_);
    }

    CursorObj* cursor_ = nullptr;
    DesktopReading reading_;
    std::vector<std::size_t> pairOf_; // by index key field, the pair it joins
    std::vector<FLDDesc> fields_;     // the index's key fields, physical, in its order
    std::vector<FieldCompareRoutine> compare_;
    void* ld_ = nullptr;
    std::size_t width_ = 0;
    bool twoForms_ = false;
    std::vector<std::uint8_t> record_;
    bool started_ = false;
};

// The physical layout of a desktop cursor's records, where it has one.
struct Layout {
    bool desktop = false;
    std::uint16_t driver = 0;
    std::vector<FLDDesc> fields;

    explicit Layout(CursorObj* c) { desktop = DesktopRecordLayout(c, driver, fields); }
    // Whether field m of these records moves to field n of to's by its bytes: the same driver
    // and physical form on both sides.
    bool SameForm(std::uint16_t m, const Layout& to, std::uint16_t n) const {
        if (!desktop || !to.desktop || driver != to.driver || m > fields.size() ||
            n > to.fields.size())
            return false;
        return SamePhysicalForm(fields[m - 1], to.fields[n - 1]);
    }
};

// A field moved by its bytes, between records of one physical form.
struct ByteMove {
    FLDDesc from, to;
};

// One input: its view, key fields, and the destination fields its map fills: by their bytes
// where both records have the field in one physical form, else through the cursors' entries.
struct Input {
    Side side;
    std::vector<KeyField> keys;
    std::uint16_t driver = 0;
    std::vector<ByteMove> bytes;
    std::vector<std::unique_ptr<FieldMove>> moves;
    std::vector<std::uint8_t> record;
    bool preserved = false;
    bool blobs = false;

    const std::uint16_t* keyFields = nullptr;

    DBIResult Prepare(CursorObj* c, const std::uint16_t* fields, std::uint16_t keyCount,
                      const Side& to, const Layout& out, std::vector<std::uint16_t> map,
                      std::uint16_t firstOut) {
        if (DBIResult rc = side.Read(c)) return rc;
        keyFields = fields;
        keys.resize(keyCount);
        for (std::uint16_t i = 0; i < keyCount; ++i)
            if (DBIResult rc = keys[i].Bind(side, fields[i])) return rc;
        const Layout in(c);
        driver = in.driver;
        for (std::size_t i = 0; i < map.size(); ++i) {
            const auto n = static_cast<std::uint16_t>(firstOut + i);
            if (map[i] == 0 || map[i] > side.fields.size() || n > to.fields.size())
                return DBIERR_INVALIDPARAM;
            auto move = std::make_unique<FieldMove>(side, map[i], to, n);
            if (DBIResult rc = move->Prepare(side, to, false)) return rc;
            if (in.SameForm(map[i], out, n)) {
                bytes.push_back({in.fields[map[i] - 1], out.fields[n - 1]});
                continue;
            }
            blobs = blobs || move->Blob();
            moves.push_back(std::move(move));
        }
        record.resize(side.props.recordSize);
        return DBIERR_NONE;
    }
    // The record's fields into the destination record, whose fields start blank; none for a
    // missing side.
    DBIResult Fill(std::uint8_t* rec, CursorObj* dst, std::uint8_t* row,
                   std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
        if (!rec) return DBIERR_NONE;
        for (const ByteMove& b : bytes)
            if (!IsBlank(driver, b.from, rec))
                std::memcpy(row + b.to.offset, rec + b.from.offset, b.to.length);
        for (const auto& m : moves)
            if (DBIResult rc = m->Apply(side.cursor, rec, dst, row, in, out)) return rc;
        return DBIERR_NONE;
    }
    // The record's key; false when a part of it is blank, so that it matches nothing.
    DBIResult Key(std::uint8_t* rec, Key& k, bool& matchable) {
        k.resize(keys.size());
        matchable = true;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (DBIResult rc = keys[i].Read(side.cursor, rec, k[i])) return rc;
            matchable = matchable && !k[i].blank;
        }
        return DBIERR_NONE;
    }
    bool OneNumber() const { return keys.size() == 1 && keys[0].Numeric(); }
    // Whether the cursor can be found by key, as probe has it.
    bool Probeable(IndexProbe& probe) const {
        return probe.Bind(side.cursor, keyFields, static_cast<std::uint16_t>(keys.size()));
    }
    // The next record of the cursor; false at its end.
    DBIResult Next(bool& more) {
        const DBIResult rc = UlxGetNextRecord(side.cursor, 0, record.data(), nullptr);
        more = rc == DBIERR_NONE;
        return rc == DBIERR_EOF ? DBIERR_NONE : rc;
    }
    std::size_t ValueSize() const {
        std::size_t n = 0;
        for (const auto& m : moves) n = std::max(n, m->ValueSize());
        return n;
    }
};

// A side's map as given, or all its fields by place without one.
std::vector<std::uint16_t> MapOf(CursorObj* c, std::uint16_t count, const std::uint16_t* map) {
    if (count) return {map, map + count};
    CURProps p{};
    if (UlxGetCursorProps(c, &p)) return {};
    std::vector<std::uint16_t> all(p.fieldCount);
    for (std::uint16_t i = 0; i < p.fieldCount; ++i) all[i] = static_cast<std::uint16_t>(i + 1);
    return all;
}

// The records a full read of the cursor passes at most.
std::size_t RecordCountOf(CursorObj* c) {
    DesktopReading reading;
    if (DesktopReadingOf(c, reading)) return reading.records;
    std::int32_t n = 0;
    return UlxGetRecordCount(c, &n) == DBIERR_NONE && n >= 0 ? static_cast<std::size_t>(n)
                                                             : SIZE_MAX;
}

class Join {
public:
    Join(const Side& to, void* ld)
        : dst_(to.cursor), size_(to.props.recordSize), groups_(KeyLess{ld}),
          rows_(dst_, size_, [this](DBIResult rc, std::uint8_t*) {
              written_ += rc == DBIERR_NONE;
              return rc;
          }) {}

    // The answer's rows written to the destination; written counts those it took.
    DBIResult Run(Input& left, Input& right, std::uint32_t& written) {
        const DBIResult rc = JoinRows(left, right);
        const DBIResult flushed = rows_.Flush(); // the rows made before a failure, as one by one
        written = written_;
        return rc ? rc : flushed;
    }

private:
    DBIResult JoinRows(Input& left, Input& right) {
        blank_.resize(size_);
        if (DBIResult rc = UlxInitRecord(dst_, blank_.data())) return rc;
        blobs_ = left.blobs || right.blobs;
        const std::size_t valueSize = std::max(left.ValueSize(), right.ValueSize());
        in_.resize(valueSize);
        out_.resize(valueSize);
        IndexProbe probe;
        if (!right.preserved && right.Probeable(probe) && !probe.TwoForms() &&
            ProbeWorthIt(RecordCountOf(left.side.cursor), probe.Records()) && !probe.Start()) {
            lastMethod = Method::kProbeRight;
            return ProbeRight(left, right, probe);
        }
        if (DBIResult rc = HoldRight(right)) return rc;
        std::vector<bool> matched(heldCount_, false);
        IndexProbe leftProbe;
        ProbeKeys keys;
        bool probed = false;
        if (!left.preserved && left.Probeable(leftProbe)) {
            bool oneForm = true;
            if (DBIResult rc = SortKeys(right, leftProbe, keys, oneForm)) return rc;
            probed = oneForm && ProbeWorthIt(keys.runs.size(), leftProbe.Records()) &&
                     !leftProbe.Start();
        }
        if (!probed)
            if (DBIResult rc = GroupHeld(left, right)) return rc;
        lastMethod = probed ? Method::kProbeLeft : Method::kStream;
        if (DBIResult rc = probed ? ProbeLeft(left, right, leftProbe, keys, matched)
                                  : StreamLeft(left, right, matched))
            return rc;
        if (right.preserved)
            for (std::size_t r = 0; r < heldCount_; ++r)
                if (!matched[r])
                    if (DBIResult rc = Write(left, nullptr, right, Held(r))) return rc;
        return DBIERR_NONE;
    }

    // Every left record from its position, each with the held rows of its key.
    DBIResult StreamLeft(Input& left, Input& right, std::vector<bool>& matched) {
        Key k;
        for (bool more = true;;) {
            if (DBIResult rc = left.Next(more); rc || !more) return rc;
            bool matchable = false;
            if (DBIResult rc = left.Key(left.record.data(), k, matchable)) return rc;
            const std::vector<std::size_t>* group = matchable ? Group(k) : nullptr;
            if (group)
                for (std::size_t r : *group) {
                    matched[r] = true;
                    if (DBIResult rc = Write(left, left.record.data(), right, Held(r))) return rc;
                }
            else if (left.preserved)
                if (DBIResult rc = Write(left, left.record.data(), right, nullptr)) return rc;
        }
    }
    // The keys of the held rows that a left record can hold, as the left index holds them, and
    // their order in that index's order (equal keys in row order), in runs of one key.
    struct ProbeKeys {
        std::size_t width = 0;
        std::vector<std::uint8_t> values;                      // width bytes apiece, by place
        std::vector<std::uint32_t> rowOf;                      // the held row, by place
        std::vector<std::uint32_t> order;                      // places in key order
        std::vector<std::pair<std::size_t, std::size_t>> runs; // of one key each, in order
        const std::uint8_t* Of(std::size_t place) const { return values.data() + place * width; }
    };
    // oneForm is false when a key's value is held under two forms: the left side is then read
    // whole.
    DBIResult SortKeys(Input& right, const IndexProbe& probe, ProbeKeys& keys, bool& oneForm) {
        keys.width = probe.Width();
        Key k;
        for (std::size_t r = 0; r < heldCount_; ++r) {
            bool matchable = false;
            if (DBIResult rc = right.Key(Held(r), k, matchable)) return rc;
            if (!matchable) continue;
            const KeyForm held = probe.Values(k, keys.values);
            if (held == KeyForm::kTwoForms) {
                oneForm = false;
                return DBIERR_NONE;
            }
            if (held == KeyForm::kBytes) keys.rowOf.push_back(static_cast<std::uint32_t>(r));
        }
        const auto before = [&](std::uint32_t a, std::uint32_t b) {
            const int c = probe.Compare(keys.Of(a), keys.Of(b));
            return c ? c < 0 : a < b;
        };
        keys.order.resize(keys.rowOf.size());
        for (std::uint32_t i = 0; i < keys.order.size(); ++i) keys.order[i] = i;
        std::sort(keys.order.begin(), keys.order.end(), before);
        for (std::size_t at = 0; at < keys.order.size(); ++at) {
            if (at == 0 || probe.Compare(keys.Of(keys.order[at]), keys.Of(keys.order[at - 1])) != 0)
                keys.runs.emplace_back(at, at);
            ++keys.runs.back().second;
        }
        return DBIERR_NONE;
    }
    // For each key of the held rows, in the order of the left index, the left records of that
    // key in their order, each with the held rows of the key in theirs: what a full read of the
    // left side in that order gives, where no left record is to be kept unmatched. The keys are
    // found a batch at a time.
    DBIResult ProbeLeft(Input& left, Input& right, IndexProbe& probe, const ProbeKeys& keys,
                        std::vector<bool>& matched) {
        std::vector<std::uint8_t> wanted, found;
        std::vector<std::size_t> ends;
        std::vector<std::size_t> batch; // runs whose keys were put
        const std::size_t size = probe.RecordSize();
        for (std::size_t run = 0; run < keys.runs.size();) {
            batch.clear();
            for (; run < keys.runs.size() && batch.size() < kBatch; ++run) {
                probe.Put(keys.Of(keys.order[keys.runs[run].first]), wanted);
                batch.push_back(run);
            }
            if (DBIResult rc = probe.Find(wanted, found, ends)) return rc;
            for (std::size_t j = 0; j < batch.size(); ++j) {
                const auto [first, end] = keys.runs[batch[j]];
                for (std::size_t l = j ? ends[j - 1] : 0; l < ends[j]; l += size)
                    for (std::size_t i = first; i < end; ++i) {
                        const std::uint32_t r = keys.rowOf[keys.order[i]];
                        matched[r] = true;
                        if (DBIResult rc = Write(left, found.data() + l, right, Held(r))) return rc;
                    }
            }
        }
        return DBIERR_NONE;
    }
    // Each left record from its position with the right records of its key, found through the
    // right index in their order, where no right record is to be kept unmatched: the right
    // side is never read whole.
    DBIResult ProbeRight(Input& left, Input& right, IndexProbe& probe) {
        Key k;
        std::vector<std::uint8_t> values, keys, found;
        std::vector<std::size_t> ends;
        const std::size_t size = probe.RecordSize();
        for (bool more = true;;) {
            if (DBIResult rc = left.Next(more); rc || !more) return rc;
            bool matchable = false;
            if (DBIResult rc = left.Key(left.record.data(), k, matchable)) return rc;
            found.clear();
            values.clear();
            if (matchable && probe.Values(k, values) == KeyForm::kBytes) { // one form: see JoinRows
                probe.Put(values.data(), keys);
                if (DBIResult rc = probe.Find(keys, found, ends)) return rc;
            }
            for (std::size_t r = 0; r < found.size(); r += size)
                if (DBIResult rc = Write(left, left.record.data(), right, found.data() + r))
                    return rc;
            if (found.empty() && left.preserved)
                if (DBIResult rc = Write(left, left.record.data(), right, nullptr)) return rc;
        }
    }
    // The right side's records from its position in its order, read straight from a desktop
    // table where it is read from its start.
    DBIResult HoldRight(Input& right) {
        const std::size_t size = heldSize_ = right.record.size();
        DesktopReading reading;
        const auto take = [&](const std::uint8_t* rec) {
            held_.insert(held_.end(), rec, rec + size);
        };
        if (!DesktopReadingOf(right.side.cursor, reading) || !reading.atStart ||
            !ReadDesktopRecords(right.side.cursor, take))
            for (bool more = true;;) {
                if (DBIResult rc = right.Next(more)) return rc;
                if (!more) break;
                take(right.record.data());
            }
        heldCount_ = size ? held_.size() / size : 0;
        return DBIERR_NONE;
    }
    // The held records grouped by key; blank keys join no group.
    DBIResult GroupHeld(const Input& left, Input& right) {
        byNumber_ = left.OneNumber() && right.OneNumber();
        Key k;
        for (std::size_t r = 0; r < heldCount_; ++r) {
            bool matchable = false;
            if (DBIResult rc = right.Key(Held(r), k, matchable)) return rc;
            if (matchable) (byNumber_ ? numbers_.Add(k[0]) : groups_[k]).push_back(r);
        }
        return DBIERR_NONE;
    }
    std::uint8_t* Held(std::size_t r) { return held_.data() + r * heldSize_; }
    // The right records whose key equals k, or none.
    const std::vector<std::size_t>* Group(const Key& k) const {
        if (byNumber_) return numbers_.Find(k[0]);
        const auto found = groups_.find(k);
        return found != groups_.end() ? &found->second : nullptr;
    }
    // One destination row, built in the block of rows to append: the left fields, then the
    // right ones; a missing side stays blank. A row with BLOBs is written at once, so that its
    // BLOBs can be let go.
    DBIResult Write(Input& left, std::uint8_t* l, Input& right, std::uint8_t* r) {
        std::uint8_t* row = rows_.Slot();
        std::memcpy(row, blank_.data(), size_);
        DBIResult rc = left.Fill(l, dst_, row, in_, out_);
        if (!rc) rc = right.Fill(r, dst_, row, in_, out_);
        if (!rc) rc = rows_.Add();
        if (!blobs_) return rc;
        if (!rc) rc = rows_.Flush();
        if (left.blobs && l) UlxFreeBlob(left.side.cursor, l, 0);
        if (right.blobs && r) UlxFreeBlob(right.side.cursor, r, 0);
        UlxFreeBlob(dst_, row, 0);
        return rc;
    }

    CursorObj* dst_;
    std::size_t size_;
    std::vector<std::uint8_t> held_; // the right side's records, when held, one after the other
    std::size_t heldSize_ = 0, heldCount_ = 0;
    // A key of one number is grouped by its hash, others in order (texts under the collation).
    bool byNumber_ = false;
    NumberGroups numbers_;
    std::map<Key, std::vector<std::size_t>, KeyLess> groups_;
    std::uint32_t written_ = 0;
    BlockAppend rows_;
    bool blobs_ = false;
    std::vector<std::uint8_t> blank_, in_, out_;
};

} // namespace
} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult)
DbiJoinTables(DbObj*, CursorObj* left, CursorObj* right, const char* leftIndex,
              const char* rightIndex, std::uint32_t leftPreserved, std::uint32_t rightPreserved,
              std::uint16_t keyCount, std::uint16_t* leftKeys, std::uint16_t* rightKeys,
              std::uint16_t leftMapCount, std::uint16_t* leftMap, std::uint16_t rightMapCount,
              std::uint16_t* rightMap, std::uint32_t flags, std::uint32_t append,
              CursorObj* destination, std::uint32_t* written, void* reserved) try {
    if (written) *written = 0;
    if (leftIndex || rightIndex || flags || append != 1 || reserved) return DBIERR_NOTSUPPORTED;
    if (!LiveCursor(left) || !LiveCursor(right) || !LiveCursor(destination) || left == right ||
        destination == left || destination == right)
        return DBIERR_INVALIDPARAM;
    if (keyCount == 0 || !leftKeys || !rightKeys || (leftMapCount && !leftMap) ||
        (rightMapCount && !rightMap))
        return DBIERR_INVALIDPARAM;
    Side to;
    if (DBIResult rc = to.Read(destination)) return rc;
    Input l, r;
    l.preserved = leftPreserved != 0;
    r.preserved = rightPreserved != 0;
    const Layout out(destination);
    const auto lm = MapOf(left, leftMapCount, leftMap);
    if (DBIResult rc = l.Prepare(left, leftKeys, keyCount, to, out, lm, 1)) return rc;
    if (DBIResult rc =
            r.Prepare(right, rightKeys, keyCount, to, out, MapOf(right, rightMapCount, rightMap),
                      static_cast<std::uint16_t>(lm.size() + 1)))
        return rc;
    // The left cursor's collation: its own answer, else the language driver its properties name.
    void* ld = nullptr;
    if (UlxGetCursorLanguageDriver(left, &ld) != DBIERR_NONE)
        ld = LangDriverByName(l.side.props.langDriver);
    Join join(to, ld);
    lastMethod = Method::kNone;
    std::uint32_t count = 0;
    const DBIResult rc = join.Run(l, r, count);
    if (written) *written = count;
    return rc;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxTestChooseJoinMethod(std::uint32_t how) try {
    if (how > static_cast<std::uint32_t>(Choice::kProbeWhereExact)) return DBIERR_INVALIDPARAM;
    choice = static_cast<Choice>(how);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(std::uint32_t) UlxTestLastJoinMethod() try {
    return static_cast<std::uint32_t>(lastMethod.load());
} catch (...) {
    return ExportFaultValue<std::uint32_t>();
}
