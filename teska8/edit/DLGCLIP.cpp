// The clipboard of entries: the private format's registration.
#include "DLGCLIP.h"

#include "DLGFUNCS.h"
#include "UTLASERT.h"

namespace {

UINT clipFormat = 0;

} // namespace

LONG DlgClipInitialize() {
    DBG_FUNCTION(MOD_DLGCLIP, FN_DlgClipInitialize);
    // Windows gives one number to each format name across the session, so two processes
    // registering this name can exchange entries.
    clipFormat = RegisterClipboardFormatA(kAddresseeClipFormat);
    return clipFormat != 0;
}

void DlgClipDeinitialize() {
    DBG_FUNCTION(MOD_DLGCLIP, FN_DlgClipDeinitialize);
    // Windows has no call to unregister a format; this forgets the number.
    clipFormat = 0;
}

UINT DlgClipFormat() {
    return clipFormat;
}

LONG DlgClipIsABClipOnClipboard() {
    UTL_CHECK(clipFormat, 0);
    return IsClipboardFormatAvailable(clipFormat) ? 1 : 0;
}
