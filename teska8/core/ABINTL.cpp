#include "ABINTL.h"

#include <cstring>
#include <new>

#include "ABSTATE.h"
#include "CMDPARSE.h"
#include "DBGTRACE.h"
#include "UTLMISC.h"

namespace {

constexpr USHORT LANG_CHINESE_ = 4, LANG_JAPANESE_ = 17, LANG_KOREAN_ = 18;

struct LanguageCode {
    USHORT usPrimary;
    int nSub; // -1: any sublanguage
    const char* lpszCode;
};

// Searched in order: a sublanguage entry comes before the entry for the other sublanguages.
constexpr LanguageCode kLanguageCodes[] = {
    {1, -1, "AR"},  {4, 2, "CS"},   {4, -1, "CT"},  {5, -1, "CZ"},  {6, -1, "DK"},  {7, 2, "SD"},
    {7, -1, "DE"},  {9, 2, "UK"},   {9, 3, "OZ"},   {9, 4, "CE"},   {9, -1, "US"},  {10, -1, "ES"},
    {11, -1, "SU"}, {12, 3, "CF"},  {12, -1, "FR"}, {13, -1, "HE"}, {14, -1, "MA"}, {16, -1, "IT"},
    {17, -1, "JP"}, {18, -1, "KR"}, {19, -1, "NL"}, {20, -1, "NO"}, {21, -1, "PL"}, {25, -1, "RU"},
    {29, -1, "SU"}, {30, -1, "TH"},
};

// "ＭＳ ゴシック" in code page 932 and "돋움체" in code page 949.
const char kJapaneseFace[] = "\x82\x6C\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4E";
const char kKoreanFace[] = "\xB5\xB8\xBF\xF2\xC3\xBC";

// The edit font is shared by the library's dialogs; it lives while any of them is open.
HFONT hfontEdit = nullptr;
LONG cEditFontUsers = 0;
BOOL fImeWasOpen = FALSE;

template <typename Fn> void Bind(HMODULE hmod, Fn& lpfn, const char* lpszName) {
    lpfn = hmod ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(hmod, lpszName)))
                : nullptr;
}

} // namespace

IMM::IMM(HMODULE hmodImm32) : hmod_(hmodImm32) {
    Bind(hmod_, lpfnCreate_, "ImmCreateContext");
    Bind(hmod_, lpfnDestroy_, "ImmDestroyContext");
    Bind(hmod_, lpfnGet_, "ImmGetContext");
    Bind(hmod_, lpfnRelease_, "ImmReleaseContext");
    Bind(hmod_, lpfnAssociate_, "ImmAssociateContext");
    Bind(hmod_, lpfnGetOpen_, "ImmGetOpenStatus");
    Bind(hmod_, lpfnSetOpen_, "ImmSetOpenStatus");
    Bind(hmod_, lpfnSetFont_, "ImmSetCompositionFontA");
}

IMM::~IMM() {
    if (hmod_) FreeLibrary(hmod_);
}

HIMC IMM::Create() {
    return lpfnCreate_ ? lpfnCreate_() : nullptr;
}
BOOL IMM::Destroy(HIMC himc) {
    return lpfnDestroy_ ? lpfnDestroy_(himc) : FALSE;
}
HIMC IMM::Get(HWND hwnd) {
    return lpfnGet_ ? lpfnGet_(hwnd) : nullptr;
}
BOOL IMM::Release(HWND hwnd, HIMC himc) {
    return lpfnRelease_ ? lpfnRelease_(hwnd, himc) : FALSE;
}
HIMC IMM::Associate(HWND hwnd, HIMC himc) {
    return lpfnAssociate_ ? lpfnAssociate_(hwnd, himc) : nullptr;
}
BOOL IMM::GetOpen(HIMC himc) {
    return lpfnGetOpen_ ? lpfnGetOpen_(himc) : FALSE;
}
BOOL IMM::SetOpen(HIMC himc, BOOL fOpen) {
    return himc && lpfnSetOpen_ ? lpfnSetOpen_(himc, fOpen) : FALSE;
}
BOOL IMM::SetFont(HIMC himc, LOGFONTA* lplf) {
    return lpfnSetFont_ ? lpfnSetFont_(himc, lplf) : FALSE;
}

const char* ABIntlCodeOfLangId(LANGID langid) {
    const USHORT usPrimary = PRIMARYLANGID(langid);
    const int nSub = SUBLANGID(langid);
    for (const LanguageCode& entry : kLanguageCodes)
        if (entry.usPrimary == usPrimary && (entry.nSub < 0 || entry.nSub == nSub))
            return entry.lpszCode;
    return "";
}

void SetToSystemLanguage(char* lpszBuffer, size_t cbBuffer) {
    DBG_FUNCTION(MOD_ABINTL, FN_SetToSystemLanguage);
    if (!lpszBuffer || cbBuffer == 0) return;
    lpszBuffer[0] = '\0';
    if (cbBuffer >= 3) std::strcpy(lpszBuffer, ABIntlCodeOfLangId(GetSystemDefaultLangID()));
}

INTL::INTL(HWND hwndParent)
    : usPrimaryLanguage(PRIMARYLANGID(GetSystemDefaultLangID())),
      usSubLanguage(SUBLANGID(GetSystemDefaultLangID())), fDBCS(0), fEditFont(0), bCharSet(0),
      szFaceName("Arial"), fInitialImeOpen(0), lpImm(nullptr) {
    DBG_FUNCTION(MOD_ABINTL, FN_INTL_INTL);
    fDBCS = usPrimaryLanguage == LANG_CHINESE_ || usPrimaryLanguage == LANG_JAPANESE_ ||
            usPrimaryLanguage == LANG_KOREAN_;
    if (fDBCS) {
        const HMODULE hmod = LoadLibraryA("IMM32.DLL");
        if (reinterpret_cast<ULONG_PTR>(hmod) > 31) lpImm = new (std::nothrow) IMM(hmod);
        if (hmod && !lpImm) FreeLibrary(hmod);
    }
    char szSystem[3];
    SetToSystemLanguage(szSystem, sizeof szSystem);
    if (!szSystem[0]) std::strcpy(szSystem, "US");
    fEditFont = fDBCS && std::strcmp(szSystem, CmdParseLanguageCode()) != 0;
    switch (usPrimaryLanguage) {
    case LANG_CHINESE_:
        bCharSet = CHINESEBIG5_CHARSET;
        break;
    case LANG_JAPANESE_:
        bCharSet = SHIFTJIS_CHARSET;
        std::strcpy(szFaceName, kJapaneseFace);
        break;
    case LANG_KOREAN_:
        bCharSet = HANGEUL_CHARSET;
        std::strcpy(szFaceName, kKoreanFace);
        break;
    }
    if (hwndParent && fDBCS && lpImm) {
        if (const HIMC himc = lpImm->Get(hwndParent)) fInitialImeOpen = lpImm->GetOpen(himc);
    }
}

INTL::~INTL() {
    DBG_FUNCTION(MOD_ABINTL, FN_INTL_dtor);
    delete lpImm;
}

void INTL::SetInitialIMEState(HWND hwnd) {
    DBG_FUNCTION(MOD_ABINTL, FN_INTL_SetInitialIMEState);
    if (lpImm) lpImm->SetOpen(lpImm->Get(hwnd), fInitialImeOpen);
}

LRESULT OpenCloseIme(HWND hwndEdit, UINT uCode, WPARAM, LPARAM) {
    DBG_FUNCTION(MOD_ABINTL, FN_OpenCloseIme);
    INTL* intl = lpIntl;
    if (!intl || !intl->fDBCS || !intl->lpImm || (uCode != EN_SETFOCUS && uCode != EN_KILLFOCUS))
        return 0;
    IMM& imm = *intl->lpImm;
    const HIMC himc = imm.Get(hwndEdit);
    if (uCode == EN_SETFOCUS) {
        fImeWasOpen = imm.GetOpen(himc);
        if (fImeWasOpen) imm.SetOpen(himc, FALSE);
    } else if (fImeWasOpen) {
        imm.SetOpen(himc, TRUE);
    }
    imm.Release(hwndEdit, himc);
    return 1;
}

namespace {

void CreateEditFont(HWND hwndEdit, const INTL& intl) {
    auto hfont = reinterpret_cast<HFONT>(SendMessageA(hwndEdit, WM_GETFONT, 0, 0));
    if (!hfont) hfont = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    LOGFONTA lf{};
    GetObjectA(hfont, sizeof lf, &lf);
    if (lf.lfCharSet == ANSI_CHARSET) lf.lfHeight = lf.lfHeight * 12 / 10;
    lf.lfCharSet = intl.bCharSet;
    std::strcpy(lf.lfFaceName, intl.szFaceName);
    hfontEdit = CreateFontIndirectA(&lf);
}

void GiveEditFont(HWND hwndEdit, void* lpv) {
    if (!hfontEdit) CreateEditFont(hwndEdit, *static_cast<const INTL*>(lpv));
    const HFONT hfont = hfontEdit ? hfontEdit : static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    SendMessageA(hwndEdit, WM_SETFONT, reinterpret_cast<WPARAM>(hfont), FALSE);
}

} // namespace

void EditFontDBCSEnable(HWND hwndDlg) {
    DBG_FUNCTION(MOD_ABINTL, FN_EditFontDBCSEnable);
    INTL* intl = lpIntl;
    if (!intl || !intl->fEditFont || !intl->fDBCS) return;
    ++cEditFontUsers;
    UTLForEachEditControl(hwndDlg, GiveEditFont, intl);
}

void EditFontDBCSFree() {
    DBG_FUNCTION(MOD_ABINTL, FN_EditFontDBCSFree);
    if (cEditFontUsers == 0 || --cEditFontUsers > 0) return;
    if (hfontEdit) DeleteObject(hfontEdit);
    hfontEdit = nullptr;
}
