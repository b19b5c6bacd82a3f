// Indexing, reading, appending and compacting the frames of BLOB side files.
#include "blobfile.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>

#include "core.h"

namespace fs = std::filesystem;

namespace ulx {
namespace {

constexpr std::uint32_t kFrameMagic = 0x4C425855; // "UXBL"
constexpr std::size_t kFrameHead = 20;            // magic, id, sequence, length
constexpr std::size_t kFrameOverhead = kFrameHead + 4;
constexpr std::uint32_t kLastId = UINT32_MAX - 1;
constexpr std::size_t kChunk = 65536; // what is read or copied at once

template <typename T> void Put(std::vector<std::uint8_t>& out, T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

class MemorySource : public FrameSource {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t at, void* out, std::size_t n) const override {
        if (at > size_ || n > size_ - at) return false;
        if (n) std::memcpy(out, data_ + at, n);
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

class FileSource : public FrameSource {
public:
    explicit FileSource(const std::string& path) : in_(path, std::ios::binary) {
        std::error_code ec;
        size_ = fs::file_size(path, ec);
        if (ec) size_ = 0;
    }
    bool Good() const { return static_cast<bool>(in_); }
    std::uint64_t Size() const override { return size_; }
    bool ReadAt(std::uint64_t at, void* out, std::size_t n) const override {
        if (at > size_ || n > size_ - at) return false;
        in_.clear();
        return static_cast<bool>(in_.seekg(static_cast<std::streamoff>(at))) &&
               static_cast<bool>(
                   in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n)));
    }

private:
    mutable std::ifstream in_;
    std::uint64_t size_ = 0;
};

struct Header {
    std::uint32_t magic, id;
    std::uint64_t sequence;
    std::uint32_t length;
};

bool ReadHeader(const FrameSource& s, std::uint64_t at, Header& h) {
    std::uint8_t b[kFrameHead];
    if (!s.ReadAt(at, b, sizeof b)) return false;
    h = {LoadBytes<std::uint32_t>(b), LoadBytes<std::uint32_t>(b + 4),
         LoadBytes<std::uint64_t>(b + 8), LoadBytes<std::uint32_t>(b + 16)};
    return true;
}

// Whether a frame of this header fits in the source from at.
bool Fits(const Header& h, std::uint64_t at, std::uint64_t size) {
    return h.magic == kFrameMagic && h.length <= BlobFile::kMaxValue &&
           at + kFrameOverhead + h.length <= size;
}

// Runs each piece of the frame's bytes at `at` (all but its CRC) through fn, and answers
// whether they match the CRC behind them.
template <typename Piece>
bool CheckedPieces(const FrameSource& s, std::uint64_t at, std::uint32_t length, Piece fn) {
    const std::uint64_t covered = kFrameHead + std::uint64_t{length};
    std::vector<std::uint8_t> buffer(
        static_cast<std::size_t>(std::min<std::uint64_t>(covered, kChunk)));
    std::uint32_t crc = 0;
    for (std::uint64_t done = 0; done < covered;) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(covered - done, kChunk));
        if (!s.ReadAt(at + done, buffer.data(), n)) return false;
        crc = Crc32(buffer.data(), n, crc);
        if (!fn(buffer.data(), n)) return false;
        done += n;
    }
    std::uint8_t stored[4];
    return s.ReadAt(at + covered, stored, 4) && LoadBytes<std::uint32_t>(stored) == crc;
}

bool GoodFrameAt(const FrameSource& s, std::uint64_t at) {
    Header h;
    return ReadHeader(s, at, h) && Fits(h, at, s.Size()) &&
           CheckedPieces(s, at, h.length, [](const std::uint8_t*, std::size_t) { return true; });
}

// Whether a good frame starts anywhere behind a bad one at from: the bad one is then damage,
// not the end of a write that a kill cut off.
bool GoodFrameBehind(const FrameSource& s, std::uint64_t from) {
    const std::uint64_t size = s.Size();
    std::vector<std::uint8_t> window(kChunk + 3);
    for (std::uint64_t base = from + 1; base + kFrameOverhead <= size; base += kChunk) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(size - base, kChunk + 3));
        if (!s.ReadAt(base, window.data(), n)) return false;
        for (std::size_t i = 0; i + 4 <= n && i < kChunk; ++i)
            if (LoadBytes<std::uint32_t>(window.data() + i) == kFrameMagic &&
                GoodFrameAt(s, base + i))
                return true;
    }
    return false;
}

} // namespace

std::uint64_t BlobFile::FrameBytes(std::uint32_t length) {
    return kFrameOverhead + std::uint64_t{length};
}

DBIResult BlobFile::Index(const FrameSource& s, std::uint64_t from) {
    const std::uint64_t size = s.Size();
    std::uint64_t pos = from;
    std::uint64_t lastSequence = from == 0 ? 0 : nextSequence_ - 1;
    while (pos < size) {
        Header h;
        if (!ReadHeader(s, pos, h) || !Fits(h, pos, size)) {
            if (GoodFrameBehind(s, pos)) return DBIERR_BLOBDAMAGED;
            break; // a write cut off by a kill: nothing refers to it
        }
        if (h.id == 0 || h.id > kLastId || h.sequence <= lastSequence ||
            !frames_.emplace(h.id, Frame{h.id, h.length, pos}).second)
            return DBIERR_BLOBDAMAGED;
        lastSequence = h.sequence;
        nextId_ = std::max(nextId_, h.id + 1);
        pos += FrameBytes(h.length);
    }
    end_ = pos;
    nextSequence_ = std::max(nextSequence_, lastSequence + 1);
    return DBIERR_NONE;
}

DBIResult BlobFile::Load(const std::string& path) {
    frames_.clear();
    end_ = 0;
    const FileStamp stamp = StampOf(path); // taken first: a later change makes it differ
    stamp_ = {};
    std::error_code ec;
    if (!fs::exists(path, ec)) return DBIERR_NONE;
    const FileSource source(path);
    if (!source.Good()) return DBIERR_BLOBDAMAGED;
    if (DBIResult rc = Index(source, 0)) return rc;
    stamp_ = stamp;
    return DBIERR_NONE;
}

DBIResult BlobFile::Parse(const std::uint8_t* data, std::size_t size) {
    frames_.clear();
    end_ = 0;
    return Index(MemorySource(data, size), 0);
}

// Another process may have appended to the file (indexed from where this one stopped) or
// compacted it (indexed anew).
DBIResult BlobFile::Refresh(const std::string& path) {
    const FileStamp now = StampOf(path);
    const bool same = now.inode == stamp_.inode && now.device == stamp_.device && now.size >= end_;
    if (!same) return Load(path);
    if (now.size == end_) return DBIERR_NONE;
    const FileSource source(path);
    if (!source.Good()) return DBIERR_BLOBDAMAGED;
    if (DBIResult rc = Index(source, end_)) return rc;
    stamp_ = now;
    return DBIERR_NONE;
}

const BlobFile::Frame* BlobFile::Find(const std::string& path, std::uint32_t id) {
    auto it = frames_.find(id);
    if (it == frames_.end() && id < nextId_) return nullptr; // not one of ours any more
    if (it == frames_.end() && (Refresh(path) || (it = frames_.find(id)) == frames_.end()))
        return nullptr;
    return &it->second;
}

DBIResult BlobFile::Append(const std::string& path, const std::vector<std::uint8_t>& value,
                           Frame& frame) {
    if (DBIResult rc = Refresh(path)) return rc;
    if (value.size() > kMaxValue) return DBIERR_BLOBTOOLARGE;
    if (nextId_ > kLastId) return DBIERR_OUTOFRANGE;
    std::error_code ec;
    if (!fs::exists(path, ec))
        if (DBIResult rc = WriteFileAtomically(path, {})) return rc;
    const Frame f{nextId_, static_cast<std::uint32_t>(value.size()), end_};
    std::vector<std::uint8_t> bytes;
    bytes.reserve(kFrameOverhead + value.size());
    Put(bytes, kFrameMagic);
    Put(bytes, f.id);
    Put(bytes, nextSequence_);
    Put(bytes, f.length);
    bytes.insert(bytes.end(), value.begin(), value.end());
    Put(bytes, Crc32(bytes.data(), bytes.size()));
    frames_.emplace(f.id, f); // made before the write, so that nothing allocates after it
    TableLog log;             // opened per write, so that the file can be renamed between writes
    DBIResult rc = log.Open(path, end_);
    if (!rc) rc = log.Append(bytes);
    if (rc) {
        frames_.erase(f.id);
        return rc;
    }
    ++nextId_;
    ++nextSequence_;
    end_ += bytes.size();
    const FileStamp now = StampOf(path);
    stamp_.inode = now.inode, stamp_.device = now.device;
    frame = f;
    return DBIERR_NONE;
}

DBIResult BlobFile::Read(const std::string& path, std::uint32_t id,
                         std::vector<std::uint8_t>& value) {
    for (int attempt = 0;; ++attempt) {
        value.clear();
        const Frame* f = Find(path, id);
        if (!f) return DBIERR_NONE;
        const FileSource source(path);
        Header h;
        const bool good = source.Good() && ReadHeader(source, f->at, h) &&
                          Fits(h, f->at, source.Size()) && h.id == id && h.length == f->length;
        if (good) {
            value.reserve(h.length);
            bool first = true;
            const bool checked =
                CheckedPieces(source, f->at, h.length, [&](const std::uint8_t* p, std::size_t n) {
                    const std::size_t skip = first ? kFrameHead : 0;
                    first = false;
                    value.insert(value.end(), p + skip, p + n);
                    return true;
                });
            if (checked) return DBIERR_NONE;
        }
        // A frame that is not where the index has it: the file was compacted meanwhile, or
        // it is damaged.
        const FileStamp now = StampOf(path);
        if (attempt > 0 || (now.inode == stamp_.inode && now.device == stamp_.device))
            return DBIERR_BLOBDAMAGED;
        if (DBIResult rc = Load(path)) return rc;
    }
}

void BlobFile::Clear(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    frames_.clear();
    end_ = 0;
    stamp_ = {};
}

DBIResult BlobFile::Compact(const std::string& path,
                            const std::function<bool(std::uint32_t)>& keep) {
    if (std::all_of(frames_.begin(), frames_.end(), [&](const auto& e) { return keep(e.first); }))
        return DBIERR_NONE;
    ReplacementFile out(path);
    if (DBIResult rc = out.Open()) return rc;
    std::map<std::uint32_t, Frame> kept;
    std::uint64_t at = 0;
    {
        const FileSource source(path); // closed before the rename: Windows renames no open file
        if (!source.Good()) return DBIERR_BLOBDAMAGED;
        DBIResult written = DBIERR_NONE;
        for (const auto& [id, f] : frames_) { // ids count up with their offsets
            if (!keep(id)) continue;
            const bool checked =
                CheckedPieces(source, f.at, f.length, [&](const std::uint8_t* p, std::size_t n) {
                    written = out.Write(p, n);
                    return written == DBIERR_NONE;
                });
            if (written) return written;
            std::uint8_t crc[4];
            if (!checked || !source.ReadAt(f.at + kFrameHead + f.length, crc, 4))
                return DBIERR_BLOBDAMAGED;
            if (DBIResult rc = out.Write(crc, 4)) return rc;
            kept.emplace(id, Frame{id, f.length, at});
            at += FrameBytes(f.length);
        }
    }
    if (DBIResult rc = out.Commit()) return rc;
    frames_ = std::move(kept);
    end_ = at;
    stamp_ = StampOf(path);
    return DBIERR_NONE;
}

} // namespace ulx
