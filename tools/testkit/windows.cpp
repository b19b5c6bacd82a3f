#include <cstring>

#include "wintestkit.h"

namespace testkit {

namespace {

struct WindowQuery {
    const char* className;
    const char* title;
    DWORD processId;
    HWND found;
};

BOOL CALLBACK MatchWindow(HWND hwnd, LPARAM lParam) {
    auto* query = reinterpret_cast<WindowQuery*>(lParam);
    char text[256];
    if (query->className) {
        GetClassNameA(hwnd, text, sizeof text);
        if (std::strcmp(text, query->className) != 0) return TRUE;
    }
    if (query->title) {
        GetWindowTextA(hwnd, text, sizeof text);
        if (std::strcmp(text, query->title) != 0) return TRUE;
    }
    if (query->processId) {
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (owner != query->processId) return TRUE;
    }
    query->found = hwnd;
    return FALSE;
}

} // namespace

HWND WaitForWindow(const char* className, const char* title, DWORD timeoutMs, DWORD processId) {
    const DWORD start = GetTickCount();
    for (;;) {
        WindowQuery query{className, title, processId, nullptr};
        EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&query));
        if (query.found || GetTickCount() - start >= timeoutMs) return query.found;
        PumpMessages(20);
    }
}

void PumpMessages(DWORD milliseconds) {
    const DWORD start = GetTickCount();
    do {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() - start < milliseconds);
}

Image CaptureScreenRect(const RECT& rect) {
    Image image;
    image.width = rect.right - rect.left;
    image.height = rect.bottom - rect.top;
    if (image.width <= 0 || image.height <= 0) return {};

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = -image.height; // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;

    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, image.width, image.height, screen, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    const auto* bgra = static_cast<const std::uint32_t*>(bits);
    image.pixels.assign(bgra, bgra + static_cast<size_t>(image.width) * image.height);
    for (auto& pixel : image.pixels) pixel &= 0xFFFFFF; // BGRA in memory is 0x00RRGGBB
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return image;
}

Image CaptureWindow(HWND hwnd) {
    RECT rect{};
    GetWindowRect(hwnd, &rect);
    return CaptureScreenRect(rect);
}

std::string SaveWindowPng(HWND hwnd, const std::string& name) {
    char folder[MAX_PATH];
    if (!GetEnvironmentVariableA("OFFICE_SCREENSHOTS", folder, sizeof folder))
        std::strcpy(folder, "screenshots");
    CreateDirectoryA(folder, nullptr);
    const std::string path = std::string(folder) + "\\" + name + ".png";
    return SavePng(CaptureWindow(hwnd), path) ? path : std::string();
}

std::string ExecutableDir() {
    char path[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string dir(path, length);
    return dir.substr(0, dir.find_last_of("\\/") + 1);
}

} // namespace testkit
