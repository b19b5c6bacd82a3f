// Property values: the stand-in's own copy of a value, its conversion to and from SPropValue,
// the one comparator of sorting and restrictions, and deep copies into MAPI buffers.
#pragma once

#include <windows.h>

#include <mapidefs.h>

#include <string>
#include <vector>

#include "alloc.h"

namespace mapistub {

struct Prop {
    ULONG tag = PR_NULL;
    LONGLONG num = 0;     // integers, booleans, times, currency, error codes
    double dbl = 0;       // floating types
    std::string bytes;    // PT_STRING8 text, PT_UNICODE UTF-16LE, PT_BINARY, PT_CLSID
    std::vector<Prop> mv; // elements of a multi-valued property

    ULONG Id() const { return PROP_ID(tag); }
    ULONG Type() const { return PROP_TYPE(tag); }
};

Prop LongProp(ULONG tag, LONG value);
Prop TextProp(ULONG tag, const std::string& text);
Prop BinaryProp(ULONG tag, const std::string& bytes);
Prop ErrorProp(ULONG id, SCODE code);

bool KnownType(ULONG type);

// Bytes a deep copy needs beyond the SPropValue itself; the type must be known.
size_t ValueExtra(const SPropValue& value);
void CopyValue(const SPropValue& src, SPropValue& dst, Arena& arena);

// A deep copy of the array into one block from `alloc`.
SCODE DupPropArray(int count, const SPropValue* src, LPALLOCATEBUFFER alloc, SPropValue** out);

Prop ToProp(const SPropValue& value);
// A root MAPI buffer holding the values, or nullptr when the allocator refuses.
SPropValue* PackProps(const std::vector<Prop>& props);

// Converts `value` to the type of `like` where the two text types meet; false otherwise.
bool Coerce(Prop& value, ULONG type);
// The comparator of the stand-in: strings as lstrcmpiA, numbers numerically, binaries
// bytewise with a shorter prefix first. Both values have the same type.
int CompareValues(const Prop& a, const Prop& b);

std::string Narrow(const std::string& utf16);
std::string Widen(const std::string& text);

} // namespace mapistub
