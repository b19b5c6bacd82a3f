#include "bound.h"

#include <cmath>
#include <cstring>

#include "descriptors.h"
#include "drvcodes.h"

namespace sqldrv {
namespace {

DriverTable& Methods(DrvObj* driver) {
    return *reinterpret_cast<DriverTable*>(driver->table);
}

bool IsLogical(std::uint16_t type) {
    return type < 256;
}

void SaveWords(LPFLDDesc* p) {
    p->savedUnits1 = p->field.units1;
    p->savedUnits2 = p->field.units2;
    p->savedType = p->field.type;
    p->savedSubType = p->field.subType;
    p->savedLength = p->field.length;
}

void TakeWords(LPFLDDesc* p, const FLDDesc& from) {
    p->field.units1 = from.units1;
    p->field.units2 = from.units2;
    p->field.type = from.type;
    p->field.subType = from.subType;
    p->field.length = from.length;
}

// The value pointer and the conversion buffer of a switched parameter (step 5 of a switch).
DBIResult FillBuffer(LPFLDDesc* p, ConvertRoutine routine, void* record, const void* converted,
                     std::uint16_t bufferLength) {
    if (!routine) return DBIERR_NONE;
    const bool output = p->direction == kParamOutput || p->direction == kParamResult;
    p->value = output ? nullptr : static_cast<std::uint8_t*>(record) + p->field.offset;
    p->buffer = _OsCalloc(1, bufferLength ? bufferLength : 1);
    if (!p->buffer) return DBIERR_NOMEMORY;
    if (p->direction == kParamInput || p->direction == kParamInOut) {
        const void* source = converted ? converted : p->value;
        return routine(source, p->buffer, p->field.units1, p->field.units2);
    }
    return DBIERR_NONE;
}

template <typename T> T Load(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

bool IsInteger(std::uint16_t type) {
    return type == FLD_INT16 || type == FLD_INT32 || type == FLD_UINT16 || type == FLD_UINT32;
}

} // namespace

LPFLDDesc* FindParamDesc(LPFLDDesc* params, std::uint16_t count, const char* name,
                         std::uint16_t number, DRVMainDesc* desc, DBIResult* code) {
    *code = DBIERR_OBJNOTFOUND;
    if (number > count) return nullptr;
    const bool named = name && *name;
    if (number && (!named || desc->CompareNames(name, params[number - 1].field.name, 1, 0) == 0)) {
        *code = DBIERR_NONE;
        return &params[number - 1];
    }
    for (std::uint16_t i = 0; named && i < count; ++i)
        if (desc->CompareNames(name, params[i].field.name, 1, 0) == 0) {
            *code = DBIERR_NONE;
            return &params[i];
        }
    return nullptr;
}

LPFLDDesc MakeParamDesc(const FLDDesc& field) {
    LPFLDDesc p{};
    p.field = field;
    return p;
}

DBIResult ConvertParamValue(const LPFLDDesc*, void** value, FLDDesc* target, const void* source,
                            std::uint16_t sourceType) {
    *value = nullptr;
    const std::uint16_t to = target->type;
    std::uint8_t out[8] = {};
    std::uint16_t size = 0;
    if (sourceType == FLD_DATE && to == FLD_TIMESTAMP) {
        std::uint32_t midnight = 0;
        double stamp = 0;
        LsTimeEncode(0, 0, 0, &midnight);
        if (LsTimeStampEncode(Load<std::int32_t>(source), midnight, &stamp))
            return DBIERR_OUTOFRANGE;
        std::memcpy(out, &stamp, 8);
        size = 8;
    } else if (sourceType == FLD_TIME && to == FLD_TIMESTAMP) {
        std::int32_t day = 0;
        double stamp = 0;
        LsDateEncode(1, 1, 1900, &day);
        if (LsTimeStampEncode(day, Load<std::uint32_t>(source), &stamp)) return DBIERR_OUTOFRANGE;
        std::memcpy(out, &stamp, 8);
        size = 8;
    } else if (sourceType == FLD_TIMESTAMP && (to == FLD_DATE || to == FLD_TIME)) {
        std::int32_t date = 0;
        std::uint32_t time = 0;
        if (LsTimeStampDecode(Load<double>(source), &date, &time)) return DBIERR_OUTOFRANGE;
        if (to == FLD_DATE)
            std::memcpy(out, &date, 4);
        else
            std::memcpy(out, &time, 4);
        size = 4;
    } else if ((IsInteger(sourceType) || sourceType == FLD_FLOAT) &&
               (IsInteger(to) || to == FLD_FLOAT) &&
               !(sourceType == FLD_FLOAT && to == FLD_FLOAT)) {
        double v = 0;
        switch (sourceType) {
        case FLD_INT16:
            v = Load<std::int16_t>(source);
            break;
        case FLD_INT32:
            v = Load<std::int32_t>(source);
            break;
        case FLD_UINT16:
            v = Load<std::uint16_t>(source);
            break;
        case FLD_UINT32:
            v = Load<std::uint32_t>(source);
            break;
        default:
            v = std::trunc(Load<double>(source));
            break;
        }
        if (!std::isfinite(v)) return DBIERR_OUTOFRANGE;
        switch (to) {
        case FLD_INT16:
            if (v < -32768 || v > 32767) return DBIERR_OUTOFRANGE;
            {
                const auto w = static_cast<std::int16_t>(v);
                std::memcpy(out, &w, 2);
            }
            size = 2;
            break;
        case FLD_UINT16:
            if (v < 0 || v > 65535) return DBIERR_OUTOFRANGE;
            {
                const auto w = static_cast<std::uint16_t>(v);
                std::memcpy(out, &w, 2);
            }
            size = 2;
            break;
        case FLD_INT32:
            if (v < -2147483648.0 || v > 2147483647.0) return DBIERR_OUTOFRANGE;
            {
                const auto w = static_cast<std::int32_t>(v);
                std::memcpy(out, &w, 4);
            }
            size = 4;
            break;
        case FLD_UINT32:
            if (v < 0 || v > 4294967295.0) return DBIERR_OUTOFRANGE;
            {
                const auto w = static_cast<std::uint32_t>(v);
                std::memcpy(out, &w, 4);
            }
            size = 4;
            break;
        default:
            std::memcpy(out, &v, 8);
            size = 8;
            break;
        }
    } else {
        return DBIERR_NOTSUPPORTED;
    }
    void* copy = _OsMalloc(size);
    if (!copy) return DBIERR_NOMEMORY;
    std::memcpy(copy, out, size);
    *value = copy;
    target->length = size;
    target->units1 = 1;
    return DBIERR_NONE;
}

DBIResult ConvertParamType(LPFLDDesc* p, std::uint32_t mode, void* record, DrvObj* driver) {
    if (p->buffer) {
        _OsFree(p->buffer);
        p->buffer = nullptr;
        p->field.units1 = p->savedUnits1;
        p->field.units2 = p->savedUnits2;
        p->field.type = p->savedType;
        p->field.subType = p->savedSubType;
        p->field.length = p->savedLength;
        return DBIERR_NONE;
    }
    DRVFLDDesc* fld = Fields(driver)->desc->fld;
    DriverTable& m = Methods(driver);
    if (IsLogical(p->field.type)) {
        // A type the dialect cannot bind goes through its class type when the value converts.
        void* converted = nullptr;
        FLDDesc classDesc{};
        if (!fld->LogicalToNative(1, p->field.subType, p->field.type)) {
            const std::uint16_t classType = fld->LogicalTypeClass(p->field.type);
            const bool input = p->direction == kParamInput || p->direction == kParamInOut;
            if (fld->LogicalToNative(0, p->field.subType, p->field.type) && classType && input) {
                classDesc.type = classType;
                if (ConvertParamValue(p, &converted, &classDesc,
                                      static_cast<std::uint8_t*>(record) + p->field.offset,
                                      p->field.type))
                    converted = nullptr;
            }
        }
        FLDDesc logical = converted ? classDesc : p->field;
        FLDDesc native{};
        DBIResult rc = m.DrvConvertFieldDesc(driver, 1, &native, &logical, 1, 0, 0);
        if (!rc) {
            SaveWords(p);
            TakeWords(p, native);
            void* routine = nullptr;
            rc = m.DrvMapNativeField(driver, 1, &p->field, nullptr, &routine);
            if (!rc) {
                const std::uint16_t length = converted ? classDesc.length : p->field.length;
                rc = FillBuffer(p, reinterpret_cast<ConvertRoutine>(routine), record, converted,
                                length > p->field.length ? length : p->field.length);
            }
        }
        _OsFree(converted);
        return rc;
    }
    void* routine = nullptr;
    if (mode == 1) {
        if (DBIResult rc = m.DrvMapNativeField(driver, 1, &p->field, nullptr, &routine)) return rc;
        return FillBuffer(p, reinterpret_cast<ConvertRoutine>(routine), record, nullptr,
                          p->field.length);
    }
    FLDDesc logical{};
    if (DBIResult rc = m.DrvConvertFieldDesc(driver, 0, &p->field, &logical, 1, 0, 0)) return rc;
    SaveWords(p);
    if (DBIResult rc = m.DrvMapNativeField(driver, 0, &p->field, nullptr, &routine)) return rc;
    TakeWords(p, logical);
    return FillBuffer(p, reinterpret_cast<ConvertRoutine>(routine), record, nullptr,
                      p->field.length);
}

DBIResult GetParamValue(LPFLDDesc* p, void* destination, std::uint16_t* length,
                        std::int32_t* isNull, std::uint16_t size, DrvObj* driver) {
    if (!p->buffer || p->indicator < -1 || IsLogical(p->field.type) || !IsLogical(p->savedType))
        return DBIERR_INVALIDPARAM;
    const bool null = p->indicator == -1;
    if (!destination) {
        destination = p->value;
        size = p->savedLength;
        if (p->nullFlag) std::memcpy(p->nullFlag, &p->indicator, sizeof p->indicator);
    }
    std::uint16_t read = 0;
    void* logicalValue = nullptr;
    void* again = nullptr;
    DBIResult rc = DBIERR_NONE;
    if (!null && !isNull && destination) {
        DriverTable& m = Methods(driver);
        FLDDesc logical{};
        void* routine = nullptr;
        rc = m.DrvConvertFieldDesc(driver, 0, &p->field, &logical, 1, 0, 0);
        if (!rc) rc = m.DrvMapNativeField(driver, 0, &p->field, nullptr, &routine);
        const void* value = p->buffer;
        read = p->field.length;
        if (!rc && routine) {
            logicalValue = _OsCalloc(1, logical.length ? logical.length : 1);
            if (!logicalValue) rc = DBIERR_NOMEMORY;
            if (!rc)
                rc = reinterpret_cast<ConvertRoutine>(routine)(p->buffer, logicalValue,
                                                               logical.units1, logical.units2);
            value = logicalValue;
            read = logical.length;
        }
        if (!rc && logical.type != p->savedType) {
            FLDDesc target{};
            target.type = p->savedType;
            rc = ConvertParamValue(p, &again, &target, value, logical.type);
            value = again;
            read = target.length;
        }
        if (!rc) std::memcpy(destination, value, read < size ? read : size);
    }
    _OsFree(logicalValue);
    _OsFree(again);
    if (rc) return rc;
    if (isNull) *isNull = null ? 1 : 0;
    if (length) *length = read;
    return DBIERR_NONE;
}

std::int32_t EvalPostfixProgram(const void* program, std::uint32_t size, const void* record) {
    if (!program) return 1;
    const auto* base = static_cast<const std::uint8_t*>(program);
    std::uintptr_t stack[64];
    std::uint32_t depth = 0, at = 0;
    auto u16 = [&](std::uint32_t offset) { return Load<std::uint16_t>(base + at + offset); };
    auto u32 = [&](std::uint32_t offset) { return Load<std::uint32_t>(base + at + offset); };
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    while (at + 4 <= size) {
        const std::uint32_t code = u32(0);
        switch (code) {
        case kPostfixIsNull:
        case kPostfixNotNull: {
            if (!depth || at + 6 > size) return -1;
            const auto* address = reinterpret_cast<const std::uint8_t*>(stack[depth - 1]);
            const bool null = Load<std::int16_t>(address + u16(4)) == -1;
            stack[depth - 1] = (code == kPostfixIsNull) == null ? 1 : 0;
            at += 6;
            break;
        }
        case kPostfixEqual:
        case kPostfixNotEqual:
        case kPostfixGreater:
        case kPostfixLess:
        case kPostfixGreaterEqual:
        case kPostfixLessEqual: {
            if (depth < 2 || at + 14 > size) return -1;
            const std::uint16_t length = u16(4);
            const auto routine =
                reinterpret_cast<FieldCompareRoutine>(static_cast<std::uintptr_t>(u32(6)));
            void* context = reinterpret_cast<void*>(static_cast<std::uintptr_t>(u32(10)));
            const void* b = reinterpret_cast<const void*>(stack[--depth]);
            const void* a = reinterpret_cast<const void*>(stack[depth - 1]);
            bool result = false;
            if (length == 0 && code == kPostfixEqual) {
                result = true;
            } else {
                std::int32_t r = 0;
                if (routine) {
                    r = routine(context, a, b, length);
                } else {
                    const auto* x = static_cast<const std::uint8_t*>(a);
                    const auto* y = static_cast<const std::uint8_t*>(b);
                    for (std::uint16_t i = 0; i < length && r == 0; ++i) r = x[i] - y[i];
                }
                const auto s = static_cast<std::int16_t>(r);
                result = s < 0 ? code == kPostfixNotEqual || code == kPostfixLess ||
                                     code == kPostfixLessEqual
                         : s == 0 ? code == kPostfixEqual || code == kPostfixGreaterEqual ||
                                        code == kPostfixLessEqual
                                  : code == kPostfixNotEqual || code == kPostfixGreater ||
                                        code == kPostfixGreaterEqual;
            }
            stack[depth - 1] = result ? 1 : 0;
            at += 14;
            break;
        }
        case kPostfixNot:
            if (!depth) return -1;
            stack[depth - 1] = stack[depth - 1] == 0 ? 1 : 0;
            at += 4;
            break;
        case kPostfixAnd:
        case kPostfixOr: {
            if (depth < 2) return -1;
            const std::uintptr_t top = stack[--depth];
            stack[depth - 1] =
                code == kPostfixAnd ? stack[depth - 1] & top : stack[depth - 1] | top;
            at += 4;
            break;
        }
        case kPostfixRecord:
            if (depth == 64) return -1;
            stack[depth++] = reinterpret_cast<std::uintptr_t>(bytes);
            at += 4;
            break;
        case kPostfixField:
            if (depth == 64 || at + 6 > size) return -1;
            stack[depth++] = reinterpret_cast<std::uintptr_t>(bytes + u16(4));
            at += 6;
            break;
        case kPostfixValue:
            if (depth == 64 || at + 8 > size) return -1;
            stack[depth++] = u32(4);
            at += 8;
            break;
        case kPostfixStopIfFalse:
            if (!depth) return -1;
            if (stack[depth - 1] == 0) return -2;
            at += 4;
            break;
        case kPostfixJumpIfFalse:
        case kPostfixJumpIfTrue: {
            if (!depth || at + 6 > size) return -1;
            const bool top = stack[depth - 1] != 0;
            const std::uint16_t distance = u16(4);
            const bool jump = code == kPostfixJumpIfFalse ? !top : top;
            if (jump && distance == 0) return -1; // would never move on
            at = jump ? at + distance : at + 6;
            break;
        }
        case kPostfixEnd:
            if (!depth) return -1;
            return static_cast<std::int32_t>(stack[depth - 1]);
        default:
            return -1;
        }
    }
    return -1;
}

} // namespace sqldrv
