// References, open BLOBs and their writing for desktop tables.
#include "blobs.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "core.h"
#include "phystypes.h"

namespace ulx {
namespace {

constexpr std::size_t kRefLength = 16;
constexpr std::uint32_t kEngineBlobKind = 2; // keeps its value in memory

struct Ref {
    std::uint32_t tag = 0, id = 0, length = 0;
};

bool HexWord(const std::uint8_t* p, std::uint32_t& v) {
    v = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = static_cast<char>(p[i]);
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                 : -1;
        if (digit < 0) return false;
        v = v << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
}

// False for an empty or malformed reference.
bool DecodeRef(std::uint16_t driver, const std::uint8_t* p, Ref& r) {
    if (driver == DRIVER_KOREX) return HexWord(p, r.tag) && HexWord(p + 8, r.id);
    r = {LoadBytes<std::uint32_t>(p), LoadBytes<std::uint32_t>(p + 4),
         LoadBytes<std::uint32_t>(p + 8)};
    return r.tag && Crc32(p, 12) == LoadBytes<std::uint32_t>(p + 12);
}

std::array<std::uint8_t, kRefLength> EncodeRef(std::uint16_t driver, const Ref& r) {
    std::array<std::uint8_t, kRefLength> out{};
    if (driver == DRIVER_KOREX) {
        char text[kRefLength + 1];
        std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(r.tag),
                      static_cast<unsigned>(r.id));
        std::memcpy(out.data(), text, kRefLength);
        return out;
    }
    StoreBytes(out.data(), r.tag);
    StoreBytes(out.data() + 4, r.id);
    StoreBytes(out.data() + 8, r.length);
    StoreBytes(out.data() + 12, Crc32(out.data(), 12));
    return out;
}

std::array<std::uint8_t, kRefLength> EmptyRef(std::uint16_t driver) {
    std::array<std::uint8_t, kRefLength> out;
    out.fill(BlankByte(driver));
    return out;
}

// Whether a reference carries the table's tag (it then must resolve).
bool OwnTag(const BlobTable& t, const std::uint8_t* p, Ref& r) {
    return DecodeRef(t.schema.driver, p, r) && r.tag == t.tag;
}

// The frame the reference at p stands for; null for an empty or foreign one.
const BlobFile::Frame* Resolve(const BlobTable& t, const std::uint8_t* p) {
    Ref r;
    if (!OwnTag(t, p, r)) return nullptr;
    const BlobFile::Frame* f = t.file.Find(t.Path(), r.id);
    if (!f || (t.schema.driver != DRIVER_KOREX && f->length != r.length)) return nullptr;
    return f;
}

// A changed value as a new frame of the side file; an empty value needs none (frame id 0).
DBIResult WriteValue(const BlobTable& t, EngineBlob* v, BlobFile::Frame& frame) {
    std::uint32_t size = 0, got = 0;
    if (DBIResult rc = v->table->Size(v, &size)) return rc;
    if (!size) return DBIERR_NONE;
    try {
        std::vector<std::uint8_t> bytes(size);
        if (DBIResult rc = v->table->Read(v, 0, size, bytes.data(), &got)) return rc;
        return t.file.Append(t.Path(), bytes, frame);
    } catch (const std::bad_alloc&) {
        return DBIERR_NOMEMORY;
    }
}

} // namespace

bool IsBlobField(const FLDDesc& f) {
    return f.length == kRefLength && LogicalViewOf(f).type == FLD_BLOB; // the length test is cheap
}

std::string BlobPathOf(const std::string& tablePath, std::uint16_t driver) {
    if (driver == DRIVER_RODAVADU) return {};
    const std::filesystem::path p(tablePath);
    const char* extension = driver == DRIVER_KOREX ? ".kmb" : ".mb";
    return (p.parent_path() / (p.stem().string() + extension)).string();
}

const std::string& BlobTable::Path() const {
    if (path_.empty()) path_ = BlobPathOf(tablePath_, schema.driver);
    return path_;
}

DBIResult LoadBlobFile(const BlobTable& t, const RecordStore& records) {
    std::vector<const FLDDesc*> blobFields;
    for (const FLDDesc& f : t.schema.fields)
        if (IsBlobField(f)) blobFields.push_back(&f);
    if (blobFields.empty()) return DBIERR_NONE;
    if (DBIResult rc = t.file.Load(t.Path())) return rc;
    for (const RecordRef rec : records)
        for (const FLDDesc* f : blobFields) {
            Ref r;
            if (OwnTag(t, rec.data + f->offset, r) && !Resolve(t, rec.data + f->offset))
                return DBIERR_BLOBDAMAGED;
        }
    return DBIERR_NONE;
}

std::uint64_t ReferencedBytes(const BlobTable& t, const RecordStore& records,
                              std::set<std::uint32_t>* ids) {
    std::set<std::uint32_t> seen;
    std::uint64_t bytes = 0;
    for (const RecordRef rec : records)
        for (const FLDDesc& f : t.schema.fields)
            if (IsBlobField(f))
                if (const BlobFile::Frame* frame = Resolve(t, rec.data + f.offset))
                    if (seen.insert(frame->id).second) bytes += BlobFile::FrameBytes(frame->length);
    if (ids) ids->insert(seen.begin(), seen.end());
    return bytes;
}

std::uint64_t FreedBytes(const BlobTable& t, const std::uint8_t* before,
                         const std::uint8_t* after) {
    std::uint64_t bytes = 0;
    for (const FLDDesc& f : t.schema.fields) {
        if (!IsBlobField(f)) continue;
        if (after && std::memcmp(before + f.offset, after + f.offset, kRefLength) == 0) continue;
        if (const BlobFile::Frame* frame = Resolve(t, before + f.offset))
            bytes += BlobFile::FrameBytes(frame->length);
    }
    return bytes;
}

void OpenBlobs::Sources(std::set<std::uint32_t>& ids) const {
    for (const auto& [key, b] : blobs_)
        if (!b.value && b.source.id) ids.insert(b.source.id);
}

OpenBlobs::~OpenBlobs() {
    for (auto& [key, b] : blobs_) Release(b);
}

void OpenBlobs::Release(Blob& b) {
    if (b.value) b.value->table->Free(b.value);
    b.value = nullptr;
}

OpenBlobs::Blob* OpenBlobs::Find(const void* record, std::uint16_t field) {
    const auto it = blobs_.find({record, field});
    return it == blobs_.end() ? nullptr : &it->second;
}

DBIResult OpenBlobs::Open(const BlobTable& t, const void* record, const FLDDesc* f,
                          std::uint32_t mode, bool cursorReadOnly) {
    if (!record || !f || !IsBlobField(*f) || mode > BLOB_READONLY) return DBIERR_INVALIDPARAM;
    if (mode == BLOB_READWRITE && cursorReadOnly) return DBIERR_NOTSUFFRIGHTS;
    const auto [it, fresh] = blobs_.try_emplace({record, f->number});
    Blob& b = it->second;
    if (fresh) {
        if (const BlobFile::Frame* source =
                Resolve(t, static_cast<const std::uint8_t*>(record) + f->offset))
            b.source = *source;
        b.readOnly = mode == BLOB_READONLY;
    } else if (mode == BLOB_READWRITE) {
        b.readOnly = false;
    }
    return DBIERR_NONE;
}

// A value not read yet whose frame went with DbiEmptyTable: its record is gone, it is empty.
void OpenBlobs::DropGoneSource(const BlobTable& t, Blob& b) {
    if (!b.value && b.source.id && !t.file.Find(t.Path(), b.source.id)) b.source = {};
}

DBIResult OpenBlobs::Load(const BlobTable& t, Blob& b) {
    if (b.value) return DBIERR_NONE;
    DropGoneSource(t, b);
    std::vector<std::uint8_t> bytes;
    if (b.source.id)
        if (DBIResult rc = t.file.Read(t.Path(), b.source.id, bytes)) return rc;
    EngineBlob* v = nullptr;
    if (DBIResult rc =
            LBlobOpen(nullptr, nullptr, 0, 0, BLOB_READWRITE, nullptr, 4, kEngineBlobKind, &v))
        return rc;
    if (!bytes.empty())
        if (DBIResult rc =
                v->table->Write(v, 0, static_cast<std::uint32_t>(bytes.size()), bytes.data())) {
            v->table->Free(v);
            return rc;
        }
    b.value = v;
    return DBIERR_NONE;
}

DBIResult OpenBlobs::Size(const BlobTable& t, const void* record, std::uint16_t field,
                          std::uint32_t* size) {
    Blob* b = Find(record, field);
    if (!b || !size) return DBIERR_INVALIDPARAM;
    if (b->value) return b->value->table->Size(b->value, size);
    DropGoneSource(t, *b);
    *size = b->source.length;
    return DBIERR_NONE;
}

DBIResult OpenBlobs::Read(const BlobTable& t, const void* record, std::uint16_t field,
                          std::uint32_t offset, std::uint32_t length, void* buffer,
                          std::uint32_t* read) {
    Blob* b = Find(record, field);
    if (!b || !read || (length && !buffer)) return DBIERR_INVALIDPARAM;
    *read = 0;
    if (DBIResult rc = Load(t, *b)) return rc;
    return b->value->table->Read(b->value, offset, length, buffer, read);
}

DBIResult OpenBlobs::Writable(const BlobTable& t, const void* record, std::uint16_t field,
                              Blob*& b) {
    b = Find(record, field);
    if (!b) return DBIERR_INVALIDPARAM;
    if (b->readOnly) return DBIERR_NOTSUFFRIGHTS;
    return Load(t, *b);
}

DBIResult OpenBlobs::Write(const BlobTable& t, const void* record, std::uint16_t field,
                           std::uint32_t offset, std::uint32_t length, const void* buffer) {
    Blob* b = nullptr;
    if (DBIResult rc = Writable(t, record, field, b)) return rc;
    if (length && !buffer) return DBIERR_INVALIDPARAM;
    if (offset > BlobFile::kMaxValue || length > BlobFile::kMaxValue - offset)
        return DBIERR_BLOBTOOLARGE;
    if (DBIResult rc = b->value->table->Write(b->value, offset, length, buffer)) return rc;
    b->changed = true;
    return DBIERR_NONE;
}

DBIResult OpenBlobs::Truncate(const BlobTable& t, const void* record, std::uint16_t field,
                              std::uint32_t length) {
    Blob* b = nullptr;
    if (DBIResult rc = Writable(t, record, field, b)) return rc;
    if (DBIResult rc = b->value->table->Truncate(b->value, length)) return rc;
    b->changed = true;
    return DBIERR_NONE;
}

DBIResult OpenBlobs::Free(const void* record, std::uint16_t field) {
    if (field) {
        const auto it = blobs_.find({record, field});
        if (it == blobs_.end()) return DBIERR_INVALIDPARAM;
        Release(it->second);
        blobs_.erase(it);
        return DBIERR_NONE;
    }
    for (auto it = blobs_.lower_bound({record, 0});
         it != blobs_.end() && it->first.first == record;) {
        Release(it->second);
        it = blobs_.erase(it);
    }
    return DBIERR_NONE;
}

DBIResult OpenBlobs::PrepareWrite(const BlobTable& t, const FieldMap& map, const void* buffer,
                                  Record& rec, BlobWrite& w) {
    const std::uint16_t driver = t.schema.driver;
    const auto* given = static_cast<const std::uint8_t*>(buffer);
    for (const FLDDesc& v : map.Fields(t.schema)) {
        if (!IsBlobField(v)) continue;
        BlobWrite::Field out{v.number, v.offset, {}, false, {}};
        std::memcpy(out.bytes.data(), given + v.offset, kRefLength);
        const Blob* b = Find(buffer, v.number);
        if (b && b->changed) {
            if (DBIResult rc = WriteValue(t, b->value, out.frame)) return rc;
            out.written = true;
            out.bytes = out.frame.id ? EncodeRef(driver, {t.tag, out.frame.id, out.frame.length})
                                     : EmptyRef(driver);
            const FLDDesc& f = t.schema.fields[map.TableField(t.schema, v.number) - 1];
            std::memcpy(rec.data() + f.offset, out.bytes.data(), kRefLength);
        }
        w.fields.push_back(out);
    }
    for (const FLDDesc& f : t.schema.fields)
        if (IsBlobField(f) && !Resolve(t, rec.data() + f.offset))
            SetBlank(driver, f, rec.data()); // foreign or damaged: stored as empty
    return DBIERR_NONE;
}

void OpenBlobs::SettleWrite(const BlobWrite& w, void* buffer) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (const BlobWrite::Field& f : w.fields) {
        std::memcpy(out + f.offset, f.bytes.data(), kRefLength);
        if (!f.written) continue;
        if (Blob* b = Find(buffer, f.number)) {
            b->changed = false;
            b->source = f.frame;
        }
    }
}

} // namespace ulx
