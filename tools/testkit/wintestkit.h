// Helpers for tests of Win32 programs and windows run under Wine: windows, message boxes,
// screenshots, child processes and registry and WIN.INI fixtures (scratch folders come from
// testkit.h).
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testkit.h"

namespace testkit {

// The first top-level window with this class and title (either may be null) of the process
// (0: any process); null when none appeared within the timeout.
HWND WaitForWindow(const char* className, const char* title, DWORD timeoutMs, DWORD processId = 0);

// Pumps this thread's messages for a while, so that windows paint and timers run.
void PumpMessages(DWORD milliseconds);

// Screen pixels as 0xRRGGBB, row by row from the top.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Image CaptureScreenRect(const RECT& rect);
Image CaptureWindow(HWND hwnd);
bool SavePng(const Image& image, const std::string& path);

// Writes the window's screenshot to the screenshot folder (the variable OFFICE_SCREENSHOTS,
// else "screenshots" in the current directory) and answers the file's path.
std::string SaveWindowPng(HWND hwnd, const std::string& name);

// A message box seen by the watcher, and the button it pressed.
struct MessageBoxRecord {
    std::string caption;
    std::string text;
    std::vector<std::string> buttons;
    int pressed = 0;
};

// Finds the message boxes of one process, records them and presses a scripted answer (by
// button id), IDOK or IDCANCEL when the script is empty.
class MessageBoxWatcher {
public:
    explicit MessageBoxWatcher(DWORD processId = GetCurrentProcessId());
    ~MessageBoxWatcher();
    MessageBoxWatcher(const MessageBoxWatcher&) = delete;
    MessageBoxWatcher& operator=(const MessageBoxWatcher&) = delete;

    void Answer(int buttonId);
    void WatchProcess(DWORD processId);
    std::vector<MessageBoxRecord> Boxes() const;
    bool WaitForBoxes(size_t count, DWORD timeoutMs) const;

private:
    void Run();
    void Handle(HWND box);

    mutable std::mutex mutex_;
    DWORD processId_;
    std::deque<int> answers_;
    std::vector<MessageBoxRecord> boxes_;
    std::vector<HWND> handled_;
    bool stop_ = false;
    std::thread thread_;
};

// A child process started from a command line; killed when still running at destruction.
class Process {
public:
    explicit Process(const std::string& commandLine, const std::string& directory = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return info_.hProcess != nullptr; }
    DWORD Id() const { return info_.dwProcessId; }
    // The exit code, or STILL_ACTIVE when the process did not end within the timeout.
    DWORD Wait(DWORD timeoutMs);

private:
    PROCESS_INFORMATION info_{};
};

// Registry changes that are undone, in reverse order, when the fixture ends.
class RegistryFixture {
public:
    RegistryFixture();
    ~RegistryFixture();
    RegistryFixture(const RegistryFixture&) = delete;
    RegistryFixture& operator=(const RegistryFixture&) = delete;

    void SetValue(HKEY root, const std::string& subkey, const char* name, DWORD type,
                  const void* data, DWORD size);
    void SetString(HKEY root, const std::string& subkey, const char* name, const std::string& value,
                   DWORD type = REG_SZ);
    void DeleteValue(HKEY root, const std::string& subkey, const char* name);
    void DeleteKey(HKEY root, const std::string& subkey);

    struct Snapshot;

private:
    void Keep(HKEY root, const std::string& subkey);
    std::vector<std::unique_ptr<Snapshot>> kept_;
};

// WIN.INI changes that are undone when the fixture ends; a null value deletes the key.
class IniFixture {
public:
    IniFixture() = default;
    ~IniFixture();
    IniFixture(const IniFixture&) = delete;
    IniFixture& operator=(const IniFixture&) = delete;

    void Set(const std::string& section, const std::string& key, const char* value);

private:
    struct Saved {
        std::string section, key, value;
        bool existed;
    };
    std::vector<Saved> saved_;
};

// What a loaded module imports from one library: how many entries, and how many of them by name
// rather than by ordinal.
struct ImportCount {
    int total = 0;
    int byName = 0;
};
ImportCount CountImports(HMODULE module, const char* library);

// One function a loaded module imports from a library: its ordinal when imported by ordinal
// (else 0) or its name, and the address the loader bound it to.
struct ImportedFunction {
    WORD ordinal = 0;
    std::string name;
    const void* bound = nullptr;
};
std::vector<ImportedFunction> Imports(HMODULE module, const char* library);

// The folder that holds the running executable, with a trailing backslash.
std::string ExecutableDir();

} // namespace testkit
