// The entries of the calling thread's error store in the engine core.
#pragma once

#include <vector>

#include "ulmex_test.h"

inline std::vector<UlxErrorEntry> ErrorStoreEntries() {
    std::vector<UlxErrorEntry> entries(ERROR_STORE_ENTRIES);
    std::uint32_t count = 0;
    UlxTestGetErrors(entries.data(), ERROR_STORE_ENTRIES, &count);
    entries.resize(count);
    return entries;
}
