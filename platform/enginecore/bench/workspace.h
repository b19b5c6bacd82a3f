// What the table benchmarks share: a scratch directory for their tables, and wall-clock time.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

// A fresh directory under the system's temporary one, removed with everything in it.
struct Workspace {
    explicit Workspace(const std::string& prefix)
        : dir(std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir);
    }
    ~Workspace() { std::filesystem::remove_all(dir); }
    std::filesystem::path dir;
};

inline double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}
