#include "LAUNCH.h"

#include <cctype>
#include <cstring>
#include <vector>

#include "REGPATH.h"
#include "resource.h"
#include "teska8.h"

namespace {

// Start in the list layout, several entries, type bitmaps, both list buttons, one target list,
// Cancel, the position saved; no OK button and so no reply.
constexpr ULONG LAUNCH_REQUEST_FLAGS = ABDLG_START_LIST | ABDLG_MULTISEL | ABDLG_TYPE_BITMAPS |
                                       ABDLG_CLOSE_LISTS | ABDLG_OPEN_LISTS |
                                       ABDLG_NO_TARGET_TYPES | ABDLG_CANCEL | ABDLG_SAVE_POSITION;
static_assert(LAUNCH_REQUEST_FLAGS == 0x110F5);

constexpr char kFallbackCaption[] = "Address Book Error";
constexpr char kFallbackMessage[] =
    "An unknown error occurred trying to initialize the address book.";

struct LAUNCHSTATE {
    HINSTANCE hInstance;
    HMODULE hTeska8;
    LPFNABINITIALIZE lpfnABInitialize;
    LPFNABINVOKEADDRESSBOOK lpfnABInvokeAddressBook;
    LPFNABDEINITIALIZE lpfnABDeinitialize;
    LPFNABFREEFULLREPLY lpfnABFreeFullReply;
    HMODULE hSplashLibrary;
    HWND hwndSplash;
    HBITMAP hbmSplash;
    HPALETTE hpalSplash;
    SIZE sizeSplash;
    bool fSplashClassRegistered;
};

LAUNCHSTATE launchState;

// A string value of a key given as a registry path; REG_EXPAND_SZ values are expanded.
bool ReadRegistryString(const char* lpszPath, const char* lpszValue, std::string* pstrOut) {
    HKEY hkRoot;
    const char* lpszSubkey = SplitRegistryPath(lpszPath, &hkRoot);
    HKEY hkey;
    if (!lpszSubkey || RegOpenKeyExA(hkRoot, lpszSubkey, 0, KEY_READ, &hkey) != ERROR_SUCCESS)
        return false;
    char szValue[MAX_PATH + 1] = {};
    DWORD dwType = 0, cbValue = MAX_PATH;
    const LONG lResult = RegQueryValueExA(hkey, lpszValue, nullptr, &dwType,
                                          reinterpret_cast<BYTE*>(szValue), &cbValue);
    RegCloseKey(hkey);
    if (lResult != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ)) return false;
    if (dwType == REG_EXPAND_SZ) {
        char szExpanded[MAX_PATH];
        const DWORD cch = ExpandEnvironmentStringsA(szValue, szExpanded, sizeof szExpanded);
        if (cch == 0 || cch > sizeof szExpanded) return false;
        *pstrOut = szExpanded;
    } else {
        *pstrOut = szValue;
    }
    return true;
}

bool IsTokenStart(const char* lpszLine, const char* lpch) {
    return lpch == lpszLine || std::isspace(static_cast<unsigned char>(lpch[-1])) ||
           lpch[-1] == '-' || lpch[-1] == '/';
}

bool IsTokenEnd(char ch) {
    return ch == '\0' || std::isspace(static_cast<unsigned char>(ch)) || ch == ':' || ch == '=';
}

// ---- Splash window -------------------------------------------------------------------------

LRESULT CALLBACK SplashWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    switch (uMsg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        HDC hdcMem = CreateCompatibleDC(hdc);
        HPALETTE hpalOld = nullptr, hpalOldMem = nullptr;
        if (launchState.hpalSplash) {
            hpalOld = SelectPalette(hdc, launchState.hpalSplash, FALSE);
            RealizePalette(hdc);
            hpalOldMem = SelectPalette(hdcMem, launchState.hpalSplash, FALSE);
            RealizePalette(hdcMem);
        }
        HGDIOBJ hbmOld = SelectObject(hdcMem, launchState.hbmSplash);
        BitBlt(hdc, 0, 0, launchState.sizeSplash.cx, launchState.sizeSplash.cy, hdcMem, 0, 0,
               SRCCOPY);
        SelectObject(hdcMem, hbmOld);
        if (launchState.hpalSplash) {
            SelectPalette(hdcMem, hpalOldMem, FALSE);
            SelectPalette(hdc, hpalOld, FALSE);
        }
        DeleteDC(hdcMem);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_DESTROY:
        launchState.hwndSplash = nullptr;
        return 0;
    }
    return DefWindowProcA(hwnd, uMsg, wParam, lParam);
}

// The palette of a bitmap's colour table: red-green-blue entries from blue-green-red ones.
HPALETTE CreateSplashPalette(const RGBQUAD* lprgb, UINT cColors) {
    std::vector<BYTE> rgbPalette(sizeof(LOGPALETTE) + cColors * sizeof(PALETTEENTRY));
    auto* lpPalette = reinterpret_cast<LOGPALETTE*>(rgbPalette.data());
    lpPalette->palVersion = 0x300;
    lpPalette->palNumEntries = static_cast<WORD>(cColors);
    for (UINT i = 0; i < cColors; ++i)
        lpPalette->palPalEntry[i] = {lprgb[i].rgbRed, lprgb[i].rgbGreen, lprgb[i].rgbBlue, 0};
    return CreatePalette(lpPalette);
}

// Loads bitmap 4028 of the language library as a device-independent bitmap, with a palette
// from its colour table when it has 8 bits per pixel or fewer.
bool LoadSplashBitmap(HMODULE hLibrary) {
    HRSRC hrsrc = FindResourceA(hLibrary, MAKEINTRESOURCEA(IDB_SPLASH), MAKEINTRESOURCEA(2));
    HGLOBAL hres = hrsrc ? LoadResource(hLibrary, hrsrc) : nullptr;
    const auto* lpbi = hres ? static_cast<const BITMAPINFOHEADER*>(LockResource(hres)) : nullptr;
    const DWORD cbResource = hrsrc ? SizeofResource(hLibrary, hrsrc) : 0;
    if (!lpbi || cbResource < sizeof(BITMAPINFOHEADER) || lpbi->biSize < sizeof *lpbi ||
        lpbi->biWidth <= 0 || lpbi->biHeight == 0)
        return false;

    const UINT cColors = lpbi->biClrUsed         ? lpbi->biClrUsed
                         : lpbi->biBitCount <= 8 ? 1u << lpbi->biBitCount
                                                 : 0;
    const DWORD cbMasks =
        lpbi->biCompression == BI_BITFIELDS && lpbi->biSize == sizeof *lpbi ? 12 : 0;
    const DWORD cbHeader = lpbi->biSize + cbMasks + cColors * sizeof(RGBQUAD);
    const DWORD cbStride = (static_cast<DWORD>(lpbi->biWidth) * lpbi->biBitCount + 31) / 32 * 4;
    const DWORD cyBitmap =
        static_cast<DWORD>(lpbi->biHeight < 0 ? -lpbi->biHeight : lpbi->biHeight);
    if (cColors > 256 || cbHeader > cbResource ||
        (lpbi->biCompression == BI_RGB && cbStride * cyBitmap > cbResource - cbHeader))
        return false;

    const auto* lpbBits = reinterpret_cast<const BYTE*>(lpbi) + cbHeader;
    HDC hdcScreen = GetDC(nullptr);
    if (lpbi->biBitCount <= 8) {
        launchState.hpalSplash = CreateSplashPalette(
            reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const BYTE*>(lpbi) + lpbi->biSize),
            cColors);
        SelectPalette(hdcScreen, launchState.hpalSplash, FALSE);
        RealizePalette(hdcScreen);
    }
    launchState.hbmSplash =
        CreateDIBitmap(hdcScreen, lpbi, CBM_INIT, lpbBits,
                       reinterpret_cast<const BITMAPINFO*>(lpbi), DIB_RGB_COLORS);
    ReleaseDC(nullptr, hdcScreen);
    launchState.sizeSplash = {lpbi->biWidth, static_cast<LONG>(cyBitmap)};
    return launchState.hbmSplash != nullptr;
}

void DeleteSplashBitmap() {
    if (launchState.hbmSplash) DeleteObject(launchState.hbmSplash);
    if (launchState.hpalSplash) DeleteObject(launchState.hpalSplash);
    launchState.hbmSplash = nullptr;
    launchState.hpalSplash = nullptr;
}

void ShowSplash() {
    if (launchState.hwndSplash || !LoadSplashBitmap(launchState.hSplashLibrary)) {
        if (!launchState.hwndSplash) DeleteSplashBitmap();
        return;
    }
    WNDCLASSA wc = {};
    wc.lpfnWndProc = SplashWndProc;
    wc.hInstance = launchState.hInstance;
    wc.hIcon = LoadIconA(launchState.hInstance, "ABWIN_ICO");
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)); // the arrow
    wc.lpszClassName = LAUNCH_SPLASH_CLASS;
    launchState.fSplashClassRegistered = RegisterClassA(&wc) != 0;

    char szTitle[256] = "";
    LoadStringA(launchState.hInstance, IDS_LAUNCH_SPLASH_TITLE, szTitle, sizeof szTitle);
    const SIZE size = launchState.sizeSplash;
    launchState.hwndSplash =
        CreateWindowExA(0, LAUNCH_SPLASH_CLASS, szTitle, WS_POPUP | WS_SYSMENU,
                        (GetSystemMetrics(SM_CXSCREEN) - size.cx) / 2,
                        (GetSystemMetrics(SM_CYSCREEN) - size.cy) / 2, size.cx, size.cy, nullptr,
                        nullptr, launchState.hInstance, nullptr);
    if (!launchState.hwndSplash) {
        UnregisterClassA(LAUNCH_SPLASH_CLASS, launchState.hInstance);
        launchState.fSplashClassRegistered = false;
        DeleteSplashBitmap();
        return;
    }
    ShowWindow(launchState.hwndSplash, SW_SHOWNORMAL);
    UpdateWindow(launchState.hwndSplash);
}

void RemoveSplash() {
    if (launchState.hwndSplash) DestroyWindow(launchState.hwndSplash);
    if (launchState.fSplashClassRegistered)
        UnregisterClassA(LAUNCH_SPLASH_CLASS, launchState.hInstance);
    launchState.fSplashClassRegistered = false;
    DeleteSplashBitmap();
}

// ---- Libraries ------------------------------------------------------------------------------

// The folder of a loaded module, with its trailing backslash.
std::string ModuleDirectory(HMODULE hModule) {
    char szPath[MAX_PATH];
    const DWORD cch = GetModuleFileNameA(hModule, szPath, sizeof szPath);
    const std::string strPath(szPath, cch < sizeof szPath ? cch : 0);
    const size_t ich = strPath.find_last_of("\\:");
    return ich == std::string::npos ? std::string() : strPath.substr(0, ich + 1);
}

// The language library for the splash: the preferred one, else the English one, each only
// from the address book's own folder and only as resources.
HMODULE LoadSplashLibrary() {
    const std::string strDir = ModuleDirectory(launchState.hTeska8);
    const std::string strCode = LaunchReadLanguageCode();
    for (const std::string& strCandidate : {strCode, std::string("EN")}) {
        if (strCandidate.empty() || strDir.empty()) continue;
        const std::string strPath = strDir + "TESKA8" + strCandidate + ".DLL";
        if (HMODULE hLibrary = LoadLibraryExA(strPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE))
            return hLibrary;
    }
    return nullptr;
}

template <typename LPFN> void BindEntry(LPFN* plpfn, const char* lpszName) {
    // Through a generic function pointer: the export's real type is the caller's promise.
    *plpfn = reinterpret_cast<LPFN>(
        reinterpret_cast<void (*)()>(GetProcAddress(launchState.hTeska8, lpszName)));
}

// Answers 0 or the number of the message that tells why the library cannot be used.
UINT LoadAddressBookLibrary() {
    launchState.hTeska8 = LoadLibraryA(LaunchReadLibraryPath().c_str());
    if (!launchState.hTeska8) return IDS_LAUNCH_NOT_FOUND;
    BindEntry(&launchState.lpfnABInitialize, "ABInitialize");
    BindEntry(&launchState.lpfnABInvokeAddressBook, "ABInvokeAddressBook");
    BindEntry(&launchState.lpfnABDeinitialize, "ABDeinitialize");
    BindEntry(&launchState.lpfnABFreeFullReply, "ABFreeFullReply");
    const bool fBound = launchState.lpfnABInitialize && launchState.lpfnABInvokeAddressBook &&
                        launchState.lpfnABDeinitialize && launchState.lpfnABFreeFullReply;
    return fBound ? 0 : IDS_LAUNCH_NOT_LOADED;
}

void FreeLibraries() {
    if (launchState.hTeska8) FreeLibrary(launchState.hTeska8);
    if (launchState.hSplashLibrary) FreeLibrary(launchState.hSplashLibrary);
    const HINSTANCE hInstance = launchState.hInstance;
    launchState = {};
    launchState.hInstance = hInstance;
}

int ShowStartError(UINT idsMessage) {
    char szCaption[256], szMessage[1024];
    if (!LoadStringA(launchState.hInstance, IDS_LAUNCH_ERROR_CAPTION, szCaption, sizeof szCaption))
        std::strcpy(szCaption, kFallbackCaption);
    if (!LoadStringA(launchState.hInstance, idsMessage, szMessage, sizeof szMessage))
        std::strcpy(szMessage, kFallbackMessage);
    MessageBoxA(nullptr, szMessage, szCaption, MB_OK);
    return 1;
}

int FailStart(UINT idsMessage) {
    RemoveSplash();
    FreeLibraries();
    return ShowStartError(idsMessage);
}

// Shows, restores and brings forward a running address book; false when there is none.
bool ActivateRunningAddressBook(int* pnExitCode) {
    HWND hwnd = FindWindowA(LAUNCH_MAIN_DIALOG_CLASS, nullptr);
    if (!hwnd) return false;
    if (!IsWindowVisible(hwnd)) ShowWindow(hwnd, SW_SHOWNORMAL);
    if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
    *pnExitCode = SetForegroundWindow(hwnd);
    return true;
}

} // namespace

bool LaunchHasNoSplashToken(const char* lpszCmdLine) {
    std::string strLine(lpszCmdLine ? lpszCmdLine : "");
    for (char& ch : strLine) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    for (const char* lpszToken : {":", "bl"}) {
        const size_t cchToken = std::strlen(lpszToken);
        for (size_t ich = strLine.find(lpszToken); ich != std::string::npos;
             ich = strLine.find(lpszToken, ich + 1)) {
            const char* lpch = strLine.c_str() + ich;
            if (IsTokenStart(strLine.c_str(), lpch) && IsTokenEnd(lpch[cchToken])) return true;
        }
    }
    return false;
}

std::string LaunchReadLibraryPath() {
    std::string strPath;
    if (!ReadRegistryString(LAUNCH_LIBRARY_KEY, LAUNCH_LIBRARY_VALUE, &strPath) || strPath.empty())
        strPath = LAUNCH_DEFAULT_LIBRARY;
    return strPath;
}

std::string LaunchReadLanguageCode() {
    std::string strCode;
    if (!ReadRegistryString(LAUNCH_LANGUAGE_KEY, nullptr, &strCode) || strCode.size() != 2 ||
        !std::isalpha(static_cast<unsigned char>(strCode[0])) ||
        !std::isalpha(static_cast<unsigned char>(strCode[1])) ||
        static_cast<unsigned char>(strCode[0]) > 0x7F ||
        static_cast<unsigned char>(strCode[1]) > 0x7F)
        return {};
    return strCode;
}

int LaunchAddressBook(HINSTANCE hInstance, const char* lpszCmdLine) {
    launchState = {};
    launchState.hInstance = hInstance;

    int nExitCode = 0;
    if (ActivateRunningAddressBook(&nExitCode)) return nExitCode;

    SetDllDirectoryA(""); // never load a library planted in the current directory
    if (const UINT idsError = LoadAddressBookLibrary()) return FailStart(idsError);

    if (!LaunchHasNoSplashToken(lpszCmdLine)) {
        launchState.hSplashLibrary = LoadSplashLibrary();
        if (launchState.hSplashLibrary) ShowSplash();
    }

    if (!launchState.lpfnABInitialize(nullptr, AB_INTERFACE_VERSION, nullptr))
        return FailStart(IDS_LAUNCH_INIT_FAILED);

    ABDLGREQUEST request = {};
    request.ulVersion = AB_INTERFACE_VERSION;
    request.ulFlags = LAUNCH_REQUEST_FLAGS;
    request.hwndSplash = launchState.hwndSplash;
    request.lDefaultTarget = AB_TARGET_TO;
    launchState.lpfnABInvokeAddressBook(&request);

    RemoveSplash();
    launchState.lpfnABDeinitialize();
    FreeLibraries();
    return 0;
}
