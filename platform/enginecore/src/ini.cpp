// Reading and atomically rewriting sectioned text files.
#include "ini.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace ulx {
namespace {

std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

bool ReplaceFile(const std::string& from, const std::string& to) {
#if defined(_WIN32)
    return MoveFileExA(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

} // namespace

IniSection* IniFile::Find(const std::string& section) {
    for (IniSection& s : sections)
        if (EqualsNoCase(s.name.c_str(), section.c_str())) return &s;
    return nullptr;
}

const IniSection* IniFile::Find(const std::string& section) const {
    return const_cast<IniFile*>(this)->Find(section);
}

IniSection& IniFile::Obtain(const std::string& section) {
    if (IniSection* s = Find(section)) return *s;
    sections.push_back(IniSection{section, {}});
    return sections.back();
}

void IniFile::Remove(const std::string& section) {
    for (auto it = sections.begin(); it != sections.end(); ++it)
        if (EqualsNoCase(it->name.c_str(), section.c_str())) {
            sections.erase(it);
            return;
        }
}

const std::string* FindKey(const IniSection& section, const std::string& key) {
    for (const auto& [k, v] : section.keys)
        if (EqualsNoCase(k.c_str(), key.c_str())) return &v;
    return nullptr;
}

bool ParseIni(const std::string& text, IniFile& out, bool strict, std::string* error) {
    out.sections.clear();
    std::istringstream in(text);
    std::string raw;
    IniSection* current = nullptr;
    for (int lineNo = 1; std::getline(in, raw); ++lineNo) {
        const std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        std::string problem;
        if (line[0] == '[') {
            if (line.back() == ']' && line.size() > 2) {
                current = &out.Obtain(Trim(line.substr(1, line.size() - 2)));
                continue;
            }
            problem = "bad section header";
        } else if (const auto eq = line.find('='); eq != std::string::npos && eq > 0 && current) {
            current->keys.emplace_back(Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)));
            continue;
        } else {
            problem = current ? "expected key = value" : "key outside a section";
        }
        if (strict) {
            if (error) *error = "line " + std::to_string(lineNo) + ": " + problem;
            return false;
        }
    }
    return true;
}

std::string RenderIni(const IniFile& ini) {
    std::string out;
    for (const IniSection& s : ini.sections) {
        out += "[" + s.name + "]\n";
        for (const auto& [k, v] : s.keys) out += k + "=" + v + "\n";
        out += "\n";
    }
    return out;
}

bool LoadIni(const std::string& path, IniFile& out, bool strict, std::string* error) {
    out.sections.clear();
    if (!FileExists(path)) return true;
    std::ifstream in(NativePath(path), std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseIni(text.str(), out, strict, error);
}

bool SaveIni(const std::string& path, const IniFile& ini) {
    const std::string target = NativePath(path);
    const std::string temp = target + ".new" + std::to_string(ProcessId());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << RenderIni(ini);
        out.flush();
        if (!out) return false;
    }
    if (ReplaceFile(temp, target)) return true;
    std::remove(temp.c_str());
    return false;
}

} // namespace ulx
