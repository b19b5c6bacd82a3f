// Addresses in one array, each with a value: open addressing with linear probing, at most half
// full, and erasure by moving the entries after the gap back (no tombstones). An insert or an
// erase allocates nothing but an occasional doubling, which is why the heap keeps its live
// blocks here (AddressSet, no values) and the handle registry its objects' slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ulx {

struct NoValue {};

template <typename Value> class AddressMap {
public:
    static constexpr std::size_t kAbsent = ~std::size_t{0};

    // Whether p is in the set.
    bool Contains(const void* p) const { return Locate(p) != kAbsent; }

    // Where p is, for ValueAt and EraseAt, valid until the set next changes; kAbsent when it is
    // not there (null never is).
    std::size_t Locate(const void* p) const {
        if (!p || slots_.empty()) return kAbsent;
        const std::size_t at = Find(p);
        return slots_[at].key == p ? at : kAbsent;
    }
    Value& ValueAt(std::size_t at) { return slots_[at].value; }

    // Adds p (not null) with its value (no effect when it is there). Throws std::bad_alloc when
    // the array cannot grow, leaving the set as it was.
    void Insert(const void* p, Value value = {}) {
        if (2 * (count_ + 1) > slots_.size()) Grow();
        const std::size_t at = Find(p);
        if (slots_[at].key == p) return;
        slots_[at] = {p, std::move(value)};
        ++count_;
    }

    // Takes p out; false when it was not in the set.
    bool Erase(const void* p) {
        const std::size_t at = Locate(p);
        if (at == kAbsent) return false;
        EraseAt(at);
        return true;
    }

    // Takes out the address at a place Locate answered.
    void EraseAt(std::size_t gap) {
        // Every entry of the run after the gap that its home slot does not place after the gap
        // (cyclically) moves into it, so that each stays reachable from its home.
        for (std::size_t next = (gap + 1) & Mask(); slots_[next].key; next = (next + 1) & Mask()) {
            const std::size_t home = Home(slots_[next].key);
            const bool staysBehind =
                gap < next ? gap < home && home <= next : gap < home || home <= next;
            if (staysBehind) continue;
            slots_[gap] = std::move(slots_[next]);
            gap = next;
        }
        slots_[gap] = {};
        --count_;
    }

    std::size_t Size() const { return count_; }

    // Calls f with every address in the set and its value, in no particular order.
    template <typename F> void ForEachEntry(F&& f) const {
        for (const Entry& e : slots_)
            if (e.key) f(e.key, e.value);
    }
    // Calls f with every address in the set, in no particular order.
    template <typename F> void ForEach(F&& f) const {
        ForEachEntry([&](const void* key, const Value&) { f(key); });
    }

private:
    struct Entry {
        const void* key = nullptr;
        [[no_unique_address]] Value value{};
    };

    std::size_t Mask() const { return slots_.size() - 1; }

    // Fibonacci hashing: the product's top bits, so that addresses a power of two apart spread;
    // in the width of an address, which a 32-bit build multiplies in one instruction.
    std::size_t Home(const void* p) const {
        const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
        if constexpr (sizeof a == 4)
            return static_cast<std::uint32_t>(a * 0x9E3779B9u) >> (32 - bits_);
        else
            return static_cast<std::size_t>((std::uint64_t{a} * 0x9E3779B97F4A7C15u) >>
                                            (64 - bits_));
    }

    // The slot that holds p, or the empty slot where it would go.
    std::size_t Find(const void* p) const {
        std::size_t at = Home(p);
        while (slots_[at].key && slots_[at].key != p) at = (at + 1) & Mask();
        return at;
    }

    void Grow() {
        AddressMap bigger;
        bigger.bits_ = slots_.empty() ? 6 : bits_ + 1;
        bigger.slots_.resize(std::size_t{1} << bigger.bits_);
        for (Entry& e : slots_)
            if (e.key) bigger.slots_[bigger.Find(e.key)] = std::move(e);
        bigger.count_ = count_;
        *this = std::move(bigger);
    }

    std::vector<Entry> slots_;
    std::size_t count_ = 0;
    unsigned bits_ = 0;
};

using AddressSet = AddressMap<NoValue>;

} // namespace ulx
