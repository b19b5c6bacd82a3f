// The replies of the dialog: e-mail and full replies of the current list's choice laid out in
// one item block, groups expanded into their members, the address-list layout's empty replies,
// and the Dial record's callback answered once per press.
#include <windows.h>

#include <gtest/gtest.h>
#include <mapidefs.h>
#include <mapitags.h>

#include <ostream>
#include <string>
#include <vector>

#include "dialogtest.h"
#include "DLGCMD.h"
#include "DLGMAIN.h"
#include "DLGREPLY.h"
#include "DLGTABS.h"
#include "DLGVLBOX.h"
#include "MPIDLG.h"
#include "MPIUTIL.h"
#include "VLBMAIN.h"

namespace {

using dialogtest::OnDialogThread;
using dialogtest::Request;
using dialogtest::RunDialog;
using Names = std::vector<std::string>;

// ABDLG_START_LIST without ABDLG_OPEN_LISTS keeps the address-list column closed, so replies are
// built from the entries chosen in the book's list.
constexpr ULONG kListLayout = ABDLG_OK | ABDLG_CANCEL | ABDLG_MULTISEL | ABDLG_START_LIST;

// A generic book (its members get the dialog's current target) with nested, empty and
// self-containing groups.
constexpr const char* kContacts = R"(mapistub-fixture 1
profile "Default" default
book gen generic "Contacts"
book rfq personal "Referenced Names" kind=7
entry gen ann person
    3001001E "Ann"
    3002001E "SMTP"
    3003001E "ann@example.com"
entry gen bob person
    3001001E "Bob"
entry gen nameless person
    3A06001E "Given"
entry gen inner group
    3001001E "Inner"
entry gen loop group
    3001001E "Loop"
entry gen none group
    3001001E "None"
entry gen team group
    3001001E "Team"
member gen inner bob
member gen loop loop
member gen loop bob
member gen team ann
member gen team inner
)";

class Replies : public dialogtest::Started {
protected:
    Replies() : Started(kContacts) {}
    void SetUp() override {
        Started::SetUp();
        dialogtest::HideReferencedNames();
    }
};

// Chooses the current book's entries of those names (all others unchosen).
void Choose(HWND hwndDlg, const Names& names) {
    // The rows are looked up by name, so the list must be filled first. The rest runs on the
    // dialog's own thread, which owns the tab data and the list box.
    dialogtest::WaitForFill(hwndDlg);
    OnDialogThread(hwndDlg, [&] {
        TABEXTRA* lpTab = DlgTabsGetCurrentTabExtra(hwndDlg, nullptr);
        const Names rows = dialogtest::BookRowNames(&lpTab->access);
        // Clears earlier choices, which would otherwise add to the count compared at the end.
        DlgVLBoxDeselectAll(lpTab->hwndVLB);
        // A position among the book's rows is not a list position, so it is translated before the
        // item is selected. An empty name is a valid search here and finds the entry that has no
        // display name.
        for (const std::string& name : names)
            for (size_t i = 0; i < rows.size(); ++i)
                if (rows[i] == name)
                    SendMessageA(lpTab->hwndVLB, VLB_SELECTITEM, 0,
                                 AssignVLBItemByMapiRowIndex(lpTab, static_cast<LONG>(i))->nIndex);
        // Catches a name that was not found or that matched several rows: either way the count
        // differs from the number of names asked for.
        ASSERT_EQ(DlgVLBoxGetSelCount(lpTab, 0), static_cast<LONG>(names.size()));
    });
}

// Chooses the entries and presses OK; the dialog's result.
LONG ChooseAndOk(ABDLGREQUEST* lpRequest, const Names& names) {
    // OK is posted, not sent, so the action can return before the dialog starts to close. The
    // dialog's result then comes back through RunDialog.
    return RunDialog(lpRequest, [&](HWND hwndDlg) {
        Choose(hwndDlg, names);
        PostMessageA(hwndDlg, WM_COMMAND, IDOK,
                     reinterpret_cast<LPARAM>(GetDlgItem(hwndDlg, IDOK)));
    });
}

// Every text and provider id of the items lies in the item block after the items.
template <typename ITEM> bool InBlock(const ITEM* lpItems, ULONG cItems, const void* lpv) {
    // A null pointer passes, since a missing text has no place in the block. Others must start at
    // or after the first byte behind the item array and less than 4096 bytes beyond it, a generous
    // bound for these small replies.
    const auto* lpb = static_cast<const BYTE*>(lpv);
    return !lpv || (lpb >= reinterpret_cast<const BYTE*>(lpItems + cItems) &&
                    lpb < reinterpret_cast<const BYTE*>(lpItems + cItems) + 4096);
}

std::string Text(const char* lpsz) {
    // Makes a missing text comparable and printable; building a std::string from a null pointer is
    // undefined.
    return lpsz ? lpsz : "(null)";
}

TEST_F(Replies, AnEmailReplyHoldsEachChosenEntryWithItsBookInOneBlock) {
    ABDLGREQUEST request = Request(kListLayout | ABDLG_EMAIL_REPLY);
    ASSERT_EQ(ChooseAndOk(&request, {"Ann", "Bob"}), IDOK);
    const auto* lpReply = static_cast<const ABDLGEMAIL*>(request.lpReply);
    ASSERT_TRUE(lpReply);
    ASSERT_EQ(lpReply->cItems, 2u);
    const ABEMAILITEM* lpItems = lpReply->lpItems;
    struct Want {
        const char *lpszName, *lpszEmail, *lpszType;
    };
    // Ann's entry has an address and a type. Bob's has just a name, so his other two texts must be
    // null, not empty.
    const Want wants[] = {{"Ann", "ann@example.com", "SMTP"}, {"Bob", "(null)", "(null)"}};
    for (ULONG i = 0; i < 2; ++i) {
        const ABEMAILITEM& item = lpItems[i];
        EXPECT_EQ(item.lBookType, eABCont_IsOtherProvider);
        EXPECT_EQ(Text(item.lpszBookName), "Contacts");
        EXPECT_GT(item.cbProviderId, 0u);
        // No target is given although the members of this book can get one; in the full replies
        // below it appears when groups are expanded.
        EXPECT_EQ(item.lTargetType, 0);
        EXPECT_EQ(item.lObjectType, AB_OBJ_PERSON);
        EXPECT_EQ(Text(item.lpszDisplayName), wants[i].lpszName);
        EXPECT_EQ(Text(item.lpszEmailAddress), wants[i].lpszEmail);
        EXPECT_EQ(Text(item.lpszAddressType), wants[i].lpszType);
        // Bob's two null texts pass InBlock, so one loop serves both items.
        for (const void* lpv : {static_cast<const void*>(item.lpszBookName),
                                static_cast<const void*>(item.lpbProviderId),
                                static_cast<const void*>(item.lpszDisplayName),
                                static_cast<const void*>(item.lpszEmailAddress),
                                static_cast<const void*>(item.lpszAddressType)})
            EXPECT_TRUE(InBlock(lpItems, 2, lpv)) << i;
    }
    // One call releases the reply and resets the request's pointer, so no stale address is left
    // behind.
    ABFreeABDlgReply(&request);
    EXPECT_EQ(request.lpReply, nullptr);
}

// What a full reply's item shows: the row's name (empty for an empty slot) and its types.
struct FullItem {
    std::string name;
    LONG lObjectType;
    LONG lTargetType;
    // Lets whole lists be compared in one expectation, with order and length included.
    bool operator==(const FullItem&) const = default;
};

// GoogleTest finds this through the namespace of FullItem, so it must stay beside the type.
// Failures then read like "Ann/3/0" and not as raw bytes.
void PrintTo(const FullItem& item, std::ostream* os) {
    *os << item.name << "/" << item.lObjectType << "/" << item.lTargetType;
}

std::vector<FullItem> Items(const ABDLGFULL* lpReply) {
    std::vector<FullItem> items;
    for (ULONG i = 0; i < lpReply->cItems; ++i) {
        const ABFULLITEM& item = lpReply->lpItems[i];
        // An empty slot has no row, so the lookup is skipped and the name becomes "". The text is
        // copied into a std::string, which lets the result outlive the reply.
        const char* lpszName =
            item.lpRow ? ABMapiFindColStrInRow(item.lpRow, PR_DISPLAY_NAME_A) : nullptr;
        items.push_back({lpszName ? lpszName : "", item.lObjectType, item.lTargetType});
        // These run for each item while the list is built, so whoever calls Items also checks
        // where the book name and provider id lie.
        EXPECT_TRUE(InBlock(lpReply->lpItems, lpReply->cItems, item.lpszBookName)) << i;
        EXPECT_TRUE(InBlock(lpReply->lpItems, lpReply->cItems, item.lpbProviderId)) << i;
    }
    return items;
}

struct FullCase {
    const char* lpszName;
    ULONG ulFlags;
    Names chosen;
    std::vector<FullItem> want;
};

// Adds a table of cases to the fixture: the extra flags, the entries to choose and the items
// expected, in order.
class FullReplies : public Replies, public testing::WithParamInterface<FullCase> {};

TEST_P(FullReplies, HoldEachEntrysRowAndExpandGroupsWhenAsked) {
    const FullCase& c = GetParam();
    ABDLGREQUEST request = Request(kListLayout | ABDLG_FULL_REPLY | c.ulFlags);
    ASSERT_EQ(ChooseAndOk(&request, c.chosen), IDOK);
    const auto* lpReply = static_cast<const ABDLGFULL*>(request.lpReply);
    ASSERT_TRUE(lpReply);
    // Items copies what it needs, so the comparison comes before the release and nothing refers to
    // the reply afterwards.
    EXPECT_EQ(Items(lpReply), c.want);
    ABFreeABDlgReply(&request);
}

// Members of an expanded group get the dialog's current target, which is To in these tests.
// Entries chosen directly get 0.
constexpr LONG kTo = AB_TARGET_TO;

// In the expected items 3 is a person and 1 a group. Bob appears twice in the expanded case, once
// through Inner and once through Loop, so repeated people are kept. With ABDLG_NO_TARGET_TYPES the
// same expansion leaves the target at 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, FullReplies,
    testing::Values(FullCase{"GroupsKept", 0, {"Ann", "Team"}, {{"Ann", 3, 0}, {"Team", 1, 0}}},
                    // Team's members, Inner's within it; None leaves an empty slot; Loop, inside
                    // itself, adds only Bob.
                    FullCase{"GroupsExpanded",
                             ABDLG_EXPAND_GROUPS,
                             {"Team", "None", "Loop"},
                             {{"Ann", 3, kTo}, {"Bob", 3, kTo}, {"", 0, 0}, {"Bob", 3, kTo}}},
                    FullCase{"NoTargetTypes",
                             ABDLG_EXPAND_GROUPS | ABDLG_NO_TARGET_TYPES,
                             {"Team"},
                             {{"Ann", 3, 0}, {"Bob", 3, 0}}},
                    FullCase{"NothingChosen", 0, {}, {}}),
    [](const auto& info) { return std::string(info.param.lpszName); });

TEST_F(Replies, TheAddressListLayoutGivesAnEmptyEmailReplyAndNoFullReplyForAnEmptyList) {
    // The same choice is made for both kinds of reply, because an empty address list is answered
    // differently by each.
    for (const ULONG ulReply : {ABDLG_EMAIL_REPLY, ABDLG_FULL_REPLY}) {
        ABDLGREQUEST request =
            Request(ABDLG_OK | ABDLG_CANCEL | ABDLG_MULTISEL | ABDLG_OPEN_LISTS | ulReply);
        LONG fShown = 0;
        ASSERT_EQ(RunDialog(&request,
                            [&](HWND hwndDlg) {
                                Choose(hwndDlg, {"Ann"}); // the list's choice is not the source
                                // The flags must be read while the dialog still exists, so this
                                // comes before OK is posted; the result is kept in a local and
                                // checked after the dialog has closed.
                                OnDialogThread(hwndDlg, [&] {
                                    fShown =
                                        DlgMainGetExtra(hwndDlg)->ulFlags & kExtraAddressListShown;
                                });
                                PostMessageA(hwndDlg, WM_COMMAND, IDOK,
                                             reinterpret_cast<LPARAM>(GetDlgItem(hwndDlg, IDOK)));
                            }),
                  IDOK);
        ASSERT_TRUE(fShown);
        if (ulReply == ABDLG_FULL_REPLY) {
            // A full reply for an empty list is no reply at all, although the dialog still ends
            // with IDOK. There is nothing to release, so the loop moves on.
            EXPECT_EQ(request.lpReply, nullptr);
            continue;
        }
        const auto* lpReply = static_cast<const ABDLGEMAIL*>(request.lpReply);
        ASSERT_TRUE(lpReply);
        // An e-mail reply, in contrast, does exist: a header with no items and a null item
        // pointer, which still has to be released.
        EXPECT_EQ(lpReply->cItems, 0u);
        EXPECT_EQ(lpReply->lpItems, nullptr);
        ABFreeABDlgReply(&request);
    }
}

// An OK whose reply cannot be built is no OK: the caller sees the failure and no reply.
TEST_F(Replies, AnEntryWithoutNameOrAddressFailsTheReply) {
    ABDLGREQUEST request = Request(kListLayout | ABDLG_EMAIL_REPLY);
    // The empty name picks the entry that has neither display name nor address. Ann alone would
    // give a valid reply, but one unusable entry fails the whole of it: the result is -1 and no
    // partial reply is left.
    EXPECT_EQ(ChooseAndOk(&request, {"Ann", ""}), -1);
    EXPECT_EQ(request.lpReply, nullptr);
    // The user is told as well: one message box is expected, with the text of message 16951.
    const std::vector<testkit::MessageBoxRecord> boxes = boxes_.Wait(1, dialogtest::kPatience);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, dialogtest::Message(16951));
}

// ---- Dial records ----------------------------------------------------------------------------

std::vector<std::vector<FullItem>> answers;

// The callback owns the reply it is handed. It copies the items first and then frees the reply
// with ABFreeFullReply, not with the call that works on a request.
void WINAPI KeepAnswer(void*, ABDLGFULL* lpReply) {
    answers.push_back(Items(lpReply));
    ABFreeFullReply(lpReply);
}

TEST_F(Replies, EachDialPressGivesTheCallbackOneFullReplyOfTheChoice) {
    // Runs once with a dialog that stays open after Dial and once with one that closes.
    for (const LONG fCloseAfter : {0, 1}) {
        ABDLGCALLBACK dial = {fCloseAfter, const_cast<char*>("Call"), KeepAnswer, nullptr};
        // The request asks for an e-mail reply, while the callback receives a full one; the two
        // must not get mixed up.
        ABDLGREQUEST request = Request(kListLayout | ABDLG_EMAIL_REPLY);
        request.lpDial = &dial;
        answers.clear();
        bool fStayed = false;
        const LONG lResult = RunDialog(&request, [&](HWND hwndDlg) {
            Choose(hwndDlg, {"Ann"});
            // Presses twice if it can. When the first press closes the dialog, IsWindow ends the
            // loop before the second.
            for (int i = 0; i < 2 && IsWindow(hwndDlg); ++i)
                OnDialogThread(hwndDlg, [&] {
                    DlgCmdHandleControlCommand(hwndDlg, GetDlgItem(hwndDlg, IDC_DIAL_PBUTTON),
                                               IDC_DIAL_PBUTTON, BN_CLICKED);
                    // Measured after each press, so the last press made decides. IsWindow comes
                    // first because a destroyed dialog has no data to fetch.
                    fStayed = IsWindow(hwndDlg) && DlgMainGetExtra(hwndDlg);
                });
        });
        const std::vector<FullItem> ann = {{"Ann", 3, 0}};
        if (fCloseAfter) {
            EXPECT_EQ(answers, (std::vector<std::vector<FullItem>>{ann}));
            EXPECT_FALSE(fStayed);
            EXPECT_EQ(lResult, IDOK);
            EXPECT_EQ(request.lpReply, nullptr); // the one answer went to the callback
        } else {
            // Two presses with the dialog still open give two separate answers with the same
            // content, so the choice survives a Dial.
            EXPECT_EQ(answers, (std::vector<std::vector<FullItem>>{ann, ann}));
            EXPECT_TRUE(fStayed);
            // Building full replies for Dial must not leave its mark on the request: the e-mail
            // flag is still set and the full-reply flag is not.
            EXPECT_EQ(request.ulFlags & (ABDLG_EMAIL_REPLY | ABDLG_FULL_REPLY), ABDLG_EMAIL_REPLY);
            ABFreeABDlgReply(&request);
        }
    }
}

} // namespace
