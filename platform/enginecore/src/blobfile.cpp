// Reading, checking and appending the frames of BLOB side files.
#include "blobfile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>

#include "core.h"
#include "tablefile.h"

namespace fs = std::filesystem;

namespace ulx {
namespace {

constexpr std::uint32_t kFrameMagic = 0x4C425855; // "UXBL"
constexpr std::size_t kFrameHead = 20;            // magic, id, sequence, length
constexpr std::size_t kFrameOverhead = kFrameHead + 4;
constexpr FrameShape kBlobFrame{kFrameMagic, 16, kFrameOverhead};
constexpr std::uint32_t kLastId = UINT32_MAX - 1;

template <typename T> void Put(std::vector<std::uint8_t>& out, T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}

std::uint64_t SizeOnDisk(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

} // namespace

DBIResult BlobFile::Load(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return Parse(nullptr, 0);
    std::ifstream in(path, std::ios::binary);
    if (!in) return DBIERR_BLOBDAMAGED;
    try { // sizes come from the disk: too large a file is no reason to end the process
        const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
        return Parse(bytes.data(), bytes.size());
    } catch (const std::bad_alloc&) {
        return DBIERR_NOMEMORY;
    }
}

DBIResult BlobFile::Parse(const std::uint8_t* data, std::size_t size) {
    std::map<std::uint32_t, Frame> frames;
    std::uint64_t lastSequence = 0;
    std::uint32_t lastId = 0;
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t total = GoodFrameSize(kBlobFrame, data + pos, size - pos);
        if (!total) {
            if (GoodFrameFollows(kBlobFrame, data, pos, size)) return DBIERR_BLOBDAMAGED;
            break; // a write cut off by a kill: nothing refers to it
        }
        const Frame f{LoadBytes<std::uint32_t>(data + pos + 4),
                      LoadBytes<std::uint32_t>(data + pos + 16), pos};
        const auto sequence = LoadBytes<std::uint64_t>(data + pos + 8);
        if (f.id == 0 || f.id > kLastId || sequence <= lastSequence ||
            !frames.emplace(f.id, f).second)
            return DBIERR_BLOBDAMAGED;
        lastSequence = sequence;
        lastId = std::max(lastId, f.id);
        pos += total;
    }
    frames_ = std::move(frames);
    end_ = pos;
    nextId_ = std::max(nextId_, lastId + 1);
    nextSequence_ = std::max(nextSequence_, lastSequence + 1);
    return DBIERR_NONE;
}

DBIResult BlobFile::Refresh(const std::string& path) {
    return SizeOnDisk(path) == end_ ? DBIERR_NONE : Load(path);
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
    if (nextId_ > kLastId || value.size() > UINT32_MAX - kFrameOverhead) return DBIERR_NOMEMORY;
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
    TableLog log; // opened per write, so that the file can be renamed between writes
    if (DBIResult rc = log.Open(path, end_)) return rc;
    if (DBIResult rc = log.Append(bytes)) return rc;
    frames_.emplace(f.id, f);
    ++nextId_;
    ++nextSequence_;
    end_ += bytes.size();
    frame = f;
    return DBIERR_NONE;
}

DBIResult BlobFile::Read(const std::string& path, const Frame& frame,
                         std::vector<std::uint8_t>& value) const {
    const std::size_t total = kFrameOverhead + frame.length;
    try {
        std::vector<std::uint8_t> bytes(total);
        std::ifstream in(path, std::ios::binary);
        if (!in.seekg(static_cast<std::streamoff>(frame.at)) ||
            !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(total)) ||
            GoodFrameSize(kBlobFrame, bytes.data(), total) != total ||
            LoadBytes<std::uint32_t>(&bytes[4]) != frame.id)
            return DBIERR_BLOBDAMAGED;
        value.assign(bytes.begin() + kFrameHead, bytes.end() - 4);
        return DBIERR_NONE;
    } catch (const std::bad_alloc&) {
        return DBIERR_NOMEMORY;
    }
}

void BlobFile::Clear(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
    frames_.clear();
    end_ = 0;
}

} // namespace ulx
