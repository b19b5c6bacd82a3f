/*
 * Plays the parent window of a virtual list box in tests: it answers the control's questions about
 * positions 0 to n-1 and records what the control reports. Each position handed out takes a slot,
 * and the slot's index is the item data that the control later sends back to step, lock or free.
 * WndProc finds the object through the window's extra bytes and passes messages to Handle, which
 * deals with notifications itself and leaves queries to Answer. StartListModule has to run before
 * an owner is constructed, because it registers the window class.
 */
#include "vlbowner.h"

#include "ABSTATE.h"

namespace vlbtest {

namespace {

constexpr char kOwnerClass[] = "VlbTestOwner";

} // namespace

bool StartListModule() {
    // The static initialiser runs once, so later calls repeat the first result, a failure
    // included, and the class isn't registered twice.
    static const bool fStarted = [] {
        if (!hinstAB) hinstAB = GetModuleHandleA(nullptr);
        WNDCLASSA wc = {};
        wc.lpfnWndProc = VlbOwner::WndProc;
        // Room for the owner's pointer, which WndProc stores at offset 0.
        wc.cbWndExtra = sizeof(VlbOwner*);
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kOwnerClass;
        return RegisterClassA(&wc) != 0 && VLBInitialize();
    }();
    return fStarted;
}

VlbOwner::VlbOwner(LONG cItems, bool fRange) : cItems_(cItems), fRange_(fRange) {
    // Passing this lets WndProc set hwnd_ during WM_NCCREATE, so messages handled before
    // CreateWindowExA returns already find it.
    hwnd_ = CreateWindowExA(0, kOwnerClass, "owner", WS_OVERLAPPED | WS_VISIBLE, 10, 10, 400, 500,
                            nullptr, nullptr, GetModuleHandleA(nullptr), this);
}

VlbOwner::~VlbOwner() {
    // Both windows go in the destructor's body, while slots and logs still exist for messages sent
    // during destruction.
    if (hwndList_) DestroyWindow(hwndList_);
    DestroyWindow(hwnd_);
}

HWND VlbOwner::CreateList(DWORD dwStyle, int cyList, const VLBFRIEND* lpFriend) {
    hwndList_ = CreateWindowExA(0, kVlbClass, "", WS_CHILD | WS_VISIBLE | dwStyle, 10, 10, 300,
                                cyList, hwnd_, reinterpret_cast<HMENU>(kControlId), hinstAB,
                                const_cast<VLBFRIEND*>(lpFriend));
    return hwndList_;
}

HWND VlbOwner::PageList() const {
    return reinterpret_cast<HWND>(SendMessageA(hwndList_, VLB_GETLISTBOX, 0, 0));
}

std::vector<LONG> VlbOwner::Page() const {
    std::vector<LONG> page;
    const HWND hwndPage = PageList();
    const LRESULT c = SendMessageA(hwndPage, LB_GETCOUNT, 0, 0);
    // A failed count is negative and gives an empty page; a line whose slot was freed shows as -1.
    for (LRESULT i = 0; i < c; ++i)
        page.push_back(PositionOf(static_cast<LONG>(SendMessageA(hwndPage, LB_GETITEMDATA, i, 0))));
    return page;
}

LONG VlbOwner::PositionOf(LONG lData) const {
    if (lData < 0 || static_cast<size_t>(lData) >= slots_.size() || !slots_[lData].fInUse)
        return -1;
    return slots_[lData].lPosition;
}

LONG VlbOwner::DataOf(LONG lPosition) const {
    const auto it = slotOfPosition_.find(lPosition);
    return it == slotOfPosition_.end() ? -1 : it->second;
}

LONG VlbOwner::Hold(LONG lPosition) {
    return SlotFor(lPosition);
}

int VlbOwner::Count(UINT uMsg) const {
    const auto it = counts_.find(uMsg);
    return it == counts_.end() ? 0 : it->second;
}

void VlbOwner::ClearCounts() {
    counts_.clear();
}

int VlbOwner::Live() const {
    // The map has one entry per slot in use, so its size is the live count.
    return static_cast<int>(slotOfPosition_.size());
}

VlbOwner::Slot* VlbOwner::Find(LONG lData) {
    if (lData < 0 || static_cast<size_t>(lData) >= slots_.size() || !slots_[lData].fInUse)
        return nullptr;
    // The pointer leads into slots_, so it holds only until SlotFor appends a slot.
    return &slots_[lData];
}

// One slot per position: a position already held answers its slot again.
LONG VlbOwner::SlotFor(LONG lPosition) {
    const auto it = slotOfPosition_.find(lPosition);
    if (it != slotOfPosition_.end()) return it->second;
    // The lowest free index is reused: with 0, 1 and 2 in use and 1 freed, the next new position
    // gets 1. An old item data can therefore stand for another position later.
    LONG lData = 0;
    while (static_cast<size_t>(lData) < slots_.size() && slots_[lData].fInUse) ++lData;
    if (static_cast<size_t>(lData) == slots_.size()) slots_.emplace_back();
    slots_[lData] = {true, lPosition, 0};
    slotOfPosition_[lPosition] = lData;
    ++made_;
    if (Live() > mostLive_) mostLive_ = Live();
    return lData;
}

void VlbOwner::Free(LONG lData, bool fEvenLocked) {
    Slot* lpSlot = Find(lData);
    if (!lpSlot) return faults_.push_back("free of unknown item " + std::to_string(lData));
    // A locked slot stays in use and isn't counted as freed.
    if (lpSlot->cLocks > 0 && !fEvenLocked) return;
    // The map entry goes first, since clearing the slot wipes the position that is its key.
    slotOfPosition_.erase(lpSlot->lPosition);
    *lpSlot = {};
    ++freed_;
}

// True means the message was a known query, even when nStatus reports -1; false sends it on to the
// default procedure.
bool VlbOwner::Answer(VLBREQUEST* lpr, UINT uMsg) {
    const auto positionOfRequest = [&]() { return PositionOf(lpr->lData); };
    LONG lPosition = -1;
    switch (uMsg) {
    case VLBQ_FIRST:
        lPosition = cItems_ > 0 ? 0 : -1;
        break;
    case VLBQ_LAST:
        lPosition = cItems_ - 1;
        break;
    case VLBQ_NEXT:
        // An unknown item must stay -1, since adding 1 to it would answer position 0.
        lPosition = positionOfRequest() < 0 ? -1 : positionOfRequest() + 1;
        if (lPosition >= cItems_) lPosition = -1;
        break;
    case VLBQ_PREV:
        lPosition = positionOfRequest() < 0 ? -1 : positionOfRequest() - 1;
        break;
    case VLBQ_FINDITEM:
        if (!Find(lpr->nIndex)) faults_.push_back("find of a freed item");
        lPosition = PositionOf(lpr->nIndex);
        break;
    case VLBQ_FINDPOS:
        // nIndex is a percentage of the way down: with 200 items, 50 gives 50 * 199 / 100 = 99 and
        // 100 gives 199. The product is widened so that long lists don't overflow a LONG.
        lPosition =
            cItems_ > 0
                ? static_cast<LONG>(static_cast<long long>(lpr->nIndex) * (cItems_ - 1) / 100)
                : -1;
        break;
    case VLBQ_ISITEMVALID:
        lpr->nStatus = Find(lpr->lData) ? 0 : -1;
        return true;
    case VLBQ_RANGE:
        lpr->nStatus = fRange_ ? 0 : -1;
        lpr->nIndex = cItems_;
        return true;
    default:
        return false;
    }
    // Catches the step before the first item, the last item of an empty list and a percentage
    // beyond the end.
    if (lPosition < 0 || lPosition >= cItems_) {
        lpr->nStatus = -1;
        return true;
    }
    // Every position answered is held in a slot until the control frees it.
    lpr->lData = SlotFor(lPosition);
    lpr->nStatus = 0;
    return true;
}

LRESULT VlbOwner::Handle(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg >= VLBR_FINDSTRING && uMsg <= VLBN_UNLOCKITEM) ++counts_[uMsg];
    // Valid only for messages that carry a request; for free, lock and unlock lParam is the item
    // data itself and lpr must not be read.
    auto* lpr = reinterpret_cast<VLBREQUEST*>(lParam);
    switch (uMsg) {
    case VLBN_FREEITEM:
        Free(static_cast<LONG>(lParam), false);
        return 0;
    case VLBN_FREEALLEXCEPT:
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].fInUse && static_cast<LONG>(i) != lpr->lData)
                Free(static_cast<LONG>(i), false);
        return 0;
    case VLBN_FREEALL:
        // A nonzero lParam frees locked slots too.
        for (size_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].fInUse) Free(static_cast<LONG>(i), lParam != 0);
        return 0;
    case VLBN_LOCKITEM:
        if (Slot* lpSlot = Find(static_cast<LONG>(lParam))) ++lpSlot->cLocks;
        return 0;
    case VLBN_UNLOCKITEM:
        if (Slot* lpSlot = Find(static_cast<LONG>(lParam))) {
            if (lpSlot->cLocks == 0)
                faults_.push_back("unlock below zero");
            else
                --lpSlot->cLocks;
        }
        return 0;
    case VLBN_SHIFTCLICK:
        shiftClicks.push_back(static_cast<LONG>(lParam));
        return 0;
    case VLBQ_QUICKMENU:
        quickMenus.push_back(static_cast<LONG>(lParam));
        return 0;
    case VLBDND_ENABLE:
    case VLBDND_START:
    case VLBDND_DRAG:
    case VLBDND_DROP:
        dragCalls.push_back(uMsg);
        lpr->nStatus = uMsg == VLBDND_ENABLE  ? nEnableStatus
                       : uMsg == VLBDND_START ? nStartStatus
                       : uMsg == VLBDND_DRAG  ? nDragStatus
                                              : nDropStatus;
        return 0;
    case WM_MEASUREITEM:
        reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = kItemHeight;
        return TRUE;
    case WM_DRAWITEM: {
        const auto* lpdis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
        FillRect(
            lpdis->hDC, &lpdis->rcItem,
            GetSysColorBrush(lpdis->itemState & ODS_SELECTED ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        return TRUE;
    }
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
        // -1 leaves the keystroke to the list box's default action.
        return -1;
    }
    if (lpr && Answer(lpr, uMsg)) return 1;
    return DefWindowProcA(hwnd_, uMsg, wParam, lParam);
}

LRESULT CALLBACK VlbOwner::WndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_NCCREATE) {
        auto* lpcs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(lpcs->lpCreateParams));
        static_cast<VlbOwner*>(lpcs->lpCreateParams)->hwnd_ = hwnd;
    }
    auto* lpOwner = reinterpret_cast<VlbOwner*>(GetWindowLongPtrA(hwnd, 0));
    // Messages that arrive before WM_NCCREATE find no pointer yet and get default handling.
    if (!lpOwner || uMsg == WM_NCCREATE) return DefWindowProcA(hwnd, uMsg, wParam, lParam);
    return lpOwner->Handle(uMsg, wParam, lParam);
}

} // namespace vlbtest
