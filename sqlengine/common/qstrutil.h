// Byte and string helpers. Texts are zero-terminated 8-bit strings; ignoring case folds only the
// ASCII letters unless a helper says otherwise.
#pragma once

#include <cstdint>

namespace sqlengine {

class QText;

void FillBytes(std::uint8_t value, std::uint16_t count, void* destination);
void CopyBytes(std::uint16_t count, void* destination, const void* source);
int CompareBytes(std::uint16_t count, const void* first, const void* second);
void AppendString(const char* source, char* destination);
std::uint32_t StringLength(const char* text);
void CopyString(const char* source, char* destination);
char* StrCopyEnd(const char* source, char* destination);
void StrCopyMax(std::uint16_t limit, const char* source, char* destination);
void StrAppendText(const QText& text, char* destination);
void StrCutAtDot(char* text);
char ToUpperAscii(char character);
int EqualNoCase(const char* first, const char* second);
int StrEqualNoCaseAscii(const char* first, const char* second);
int TextEqualNoCase(const QText& first, const QText& second);
int StrEqualsTextNoCase(const char* text, const QText& second);
int NamesEqualUpper(const QText& first, const QText& second);
int CompareString(const char* first, const char* second);

// The system's upper-casing of a text in place (the ANSI code page's letters).
void CharUpperInPlace(char* text);

} // namespace sqlengine
