#include <cstring>

#include "wintestkit.h"

namespace testkit {

ImportCount CountImports(HMODULE module, const char* library) {
    ImportCount count;
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return count;
    for (auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         desc->Name; ++desc) {
        if (_stricmp(reinterpret_cast<const char*>(base + desc->Name), library) != 0) continue;
        for (auto* thunk =
                 reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + desc->OriginalFirstThunk);
             thunk->u1.Ordinal; ++thunk) {
            ++count.total;
            if (!IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal)) ++count.byName;
        }
    }
    return count;
}

} // namespace testkit
