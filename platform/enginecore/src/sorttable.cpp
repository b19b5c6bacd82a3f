// Sorting a cursor's records into another table: every record read through the source cursor,
// its sort fields taken in logical form, ordered stably in memory and written by position.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "batchmove.h"
#include "filterexpr.h"
#include "phystypes.h"

namespace ulx {
namespace {

using Value = FilterExpression::Value;
using Kind = FilterExpression::Kind;

constexpr std::uint32_t kOrderDescending = 1;

struct SortField {
    std::uint16_t number;
    bool noCase, descending;
};

// A sort field's value of a source record in logical form, whichever view the cursor shows.
class KeyReader {
public:
    KeyReader(const Side& source, std::uint16_t number)
        : number_(number), view_(source.fields[number - 1]) {}
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;
    ~KeyReader() {
        if (xlt_) DbiCloseFieldXlt(xlt_);
    }
    DBIResult Prepare(const Side& source) {
        logical_ = source.viewType.empty() ? view_ : LogicalViewOf(view_);
        if (logical_.type == FLD_BLOB) return DBIERR_INVALIDPARAM; // a reference has no order
        in_.resize(std::size_t{view_.length} + sizeof(BcdValue));
        out_.resize(std::size_t{logical_.length} + sizeof(BcdValue));
        if (source.viewType.empty()) return DBIERR_NONE;
        return DbiOpenFieldXlt(source.TypeName(), nullptr, &view_, nullptr, nullptr, &logical_,
                               &lost_, &xlt_);
    }
    DBIResult Read(CursorObj* source, const void* record, Value& v) {
        ulxw blank = 0;
        v = Value{};
        if (DBIResult rc =
                UlxGetField(source, number_, const_cast<void*>(record), in_.data(), &blank))
            return rc;
        if (blank) return DBIERR_NONE;
        const std::uint8_t* bytes = in_.data();
        if (xlt_) {
            std::fill(out_.begin(), out_.end(), std::uint8_t{0});
            if (DBIResult rc = DbiTranslateField(xlt_, in_.data(), out_.data())) return rc;
            bytes = out_.data();
        }
        if (!DecodeLogical(logical_.type, bytes, logical_.length, v)) v = Value{};
        return DBIERR_NONE;
    }

private:
    std::uint16_t number_;
    FLDDesc view_, logical_{};
    void* xlt_ = nullptr;
    std::uint32_t lost_ = 0;
    std::vector<std::uint8_t> in_, out_;
};

// -1, 0 or 1 in ascending order, blank first.
int CompareValues(const Value& a, const Value& b, void* ld, bool noCase) {
    if (a.blank || b.blank) return int{b.blank} - int{a.blank};
    if (a.kind == Kind::kText)
        return Collate(ld, a.text.data(), a.text.size(), b.text.data(), b.text.size(), noCase);
    if (a.kind == Kind::kBytes) {
        const int c = a.text.compare(b.text);
        return (c > 0) - (c < 0);
    }
    return (a.number > b.number) - (a.number < b.number);
}

// The first sort key of a record as bytes whose order, where two of them differ, is the order
// of their records: most comparisons of a sort end there, in memory that lies together.
constexpr std::size_t kPrefix = 32;
struct SortEntry {
    std::uint8_t prefix[kPrefix];
    std::uint32_t at; // the record's place
};

void PrefixOf(const Value& v, const SortField& k, void* ld, std::uint8_t* out) {
    std::memset(out, 0, kPrefix);
    if (!v.blank) { // blank first
        out[0] = 1;
        if (v.kind == Kind::kText) {
            CollationPrefix(ld, v.text.data(), v.text.size(), k.noCase, out + 1, kPrefix - 1);
        } else if (v.kind == Kind::kBytes) {
            std::memcpy(out + 1, v.text.data(), std::min(v.text.size(), kPrefix - 1));
        } else {
            const double d = v.number == 0 ? 0.0 : static_cast<double>(v.number); // -0 is 0
            auto bits = std::bit_cast<std::uint64_t>(d);
            bits = bits >> 63 ? ~bits : bits | std::uint64_t{1} << 63; // unsigned order
            for (int i = 0; i < 8; ++i)
                out[1 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
        }
    }
    if (k.descending)
        for (std::size_t i = 0; i < kPrefix; ++i) out[i] = static_cast<std::uint8_t>(~out[i]);
}

struct Sorter {
    std::vector<SortField> keys;
    void* ld = nullptr;
    bool removeDuplicates = false;
    std::size_t recordSize = 0, count = 0;
    std::vector<std::uint8_t> records; // count records back to back
    std::vector<Value> values;         // keys.size() per record
    std::vector<SortEntry> entries;    // one per record

    const std::uint8_t* Record(std::size_t i) const { return records.data() + i * recordSize; }

    int Compare(std::size_t i, std::size_t j) const {
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const int c = CompareValues(values[i * keys.size() + k], values[j * keys.size() + k],
                                        ld, keys[k].noCase);
            if (c) return keys[k].descending ? -c : c;
        }
        return 0;
    }

    // Reads every record of the source; with duplicates removed, a record equal on every key
    // to one read before is dropped as it is read (the first of equal records stays, as a
    // stable sort followed by the removal of the later of equal neighbours keeps it), so that
    // only distinct records are held and sorted.
    DBIResult Load(CursorObj* source, const Side& side) {
        std::vector<std::unique_ptr<KeyReader>> readers;
        for (const SortField& k : keys) {
            readers.push_back(std::make_unique<KeyReader>(side, k.number));
            if (DBIResult rc = readers.back()->Prepare(side)) return rc;
        }
        if (DBIResult rc = UlxSetToBegin(source)) return rc;
        recordSize = side.props.recordSize;
        for (;;) {
            records.resize((count + 1) * recordSize);
            std::uint8_t* record = records.data() + count * recordSize;
            const DBIResult rc = UlxGetNextRecord(source, 0, record, nullptr);
            if (rc == DBIERR_EOF) break;
            if (rc) return rc;
            for (const auto& r : readers) {
                values.emplace_back();
                if (DBIResult bad = r->Read(source, record, values.back())) return bad;
            }
            SortEntry& entry = entries.emplace_back();
            PrefixOf(values[count * keys.size()], keys[0], ld, entry.prefix);
            entry.at = static_cast<std::uint32_t>(count);
            if (removeDuplicates && !KeptAsFirst()) {
                entries.pop_back();
                values.resize(count * keys.size()); // the next record takes its place
            } else {
                ++count;
            }
        }
        records.resize(count * recordSize);
        return DBIERR_NONE;
    }

    // The records' places in sorted order. Records equal on every key have equal prefixes, so
    // that the prefixes never contradict Compare: the order is Compare's.
    std::vector<std::size_t> Order() {
        std::stable_sort(entries.begin(), entries.end(),
                         [this](const SortEntry& a, const SortEntry& b) {
                             if (int c = std::memcmp(a.prefix, b.prefix, kPrefix)) return c < 0;
                             return Compare(a.at, b.at) < 0;
                         });
        std::vector<std::size_t> at;
        at.reserve(entries.size());
        for (const SortEntry& e : entries) at.push_back(e.at);
        return at;
    }

private:
    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    // The places in entries of the records kept, by open addressing on a hash of the prefix:
    // equal records have equal prefixes, Compare decides between those. Its room follows the
    // records kept.
    std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(1024, kEmpty);

    static std::uint64_t HashOf(const SortEntry& e) {
        std::uint64_t words[kPrefix / 8];
        std::memcpy(words, e.prefix, kPrefix);
        std::uint64_t h = 0;
        for (std::uint64_t w : words) h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        return h ^ (h >> 29);
    }

    // The slot of the entry: that of a kept one equal to it, else the empty one it would take.
    std::uint32_t& SlotOf(const SortEntry& entry) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t s = HashOf(entry) & mask;
        while (slots_[s] != kEmpty) {
            const SortEntry& other = entries[slots_[s]];
            if (std::memcmp(other.prefix, entry.prefix, kPrefix) == 0 &&
                Compare(other.at, entry.at) == 0)
                break;
            s = (s + 1) & mask;
        }
        return slots_[s];
    }

    // Whether the last entry is the first of its values (then it is kept in the table).
    bool KeptAsFirst() {
        std::uint32_t& slot = SlotOf(entries.back());
        if (slot != kEmpty) return false;
        slot = static_cast<std::uint32_t>(entries.size() - 1);
        if (entries.size() * 2 > slots_.size()) {
            slots_.assign(slots_.size() * 2, kEmpty);
            for (std::uint32_t k = 0; k < entries.size(); ++k) SlotOf(entries[k]) = k;
        }
        return true;
    }
};

DBIResult SortFields(const Side& side, std::uint16_t count, const std::uint16_t* fields,
                     const std::uint16_t* noCase, const std::uint32_t* orders,
                     std::vector<SortField>& out) {
    const std::size_t n = count ? count : side.fields.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t number = count ? fields[i] : static_cast<std::uint16_t>(i + 1);
        if (number == 0 || number > side.fields.size()) return DBIERR_INVALIDPARAM;
        if (orders && orders[i] > kOrderDescending) return DBIERR_INVALIDPARAM;
        out.push_back({number, noCase && noCase[i] != 0, orders && orders[i] == kOrderDescending});
    }
    return DBIERR_NONE;
}

} // namespace
} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult)
DbiSortTable(DbObj*, const char* srcName, const char* srcType, CursorObj* source,
             const char* sortedName, CursorObj** sortedCursor, CursorObj* destination,
             std::uint16_t fieldCount, std::uint16_t* fields, std::uint16_t* noCase,
             std::uint32_t* orders, void** compareRoutines, std::uint32_t removeDuplicates,
             CursorObj* duplicates, std::uint32_t* count) try {
    if (srcName || srcType || sortedName || sortedCursor || compareRoutines || duplicates)
        return DBIERR_NOTSUPPORTED;
    if (!source || !destination || source == destination || (fieldCount && !fields))
        return DBIERR_INVALIDPARAM;
    Sorter sorter;
    Side side;
    if (DBIResult rc = side.Read(source)) return rc;
    if (DBIResult rc = SortFields(side, fieldCount, fields, noCase, orders, sorter.keys)) return rc;
    sorter.ld = LangDriverByName(side.props.langDriver); // none: ascii
    sorter.removeDuplicates = removeDuplicates != 0;
    if (DBIResult rc = sorter.Load(source, side)) return rc;
    const std::vector<std::size_t> order = sorter.Order();
    std::size_t next = 0;
    MoveOptions o;
    o.next = [&](void* record) {
        if (next == order.size()) return DBIERR_EOF;
        std::memcpy(record, sorter.Record(order[next++]), sorter.recordSize);
        return DBIERR_NONE;
    };
    MoveCounts counts;
    const DBIResult rc = MoveRows(source, destination, o, counts);
    if (count) *count = counts.moved;
    return rc;
} catch (...) {
    return ExportFault();
}
