#include <algorithm>
#include <cstring>

#include "wintestkit.h"

namespace testkit {

namespace {

constexpr int kMessageTextId = 0xFFFF; // the static control that holds a message box's text

std::string WindowText(HWND hwnd) {
    char text[2048];
    const LRESULT length =
        SendMessageA(hwnd, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
    return std::string(text, static_cast<size_t>(length));
}

bool IsMessageBox(HWND hwnd, DWORD processId) {
    char className[32];
    GetClassNameA(hwnd, className, sizeof className);
    DWORD owner = 0;
    GetWindowThreadProcessId(hwnd, &owner);
    return owner == processId && std::strcmp(className, "#32770") == 0 && IsWindowVisible(hwnd) &&
           GetDlgItem(hwnd, kMessageTextId) != nullptr;
}

struct BoxList {
    DWORD processId;
    std::vector<HWND> boxes;
};

BOOL CALLBACK CollectBox(HWND hwnd, LPARAM lParam) {
    auto* list = reinterpret_cast<BoxList*>(lParam);
    if (IsMessageBox(hwnd, list->processId)) list->boxes.push_back(hwnd);
    return TRUE;
}

BOOL CALLBACK CollectButton(HWND hwnd, LPARAM lParam) {
    char className[32];
    GetClassNameA(hwnd, className, sizeof className);
    if (std::strcmp(className, "Button") == 0)
        reinterpret_cast<std::vector<HWND>*>(lParam)->push_back(hwnd);
    return TRUE;
}

} // namespace

MessageBoxWatcher::MessageBoxWatcher(DWORD processId)
    : processId_(processId), thread_([this] { Run(); }) {}

MessageBoxWatcher::~MessageBoxWatcher() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    thread_.join();
}

void MessageBoxWatcher::Answer(int buttonId) {
    std::lock_guard lock(mutex_);
    answers_.push_back(buttonId);
}

void MessageBoxWatcher::WatchProcess(DWORD processId) {
    std::lock_guard lock(mutex_);
    processId_ = processId;
}

std::vector<MessageBoxRecord> MessageBoxWatcher::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

bool MessageBoxWatcher::WaitForBoxes(size_t count, DWORD timeoutMs) const {
    const DWORD start = GetTickCount();
    while (Boxes().size() < count) {
        if (GetTickCount() - start >= timeoutMs) return false;
        Sleep(20);
    }
    return true;
}

void MessageBoxWatcher::Run() {
    for (;;) {
        BoxList list;
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            list.processId = processId_;
            std::erase_if(handled_, [](HWND hwnd) { return !IsWindow(hwnd); });
        }
        EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&list));
        for (HWND box : list.boxes) Handle(box);
        Sleep(25);
    }
}

void MessageBoxWatcher::Handle(HWND box) {
    MessageBoxRecord record;
    std::vector<HWND> buttons;
    {
        std::lock_guard lock(mutex_);
        if (std::find(handled_.begin(), handled_.end(), box) != handled_.end()) return;
        handled_.push_back(box);
    }
    record.caption = WindowText(box);
    record.text = WindowText(GetDlgItem(box, kMessageTextId));
    EnumChildWindows(box, CollectButton, reinterpret_cast<LPARAM>(&buttons));
    HWND press = nullptr;
    {
        std::lock_guard lock(mutex_);
        const int wanted = answers_.empty() ? 0 : answers_.front();
        if (!answers_.empty()) answers_.pop_front();
        for (HWND button : buttons) {
            const int id = GetDlgCtrlID(button);
            record.buttons.push_back(WindowText(button));
            const bool fallback = wanted == 0 && (id == IDOK || (id == IDCANCEL && !press));
            if (id == wanted || fallback) {
                press = button;
                record.pressed = id;
            }
        }
        boxes_.push_back(record);
    }
    if (press)
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(record.pressed, BN_CLICKED),
                     reinterpret_cast<LPARAM>(press));
}

} // namespace testkit
