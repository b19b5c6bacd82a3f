// The error manager: the one road by which the address book tells the user about an error or
// asks a question. At most one error is pending; it is shown at once or held until the main
// dialog is idle.
#pragma once

#include <windows.h>

#include <cstddef>

// Error categories; a higher one wins over a lower one that is pending.
enum ErrCategory : LONG {
    ERR_NONE = 0,
    ERR_CAT1 = 1,
    ERR_NOTICE = 2,
    ERR_OPERATION = 3,
    ERR_PROGRAM = 4,
    ERR_WARNING = 5,
    ERR_TIGHT_MEMORY = 6,
};

// Tight-memory indexes.
enum ErrTightMemory : LONG {
    TME_TEXT = 0,
    TME_WINDOW_OBJECT = 1,
    TME_SPARE = 2,
    TME_ALLOCATION = 3,
    TME_NO_START = 4,
    TME_OTHER = 5,
};

inline constexpr int ERR_PARAM_MAX = 10;
inline constexpr size_t ERR_TEXT_SIZE = 516;

// Parameters are 32-bit values: below 0x10000 a text number of the language library, else a
// pointer to a text, which is copied. The list ends with 0.
void ErrRaiseError(LONG lCategory, ULONG ulMessage);
void ErrRaiseErrorParam(LONG lCategory, ULONG ulMessage, ...);
void ErrRaiseErrorFlagsParam(LONG lCategory, ULONG ulMessage, ULONG ulExtraFlags, ...);
void ErrTightMemoryError(LONG lIndex);
ULONG ErrFlushError(LONG fShow, HWND hwndOwner);
void ErrClearError();
LONG ErrPushIgnoreErrors();
LONG ErrPopIgnoreErrors();
int ErrRaiseQuestion(HWND hwndOwner, ULONG idText, ULONG idCaption, UINT uFlags);
int ErrRaiseQuestionParam(HWND hwndOwner, ULONG idText, ULONG idCaption, UINT uFlags, ...);
// Replaces the first "^0" of lpszText (a buffer of cbText bytes) by lpszReplacement.
void ErrPatchString(char* lpszText, size_t cbText, const char* lpszReplacement);
LONG ErrInitializeErrorManager();
void ErrDeinitializeErrorManager();

// Box flags of a message text's code prefix (":CCA:"), which is removed in place.
UINT DecodeMessageFlags(char* lpszText);
