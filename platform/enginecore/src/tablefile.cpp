// Reading, validating and writing the data files of desktop tables.
#include "tablefile.h"
#include "phystypes.h"

#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ulx {
namespace {

constexpr char FILE_MAGIC[4] = {'U', 'L', 'X', 'T'};
constexpr std::uint16_t FORMAT_VERSION = 1;
constexpr std::size_t HEADER_SIZE = 512;
constexpr std::size_t HEADER_CRC_AT = HEADER_SIZE - 4;
constexpr std::uint32_t FRAME_MAGIC = 0x52465855; // "UXFR"
constexpr std::size_t FRAME_HEAD = 21;            // magic, length, sequence, id, op
constexpr std::size_t FRAME_OVERHEAD = FRAME_HEAD + 4;
constexpr std::size_t MAX_KEY_FIELDS = 16;
constexpr std::size_t SCHEMA_COUNTS = 8;

std::atomic<bool> syncWrites{false};

template <typename T> void put(std::vector<std::uint8_t>& out, T v) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
    out.insert(out.end(), p, p + sizeof v);
}
template <typename T> T get(const std::uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T> void putAll(std::vector<std::uint8_t>& out, const std::vector<T>& items) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(items.data());
    out.insert(out.end(), p, p + items.size() * sizeof(T));
}
template <typename T>
void getAll(const std::uint8_t*& p, std::uint16_t count, std::vector<T>& items) {
    items.resize(count);
    if (count) std::memcpy(items.data(), p, count * sizeof(T));
    p += count * sizeof(T);
}

bool terminated(const char* text, std::size_t size) {
    return std::memchr(text, 0, size) != nullptr;
}

DBIResult validateIndex(const TableSchema& s, const IDXDesc& x) {
    if (!terminated(x.name, sizeof x.name) || !terminated(x.tagName, sizeof x.tagName))
        return DBIERR_NOTTABLEFILE;
    if (x.fieldCount == 0 || x.fieldCount > MAX_KEY_FIELDS) return DBIERR_NOTTABLEFILE;
    for (unsigned i = 0; i < x.fieldCount; ++i)
        if (x.keyFields[i] == 0 || x.keyFields[i] > s.fields.size()) return DBIERR_NOTTABLEFILE;
    return DBIERR_NONE;
}

// A frame at p with at most avail bytes: its total size, or 0 when it is not a whole good frame.
std::size_t frameAt(const std::uint8_t* p, std::size_t avail) {
    if (avail < FRAME_OVERHEAD || get<std::uint32_t>(p) != FRAME_MAGIC) return 0;
    const std::uint32_t length = get<std::uint32_t>(p + 4);
    if (length > avail - FRAME_OVERHEAD) return 0;
    const std::size_t total = FRAME_OVERHEAD + length;
    return crc32(p, total - 4) == get<std::uint32_t>(p + total - 4) ? total : 0;
}

bool goodFrameFollows(const std::uint8_t* data, std::size_t from, std::size_t size) {
    for (std::size_t q = from + 1; q + FRAME_OVERHEAD <= size; ++q)
        if (get<std::uint32_t>(data + q) == FRAME_MAGIC && frameAt(data + q, size - q)) return true;
    return false;
}

DBIResult applyFrame(TableImage& im, const std::uint8_t* p, std::size_t total) {
    const std::uint32_t length = get<std::uint32_t>(p + 4);
    const auto sequence = get<std::uint64_t>(p + 8);
    const auto id = get<std::uint32_t>(p + 16);
    const std::uint8_t op = p[20];
    const std::uint8_t* payload = p + FRAME_HEAD;
    if (sequence < im.nextSequence) return DBIERR_RECORDDAMAGED;
    im.nextSequence = sequence + 1;
    switch (op) {
    case FRAME_PUT: {
        if (length != im.schema.recordSize() || id == 0) return DBIERR_RECORDDAMAGED;
        auto [it, fresh] = im.records.try_emplace(id);
        if (!fresh) im.deadBytes += total;
        it->second.assign(payload, payload + length);
        if (id >= im.nextId) im.nextId = id + 1;
        return DBIERR_NONE;
    }
    case FRAME_DELETE:
        if (length != 0) return DBIERR_RECORDDAMAGED;
        im.deadBytes += 2 * total;
        im.records.erase(id);
        if (id >= im.nextId) im.nextId = id + 1;
        return DBIERR_NONE;
    case FRAME_EMPTY:
        if (length != 0) return DBIERR_RECORDDAMAGED;
        im.records.clear();
        im.deadBytes = im.goodEnd;
        return DBIERR_NONE;
    case FRAME_AUTOINC:
        if (length != 4) return DBIERR_RECORDDAMAGED;
        im.nextAutoinc = get<std::uint32_t>(payload);
        return DBIERR_NONE;
    default:
        return DBIERR_RECORDDAMAGED;
    }
}

DBIResult parseSchema(const std::uint8_t* p, std::size_t length, TableSchema& s) {
    if (length < SCHEMA_COUNTS + DBI_NAME_LEN + 4) return DBIERR_NOTTABLEFILE;
    if (crc32(p, length - 4) != get<std::uint32_t>(p + length - 4)) return DBIERR_NOTTABLEFILE;
    const auto nf = get<std::uint16_t>(p), ni = get<std::uint16_t>(p + 2);
    const auto nc = get<std::uint16_t>(p + 4), nr = get<std::uint16_t>(p + 6);
    const std::size_t need = SCHEMA_COUNTS + nf * sizeof(FLDDesc) + ni * sizeof(IDXDesc) +
                             nc * sizeof(VCHKDesc) + nr * sizeof(RINTDesc) + DBI_NAME_LEN + 4;
    if (need != length) return DBIERR_NOTTABLEFILE;
    const std::uint8_t* q = p + SCHEMA_COUNTS;
    getAll(q, nf, s.fields);
    getAll(q, ni, s.indexes);
    getAll(q, nc, s.checks);
    getAll(q, nr, s.refs);
    const auto* ld = reinterpret_cast<const char*>(q);
    if (!terminated(ld, DBI_NAME_LEN)) return DBIERR_NOTTABLEFILE;
    s.langDriver = ld;
    return validateSchema(s);
}

} // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc) {
    static const auto table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint16_t TableSchema::recordSize() const {
    if (fields.empty()) return firstFieldOffset(driver);
    return static_cast<std::uint16_t>(fields.back().offset + fields.back().length);
}

DBIResult validateSchema(const TableSchema& s) {
    if (s.driver < DRIVER_SELVANE || s.driver > DRIVER_RODAVADU) return DBIERR_NOTTABLEFILE;
    if (s.fields.empty() || s.fields.size() > MAX_FIELDS) return DBIERR_NOTTABLEFILE;
    std::uint32_t at = firstFieldOffset(s.driver);
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
        FLDDesc f = s.fields[i];
        if (f.number != i + 1 || !terminated(f.name, sizeof f.name) || !f.name[0])
            return DBIERR_NOTTABLEFILE;
        const std::uint16_t stored = f.length;
        if (completePhysical(s.driver, f) != DBIERR_NONE || f.length != stored || f.offset != at)
            return DBIERR_NOTTABLEFILE;
        at += f.length;
    }
    if (at > MAX_RECORD_SIZE) return DBIERR_NOTTABLEFILE;
    for (const IDXDesc& x : s.indexes)
        if (DBIResult rc = validateIndex(s, x)) return rc;
    for (const VCHKDesc& c : s.checks)
        if (c.fieldNumber == 0 || c.fieldNumber > s.fields.size()) return DBIERR_NOTTABLEFILE;
    for (const RINTDesc& r : s.refs)
        if (r.fieldCount > MAX_KEY_FIELDS || !terminated(r.otherTable, sizeof r.otherTable))
            return DBIERR_NOTTABLEFILE;
    return s.langDriver.size() < DBI_NAME_LEN ? DBIERR_NONE : DBIERR_NOTTABLEFILE;
}

DBIResult parseTableImage(const std::uint8_t* data, std::size_t size, TableImage& im) {
    im = TableImage{};
    if (size < HEADER_SIZE || std::memcmp(data, FILE_MAGIC, 4) != 0) return DBIERR_NOTTABLEFILE;
    if (get<std::uint16_t>(data + 6) != FORMAT_VERSION) return DBIERR_UNKNOWNVERSION;
    if (crc32(data, HEADER_CRC_AT) != get<std::uint32_t>(data + HEADER_CRC_AT))
        return DBIERR_NOTTABLEFILE;
    im.schema.driver = get<std::uint16_t>(data + 4);
    const auto schemaLength = get<std::uint32_t>(data + 8);
    im.tag = get<std::uint32_t>(data + 12);
    im.nextAutoinc = get<std::uint32_t>(data + 16);
    if (im.tag == 0 || schemaLength > size - HEADER_SIZE) return DBIERR_NOTTABLEFILE;
    if (DBIResult rc = parseSchema(data + HEADER_SIZE, schemaLength, im.schema)) return rc;
    std::size_t pos = HEADER_SIZE + schemaLength;
    while (pos < size) {
        const std::size_t total = frameAt(data + pos, size - pos);
        if (!total) {
            if (goodFrameFollows(data, pos, size)) return DBIERR_RECORDDAMAGED;
            break; // a write cut off by a kill: it was never acknowledged
        }
        if (DBIResult rc = applyFrame(im, data + pos, total)) return rc;
        pos += total;
        im.goodEnd = pos;
    }
    im.goodEnd = pos < size ? pos : size;
    return DBIERR_NONE;
}

std::vector<std::uint8_t> encodeFrame(std::uint64_t sequence, std::uint32_t id, FrameOp op,
                                      const std::uint8_t* payload, std::uint32_t length) {
    std::vector<std::uint8_t> out;
    out.reserve(FRAME_OVERHEAD + length);
    put(out, FRAME_MAGIC);
    put(out, length);
    put(out, sequence);
    put(out, id);
    put(out, static_cast<std::uint8_t>(op));
    if (length) out.insert(out.end(), payload, payload + length);
    put(out, crc32(out.data(), out.size()));
    return out;
}

std::vector<std::uint8_t> serializeTable(TableImage& im) {
    while (im.tag == 0) im.tag = std::random_device{}();
    std::vector<std::uint8_t> schema;
    const TableSchema& s = im.schema;
    put(schema, static_cast<std::uint16_t>(s.fields.size()));
    put(schema, static_cast<std::uint16_t>(s.indexes.size()));
    put(schema, static_cast<std::uint16_t>(s.checks.size()));
    put(schema, static_cast<std::uint16_t>(s.refs.size()));
    putAll(schema, s.fields);
    putAll(schema, s.indexes);
    putAll(schema, s.checks);
    putAll(schema, s.refs);
    char ld[DBI_NAME_LEN] = {};
    std::memcpy(ld, s.langDriver.data(), std::min(s.langDriver.size(), DBI_NAME_LEN - 1));
    schema.insert(schema.end(), ld, ld + DBI_NAME_LEN);
    put(schema, crc32(schema.data(), schema.size()));

    std::vector<std::uint8_t> out(HEADER_SIZE, 0);
    std::memcpy(out.data(), FILE_MAGIC, 4);
    std::memcpy(out.data() + 4, &s.driver, 2);
    std::memcpy(out.data() + 6, &FORMAT_VERSION, 2);
    const auto schemaLength = static_cast<std::uint32_t>(schema.size());
    std::memcpy(out.data() + 8, &schemaLength, 4);
    std::memcpy(out.data() + 12, &im.tag, 4);
    std::memcpy(out.data() + 16, &im.nextAutoinc, 4);
    const std::uint32_t headerCrc = crc32(out.data(), HEADER_CRC_AT);
    std::memcpy(out.data() + HEADER_CRC_AT, &headerCrc, 4);
    out.insert(out.end(), schema.begin(), schema.end());
    im.nextSequence = 1;
    for (const auto& [id, rec] : im.records) {
        auto f = encodeFrame(im.nextSequence++, id, FRAME_PUT, rec.data(),
                             static_cast<std::uint32_t>(rec.size()));
        out.insert(out.end(), f.begin(), f.end());
    }
    im.goodEnd = out.size();
    im.deadBytes = 0;
    return out;
}

namespace {

#ifdef _WIN32
int openFile(const std::string& path, bool create) {
    return _open(path.c_str(), _O_RDWR | _O_BINARY | (create ? _O_CREAT | _O_TRUNC : 0),
                 _S_IREAD | _S_IWRITE);
}
void closeFile(int fd) {
    _close(fd);
}
bool syncFile(int fd) {
    return _commit(fd) == 0;
}
bool truncateFile(int fd, std::uint64_t size) {
    return _chsize_s(fd, static_cast<__int64>(size)) == 0;
}
bool seekFile(int fd, std::uint64_t at) {
    return _lseeki64(fd, static_cast<__int64>(at), SEEK_SET) >= 0;
}
long writeSome(int fd, const std::uint8_t* p, std::size_t n) {
    return _write(fd, p, static_cast<unsigned>(n));
}
bool replaceFile(const std::string& from, const std::string& to) {
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}
#else
int openFile(const std::string& path, bool create) {
    return ::open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_TRUNC : 0), 0644);
}
void closeFile(int fd) {
    ::close(fd);
}
bool syncFile(int fd) {
    return ::fsync(fd) == 0;
}
bool truncateFile(int fd, std::uint64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}
bool seekFile(int fd, std::uint64_t at) {
    return ::lseek(fd, static_cast<off_t>(at), SEEK_SET) >= 0;
}
long writeSome(int fd, const std::uint8_t* p, std::size_t n) {
    return static_cast<long>(::write(fd, p, n));
}
bool replaceFile(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str()) == 0;
}
#endif

void writeFully(int fd, const std::uint8_t* data, std::size_t size, bool& ok) {
    while (ok && size) {
        const long n = writeSome(fd, data, size);
        if (n <= 0) {
            ok = false;
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace

DBIResult writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const std::string temp = path + ".new";
    const int fd = openFile(temp, true);
    if (fd < 0) return DBIERR_NOTSUFFRIGHTS;
    bool ok = true;
    writeFully(fd, bytes.data(), bytes.size(), ok);
    ok = ok && syncFile(fd);
    closeFile(fd);
    if (!ok || !replaceFile(temp, path)) {
        std::remove(temp.c_str());
        return DBIERR_NODISKSPACE;
    }
    return DBIERR_NONE;
}

DBIResult replaceTableFile(const std::string& from, const std::string& to) {
    return replaceFile(from, to) ? DBIERR_NONE : DBIERR_NOTSUFFRIGHTS;
}

DBIResult readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return DBIERR_NOSUCHTABLE;
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    return DBIERR_NONE;
}

TableLog::~TableLog() {
    close();
}

DBIResult TableLog::open(const std::string& path, std::uint64_t goodEnd) {
    close();
    fd_ = openFile(path, false);
    if (fd_ < 0) return DBIERR_READONLYFILE;
    end_ = goodEnd;
    if (!truncateFile(fd_, goodEnd) || !seekFile(fd_, goodEnd)) {
        close();
        return DBIERR_READONLYFILE;
    }
    return DBIERR_NONE;
}

DBIResult TableLog::append(const std::vector<std::uint8_t>& frame) {
    if (fd_ < 0) return DBIERR_NOTSUFFRIGHTS;
    bool ok = seekFile(fd_, end_);
    writeFully(fd_, frame.data(), frame.size(), ok);
    if (ok && syncWrites) ok = syncFile(fd_);
    if (!ok) {
        truncateFile(fd_, end_); // the write was not acknowledged: leave no piece of it
        return DBIERR_NODISKSPACE;
    }
    end_ += frame.size();
    return DBIERR_NONE;
}

void TableLog::close() {
    if (fd_ >= 0) closeFile(fd_);
    fd_ = -1;
}

void TableLog::setSyncMode(bool sync) {
    syncWrites = sync;
}

} // namespace ulx
