// The BLOB side file of a desktop table ("name.mb", KOREX "name.kmb"), made on the first BLOB
// write: frames {magic, BLOB id, sequence, length, bytes, CRC-32} appended in order. Every value
// written is a new frame under a new id, written before the record frame that refers to it, so
// a kill between the two leaves only a frame nothing refers to. As in the record log, a bad
// frame at the end was never acknowledged and is cut off; a bad frame before a good one is
// damage (0x2104).
//
// The file is never read whole: opening it indexes its frames by their headers (a read at each
// frame's offset), and a value is read from its offset when it is asked for, its CRC checked
// then. Compaction writes the frames still wanted into a new file, under their ids, and renames
// it over the old one.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tablefile.h"
#include "ulmex_abi.h"

namespace ulx {

// The bytes of a side file where they are asked for: the file itself, or an image in memory.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual std::uint64_t Size() const = 0;
    // False when fewer than n bytes are there.
    virtual bool ReadAt(std::uint64_t at, void* out, std::size_t n) const = 0;
};

class BlobFile {
public:
    struct Frame {
        std::uint32_t id = 0;
        std::uint32_t length = 0;
        std::uint64_t at = 0; // where the frame starts
    };
    // The most one frame's value may hold.
    static constexpr std::uint32_t kMaxValue = 0x10000000; // 256 MB

    // Indexes the frames of the file at path; a missing file is an empty one.
    DBIResult Load(const std::string& path);
    // Indexes a whole file image; 0x2104 when it is damaged.
    DBIResult Parse(const std::uint8_t* data, std::size_t size);
    // The frame of a BLOB id, indexing what another process may have added to the file.
    const Frame* Find(const std::string& path, std::uint32_t id);
    // Appends a value as a new frame, making the file when needed; answers its frame.
    DBIResult Append(const std::string& path, const std::vector<std::uint8_t>& value, Frame& frame);
    // The bytes of the frame of an id, checked against their CRC (0x2104 when they fail). A file
    // another process compacted is indexed again; an id no frame holds any more reads empty.
    DBIResult Read(const std::string& path, std::uint32_t id, std::vector<std::uint8_t>& value);
    // Forgets every frame and removes the file: the table's records are gone. Ids go on
    // counting, so that no reference left in a record buffer finds a later value.
    void Clear(const std::string& path);
    // Writes the file anew with the frames whose ids keep() wants, as they were; the others are
    // gone. The frames' bytes are checked on the way (0x2104, nothing changed, when one fails).
    DBIResult Compact(const std::string& path, const std::function<bool(std::uint32_t)>& keep);
    // The bytes the frames take, and those a frame of a value of length n takes.
    std::uint64_t Bytes() const { return end_; }
    static std::uint64_t FrameBytes(std::uint32_t length);

private:
    DBIResult Index(const FrameSource& source, std::uint64_t from);
    DBIResult Refresh(const std::string& path);

    std::map<std::uint32_t, Frame> frames_;
    std::uint32_t nextId_ = 1;
    std::uint64_t nextSequence_ = 1;
    std::uint64_t end_ = 0; // where the next frame goes
    FileStamp stamp_;       // the file as indexed
};

} // namespace ulx
