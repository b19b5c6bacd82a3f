#include "qpattern.h"

#include <cstring>

#include "qsystem.h"
#include "ulmex_methods.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdio>
#endif

namespace sqlengine {

namespace {

enum Op : std::uint8_t {
    kAnchor = 0x01,
    kScan = 0x02,
    kScanBlob = 0x03,
    kSkip = 0x04,
    kLiteral1 = 0x05,
    kLiteralLong = 0x09,
    kEnd = 0xFC,
};

constexpr std::uint32_t kLongLiteral = 5;

void ReportBadCode() {
#ifdef _WIN32
    OutputDebugStringA("ERROR in pattern match pcode\r\n");
#else
    std::fputs("ERROR in pattern match pcode\r\n", stderr);
#endif
}

std::uint16_t ReadU16(const std::uint8_t* at) {
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Writes the byte code of a pattern, one instruction after the other.
class Emitter {
public:
    explicit Emitter(std::uint8_t* code) : at_(code) {}
    void Byte(std::uint8_t value) { *at_++ = value; }
    void U16(std::uint32_t value) {
        auto word = static_cast<std::uint16_t>(value);
        std::memcpy(at_, &word, sizeof word);
        at_ += sizeof word;
    }
    void Literal(const char* start, std::uint32_t length) {
        if (length == 0) return;
        if (length < kLongLiteral) {
            Byte(static_cast<std::uint8_t>(kLiteral1 + length - 1));
            std::memcpy(at_, start, length);
            at_ += length;
            return;
        }
        Byte(kLiteralLong);
        U16(length);
        std::memcpy(at_, &start, sizeof start);
        at_ += sizeof start;
    }
    std::uint8_t* Position() const { return at_; }
    // Moves behind a byte inserted further back.
    void Advance() { ++at_; }

private:
    std::uint8_t* at_;
};

} // namespace

QPattern::QPattern(std::uint8_t escape, std::uint16_t fieldNumber, const char* text)
    : fieldNumber_(fieldNumber) {
    const std::uint32_t n = static_cast<std::uint32_t>(std::strlen(text));
    copy_ = static_cast<char*>(AllocZeroed(n + 1));
    std::memcpy(copy_, text, n + 1);
    const std::uint32_t estimate = 2 * (n + 1) + (n + 1) / 2 + 5;
    try {
        code_ = static_cast<std::uint8_t*>(AllocZeroed(estimate + 1));
    } catch (...) {
        FreeMem(copy_);
        throw;
    }
    const std::uint8_t scanOp = fieldNumber == kStringPattern ? kScan : kScanBlob;
    Emitter emit(code_);
    bool afterPercent = false;
    bool underscoreOpen = false;
    std::uint32_t underscores = 0;
    bool literalOpen = false;
    const char* literalStart = nullptr;
    std::uint32_t literalLength = 0;
    std::uint8_t* anchorAt = code_;
    auto flushLiteral = [&] {
        if (literalOpen) emit.Literal(literalStart, literalLength);
        literalOpen = false;
        literalLength = 0;
    };
    std::uint32_t length = n;
    for (std::uint32_t i = 0; i < length; ++i) {
        char c = copy_[i];
        if (c == '%') {
            afterPercent = true;
            flushLiteral();
            if (i + 1 < length && copy_[i + 1] == '%') ++i;
            continue;
        }
        if (c == '_') {
            if (!underscoreOpen) {
                flushLiteral();
                underscoreOpen = true;
                underscores = 0;
            }
            ++underscores;
            ++minimumLength_;
            continue;
        }
        if (static_cast<std::uint8_t>(c) == escape && escape != 0) {
            std::memmove(copy_ + i, copy_ + i + 1, length - i);
            --length;
            c = copy_[i];
        }
        if (underscoreOpen) {
            emit.Byte(kSkip);
            emit.U16(underscores);
        }
        if (afterPercent) {
            emit.Byte(scanOp);
            emit.Byte(static_cast<std::uint8_t>(c));
            anchorAt = emit.Position();
        } else {
            if (!literalOpen) {
                literalOpen = true;
                literalStart = copy_ + i;
            }
            ++literalLength;
        }
        ++minimumLength_;
        afterPercent = false;
        underscoreOpen = false;
    }
    flushLiteral();
    emit.Byte(kEnd);
    if (!afterPercent) {
        std::memmove(anchorAt + 1, anchorAt, static_cast<std::size_t>(emit.Position() - anchorAt));
        *anchorAt = kAnchor;
        emit.Advance();
    }
    if (static_cast<std::uint32_t>(emit.Position() - code_) > 3 * (n + 1)) {
        FreeMem(code_);
        FreeMem(copy_);
        System()->InternalError("Bad space estimate for pattern match pcode.");
    }
    if (fieldNumber != kStringPattern) {
        try {
            window_ = static_cast<std::uint8_t*>(AllocZeroed(kPatternWindow + minimumLength_));
        } catch (...) {
            FreeMem(code_);
            FreeMem(copy_);
            throw;
        }
    }
}

QPattern::~QPattern() {
    FreeMem(code_);
    FreeMem(copy_);
    FreeMem(window_);
}

int QPattern::Match(std::uint32_t length, const std::uint8_t* subject) {
    if (length < minimumLength_) return 0;
    return Run(length - minimumLength_, subject, code_);
}

int QPattern::Run(std::uint32_t slack, const std::uint8_t* subject, const std::uint8_t* code) {
    for (;;) {
        switch (*code) {
        case kAnchor:
            if (slack != 0) return 0;
            ++code;
            break;
        case kScan:
        case kScanBlob: {
            const bool blob = *code == kScanBlob;
            const std::uint8_t character = code[1];
            code += 2;
            lastScan_ = code;
            if (slack == 0) {
                if (blob) {
                    subject = ScanBlob(slack, character, subject);
                    if (subject == nullptr) return 0;
                } else {
                    if (*subject != character) return 0;
                    ++subject;
                }
                break;
            }
            for (;;) {
                if (blob) {
                    subject = ScanBlob(slack, character, subject);
                    if (subject == nullptr) return 0;
                } else {
                    const void* found = std::memchr(subject, character, slack + 1);
                    if (found == nullptr) return 0;
                    const auto* at = static_cast<const std::uint8_t*>(found);
                    slack -= static_cast<std::uint32_t>(at - subject);
                    subject = at + 1;
                }
                if (slack == 0) break;
                if (Run(slack, subject, code) != 0) return 1;
                if (lastScan_ != code) return 0;
                --slack; // the character found is absorbed by the '%'
            }
            break;
        }
        case kSkip:
            subject += ReadU16(code + 1);
            code += 3;
            break;
        case kLiteral1:
        case kLiteral1 + 1:
        case kLiteral1 + 2:
        case kLiteral1 + 3: {
            const std::uint32_t count = *code - kLiteral1 + 1u;
            if (std::memcmp(subject, code + 1, count) != 0) return 0;
            subject += count;
            code += 1 + count;
            break;
        }
        case kLiteralLong: {
            const std::uint32_t count = ReadU16(code + 1);
            const char* text;
            std::memcpy(&text, code + 3, sizeof text);
            if (std::memcmp(subject, text, count) != 0) return 0;
            subject += count;
            code += 3 + sizeof text;
            break;
        }
        case kEnd:
            return 1;
        default:
            ReportBadCode();
            return 0;
        }
    }
}

std::uint32_t QPattern::ReadWindow(std::uint32_t kept) {
    const std::uint32_t room = kPatternWindow + minimumLength_ - kept;
    std::uint32_t read = 0;
    DBIResult result = DbiGetBlob(blobCursor_, blobRecord_, fieldNumber_, blobOffset_, room,
                                  window_ + kept, &read);
    if (result != DBIERR_NONE && result != DBIERR_ENDOFBLOB) read = 0;
    if (read > room) read = room;
    blobOffset_ += read;
    windowEnd_ = window_ + kept + read;
    return read;
}

const std::uint8_t* QPattern::ScanBlob(std::uint32_t& slack, std::uint8_t character,
                                       const std::uint8_t* position) {
    const std::uint8_t* found = nullptr;
    for (;;) {
        const auto left = static_cast<std::uint32_t>(windowEnd_ - position);
        if (left >= slack + 1) break;
        found = static_cast<const std::uint8_t*>(std::memchr(position, character, left));
        if (found != nullptr) break;
        slack -= left;
        if (ReadWindow(0) == 0) return nullptr;
        position = window_;
    }
    if (found == nullptr) {
        found = static_cast<const std::uint8_t*>(std::memchr(position, character, slack + 1));
        if (found == nullptr) return nullptr;
    }
    slack -= static_cast<std::uint32_t>(found - position);
    const std::uint8_t* next = found + 1;
    if (next > window_ + kPatternWindow) {
        const auto rest = static_cast<std::uint32_t>(windowEnd_ - next);
        std::memmove(window_, next, rest);
        ReadWindow(rest);
        return window_;
    }
    return next;
}

int QPattern::MatchBlob(void* record, CursorObj* cursor) {
    if (cursor->table->OpenBlob(cursor, record, fieldNumber_, 1) != DBIERR_NONE) return 0;
    int answer = 0;
    std::uint32_t size = 0;
    if (cursor->table->GetBlobSize(cursor, record, fieldNumber_, &size) == DBIERR_NONE &&
        size >= minimumLength_) {
        blobCursor_ = cursor;
        blobRecord_ = record;
        blobOffset_ = 0;
        std::uint32_t read = 0;
        DBIResult result = DbiGetBlob(cursor, record, fieldNumber_, 0,
                                      kPatternWindow + minimumLength_, window_, &read);
        if (result == DBIERR_NONE || result == DBIERR_ENDOFBLOB) {
            blobOffset_ = read;
            windowEnd_ = window_ + read;
            answer = Run(size - minimumLength_, window_, code_);
        }
    }
    cursor->table->FreeBlob(cursor, record, fieldNumber_);
    return answer;
}

} // namespace sqlengine
