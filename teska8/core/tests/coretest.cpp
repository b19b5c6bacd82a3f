#include "coretest.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ABSTATE.h"
#include "wintestkit.h"

namespace coretest {

std::string Env(const char* lpszName) {
    char sz[1024];
    const DWORD cch = GetEnvironmentVariableA(lpszName, sz, sizeof sz);
    return cch && cch < sizeof sz ? std::string(sz, cch) : std::string();
}

namespace {

void SetEnv(const std::string& name, const std::string& value) {
    SetEnvironmentVariableA(name.c_str(), value.empty() ? nullptr : value.c_str());
}

} // namespace

DWORD RunChild(const std::string& testName, const EnvList& env) {
    char szExe[MAX_PATH];
    GetModuleFileNameA(nullptr, szExe, sizeof szExe);
    EnvList saved;
    for (const auto& [name, value] : env) {
        saved.emplace_back(name, Env(name.c_str()));
        SetEnv(name, value);
    }
    DWORD code;
    {
        testkit::Process child(std::string("\"") + szExe + "\" --gtest_filter=" + testName +
                               " --gtest_also_run_disabled_tests");
        code = child.Wait(120000);
    }
    for (const auto& [name, value] : saved) SetEnv(name, value);
    return code;
}

void EndChild() {
    if (!testing::Test::HasFailure()) std::exit(kChildPassed);
}

void CopyFromProgramDir(const std::string& dir, const std::vector<std::string>& names) {
    for (const std::string& name : names)
        ASSERT_TRUE(CopyFileA((testkit::ExecutableDir() + name).c_str(),
                              (dir + "\\" + name).c_str(), FALSE))
            << name;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void TruncateFile(const std::string& path) {
    std::ofstream(path, std::ios::binary | std::ios::trunc);
}

std::string AuxFile() {
    return Env("OFFICE_AUX_FILE");
}
std::string PrnFile() {
    return Env("OFFICE_PRN_FILE");
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

LibraryState::LibraryState(const char* lpszLanguageLibrary, bool fInitialized)
    : hinst_(LoadLibraryExA((testkit::ExecutableDir() + lpszLanguageLibrary).c_str(), nullptr,
                            LOAD_LIBRARY_AS_DATAFILE)) {
    hinstAB = GetModuleHandleA(nullptr);
    hinstLanguage = hinst_;
    fABInitialized = fInitialized;
}

LibraryState::~LibraryState() {
    hinstLanguage = nullptr;
    fABInitialized = false;
    fDlgMainRunning = false;
    if (hinst_) FreeLibrary(hinst_);
}

OwnFolder::OwnFolder(const std::vector<std::string>& languageLibraries) {
    std::vector<std::string> names = languageLibraries;
    names.push_back("T8OWNER.DLL");
    CopyFromProgramDir(dir_.Path(), names);
    hinstOwn_ = LoadLibraryA(dir_.File("T8OWNER.DLL").c_str());
    EXPECT_NE(hinstOwn_, nullptr);
}

OwnFolder::~OwnFolder() {
    if (hinstOwn_) FreeLibrary(hinstOwn_);
}

std::string ModuleName(HINSTANCE hinst) {
    if (!hinst) return "";
    char sz[MAX_PATH];
    const DWORD cch = GetModuleFileNameA(hinst, sz, sizeof sz);
    const std::string path(sz, cch);
    return path.substr(path.find_last_of('\\') + 1);
}

} // namespace coretest
