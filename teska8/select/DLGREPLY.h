// The replies the dialog stores in its request or hands to a Dial or Mail callback, and the
// exports that free them.
#pragma once

#include <windows.h>

#include "teska8.h"

struct ABDLGEXTRA;

// Builds the reply the request's flags ask for; 0 when none could be built.
LONG DlgReplyBuildABDlgReply(ABDLGEXTRA* lpExtra);

// The request's reply, freed by the kind its flags name; lpReply becomes null. No initialisation
// is needed, and a null request or reply is ignored.
extern "C" void WINAPI ABFreeABDlgReply(ABDLGREQUEST* lpRequest);
// A full reply a Dial or Mail callback received: every item's row, the items, the head.
extern "C" void WINAPI ABFreeFullReply(ABDLGFULL* lpReply);
extern "C" void WINAPI ABFreeNCCReply(NCCREPLY* lpReply);
