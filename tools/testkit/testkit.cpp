#include "testkit.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

namespace testkit {

TempDir::TempDir(const std::string& prefix) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (;;) {
        const std::filesystem::path candidate = base / (prefix + std::to_string(random() >> 16));
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate.string();
            return;
        }
        if (ec) throw std::filesystem::filesystem_error("no scratch directory", candidate, ec);
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const {
    return (std::filesystem::path(path_) / name).string();
}

std::string TempDir::MakeDir(const std::string& name) const {
    const std::string path = File(name);
    std::filesystem::create_directories(path);
    return path;
}

std::string TempDir::Write(const std::string& name, const std::string& text) const {
    const std::string path = File(name);
    WriteFile(path, text);
    return path;
}

std::string TempDir::Read(const std::string& name) const {
    return ReadFile(File(name));
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
#if defined(_WIN32)
    // An empty value removes the variable; _putenv_s keeps the CRT's copy and the process's in
    // step.
    _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
    if (value)
        setenv(name.c_str(), value->c_str(), 1);
    else
        unsetenv(name.c_str());
#endif
}

ScopedEnv::ScopedEnv(const std::string& name, const std::optional<std::string>& value)
    : name_(name) {
    if (const char* old = std::getenv(name.c_str())) saved_ = old;
    SetEnv(name, value);
}

ScopedEnv::~ScopedEnv() {
    SetEnv(name_, saved_);
}

} // namespace testkit
