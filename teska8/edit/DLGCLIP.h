// The clipboard of entries: text and the private format "Tavrin Addressee".
#pragma once

#include <windows.h>

inline constexpr char kAddresseeClipFormat[] = "Tavrin Addressee";

// Registers the private format; 0 when it cannot be registered.
LONG DlgClipInitialize();
void DlgClipDeinitialize();
// The private format's number, 0 before DlgClipInitialize.
UINT DlgClipFormat();
// Nonzero when the clipboard holds entries in the private format.
LONG DlgClipIsABClipOnClipboard();
