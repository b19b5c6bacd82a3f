// The name search above each tab's list. Until it is built no tab searches.
#pragma once

#include <windows.h>

LONG DlgNCInitialize();
void DlgNCDeinitialize();
