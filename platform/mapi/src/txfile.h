// Transaction files: a sequence of "tx <sequence> <line count> <crc32>" headers, each followed
// by its lines. A torn last transaction (a process killed while writing) is cut off at load.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace mapistub {

ULONG Crc32(const std::string& bytes);

struct TxFile {
    std::vector<std::string> lines; // the lines of every complete transaction, in order
    ULONG transactions = 0;
    bool torn = false;    // the last transaction was incomplete and was cut off
    bool corrupt = false; // a damaged transaction before the last one
};

// false when the file cannot be opened.
bool ReadTxFile(const std::string& path, TxFile& out);
// Appends one transaction with one WriteFile; false when it was not written completely.
bool AppendTransaction(const std::string& path, ULONG sequence,
                       const std::vector<std::string>& lines);
// Replaces the file atomically by a single snapshot transaction.
bool WriteSnapshot(const std::string& path, const std::vector<std::string>& lines);

} // namespace mapistub
