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

typedef LONG (*PREENUMKEYPROC)(HKEY hkey, const char* lpszSubkey, const char* lpszClass,
                               void* lpvContext);

HKEY PreOpenKey(HKEY hkeyParent, const char* lpszSubkey, LONG fCreate);
void PreCloseKey(HKEY hkey);
BOOL PreKeyExists(HKEY hkeyParent, const char* lpszSubkey);
ULONG PreEnumKey(HKEY hkey, PREENUMKEYPROC lpfn, void* lpvContext);
LONG PreDeleteSubKey(HKEY hkeyParent, const char* lpszName);
LONG PreCopyKey(HKEY hkeySource, HKEY hkeyTarget);

// Texts are always terminated; one longer than the buffer is cut and answers PRE_TEXT_CUT.
LONG PreQueryStringValue(HKEY hkey, const char* lpszName, char* lpszBuffer, ULONG cbBuffer,
                         ULONG* lpcch);
// NOLINTNEXTLINE(readability-identifier-naming)
LONG PreQueryStringValue_Default(HKEY hkey, const char* lpszName, char* lpszBuffer, ULONG cbBuffer,
                                 ULONG* lpcch, const char* lpszDefault);
LONG PreQueryDWORDValue(HKEY hkey, const char* lpszName, ULONG* lpulValue);
// NOLINTNEXTLINE(readability-identifier-naming)
LONG PreQueryDWORDValue_Default(HKEY hkey, const char* lpszName, ULONG* lpulValue, ULONG ulDefault);
LONG PreQueryBinaryValue(HKEY hkey, const char* lpszName, void* lpvBuffer, ULONG cbBuffer,
                         ULONG* lpcb);
LONG PreQueryBinaryValueSize(HKEY hkey, const char* lpszName, ULONG* lpcb);
LONG PreQueryYesNoValue(HKEY hkey, const char* lpszName);
// NOLINTNEXTLINE(readability-identifier-naming)
LONG PreQueryYesNoValue_Default(HKEY hkey, const char* lpszName, LONG fDefault);

LONG PreSetStringValue(HKEY hkey, const char* lpszName, const char* lpszText);
LONG PreSetDWORDValue(HKEY hkey, const char* lpszName, ULONG ulValue);
LONG PreSetBinaryValue(HKEY hkey, const char* lpszName, const void* lpv, ULONG cb);
LONG PreSetYesNoValue(HKEY hkey, const char* lpszName, LONG fYes);

// A text of UTLLoadString that the caller frees, or null.
char* MapYesNoToString(LONG fYes);

void PreConvertPropTagToString(ULONG ulTag, char* lpszBuffer);
ULONG PreConvertStringToPropTag(const char* lpszText);
