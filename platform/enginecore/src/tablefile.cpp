// Reading, validating and writing the data files of desktop tables.
#include "tablefile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>

#include "core.h"
#include "phystypes.h"
#ifdef _WIN32
#include <windows.h>

#include <io.h>
#else
#include <pthread.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace ulx {
namespace {

constexpr char kFileMagic[4] = {'U', 'L', 'X', 'T'};
constexpr std::uint16_t kFormatVersion = 1;
constexpr std::size_t kHeaderSize = 512;
constexpr std::size_t kHeaderCrcAt = kHeaderSize - 4;
constexpr std::uint32_t kFrameMagic = 0x52465855; // "UXFR"
constexpr std::size_t kFrameHead = 21;            // magic, length, sequence, id, op
constexpr std::size_t kFrameOverhead = kFrameHead + 4;
constexpr std::size_t kMaxKeyFields = 16;
constexpr std::size_t kSchemaCounts = 8;
constexpr char kTextMagic[] = "~RODAVADU";
constexpr std::uint64_t kCompactMinDead = 1u << 20;

std::atomic<bool> syncWrites{false};

template <typename T> void Put(std::vector<std::uint8_t>& out, T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}
template <typename T> T Get(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> void PutAll(std::vector<std::uint8_t>& out, const std::vector<T>& items) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(items.data());
    out.insert(out.end(), p, p + items.size() * sizeof(T));
}
template <typename T>
void GetAll(const std::uint8_t*& p, std::uint16_t count, std::vector<T>& items) {
    items.resize(count);
    if (count) std::memcpy(items.data(), p, count * sizeof(T));
    p += count * sizeof(T);
}

bool Terminated(const char* text, std::size_t size) {
    return std::memchr(text, 0, size) != nullptr;
}

DBIResult ValidateIndex(const TableSchema& s, const IDXDesc& x) {
    if (!Terminated(x.name, sizeof x.name) || !Terminated(x.tagName, sizeof x.tagName))
        return DBIERR_NOTTABLEFILE;
    if (x.fieldCount == 0 || x.fieldCount > kMaxKeyFields) return DBIERR_NOTTABLEFILE;
    for (unsigned i = 0; i < x.fieldCount; ++i)
        if (x.keyFields[i] == 0 || x.keyFields[i] > s.fields.size()) return DBIERR_NOTTABLEFILE;
    return DBIERR_NONE;
}

constexpr FrameShape kRecordFrame{kFrameMagic, 4, kFrameOverhead};

// The dead bytes after a write at the end of the log: the frame a put replaces, the frame a
// delete removes and the delete frame itself, everything before an empty-table frame.
std::uint64_t DeadAfter(const TableImage& im, const PendingWrite& w, std::size_t frameSize) {
    // Records are mostly added under ids above every other: those need no search.
    const bool existing = w.existing == Existing::kLookUp
                              ? w.id <= im.records.LastId() && im.records.Contains(w.id)
                              : w.existing == Existing::kYes;
    const std::uint64_t putFrame = kFrameOverhead + im.schema.RecordSize();
    switch (w.op) {
    case kFramePut:
        return im.deadBytes + (existing ? putFrame : 0);
    case kFrameDelete:
        return im.deadBytes + (existing ? putFrame : 0) + frameSize;
    case kFrameEmpty:
        return im.goodEnd + frameSize;
    default:
        return im.deadBytes;
    }
}

DBIResult ApplyFrame(TableImage& im, const std::uint8_t* p, std::size_t total) {
    const std::uint32_t length = Get<std::uint32_t>(p + 4);
    const auto sequence = Get<std::uint64_t>(p + 8);
    const auto id = Get<std::uint32_t>(p + 16);
    const std::uint8_t op = p[20];
    const std::uint8_t* payload = p + kFrameHead;
    if (sequence < im.nextSequence) return DBIERR_RECORDDAMAGED;
    im.nextSequence = sequence + 1;
    if (op >= kFramePut && op <= kFrameEmpty)
        im.deadBytes = DeadAfter(im, {id, static_cast<FrameOp>(op), nullptr}, total);
    switch (op) {
    case kFramePut: {
        if (length != im.schema.RecordSize() || id == 0) return DBIERR_RECORDDAMAGED;
        im.records.Put(id, payload, static_cast<std::uint16_t>(length));
        if (id >= im.nextId) im.nextId = id + 1;
        return DBIERR_NONE;
    }
    case kFrameDelete:
        if (length != 0) return DBIERR_RECORDDAMAGED;
        im.records.Erase(id);
        if (id >= im.nextId) im.nextId = id + 1;
        return DBIERR_NONE;
    case kFrameEmpty:
        if (length != 0) return DBIERR_RECORDDAMAGED;
        im.records.Clear();
        return DBIERR_NONE;
    case kFrameAutoinc:
        if (length != 4) return DBIERR_RECORDDAMAGED;
        im.nextAutoinc = Get<std::uint32_t>(payload);
        return DBIERR_NONE;
    default:
        return DBIERR_RECORDDAMAGED;
    }
}

bool SameName(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::toupper(static_cast<unsigned char>(*a)) !=
            std::toupper(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// RODAVADU's text holds names and definitions on one tab-separated line, and nothing else.
bool FitsText(const TableSchema& s) {
    auto plain = [](const char* t) {
        for (; *t; ++t)
            if (static_cast<unsigned char>(*t) < 0x20) return false;
        return true;
    };
    for (const FLDDesc& f : s.fields)
        if (!plain(f.name)) return false;
    return s.indexes.empty() && s.checks.empty() && s.refs.empty() && plain(s.langDriver.c_str());
}

DBIResult ParseSchema(const std::uint8_t* p, std::size_t length, TableSchema& s) {
    if (length < kSchemaCounts + DBI_NAME_LEN + 4) return DBIERR_NOTTABLEFILE;
    if (Crc32(p, length - 4) != Get<std::uint32_t>(p + length - 4)) return DBIERR_NOTTABLEFILE;
    const auto nf = Get<std::uint16_t>(p), ni = Get<std::uint16_t>(p + 2);
    const auto nc = Get<std::uint16_t>(p + 4), nr = Get<std::uint16_t>(p + 6);
    const std::size_t need = kSchemaCounts + nf * sizeof(FLDDesc) + ni * sizeof(IDXDesc) +
                             nc * sizeof(VCHKDesc) + nr * sizeof(RINTDesc) + DBI_NAME_LEN + 4;
    if (need != length) return DBIERR_NOTTABLEFILE;
    const std::uint8_t* q = p + kSchemaCounts;
    GetAll(q, nf, s.fields);
    GetAll(q, ni, s.indexes);
    GetAll(q, nc, s.checks);
    GetAll(q, nr, s.refs);
    const auto* ld = reinterpret_cast<const char*>(q);
    if (!Terminated(ld, DBI_NAME_LEN)) return DBIERR_NOTTABLEFILE;
    s.langDriver = ld;
    return ValidateSchema(s);
}

} // namespace

// Eight bytes a step (slicing by eight): every frame of a file is checked when it is opened.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
    using Tables = std::array<std::array<std::uint32_t, 256>, 8>;
    static const Tables kTables = [] {
        Tables t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (std::size_t k = 1; k < 8; ++k)
            for (std::uint32_t i = 0; i < 256; ++i)
                t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
        return t;
    }();
    crc = ~crc;
    for (; size >= 8; data += 8, size -= 8) {
        const std::uint32_t lo = Get<std::uint32_t>(data) ^ crc, hi = Get<std::uint32_t>(data + 4);
        crc = kTables[7][lo & 0xFF] ^ kTables[6][(lo >> 8) & 0xFF] ^ kTables[5][(lo >> 16) & 0xFF] ^
              kTables[4][lo >> 24] ^ kTables[3][hi & 0xFF] ^ kTables[2][(hi >> 8) & 0xFF] ^
              kTables[1][(hi >> 16) & 0xFF] ^ kTables[0][hi >> 24];
    }
    for (; size; ++data, --size) crc = kTables[0][(crc ^ *data) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::size_t GoodFrameSize(const FrameShape& shape, const std::uint8_t* p, std::size_t avail) {
    if (avail < shape.overhead || Get<std::uint32_t>(p) != shape.magic) return 0;
    const auto length = Get<std::uint32_t>(p + shape.lengthAt);
    if (length > avail - shape.overhead) return 0;
    const std::size_t total = shape.overhead + length;
    return Crc32(p, total - 4) == Get<std::uint32_t>(p + total - 4) ? total : 0;
}

bool GoodFrameFollows(const FrameShape& shape, const std::uint8_t* data, std::size_t from,
                      std::size_t size) {
    for (std::size_t q = from + 1; q + shape.overhead <= size; ++q)
        if (Get<std::uint32_t>(data + q) == shape.magic && GoodFrameSize(shape, data + q, size - q))
            return true;
    return false;
}

std::uint16_t TableSchema::RecordSize() const {
    if (fields.empty()) return FirstFieldOffset(driver);
    return static_cast<std::uint16_t>(fields.back().offset + fields.back().length);
}

DBIResult ValidateSchema(const TableSchema& s) {
    if (s.driver < DRIVER_SELVANE || s.driver > DRIVER_RODAVADU) return DBIERR_NOTTABLEFILE;
    if (s.fields.empty() || s.fields.size() > kMaxFields) return DBIERR_NOTTABLEFILE;
    if (s.driver == DRIVER_RODAVADU && !FitsText(s)) return DBIERR_NOTTABLEFILE;
    std::uint32_t at = FirstFieldOffset(s.driver);
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
        FLDDesc f = s.fields[i];
        if (f.number != i + 1 || !Terminated(f.name, sizeof f.name) || !f.name[0])
            return DBIERR_NOTTABLEFILE;
        const std::uint16_t stored = f.length;
        if (CompletePhysical(s.driver, f) != DBIERR_NONE || f.length != stored || f.offset != at)
            return DBIERR_NOTTABLEFILE;
        at += f.length;
        for (std::size_t j = 0; j < i; ++j)
            if (SameName(s.fields[j].name, f.name)) return DBIERR_NOTTABLEFILE;
    }
    if (at > kMaxRecordSize) return DBIERR_NOTTABLEFILE;
    for (const IDXDesc& x : s.indexes)
        if (DBIResult rc = ValidateIndex(s, x)) return rc;
    for (const VCHKDesc& c : s.checks)
        if (c.fieldNumber == 0 || c.fieldNumber > s.fields.size()) return DBIERR_NOTTABLEFILE;
    for (const RINTDesc& r : s.refs)
        if (r.fieldCount > kMaxKeyFields || !Terminated(r.otherTable, sizeof r.otherTable))
            return DBIERR_NOTTABLEFILE;
    return s.langDriver.size() < DBI_NAME_LEN ? DBIERR_NONE : DBIERR_NOTTABLEFILE;
}

DBIResult ParseTableImage(const std::uint8_t* data, std::size_t size, TableImage& im) {
    im = TableImage{};
    const std::size_t textMagic = sizeof kTextMagic - 1;
    if (size >= textMagic && std::memcmp(data, kTextMagic, textMagic) == 0)
        return ParseRodavaduText(data, size, im);
    if (size < kHeaderSize || std::memcmp(data, kFileMagic, 4) != 0) return DBIERR_NOTTABLEFILE;
    if (Get<std::uint16_t>(data + 6) != kFormatVersion) return DBIERR_UNKNOWNVERSION;
    if (Crc32(data, kHeaderCrcAt) != Get<std::uint32_t>(data + kHeaderCrcAt))
        return DBIERR_NOTTABLEFILE;
    im.schema.driver = Get<std::uint16_t>(data + 4);
    const auto schemaLength = Get<std::uint32_t>(data + 8);
    im.tag = Get<std::uint32_t>(data + 12);
    im.nextAutoinc = Get<std::uint32_t>(data + 16);
    if (im.tag == 0 || schemaLength > size - kHeaderSize) return DBIERR_NOTTABLEFILE;
    if (DBIResult rc = ParseSchema(data + kHeaderSize, schemaLength, im.schema)) return rc;
    if (im.schema.driver == DRIVER_RODAVADU) return DBIERR_NOTTABLEFILE; // kept as text
    std::size_t pos = kHeaderSize + schemaLength;
    while (pos < size) {
        const std::size_t total = GoodFrameSize(kRecordFrame, data + pos, size - pos);
        if (!total) {
            if (GoodFrameFollows(kRecordFrame, data, pos, size)) return DBIERR_RECORDDAMAGED;
            break; // a write cut off by a kill: it was never acknowledged
        }
        if (DBIResult rc = ApplyFrame(im, data + pos, total)) return rc;
        pos += total;
        im.goodEnd = pos;
    }
    im.goodEnd = pos < size ? pos : size;
    return DBIERR_NONE;
}

void AppendFrame(std::vector<std::uint8_t>& out, std::uint64_t sequence, std::uint32_t id,
                 FrameOp op, const std::uint8_t* payload, std::uint32_t length) {
    const std::size_t start = out.size();
    out.reserve(start + kFrameOverhead + length);
    Put(out, kFrameMagic);
    Put(out, length);
    Put(out, sequence);
    Put(out, id);
    Put(out, static_cast<std::uint8_t>(op));
    if (length) out.insert(out.end(), payload, payload + length);
    Put(out, Crc32(out.data() + start, out.size() - start));
}

std::vector<std::uint8_t> EncodeFrame(std::uint64_t sequence, std::uint32_t id, FrameOp op,
                                      const std::uint8_t* payload, std::uint32_t length) {
    std::vector<std::uint8_t> out;
    AppendFrame(out, sequence, id, op, payload, length);
    return out;
}

std::vector<std::uint8_t> SerializeTable(TableImage& im) {
    im.deadBytes = 0;
    if (im.schema.driver == DRIVER_RODAVADU) {
        auto text = RodavaduText(im);
        im.goodEnd = text.size();
        return text;
    }
    while (im.tag == 0) im.tag = std::random_device{}();
    std::vector<std::uint8_t> schema;
    const TableSchema& s = im.schema;
    Put(schema, static_cast<std::uint16_t>(s.fields.size()));
    Put(schema, static_cast<std::uint16_t>(s.indexes.size()));
    Put(schema, static_cast<std::uint16_t>(s.checks.size()));
    Put(schema, static_cast<std::uint16_t>(s.refs.size()));
    PutAll(schema, s.fields);
    PutAll(schema, s.indexes);
    PutAll(schema, s.checks);
    PutAll(schema, s.refs);
    char ld[DBI_NAME_LEN] = {};
    std::memcpy(ld, s.langDriver.data(), std::min(s.langDriver.size(), DBI_NAME_LEN - 1));
    schema.insert(schema.end(), ld, ld + DBI_NAME_LEN);
    Put(schema, Crc32(schema.data(), schema.size()));

    std::vector<std::uint8_t> out(kHeaderSize, 0);
    std::memcpy(out.data(), kFileMagic, 4);
    std::memcpy(out.data() + 4, &s.driver, 2);
    std::memcpy(out.data() + 6, &kFormatVersion, 2);
    const auto schemaLength = static_cast<std::uint32_t>(schema.size());
    std::memcpy(out.data() + 8, &schemaLength, 4);
    std::memcpy(out.data() + 12, &im.tag, 4);
    std::memcpy(out.data() + 16, &im.nextAutoinc, 4);
    const std::uint32_t headerCrc = Crc32(out.data(), kHeaderCrcAt);
    std::memcpy(out.data() + kHeaderCrcAt, &headerCrc, 4);
    out.insert(out.end(), schema.begin(), schema.end());
    im.nextSequence = 1;
    const std::uint16_t size = im.schema.RecordSize();
    out.reserve(out.size() + im.records.Size() * (kFrameOverhead + size));
    for (const RecordRef r : im.records)
        AppendFrame(out, im.nextSequence++, r.id, kFramePut, r.data, size);
    im.goodEnd = out.size();
    return out;
}

namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
int OpenFd(const std::string& path, bool create) {
    return _open(path.c_str(), _O_RDWR | _O_BINARY | (create ? _O_CREAT | _O_TRUNC : 0),
                 _S_IREAD | _S_IWRITE);
}
void CloseFd(int fd) {
    _close(fd);
}
bool SyncFd(int fd) {
    return _commit(fd) == 0;
}
// A file already of that size is left alone: its modification time stays.
bool TruncateFd(int fd, std::uint64_t size) {
    return _filelengthi64(fd) == static_cast<__int64>(size) ||
           _chsize_s(fd, static_cast<__int64>(size)) == 0;
}
bool SeekFd(int fd, std::uint64_t at) {
    return _lseeki64(fd, static_cast<__int64>(at), SEEK_SET) >= 0;
}
long WriteSome(int fd, const std::uint8_t* p, std::size_t n) {
    return _write(fd, p, static_cast<unsigned>(n));
}
long WriteSomeAt(int fd, std::uint64_t at, const std::uint8_t* p, std::size_t n) {
    return SeekFd(fd, at) ? WriteSome(fd, p, n) : -1;
}
bool MoveOver(const std::string& from, const std::string& to, bool durable = true) {
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | (durable ? MOVEFILE_WRITE_THROUGH : 0)) != 0;
}
#else
int OpenFd(const std::string& path, bool create) {
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0644);
}
void CloseFd(int fd) {
    ::close(fd);
}
bool SyncFd(int fd) {
    return ::fsync(fd) == 0;
}
// A file already of that size is left alone: its modification time stays.
bool TruncateFd(int fd, std::uint64_t size) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == size) return true;
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}
long WriteSome(int fd, const std::uint8_t* p, std::size_t n) {
    return static_cast<long>(::write(fd, p, n));
}
long WriteSomeAt(int fd, std::uint64_t at, const std::uint8_t* p, std::size_t n) {
    return static_cast<long>(::pwrite(fd, p, n, static_cast<off_t>(at)));
}
// The names in the directory of path, flushed through.
bool SyncDirectoryOf(const std::string& path) {
    const std::string dir = fs::path(path).parent_path().string();
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
// A durable rename is flushed through with its directory.
bool MoveOver(const std::string& from, const std::string& to, bool durable = true) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    if (durable) SyncDirectoryOf(to);
    return true;
}
#endif

// One call per frame where the system allows: the log's writes are most of a writer's calls.
bool WriteFullyAt(int fd, std::uint64_t at, const std::uint8_t* data, std::size_t size) {
    if (InjectedWriteFailure()) return false;
    while (size) {
        const long n = WriteSomeAt(fd, at, data, size);
        if (n <= 0) return false;
        data += n;
        at += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void WriteFully(int fd, const std::uint8_t* data, std::size_t size, bool& ok) {
    while (ok && size) {
        const long n = WriteSome(fd, data, size);
        if (n <= 0) {
            ok = false;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// What a file that cannot be opened answers.
DBIResult OpenFailure(int error) {
    switch (error) {
    case ENOENT:
        return DBIERR_NOSUCHTABLE;
    case EMFILE:
    case ENFILE:
        return DBIERR_NOFILEHANDLES;
    case ENAMETOOLONG:
        return DBIERR_NAMETOOLONG;
    case ENOSPC:
        return DBIERR_NODISKSPACE;
    default:
        return DBIERR_READONLYFILE;
    }
}

DBIResult ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    errno = 0;
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return errno ? OpenFailure(errno) : DBIERR_NOSUCHTABLE;
    const std::streamoff size = in.tellg();
    if (size < 0 || !in.seekg(0)) return DBIERR_NOSUCHTABLE;
    bytes.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    bytes.resize(static_cast<std::size_t>(in.gcount())); // what is there, should it have shrunk
    return DBIERR_NONE;
}

#ifdef _WIN32
// Named after the whole file name: tables of one name and different drivers lock apart.
std::string LockPathOf(const std::string& tablePath) {
    return tablePath + ".lck";
}
#endif

bool CompactionDue(const TableImage& im) {
    return im.deadBytes > kCompactMinDead && im.deadBytes > im.goodEnd / 2;
}

#ifndef _WIN32
FileStamp StampFrom(const struct stat& st) {
    FileStamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

// The stamp of path under dirFd (of dirFd itself with AT_EMPTY_PATH and ""). statx asks for
// the stamp's fields alone: glibc's stat and fstat of the 32-bit builds fill and convert a
// whole record, some 300 instructions a call more, and every open of a table stats twice.
// stat stands in where the kernel lacks statx or the file system leaves a field out.
bool StatStamp(int dirFd, const char* path, int flags, FileStamp& s) {
#ifdef STATX_INO
    constexpr unsigned kNeeded = STATX_INO | STATX_SIZE | STATX_MTIME;
    struct statx x;
    const int rc = ::statx(dirFd, path, flags, kNeeded, &x);
    if (rc == 0 && (x.stx_mask & kNeeded) == kNeeded) {
        s.device = static_cast<std::uint64_t>(makedev(x.stx_dev_major, x.stx_dev_minor));
        s.inode = x.stx_ino;
        s.size = x.stx_size;
        s.modified = x.stx_mtime.tv_sec * 1000000000 + x.stx_mtime.tv_nsec;
        return true;
    }
    if (rc != 0 && errno != ENOSYS && errno != EPERM) return false;
#endif
    struct stat st;
    if (::fstatat(dirFd, path, &st, flags) != 0) return false;
    s = StampFrom(st);
    return true;
}
#endif

} // namespace

FileStamp StampOf(const std::string& path) {
    FileStamp s;
#ifdef _WIN32
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &a)) return s;
    s.size = std::uint64_t{a.nFileSizeHigh} << 32 | a.nFileSizeLow;
    s.modified = static_cast<std::int64_t>(std::uint64_t{a.ftLastWriteTime.dwHighDateTime} << 32 |
                                           a.ftLastWriteTime.dwLowDateTime);
    s.inode = std::uint64_t{a.ftCreationTime.dwHighDateTime} << 32 | a.ftCreationTime.dwLowDateTime;
#else
    if (!StatStamp(AT_FDCWD, path.c_str(), 0, s)) s = {};
#endif
    return s;
}

bool StampSettled(const FileStamp& s) {
#ifdef _WIN32
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const auto at =
        static_cast<std::int64_t>(std::uint64_t{now.dwHighDateTime} << 32 | now.dwLowDateTime);
    constexpr std::int64_t kSettled = 500'000; // 50 ms in 100 ns
#else
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t at = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    constexpr std::int64_t kSettled = 50'000'000; // 50 ms in ns
#endif
    return s.modified != 0 && at - s.modified >= kSettled;
}

ReplacementFile::~ReplacementFile() {
    if (fd_ < 0) return;
    CloseFd(fd_);
    std::remove((path_ + ".new").c_str());
}

DBIResult ReplacementFile::Open() {
    fd_ = OpenFd(path_ + ".new", true);
    return fd_ < 0 ? OpenFailure(errno) : DBIERR_NONE;
}

DBIResult ReplacementFile::Write(const std::uint8_t* data, std::size_t size) {
    WriteFully(fd_, data, size, ok_);
    return ok_ ? DBIERR_NONE : DBIERR_NODISKSPACE;
}

DBIResult ReplacementFile::Commit(TableLock* follow) {
    if (!ok_ || (durable_ && !SyncFd(fd_))) return DBIERR_NODISKSPACE;
    if (follow)
        if (DBIResult rc = follow->LockReplacement(fd_)) return rc;
    const std::string temp = path_ + ".new";
#ifdef _WIN32
    CloseFd(fd_); // an open file cannot be renamed; the lock file stays where it is
    fd_ = -1;
    if (!MoveOver(temp, path_, durable_)) {
        std::remove(temp.c_str());
        return DBIERR_NODISKSPACE;
    }
#else
    if (!MoveOver(temp, path_, durable_)) return DBIERR_NODISKSPACE;
    if (follow)
        follow->AdoptReplacement(fd_);
    else
        CloseFd(fd_);
    fd_ = -1;
#endif
    return DBIERR_NONE;
}

DBIResult WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                              TableLock* follow, bool durable) {
    ReplacementFile file(path, durable);
    if (DBIResult rc = file.Open()) return rc;
    if (DBIResult rc = file.Write(bytes.data(), bytes.size())) return rc;
    return file.Commit(follow);
}

DBIResult RewriteTableFile(const std::string& path, TableImage& im, TableLock* follow,
                           bool durable) {
    const auto saved = std::tuple(im.nextSequence, im.goodEnd, im.deadBytes);
    const DBIResult rc = WriteFileAtomically(path, SerializeTable(im), follow, durable);
    if (rc) std::tie(im.nextSequence, im.goodEnd, im.deadBytes) = saved;
    return rc;
}

DBIResult ReplaceTableFile(const std::string& from, const std::string& to) {
    return MoveOver(from, to) ? DBIERR_NONE : DBIERR_NOTSUFFRIGHTS;
}

DBIResult LoadTableFile(const std::string& path, TableImage& im) {
    const FileStamp stamp = StampOf(path); // taken first: a later change makes it differ
    std::vector<std::uint8_t> bytes;
    if (DBIResult rc = ReadWholeFile(path, bytes)) return rc;
    if (DBIResult rc = ParseTableImage(bytes.data(), bytes.size(), im)) return rc;
    im.stamp = stamp;
    return DBIERR_NONE;
}

TableLog::~TableLog() {
    Close();
}

// Frames are written at their place (WriteFullyAt), so the file's position is never set here.
DBIResult TableLog::Open(const std::string& path, std::uint64_t goodEnd, std::uint64_t size,
                         int fileFd) {
    Close();
    ownsFd_ = fileFd < 0;
    fd_ = ownsFd_ ? OpenFd(path, false) : fileFd;
    if (fd_ < 0) return OpenFailure(errno);
    pid_ = ProcessId();
    end_ = goodEnd;
    if (size != goodEnd && !TruncateFd(fd_, goodEnd)) {
        Close();
        return DBIERR_READONLYFILE;
    }
    return DBIERR_NONE;
}

DBIResult TableLog::Append(const std::vector<std::uint8_t>& frame, bool batched) {
    if (fd_ < 0 || pid_ != ProcessId()) return DBIERR_NOTSUFFRIGHTS;
    if (batched) {
        constexpr std::size_t kBatch = std::size_t{1} << 20;
        if (waiting_.size() + frame.size() > kBatch)
            if (DBIResult rc = Flush()) return rc; // this frame is not taken then
        waiting_.insert(waiting_.end(), frame.begin(), frame.end());
        end_ += frame.size();
        return DBIERR_NONE;
    }
    if (DBIResult rc = Flush()) return rc; // the log keeps its order
    bool ok = WriteFullyAt(fd_, end_, frame.data(), frame.size());
    if (ok && syncWrites) ok = SyncFd(fd_);
    if (!ok) {
        TruncateFd(fd_, end_); // the write was not acknowledged: leave no piece of it
        return DBIERR_NODISKSPACE;
    }
    end_ += frame.size();
    return DBIERR_NONE;
}

DBIResult TableLog::Flush() {
    if (waiting_.empty()) return DBIERR_NONE;
    if (fd_ < 0 || pid_ != ProcessId()) return DBIERR_NOTSUFFRIGHTS;
    const std::uint64_t at = end_ - waiting_.size();
    if (!WriteFullyAt(fd_, at, waiting_.data(), waiting_.size())) {
        TruncateFd(fd_, at);
        return DBIERR_NODISKSPACE;
    }
    waiting_.clear();
    return DBIERR_NONE;
}

void TableLog::DropWaiting() {
    end_ -= waiting_.size();
    waiting_.clear();
}

void TableLog::Close() {
    Flush();
    waiting_.clear();
    if (fd_ >= 0 && ownsFd_) CloseFd(fd_);
    fd_ = -1;
}

void TableLog::SetSyncMode(bool sync) {
    syncWrites = sync;
}

TableLock::~TableLock() {
    Release();
}

TableLock& TableLock::operator=(TableLock&& other) noexcept {
    if (this != &other) {
        Release();
        std::swap(path_, other.path_);
        std::swap(handle_, other.handle_);
        std::swap(pid_, other.pid_);
        std::swap(borrowed_, other.borrowed_);
    }
    return *this;
}

#ifdef _WIN32
// The file goes with its last handle; one being deleted refuses opens for a moment.
DBIResult TableLock::Acquire(const std::string& tablePath, FileStamp* stamp, TablePresence*) {
    Release();
    std::string path = LockPathOf(tablePath);
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 20 && h == INVALID_HANDLE_VALUE; ++attempt) {
        h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_ACCESS_DENIED) break;
        if (h == INVALID_HANDLE_VALUE) Sleep(1);
    }
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_TOO_MANY_OPEN_FILES ? DBIERR_NOFILEHANDLES
                                                           : DBIERR_NOTSUFFRIGHTS;
    OVERLAPPED at{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        CloseHandle(h);
        return DBIERR_NOTSUFFRIGHTS;
    }
    path_ = std::move(path);
    handle_ = reinterpret_cast<std::intptr_t>(h);
    if (stamp) *stamp = StampOf(tablePath);
    return DBIERR_NONE;
}

void TableLock::Release(TablePresence*) {
    if (handle_ == -1) return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED at{};
    UnlockFileEx(h, 0, 1, 0, &at);
    CloseHandle(h);
    handle_ = -1;
}

bool TableLock::Held() const {
    return handle_ != -1;
}

int TableLock::DataFd() const {
    return -1;
}

// The lock file stays where it is while the data file is replaced.
DBIResult TableLock::LockReplacement(int) {
    return DBIERR_NONE;
}
void TableLock::AdoptReplacement(int) {}

TablePresence::~TablePresence() = default;
void TablePresence::Hold(const std::string&) {}
void TablePresence::Reopen(const std::string&) {}
void TablePresence::Drop() {}

bool OpenElsewhere(const std::string& tablePath, const TablePresence*, bool writesHere) {
    TableLock probe;
    return !writesHere && probe.Acquire(tablePath) == DBIERR_NOTSUFFRIGHTS;
}
#else
namespace {

// Bytes of the data file that stand for the write lock and for presence: far past any data, so
// that no read or write of the file ever meets them.
constexpr off_t kWriteByte = 0x7FFFFFF0;
constexpr off_t kPresenceByte = 0x7FFFFFF1;
static_assert(kPresenceByte == kWriteByte + 1, "one unlock lets go of both");

#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK; // a lock of this open file description, not of the process
#else
constexpr int kSetLock = F_SETLK;
#endif

bool LockBytes(int fd, off_t at, off_t length, short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = at;
    l.l_len = length;
    return ::fcntl(fd, kSetLock, &l) == 0;
}
bool LockByte(int fd, off_t at, short type) {
    return LockBytes(fd, at, 1, type);
}

// The descriptors that carry this process's locks. A child forked from it closes them at once:
// an open file description shared with the parent would hold the parent's locks for it.
constexpr int kTrackedFds = 4096;
std::array<std::atomic<bool>, kTrackedFds> lockFds{};

void ChildAfterFork() {
    for (int fd = 0; fd < kTrackedFds; ++fd)
        if (lockFds[static_cast<std::size_t>(fd)].exchange(false)) ::close(fd);
}

void TrackLockFd(int fd, bool held) {
    static const bool registered = pthread_atfork(nullptr, nullptr, ChildAfterFork) == 0;
    (void)registered;
    if (fd >= 0 && fd < kTrackedFds) lockFds[static_cast<std::size_t>(fd)] = held;
}

// Closes a lock descriptor of this process; a forked child's were closed when it began.
void CloseLockFd(int fd, std::uint32_t pid) {
    if (fd < 0 || pid != ProcessId()) return;
    TrackLockFd(fd, false);
    ::close(fd);
}

bool SameFile(const FileStamp& a, const FileStamp& b) {
    return a.inode == b.inode && a.device == b.device;
}

// Whether file (a descriptor's stamp) still is the file at path (a rewrite may have renamed
// another file over it); the path's stamp when stamp is given.
bool NamedAs(const FileStamp& file, const std::string& path, FileStamp* stamp = nullptr) {
    FileStamp named;
    if (!StatStamp(AT_FDCWD, path.c_str(), 0, named)) return false;
    if (stamp) *stamp = named;
    return SameFile(file, named);
}

// The same for the file fd is open on.
bool StillNamed(int fd, const std::string& path, FileStamp* stamp = nullptr) {
    FileStamp mine;
    return StatStamp(fd, "", AT_EMPTY_PATH, mine) && NamedAs(mine, path, stamp);
}

} // namespace

// A kept presence's descriptor serves the lock: no descriptor is opened or closed for it, and
// the one look at the path tells both whether the descriptor still is the table's file and
// the stamp. Where the presence is on a file that no longer is, it moves to the one there now.
DBIResult TableLock::Acquire(const std::string& tablePath, FileStamp* stamp,
                             TablePresence* through) {
    Release();
    // Named before the lock is taken, so that nothing allocates between locking and keeping the
    // lock; a table locked again and again keeps its name.
    if (path_ != tablePath) path_ = tablePath;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const bool borrow = through && through->Mine() && through->writable_;
        const int fd = borrow ? through->fd_ : ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) return OpenFailure(errno);
        if (!LockByte(fd, kWriteByte, F_WRLCK)) {
            if (!borrow) ::close(fd);
            return DBIERR_NOTSUFFRIGHTS;
        }
        if (borrow ? NamedAs(through->file_, path_, stamp) : StillNamed(fd, path_, stamp)) {
            handle_ = fd;
            pid_ = ProcessId();
            borrowed_ = borrow;
            if (!borrow) TrackLockFd(fd, true);
            return DBIERR_NONE;
        }
        if (borrow) {
            LockByte(fd, kWriteByte, F_UNLCK);
            through->Reopen(path_);
        } else {
            ::close(fd);
        }
    }
    return DBIERR_NOTSUFFRIGHTS;
}

void TableLock::Release(TablePresence* along) {
    const int fd = static_cast<int>(handle_);
    const bool both = along && borrowed_ && along->held_ && along->fd_ == fd;
    if (!borrowed_)
        CloseLockFd(fd, pid_);
    else if (pid_ == ProcessId())
        LockBytes(fd, kWriteByte, both ? 2 : 1, F_UNLCK);
    handle_ = -1;
    borrowed_ = false;
    if (both)
        along->held_ = false;
    else if (along)
        along->Drop();
}

bool TableLock::Held() const {
    return handle_ != -1 && pid_ == ProcessId();
}

int TableLock::DataFd() const {
    return Held() ? static_cast<int>(handle_) : -1;
}

DBIResult TableLock::LockReplacement(int fd) {
    return LockByte(fd, kWriteByte, F_WRLCK) ? DBIERR_NONE : DBIERR_NOTSUFFRIGHTS;
}
void TableLock::AdoptReplacement(int fd) {
    Release();
    handle_ = fd;
    pid_ = ProcessId();
    TrackLockFd(fd, true);
}

TablePresence::~TablePresence() {
    Close();
}

bool TablePresence::Mine() const {
    return fd_ >= 0 && pid_ == ProcessId();
}

void TablePresence::Close() {
    CloseLockFd(fd_, pid_);
    fd_ = -1;
    held_ = false;
}

void TablePresence::Hold(const std::string& tablePath) {
    if (!Mine()) return Reopen(tablePath);
    if (!held_) held_ = LockByte(fd_, kPresenceByte, F_RDLCK);
}

void TablePresence::Reopen(const std::string& tablePath) {
    Close();
    // Open for writing where it may be, so that OpenElsewhere can turn the lock exclusive.
    int fd = ::open(tablePath.c_str(), O_RDWR | O_CLOEXEC);
    writable_ = fd >= 0;
    if (fd < 0) fd = ::open(tablePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    if (!StatStamp(fd, "", AT_EMPTY_PATH, file_) || !LockByte(fd, kPresenceByte, F_RDLCK)) {
        ::close(fd);
        return;
    }
    fd_ = fd;
    pid_ = ProcessId();
    held_ = true;
    TrackLockFd(fd, true);
}

void TablePresence::Drop() {
    if (held_ && Mine()) LockByte(fd_, kPresenceByte, F_UNLCK);
    held_ = false;
}

// Another process's presence blocks an exclusive lock on the presence byte; this process's own
// presence is turned into that lock and back, which its own shared lock allows. Every process
// that writes a table has its presence too.
bool OpenElsewhere(const std::string& tablePath, const TablePresence* mine, bool) {
    const bool own = mine && mine->held_ && mine->Mine() && NamedAs(mine->file_, tablePath);
    const int fd = own ? mine->fd_ : ::open(tablePath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool elsewhere = !LockByte(fd, kPresenceByte, F_WRLCK) && errno != EBADF;
    if (own) {
        LockByte(fd, kPresenceByte, F_RDLCK);
    } else {
        ::close(fd);
    }
    return elsewhere;
}
#endif

DBIResult TableWriter::Open(const std::string& path, const TableImage& im, const Adopt& adopt) {
    FileStamp now; // the file's under the lock: only now is its end certain
    if (DBIResult rc = lock_.Acquire(path, &now, presence_)) return rc;
    DBIResult rc = DBIERR_NONE;
    try {
        rc = OpenHeld(path, now, im, adopt);
    } catch (...) {
        lock_.Release();
        throw;
    }
    if (rc) lock_.Release();
    return rc;
}

DBIResult TableWriter::OpenHeld(const std::string& path, const FileStamp& now, const TableImage& im,
                                const Adopt& adopt) {
    path_ = path;
    stampHolds_ = false;
    // Read again what another process wrote since, and a file read with a piece of a write
    // still in flight.
    const bool text = im.schema.driver == DRIVER_RODAVADU;
    const bool reread = !inMemory_ && (now != im.stamp || (!text && now.size != im.goodEnd));
    if (reread) {
        TableImage fresh;
        if (DBIResult rc = LoadTableFile(path, fresh)) return rc;
        adopt(fresh);
    }
    // The size read under the lock holds unless the file was read again just now.
    if (!text)
        if (DBIResult rc = OpenLog(im.goodEnd, reread ? TableLog::kUnknownSize : now.size))
            return rc;
    stampHolds_ = !inMemory_ && !reread; // the file was found as the image has it, and left so
    return DBIERR_NONE;
}

DBIResult TableWriter::WriteOut(TableImage& im) {
    if (!inMemory_) return DBIERR_NONE;
    stampHolds_ = false;
    if (DBIResult rc = Rewrite(im)) return rc;
    inMemory_ = false;
    return DBIERR_NONE;
}

void TableWriter::Leave(TableImage& im) {
    log_.Close();
    if (!stampHolds_) im.stamp = StampOf(path_);
    stampHolds_ = true;
}

void TableWriter::Close(TableImage& im, TablePresence* along) {
    Leave(im);
    stampHolds_ = false;
    lock_.Release(along);
}

DBIResult TableWriter::Write(TableImage& im, const PendingWrite& w, bool batched) {
    if (!IsOpen()) return DBIERR_NOTSUFFRIGHTS;
    stampHolds_ = false;
    const bool text = im.schema.driver == DRIVER_RODAVADU;
    if (text && w.op == kFramePut && !ValidRodavaduRecord(im.schema, w.record))
        return DBIERR_INVALIDPARAM;
    if (inMemory_) return DBIERR_NONE;
    if (text) return Replaced(WriteFileAtomically(path_, RodavaduText(im, &w), &lock_));
    if (CompactionDue(im)) Rewrite(im); // when it fails, the log goes on as it was
    const std::uint8_t* r = w.op == kFramePut ? w.record : nullptr;
    frame_.clear(); // kept between writes: a write per row allocates nothing here
    AppendFrame(frame_, im.nextSequence, w.id, w.op, r, r ? im.schema.RecordSize() : 0);
    if (DBIResult rc = log_.Append(frame_, batched)) return rc;
    im.deadBytes = DeadAfter(im, w, frame_.size());
    ++im.nextSequence;
    im.goodEnd += frame_.size();
    return DBIERR_NONE;
}

DBIResult TableWriter::EndBatch(const TableImage& im, const Adopt& adopt) {
    stampHolds_ = false;
    const DBIResult rc = log_.Flush();
    if (!rc) return rc;
    log_.DropWaiting(); // the failed write left the file as it was before them
    // The log goes on from the end of what the view holds, however the reading ends.
    struct Reopen {
        TableWriter& writer;
        const TableImage& im;
        ~Reopen() { writer.OpenLog(im.goodEnd); }
    } reopen{*this, im};
    TableImage fresh;
    if (LoadTableFile(path_, fresh) == DBIERR_NONE) adopt(fresh);
    return rc;
}

DBIResult TableWriter::Rewrite(TableImage& im) {
    stampHolds_ = false;
    if (!IsOpen()) return DBIERR_NOTSUFFRIGHTS;
    // Frames that wait go first: were they lost with a failed rewrite, the image would hold
    // what the file does not.
    if (DBIResult rc = log_.Flush()) return rc;
    const bool logOpen = log_.IsOpen();
    log_.Close(); // a file open for writing cannot be replaced on Windows
    DBIResult rc = Replaced(RewriteTableFile(path_, im, &lock_));
    if (logOpen)
        if (DBIResult reopen = OpenLog(im.goodEnd); !rc) rc = reopen;
    return rc;
}

// The presence follows the lock onto the file that took the table's name (the lock left the
// old file's descriptor, which the presence may share).
DBIResult TableWriter::Replaced(DBIResult rc) {
    if (!rc && presence_) presence_->Reopen(path_);
    return rc;
}

// Natively through the lock's descriptor of the data file, which spares an open and a close.
DBIResult TableWriter::OpenLog(std::uint64_t goodEnd, std::uint64_t size) {
    return log_.Open(path_, goodEnd, size, lock_.DataFd());
}

DBIResult TableWriter::MoveTo(const std::string& path, TableImage& im) {
    stampHolds_ = false;
    if (DBIResult rc = log_.Flush()) return rc;
    TableLock target; // no other process writes a table this one replaces
    if (DBIResult rc = target.Acquire(path); rc && rc != DBIERR_NOSUCHTABLE) return rc;
    const bool logOpen = log_.IsOpen();
    log_.Close();
    DBIResult rc = ReplaceTableFile(path_, path);
    if (!rc) {
#ifdef _WIN32
        lock_ = std::move(target); // the lock file goes by the table's name
#endif
        path_ = path;
        if (presence_) presence_->Hold(path_); // natively still on the file it moved with
    }
    if (logOpen)
        if (DBIResult reopen = OpenLog(im.goodEnd); !rc) rc = reopen;
    return rc;
}

} // namespace ulx
