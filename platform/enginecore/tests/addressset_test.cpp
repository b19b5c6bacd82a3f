// The heap's set of live addresses against std::set: random inserts and erasures over a small
// universe of addresses (so that runs of probes are long, wrap around the array's end and are
// broken by erasures), checked for every address of the universe; the handles' map of
// addresses to values against std::map.
#include "addressset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace {

const void* At(std::uintptr_t a) {
    return reinterpret_cast<const void*>(a);
}

void ExpectSame(const ulx::AddressSet& s, const std::set<const void*>& model,
                const std::vector<const void*>& universe) {
    ASSERT_EQ(s.Size(), model.size());
    for (const void* p : universe) ASSERT_EQ(s.Contains(p), model.count(p) != 0) << p;
    std::set<const void*> seen;
    s.ForEach([&](const void* p) { EXPECT_TRUE(seen.insert(p).second); });
    EXPECT_EQ(seen, model);
}

TEST(AddressSet, RandomInsertsAndErasuresAgreeWithASet) {
    // Block addresses 16 bytes apart, and others a large power of two apart.
    std::vector<const void*> universe;
    for (std::uintptr_t i = 1; i <= 600; ++i) universe.push_back(At(0x10000 + 16 * i));
    for (std::uintptr_t i = 1; i <= 200; ++i) universe.push_back(At(i << 20));
    std::mt19937 random(7);
    for (int round = 0; round < 3; ++round) {
        ulx::AddressSet s;
        std::set<const void*> model;
        for (int step = 0; step < 20000; ++step) {
            const void* p = universe[random() % universe.size()];
            // Grow towards most of the universe, then shrink to nothing.
            const bool insert = step < 12000 ? random() % 4 != 0 : random() % 4 == 0;
            if (insert) {
                s.Insert(p);
                model.insert(p);
            } else {
                ASSERT_EQ(s.Erase(p), model.erase(p) != 0) << p;
            }
            if (step % 997 == 0) ExpectSame(s, model, universe);
        }
        ExpectSame(s, model, universe);
        for (const void* p : universe) ASSERT_EQ(s.Erase(p), model.erase(p) != 0);
        ExpectSame(s, model, universe);
    }
}

TEST(AddressSet, EmptySetAnswersWithoutItsArray) {
    ulx::AddressSet s;
    EXPECT_FALSE(s.Contains(At(16)));
    EXPECT_FALSE(s.Erase(At(16)));
    s.Insert(At(16));
    s.Insert(At(16));
    EXPECT_EQ(s.Size(), 1u);
    EXPECT_TRUE(s.Erase(At(16)));
    EXPECT_FALSE(s.Contains(At(16)));
    EXPECT_FALSE(s.Contains(nullptr)); // never, though every free slot holds it
    s.Insert(At(32));
    EXPECT_FALSE(s.Contains(nullptr));
}

// The values travel with their addresses through growth and the erasures' moves.
TEST(AddressMap, ValuesStayWithTheirAddresses) {
    ulx::AddressMap<std::uintptr_t> m;
    std::map<const void*, std::uintptr_t> model;
    std::mt19937 random(11);
    for (int step = 0; step < 20000; ++step) {
        const std::uintptr_t a = 0x10000 + 16 * (random() % 700);
        if (random() % 3 != 0) {
            m.Insert(At(a), a * 3 + 1);
            model.emplace(At(a), a * 3 + 1);
        } else {
            ASSERT_EQ(m.Erase(At(a)), model.erase(At(a)) != 0);
        }
    }
    ASSERT_EQ(m.Size(), model.size());
    for (const auto& [p, v] : model) {
        const std::size_t at = m.Locate(p);
        ASSERT_NE(at, m.kAbsent) << p;
        EXPECT_EQ(m.ValueAt(at), v);
    }
}

} // namespace
