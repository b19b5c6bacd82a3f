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

// Opens the root (hkeyPreRoot); 1, or 0 after raising the failure.
LONG PreInitialize();
void PreDeinitialize();
// Deletes the trees of the earlier product and opens (or makes) the root; null on failure.
HKEY PreOpenABRootKey();

// Book keys are "AB." + the provider id in hexadecimal + "." + the book's name, in which '\'
// is written "%5C" and '%' "%25", so that a name never reaches another key and two names never
// share one. A name that does not fit 255 characters has no key.
bool PreBuildABKey(char* lpszBuffer, size_t cbBuffer, const char* lpszName, const char* lpszHexId);
// The book's key (made with fCreate), or null; its deletion with everything below, 1 when gone.
HKEY PreOpenABKey(HKEY hkeyParent, const char* lpszName, const char* lpszHexId, LONG fCreate);
LONG PreDeleteABSettings(HKEY hkeyParent, const char* lpszName, const char* lpszHexId);
// Splits lpszKeyName in place: the hexadecimal id is terminated where the name begins, and the
// name is unescaped.
bool PreIsABKey(char* lpszKeyName, char** lplpszName, char** lplpszHexId);

// Column keys are "CO." + the property tag in eight hexadecimal digits: the column's key of a
// book (made with fCreate) or null; the name into a buffer of 12 bytes; whether a key name is
// one, with its tag text.
HKEY PreOpenColKey(HKEY hkeyBook, ULONG ulTag, LONG fCreate);
void PreBuildColKey(char* lpszBuffer, ULONG ulTag);
bool PreIsColKey(const char* lpszKeyName, const char** lplpszTag);
// true when the text starts with the prefix and goes on after it; the rest at *lplpszRest.
bool KeyHasPrefix(const char* lpszText, const char* lpszPrefix, const char** lplpszRest);

// Copies a book's settings to the key of its new name, asking before it replaces settings
// there; the new key, or null when refused or failed (raised).
HKEY PreCopyABSettings(HWND hwndOwner, HKEY hkeyRoot, HKEY hkeySource, const char* lpszOldName,
                       const char* lpszNewName, const char* lpszHexId);
// Stores the last used book; 1 when written.
LONG PreSaveDefaultABInfo(const char* lpszName, const char* lpszHexId);
// The last used book as a new identity, or null when none is stored or the value is malformed.
ABIDENT* PreLoadDefaultABIDENT();
// Stores the MAPI profile of the next logon; 1 when written.
LONG PreSaveDefaultProfile(const char* lpszProfile);
// The stored profile (valid until the next call), or null.
const char* PreLoadDefaultProfile();
// 1 and the help file registered for a two-letter language code, else 0 and an empty text.
LONG PreGetHelpFile(const char* lpszLanguage, char* lpszBuffer, ULONG cbBuffer);

// ---- The preferences property sheet ----------------------------------------------------------

// Shows the two-page sheet (the profile of the next logon, the configuration of the profile's
// message services) modally over hwndOwner; nothing when the session gives no service
// administration.
void PreDoPreferences(HWND hwndOwner);
// The pages' dialog procedures (templates 16420 and 16423 of the language library).
INT_PTR CALLBACK PrefProfileTabProc(HWND hwndPage, UINT uMsg, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK PrefServicesTabProc(HWND hwndPage, UINT uMsg, WPARAM wParam, LPARAM lParam);
// Adds the names of MAPI's profiles to the list box; the one marked as default goes to
// lpszDefault (PRE_NAME_SIZE bytes, "" when none is); answers the number the list took.
ULONG FillProfileLBox(HWND hwndList, char* lpszDefault);
// 1 and the current session's profile name (PRE_NAME_SIZE bytes), else 0 and "".
LONG GetCurrentProfile(char* lpszName);
