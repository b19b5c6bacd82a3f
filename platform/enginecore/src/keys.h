// Index keys of desktop tables: comparing records by an index's key fields, and the ordered
// set of records that keeps each index.
#pragma once

#include "btree.h"
#include "tablefile.h"
#include "ulmex_methods.h"

namespace ulx {

struct KeyEntry {
    std::uint32_t id;
    const std::uint8_t* record;
    // In orders whose key fields compare byte by byte (no strings, no text numbers), the key's
    // first eight bytes as a number, so that most comparisons end without reading the record:
    // 0 none, 1 part of the key, 2 all of it.
    std::uint64_t prefix = 0;
    std::uint8_t prefixKind = 0;
};

// The comparison of a desktop field's physical form that its index keys use: strings under the
// language driver given (without regard to case for noCase), text numbers by value, other forms
// byte by byte. Every physical type has one; the routine answers -1, 0 or 1.
FieldCompareRoutine CompareRoutineFor(std::uint16_t type, bool noCase);

// The routine of a physical desktop field (cursor entry 41, driver entry 27), reserved set to
// 0: 0x3001 for a BLOB, which has no order; 0x2702 without a place for the routine.
DBIResult CompareRoutineOf(const FLDDesc& f, ulxw noCase, void** routine, ulxw* reserved);

// Compares the first count key fields of two records (all for 0); a nonzero lastLength limits
// the last counted string field to that many characters. Blank sorts first.
int CompareKeys(const TableSchema& s, const IDXDesc& x, const std::uint8_t* a,
                const std::uint8_t* b, unsigned count = 0, unsigned lastLength = 0);

// A packed key is the first count key fields' physical bytes in key order (all for 0).
void PackKey(const TableSchema& s, const IDXDesc& x, const std::uint8_t* record, std::uint8_t* key);
void UnpackKey(const TableSchema& s, const IDXDesc& x, const std::uint8_t* key, unsigned count,
               std::uint8_t* record);

// A key to search an index order for: a record holding the key, the key fields and the last
// string's length to compare (0 for all), and whether records of an equal key sort before it.
struct KeyProbe {
    const std::uint8_t* record;
    std::uint16_t count = 0, lastLength = 0;
    bool afterEqual = false;
    // As KeyOrder::Probe makes it: the probed key's first bytes in an entry's prefix form, so
    // that most comparisons end without reading the entry's record; 0 bytes for none, kind 2
    // when they are all of the probed key.
    std::uint8_t prefixBytes = 0, prefixKind = 0;
    // When the whole probed key lies in the prefix, whether an entry comes before the probe in
    // its order is one comparison of its prefix with edge (see Before).
    enum class Edge : std::uint8_t { kCompare, kBelow, kAtOrAbove, kAll, kNone };
    Edge edgeKind = Edge::kCompare;
    std::uint64_t prefix = 0;
    std::uint64_t edge = 0;
};
// A range's bounds keep their probes and copy them: a copy this small is a few moves, a larger
// one a string move that costs more than the rest of a range's set-up.
static_assert(sizeof(KeyProbe) <= 32);

// Key order, the record id breaking ties; DESCENDING reverses the whole order. Searches with a
// KeyProbe find where its key lies in the order (LowerBound: the first record not before it).
struct KeyOrder {
    const TableSchema* schema;
    std::size_t index;
    bool operator()(const KeyEntry& a, const KeyEntry& b) const;
    bool operator()(const KeyEntry& a, const KeyProbe& k) const;
    bool operator()(const KeyProbe& k, const KeyEntry& a) const;
    // An entry of this order for a record, with its key prefix where the order has one.
    KeyEntry Entry(std::uint32_t id, const std::uint8_t* record) const;
    // A probe of this order, with its key prefix where the order has one.
    KeyProbe Probe(const std::uint8_t* record, unsigned count = 0, unsigned lastLength = 0,
                   bool afterEqual = false) const;
    // Turns a probe of this order to the other side of its key: afterEqual as given.
    void Reaim(KeyProbe& k, bool afterEqual) const;

private:
    int Compare(const KeyEntry& a, const KeyProbe& k) const; // in the order's direction
};
using IndexOrder = BTree<KeyEntry, KeyOrder>;

// Whether an entry of the probe's order comes before the probe, as the order's comparison says.
inline bool Before(const KeyOrder& order, const KeyEntry& e, const KeyProbe& k) {
    switch (k.edgeKind) {
    case KeyProbe::Edge::kBelow:
        return e.prefix < k.edge;
    case KeyProbe::Edge::kAtOrAbove:
        return e.prefix >= k.edge;
    case KeyProbe::Edge::kAll:
        return true;
    case KeyProbe::Edge::kNone:
        return false;
    default:
        return order(e, k);
    }
}

// The first entry of the order not before the probe, as LowerBound finds it; a probe whose key
// lies whole in the entries' prefixes is searched for without reading a record. Given a place
// of the order near the answer (an earlier one), the search starts there.
inline IndexOrder::Iterator Seek(const IndexOrder& order, const KeyProbe& k,
                                 IndexOrder::Iterator near = {}) {
    return order.PartitionPointNear(near,
                                    [&](const KeyEntry& e) { return Before(order.Order(), e, k); });
}

} // namespace ulx
