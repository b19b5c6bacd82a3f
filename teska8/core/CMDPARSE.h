// Execution options and the choice of the language resource library.
#pragma once

#include <windows.h>

inline constexpr int CMD_OPTION_COUNT = 17;
inline constexpr int CMD_OPTION_LANGUAGE = 2;
inline constexpr size_t CMD_SOURCE_SIZE = 128;
inline constexpr int CMD_WORDS_MAX = 64;

struct CmdOption {
    LONG fFound;
    char* lpszWord;  // the whole option word
    char* lpszValue; // null for a flag
};

// Reads "QVK", "ABWIN", "QVKWIN" and then lpszExplicit (may be null), a later source overriding
// an earlier one. Answers 1.
LONG CmdParseAnalyzeExecutionParameters(const char* lpszExplicit);
// The option of a slot of the fixed table; an empty option outside it.
const CmdOption& CmdParseGetOption(int iSlot);

// The code of the chosen language: two letters, or empty before the first search.
const char* CmdParseLanguageCode();

// Chooses and loads the language library, telling the user when it had to fall back. Libraries
// are loaded only by full path from hinstOwn's directory.
HINSTANCE LoadLanguageResourceDLL(HINSTANCE hinstOwn, const char* lpszLanguage);

// The directory of the module's file without the trailing backslash; answers its length.
size_t GetABDllPathName(HINSTANCE hinst, char* lpszBuffer, size_t cbBuffer);

// The first file in lpszDirectory that matches the name or pattern and is exactly as long.
BOOL FindABHookedFile(const char* lpszDirectory, const char* lpszName, WIN32_FIND_DATAA* lpFind);

// A language code is exactly two letters A-Z or a-z.
bool IsLanguageCode(const char* lpsz);
