// Shared helpers of the dialog's tests: a started library over a MAPI store of its own, a
// request run on this thread while a driver thread works on its dialog, and the texts of the
// language library as the message boxes show them.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mapifixture.h"
#include "teska8.h"
#include "wintestkit.h"

namespace dialogtest {

// A text of the language library as a box shows it: without its code prefix.
std::string Message(UINT idText);
// A text with its placeholders ^0, ^1 ... replaced in order.
std::string Message(UINT idText, const std::vector<std::string>& params);

// A request as a caller fills it, for the flags given.
ABDLGREQUEST Request(ULONG ulFlags);

// Runs the request on this thread; the driver gets the dialog once it is shown, on a thread of
// its own, and the dialog is closed afterwards when the driver left it open. Answers what
// ABInvokeAddressBook answered; the driver is not called when no dialog appeared.
LONG RunDialog(ABDLGREQUEST* lpRequest, const std::function<void(HWND hwndDlg)>& driver);

// A control's window as the driver sees it.
bool Visible(HWND hwndDlg, int id);
std::string Text(HWND hwnd);
std::string ItemText(HWND hwndDlg, int id);
RECT ClientRectIn(HWND hwndDlg, int id);

// The library started as a caller starts it, with preferences, MAPI and the English language
// library; stopped again at the end. Boxes are answered by the watcher.
class Started : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    mapifixture::Store store_;
    testkit::RegistryFixture registry_;
    mapifixture::Boxes boxes_;
};

} // namespace dialogtest
