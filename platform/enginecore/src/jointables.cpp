// Equi-joins of two cursors into an existing destination. The right side is held in memory,
// grouped by key; the left side streams past it. Both are read only through their cursors'
// entries, so that filters, field maps and layers on them hold.
#include <cmath>
#include <functional>
#include <map>
#include <memory>

#include "batchmove.h"
#include "filterexpr.h"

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

// One input: its view, key fields, and the destination fields its map fills.
struct Input {
    Side side;
    std::vector<KeyField> keys;
    std::vector<std::unique_ptr<FieldMove>> moves;
    std::vector<std::uint8_t> record;
    bool preserved = false;
    bool blobs = false;

    DBIResult Prepare(CursorObj* c, const std::uint16_t* keyFields, std::uint16_t keyCount,
                      const Side& to, std::vector<std::uint16_t> map, std::uint16_t firstOut) {
        if (DBIResult rc = side.Read(c)) return rc;
        keys.resize(keyCount);
        for (std::uint16_t i = 0; i < keyCount; ++i)
            if (DBIResult rc = keys[i].Bind(side, keyFields[i])) return rc;
        for (std::size_t i = 0; i < map.size(); ++i) {
            const std::size_t out = firstOut + i;
            if (map[i] == 0 || map[i] > side.fields.size() || out > to.fields.size())
                return DBIERR_INVALIDPARAM;
            moves.push_back(
                std::make_unique<FieldMove>(side, map[i], to, static_cast<std::uint16_t>(out)));
            if (DBIResult rc = moves.back()->Prepare(side, to, false)) return rc;
            blobs = blobs || moves.back()->Blob();
        }
        record.resize(side.props.recordSize);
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

class Join {
public:
    Join(const Side& to, void* ld) : dst_(to.cursor), to_(to), groups_(KeyLess{ld}) {}

    DBIResult Run(Input& left, Input& right, std::uint32_t& written) {
        record_.resize(to_.props.recordSize);
        const std::size_t valueSize = std::max(left.ValueSize(), right.ValueSize());
        in_.resize(valueSize);
        out_.resize(valueSize);
        byNumber_ = left.OneNumber() && right.OneNumber();
        if (DBIResult rc = HoldRight(right)) return rc;
        std::vector<bool> matched(rows_.size(), false);
        Key k;
        for (;;) {
            DBIResult rc = UlxGetNextRecord(left.side.cursor, 0, left.record.data(), nullptr);
            if (rc == DBIERR_EOF) break;
            if (rc) return rc;
            bool matchable = false;
            if ((rc = left.Key(left.record.data(), k, matchable))) return rc;
            const std::vector<std::size_t>* group = matchable ? Group(k) : nullptr;
            if (group)
                for (std::size_t r : *group) {
                    matched[r] = true;
                    if ((rc = Write(left, left.record.data(), right, rows_[r].data(), written)))
                        return rc;
                }
            else if (left.preserved &&
                     (rc = Write(left, left.record.data(), right, nullptr, written)))
                return rc;
        }
        if (right.preserved)
            for (std::size_t r = 0; r < rows_.size(); ++r)
                if (!matched[r])
                    if (DBIResult rc = Write(left, nullptr, right, rows_[r].data(), written))
                        return rc;
        return DBIERR_NONE;
    }

private:
    // The right side's records in its order, grouped by key; blank keys join no group.
    DBIResult HoldRight(Input& right) {
        Key k;
        for (;;) {
            DBIResult rc = UlxGetNextRecord(right.side.cursor, 0, right.record.data(), nullptr);
            if (rc == DBIERR_EOF) return DBIERR_NONE;
            if (rc) return rc;
            bool matchable = false;
            if ((rc = right.Key(right.record.data(), k, matchable))) return rc;
            rows_.push_back(right.record);
            if (matchable)
                (byNumber_ ? numbers_.Add(k[0]) : groups_[k]).push_back(rows_.size() - 1);
        }
    }
    // The right records whose key equals k, or none.
    const std::vector<std::size_t>* Group(const Key& k) const {
        if (byNumber_) return numbers_.Find(k[0]);
        const auto found = groups_.find(k);
        return found != groups_.end() ? &found->second : nullptr;
    }
    // One destination row: the left fields, then the right ones; a missing side stays blank.
    DBIResult Write(Input& left, std::uint8_t* l, Input& right, std::uint8_t* r,
                    std::uint32_t& written) {
        if (DBIResult rc = UlxInitRecord(dst_, record_.data())) return rc;
        DBIResult rc = Fill(left, l);
        if (!rc) rc = Fill(right, r);
        if (!rc) rc = UlxAppendRecord(dst_, record_.data());
        if (left.blobs && l) UlxFreeBlob(left.side.cursor, l, 0);
        if (right.blobs && r) UlxFreeBlob(right.side.cursor, r, 0);
        if (left.blobs || right.blobs) UlxFreeBlob(dst_, record_.data(), 0);
        written += rc == DBIERR_NONE;
        return rc;
    }
    DBIResult Fill(Input& in, std::uint8_t* rec) {
        if (!rec) return DBIERR_NONE;
        for (const auto& m : in.moves)
            if (DBIResult rc = m->Apply(in.side.cursor, rec, dst_, record_.data(), in_, out_))
                return rc;
        return DBIERR_NONE;
    }

    CursorObj* dst_;
    const Side& to_;
    std::vector<std::vector<std::uint8_t>> rows_;
    // A key of one number is grouped by its hash, others in order (texts under the collation).
    bool byNumber_ = false;
    NumberGroups numbers_;
    std::map<Key, std::vector<std::size_t>, KeyLess> groups_;
    std::vector<std::uint8_t> record_, in_, out_;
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
    const auto lm = MapOf(left, leftMapCount, leftMap);
    if (DBIResult rc = l.Prepare(left, leftKeys, keyCount, to, lm, 1)) return rc;
    if (DBIResult rc =
            r.Prepare(right, rightKeys, keyCount, to, MapOf(right, rightMapCount, rightMap),
                      static_cast<std::uint16_t>(lm.size() + 1)))
        return rc;
    // The left cursor's collation: its own answer, else the language driver its properties name.
    void* ld = nullptr;
    if (UlxGetCursorLanguageDriver(left, &ld) != DBIERR_NONE)
        ld = LangDriverByName(l.side.props.langDriver);
    Join join(to, ld);
    std::uint32_t count = 0;
    const DBIResult rc = join.Run(l, r, count);
    if (written) *written = count;
    return rc;
} catch (...) {
    return ExportFault();
}
