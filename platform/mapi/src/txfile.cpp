#include "txfile.h"

#include <cstdio>
#include <cstring>

namespace mapistub {
namespace {

std::string Transaction(ULONG sequence, const std::vector<std::string>& lines) {
    std::string body;
    size_t size = 0;
    for (const std::string& line : lines) size += line.size() + 2;
    body.reserve(size);
    for (const std::string& line : lines) {
        body += line;
        body += "\r\n";
    }
    char header[64];
    std::snprintf(header, sizeof header, "tx %lu %u %08lX\r\n", sequence, unsigned(lines.size()),
                  Crc32(body.data(), body.size()));
    return header + body;
}

bool WriteAll(HANDLE file, const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool ReadFrom(const std::string& path, ULONGLONG offset, std::string& bytes, ULONGLONG& size) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER total{}, at{};
    GetFileSizeEx(file, &total);
    size = ULONGLONG(total.QuadPart);
    at.QuadPart = LONGLONG(offset < size ? offset : size);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    bytes.assign(size_t(size - ULONGLONG(at.QuadPart)), '\0');
    DWORD read = 0;
    bool ok = bytes.empty() || (ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr) &&
                                read == bytes.size());
    CloseHandle(file);
    return ok;
}

// The end of the line starting at `pos` (after its CR LF), or npos without a whole line.
size_t LineEnd(const std::string& bytes, size_t pos) {
    size_t end = bytes.find("\r\n", pos);
    return end == std::string::npos ? end : end + 2;
}

} // namespace

// CRC-32 (IEEE 802.3) four bytes at a time, over tables made once.
ULONG Crc32(const char* bytes, size_t size) {
    static ULONG table[4][256] = {};
    if (!table[0][1]) {
        for (ULONG i = 0; i < 256; ++i) {
            ULONG c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320UL ^ (c >> 1) : c >> 1;
            table[0][i] = c;
        }
        for (ULONG i = 0; i < 256; ++i)
            for (int t = 1; t < 4; ++t)
                table[t][i] = (table[t - 1][i] >> 8) ^ table[0][table[t - 1][i] & 0xFF];
    }
    ULONG crc = 0xFFFFFFFFUL;
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
        ULONG word;
        std::memcpy(&word, bytes + i, 4);
        crc ^= word;
        crc = table[3][crc & 0xFF] ^ table[2][(crc >> 8) & 0xFF] ^ table[1][(crc >> 16) & 0xFF] ^
              table[0][crc >> 24];
    }
    for (; i < size; ++i) crc = table[0][(crc ^ BYTE(bytes[i])) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFUL;
}

bool ReadTxFile(const std::string& path, TxFile& out, ULONGLONG offset) {
    std::string bytes;
    if (!ReadFrom(path, offset, bytes, out.fileBytes)) return false;
    out.text = std::make_shared<std::string>();
    out.text->reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        unsigned long sequence = 0, crc = 0;
        unsigned count = 0;
        size_t body = LineEnd(bytes, pos);
        bool whole = body != std::string::npos && std::sscanf(bytes.c_str() + pos, "tx %lu %u %lx",
                                                              &sequence, &count, &crc) == 3;
        size_t end = body;
        for (unsigned i = 0; whole && i < count; ++i) {
            end = LineEnd(bytes, end);
            whole = end != std::string::npos;
        }
        if (!whole || Crc32(bytes.data() + body, end - body) != crc) {
            // Only the last transaction may be damaged: that is a write cut short.
            bool last = !whole || end >= bytes.size();
            out.torn = last;
            out.corrupt = !last;
            return true;
        }
        out.text->append(bytes, body, end - body);
        out.transactions++;
        out.lastSequence = ULONG(sequence);
        pos = end;
        out.goodBytes = pos;
    }
    return true;
}

bool TruncateFile(const std::string& path, ULONGLONG size) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(size);
    bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return ok;
}

bool AppendTransaction(const std::string& path, ULONG sequence,
                       const std::vector<std::string>& lines, bool flush, ULONGLONG& offset,
                       ULONGLONG& bytes) {
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    offset = ULONGLONG(size.QuadPart);
    std::string tx = Transaction(sequence, lines);
    bytes = tx.size();
    bool ok = WriteAll(file, tx) && (!flush || FlushFileBuffers(file));
    CloseHandle(file);
    return ok;
}

bool WriteSnapshot(const std::string& path, const std::vector<std::string>& lines,
                   ULONGLONG& bytes) {
    std::string temp = path + ".tmp";
    HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string tx = Transaction(1, lines);
    bytes = tx.size();
    bool ok = WriteAll(file, tx) && FlushFileBuffers(file);
    CloseHandle(file);
    return ok && MoveFileExA(temp.c_str(), path.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

} // namespace mapistub
