// Dialling: the telephony library's load.
#include "DLGDIAL.h"

#include "DLGFUNCS.h"
#include "UTLASERT.h"

namespace {

HMODULE hmodTapi = nullptr;

} // namespace

LONG DlgDialInitialize() {
    DBG_FUNCTION(MOD_DLGDIAL, FN_DlgDialInitialize);
    hmodTapi = LoadLibraryA("tapi32.dll");
    // A failed load still counts as success, and DlgDialIsTapiAvailable tells the two cases apart.
    return 1;
}

void DlgDialDeinitialize() {
    DBG_FUNCTION(MOD_DLGDIAL, FN_DlgDialDeinitialize);
    if (hmodTapi) FreeLibrary(hmodTapi);
    // Clearing the handle keeps a second call from freeing the library twice.
    hmodTapi = nullptr;
}

LONG DlgDialIsTapiAvailable() {
    return hmodTapi != nullptr;
}

void DlgDialCurrentVLBRow(HWND) {
    UTL_NOT_IMPLEMENTED("DlgDialCurrentVLBRow");
}
