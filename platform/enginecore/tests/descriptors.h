// Field and index descriptors for the tests and benchmarks that create desktop tables.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "ulmex_methods.h"

inline FLDDesc Field(const char* name, std::uint16_t type, std::int16_t units1 = 0,
                     std::int16_t units2 = 0, std::uint16_t subType = 0) {
    FLDDesc f{};
    std::strncpy(f.name, name, sizeof f.name - 1);
    f.type = type;
    f.subType = subType;
    f.units1 = units1;
    f.units2 = units2;
    return f;
}

// A descriptor by type and units alone, for translations that need no name.
inline FLDDesc Typed(std::uint16_t type, std::int16_t units1 = 0, std::int16_t units2 = 0) {
    return Field("", type, units1, units2);
}

inline IDXDesc Index(const char* name, const char* tag, std::initializer_list<std::uint16_t> keys,
                     std::uint16_t primary = 0, std::uint16_t maintained = 1) {
    IDXDesc x{};
    std::strncpy(x.name, name, sizeof x.name - 1);
    std::strncpy(x.tagName, tag, sizeof x.tagName - 1);
    x.primary = primary;
    x.maintained = maintained;
    x.fieldCount = static_cast<std::uint16_t>(keys.size());
    std::copy(keys.begin(), keys.end(), x.keyFields);
    return x;
}
