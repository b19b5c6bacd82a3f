// Registry paths written as text: a root key name, one separator and the subkey.
#pragma once

#include <windows.h>

// The longest registry path accepted as text.
inline constexpr size_t REGPATH_MAX = 155;

// Splits "HKEY_LOCAL_MACHINE\Software\..." into its predefined root key and a pointer to the
// subkey within path. The root name is compared without regard to case. A null, empty, unknown
// or overlong path answers null with *phkRoot set to 0.
const char* SplitRegistryPath(const char* lpszPath, HKEY* phkRoot);
