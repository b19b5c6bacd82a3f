#include <cstring>

#include "wintestkit.h"

namespace testkit {

std::vector<ImportedFunction> Imports(HMODULE module, const char* library) {
    std::vector<ImportedFunction> imports;
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!dir.VirtualAddress) return imports;
    for (auto* desc = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
         desc->Name; ++desc) {
        if (_stricmp(reinterpret_cast<const char*>(base + desc->Name), library) != 0) continue;
        auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + desc->OriginalFirstThunk);
        auto* bound = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base + desc->FirstThunk);
        for (; thunk->u1.Ordinal; ++thunk, ++bound) {
            ImportedFunction f;
            if (IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal))
                f.ordinal = WORD(IMAGE_ORDINAL32(thunk->u1.Ordinal));
            else
                f.name =
                    reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + thunk->u1.AddressOfData)
                        ->Name;
            f.bound = reinterpret_cast<const void*>(bound->u1.Function);
            imports.push_back(f);
        }
    }
    return imports;
}

ImportCount CountImports(HMODULE module, const char* library) {
    ImportCount count;
    for (const ImportedFunction& f : Imports(module, library)) {
        ++count.total;
        if (!f.ordinal) ++count.byName;
    }
    return count;
}

} // namespace testkit
