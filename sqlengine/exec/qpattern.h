// LIKE patterns: QPattern compiles the right-hand side of a LIKE into a short byte code that a
// recursive interpreter matches against a string or, through a window that moves along it, a
// BLOB. '%' matches any run of characters, '_' one character, the escape character makes the
// next character literal; matching is exact on bytes.
#pragma once

#include <cstdint>

#include "qalloc.h"
#include "ulmex_abi.h"

struct CursorObj;

namespace sqlengine {

// The field number that marks a pattern for strings.
inline constexpr std::uint16_t kStringPattern = 0xFFFF;
// The fixed part of a BLOB pattern's window; the pattern's minimum length is added to it.
inline constexpr std::uint32_t kPatternWindow = 4024;

class QPattern : public QAllocated {
public:
    // Compiles the pattern for strings (field number 0xFFFF) or for the BLOB field of that
    // number. Raises 0x2501, and 0x2A04 when the code outgrows its estimate.
    QPattern(std::uint8_t escape, std::uint16_t fieldNumber, const char* text);
    ~QPattern();
    QPattern(const QPattern&) = delete;
    QPattern& operator=(const QPattern&) = delete;

    // 1 when the whole subject of that length matches, else 0.
    int Match(std::uint32_t length, const std::uint8_t* subject);
    // 1 when the BLOB of the pattern's field in the record matches, read through the cursor
    // object; a BLOB that cannot be opened or read does not match.
    int MatchBlob(void* record, CursorObj* cursor);

    // The number of subject characters the pattern needs.
    std::uint32_t MinimumLength() const { return minimumLength_; }

private:
    int Run(std::uint32_t slack, const std::uint8_t* subject, const std::uint8_t* code);
    const std::uint8_t* ScanBlob(std::uint32_t& slack, std::uint8_t character,
                                 const std::uint8_t* position);
    // Fills the window from its start (keeping kept bytes already moved there) from the BLOB.
    std::uint32_t ReadWindow(std::uint32_t kept);

    char* copy_ = nullptr; // the pattern without its escape characters
    std::uint32_t minimumLength_ = 0;
    std::uint8_t* code_ = nullptr;
    const std::uint8_t* lastScan_ = nullptr;
    CursorObj* blobCursor_ = nullptr;
    void* blobRecord_ = nullptr;
    std::uint16_t fieldNumber_;
    const std::uint8_t* windowEnd_ = nullptr;
    std::uint8_t* window_ = nullptr;
    std::uint32_t blobOffset_ = 0;
};

} // namespace sqlengine
