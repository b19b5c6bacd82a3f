#include "qalloc.h"

#include <limits>

#include "qerror.h"
#include "ulmex_abi.h"

namespace sqlengine {

void* AllocZeroed(std::size_t size) {
    if (size > std::numeric_limits<std::uint32_t>::max()) Raise(DBIERR_NOMEMORY);
    void* block = _OsCalloc(size == 0 ? 1 : static_cast<std::uint32_t>(size), 1);
    if (block == nullptr) Raise(DBIERR_NOMEMORY);
    return block;
}

void FreeMem(void* block) {
    if (block != nullptr) _OsFree(block);
}

} // namespace sqlengine
