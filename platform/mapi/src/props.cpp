#include "props.h"

#include <mapiutil.h>

#include <cstring>
#include <memory>

#include "runtime.h"

namespace mapistub {
namespace {

// Every multi-valued array of SPropValue is laid out as a count and a pointer.
struct MvHead {
    ULONG count;
    BYTE* data;
};

MvHead HeadOf(const SPropValue& v) {
    MvHead head;
    std::memcpy(&head, &v.Value, sizeof head);
    return head;
}

void SetHead(SPropValue& v, MvHead head) {
    std::memcpy(&v.Value, &head, sizeof head);
}

// Size of one element of a multi-valued array (also the single value's size).
size_t ElementSize(ULONG type) {
    switch (type) {
    case PT_I2:
        return sizeof(short);
    case PT_LONG:
    case PT_R4:
        return 4;
    case PT_DOUBLE:
    case PT_APPTIME:
    case PT_CURRENCY:
    case PT_SYSTIME:
    case PT_I8:
        return 8;
    case PT_STRING8:
    case PT_UNICODE:
        return sizeof(void*);
    case PT_BINARY:
        return sizeof(SBinary);
    case PT_CLSID:
        return sizeof(GUID);
    default:
        return 0;
    }
}

bool FixedType(ULONG type) {
    switch (type) {
    case PT_I2:
    case PT_LONG:
    case PT_R4:
    case PT_DOUBLE:
    case PT_APPTIME:
    case PT_CURRENCY:
    case PT_SYSTIME:
    case PT_I8:
    case PT_BOOLEAN:
    case PT_ERROR:
    case PT_NULL:
    case PT_OBJECT:
        return true;
    default:
        return false;
    }
}

size_t WideBytes(const WCHAR* text) {
    return (std::wcslen(text) + 1) * sizeof(WCHAR);
}

// Payload of one string or binary element (the element itself excluded).
size_t PayloadSize(ULONG type, const void* element) {
    switch (type) {
    case PT_STRING8: {
        auto text = *static_cast<const char* const*>(element);
        return text ? Align8(std::strlen(text) + 1) : 0;
    }
    case PT_UNICODE: {
        auto text = *static_cast<const WCHAR* const*>(element);
        return text ? Align8(WideBytes(text)) : 0;
    }
    case PT_BINARY:
        return Align8(static_cast<const SBinary*>(element)->cb);
    default:
        return 0;
    }
}

void CopyPayload(ULONG type, const void* src, void* dst, Arena& arena) {
    switch (type) {
    case PT_STRING8: {
        auto text = *static_cast<const char* const*>(src);
        char* copy = nullptr;
        if (text) {
            copy = static_cast<char*>(arena.Take(std::strlen(text) + 1));
            std::strcpy(copy, text);
        }
        std::memcpy(dst, &copy, sizeof copy);
        break;
    }
    case PT_UNICODE: {
        auto text = *static_cast<const WCHAR* const*>(src);
        WCHAR* copy = nullptr;
        if (text) {
            copy = static_cast<WCHAR*>(arena.Take(WideBytes(text)));
            std::memcpy(copy, text, WideBytes(text));
        }
        std::memcpy(dst, &copy, sizeof copy);
        break;
    }
    case PT_BINARY: {
        SBinary bin = *static_cast<const SBinary*>(src);
        if (bin.cb && bin.lpb) {
            auto copy = static_cast<BYTE*>(arena.Take(bin.cb));
            std::memcpy(copy, bin.lpb, bin.cb);
            bin.lpb = copy;
        }
        std::memcpy(dst, &bin, sizeof bin);
        break;
    }
    default:
        std::memcpy(dst, src, ElementSize(type));
    }
}

} // namespace

Prop LongProp(ULONG tag, LONG value) {
    Prop p;
    p.tag = tag;
    p.num = value;
    return p;
}

Prop TextProp(ULONG tag, const std::string& text) {
    Prop p;
    p.tag = tag;
    p.bytes = text;
    return p;
}

Prop BinaryProp(ULONG tag, const std::string& bytes) {
    return TextProp(tag, bytes);
}

Prop ErrorProp(ULONG id, SCODE code) {
    return LongProp(PROP_TAG(PT_ERROR, id), code);
}

bool KnownType(ULONG type) {
    if (type & MV_FLAG) return ElementSize(type & ~MV_FLAG) != 0;
    return FixedType(type) || ElementSize(type) != 0;
}

size_t ValueExtra(const SPropValue& value) {
    ULONG type = PROP_TYPE(value.ulPropTag);
    if (type & MV_FLAG) {
        ULONG base = type & ~MV_FLAG;
        MvHead head = HeadOf(value);
        if (!head.data) return 0;
        size_t total = Align8(head.count * ElementSize(base));
        for (ULONG i = 0; i < head.count; ++i)
            total += PayloadSize(base, head.data + i * ElementSize(base));
        return total;
    }
    if (type == PT_CLSID) return value.Value.lpguid ? Align8(sizeof(GUID)) : 0;
    return PayloadSize(type, &value.Value);
}

void CopyValue(const SPropValue& src, SPropValue& dst, Arena& arena) {
    dst = src;
    ULONG type = PROP_TYPE(src.ulPropTag);
    if (type & MV_FLAG) {
        ULONG base = type & ~MV_FLAG;
        MvHead head = HeadOf(src);
        if (!head.data) return;
        size_t size = ElementSize(base);
        auto copy = static_cast<BYTE*>(arena.Take(head.count * size));
        for (ULONG i = 0; i < head.count; ++i)
            CopyPayload(base, head.data + i * size, copy + i * size, arena);
        SetHead(dst, MvHead{head.count, copy});
    } else if (type == PT_CLSID) {
        if (src.Value.lpguid) {
            dst.Value.lpguid = static_cast<GUID*>(arena.Take(sizeof(GUID)));
            *dst.Value.lpguid = *src.Value.lpguid;
        }
    } else if (type == PT_STRING8 || type == PT_UNICODE || type == PT_BINARY) {
        CopyPayload(type, &src.Value, &dst.Value, arena);
    }
}

SCODE DupPropArray(int count, const SPropValue* src, LPALLOCATEBUFFER alloc, SPropValue** out) {
    if (!out || count < 0 || (count > 0 && !src) || !alloc) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    size_t total = Align8(count * sizeof(SPropValue));
    for (int i = 0; i < count; ++i) {
        if (!KnownType(PROP_TYPE(src[i].ulPropTag))) return MAPI_E_INVALID_PARAMETER;
        total += ValueExtra(src[i]);
    }
    void* block = nullptr;
    SCODE sc = alloc(ULONG(total), &block);
    if (FAILED(sc)) return sc;
    if (!block) return MAPI_E_NOT_ENOUGH_MEMORY;
    Arena arena(static_cast<BYTE*>(block));
    auto values = static_cast<SPropValue*>(arena.Take(count * sizeof(SPropValue)));
    for (int i = 0; i < count; ++i) CopyValue(src[i], values[i], arena);
    *out = values;
    return S_OK;
}

static void ScalarFrom(ULONG type, const void* element, Prop& p) {
    switch (type) {
    case PT_I2:
        p.num = *static_cast<const short*>(element);
        break;
    case PT_LONG:
        p.num = *static_cast<const LONG*>(element);
        break;
    case PT_R4:
        p.dbl = *static_cast<const float*>(element);
        break;
    case PT_DOUBLE:
    case PT_APPTIME:
        p.dbl = *static_cast<const double*>(element);
        break;
    case PT_CURRENCY:
    case PT_SYSTIME:
    case PT_I8:
        std::memcpy(&p.num, element, 8);
        break;
    case PT_STRING8: {
        auto text = *static_cast<const char* const*>(element);
        p.bytes = text ? text : "";
        break;
    }
    case PT_UNICODE: {
        auto text = *static_cast<const WCHAR* const*>(element);
        if (text)
            p.bytes.assign(reinterpret_cast<const char*>(text), WideBytes(text) - sizeof(WCHAR));
        break;
    }
    case PT_BINARY: {
        auto bin = static_cast<const SBinary*>(element);
        if (bin->lpb) p.bytes.assign(reinterpret_cast<const char*>(bin->lpb), bin->cb);
        break;
    }
    case PT_CLSID:
        p.bytes.assign(static_cast<const char*>(element), sizeof(GUID));
        break;
    default:
        break;
    }
}

Prop ToProp(const SPropValue& value) {
    Prop p;
    p.tag = value.ulPropTag;
    ULONG type = p.Type();
    if (type & MV_FLAG) {
        ULONG base = type & ~MV_FLAG;
        MvHead head = HeadOf(value);
        for (ULONG i = 0; head.data && i < head.count; ++i) {
            Prop element;
            element.tag = PROP_TAG(base, p.Id());
            ScalarFrom(base, head.data + i * ElementSize(base), element);
            p.mv.push_back(std::move(element));
        }
    } else if (type == PT_BOOLEAN) {
        p.num = value.Value.b ? 1 : 0;
    } else if (type == PT_CLSID) {
        if (value.Value.lpguid) ScalarFrom(type, value.Value.lpguid, p);
    } else if (type == PT_ERROR || type == PT_NULL || type == PT_OBJECT) {
        p.num = value.Value.l;
    } else {
        ScalarFrom(type, &value.Value, p);
    }
    return p;
}

namespace {

// A view of Prop values as SPropValues pointing into the Props and into scratch storage.
class View {
public:
    void Element(ULONG type, const Prop& p, void* dst) {
        switch (type) {
        case PT_I2: {
            short v = short(p.num);
            std::memcpy(dst, &v, sizeof v);
            break;
        }
        case PT_LONG: {
            LONG v = LONG(p.num);
            std::memcpy(dst, &v, sizeof v);
            break;
        }
        case PT_R4: {
            float v = float(p.dbl);
            std::memcpy(dst, &v, sizeof v);
            break;
        }
        case PT_DOUBLE:
        case PT_APPTIME:
            std::memcpy(dst, &p.dbl, 8);
            break;
        case PT_CURRENCY:
        case PT_SYSTIME:
        case PT_I8:
            std::memcpy(dst, &p.num, 8);
            break;
        case PT_STRING8:
        case PT_UNICODE: {
            std::string& text = Keep(p.bytes + std::string(type == PT_UNICODE ? 2 : 1, '\0'));
            char* data = text.data();
            std::memcpy(dst, &data, sizeof data);
            break;
        }
        case PT_BINARY: {
            SBinary bin{ULONG(p.bytes.size()), reinterpret_cast<BYTE*>(Keep(p.bytes).data())};
            std::memcpy(dst, &bin, sizeof bin);
            break;
        }
        case PT_CLSID: {
            GUID guid{};
            std::memcpy(&guid, p.bytes.data(), p.bytes.size() < 16 ? p.bytes.size() : 16);
            std::memcpy(dst, &guid, sizeof guid);
            break;
        }
        default:
            break;
        }
    }

    SPropValue Value(const Prop& p) {
        SPropValue v{};
        v.ulPropTag = p.tag;
        ULONG type = p.Type();
        if (type & MV_FLAG) {
            ULONG base = type & ~MV_FLAG;
            std::string& array = Keep(std::string(p.mv.size() * ElementSize(base), '\0'));
            for (size_t i = 0; i < p.mv.size(); ++i)
                Element(base, p.mv[i], array.data() + i * ElementSize(base));
            SetHead(v, MvHead{ULONG(p.mv.size()), reinterpret_cast<BYTE*>(array.data())});
        } else if (type == PT_BOOLEAN) {
            v.Value.b = p.num ? 1 : 0;
        } else if (type == PT_CLSID) {
            std::string& guid = Keep(std::string(sizeof(GUID), '\0'));
            Element(type, p, guid.data());
            v.Value.lpguid = reinterpret_cast<GUID*>(guid.data());
        } else if (type == PT_ERROR || type == PT_NULL || type == PT_OBJECT) {
            v.Value.l = LONG(p.num);
        } else {
            Element(type, p, &v.Value);
        }
        return v;
    }

private:
    std::string& Keep(std::string text) {
        scratch_.push_back(std::make_unique<std::string>(std::move(text)));
        return *scratch_.back();
    }
    std::vector<std::unique_ptr<std::string>> scratch_;
};

} // namespace

SPropValue* PackProps(const std::vector<Prop>& props) {
    View view;
    std::vector<SPropValue> values;
    values.reserve(props.size());
    for (const Prop& p : props) values.push_back(view.Value(p));
    SPropValue* out = nullptr;
    if (FAILED(DupPropArray(int(values.size()), values.data(), MAPIAllocateBuffer, &out)))
        return nullptr;
    return out;
}

std::string Narrow(const std::string& utf16) {
    int chars = int(utf16.size() / 2);
    std::wstring wide(chars, L'\0');
    std::memcpy(wide.data(), utf16.data(), chars * 2);
    int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), chars, nullptr, 0, nullptr, nullptr);
    std::string text(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), chars, text.data(), n, nullptr, nullptr);
    return text;
}

std::string Widen(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), n);
    return std::string(reinterpret_cast<const char*>(wide.data()), n * 2);
}

bool Coerce(Prop& value, ULONG type) {
    if (value.Type() == type) return true;
    if (value.Type() == PT_STRING8 && type == PT_UNICODE)
        value.bytes = Widen(value.bytes);
    else if (value.Type() == PT_UNICODE && type == PT_STRING8)
        value.bytes = Narrow(value.bytes);
    else
        return false;
    value.tag = PROP_TAG(type, value.Id());
    return true;
}

template <class T> static int Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareValues(const Prop& a, const Prop& b) {
    ULONG type = a.Type();
    if (type & MV_FLAG) {
        for (size_t i = 0; i < a.mv.size() && i < b.mv.size(); ++i)
            if (int c = CompareValues(a.mv[i], b.mv[i])) return c;
        return Order(a.mv.size(), b.mv.size());
    }
    switch (type) {
    case PT_STRING8:
        return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.bytes.data(),
                              int(a.bytes.size()), b.bytes.data(), int(b.bytes.size())) -
               CSTR_EQUAL;
    case PT_UNICODE:
        return CompareStringW(
                   LOCALE_USER_DEFAULT, NORM_IGNORECASE,
                   reinterpret_cast<const WCHAR*>(a.bytes.data()), int(a.bytes.size() / 2),
                   reinterpret_cast<const WCHAR*>(b.bytes.data()), int(b.bytes.size() / 2)) -
               CSTR_EQUAL;
    case PT_BINARY:
    case PT_CLSID: {
        size_t n = a.bytes.size() < b.bytes.size() ? a.bytes.size() : b.bytes.size();
        if (int c = std::memcmp(a.bytes.data(), b.bytes.data(), n)) return c < 0 ? -1 : 1;
        return Order(a.bytes.size(), b.bytes.size());
    }
    case PT_R4:
    case PT_DOUBLE:
    case PT_APPTIME:
        return Order(a.dbl, b.dbl);
    case PT_SYSTIME:
        return Order(ULONGLONG(a.num), ULONGLONG(b.num));
    default:
        return Order(a.num, b.num);
    }
}

} // namespace mapistub

extern "C" SCODE WINAPI ScDupPropset(int cValues, LPSPropValue lpPropArray,
                                     LPALLOCATEBUFFER lpAllocateBuffer,
                                     LPSPropValue* lppPropArray) {
    return mapistub::DupPropArray(cValues, lpPropArray, lpAllocateBuffer, lppPropArray);
}
