// The address book's interface for calling programs: initialisation and the dialog request.
#pragma once

#include <windows.h>

#include <mapidefs.h>

#include <cstddef>
#include <cstdint>

// The interface version this header describes.
inline constexpr ULONG AB_INTERFACE_VERSION = 0x1000E;

// Request flags (ABDLGREQUEST::ulFlags).
inline constexpr ULONG ABDLG_START_LIST = 0x1;
inline constexpr ULONG ABDLG_START_ADDRESSLIST = 0x2;
inline constexpr ULONG ABDLG_MULTISEL = 0x4;
inline constexpr ULONG ABDLG_NO_REFERENCE = 0x8;
inline constexpr ULONG ABDLG_TYPE_BITMAPS = 0x10;
inline constexpr ULONG ABDLG_CLOSE_LISTS = 0x20;
inline constexpr ULONG ABDLG_OPEN_LISTS = 0x40;
inline constexpr ULONG ABDLG_NO_TARGET_TYPES = 0x80;
inline constexpr ULONG ABDLG_NO_DIAL = 0x100;
inline constexpr ULONG ABDLG_NO_MAIL = 0x200;
inline constexpr ULONG ABDLG_EMAIL_REPLY = 0x400;
inline constexpr ULONG ABDLG_FULL_REPLY = 0x800;
inline constexpr ULONG ABDLG_CANCEL = 0x1000;
inline constexpr ULONG ABDLG_OK = 0x2000;
inline constexpr ULONG ABDLG_NEW_ENTRY = 0x4000;
inline constexpr ULONG ABDLG_REFERENCE_ON_CANCEL = 0x8000;
inline constexpr ULONG ABDLG_SAVE_POSITION = 0x10000;
inline constexpr ULONG ABDLG_EXPAND_GROUPS = 0x20000;

// Target types of a chosen address.
inline constexpr LONG AB_TARGET_BCC = 1;
inline constexpr LONG AB_TARGET_CC = 2;
inline constexpr LONG AB_TARGET_TO = 3;

struct ABIDENT;

#pragma pack(push, 1)

// One chosen address of an e-mail reply; its first four fields select the book it came from.
struct ABEMAILITEM {
    LONG lBookType;
    char* lpszBookName;
    ULONG cbProviderId;
    BYTE* lpbProviderId;
    LONG lTargetType;
    LONG lObjectType;
    char* lpszDisplayName;
    char* lpszEmailAddress;
    char* lpszAddressType;
};

// One chosen entry of a full reply: the book and type fields, then the entry's whole row.
struct ABFULLITEM {
    LONG lBookType;
    char* lpszBookName;
    ULONG cbProviderId;
    BYTE* lpbProviderId;
    LONG lTargetType;
    LONG lObjectType;
    SRow* lpRow;
};

// An address list: items of one kind, count of them, one block.
struct NCCREPLY {
    LONG lKind; // 0 ABEMAILITEM, else ABFULLITEM
    ULONG cItems;
    void* lpItems;
};

// The dialog's replies: a count and one block of items.
struct ABDLGEMAIL {
    ULONG cItems;
    ABEMAILITEM* lpItems;
};

struct ABDLGFULL {
    ULONG cItems;
    ABFULLITEM* lpItems;
};

typedef void(WINAPI* LPFNABDLGCALLBACK)(void* lpUserData, ABDLGFULL* lpReply);

// A Dial or Mail hand-off: the callback owns the full reply it receives.
struct ABDLGCALLBACK {
    LONG fCloseAfter;
    char* lpszButtonText;
    LPFNABDLGCALLBACK lpfnCallback;
    void* lpUserData;
};

// The request of ABInvokeAddressBook; the caller owns it and everything it points to.
struct ABDLGREQUEST {
    ULONG ulVersion;
    LONG lResult; // out: 1 OK, 2 cancelled, -1 failed
    ULONG ulFlags;
    HWND hwndParent;
    HWND hwndSplash; // destroyed by the library just before its dialog shows
    LONG lDefaultTarget;
    char* lpszCaption;
    char* lpszCancelText;
    char* lpszOKText;
    ABIDENT* lpInitialBook;
    NCCREPLY* lpDefaults;
    ABDLGCALLBACK* lpDial;
    ABDLGCALLBACK* lpMail;
    void* lpReply; // out: ABDLGEMAIL or ABDLGFULL, by the flags
};

#pragma pack(pop)

static_assert(sizeof(ABEMAILITEM) == 36);
static_assert(sizeof(ABFULLITEM) == 28);
static_assert(sizeof(NCCREPLY) == 12);
static_assert(sizeof(ABDLGEMAIL) == 8 && sizeof(ABDLGFULL) == 8);
static_assert(sizeof(ABDLGCALLBACK) == 16);
static_assert(sizeof(ABDLGREQUEST) == 56);
static_assert(offsetof(ABDLGREQUEST, ulFlags) == 8);
static_assert(offsetof(ABDLGREQUEST, hwndSplash) == 16);
static_assert(offsetof(ABDLGREQUEST, lDefaultTarget) == 20);
static_assert(offsetof(ABDLGREQUEST, lpInitialBook) == 36);
static_assert(offsetof(ABDLGREQUEST, lpReply) == 52);

// The exports a program binds by name.
typedef LONG(WINAPI* LPFNABINITIALIZE)(HWND hwndParent, ULONG ulVersion, const char* lpszLanguage);
typedef LONG(WINAPI* LPFNABINVOKEADDRESSBOOK)(ABDLGREQUEST* lpRequest);
typedef void(WINAPI* LPFNABDEINITIALIZE)();
typedef void(WINAPI* LPFNABFREEFULLREPLY)(ABDLGFULL* lpReply);
