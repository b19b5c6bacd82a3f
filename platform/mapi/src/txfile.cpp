#include "txfile.h"

#include <cstdio>
#include <sstream>

namespace mapistub {
namespace {

std::string Transaction(ULONG sequence, const std::vector<std::string>& lines) {
    std::string body;
    for (const std::string& line : lines) body += line + "\r\n";
    char header[64];
    std::snprintf(header, sizeof header, "tx %lu %u %08lX\r\n", sequence, unsigned(lines.size()),
                  Crc32(body));
    return header + body;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool ReadAll(const std::string& path, std::string& bytes) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD size = GetFileSize(file, nullptr);
    bytes.assign(size, '\0');
    DWORD read = 0;
    bool ok = size == 0 || (ReadFile(file, bytes.data(), size, &read, nullptr) && read == size);
    CloseHandle(file);
    return ok;
}

// The next line ending in CR LF at `pos`; false at the end or on a line without its ending.
bool NextLine(const std::string& bytes, size_t& pos, std::string& line) {
    size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) return false;
    line = bytes.substr(pos, end - pos);
    pos = end + 2;
    return true;
}

} // namespace

ULONG Crc32(const std::string& bytes) {
    static ULONG table[256] = {};
    if (!table[1])
        for (ULONG i = 0; i < 256; ++i) {
            ULONG c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320UL ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
    ULONG crc = 0xFFFFFFFFUL;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFUL;
}

bool ReadTxFile(const std::string& path, TxFile& out) {
    std::string bytes;
    if (!ReadAll(path, bytes)) return false;
    size_t pos = 0;
    while (pos < bytes.size()) {
        std::string header;
        unsigned long sequence = 0, crc = 0;
        unsigned count = 0;
        bool headerOk = NextLine(bytes, pos, header) &&
                        std::sscanf(header.c_str(), "tx %lu %u %lx", &sequence, &count, &crc) == 3;
        std::vector<std::string> lines;
        std::string body, line;
        for (unsigned i = 0; headerOk && i < count; ++i) {
            if (!NextLine(bytes, pos, line)) {
                headerOk = false;
                break;
            }
            body += line + "\r\n";
            lines.push_back(line);
        }
        if (!headerOk || Crc32(body) != crc) {
            // Only the last transaction may be damaged: that is a write cut short.
            bool last = !headerOk || pos >= bytes.size();
            out.torn = last;
            out.corrupt = !last;
            return true;
        }
        out.lines.insert(out.lines.end(), lines.begin(), lines.end());
        out.transactions++;
    }
    return true;
}

bool AppendTransaction(const std::string& path, ULONG sequence,
                       const std::vector<std::string>& lines) {
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteAll(file, Transaction(sequence, lines));
    CloseHandle(file);
    return ok;
}

bool WriteSnapshot(const std::string& path, const std::vector<std::string>& lines) {
    std::string temp = path + ".tmp";
    HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = WriteAll(file, Transaction(1, lines)) && FlushFileBuffers(file);
    CloseHandle(file);
    return ok && MoveFileExA(temp.c_str(), path.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

} // namespace mapistub
