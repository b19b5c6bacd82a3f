// Transaction files: a sequence of "tx <sequence> <line count> <crc32>" headers, each followed
// by its lines. A torn last transaction (a process killed while writing) is cut off at load.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace mapistub {

ULONG Crc32(const char* bytes, size_t size);

struct TxFile {
    std::shared_ptr<std::string> text; // the lines of every complete transaction, CR LF kept
    ULONG transactions = 0;
    ULONG lastSequence = 0;
    ULONGLONG goodBytes = 0; // bytes from the offset up to the end of the last whole transaction
    ULONGLONG fileBytes = 0; // the file's size when read
    bool torn = false;       // the last transaction was incomplete and was cut off
    bool corrupt = false;    // a damaged transaction before the last one
};

// Reads the transactions from `offset` on; false when the file cannot be opened.
bool ReadTxFile(const std::string& path, TxFile& out, ULONGLONG offset = 0);
// Cuts the file to `size` bytes (a torn tail goes before anything is appended).
bool TruncateFile(const std::string& path, ULONGLONG size);
// Appends one transaction with one WriteFile; `offset` receives where it starts and `bytes` its
// size. False when it was not written completely. `flush` also flushes it to the disk.
bool AppendTransaction(const std::string& path, ULONG sequence,
                       const std::vector<std::string>& lines, bool flush, ULONGLONG& offset,
                       ULONGLONG& bytes);
// Replaces the file atomically by a single snapshot transaction; `bytes` receives its size.
bool WriteSnapshot(const std::string& path, const std::vector<std::string>& lines,
                   ULONGLONG& bytes);

} // namespace mapistub
