// The parser's hashed symbol table: the names of a parse in 211 buckets. The keyword entries are
// worked out once and shared, read-only, by every parse; the names a parse enters are its own,
// in its pool, in front of the shared entries of their bucket.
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
    const SymbolEntry* nextInBucket;
    const SymbolEntry* nextHomonym;
};
#pragma pack(pop)

// ToUpperAscii as a table: every character of every name the lexer reads is folded.
inline constexpr std::array<char, 256> kSymbolFolded = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        table[c] = static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    }
    return table;
}();

// A name's hash is its characters folded into one from 0 in turn; its bucket is SymbolBucket of
// the hash. A reader of a name can hash it as it reads.
inline std::uint32_t SymbolHashStep(std::uint32_t hash, char character) {
    return 2 * hash +
           static_cast<unsigned char>(kSymbolFolded[static_cast<unsigned char>(character)]);
}
inline std::uint32_t SymbolBucket(std::uint32_t hash) {
    auto value = static_cast<std::int32_t>(hash);
    // The magnitude of the hash read as signed (that of INT32_MIN fits 32 bits unsigned).
    std::uint32_t magnitude = value < 0 ? 0u - hash : hash;
    return magnitude % kSymbolBuckets;
}
// The bucket of a name, whatever the case of its a-z.
std::uint32_t SymbolHash(std::uint16_t length, const char* characters);
// An empty table for the calling thread's parse; its own buckets come from the current arena at
// its first insertion.
void SymbolTableInit();
// An entry from the current pool, not yet inserted.
SymbolEntry* NewSymbol(std::uint32_t owner, const char* name, std::uint16_t length,
                       std::uint32_t symbolClass, std::uint16_t value);
// Enters the entry: behind an entry of the same name and owner as its homonym, else at the
// head of its bucket. A shared entry that takes a homonym is copied into the parse first (with
// the shared entries in front of it in its bucket), so no other parse sees the homonym.
void SymbolInsert(SymbolEntry* entry);
// The first entry of that name (ignoring the case of a-z) and owner; owner 0 matches any.
const SymbolEntry* SymbolLookup(std::uint16_t length, const char* characters, std::uint32_t owner);
// The same for a name whose bucket is known.
const SymbolEntry* SymbolLookupIn(std::uint32_t bucket, std::uint16_t length,
                                  const char* characters, std::uint32_t owner);

// Entries worked out once and shared by every parse's table (the keywords): linked among
// themselves as SymbolInsert would link them, with their own bucket heads. Once built it is
// only read, so parses on any thread may share it.
class SymbolTemplate {
public:
    // Room for the given number of entries.
    explicit SymbolTemplate(unsigned capacity) { entries_.reserve(capacity); }

    // Enters an entry as SymbolInsert enters one; at most the capacity's number of entries.
    void Add(std::uint32_t owner, const char* name, std::uint16_t length, std::uint32_t symbolClass,
             std::uint16_t value);
    // Makes the entries the shared part of the current table, which must be empty: the table
    // SymbolInsert of each entry in turn would give.
    void Load() const;
    // Whether the entry is one of these.
    bool Holds(const SymbolEntry* entry) const;

private:
    std::vector<SymbolEntry> entries_;
    std::array<const SymbolEntry*, kSymbolBuckets> heads_{};
};

} // namespace sqlengine
