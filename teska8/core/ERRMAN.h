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

// Makes message ulMessage of the language library the pending error unless errors are ignored
// or a higher category is pending, and shows it at once unless the main dialog runs without a
// modal dialog. Parameters are 32-bit values: below 0x10000 a text number of the language
// library, else a pointer to a text, which is copied; the list ends with 0.
void ErrRaiseError(LONG lCategory, ULONG ulMessage);
void ErrRaiseErrorParam(LONG lCategory, ULONG ulMessage, ...);
// The same with box flags added to those of the text's code prefix.
void ErrRaiseErrorFlagsParam(LONG lCategory, ULONG ulMessage, ULONG ulExtraFlags, ...);
// Shows the tight-memory text of the index (index 5 above 5) at once, allocating nothing.
void ErrTightMemoryError(LONG lIndex);
// Ends the pending error, shown (fShow) or not; answers its message number, 0 when none was
// pending or it was dropped by the start-up rule.
ULONG ErrFlushError(LONG fShow, HWND hwndOwner);
// Drops the pending error unshown.
void ErrClearError();
// Nest and end a span in which errors are dropped; each answers the new depth.
LONG ErrPushIgnoreErrors();
LONG ErrPopIgnoreErrors();
// Asks question idText (its ^0 to ^9 patched with the texts that follow, ended by null) under
// caption idCaption; answers the button pressed, -1 when the text or memory is missing.
int ErrRaiseQuestion(HWND hwndOwner, ULONG idText, ULONG idCaption, UINT uFlags);
int ErrRaiseQuestionParam(HWND hwndOwner, ULONG idText, ULONG idCaption, UINT uFlags, ...);
// Replaces the first "^0" of lpszText (a buffer of cbText bytes) by lpszReplacement.
void ErrPatchString(char* lpszText, size_t cbText, const char* lpszReplacement);
// Loads the tight-memory texts and their caption; 1, or 0 after reporting what is missing.
LONG ErrInitializeErrorManager();
// Shows a pending error and frees the tight-memory texts.
void ErrDeinitializeErrorManager();

// Box flags of a message text's code prefix (":CCA:"), which is removed in place.
UINT DecodeMessageFlags(char* lpszText);
