// An owner of a virtual list box for tests and benchmarks: a list of positions 0 to n-1 whose
// items are row slots, held the way the address book's list owner holds rows (one slot per
// row, locked slots kept), with a log of every slot made and freed.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "VLBMAIN.h"

namespace vlbtest {

inline constexpr int kItemHeight = 16;
inline constexpr int kControlId = 0x2003;

class VlbOwner {
public:
    explicit VlbOwner(LONG cItems, bool fRange = true);
    ~VlbOwner();
    VlbOwner(const VlbOwner&) = delete;
    VlbOwner& operator=(const VlbOwner&) = delete;

    // Creates the control as the owner's child with the style bits and height in pixels.
    HWND CreateList(DWORD dwStyle, int cyList, const VLBFRIEND* lpFriend = nullptr);
    HWND Window() const { return hwnd_; }
    HWND List() const { return hwndList_; }
    HWND PageList() const;

    // The positions of the page's items, top to bottom.
    std::vector<LONG> Page() const;
    // The position an item data stands for, -1 for none.
    LONG PositionOf(LONG lData) const;
    // The item data of the slot that holds a position, -1 when none holds it.
    LONG DataOf(LONG lPosition) const;
    // A slot for a position, held as a caller of the control holds one it passes in.
    LONG Hold(LONG lPosition);

    // What the control asked and told, by message.
    int Count(UINT uMsg) const;
    void ClearCounts();
    // Slots alive now, the most alive at once, and misuses (a free of a locked, unknown or
    // already freed slot, an unlock below zero).
    int Live() const;
    int MostLive() const { return mostLive_; }
    void ResetMostLive() { mostLive_ = Live(); }
    const std::vector<std::string>& Faults() const { return faults_; }
    int Made() const { return made_; }
    int Freed() const { return freed_; }

    // Answers to the drag callbacks (status 0 allows) and what they carried.
    LONG nEnableStatus = 0;
    LONG nStartStatus = 0;
    LONG nDragStatus = 0;
    LONG nDropStatus = 0;
    std::vector<UINT> dragCalls;
    std::vector<LONG> shiftClicks;
    std::vector<LONG> quickMenus;

    static LRESULT CALLBACK WndProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

private:
    struct Slot {
        bool fInUse = false;
        LONG lPosition = 0;
        int cLocks = 0;
    };
    LRESULT Handle(UINT uMsg, WPARAM wParam, LPARAM lParam);
    bool Answer(VLBREQUEST* lpr, UINT uMsg);
    LONG SlotFor(LONG lPosition);
    void Free(LONG lData, bool fEvenLocked);
    Slot* Find(LONG lData);

    LONG cItems_;
    bool fRange_;
    HWND hwnd_ = nullptr;
    HWND hwndList_ = nullptr;
    std::vector<Slot> slots_;
    std::map<LONG, LONG> slotOfPosition_;
    std::map<UINT, int> counts_;
    std::vector<std::string> faults_;
    int made_ = 0;
    int freed_ = 0;
    int mostLive_ = 0;
};

// Registers the owner's class once and starts the list module (with the library state a test
// of the list needs); answers whether the module started.
bool StartListModule();

} // namespace vlbtest
