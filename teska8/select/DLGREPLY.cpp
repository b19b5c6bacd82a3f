// The replies: not built yet (only a request that asks for no reply can end with OK), and
// freed by the exports their callers use.
#include "DLGREPLY.h"

#include "DLGMAIN.h"
#include "MPIDLG.h"
#include "UTLMEM.h"

namespace {

void FreeFullItems(ABFULLITEM* lpItems, ULONG cItems) {
    if (!lpItems) return;
    for (ULONG i = 0; i < cItems; ++i)
        if (lpItems[i].lpRow) ABMapiFreeDupRow(lpItems[i].lpRow);
    UTLMemFree(lpItems);
}

} // namespace

LONG DlgReplyBuildABDlgReply(ABDLGEXTRA* lpExtra) {
    ABDLGREQUEST* lpRequest = lpExtra->lpRequest;
    lpRequest->lpReply = nullptr;
    return !(lpRequest->ulFlags & (ABDLG_EMAIL_REPLY | ABDLG_FULL_REPLY));
}

extern "C" void WINAPI ABFreeABDlgReply(ABDLGREQUEST* lpRequest) {
    if (!lpRequest) return;
    if (lpRequest->ulFlags & ABDLG_EMAIL_REPLY) {
        if (auto* lpReply = static_cast<ABDLGEMAIL*>(lpRequest->lpReply)) {
            if (lpReply->lpItems) UTLMemFree(lpReply->lpItems);
            UTLMemFree(lpReply);
        }
    } else if (lpRequest->ulFlags & ABDLG_FULL_REPLY) {
        ABFreeFullReply(static_cast<ABDLGFULL*>(lpRequest->lpReply));
    }
    lpRequest->lpReply = nullptr;
}

extern "C" void WINAPI ABFreeFullReply(ABDLGFULL* lpReply) {
    if (!lpReply) return;
    FreeFullItems(lpReply->lpItems, lpReply->cItems);
    UTLMemFree(lpReply);
}

extern "C" void WINAPI ABFreeNCCReply(NCCREPLY* lpReply) {
    if (!lpReply) return;
    if (lpReply->lKind)
        FreeFullItems(static_cast<ABFULLITEM*>(lpReply->lpItems), lpReply->cItems);
    else if (lpReply->lpItems)
        UTLMemFree(lpReply->lpItems);
    UTLMemFree(lpReply);
}
