// The sort keys of texts against the language drivers' own comparison: for random texts over
// letters that differ only by accent or case, by weights alone or not at all, the keys' byte
// order is Collate's order (with and without regard to case), equal keys are texts Collate finds
// equal, and no key begins another.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core.h"

namespace {

int Sign(int v) {
    return (v > 0) - (v < 0);
}

// -1, 0 or 1 by unsigned bytes, a key that begins the other first.
int CompareKeys(const ulx::ByteSink& a, const ulx::ByteSink& b) {
    const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (ia == a.end() || ib == b.end())
        return Sign(int(a.size() > b.size()) - int(a.size() < b.size()));
    return Sign(int(*ia) - int(*ib));
}

bool Begins(const ulx::ByteSink& a, const ulx::ByteSink& b) {
    return a.size() < b.size() && std::equal(a.begin(), a.end(), b.begin());
}

TEST(SortKeys, OrderTextsAsTheirLanguageDriverDoes) {
    // Case pairs, accented letters of code page 1252 and 437, signs and digits, a space.
    const std::string letters = "aAbBez 1-\xe0\xc0\xe9\xc9\x85\x90\x82\xdf\xff\x9f";
    std::mt19937 random(5);
    std::vector<std::string> texts = {"", "a", "A"};
    for (int i = 0; i < 300; ++i) {
        std::string t(random() % 6, ' ');
        for (char& c : t) c = letters[random() % letters.size()];
        texts.push_back(t);
    }
    for (const char* name : {"ascii", "kx437us0", "lxwin1252", "lxoem437"}) {
        void* ld = ulx::LangDriverByName(name);
        ASSERT_NE(ld, nullptr) << name;
        for (const bool noCase : {false, true}) {
            SCOPED_TRACE(std::string(name) + (noCase ? " without case" : ""));
            std::vector<ulx::ByteSink> keys(texts.size());
            for (std::size_t i = 0; i < texts.size(); ++i)
                ulx::CollationKey(ld, texts[i].data(), texts[i].size(), noCase, keys[i]);
            for (std::size_t i = 0; i < texts.size(); ++i)
                for (std::size_t j = 0; j < texts.size(); ++j) {
                    const int want = ulx::Collate(ld, texts[i].data(), texts[i].size(),
                                                  texts[j].data(), texts[j].size(), noCase);
                    ASSERT_EQ(CompareKeys(keys[i], keys[j]), want) << texts[i] << " : " << texts[j];
                    ASSERT_FALSE(Begins(keys[i], keys[j])) << texts[i] << " : " << texts[j];
                }
        }
    }
}

} // namespace
