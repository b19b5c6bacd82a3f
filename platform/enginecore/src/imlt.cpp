// In-memory tables with field descriptors, read and filled by the drivers' schema cursors.
#include <algorithm>
#include <array>
#include <cstring>

#include "core.h"
#include "rowstore.h"

namespace ulx {
namespace {

struct Imlt {
    ImltTable header;
    char name[DBI_PATH_LEN];
    std::uint16_t fieldCount;
    FLDDesc* fields;
    RowStore store;
};

Imlt* Of(ImltTable* t) {
    return reinterpret_cast<Imlt*>(t);
}

// The current record, and its record properties: its number is its sequence number and id.
DBIResult Deliver(RowStore& s, DBIResult rc, RECProps* props) {
    if (rc == DBIERR_NONE && props) {
        std::memset(props, 0, sizeof *props);
        props->sequenceNumber = static_cast<std::uint32_t>(s.position);
        props->recordId = static_cast<std::uint32_t>(s.position);
    }
    return rc;
}

DBIResult Step(Imlt* s, int direction, void* record, RECProps* props) {
    return Deliver(s->store, s->store.Step(direction, record), props);
}

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif

DBIResult ULX_API ImltGetProps(ImltTable* t, CURProps* p) {
    if (!p) return DBIERR_INVALIDPARAM;
    Imlt* s = Of(t);
    std::memset(p, 0, sizeof *p);
    CopyText(p->tableName, sizeof p->tableName, s->name);
    p->fileNameSize = static_cast<std::uint16_t>(std::strlen(s->name) + 1);
    p->fieldCount = s->fieldCount;
    p->recordSize = p->physicalRecordSize = s->store.recordSize;
    p->bookmarkSize = 4;
    p->bookmarksStable = 1;
    p->openMode = 1;
    p->rights = RIGHTS_READONLY;
    return DBIERR_NONE;
}
DBIResult ULX_API ImltGetFieldDescs(ImltTable* t, FLDDesc* d) {
    if (!d) return DBIERR_INVALIDPARAM;
    std::memcpy(d, Of(t)->fields, Of(t)->fieldCount * sizeof(FLDDesc));
    return DBIERR_NONE;
}
DBIResult ULX_API ImltNext(ImltTable* t, ulxw, void* r, RECProps* p) {
    return Step(Of(t), 1, r, p);
}
DBIResult ULX_API ImltPrior(ImltTable* t, ulxw, void* r, RECProps* p) {
    return Step(Of(t), -1, r, p);
}
DBIResult ULX_API ImltCurrent(ImltTable* t, ulxw, void* r, RECProps* p) {
    return Deliver(Of(t)->store, Of(t)->store.Current(r), p);
}
DBIResult ULX_API ImltRelative(ImltTable* t, std::int32_t count, ulxw, void* r, RECProps* p,
                               std::int32_t* moved) {
    Imlt* s = Of(t);
    std::int32_t done = 0;
    DBIResult rc = count == 0 ? Deliver(s->store, s->store.Current(r), p) : DBIERR_NONE;
    while (done != count) {
        rc = Step(s, count > 0 ? 1 : -1, r, p);
        if (rc != DBIERR_NONE) break;
        done += count > 0 ? 1 : -1;
    }
    if (moved) *moved = done;
    return rc;
}
DBIResult ULX_API ImltInsert(ImltTable* t, ulxw, const void* record, ulxw reserved) {
    if (reserved != 0) return DBIERR_BADMODE;
    return Of(t)->store.Append(record);
}
DBIResult ULX_API ImltToBegin(ImltTable* t) {
    Of(t)->store.position = 0;
    return DBIERR_NONE;
}
DBIResult ULX_API ImltToEnd(ImltTable* t) {
    Of(t)->store.position = Of(t)->store.count + 1;
    return DBIERR_NONE;
}
DBIResult ULX_API ImltGetBookmark(ImltTable* t, void* bm) {
    if (!bm) return DBIERR_INVALIDPARAM;
    if (!Of(t)->store.OnRecord()) return DBIERR_NOCURRREC;
    std::memcpy(bm, &Of(t)->store.position, 4);
    return DBIERR_NONE;
}
DBIResult ULX_API ImltSetToBookmark(ImltTable* t, const void* bm) {
    if (!bm) return DBIERR_INVALIDPARAM;
    std::int32_t n = 0;
    std::memcpy(&n, bm, 4);
    if (n < 1 || n > Of(t)->store.count) return DBIERR_KEYORRECDELETED;
    Of(t)->store.position = n;
    return DBIERR_NONE;
}
DBIResult ULX_API ImltCompareBookmarks(ImltTable*, const void* a, const void* b,
                                       std::int32_t* result) {
    if (!a || !b || !result) return DBIERR_INVALIDPARAM;
    std::int32_t x = 0, y = 0;
    std::memcpy(&x, a, 4);
    std::memcpy(&y, b, 4);
    *result = (x > y) - (x < y);
    return DBIERR_NONE;
}
DBIResult ULX_API ImltRecordCount(ImltTable* t, std::int32_t* count) {
    if (!count) return DBIERR_INVALIDPARAM;
    *count = Of(t)->store.count;
    return DBIERR_NONE;
}
DBIResult ULX_API ImltClose(ImltTable* t) {
    Imlt* s = Of(t);
    s->store.Release();
    _OsFree(s->fields);
    s->header.self = nullptr;
    _OsFree(s);
    return DBIERR_NONE;
}
DBIResult ULX_API ImltGetField(ImltTable* t, std::uint16_t field, const void* record, void* value,
                               ulxw* blank) {
    Imlt* s = Of(t);
    if (!record || field < 1 || field > s->fieldCount) return DBIERR_INVALIDPARAM;
    const FLDDesc& d = s->fields[field - 1];
    const auto* r = static_cast<const std::uint8_t*>(record);
    bool isBlank;
    if (d.nullOffset) {
        std::int16_t indicator = 0;
        std::memcpy(&indicator, r + d.nullOffset, sizeof indicator);
        isBlank = indicator == -1;
    } else {
        isBlank = std::all_of(r + d.offset, r + d.offset + d.length,
                              [](std::uint8_t b) { return b == 0; });
    }
    if (blank) *blank = isBlank ? 1 : 0;
    if (value) std::memcpy(value, r + d.offset, d.length);
    return DBIERR_NONE;
}
DBIResult ULX_API ImltReadBlock(ImltTable* t, std::uint32_t* count, void* buffer, ulxw, ulxw) {
    if (!count || (*count && !buffer)) return DBIERR_INVALIDPARAM;
    Imlt* s = Of(t);
    const std::uint32_t want = *count;
    std::uint32_t read = 0;
    DBIResult rc = DBIERR_NONE;
    while (read < want) {
        rc = Step(s, 1, static_cast<std::uint8_t*>(buffer) + read * s->store.recordSize, nullptr);
        if (rc != DBIERR_NONE) break;
        ++read;
    }
    *count = read;
    return rc;
}
DBIResult ULX_API ImltGetProp(ImltTable* t, std::uint32_t prop, void* buffer, std::uint16_t size,
                              std::uint16_t* length) {
    if (prop != 0x50004) return DBIERR_NOTSUPPORTED;
    return AnswerText(Of(t)->name, buffer, size, length);
}
DBIResult ULX_API ImltDefault(ImltTable*) {
    return DBIERR_NOTSUPPORTED;
}

const ImltEntry* ImltMethods() {
    static const auto kTable = [] {
        std::array<ImltEntry, IMLT_SLOTS> t{};
        t.fill(reinterpret_cast<ImltEntry>(&ImltDefault));
#define ULX_IMLT_INIT(k, name, params) t[k] = reinterpret_cast<ImltEntry>(kGuarded<Imlt##name>);
        ULX_IMLT_SLOTS(ULX_IMLT_INIT)
#undef ULX_IMLT_INIT
        return t;
    }();
    return kTable.data();
}

} // namespace
} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult)
ImltCreateTable(DbObj*, const char* name, std::uint16_t fieldCount, const FLDDesc* fields,
                std::uint16_t growth, ImltTable** table) try {
    if (!table) return DBIERR_INVALIDPARAM;
    *table = nullptr;
    if (!name || !fields || fieldCount == 0) return DBIERR_INVALIDPARAM;
    std::uint32_t size = 0;
    for (std::uint16_t i = 0; i < fieldCount; ++i) {
        FLDDesc d;
        std::memcpy(&d, fields + i, sizeof d);
        size = std::max<std::uint32_t>(size, std::uint32_t{d.offset} + d.length);
        if (d.nullOffset) size = std::max<std::uint32_t>(size, d.nullOffset + 2u);
    }
    if (size == 0 || size > 0xFFFF) return DBIERR_INVALIDPARAM;
    auto* s = static_cast<Imlt*>(_OsCalloc(1, sizeof(Imlt)));
    auto* copy = static_cast<FLDDesc*>(_OsCalloc(fieldCount, sizeof(FLDDesc)));
    if (!s || !copy) {
        _OsFree(s);
        _OsFree(copy);
        return DBIERR_NOMEMORY;
    }
    std::memcpy(copy, fields, fieldCount * sizeof(FLDDesc));
    s->header = ImltTable{ImltMethods(), &s->header, OBJ_IMLT};
    CopyText(s->name, sizeof s->name, name);
    s->fieldCount = fieldCount;
    s->fields = copy;
    s->store.recordSize = static_cast<std::uint16_t>(size);
    s->store.growth = growth;
    *table = &s->header;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
