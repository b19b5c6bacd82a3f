/*
 * Searches and edits the index descriptors cached in a TableDesc, compares records by those keys,
 * and projects table records onto chosen fields. The cached array holds the real indexes first and
 * the virtual ones behind them, so each insertion and removal has to keep that order, both counts
 * and the preferred-key pointer in step. The record-address index lives outside the array;
 * building it may move and lengthen the table's field array, so it has to be settled before a
 * FieldMap reads field descriptors. A FieldMap then supplies the layouts that CopyRecordFields
 * uses to carry rows between the table's record and the projected one.
 */
#include "keys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "drvcodes.h"
#include "vendor.h"

namespace sqldrv {
namespace {

// Holds no '@', so HasAt does not take the pseudo-index for a virtual one.
constexpr char kRecordAddress[] = " RECORD ADDRESS ";

// An '@' in the name is what sets a virtual index apart from a real one here; a null name counts
// as having none.
bool HasAt(const char* name) {
    return name && std::strchr(name, '@');
}

// Folds only the ASCII letters a to z, so bytes above 0x7F must match exactly. A terminator met in
// both strings ends the comparison as equal before n. When b has n characters, a true answer means
// that a has at least n as well, which lets the caller read a[n].
bool EqualNoCaseN(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]),
                            y = static_cast<unsigned char>(b[i]);
        if ((x >= 'a' && x <= 'z' ? x - 32 : x) != (y >= 'a' && y <= 'z' ? y - 32 : y))
            return false;
        if (!x) return true;
    }
    return true;
}

// Asks for no outputs: the call is made for its effect on t, after which callers read t->indexes
// and its counts directly.
DBIResult EnsureIndexes(TableDesc* t) {
    return GetTableIndexes(nullptr, nullptr, nullptr, t);
}

// Keeps the preferred key on the same index record after the array moved.
void RepointPreferred(TableDesc* t, const IDXDesc* oldBase, std::ptrdiff_t removedAt) {
    // A null key has no position, and the pseudo-index is a block of its own, so an offset from
    // the array's base would mean nothing for either.
    if (!t->preferredKey || t->preferredKey == t->pseudoIndex) return;
    std::ptrdiff_t at = t->preferredKey - oldBase;
    if (removedAt >= 0) {
        // The preferred index itself was removed. Clearing the loaded flag makes GetPreferredKey
        // ask the dialect again, and the cached key kinds go too because they were worked out with
        // that index present.
        if (at == removedAt) {
            t->preferredKey = nullptr;
            t->preferredLoaded = 0;
            t->keyKindCached = t->sourceKindCached = 0;
            return;
        }
        // Records behind the gap moved down by one: with position 1 removed, a preferred key at 3
        // is now at 2. A removedAt of -1 means that the array only grew and positions stand.
        if (at > removedAt) --at;
    }
    t->preferredKey = t->indexes + at;
}

// In key order: a NULL sorts as the dialect's nulls order says, and two values as their
// routine says of (value 1, value 2) -- the dialect's value comparison asks it the other way
// round.
int CompareField(DRVFLDDesc* fld, const FLDDesc& f, const void* r1, const void* r2,
                 std::uint16_t length, void* ld) {
    // For two non-null values an answer of 1 becomes -1. When either indicator is -1 the sign is
    // left alone, since the nulls order is already in key order.
    const std::int32_t order = fld->CompareFieldValues(length, r1, &f, r2, &f, ld);
    return FieldNull(r1, f) == -1 || FieldNull(r2, f) == -1 ? order : -order;
}

// A virtual index becomes unique when a real unique index has no more keys and all of them are
// among its keys.
void MarkUnique(IDXDesc* index, const TableDesc* t) {
    // Only real indexes are evidence of uniqueness. Key order does not matter: a unique index on
    // (3, 1) makes a virtual index on (1, 5, 3) unique, because rows that differ in 3 and 1 also
    // differ in the wider key. The flag is only ever set here, not cleared.
    for (std::uint16_t i = 0; i < t->realIndexCount; ++i) {
        const IDXDesc& u = t->indexes[i];
        if (!u.unique || u.fieldCount > index->fieldCount) continue;
        bool covered = true;
        for (std::uint16_t k = 0; k < u.fieldCount && covered; ++k) {
            bool found = false;
            for (std::uint16_t j = 0; j < index->fieldCount; ++j)
                found |= index->keyFields[j] == u.keyFields[k];
            covered = found;
        }
        if (covered) {
            index->unique = 1;
            return;
        }
    }
}

// The map's layout of the given table fields: packed, each value followed by its indicator.
FLDDesc* BuildLayout(const FLDDesc* tableFields, const std::uint16_t* numbers, std::uint16_t n,
                     std::uint16_t* size) {
    // One entry is allocated even for n = 0, so a null result can be read as lack of memory. The
    // caller owns the block.
    auto* layout = static_cast<FLDDesc*>(_OsCalloc(n ? n : 1, sizeof(FLDDesc)));
    if (!layout) return nullptr;
    for (std::uint16_t i = 0; i < n; ++i) {
        // The numbers are 1-based table field numbers and must already be checked. The copied
        // descriptor still has its table offsets until LayOutFields assigns new ones for the
        // packed record.
        layout[i] = tableFields[numbers[i] - 1];
        layout[i].number = static_cast<std::uint16_t>(i + 1);
    }
    *size = LayOutFields(layout, n);
    return layout;
}

} // namespace

std::int16_t FieldNull(const void* record, const FLDDesc& field) {
    std::int16_t value;
    // Copied bytewise because packed fields can leave the indicator at an odd offset. Callers in
    // this code treat -1 as null.
    std::memcpy(&value, static_cast<const std::uint8_t*>(record) + field.nullOffset, sizeof value);
    return value;
}

// Works by number when *number is nonzero and by name otherwise, so a caller searching by name has
// to pass in a zero. On a match by name the 1-based position is written back, which DropTableIndex
// uses to find the record to remove.
DBIResult FindTableIndex(IDXDesc** index, std::uint16_t* number, bool all, const char* name,
                         TableDesc* t) {
    *index = nullptr;
    // A failed load, an index state other than 1 and a missing array are folded into one code, so
    // the loader's own error does not reach the caller.
    if (EnsureIndexes(t) || t->indexState != 1 || !t->indexes) return DBIERR_NOASSOCINDEX - 7;
    // Cutting the range at realIndexCount hides the virtual indexes, as they sit behind the real
    // ones. With 4 real and 2 virtual indexes, number 5 is found with the flag set and refused
    // without it, unless the name holds '@'.
    const std::uint16_t range = all || HasAt(name) ? t->totalIndexCount : t->realIndexCount;
    if (number && *number) {
        if (*number > range) return DBIERR_NOSUCHINDEX;
        *index = &t->indexes[*number - 1];
        return DBIERR_NONE;
    }
    char normal[DBI_PATH_LEN];
    if (DBIResult rc = NormalizeIndexName(normal, name ? name : "", t->db)) return rc;
    for (std::uint16_t i = 0; i < range; ++i)
        if (std::strcmp(t->indexes[i].name, normal) == 0) {
            *index = &t->indexes[i];
            if (number) *number = static_cast<std::uint16_t>(i + 1);
            return DBIERR_NONE;
        }
    return DBIERR_NOSUCHINDEX;
}

DBIResult FindIndexByFirstField(IDXDesc** index, std::uint16_t field, TableDesc* t) {
    *index = nullptr;
    if (DBIResult rc = EnsureIndexes(t)) return rc;
    for (std::uint16_t i = 0; i < t->realIndexCount; ++i) {
        IDXDesc& x = t->indexes[i];
        if (!x.fieldCount || x.keyFields[0] != field) continue;
        // Fewest key fields wins, and on a tie a unique index replaces the one held. Field counts
        // 3, 2, 2 with the last one unique select the third; a later tie that is not unique
        // changes nothing.
        if (!*index || x.fieldCount < (*index)->fieldCount ||
            (x.fieldCount == (*index)->fieldCount && x.unique))
            *index = &x;
    }
    return *index ? DBIERR_NONE : 0x2705;
}

// The pointer is handed out even when the load fails, so a caller may ignore the code and test
// only the pointer, as GetTableKeyKind does.
DBIResult GetRecordAddressIndex(IDXDesc** index, TableDesc* t) {
    DBIResult rc = DBIERR_NONE;
    if (!t->pseudoLoaded) rc = EnsureIndexes(t);
    if (index) *index = t->pseudoIndex;
    return rc;
}

DBIResult GetHiddenFieldSource(std::uint16_t* source, std::uint16_t hidden, TableDesc* t) {
    *source = 0;
    // Hidden fields are numbered from realFieldCount + 1 to fieldCount, while hiddenSources starts
    // at 0. With 10 real fields, hidden field 12 reads entry 1.
    if (hidden <= t->realFieldCount || hidden > t->fieldCount || !t->hiddenSources)
        return DBIERR_INTERNAL;
    *source = t->hiddenSources[hidden - t->realFieldCount - 1];
    return DBIERR_NONE;
}

DBIResult MakeRecordAddressIndex(TableDesc* t) {
    if (t->pseudoLoaded) return DBIERR_NONE;
    // Set before the work starts: a nested call during the dialect's query returns at once, and a
    // failure or a table without a unique index is not tried again while the flag stands.
    t->pseudoLoaded = 1;
    IDXDesc* unique = nullptr;
    if (DBIResult rc = DriverOf(t->db)->meta->FirstUniqueIndex(&unique, t)) return rc;
    if (!unique) return DBIERR_NONE;
    auto* pseudo = static_cast<IDXDesc*>(_OsMalloc(sizeof(IDXDesc)));
    if (!pseudo) return DBIERR_NOMEMORY;
    *pseudo = *unique;
    std::snprintf(pseudo->name, sizeof pseudo->name, "%s", kRecordAddress);
    std::uint16_t added = 0;
    // Only key fields among the visible ones get a hidden copy; a key field numbered above them
    // keeps its number. This test has to agree with the one in the copying loop, since it fixes
    // the size of both arrays.
    for (std::uint16_t k = 0; k < pseudo->fieldCount; ++k)
        added += pseudo->keyFields[k] <= t->visibleFieldCount;
    if (added) {
        // Example: 10 real fields, all visible, and the key (3, 1) give a total of 12. Fields 11
        // and 12 become copies of 3 and 1, the sources are {3, 1} and the pseudo key reads (11,
        // 12). Counting from realFieldCount overwrites copies left by an earlier load.
        const std::uint16_t total = static_cast<std::uint16_t>(t->realFieldCount + added);
        auto* fields = static_cast<FLDDesc*>(_OsRealloc(t->fields, total * sizeof(FLDDesc)));
        auto* sources = static_cast<std::uint16_t*>(_OsCalloc(added, sizeof(std::uint16_t)));
        // Stored before the error test, because a successful reallocation may have released the
        // old block even when the sources could not be allocated.
        if (fields) t->fields = fields;
        if (!fields || !sources) {
            _OsFree(sources);
            _OsFree(pseudo);
            return DBIERR_NOMEMORY;
        }
        std::uint16_t next = t->realFieldCount;
        for (std::uint16_t k = 0; k < pseudo->fieldCount; ++k) {
            const std::uint16_t source = pseudo->keyFields[k];
            if (source > t->visibleFieldCount) continue;
            t->fields[next] = t->fields[source - 1];
            t->fields[next].number = static_cast<std::uint16_t>(next + 1);
            sources[next - t->realFieldCount] = source;
            pseudo->keyFields[k] = static_cast<std::uint16_t>(next + 1);
            ++next;
        }
        _OsFree(t->hiddenSources);
        t->hiddenSources = sources;
        t->fieldCount = total;
        // The copied descriptors still point at their sources' bytes. Laying the record out again
        // gives each copy its own place, so updating a visible field leaves the key as read
        // intact, and recordSize grows to match.
        t->recordSize = LayOutFields(t->fields, total);
    }
    t->pseudoIndex = pseudo;
    return DBIERR_NONE;
}

// Parses the name into a temporary descriptor first and touches the table's array only once the
// whole list has proved valid, so a bad name leaves the cached indexes unchanged.
DBIResult AddFieldListIndex(IDXDesc** out, FieldMap* map, const char* name, TableDesc* t) {
    if (out) *out = nullptr;
    if (DBIResult rc = DriverOf(t->db)->desc->CheckPathLength(name, t->db)) return rc;
    if (DBIResult rc = GetTableFields(nullptr, nullptr, nullptr, t)) return rc;
    // Text up to the first '.' and one leading '@' are skipped: "T.@2@5" yields the tokens "2" and
    // "5". The first character left decides whether the whole list is made of numbers or of names.
    const char* point = std::strchr(name, '.');
    const char* p = point ? point + 1 : name;
    if (*p == '@') ++p;
    const bool numbers = *p >= '0' && *p <= '9';
    IDXDesc index{};
    std::snprintf(index.name, sizeof index.name, "VirtualIndex");
    index.maintained = 1;
    index.cost = 500;
    char built[DBI_PATH_LEN] = "";
    std::size_t builtLength = 0;
    while (*p) {
        const char* end = std::strchr(p, '@');
        std::size_t n = end ? static_cast<std::size_t>(end - p) : std::strlen(p);
        const bool digit = *p >= '0' && *p <= '9';
        // Numbers and names cannot be mixed, and an empty token as in "3@@1" is refused. A single
        // '@' at the end passes, because the loop stops at the terminator behind it.
        if (digit != numbers || n == 0) return DBIERR_INVALIDINDEXNAME;
        std::int32_t field = 0;
        if (numbers) {
            for (std::size_t i = 0; i < n; ++i) {
                if (p[i] < '0' || p[i] > '9') return DBIERR_INVALIDINDEXNAME;
                field = field * 10 + (p[i] - '0');
                // Tested after each digit, so the value stays far below the 32-bit limit however
                // many digits follow.
                if (field > 0xFFFF) return 0x2711;
            }
            // With a map the numbers are positions in the cursor's projection. A position outside
            // it becomes 0, which the range test below refuses.
            if (map) field = MapFieldNumber(static_cast<std::uint16_t>(field), map);
            // The name is rebuilt in table field numbers: with a map of {7, 2, 4}, "1@3" becomes
            // "@7@4". Cursors with different projections thus arrive at the same index for the
            // same table fields.
            builtLength += static_cast<std::size_t>(
                std::snprintf(built + builtLength, sizeof built - builtLength, "@%d", field));
        } else {
            const char* token = p;
            // Shortening n does not disturb the advance to the next token, which is computed from
            // the '@' found earlier rather than from n.
            if (n >= 2 && token[0] == '"' && token[n - 1] == '"') {
                ++token;
                n -= 2;
            }
            // A whole name first; a prefix only when it names one field alone.
            std::int32_t exact = 0, prefix = 0, prefixes = 0;
            for (std::uint16_t i = 0; i < t->visibleFieldCount; ++i) {
                const char* fieldName = t->fields[i].name;
                if (!EqualNoCaseN(fieldName, token, n)) continue;
                if (fieldName[n] == '\0')
                    exact = exact ? exact : i + 1;
                else if (++prefixes == 1)
                    prefix = i + 1;
            }
            // For the token CUST, a field named CUST wins outright. With only CUSTNO and CUSTNAME
            // present there are two prefixes, so the result is 0 and the name is refused.
            field = exact ? exact : prefixes == 1 ? prefix : 0;
        }
        // The limit is fieldCount, so a number may also name a hidden key copy, whereas the name
        // search above sees visible fields only.
        if (field <= 0 || field > t->fieldCount ||
            DriverOf(t->db)->desc->fld->IsBlobType(&t->fields[field - 1]))
            return 0x2711;
        for (std::uint16_t k = 0; k < index.fieldCount; ++k)
            if (index.keyFields[k] == field) return DBIERR_INVALIDINDEXNAME;
        // Tested before the store, so a seventeenth field is refused instead of being written
        // behind the sixteen accepted ones.
        if (index.fieldCount == 16) return DBIERR_INVALIDINDEXNAME;
        index.keyFields[index.fieldCount++] = static_cast<std::uint16_t>(field);
        // Each field adds its length plus 2: fields of 4 and 10 bytes give a key length of 18.
        index.keyLength =
            static_cast<std::uint16_t>(index.keyLength + t->fields[field - 1].length + 2);
        p += (end ? static_cast<std::size_t>(end - p) + 1 : std::strlen(p));
    }
    if (index.fieldCount == 0) return DBIERR_INVALIDINDEXNAME;
    const char* chosen = numbers && map ? built : name;
    char normal[DBI_PATH_LEN];
    if (DBIResult rc = NormalizeIndexName(normal, chosen, t->db)) return rc;
    IDXDesc* found = nullptr;
    std::uint16_t number = 0;
    if (FindTableIndex(&found, &number, true, normal, t) == DBIERR_NONE) {
        // For a virtual index restructureNumber serves as a use count. Adding the same field list
        // again only raises it, and DropVirtualIndex has to be called as often before the record
        // goes.
        ++found->restructureNumber;
    } else if (t->indexState == 1) {
        std::snprintf(index.name, sizeof index.name, "%s", normal);
        index.restructureNumber = 1;
        MarkUnique(&index, t);
        IDXDesc* old = t->indexes;
        auto* grown = static_cast<IDXDesc*>(
            _OsRealloc(t->indexes, (t->totalIndexCount + 1u) * sizeof(IDXDesc)));
        // The table still holds its old array and count here, so the failure changes nothing.
        if (!grown) return DBIERR_NOMEMORY;
        t->indexes = grown;
        // The array may have moved, which would leave the preferred key pointing into the old
        // block.
        RepointPreferred(t, old, -1);
        // Appended at the end, behind the real indexes, which keeps realIndexCount a valid
        // boundary.
        t->indexes[t->totalIndexCount++] = index;
        found = &t->indexes[t->totalIndexCount - 1];
    }
    if (out && numbers && map) *out = found;
    return DBIERR_NONE;
}

// With a name, gives back one use and removes the record with the last one; an unknown name counts
// as success. A null name removes the virtual indexes whatever their use counts are.
DBIResult DropVirtualIndex(const char* name, TableDesc* t) {
    if (t->indexState != 1) return DBIERR_NONE;
    if (name) {
        IDXDesc* index = nullptr;
        std::uint16_t number = 0;
        if (FindTableIndex(&index, &number, true, name, t)) return DBIERR_NONE;
        // Added twice, the index has a count of 2: the first drop lowers it to 1 and the second
        // removes the record.
        if (index->restructureNumber > 1) {
            --index->restructureNumber;
            return DBIERR_NONE;
        }
        return DropTableIndex(name, t);
    }
    // Runs backwards because each removal closes the gap by moving later records down; a forward
    // walk would skip the record that follows a removed one. The name passed lies in the array
    // itself, and the lookup normalizes it into a separate buffer before anything moves.
    for (std::uint16_t i = t->totalIndexCount; i > 0; --i)
        if (HasAt(t->indexes[i - 1].name)) DropTableIndex(t->indexes[i - 1].name, t);
    return DBIERR_NONE;
}

DBIResult DropTableIndex(const char* name, TableDesc* t) {
    if (t->indexState != 1) return DBIERR_INDEXFAILED;
    // Without a name the whole cache is forgotten: state 0 with both counts at 0, and the
    // preferred key cleared because it may point into the freed array.
    if (!name) {
        _OsFree(t->indexes);
        t->indexes = nullptr;
        t->realIndexCount = t->totalIndexCount = 0;
        t->indexState = 0;
        t->preferredKey = nullptr;
        t->preferredLoaded = 0;
        t->keyKindCached = t->sourceKindCached = 0;
        t->stale = 1;
        return DBIERR_NONE;
    }
    IDXDesc* index = nullptr;
    std::uint16_t number = 0;
    if (DBIResult rc = FindTableIndex(&index, &number, true, name, t)) return rc;
    // Read before the move below, after which index points at the following record or past the
    // end.
    const bool virtualIndex = HasAt(index->name);
    const std::ptrdiff_t at = number - 1;
    // With 3 real and 2 virtual indexes, removing number 2 lowers both counts, so the virtual ones
    // begin at position 2 afterwards. Removing number 4 lowers the total only.
    if (at < t->realIndexCount) --t->realIndexCount;
    std::memmove(&t->indexes[at], &t->indexes[at + 1],
                 (t->totalIndexCount - at - 1) * sizeof(IDXDesc));
    --t->totalIndexCount;
    RepointPreferred(t, t->indexes, at);
    // A virtual index exists only in this cache, so its removal does not mark the table stale.
    if (!virtualIndex) t->stale = 1;
    return DBIERR_NONE;
}

// For use when the real indexes have changed: goes over the virtual part of the array, where
// MarkUnique can raise the flag but does not take it away.
void MarkVirtualIndexesUnique(TableDesc* t) {
    for (std::uint16_t i = t->realIndexCount; i < t->totalIndexCount; ++i)
        if (HasAt(t->indexes[i].name)) MarkUnique(&t->indexes[i], t);
}

DBIResult GetPreferredKey(IDXDesc** index, std::int32_t* realIndex, TableDesc* t) {
    *index = nullptr;
    *realIndex = 0;
    // The flag, not the pointer, says whether the answer is known, so a null key is remembered as
    // well. After an error nothing is cached, the outputs stay null and 0, and the next call asks
    // again.
    if (!t->preferredLoaded) {
        if (DBIResult rc = EnsureIndexes(t)) return rc;
        IDXDesc* key = nullptr;
        std::int32_t real = 0;
        if (DBIResult rc = DriverOf(t->db)->meta->PreferredKey(&key, &real, t)) return rc;
        t->preferredKey = key;
        t->preferredReal = real;
        t->preferredLoaded = 1;
    }
    *index = t->preferredKey;
    *realIndex = t->preferredReal;
    return DBIERR_NONE;
}

DBIResult GetTableKeyKind(std::int32_t* kind, std::int32_t* word, TableDesc* t) {
    // Here word is read as a request, while at the end it receives the second value. A caller has
    // to set it before each call, or a leftover 1 will cut the query short.
    if (word && *word == 1) {
        *kind = 1;
        return DBIERR_NONE;
    }
    if (!t->keyKindCached) {
        std::int32_t k = 0, second = 0;
        const DBIResult rc = DriverOf(t->db)->meta->TableKeyKind(&k, &second, t);
        IDXDesc* pseudo = nullptr;
        // The returned code is ignored on purpose of the test that follows: a record-address index
        // makes the kind 2 whatever the dialect answered, even when its query failed.
        GetRecordAddressIndex(&pseudo, t);
        if (pseudo) k = 2;
        // The kind is still reported beside the error, but it is not cached and word keeps its
        // incoming value.
        if (rc) {
            *kind = k;
            return rc;
        }
        t->keyKind = k;
        t->keyKindSecond = second;
        t->keyKindCached = 1;
    }
    *kind = t->keyKind;
    if (word) *word = t->keyKindSecond;
    return DBIERR_NONE;
}

DBIResult CompareKeyFields(std::int32_t* result, const void* record1, const void* record2,
                           const IDXDesc* index, std::uint16_t partial, std::uint16_t count,
                           TableDesc* t) {
    *result = 0;
    // Zero for both means the whole key. A count of 0 with a partial length skips this and
    // compares just the beginning of the first key field.
    if (count == 0 && partial == 0) count = index->fieldCount;
    DRVFLDDesc* fld = DriverOf(t->db)->desc->fld;
    void* ld = GetLanguageDriver(nullptr, t->db);
    for (std::uint16_t k = 0; k < count && k < index->fieldCount; ++k) {
        const FLDDesc& f = t->fields[index->keyFields[k] - 1];
        if ((*result = CompareField(fld, f, record1, record2, f.length, ld))) return DBIERR_NONE;
    }
    // Reached only when the whole fields are equal. For a key (A, B) with count 1 and partial 3, A
    // is compared in full and then the first 3 bytes of B.
    if (partial && count < index->fieldCount) {
        const FLDDesc& f = t->fields[index->keyFields[count] - 1];
        *result = CompareField(fld, f, record1, record2, partial, ld);
    }
    return DBIERR_NONE;
}

DBIResult CompareRecordFields(std::int32_t* result, const void* record1, const void* record2,
                              std::uint16_t count, TableDesc* t) {
    *result = 0;
    // The default stops at the real fields, leaving out the hidden key copies; a larger explicit
    // count takes them in, up to fieldCount.
    if (count == 0) count = t->realFieldCount;
    DRVFLDDesc* fld = DriverOf(t->db)->desc->fld;
    void* ld = GetLanguageDriver(nullptr, t->db);
    for (std::uint16_t i = 0; i < count && i < t->fieldCount; ++i)
        if ((*result = CompareField(fld, t->fields[i], record1, record2, t->fields[i].length, ld)))
            return DBIERR_NONE;
    return DBIERR_NONE;
}

DBIResult CreateFieldMap(FieldMap** out, const FLDDesc* fields, std::uint16_t count, TableDesc* t) {
    *out = nullptr;
    auto* m = static_cast<FieldMap*>(_OsCalloc(1, sizeof(FieldMap)));
    if (!m) return DBIERR_NOMEMORY;
    // The structure starts zeroed, so one release frees whatever has been allocated up to the
    // failure and passes null for the rest.
    auto fail = [&](DBIResult rc) {
        ReleaseFieldMap(&m);
        return rc;
    };
    m->table = t;
    m->uses = 1;
    if (DBIResult rc = GetTableFields(nullptr, nullptr, nullptr, t)) return fail(rc);
    IDXDesc* pseudo = nullptr;
    // Has to come before t->fields and t->recordSize are read below, because loading the
    // record-address index can reallocate the former and enlarge the latter.
    if (DBIResult rc = GetRecordAddressIndex(&pseudo, t)) return fail(rc);
    const std::uint16_t keys = pseudo ? pseudo->fieldCount : 0;
    // Chosen fields come first and key fields last: 3 chosen and 2 key fields give 5. Layouts
    // without the key rely on this by simply listing keyFieldCount fewer entries.
    m->fieldCount = static_cast<std::uint16_t>(count + keys);
    m->keyFieldCount = keys;
    m->fieldNumbers = static_cast<std::uint16_t*>(_OsCalloc(m->fieldCount ? m->fieldCount : 1, 2));
    if (!m->fieldNumbers) return fail(DBIERR_NOMEMORY);
    for (std::uint16_t i = 0; i < count; ++i) {
        FLDDesc f;
        std::memcpy(&f, fields + i, sizeof f);
        if (f.number == 0 || f.number > t->fieldCount) return fail(DBIERR_INVALIDPARAM);
        m->fieldNumbers[i] = f.number;
    }
    for (std::uint16_t k = 0; k < keys; ++k) m->fieldNumbers[count + k] = pseudo->keyFields[k];
    m->native = BuildLayout(t->fields, m->fieldNumbers, m->fieldCount, &m->nativeSize);
    m->nativeRecord = _OsCalloc(1, t->recordSize + 1u);
    if (!m->native || !m->nativeRecord) return fail(DBIERR_NOMEMORY);
    *out = m;
    return DBIERR_NONE;
}

// The slot's former map is released before the new one is counted, so map must have a holder other
// than this slot. A null map just empties the slot.
void ShareFieldMap(FieldMap** slot, FieldMap* map) {
    ReleaseFieldMap(slot);
    if (!map) return;
    ++map->uses;
    *slot = map;
}

void ReleaseFieldMap(FieldMap** slot) {
    FieldMap* m = *slot;
    *slot = nullptr;
    // Memory goes with the last use. The table is not freed, as the map only refers to it and the
    // table has to outlive it.
    if (!m || --m->uses > 0) return;
    _OsFree(m->fieldNumbers);
    _OsFree(m->native);
    _OsFree(m->logical);
    _OsFree(m->nativeRecord);
    _OsFree(m);
}

// The field arrays placed in the layout are borrowed from the table or the map, so a layout is
// good only until those are rebuilt or released. On an error the caller's structure is left
// untouched.
DBIResult DescribeRecordLayout(RecordLayout* layout, std::int32_t kind, FieldMap* map,
                               TableDesc* t) {
    RecordLayout l{};
    l.kind = kind;
    if (!map || kind == kLayoutTable) {
        std::uint16_t size = 0;
        if (kind == kLayoutEngine) {
            FLDDesc* logical = nullptr;
            std::uint16_t count = 0;
            if (DBIResult rc = GetLogicalFields(&logical, &count, t)) return rc;
            GetLogicalRecordSize(&l.layoutSize, t);
            GetRecordSize(&size, t);
            l.fields = logical;
            l.fieldCount = count;
            l.tableSize = size;
        } else {
            GetRecordSize(&size, t);
            l.fields = t->fields;
            // The native kind lists fewer fields but keeps the size of the whole record, as the
            // hidden copies are still present behind the visible fields.
            l.fieldCount = kind == kLayoutNative ? t->visibleFieldCount : t->fieldCount;
            l.layoutSize = l.tableSize = size;
        }
        l.fieldNumbers = map ? map->fieldNumbers : nullptr;
    } else if (kind == kLayoutEngine) {
        const std::uint16_t n = static_cast<std::uint16_t>(map->fieldCount - map->keyFieldCount);
        // The logical layout is built on first use and again when the table's logicalVersion has
        // moved on; until then the cached one is handed out.
        if (!map->logical || map->logicalVersion != t->logicalVersion) {
            FLDDesc* logical = nullptr;
            if (DBIResult rc = GetLogicalFields(&logical, nullptr, t)) return rc;
            _OsFree(map->logical);
            map->logical =
                logical ? BuildLayout(logical, map->fieldNumbers, n, &map->logicalSize) : nullptr;
            if (!map->logical) return DBIERR_NOMEMORY;
            map->logicalVersion = t->logicalVersion;
        }
        l.fields = map->logical;
        l.fieldCount = n;
        l.layoutSize = map->logicalSize;
        // The two sizes differ in this kind: layoutSize is the engine's record and tableSize the
        // map's native record, which includes the key fields.
        l.tableSize = map->nativeSize;
        l.fieldNumbers = map->fieldNumbers;
    } else {
        l.fields = map->native;
        l.fieldCount = kind == kLayoutNative
                           ? static_cast<std::uint16_t>(map->fieldCount - map->keyFieldCount)
                           : map->fieldCount;
        l.layoutSize = l.tableSize = map->nativeSize;
        l.fieldNumbers = map->fieldNumbers;
    }
    if (layout) *layout = l;
    return DBIERR_NONE;
}

DBIResult CopyRecordFields(void* destination, const void* source, std::uint32_t records,
                           std::uint32_t direction, FieldMap* map) {
    RecordLayout from{}, to{};
    const std::int32_t fromKind = direction == 0 ? kLayoutTable : kLayoutNativeKeys;
    const std::int32_t toKind = direction == 0 ? kLayoutNativeKeys : kLayoutTable;
    if (DBIResult rc = DescribeRecordLayout(&from, fromKind, map, map->table)) return rc;
    if (DBIResult rc = DescribeRecordLayout(&to, toKind, map, map->table)) return rc;
    DRVFLDDesc* fld = DriverOf(map->table->db)->desc->fld;
    const auto* src = static_cast<const std::uint8_t*>(source);
    auto* dst = static_cast<std::uint8_t*>(destination);
    for (std::uint32_t r = 0; r < records; ++r) {
        for (std::uint16_t i = 0; i < map->fieldCount; ++i) {
            const std::uint16_t tableField = map->fieldNumbers[i];
            // The table side is addressed by table field number and the map side by position. With
            // field numbers {5, 2} and direction 0, table field 5 goes to map field 1 and table
            // field 2 to map field 2.
            const FLDDesc& sf = direction == 0 ? from.fields[tableField - 1] : from.fields[i];
            const FLDDesc& df = direction == 0 ? to.fields[i] : to.fields[tableField - 1];
            // The indicator is copied in each case, the value only when it is not null or is a
            // blob. The destination therefore keeps its old value bytes under a null.
            std::memcpy(dst + df.nullOffset, src + sf.nullOffset, 2);
            if (FieldNull(src, sf) != -1 || fld->IsBlobType(&sf))
                std::memcpy(dst + df.offset, src + sf.offset,
                            sf.length < df.length ? sf.length : df.length);
        }
        src += from.tableSize;
        dst += to.tableSize;
    }
    return DBIERR_NONE;
}

// Turns table field numbers in the key into map positions. A field outside the map comes back
// negated and is stored in 16 bits, so 7 ends up as 65529.
void MapIndexKeyFields(IDXDesc* index, const FieldMap* map) {
    for (std::uint16_t k = 0; k < index->fieldCount; ++k) {
        std::int32_t field = index->keyFields[k];
        MapTableFieldNumber(&field, map);
        index->keyFields[k] = static_cast<std::uint16_t>(field);
    }
}

std::uint16_t MapFieldNumber(std::uint16_t position, const FieldMap* map) {
    return position >= 1 && position <= map->fieldCount ? map->fieldNumbers[position - 1] : 0;
}

// The inverse of MapFieldNumber, taking the first match. With field numbers {5, 2}, 2 becomes 2
// and 5 becomes 1, while 7 becomes -7, so the sign tells a position from a field that is not
// mapped.
void MapTableFieldNumber(std::int32_t* field, const FieldMap* map) {
    for (std::uint16_t i = 0; i < map->fieldCount; ++i)
        if (map->fieldNumbers[i] == *field) {
            *field = i + 1;
            return;
        }
    *field = -*field;
}

const FLDDesc* FindFieldDesc(const char* name, std::uint16_t number, TableDesc* table,
                             DBIResult* code) {
    FLDDesc* fields = nullptr;
    std::uint16_t visible = 0, real = 0;
    if (DBIResult rc = GetTableFields(&fields, &visible, &real, table)) {
        *code = rc;
        return nullptr;
    }
    DRVDesc* desc = table->desc;
    const bool named = name && *name;
    // A number is trusted only if the name, when given, agrees. Number 3 with a name that belongs
    // to field 5 falls through to the search and returns field 5. The pointer leads into the
    // table's field array and does not survive its reallocation.
    if (number && number <= real &&
        (!named || desc->CompareNames(name, fields[number - 1].name, 1, 0) == 0)) {
        *code = DBIERR_NONE;
        return &fields[number - 1];
    }
    for (std::uint16_t i = 0; named && i < real; ++i)
        if (desc->CompareNames(name, fields[i].name, 1, 0) == 0) {
            *code = DBIERR_NONE;
            return &fields[i];
        }
    *code = DBIERR_OBJNOTFOUND;
    return nullptr;
}

} // namespace sqldrv
