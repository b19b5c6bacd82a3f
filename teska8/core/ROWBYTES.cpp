// The row byte format: sizing and writing images of rows, and rebuilding rows from images
// that were checked record by record.
#include "ROWBYTES.h"

#include <cstring>
#include <type_traits>
#include <utility>

namespace rowbytes {

namespace {

using WideChar = std::remove_pointer_t<decltype(SPropValue{}.Value.lpszW)>;
static_assert(sizeof(WideChar) == 2);

constexpr size_t kHeadSize = 8;
constexpr size_t kRecordHeadSize = 8;
// The rebuilt block: the row head, then the property array and every value, each at an offset
// of a multiple of 8 so that any value can be read where it lies.
constexpr size_t kAlign = 8;
constexpr size_t kRowHeadRoom = (sizeof(SRow) + kAlign - 1) / kAlign * kAlign;

// How a property type's value is laid out: one fixed-size value, a text of units of cbUnit
// bytes, a GUID, or a counted array of either.
enum class Shape { kNone, kFixed, kText, kGuid, kFixedArray, kTextArray };

struct Layout {
    Shape shape;
    uint32_t cbUnit;
};

Layout Describe(ULONG ulType) {
    switch (ulType) {
    case PT_I2:
    case PT_BOOLEAN:
        return {Shape::kFixed, 2};
    case PT_LONG:
    case PT_R4:
        return {Shape::kFixed, 4};
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_SYSTIME:
        return {Shape::kFixed, 8};
    case PT_CLSID:
        return {Shape::kGuid, sizeof(GUID)};
    case PT_STRING8:
        return {Shape::kText, 1};
    case PT_UNICODE:
        return {Shape::kText, 2};
    case PT_MV_I2:
        return {Shape::kFixedArray, 2};
    case PT_MV_LONG:
    case PT_MV_R4:
        return {Shape::kFixedArray, 4};
    case PT_MV_DOUBLE:
    case PT_MV_CURRENCY:
    case PT_MV_APPTIME:
    case PT_MV_I8:
    case PT_MV_SYSTIME:
        return {Shape::kFixedArray, 8};
    case PT_MV_CLSID:
        return {Shape::kFixedArray, sizeof(GUID)};
    case PT_MV_STRING8:
        return {Shape::kTextArray, 1};
    case PT_MV_UNICODE:
        return {Shape::kTextArray, 2};
    default:
        return {Shape::kNone, 0};
    }
}

// A multi-valued property, read and written as the count and the pointer it is.
struct MultiValue {
    ULONG cValues;
    const void* lpv;
};

MultiValue Multi(const SPropValue& prop) {
    MultiValue mv;
    std::memcpy(&mv, &prop.Value, sizeof mv);
    return mv;
}

// The bytes of a text without its terminator; a null text has none.
uint32_t TextBytes(const void* lpv, uint32_t cbUnit) {
    if (!lpv) return 0;
    if (cbUnit == 1) return static_cast<uint32_t>(std::strlen(static_cast<const char*>(lpv)));
    const auto* lpw = static_cast<const WideChar*>(lpv);
    uint32_t cUnits = 0;
    while (lpw[cUnits]) ++cUnits;
    return cUnits * 2;
}

// Writes bytes at the end of what it holds, or only counts them when it has no buffer.
class Sink {
public:
    explicit Sink(uint8_t* lpb) : lpb_(lpb) {}
    void U32(uint32_t u) { Bytes(&u, sizeof u); }
    void Bytes(const void* lpv, size_t cb) {
        if (lpb_ && cb) std::memcpy(lpb_ + cb_, lpv, cb);
        cb_ += cb;
    }
    void PatchU32(size_t at, uint32_t u) {
        if (lpb_) std::memcpy(lpb_ + at, &u, sizeof u);
    }
    size_t Size() const { return cb_; }

private:
    uint8_t* lpb_;
    size_t cb_ = 0;
};

void EmitText(Sink& sink, const void* lpv, uint32_t cbUnit) {
    const uint32_t cb = TextBytes(lpv, cbUnit);
    sink.U32(cb);
    sink.Bytes(lpv, cb);
}

// Emits the record of one property; false (and nothing) for a type the format does not list.
bool EmitRecord(Sink& sink, const SPropValue& prop) {
    const Layout layout = Describe(PROP_TYPE(prop.ulPropTag));
    if (layout.shape == Shape::kNone) return false;
    const size_t start = sink.Size();
    sink.U32(0);
    sink.U32(static_cast<uint32_t>(prop.ulPropTag));
    const MultiValue mv = Multi(prop);
    switch (layout.shape) {
    case Shape::kFixed:
        sink.Bytes(&prop.Value, layout.cbUnit);
        break;
    case Shape::kGuid:
        if (prop.Value.lpguid) {
            sink.Bytes(prop.Value.lpguid, sizeof(GUID));
        } else {
            const GUID none{};
            sink.Bytes(&none, sizeof none);
        }
        break;
    case Shape::kText:
        EmitText(sink,
                 layout.cbUnit == 1 ? static_cast<const void*>(prop.Value.lpszA)
                                    : static_cast<const void*>(prop.Value.lpszW),
                 layout.cbUnit);
        break;
    case Shape::kFixedArray: {
        // A multi-valued property without its array has no values.
        const ULONG c = mv.lpv ? mv.cValues : 0;
        sink.U32(static_cast<uint32_t>(c));
        sink.Bytes(mv.lpv, size_t(c) * layout.cbUnit);
        break;
    }
    case Shape::kTextArray: {
        const auto* rglpv = static_cast<const void* const*>(mv.lpv);
        const ULONG c = rglpv ? mv.cValues : 0;
        sink.U32(static_cast<uint32_t>(c));
        for (ULONG i = 0; i < c; ++i) EmitText(sink, rglpv[i], layout.cbUnit);
        break;
    }
    case Shape::kNone:
        break;
    }
    sink.PatchU32(start, static_cast<uint32_t>(sink.Size() - start));
    return true;
}

// Emits the whole image; the sink's size is the image size.
void EmitImage(Sink& sink, const SRow& row) {
    sink.U32(0);
    sink.U32(0);
    uint32_t cRecords = 0;
    for (ULONG i = 0; i < row.cValues && row.lpProps; ++i)
        if (EmitRecord(sink, row.lpProps[i])) ++cRecords;
    sink.PatchU32(0, static_cast<uint32_t>(sink.Size()));
    sink.PatchU32(4, cRecords);
}

} // namespace

uint32_t ImageSize(const SRow& row) {
    Sink sink(nullptr);
    EmitImage(sink, row);
    return static_cast<uint32_t>(sink.Size());
}

void WriteImage(const SRow& row, uint8_t* lpb) {
    Sink sink(lpb);
    EmitImage(sink, row);
}

namespace {

// Reads forward within [off, end) of an image; every read checks that it stays inside.
class Source {
public:
    Source(const uint8_t* lpb, size_t off, size_t end) : lpb_(lpb), off_(off), end_(end) {}
    bool U32(uint32_t& u) {
        const uint8_t* lpb = Bytes(sizeof u);
        if (lpb) std::memcpy(&u, lpb, sizeof u);
        return lpb != nullptr;
    }
    // The next cb bytes, or null when fewer are left.
    const uint8_t* Bytes(size_t cb) {
        if (cb > end_ - off_) return nullptr;
        const uint8_t* lpb = lpb_ + off_;
        off_ += cb;
        return lpb;
    }
    // A count of items of at least cbItem bytes each that the rest can hold.
    bool Count(uint32_t& c, size_t cbItem) { return U32(c) && c <= (end_ - off_) / cbItem; }
    size_t Left() const { return end_ - off_; }

private:
    const uint8_t* lpb_;
    size_t off_;
    size_t end_;
};

// The data area of the rebuilt block. Without a base it only adds up what it would hand out.
class Arena {
public:
    explicit Arena(uint8_t* lpbBase) : lpbBase_(lpbBase) {}
    uint8_t* Take(size_t cb) {
        uint8_t* lpb = lpbBase_ ? lpbBase_ + cbUsed_ : nullptr;
        cbUsed_ += (cb + kAlign - 1) / kAlign * kAlign;
        return lpb;
    }
    size_t Used() const { return cbUsed_; }

private:
    uint8_t* lpbBase_;
    size_t cbUsed_ = 0;
};

void SetMulti(SPropValue* lpProp, uint32_t cValues, const void* lpv) {
    if (!lpProp) return;
    const MultiValue mv = {cValues, cValues ? lpv : nullptr};
    std::memcpy(&lpProp->Value, &mv, sizeof mv);
}

// A counted text (its length in bytes, then the bytes) copied into the arena with its
// terminator; null when it breaks the record.
bool ReadText(Source& src, uint32_t cbUnit, Arena& arena, uint8_t** lplpbText) {
    uint32_t cb = 0;
    if (!src.U32(cb) || cb % cbUnit) return false;
    const uint8_t* lpb = src.Bytes(cb);
    if (!lpb) return false;
    *lplpbText = arena.Take(size_t(cb) + cbUnit);
    if (*lplpbText) std::memcpy(*lplpbText, lpb, cb);
    return true;
}

// Reads one record's value; lpProp (null while sizing) receives it. False when the value
// does not fill its record exactly.
bool ReadValue(Source& src, ULONG ulTag, SPropValue* lpProp, Arena& arena, uint32_t& cUnlisted) {
    const Layout layout = Describe(PROP_TYPE(ulTag));
    switch (layout.shape) {
    case Shape::kNone:
        ++cUnlisted;
        src.Bytes(src.Left());
        return true;
    case Shape::kFixed: {
        const uint8_t* lpb = src.Bytes(layout.cbUnit);
        if (lpb && lpProp) std::memcpy(&lpProp->Value, lpb, layout.cbUnit);
        return lpb != nullptr;
    }
    case Shape::kGuid: {
        const uint8_t* lpb = src.Bytes(sizeof(GUID));
        uint8_t* lpbGuid = arena.Take(sizeof(GUID));
        if (lpb && lpbGuid) std::memcpy(lpbGuid, lpb, sizeof(GUID));
        if (lpProp) lpProp->Value.lpguid = reinterpret_cast<GUID*>(lpbGuid);
        return lpb != nullptr;
    }
    case Shape::kText: {
        uint8_t* lpbText = nullptr;
        if (!ReadText(src, layout.cbUnit, arena, &lpbText)) return false;
        if (lpProp && layout.cbUnit == 1) lpProp->Value.lpszA = reinterpret_cast<char*>(lpbText);
        if (lpProp && layout.cbUnit == 2)
            lpProp->Value.lpszW = reinterpret_cast<WideChar*>(lpbText);
        return true;
    }
    case Shape::kFixedArray: {
        uint32_t c = 0;
        if (!src.Count(c, layout.cbUnit)) return false;
        const size_t cb = size_t(c) * layout.cbUnit;
        const uint8_t* lpb = src.Bytes(cb);
        uint8_t* lpbArray = arena.Take(cb);
        if (lpbArray && cb) std::memcpy(lpbArray, lpb, cb);
        SetMulti(lpProp, c, lpbArray);
        return true;
    }
    case Shape::kTextArray: {
        uint32_t c = 0;
        if (!src.Count(c, sizeof(uint32_t))) return false;
        auto* rglpb = reinterpret_cast<uint8_t**>(arena.Take(size_t(c) * sizeof(void*)));
        for (uint32_t i = 0; i < c; ++i) {
            uint8_t* lpbText = nullptr;
            if (!ReadText(src, layout.cbUnit, arena, &lpbText)) return false;
            if (rglpb) rglpb[i] = lpbText;
        }
        SetMulti(lpProp, c, rglpb);
        return true;
    }
    }
    return false;
}

// Walks the records of a checked head: with lpProps null it only checks them and sizes the
// data area. False on the first record that breaks the format.
bool ReadRecords(const uint8_t* lpb, uint32_t cbTotal, uint32_t cRecords, SPropValue* lpProps,
                 Arena& arena, uint32_t& cUnlisted) {
    size_t off = kHeadSize;
    cUnlisted = 0;
    for (uint32_t i = 0; i < cRecords; ++i) {
        Source head(lpb, off, cbTotal);
        uint32_t cbRecord = 0, ulTag = 0;
        if (!head.U32(cbRecord) || !head.U32(ulTag) || cbRecord < kRecordHeadSize ||
            cbRecord > cbTotal - off)
            return false;
        SPropValue* lpProp = lpProps ? &lpProps[i] : nullptr;
        if (lpProp) lpProp->ulPropTag = ulTag;
        Source value(lpb, off + kRecordHeadSize, off + cbRecord);
        if (!ReadValue(value, ulTag, lpProp, arena, cUnlisted) || value.Left() != 0) return false;
        off += cbRecord;
    }
    return off == cbTotal;
}

} // namespace

ReadResult ReadImage(const uint8_t* lpb, size_t cbBlock, void* (*allocate)(size_t cb)) {
    ReadResult result;
    uint32_t cbTotal = 0, cRecords = 0;
    Source head(lpb, 0, lpb ? cbBlock : 0);
    result.fMalformed = !head.U32(cbTotal) || !head.U32(cRecords) || cbTotal < kHeadSize ||
                        cbTotal > cbBlock || cRecords > (cbTotal - kHeadSize) / kRecordHeadSize;
    if (result.fMalformed) return result;
    Arena sizing(nullptr);
    if (!ReadRecords(lpb, cbTotal, cRecords, nullptr, sizing, result.cUnlisted)) {
        result.fMalformed = true;
        return result;
    }
    const size_t cbProps = size_t(cRecords) * sizeof(SPropValue);
    const uint64_t cbBlockNeeded = uint64_t(kRowHeadRoom) + cbProps + sizing.Used();
    if (cbBlockNeeded > SIZE_MAX / 2) return result;
    auto* lpbRow = static_cast<uint8_t*>(allocate(static_cast<size_t>(cbBlockNeeded)));
    if (!lpbRow) return result;
    auto* lpRow = reinterpret_cast<SRow*>(lpbRow);
    auto* lpProps = reinterpret_cast<SPropValue*>(lpbRow + kRowHeadRoom);
    lpRow->cValues = cRecords;
    lpRow->lpProps = cRecords ? lpProps : nullptr;
    Arena data(lpbRow + kRowHeadRoom + cbProps);
    ReadRecords(lpb, cbTotal, cRecords, lpProps, data, result.cUnlisted);
    result.lpRow = lpRow;
    return result;
}

} // namespace rowbytes
