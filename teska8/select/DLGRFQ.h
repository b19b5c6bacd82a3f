// The referenced-names book, in which chosen addresses are recorded.
#pragma once

#include <windows.h>

struct ABDLGEXTRA;

LONG DlgRfqInitialize();
void DlgRfqDeinitialize();
// 1 when the name is the referenced-names book's (case-blind).
BOOL DlgRfqIsRFQName(const char* lpszName);
// The referenced-names book's name, null before the module started.
const char* DlgRfqQueryRFQName();
void DlgRfqReferenceSelections(ABDLGEXTRA* lpExtra);
