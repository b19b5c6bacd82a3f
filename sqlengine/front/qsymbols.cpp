#include "qsymbols.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "qarena.h"
#include "qparseerr.h"
#include "qpool.h"

namespace sqlengine {

namespace {

// The calling thread's parse table: the bucket heads its walks start from (the shared ones
// until the parse's first insertion), the parse's own copy of them, and the shared entries.
struct ParseTable {
    const SymbolEntry* const* heads = nullptr;
    const SymbolEntry** own = nullptr;
    const SymbolTemplate* shared = nullptr;
};
thread_local ParseTable table;

constexpr std::array<const SymbolEntry*, kSymbolBuckets> kNoEntries{};

char Folded(char character) {
    return kSymbolFolded[static_cast<unsigned char>(character)];
}

bool NamesEqual(std::uint16_t length, const char* first, const SymbolEntry& entry) {
    if (length != entry.length) return false;
    const char* second = entry.name;
    std::uint16_t i = 0;
    // Most names agree byte for byte (keywords written as they are spelled): four at a time
    // while they do, folding only where they differ.
    for (; i + 4 <= length; i += 4) {
        std::uint32_t mine = 0;
        std::uint32_t theirs = 0;
        std::memcpy(&mine, first + i, 4);
        std::memcpy(&theirs, second + i, 4);
        if (mine != theirs) break;
    }
    for (; i < length; ++i) {
        if (first[i] != second[i] && Folded(first[i]) != Folded(second[i])) return false;
    }
    return true;
}

bool OwnerMatches(std::uint32_t wanted, const SymbolEntry& entry) {
    return wanted == 0 || wanted == entry.owner;
}

const SymbolEntry* const* Heads() {
    if (table.heads == nullptr) RaiseParseError(DBIERR_INTERNAL);
    return table.heads;
}

// The parse's own bucket heads, copied from the shared ones at its first insertion.
const SymbolEntry** OwnHeads() {
    if (table.own == nullptr) {
        const SymbolEntry* const* heads = Heads();
        auto* own = static_cast<const SymbolEntry**>(
            ArenaAllocChecked(kSymbolBuckets * sizeof(SymbolEntry*)));
        std::copy_n(heads, kSymbolBuckets, own);
        table.own = own;
        table.heads = own;
    }
    return table.own;
}

// The wanted entry of the bucket as one the table may change: itself when it is the table's
// own, else a copy in the parse's pool. The copy takes its place in the bucket together with
// copies of the shared entries in front of it, so that every walk meets the same entries in
// the same order and the shared ones stay as they are.
SymbolEntry* Changeable(const SymbolEntry** head, const SymbolEntry* wanted,
                        const SymbolTemplate* shared) {
    auto own = [shared](const SymbolEntry* entry) {
        return shared == nullptr || !shared->Holds(entry);
    };
    // The table's own entries were made changeable: a parse's in its pool, a template's in it.
    if (own(wanted)) return const_cast<SymbolEntry*>(wanted);
    const SymbolEntry** link = head;
    while (own(*link)) link = &const_cast<SymbolEntry*>(*link)->nextInBucket;
    for (;;) {
        const SymbolEntry* original = *link;
        SymbolEntry* copy = NewSymbol(0, nullptr, 0, 0, 0);
        *copy = *original;
        *link = copy;
        if (original == wanted) return copy;
        link = &copy->nextInBucket;
    }
}

// Enters the entry into the table of those bucket heads, in front of the shared entries given:
// see SymbolInsert.
void InsertInto(const SymbolEntry** heads, SymbolEntry* entry, const SymbolTemplate* shared) {
    const SymbolEntry** head = &heads[SymbolHash(entry->length, entry->name)];
    for (const SymbolEntry* candidate = *head; candidate != nullptr;
         candidate = candidate->nextInBucket) {
        if (OwnerMatches(entry->owner, *candidate) &&
            NamesEqual(entry->length, entry->name, *candidate)) {
            SymbolEntry* chained = Changeable(head, candidate, shared);
            entry->nextHomonym = chained->nextHomonym;
            chained->nextHomonym = entry;
            return;
        }
    }
    entry->nextInBucket = *head;
    *head = entry;
}

} // namespace

std::uint32_t SymbolHash(std::uint16_t length, const char* characters) {
    std::uint32_t hash = 0;
    for (std::uint16_t i = 0; i < length; ++i) hash = SymbolHashStep(hash, characters[i]);
    return SymbolBucket(hash);
}

void SymbolTableInit() {
    table = {kNoEntries.data(), nullptr, nullptr};
}

SymbolEntry* NewSymbol(std::uint32_t owner, const char* name, std::uint16_t length,
                       std::uint32_t symbolClass, std::uint16_t value) {
    auto* entry = BlockBody<SymbolEntry>(CurrentPoolAlloc(1, kBlockSymbol));
    entry->owner = owner;
    entry->name = name;
    entry->length = length;
    entry->symbolClass = symbolClass;
    entry->value = value;
    return entry;
}

void SymbolInsert(SymbolEntry* entry) {
    InsertInto(OwnHeads(), entry, table.shared);
}

// The hash and the comparison both fold the case: the name is searched as written.
const SymbolEntry* SymbolLookup(std::uint16_t length, const char* characters, std::uint32_t owner) {
    return SymbolLookupIn(SymbolHash(length, characters), length, characters, owner);
}

const SymbolEntry* SymbolLookupIn(std::uint32_t bucket, std::uint16_t length,
                                  const char* characters, std::uint32_t owner) {
    for (const SymbolEntry* entry = Heads()[bucket]; entry != nullptr;
         entry = entry->nextInBucket) {
        if (OwnerMatches(owner, *entry) && NamesEqual(length, characters, *entry)) return entry;
    }
    return nullptr;
}

void SymbolTemplate::Add(std::uint32_t owner, const char* name, std::uint16_t length,
                         std::uint32_t symbolClass, std::uint16_t value) {
    // The entries link to each other: the array must never move.
    if (entries_.size() == entries_.capacity()) RaiseParseError(DBIERR_INTERNAL);
    entries_.push_back({owner, name, length, symbolClass, value, nullptr, nullptr});
    InsertInto(heads_.data(), &entries_.back(), nullptr);
}

void SymbolTemplate::Load() const {
    if (Heads() != kNoEntries.data()) RaiseParseError(DBIERR_INTERNAL);
    table.heads = heads_.data();
    table.shared = this;
}

bool SymbolTemplate::Holds(const SymbolEntry* entry) const {
    const std::less<const SymbolEntry*> before;
    return !before(entry, entries_.data()) && before(entry, entries_.data() + entries_.size());
}

} // namespace sqlengine
