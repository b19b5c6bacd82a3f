// A small typed layer over the registry: keys, and text, number, binary and yes/no values.
#pragma once

#include <windows.h>

inline constexpr UINT IDS_PRE_NO = 18274;
inline constexpr UINT IDS_PRE_YES = 19137;
inline constexpr size_t PRE_NAME_SIZE = 256;

// PreQueryStringValue: the text was longer than the buffer and arrives cut.
inline constexpr LONG PRE_TEXT_CUT = 2;
// PreQueryYesNoValue: neither word, or missing.
inline constexpr LONG PRE_YESNO_MISSING = 2;

// Receives one subkey's name and class; answers nonzero to go on.
typedef LONG (*PREENUMKEYPROC)(HKEY hkey, const char* lpszSubkey, const char* lpszClass,
                               void* lpvContext);

// The subkey opened for reading and writing (made first with fCreate), or null.
HKEY PreOpenKey(HKEY hkeyParent, const char* lpszSubkey, LONG fCreate);
// Closes a key of PreOpenKey; null is let be.
void PreCloseKey(HKEY hkey);
BOOL PreKeyExists(HKEY hkeyParent, const char* lpszSubkey);
// Calls lpfn for each subkey in order until it answers 0; answers the number of calls.
ULONG PreEnumKey(HKEY hkey, PREENUMKEYPROC lpfn, void* lpvContext);
// Deletes the subkey with everything below it, or the value of that name when there is no such
// key; 1 when it went.
LONG PreDeleteSubKey(HKEY hkeyParent, const char* lpszName);
// Copies every subkey (recursively) and then every text, binary and number value of the
// source into the target; 1, or 0 on a registry error.
LONG PreCopyKey(HKEY hkeySource, HKEY hkeyTarget);

// A REG_SZ value into the buffer, always terminated: 1, PRE_TEXT_CUT when it was longer than
// the buffer, 0 (empty text) when it is missing or of another type.
LONG PreQueryStringValue(HKEY hkey, const char* lpszName, char* lpszBuffer, ULONG cbBuffer,
                         ULONG* lpcch);
// The same, writing lpszDefault (and answering 1 with it) when the value is missing; 0 when
// that write fails.
// NOLINTNEXTLINE(readability-identifier-naming)
LONG PreQueryStringValue_Default(HKEY hkey, const char* lpszName, char* lpszBuffer, ULONG cbBuffer,
                                 ULONG* lpcch, const char* lpszDefault);
// 1 and a 4-byte REG_DWORD value, else 0 and 0; the default form writes the default when the
// value is missing.
LONG PreQueryDWORDValue(HKEY hkey, const char* lpszName, ULONG* lpulValue);
// NOLINTNEXTLINE(readability-identifier-naming)
LONG PreQueryDWORDValue_Default(HKEY hkey, const char* lpszName, ULONG* lpulValue, ULONG ulDefault);
// 1 and a non-empty REG_BINARY value that fits the buffer (zero-filled first), else 0.
LONG PreQueryBinaryValue(HKEY hkey, const char* lpszName, void* lpvBuffer, ULONG cbBuffer,
                         ULONG* lpcb);
// 1 and the size of a REG_BINARY value, else 0 and 0.
LONG PreQueryBinaryValueSize(HKEY hkey, const char* lpszName, ULONG* lpcb);
// 1 or 0 for the language library's yes or no word (case-blind), else PRE_YESNO_MISSING; the
// default form writes the default when the value is missing and answers it.
LONG PreQueryYesNoValue(HKEY hkey, const char* lpszName);
// NOLINTNEXTLINE(readability-identifier-naming)
LONG PreQueryYesNoValue_Default(HKEY hkey, const char* lpszName, LONG fDefault);

// Write a text (without its terminator), a number, a non-empty binary or the yes or no word;
// 1 when written.
LONG PreSetStringValue(HKEY hkey, const char* lpszName, const char* lpszText);
LONG PreSetDWORDValue(HKEY hkey, const char* lpszName, ULONG ulValue);
LONG PreSetBinaryValue(HKEY hkey, const char* lpszName, const void* lpv, ULONG cb);
LONG PreSetYesNoValue(HKEY hkey, const char* lpszName, LONG fYes);

// A text of UTLLoadString that the caller frees, or null.
char* MapYesNoToString(LONG fYes);

// The tag as eight upper-case hexadecimal digits into a buffer of 9 bytes.
void PreConvertPropTagToString(ULONG ulTag, char* lpszBuffer);
// The tag of eight hexadecimal digits ('*' counting as 0), or 0 for anything else.
ULONG PreConvertStringToPropTag(const char* lpszText);
