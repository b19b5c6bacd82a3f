#include "qsymbols.h"

#include <cstdlib>
#include <cstring>

#include "qarena.h"
#include "qparseerr.h"
#include "qpool.h"
#include "qstrutil.h"

namespace sqlengine {

namespace {

thread_local SymbolEntry** buckets = nullptr;

bool NamesEqual(std::uint16_t length, const char* first, const SymbolEntry& entry) {
    if (length != entry.length) return false;
    for (std::uint16_t i = 0; i < length; ++i) {
        if (ToUpperAscii(first[i]) != ToUpperAscii(entry.name[i])) return false;
    }
    return true;
}

bool OwnerMatches(std::uint32_t wanted, const SymbolEntry& entry) {
    return wanted == 0 || wanted == entry.owner;
}

SymbolEntry** Buckets() {
    if (buckets == nullptr) RaiseParseError(DBIERR_INTERNAL);
    return buckets;
}

// Enters the entry into the table of those bucket heads: see SymbolInsert.
void InsertInto(SymbolEntry** heads, SymbolEntry* entry) {
    SymbolEntry*& head = heads[SymbolHash(entry->length, entry->name)];
    for (SymbolEntry* candidate = head; candidate != nullptr; candidate = candidate->nextInBucket) {
        if (OwnerMatches(entry->owner, *candidate) &&
            NamesEqual(entry->length, entry->name, *candidate)) {
            entry->nextHomonym = candidate->nextHomonym;
            candidate->nextHomonym = entry;
            return;
        }
    }
    entry->nextInBucket = head;
    head = entry;
}

} // namespace

std::uint32_t SymbolHash(std::uint16_t length, const char* characters) {
    std::uint32_t h = 0;
    for (std::uint16_t i = 0; i < length; ++i) {
        h = 2 * h + static_cast<unsigned char>(ToUpperAscii(characters[i]));
    }
    auto magnitude = static_cast<std::uint32_t>(
        std::abs(static_cast<std::int64_t>(static_cast<std::int32_t>(h))));
    return magnitude % kSymbolBuckets;
}

void SymbolTableInit() {
    buckets = static_cast<SymbolEntry**>(ArenaAllocChecked(kSymbolBuckets * sizeof(SymbolEntry*)));
}

SymbolEntry* NewSymbol(std::uint32_t owner, const char* name, std::uint16_t length,
                       std::uint32_t symbolClass, std::uint16_t value) {
    auto* entry = BlockBody<SymbolEntry>(PoolAlloc(1, kBlockSymbol, CurrentPool()));
    entry->owner = owner;
    entry->name = name;
    entry->length = length;
    entry->symbolClass = symbolClass;
    entry->value = value;
    return entry;
}

void SymbolInsert(SymbolEntry* entry) {
    InsertInto(Buckets(), entry);
}

// The hash and the comparison both fold the case: the name is searched as written.
SymbolEntry* SymbolLookup(std::uint16_t length, const char* characters, std::uint32_t owner) {
    for (SymbolEntry* entry = Buckets()[SymbolHash(length, characters)]; entry != nullptr;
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
    InsertInto(heads_.data(), &entries_.back());
}

void SymbolTemplate::Load() const {
    SymbolEntry** heads = Buckets();
    const std::size_t count = entries_.size();
    auto* copies = static_cast<SymbolEntry*>(ArenaAllocChecked(count * sizeof(SymbolEntry)));
    std::memcpy(copies, entries_.data(), count * sizeof(SymbolEntry));
    auto copyOf = [&](const SymbolEntry* entry) {
        return entry != nullptr ? copies + (entry - entries_.data()) : nullptr;
    };
    for (std::size_t i = 0; i < count; ++i) {
        copies[i].nextInBucket = copyOf(copies[i].nextInBucket);
        copies[i].nextHomonym = copyOf(copies[i].nextHomonym);
    }
    for (unsigned bucket = 0; bucket < kSymbolBuckets; ++bucket)
        heads[bucket] = copyOf(heads_[bucket]);
}

} // namespace sqlengine
