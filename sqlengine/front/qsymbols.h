// The parser's hashed symbol table: the names of a parse in 211 buckets; its keyword entries
// copied in one block from a table worked out once, other entries in the parse's pool.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace sqlengine {

// The class of a keyword entry, and the number of buckets.
inline constexpr std::uint32_t kSymbolClassKeyword = 2;
inline constexpr unsigned kSymbolBuckets = 211;

#pragma pack(push, 1)
// One name of the table, in the parse's pool.
struct SymbolEntry {
    std::uint32_t owner; // 0 for keywords
    const char* name;
    std::uint16_t length;
    std::uint32_t symbolClass;
    std::uint16_t value; // a keyword's token number
    SymbolEntry* nextInBucket;
    SymbolEntry* nextHomonym;
};
#pragma pack(pop)

// The bucket of a name, whatever the case of its a-z.
std::uint32_t SymbolHash(std::uint16_t length, const char* characters);
// 211 empty buckets from the current arena.
void SymbolTableInit();
// An entry from the current pool, not yet inserted.
SymbolEntry* NewSymbol(std::uint32_t owner, const char* name, std::uint16_t length,
                       std::uint32_t symbolClass, std::uint16_t value);
// Enters the entry: behind an entry of the same name and owner as its homonym, else at the
// head of its bucket.
void SymbolInsert(SymbolEntry* entry);
// The first entry of that name (ignoring the case of a-z) and owner; owner 0 matches any.
SymbolEntry* SymbolLookup(std::uint16_t length, const char* characters, std::uint32_t owner);

// Entries worked out once and entered whole into each parse's table (the keywords): linked
// among themselves as SymbolInsert would link them, with their own bucket heads.
class SymbolTemplate {
public:
    // Room for the given number of entries.
    explicit SymbolTemplate(unsigned capacity) { entries_.reserve(capacity); }

    // Enters an entry as SymbolInsert enters one; at most the capacity's number of entries.
    void Add(std::uint32_t owner, const char* name, std::uint16_t length, std::uint32_t symbolClass,
             std::uint16_t value);
    // Enters copies of every entry into the current table, which must be empty, in one arena
    // block: the table SymbolInsert of each entry in turn would give.
    void Load() const;

private:
    std::vector<SymbolEntry> entries_;
    std::array<SymbolEntry*, kSymbolBuckets> heads_{};
};

} // namespace sqlengine
