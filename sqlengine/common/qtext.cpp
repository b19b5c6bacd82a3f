#include "qtext.h"

#include <cstring>

#include "qerror.h"

namespace sqlengine {

namespace {
std::size_t LengthOf(const char* text) {
    return text == nullptr ? 0 : std::strlen(text);
}
} // namespace

// Names and types mostly fit the text's own buffer: they are copied as they are counted, without
// a separate length pass.
QText::QText(const char* text) {
    std::size_t length = 0;
    if (text != nullptr) {
        while (length < kInlineSize && (inline_[length] = text[length]) != '\0') ++length;
    }
    if (length < kInlineSize) {
        if (text == nullptr) inline_[0] = '\0';
        length_ = static_cast<std::uint16_t>(length);
        return;
    }
    Take(std::strlen(text), text);
}

QText::QText(std::uint16_t length, const char* characters) {
    Take(length, characters);
}

QText::QText(const QText& other) : QAllocated() {
    if (other.chars_ == other.inline_) {
        // The whole buffer in one fixed-size copy; a padded text's copy ends at its length.
        std::memcpy(inline_, other.inline_, kInlineSize);
        inline_[other.length_] = '\0';
        length_ = other.length_;
        return;
    }
    Take(other.length_, other.chars_);
}

char* QText::BufferFor(std::size_t size) {
    return size <= kInlineSize ? inline_ : static_cast<char*>(AllocZeroed(size));
}

void QText::Adopt(char* buffer) {
    if (chars_ != inline_ && chars_ != buffer) FreeMem(chars_);
    chars_ = buffer;
}

// Replaces the characters by a copy of the given ones and a terminator; the given ones may be
// the text's own.
void QText::Take(std::size_t length, const char* characters) {
    if (length > UINT16_MAX) Raise(DBIERR_OUTOFRANGE);
    char* copy = BufferFor(length + 1);
    if (length > 0) std::memmove(copy, characters, length);
    copy[length] = '\0';
    Adopt(copy);
    length_ = static_cast<std::uint16_t>(length);
}
void QText::SetText(const char* text) {
    Take(LengthOf(text), text);
}

void QText::Assign(const QText& other) {
    if (&other != this) Take(other.length_, other.chars_);
}

// The length word keeps counting the old characters only.
void QText::Pad(std::uint16_t count, char character) {
    const std::size_t padded = std::size_t{length_} + count;
    char* buffer = BufferFor(padded + 1);
    if (buffer != chars_) std::memcpy(buffer, chars_, length_);
    std::memset(buffer + length_, character, count);
    buffer[padded] = '\0';
    Adopt(buffer);
}

void ReplaceText(QText*& text, const char* characters) {
    if (text != nullptr) {
        text->SetText(characters);
    } else {
        text = new QText(characters);
    }
}

} // namespace sqlengine
