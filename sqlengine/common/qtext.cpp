#include "qtext.h"

#include <cstring>

#include "qerror.h"

namespace sqlengine {

namespace {
std::size_t LengthOf(const char* text) {
    return text == nullptr ? 0 : std::strlen(text);
}
} // namespace

QText::QText(const char* text) {
    Take(LengthOf(text), text);
}

QText::QText(std::uint16_t length, const char* characters) {
    Take(length, characters);
}

QText::QText(const QText& other) : QAllocated() {
    Take(other.length_, other.chars_);
}

QText::~QText() {
    FreeMem(chars_);
}

// Replaces the characters by a copy of the given ones and a terminator.
void QText::Take(std::size_t length, const char* characters) {
    if (length > UINT16_MAX) Raise(DBIERR_OUTOFRANGE);
    auto* copy = static_cast<char*>(AllocZeroed(length + 1));
    if (length > 0) std::memcpy(copy, characters, length);
    FreeMem(chars_);
    chars_ = copy;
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
    auto* padded = static_cast<char*>(AllocZeroed(std::size_t{length_} + count + 1));
    std::memcpy(padded, chars_, length_);
    std::memset(padded + length_, character, count);
    FreeMem(chars_);
    chars_ = padded;
}

void ReplaceText(QText*& text, const char* characters) {
    auto* copy = new QText(characters);
    delete text;
    text = copy;
}

} // namespace sqlengine
