// QText: the counted string of names, types and texts; characters with a terminator behind
// them, held in the text itself when they are short (names and types mostly are), else on the
// heap.
#pragma once

#include <cstdint>

#include "qalloc.h"

namespace sqlengine {

class QText : public QAllocated {
public:
    // A copy of the text; null gives the empty text. A text of 65,536 characters or more raises
    // 0x2701, an allocation failure 0x2501, as every constructor does.
    explicit QText(const char* text);
    // A copy of length characters, which need no terminator.
    QText(std::uint16_t length, const char* characters);
    QText(const QText& other);
    ~QText() {
        if (chars_ != inline_) FreeMem(chars_);
    }
    QText& operator=(const QText&) = delete;

    // Replaces the characters by a copy of the text.
    void SetText(const char* text);
    // Replaces the characters by a copy of the other text's.
    void Assign(const QText& other);
    // Appends count copies of the character; the length keeps counting the old characters.
    void Pad(std::uint16_t count, char character);

    // The characters with their terminator.
    const char* Chars() const { return chars_; }
    // The number of characters.
    std::uint16_t Length() const { return length_; }

private:
    static constexpr std::size_t kInlineSize = 32;

    void Take(std::size_t length, const char* characters);
    // A buffer for size bytes: the inline one when they fit, else a heap block; the characters
    // held stay where they are until the caller moves them.
    char* BufferFor(std::size_t size);
    // Makes the buffer the text's own, giving back a heap buffer it replaces.
    void Adopt(char* buffer);

    char* chars_ = inline_;
    std::uint16_t length_ = 0;
    // Written by every constructor up to its terminator; nothing reads beyond it.
    char inline_[kInlineSize];
};

// Makes a text held by pointer a copy of the characters (which may be its own): the text itself
// takes them when there is one, else a new text is made.
void ReplaceText(QText*& text, const char* characters);
// Makes a text held by pointer, null until set, a copy of the characters (which may be its own),
// held in the storage the holder keeps for it.
inline void SetHeldText(QText*& text, QText& storage, const char* characters) {
    storage.SetText(characters);
    text = &storage;
}

} // namespace sqlengine
