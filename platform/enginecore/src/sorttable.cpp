// Sorting a cursor's records into another table: every record read once (a desktop cursor's
// straight from its table), its sort fields turned once into one key of bytes whose order is the
// records' order, the (key, record) pairs sorted, and the records written in blocks.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "batchmove.h"
#include "filterexpr.h"
#include "phystypes.h"

namespace ulx {
namespace {

using Slot = FilterExpression::Slot;
using Kind = FilterExpression::Kind;

constexpr std::uint32_t kOrderDescending = 1;

struct SortField {
    std::uint16_t number;
    bool noCase, descending;
};

// A sort field's value of a source record in logical form, whichever view the cursor shows:
// read from the record's bytes where the source is a desktop cursor (its physical fields are
// known), else through the cursor's entry.
class KeyReader {
public:
    KeyReader(const Side& source, std::uint16_t number)
        : number_(number), view_(source.fields[number - 1]) {}
    KeyReader(const KeyReader&) = delete;
    KeyReader& operator=(const KeyReader&) = delete;
    ~KeyReader() {
        if (xlt_) DbiCloseFieldXlt(xlt_);
    }
    // physical: the desktop cursor's physical fields, empty for another cursor.
    DBIResult Prepare(const Side& source, std::uint16_t driver,
                      const std::vector<FLDDesc>& physical) {
        if (!physical.empty()) {
            driver_ = driver;
            physical_ = physical[number_ - 1];
            logical_ = LogicalViewOf(physical_);
        } else {
            logical_ = source.viewType.empty() ? view_ : LogicalViewOf(view_);
        }
        if (logical_.type == FLD_BLOB) return DBIERR_INVALIDPARAM; // a reference has no order
        in_.resize(std::size_t{view_.length} + sizeof(BcdValue));
        out_.resize(std::size_t{logical_.length} + sizeof(BcdValue));
        if (!physical.empty() || source.viewType.empty()) return DBIERR_NONE;
        return DbiOpenFieldXlt(source.TypeName(), nullptr, &view_, nullptr, nullptr, &logical_,
                               &lost_, &xlt_);
    }
    // v's text and bytes are seen in the reader's buffers, until its next read.
    DBIResult Read(CursorObj* source, const std::uint8_t* record, Slot& v) {
        const std::uint8_t* bytes = out_.data();
        if (physical_.type) {
            if (IsBlank(driver_, physical_, record)) return Blank(v);
            if ((physical_.type & 0xFF) == 0) { // as the desktop cursor's entry gives it
                std::fill(out_.begin(), out_.end(), std::uint8_t{0});
                std::memcpy(out_.data(), record + physical_.offset, physical_.length);
            } else {
                ToLogical(physical_, record, out_.data());
            }
        } else {
            ulxw blank = 0;
            if (DBIResult rc = UlxGetField(source, number_, const_cast<std::uint8_t*>(record),
                                           in_.data(), &blank))
                return rc;
            if (blank) return Blank(v);
            bytes = in_.data();
            if (xlt_) {
                std::fill(out_.begin(), out_.end(), std::uint8_t{0});
                if (DBIResult rc = DbiTranslateField(xlt_, in_.data(), out_.data())) return rc;
                bytes = out_.data();
            }
        }
        if (!DecodeLogical(logical_.type, bytes, logical_.length, v)) return Blank(v);
        return DBIERR_NONE;
    }

private:
    static DBIResult Blank(Slot& v) {
        v.blank = true;
        return DBIERR_NONE;
    }
    std::uint16_t number_;
    FLDDesc view_, logical_{}, physical_{};
    std::uint16_t driver_ = 0;
    void* xlt_ = nullptr;
    std::uint32_t lost_ = 0;
    std::vector<std::uint8_t> in_, out_;
};

// Bytes ending a run of any bytes: 0 as 0 1, then 0 0 (the end before any byte, no key the
// beginning of another).
void AppendEnded(const char* bytes, std::size_t size, ByteSink& out) {
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(bytes[i]));
        if (bytes[i] == 0) out.push_back(1);
    }
    out.push_back(0);
    out.push_back(0);
}

// A number as 11 bytes in its order: a class (negative infinity, negative, zero, positive,
// positive infinity, not a number), then the binary exponent and 64 bits of the fraction in
// [0.5, 1), both inverted for a negative number. Exact for every long double; a value a normal
// double holds is taken apart from its bits, as frexp would.
void AppendNumber(long double x, ByteSink& out) {
    std::uint8_t kind = 2;
    int exponent = 0;
    std::uint64_t fraction = 0;
    const auto d = static_cast<double>(x);
    const auto bits = std::bit_cast<std::uint64_t>(d);
    const int biased = static_cast<int>(bits >> 52 & 0x7FF);
    if (std::isnan(x)) {
        kind = 5;
    } else if (std::isinf(x)) {
        kind = x < 0 ? 0 : 4;
    } else if (x != 0) { // -0 is 0
        kind = x < 0 ? 1 : 3;
        if (static_cast<long double>(d) == x && biased != 0 && biased != 0x7FF) {
            exponent = biased - 1022;
            fraction = std::uint64_t{1} << 63 | (bits & ((std::uint64_t{1} << 52) - 1)) << 11;
        } else {
            const long double m = std::frexp(std::fabs(x), &exponent);
            fraction = static_cast<std::uint64_t>(std::ldexp(m, 64));
        }
    }
    auto e = static_cast<std::uint16_t>(exponent + 0x8000);
    if (kind == 1) {
        e = static_cast<std::uint16_t>(~e);
        fraction = ~fraction;
    }
    std::uint8_t bytes[11] = {kind, static_cast<std::uint8_t>(e >> 8),
                              static_cast<std::uint8_t>(e)};
    for (int i = 0; i < 8; ++i) bytes[3 + i] = static_cast<std::uint8_t>(fraction >> (56 - 8 * i));
    out.insert(out.end(), bytes, bytes + sizeof bytes);
}

static_assert(std::numeric_limits<long double>::digits <= 64, "a fraction holds 64 bits");

// A sort field's value appended as key bytes: blank first, then the value's order (texts under
// the language driver's collation), all inverted when the field runs descending. No field's
// bytes are the beginning of another value's of the same field, so that the key bytes of
// several fields, one after another, order the records field by field.
void AppendKey(const Slot& v, const SortField& k, void* ld, ByteSink& out) {
    const std::size_t start = out.size();
    out.push_back(v.blank ? 0 : 1);
    if (!v.blank) {
        if (v.kind == Kind::kText)
            CollationKey(ld, v.text, v.size, k.noCase, out);
        else if (v.kind == Kind::kBytes)
            AppendEnded(v.text, v.size, out);
        else
            AppendNumber(v.number, out);
    }
    if (k.descending)
        for (std::size_t i = start; i < out.size(); ++i)
            out[i] = static_cast<std::uint8_t>(~out[i]);
}

// A record's place and eight bytes of its key from a depth on (zeros past its end), compared as
// one number: most comparisons of the sort end there, in memory that lies together.
struct SortEntry {
    std::uint64_t window;
    std::uint32_t at; // the record's place in reading order
};

struct Sorter {
    std::vector<SortField> keys;
    void* ld = nullptr;
    bool removeDuplicates = false;
    std::size_t recordSize = 0, count = 0;
    std::vector<std::uint8_t> records; // count records back to back
    ByteSink keyBytes;                 // their keys back to back
    std::vector<std::uint32_t> keyAt;  // where each key starts, and the end of the last

    const std::uint8_t* Record(std::size_t i) const { return records.data() + i * recordSize; }

    // Reads every record of the source from its start; with duplicates removed, a record whose
    // key equals one read before is dropped as it is read (the first of equal records stays, as
    // a stable sort followed by the removal of the later of equal neighbours keeps it), so that
    // only distinct records are held and sorted.
    DBIResult Load(CursorObj* source, const Side& side) {
        std::uint16_t driver = 0;
        std::vector<FLDDesc> physical;
        if (!DesktopRecordLayout(source, driver, physical)) physical.clear();
        std::vector<std::unique_ptr<KeyReader>> readers;
        for (const SortField& k : keys) {
            readers.push_back(std::make_unique<KeyReader>(side, k.number));
            if (DBIResult rc = readers.back()->Prepare(side, driver, physical)) return rc;
        }
        recordSize = side.props.recordSize;
        keyAt.assign(1, 0);
        DesktopReading reading;
        if (!physical.empty() && DesktopReadingOf(source, reading)) { // at most these records
            records.reserve(reading.records * recordSize);
            keyAt.reserve(reading.records + 1);
            keyBytes.reserve(reading.records * 12 * keys.size());
        }
        Slot v{};
        DBIResult failed = DBIERR_NONE;
        const auto add = [&](const std::uint8_t* record) {
            for (std::size_t i = 0; i < keys.size() && !failed; ++i)
                if (!(failed = readers[i]->Read(source, record, v)))
                    AppendKey(v, keys[i], ld, keyBytes);
            if (failed) return;
            if (removeDuplicates && !KeptAsFirst()) {
                keyBytes.resize(keyAt.back()); // the next record's key takes its place
                return;
            }
            keyAt.push_back(static_cast<std::uint32_t>(keyBytes.size()));
            records.insert(records.end(), record, record + recordSize);
            ++count;
        };
        if (physical.empty() || !ReadDesktopRecords(source, add)) {
            if (DBIResult rc = UlxSetToBegin(source)) return rc;
            std::vector<std::uint8_t> record(recordSize);
            for (;;) {
                const DBIResult rc = UlxGetNextRecord(source, 0, record.data(), nullptr);
                if (rc == DBIERR_EOF) break;
                if (rc) return rc;
                add(record.data());
                if (failed) break;
            }
        }
        return failed;
    }

    // The records' places in sorted order: by key, then by reading order, which makes the sort
    // stable.
    std::vector<std::uint32_t> Order() const {
        std::vector<SortEntry> entries(count);
        for (std::uint32_t i = 0; i < count; ++i) entries[i].at = i;
        SortFrom(entries.begin(), entries.end(), 0);
        std::vector<std::uint32_t> at;
        at.reserve(count);
        for (const SortEntry& e : entries) at.push_back(e.at);
        return at;
    }

private:
    using EntryIt = std::vector<SortEntry>::iterator;

    std::size_t KeyLength(std::uint32_t i) const { return keyAt[i + 1] - keyAt[i]; }

    // Sorts entries whose keys agree in their first depth bytes: by the next eight, then each run
    // that agrees on those too by the eight after, as long as their keys go on. Keys never begin
    // another key, so a run in which one key ends within the eight bytes holds equal keys.
    void SortFrom(EntryIt first, EntryIt last, std::size_t depth) const {
        if (last - first < 2) return;
        for (;;) {
            for (EntryIt e = first; e != last; ++e) e->window = Window(e->at, depth);
            const bool same = std::all_of(
                first, last, [&](const SortEntry& e) { return e.window == first->window; });
            if (!same) break;
            if (KeyLength(first->at) <= depth + 8) return; // all equal, in reading order
            depth += 8; // a prefix every key shares costs no sort
        }
        SortByWindow(first, last);
        for (EntryIt run = first; run != last;) {
            const EntryIt end = std::find_if(
                run + 1, last, [&](const SortEntry& e) { return e.window != run->window; });
            if (end - run > 1 && KeyLength(run->at) > depth + 8) SortFrom(run, end, depth + 8);
            run = end;
        }
    }

    // Orders entries by window, equal ones staying in the order they have (reading order): a
    // counting pass per byte, the lowest first, over the bytes that differ somewhere.
    void SortByWindow(EntryIt first, EntryIt last) const {
        const auto n = static_cast<std::size_t>(last - first);
        if (n < 64) {
            std::sort(first, last, [](const SortEntry& a, const SortEntry& b) {
                return a.window != b.window ? a.window < b.window : a.at < b.at;
            });
            return;
        }
        std::array<std::array<std::uint32_t, 256>, 8> counts{};
        for (EntryIt e = first; e != last; ++e)
            for (unsigned b = 0; b < 8; ++b) ++counts[b][e->window >> 8 * b & 0xFF];
        spare_.resize(std::max(spare_.size(), n));
        SortEntry* from = &*first;
        SortEntry* to = spare_.data();
        for (unsigned b = 0; b < 8; ++b) {
            std::array<std::uint32_t, 256>& at = counts[b];
            if (at[from->window >> 8 * b & 0xFF] == n) continue; // the same byte everywhere
            std::uint32_t sum = 0;
            for (std::uint32_t& c : at) sum += std::exchange(c, sum);
            for (const SortEntry* e = from; e != from + n; ++e)
                to[at[e->window >> 8 * b & 0xFF]++] = *e;
            std::swap(from, to);
        }
        if (from != &*first) std::copy(from, from + n, first);
    }

    std::uint64_t Window(std::uint32_t i, std::size_t depth) const {
        std::uint64_t w = 0;
        const std::uint8_t* key = keyBytes.data() + keyAt[i];
        const std::size_t length = KeyLength(i);
        for (std::size_t b = 0; b < 8; ++b) w = w << 8 | (depth + b < length ? key[depth + b] : 0);
        return w;
    }

    mutable std::vector<SortEntry> spare_; // the counting passes' other half

    static constexpr std::uint32_t kEmpty = UINT32_MAX;
    // The places of the records kept, by open addressing on a hash of their keys. Its room
    // follows the records kept.
    std::vector<std::uint32_t> slots_ = std::vector<std::uint32_t>(1024, kEmpty);

    // The key of record i (pending: the one just read, behind the last record's).
    std::pair<const std::uint8_t*, std::size_t> Key(std::uint32_t i) const {
        return {keyBytes.data() + keyAt[i],
                keyAt.size() > i + 1 ? KeyLength(i) : keyBytes.size() - keyAt[i]};
    }
    static std::uint64_t HashOf(std::pair<const std::uint8_t*, std::size_t> key) {
        std::uint64_t h = 0xCBF29CE484222325ull;
        for (std::size_t i = 0; i < key.second; ++i) h = (h ^ key.first[i]) * 0x100000001B3ull;
        return h ^ (h >> 29);
    }

    // The slot of record i's key: that of a kept record with the same key, else the empty one
    // it would take.
    std::uint32_t& SlotOf(std::uint32_t i) {
        const auto key = Key(i);
        const std::size_t mask = slots_.size() - 1;
        std::size_t s = HashOf(key) & mask;
        while (slots_[s] != kEmpty) {
            const auto other = Key(slots_[s]);
            if (other.second == key.second && std::memcmp(other.first, key.first, key.second) == 0)
                break;
            s = (s + 1) & mask;
        }
        return slots_[s];
    }

    // Whether the record just read is the first with its key (then it is kept in the table).
    bool KeptAsFirst() {
        const auto pending = static_cast<std::uint32_t>(count);
        std::uint32_t& slot = SlotOf(pending);
        if (slot != kEmpty) return false;
        slot = pending;
        if ((count + 1) * 2 > slots_.size()) {
            keyAt.push_back(static_cast<std::uint32_t>(keyBytes.size()));
            slots_.assign(slots_.size() * 2, kEmpty);
            for (std::uint32_t k = 0; k <= count; ++k) SlotOf(k) = k;
            keyAt.pop_back();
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
    const std::vector<std::uint32_t> order = sorter.Order();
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
