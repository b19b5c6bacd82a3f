// Two text boxes that dialog templates name: the recessed box "ZRABRecessedBox80" and the
// shadow box "ZRABShadowBox80" (also the list's position tip).
#pragma once

#include <windows.h>

inline constexpr char kRecessedBoxClass[] = "ZRABRecessedBox80";
inline constexpr char kShadowBoxClass[] = "ZRABShadowBox80";

// Style bits of both boxes.
inline constexpr LONG kStatCentered = 0x1;
inline constexpr LONG kStatRight = 0x2;
inline constexpr LONG kStatNoWrap = 0xC;

// Registers both classes and makes the pens; 0 when anything fails.
LONG DlgStatInitialize();
void DlgStatDeinitialize();
void DlgStatSysColorChange();
// 1 when the text must wrap at that width in the context's font: too wide, or holding CR LF.
LONG WordWrapLine(HDC hdc, const char* lpszText, int cxWidth);
LRESULT CALLBACK RecessedBoxWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ShadowBoxWndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);
