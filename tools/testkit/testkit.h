// Helpers for tests, benchmarks and fuzz targets on both builds: scratch directories removed
// with everything in them, whole-file reads and writes, environment variables set for a scope.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace testkit {

// A fresh directory under the system's temporary one, made by the constructor and removed
// with all it holds by the destructor. PREFIX starts its name.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "officetest-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // The path of NAME inside the directory (NAME may hold separators).
    std::string File(const std::string& name) const;
    // Makes the folder NAME (and those above it) inside the directory; answers its path.
    std::string MakeDir(const std::string& name) const;
    // Writes TEXT as the whole of file NAME inside the directory; answers its path.
    std::string Write(const std::string& name, const std::string& text) const;
    // The whole of file NAME inside the directory; empty when it cannot be read.
    std::string Read(const std::string& name) const;

private:
    std::string path_;
};

// The whole of a file, byte for byte; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);
// Replaces a file's contents with TEXT; false when it cannot be written.
bool WriteFile(const std::filesystem::path& path, const std::string& text);

// Sets (or, with no value, removes) an environment variable until the end of the scope, then
// restores what it was.
class ScopedEnv {
public:
    ScopedEnv(const std::string& name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Sets or removes an environment variable of the process (seen by getenv and by children).
void SetEnv(const std::string& name, const std::optional<std::string>& value);

} // namespace testkit
