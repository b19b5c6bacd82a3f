// QText: the counted string of names, types and texts; characters on the heap with a
// terminator behind them.
#pragma once

#include <cstdint>

#include "qalloc.h"

namespace sqlengine {

class QText : public QAllocated {
public:
    explicit QText(const char* text);
    QText(std::uint16_t length, const char* characters);
    QText(const QText& other);
    ~QText();
    QText& operator=(const QText&) = delete;

    void SetText(const char* text);
    void Assign(const QText& other);
    void Pad(std::uint16_t count, char character);

    const char* Chars() const { return chars_; }
    std::uint16_t Length() const { return length_; }

private:
    void Take(std::size_t length, const char* characters);

    char* chars_ = nullptr;
    std::uint16_t length_ = 0;
};

// Replaces a text held by pointer with a new copy of the characters.
void ReplaceText(QText*& text, const char* characters);

} // namespace sqlengine
