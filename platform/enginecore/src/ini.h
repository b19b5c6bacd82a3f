// Text files of [sections] and key = value lines: the private profiles and the configuration.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace ulx {

struct IniSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys; // in file order
};

struct IniFile {
    std::vector<IniSection> sections;

    IniSection* Find(const std::string& section);
    const IniSection* Find(const std::string& section) const;
    IniSection& Obtain(const std::string& section);
    void Remove(const std::string& section);
};

// Lines are "[name]", "key = value", blank, or comments starting with ';' or '#'. A strict parse
// refuses anything else (and keys before the first section) and names the line in *error.
bool ParseIni(const std::string& text, IniFile& out, bool strict, std::string* error);
std::string RenderIni(const IniFile& ini);
// Reads a file; a missing file is an empty one. Answers false when it cannot be read or parsed.
bool LoadIni(const std::string& path, IniFile& out, bool strict, std::string* error);
// Replaces the file through a temporary file and a rename.
bool SaveIni(const std::string& path, const IniFile& ini);

const std::string* FindKey(const IniSection& section, const std::string& key);

} // namespace ulx
