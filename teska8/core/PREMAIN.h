// The layout of the address book's preferences in the registry.
#pragma once

#include <windows.h>

#include <cstddef>

struct ABIDENT;

inline constexpr const char* PRE_ROOT_PATH = "HKEY_CURRENT_USER\\Software\\Tavrin\\Address Book\\8";
inline constexpr const char* PRE_HELP_ROOT_PATH =
    "HKEY_LOCAL_MACHINE\\Software\\Tavrin\\Address Book\\8";

inline constexpr UINT IDS_PRE_DEFAULT_BOOK = 17794;
inline constexpr UINT IDS_PRE_PROFILE = 17795;
inline constexpr UINT IDS_PRE_HELP_KEY = 17805;
inline constexpr UINT IDS_PRE_HELP_FILE = 17806;

// The root key while the preferences are started, else null.
inline HKEY hkeyPreRoot = nullptr;

LONG PreInitialize();
void PreDeinitialize();
HKEY PreOpenABRootKey();

// Book keys are "AB." + the provider id in hexadecimal + "." + the book's name, in which '\'
// is written "%5C" and '%' "%25", so that a name never reaches another key and two names never
// share one. A name that does not fit 255 characters has no key.
bool PreBuildABKey(char* lpszBuffer, size_t cbBuffer, const char* lpszName, const char* lpszHexId);
HKEY PreOpenABKey(HKEY hkeyParent, const char* lpszName, const char* lpszHexId, LONG fCreate);
LONG PreDeleteABSettings(HKEY hkeyParent, const char* lpszName, const char* lpszHexId);
// Splits lpszKeyName in place: the hexadecimal id is terminated where the name begins, and the
// name is unescaped.
bool PreIsABKey(char* lpszKeyName, char** lplpszName, char** lplpszHexId);

HKEY PreOpenColKey(HKEY hkeyBook, ULONG ulTag, LONG fCreate);
void PreBuildColKey(char* lpszBuffer, ULONG ulTag);
bool PreIsColKey(const char* lpszKeyName, const char** lplpszTag);
bool KeyHasPrefix(const char* lpszText, const char* lpszPrefix, const char** lplpszRest);

HKEY PreCopyABSettings(HWND hwndOwner, HKEY hkeyRoot, HKEY hkeySource, const char* lpszOldName,
                       const char* lpszNewName, const char* lpszHexId);
LONG PreSaveDefaultABInfo(const char* lpszName, const char* lpszHexId);
// The last used book as a new identity, or null when none is stored or the value is malformed.
ABIDENT* PreLoadDefaultABIDENT();
LONG PreSaveDefaultProfile(const char* lpszProfile);
const char* PreLoadDefaultProfile();
LONG PreGetHelpFile(const char* lpszLanguage, char* lpszBuffer, ULONG cbBuffer);
