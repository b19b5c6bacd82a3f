// The referenced-names book: its name (the recording of chosen addresses comes with the book's
// own build).
#include "DLGRFQ.h"

#include "ABSTATE.h"
#include "DLGFUNCS.h"
#include "ERRMAN.h"
#include "MPIUTIL.h"
#include "UTLMISC.h"

namespace {

char* lpszRfqName = nullptr;

} // namespace

LONG DlgRfqInitialize() {
    DBG_FUNCTION(MOD_DLGRFQ, FN_DlgRfqInitialize);
    lpszRfqName = UTLLoadString(hinstLanguage, IDS_RFQ_BOOK_NAME);
    // An empty name counts as a failed load: the string is given back and the pointer reset to
    // null, so the two name queries answer as they did before the start.
    if (*lpszRfqName) return 1;
    ErrTightMemoryError(TME_TEXT);
    UTLFreeString(lpszRfqName);
    lpszRfqName = nullptr;
    return 0;
}

void DlgRfqDeinitialize() {
    DBG_FUNCTION(MOD_DLGRFQ, FN_DlgRfqDeinitialize);
    UTLFreeString(lpszRfqName);
    lpszRfqName = nullptr;
}

// A null on either side gives 0, so no name matches before DlgRfqInitialize or after
// DlgRfqDeinitialize.
BOOL DlgRfqIsRFQName(const char* lpszName) {
    return lpszName && lpszRfqName && lstrcmpiA(lpszName, lpszRfqName) == 0;
}

const char* DlgRfqQueryRFQName() {
    return lpszRfqName;
}

void DlgRfqReferenceSelections(ABDLGEXTRA*) {}

void DlgRfqReferenceRowInTab(ABDLGEXTRA*, const SRow*, const ABACCESS*) {}
