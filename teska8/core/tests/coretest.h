// Shared helpers of the basic services' tests.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "wintestkit.h"

namespace coretest {

using EnvList = std::vector<std::pair<std::string, std::string>>;

// Exit code of a child case that reached its end without a failure.
inline constexpr int kChildPassed = 42;

// Runs one test of this program (usually a DISABLED_ one) in a child process, with extra
// environment variables (an empty value removes one); answers the child's exit code.
DWORD RunChild(const std::string& testName, const EnvList& env = {});

// Ends a child case: exits with kChildPassed when the test has no failure so far.
void EndChild();

// An environment variable, or "" when it is not set.
std::string Env(const char* lpszName);

// Copies files of the program's folder into dir.
void CopyFromProgramDir(const std::string& dir, const std::vector<std::string>& names);

// The text of a file, "" when it cannot be read.
std::string ReadFile(const std::string& path);
void TruncateFile(const std::string& path);

// Where the trace devices of the Wine runner write (Windows paths).
std::string AuxFile();
std::string PrnFile();

// Lines of text split at "\r\n".
std::vector<std::string> Lines(const std::string& text);

// Sets the library state the way a started library has it: own module (this program),
// language library (a data-file load of the named library from the program's folder).
class LibraryState {
public:
    explicit LibraryState(const char* lpszLanguageLibrary = "T8TEXTS.DLL",
                          bool fInitialized = true);
    ~LibraryState();
    LibraryState(const LibraryState&) = delete;
    LibraryState& operator=(const LibraryState&) = delete;
    HINSTANCE Language() const { return hinst_; }

private:
    HINSTANCE hinst_;
};

// A folder that stands for the library's own directory: it holds the library's own resources
// (T8OWNER.DLL, loaded as the own module) and the language libraries a case puts there.
class OwnFolder {
public:
    explicit OwnFolder(const std::vector<std::string>& languageLibraries);
    ~OwnFolder();
    OwnFolder(const OwnFolder&) = delete;
    OwnFolder& operator=(const OwnFolder&) = delete;
    HINSTANCE Own() const { return hinstOwn_; }
    const std::string& Path() const { return dir_.Path(); }

private:
    testkit::TempDir dir_;
    HINSTANCE hinstOwn_ = nullptr;
};

// The file name (without folder) of a loaded module, "" for null.
std::string ModuleName(HINSTANCE hinst);

} // namespace coretest
