// The referenced-names book, in which chosen addresses are recorded.
#pragma once

#include <windows.h>

struct ABDLGEXTRA;

LONG DlgRfqInitialize();
void DlgRfqDeinitialize();
void DlgRfqReferenceSelections(ABDLGEXTRA* lpExtra);
