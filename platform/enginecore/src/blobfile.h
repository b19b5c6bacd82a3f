// The BLOB side file of a desktop table ("name.mb", KOREX "name.kmb"), made on the first BLOB
// write: frames {magic, BLOB id, sequence, length, bytes, CRC-32} appended in order. Every value
// written is a new frame under a new id, written before the record frame that refers to it, so
// a kill between the two leaves only a frame nothing refers to. As in the record log, a bad
// frame at the end was never acknowledged and is cut off; a bad frame before a good one is
// damage (0x2104).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ulmex_abi.h"

namespace ulx {

class BlobFile {
public:
    struct Frame {
        std::uint32_t id = 0;
        std::uint32_t length = 0;
        std::uint64_t at = 0; // where the frame starts
    };

    // Indexes the frames of the file at path; a missing file is an empty one.
    DBIResult Load(const std::string& path);
    // Indexes a whole file image; 0x2104 when it is damaged.
    DBIResult Parse(const std::uint8_t* data, std::size_t size);
    // The frame of a BLOB id, reading the file again when another process may have added to it.
    const Frame* Find(const std::string& path, std::uint32_t id);
    // Appends a value as a new frame, making the file when needed; answers its frame.
    DBIResult Append(const std::string& path, const std::vector<std::uint8_t>& value, Frame& frame);
    // The bytes of a frame, checked again against the file (0x2104 when they fail).
    DBIResult Read(const std::string& path, const Frame& frame,
                   std::vector<std::uint8_t>& value) const;
    // Forgets every frame and removes the file: the table's records are gone. Ids go on
    // counting, so that no reference left in a record buffer finds a later value.
    void Clear(const std::string& path);

private:
    DBIResult Refresh(const std::string& path);

    std::map<std::uint32_t, Frame> frames_;
    std::uint32_t nextId_ = 1;
    std::uint64_t nextSequence_ = 1;
    std::uint64_t end_ = 0; // where the next frame goes
};

} // namespace ulx
