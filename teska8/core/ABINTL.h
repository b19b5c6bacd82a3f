// The system language and, on Chinese, Japanese and Korean systems, input methods and the
// edit fonts of dialogs.
#pragma once

#include <windows.h>

#include <imm.h>

// The input-method functions of IMM32.DLL, bound at run time; each answers 0 when unbound.
class IMM {
public:
    explicit IMM(HMODULE hmodImm32);
    virtual ~IMM();
    IMM(const IMM&) = delete;
    IMM& operator=(const IMM&) = delete;

    virtual HIMC Create();
    virtual BOOL Destroy(HIMC himc);
    virtual HIMC Get(HWND hwnd);
    virtual BOOL Release(HWND hwnd, HIMC himc);
    virtual HIMC Associate(HWND hwnd, HIMC himc);
    virtual BOOL GetOpen(HIMC himc);
    virtual BOOL SetOpen(HIMC himc, BOOL fOpen);
    virtual BOOL SetFont(HIMC himc, LOGFONTA* lplf);

private:
    HMODULE hmod_;
    HIMC(WINAPI* lpfnCreate_)();
    BOOL(WINAPI* lpfnDestroy_)(HIMC);
    HIMC(WINAPI* lpfnGet_)(HWND);
    BOOL(WINAPI* lpfnRelease_)(HWND, HIMC);
    HIMC(WINAPI* lpfnAssociate_)(HWND, HIMC);
    BOOL(WINAPI* lpfnGetOpen_)(HIMC);
    BOOL(WINAPI* lpfnSetOpen_)(HIMC, BOOL);
    BOOL(WINAPI* lpfnSetFont_)(HIMC, LOGFONTA*);
};

// What the system language asks of the address book: double-byte support, the edit fonts of
// dialogs when the language library is not the system's language, the initial input-method
// state of edit fields.
class INTL {
public:
    explicit INTL(HWND hwndParent);
    ~INTL();
    INTL(const INTL&) = delete;
    INTL& operator=(const INTL&) = delete;

    // Opens or closes the window's input method as the system starts it.
    void SetInitialIMEState(HWND hwnd);

    USHORT usPrimaryLanguage;
    USHORT usSubLanguage;
    LONG fDBCS;
    LONG fEditFont;
    BYTE bCharSet;
    char szFaceName[32];
    LONG fInitialImeOpen;
    IMM* lpImm;
};

// The two-letter code of a language id, or "" when the table has none.
const char* ABIntlCodeOfLangId(LANGID langid);
// Writes the system default language's code, or "" (also when cbBuffer is below 3).
void SetToSystemLanguage(char* lpszBuffer, size_t cbBuffer);

// For EN_SETFOCUS closes an open input method of the field and for EN_KILLFOCUS opens it again;
// 1 when it acted (double-byte systems with input methods only), else 0.
LRESULT OpenCloseIme(HWND hwndEdit, UINT uCode, WPARAM wParam, LPARAM lParam);
// Gives the dialog's edit fields the shared double-byte font when one is needed, counting the
// dialog among its users; EditFontDBCSFree ends one use and deletes the font after the last.
void EditFontDBCSEnable(HWND hwndDlg);
void EditFontDBCSFree();
