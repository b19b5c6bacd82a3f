// Services for the drivers: engine BLOB objects and in-memory tables of fixed-length rows.
#include <algorithm>
#include <cstring>

#include "core.h"
#include "rowstore.h"

namespace ulx {
namespace {

constexpr std::uint32_t kDefaultChunk = 4096;

struct BlobState {
    EngineBlob header;
    BlobProvider* provider;
    void* providerHandle;
    std::uint32_t chunk;
    bool readOnly;
    bool loaded; // the value is in memory
    std::uint8_t* data;
    std::uint32_t size;
};

BlobState* State(EngineBlob* b) {
    return reinterpret_cast<BlobState*>(b);
}

bool Resize(BlobState* s, std::uint32_t size) {
    if (size == 0) {
        _OsFree(s->data);
        s->data = nullptr;
    } else {
        auto* grown = static_cast<std::uint8_t*>(_OsRealloc(s->data, size));
        if (!grown) return false;
        if (size > s->size) std::memset(grown + s->size, 0, size - s->size);
        s->data = grown;
    }
    s->size = size;
    return true;
}

DBIResult ProviderSize(BlobState* s, std::uint32_t& size) {
    size = 0;
    if (!s->providerHandle) return DBIERR_NONE; // a null field
    return s->provider->table->Size(s->provider, s->providerHandle, &size);
}

// Brings the provider's value into memory, a chunk at a time.
DBIResult Load(BlobState* s) {
    if (s->loaded) return DBIERR_NONE;
    std::uint32_t size = 0;
    if (DBIResult rc = ProviderSize(s, size)) return rc;
    if (!Resize(s, size)) return DBIERR_NOMEMORY;
    for (std::uint32_t at = 0; at < size;) {
        std::uint32_t got = 0;
        const std::uint32_t piece = std::min(s->chunk, size - at);
        const DBIResult rc =
            s->provider->table->Read(s->provider, s->providerHandle, at, piece, s->data + at, &got);
        if (rc != DBIERR_NONE && rc != DBIERR_ENDOFBLOB) return rc;
        if (got == 0) break;
        at += got;
    }
    s->loaded = true;
    return DBIERR_NONE;
}

DBIResult ULX_API BlobSize(EngineBlob* b, std::uint32_t* size) {
    if (!size) return DBIERR_INVALIDPARAM;
    BlobState* s = State(b);
    if (s->loaded) {
        *size = s->size;
        return DBIERR_NONE;
    }
    return ProviderSize(s, *size);
}

DBIResult ULX_API BlobRead(EngineBlob* b, std::uint32_t offset, std::uint32_t length, void* buffer,
                           std::uint32_t* read) {
    if (!read || (length && !buffer)) return DBIERR_INVALIDPARAM;
    *read = 0;
    BlobState* s = State(b);
    if (!s->loaded) {
        if (!s->providerHandle) return length ? DBIERR_ENDOFBLOB : DBIERR_NONE;
        return s->provider->table->Read(s->provider, s->providerHandle, offset, length, buffer,
                                        read);
    }
    const std::uint32_t avail = offset < s->size ? s->size - offset : 0;
    *read = std::min(avail, length);
    if (*read) std::memcpy(buffer, s->data + offset, *read);
    return *read < length ? DBIERR_ENDOFBLOB : DBIERR_NONE;
}

DBIResult ULX_API BlobTruncate(EngineBlob* b, std::uint32_t length) {
    BlobState* s = State(b);
    if (s->readOnly) return DBIERR_NOTSUFFRIGHTS;
    if (DBIResult rc = Load(s)) return rc;
    if (length < s->size && !Resize(s, length)) return DBIERR_NOMEMORY;
    return DBIERR_NONE;
}

DBIResult ULX_API BlobWrite(EngineBlob* b, std::uint32_t offset, std::uint32_t length,
                            const void* buffer) {
    if (length && !buffer) return DBIERR_INVALIDPARAM;
    BlobState* s = State(b);
    if (s->readOnly) return DBIERR_NOTSUFFRIGHTS;
    if (DBIResult rc = Load(s)) return rc;
    if (offset > UINT32_MAX - length) return DBIERR_INVALIDPARAM;
    if (offset + length > s->size && !Resize(s, offset + length)) return DBIERR_NOMEMORY;
    if (length) std::memcpy(s->data + offset, buffer, length);
    return DBIERR_NONE;
}

DBIResult ULX_API BlobCopyIntoProvider(EngineBlob* b) {
    BlobState* s = State(b);
    if (!s->provider) return DBIERR_NOTSUPPORTED;
    if (DBIResult rc = Load(s)) return rc;
    BlobProvider* p = s->provider;
    if (DBIResult rc = p->table->StartWriting(p, s->size, s->providerHandle)) return rc;
    for (std::uint32_t at = 0; at < s->size; at += s->chunk)
        if (DBIResult rc = p->table->Write(p, s->data + at, std::min(s->chunk, s->size - at)))
            return rc;
    return DBIERR_NONE;
}

DBIResult ULX_API BlobFree(EngineBlob* b) {
    BlobState* s = State(b);
    _OsFree(s->data);
    s->header.self = nullptr;
    _OsFree(s);
    return DBIERR_NONE;
}

const EngineBlobTable kBlobTable{kGuarded<BlobSize>,
                                 kGuarded<BlobRead>,
                                 kGuarded<BlobTruncate>,
                                 kGuarded<BlobWrite>,
                                 kGuarded<BlobCopyIntoProvider>,
                                 kGuarded<BlobFree>};

// ---- In-memory rows ----

struct RowState {
    RowTable header;
    RowStore store;
};

RowStore& Rows(RowTable* t) {
    return reinterpret_cast<RowState*>(t)->store;
}

DBIResult ULX_API RowNext(RowTable* t, void* row) {
    return Rows(t).Step(1, row);
}
DBIResult ULX_API RowPrior(RowTable* t, void* row) {
    return Rows(t).Step(-1, row);
}
DBIResult ULX_API RowCurrent(RowTable* t, void* row) {
    return Rows(t).Current(row);
}
DBIResult ULX_API RowAppend(RowTable* t, const void* row) {
    return Rows(t).Append(row);
}
DBIResult ULX_API RowModify(RowTable* t, const void* row) {
    return Rows(t).Modify(row);
}
DBIResult ULX_API RowToStart(RowTable* t) {
    Rows(t).position = 0;
    return DBIERR_NONE;
}
DBIResult ULX_API RowToEnd(RowTable* t) {
    Rows(t).position = Rows(t).count + 1;
    return DBIERR_NONE;
}
DBIResult ULX_API RowNumber(RowTable* t, std::int32_t* number) {
    if (!number) return DBIERR_INVALIDPARAM;
    *number = Rows(t).position;
    return Rows(t).OnRecord() ? DBIERR_NONE : DBIERR_NOCURRREC;
}
DBIResult ULX_API RowGoTo(RowTable* t, std::int32_t number) {
    RowStore& s = Rows(t);
    if (number < 1 || number > s.count) return DBIERR_INVALIDPARAM;
    s.position = number;
    return DBIERR_NONE;
}
DBIResult ULX_API RowClose(RowTable* t) {
    Rows(t).Release();
    t->self = nullptr;
    _OsFree(t);
    return DBIERR_NONE;
}

const RowTableTable kRowTable{kGuarded<RowNext>,   kGuarded<RowPrior>,  kGuarded<RowCurrent>,
                              kGuarded<RowAppend>, kGuarded<RowModify>, kGuarded<RowToStart>,
                              kGuarded<RowToEnd>,  kGuarded<RowNumber>, kGuarded<RowGoTo>,
                              kGuarded<RowClose>};

} // namespace
} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult)
LBlobOpen(DbObj*, BlobProvider* provider, std::uint32_t chunk, std::uint32_t, std::uint32_t mode,
          void* providerHandle, std::uint32_t, std::uint32_t, EngineBlob** blob) try {
    if (!blob) return DBIERR_INVALIDPARAM;
    *blob = nullptr;
    if (mode > BLOB_READONLY || (provider && !provider->table)) return DBIERR_INVALIDPARAM;
    auto* s = static_cast<BlobState*>(_OsCalloc(1, sizeof(BlobState)));
    if (!s) return DBIERR_NOMEMORY;
    s->header = EngineBlob{&kBlobTable, &s->header, OBJ_BLOB};
    s->provider = provider;
    s->providerHandle = providerHandle;
    s->chunk = chunk ? chunk : kDefaultChunk;
    s->readOnly = mode == BLOB_READONLY;
    s->loaded = provider == nullptr;
    *blob = &s->header;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
ImltCreateTable2(DbObj*, const char*, std::uint16_t rowLength, std::uint16_t growth,
                 RowTable** table) try {
    if (!table) return DBIERR_INVALIDPARAM;
    *table = nullptr;
    if (rowLength == 0) return DBIERR_INVALIDPARAM;
    auto* s = static_cast<RowState*>(_OsCalloc(1, sizeof(RowState)));
    if (!s) return DBIERR_NOMEMORY;
    s->header = RowTable{&kRowTable, &s->header, OBJ_ROWTABLE};
    s->store.recordSize = rowLength;
    s->store.growth = growth;
    *table = &s->header;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
