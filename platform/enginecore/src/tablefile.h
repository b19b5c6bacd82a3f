// The data file of a desktop table: a 512-byte header, the schema block, then a log of record
// frames. Each write is one frame; a frame cut off at the end of the file was never
// acknowledged and is dropped, a bad frame before good ones is damage.
#pragma once

#include "ulmex_abi.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ulx {

// The most fields and record bytes a table, or a cursor's view of one, may have.
constexpr std::uint16_t MAX_RECORD_SIZE = 32750;
constexpr std::size_t MAX_FIELDS = 255;

struct TableSchema {
    std::uint16_t driver = DRIVER_SELVANE;
    std::vector<FLDDesc> fields; // physical, offsets consecutive from the driver's start
    std::vector<IDXDesc> indexes;
    std::vector<VCHKDesc> checks;
    std::vector<RINTDesc> refs;
    std::string langDriver;
    std::uint16_t recordSize() const;
};

using Record = std::vector<std::uint8_t>;

// What a data file holds after its log has been replayed.
struct TableImage {
    TableSchema schema;
    std::uint32_t tag = 0;
    std::uint32_t nextAutoinc = 1;
    std::uint64_t nextSequence = 1;
    std::uint32_t nextId = 1;
    std::map<std::uint32_t, Record> records;
    std::uint64_t goodEnd = 0;   // where the next frame goes
    std::uint64_t deadBytes = 0; // bytes of frames no longer current
};

enum FrameOp : std::uint8_t { FRAME_PUT = 1, FRAME_DELETE = 2, FRAME_EMPTY = 3, FRAME_AUTOINC = 4 };

std::uint32_t crc32(const std::uint8_t* data, std::size_t size, std::uint32_t crc = 0);

// Checks a schema read from disk or given by a caller and sets the field offsets' order.
DBIResult validateSchema(const TableSchema& schema);
// Replays a whole file image; 0x2101, 0x2102 or 0x2105 when it is damaged.
DBIResult parseTableImage(const std::uint8_t* data, std::size_t size, TableImage& image);
// A complete file: header, schema, then one frame per live record and the AUTOINC counter.
std::vector<std::uint8_t> serializeTable(TableImage& image);
std::vector<std::uint8_t> encodeFrame(std::uint64_t sequence, std::uint32_t id, FrameOp op,
                                      const std::uint8_t* payload, std::uint32_t length);

// Writes bytes to a new file, flushes it and renames it over path.
DBIResult writeFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Renames a closed table file over another, flushing the rename through on Windows.
DBIResult replaceTableFile(const std::string& from, const std::string& to);
DBIResult readWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes);

// The open data file of a writer: frames go at the end of the good part.
class TableLog {
public:
    TableLog() = default;
    TableLog(const TableLog&) = delete;
    TableLog& operator=(const TableLog&) = delete;
    ~TableLog();
    DBIResult open(const std::string& path, std::uint64_t goodEnd);
    DBIResult append(const std::vector<std::uint8_t>& frame);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    static void setSyncMode(bool sync);

private:
    int fd_ = -1;
    std::uint64_t end_ = 0;
};

} // namespace ulx
