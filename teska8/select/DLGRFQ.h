// The referenced-names book, in which chosen addresses are recorded.
#pragma once

#include <windows.h>

#include <mapidefs.h>

struct ABACCESS;
struct ABDLGEXTRA;

LONG DlgRfqInitialize();
void DlgRfqDeinitialize();
// 1 when the name is the referenced-names book's (case-blind).
BOOL DlgRfqIsRFQName(const char* lpszName);
// The referenced-names book's name, null before the module started.
const char* DlgRfqQueryRFQName();
// Record the chosen entries (or one entry's row of that book) in the referenced-names book;
// the recording comes with that book's own build.
void DlgRfqReferenceSelections(ABDLGEXTRA* lpExtra);
void DlgRfqReferenceRowInTab(ABDLGEXTRA* lpExtra, const SRow* lpRow, const ABACCESS* lpBook);
