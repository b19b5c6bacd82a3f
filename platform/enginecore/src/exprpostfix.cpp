// ExprGenPostFix: a core filter expression compiled into the postfix program that a driver runs
// over its own records. The expression is checked as the core's own filters check it; each
// node then becomes instructions that leave one cell on the stack, the stack's depth counted
// as they are written.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core.h"
#include "filterexpr.h"
#include "handles.h"

namespace ulx {
namespace {

static_assert(sizeof(void*) == 4, "a program holds 32-bit addresses");

// A buffer of at most 64 KB holds no more nodes than this; compiling more means that shared
// nodes are being expanded over and over (a hostile buffer's way to a huge program).
constexpr unsigned kMaxCompiledNodes = 0x10000 / sizeof(CANNode);

// A program being written: its code, the constants behind it, and where each constant's
// address goes once the program has its place.
class Program {
public:
    void Code(std::uint32_t code) { Put(code); }
    void Code(std::uint32_t code, std::uint16_t word) {
        Put(code);
        Put(word);
    }
    void Compare(std::uint32_t code, std::uint16_t length, void* routine, void* context) {
        Put(code);
        Put(length);
        Put(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(routine)));
        Put(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(context)));
    }
    void Value(const std::vector<std::uint8_t>& bytes) {
        Put(POSTFIX_VALUE);
        patches_.push_back({code_.size(), data_.size()});
        Put(std::uint32_t{0});
        data_.insert(data_.end(), bytes.begin(), bytes.end());
    }
    // Stack effects, checked against the cells a program may use.
    bool Push() { return ++depth_ <= POSTFIX_CELLS; }
    void Pop(unsigned n) { depth_ -= n; }
    // The finished program in one block of the core's heap.
    DBIResult Place(void** out) {
        Put(POSTFIX_END);
        auto* block = static_cast<std::uint8_t*>(
            _OsMalloc(static_cast<std::uint32_t>(code_.size() + data_.size())));
        if (!block) return DBIERR_NOMEMORY;
        std::memcpy(block, code_.data(), code_.size());
        if (!data_.empty()) std::memcpy(block + code_.size(), data_.data(), data_.size());
        for (const auto& [at, offset] : patches_) {
            const auto address = static_cast<std::uint32_t>(
                reinterpret_cast<std::uintptr_t>(block + code_.size() + offset));
            std::memcpy(block + at, &address, sizeof address);
        }
        *out = block;
        return DBIERR_NONE;
    }

private:
    template <typename T> void Put(T v) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        code_.insert(code_.end(), p, p + sizeof v);
    }
    std::vector<std::uint8_t> code_, data_;
    std::vector<std::pair<std::size_t, std::size_t>> patches_;
    unsigned depth_ = 0;
};

// The descriptor of a constant's logical bytes, and those bytes in a buffer that holds its
// whole logical form and a terminating NUL, whatever size the buffer claimed.
FLDDesc ConstantDesc(const FilterNode& c, std::vector<std::uint8_t>& bytes) {
    FLDDesc d{};
    d.type = c.constType;
    if (c.constType == FLD_ZSTRING)
        d.units1 = static_cast<std::int16_t>(
            strnlen(reinterpret_cast<const char*>(c.constValue), c.constSize));
    else if (c.constType == FLD_BYTES)
        d.units1 = static_cast<std::int16_t>(c.constSize);
    else if (c.constType == FLD_VARBYTES)
        d.units1 = static_cast<std::int16_t>(c.constSize - 2);
    d.length = static_cast<std::uint16_t>(LogicalLength(d));
    bytes.assign(std::max<std::size_t>(c.constSize, d.length) + 1, 0);
    std::memcpy(bytes.data(), c.constValue, std::min<std::size_t>(c.constSize, d.length));
    return d;
}

class Compiler {
public:
    Compiler(DrvObj* driver, void* ld, std::uint16_t count, const FLDDesc* native,
             const FLDDesc* logical, const std::vector<FilterNode>& nodes)
        : driver_(driver), ld_(ld), count_(count), native_(native), logical_(logical),
          nodes_(nodes) {}

    // Instructions that leave the truth of node i on the stack.
    DBIResult Truth(std::uint16_t i) {
        if (++compiled_ > kMaxCompiledNodes) return DBIERR_NOTSUPPORTED;
        const FilterNode& n = nodes_[i];
        switch (n.nodeClass) {
        case CANCLASS_UNARY:
            if (n.op == CANOP_NOT) {
                if (DBIResult rc = Truth(n.operand[0])) return rc;
                p_.Code(POSTFIX_NOT);
                return DBIERR_NONE;
            }
            if (n.op == CANOP_ISBLANK || n.op == CANOP_NOTBLANK) return Blank(n);
            return DBIERR_NOTSUPPORTED;
        case CANCLASS_BINARY:
            if (n.op == CANOP_AND || n.op == CANOP_OR) {
                if (DBIResult rc = Truth(n.operand[0])) return rc;
                if (DBIResult rc = Truth(n.operand[1])) return rc;
                p_.Code(n.op == CANOP_AND ? POSTFIX_AND : POSTFIX_OR);
                p_.Pop(1);
                return DBIERR_NONE;
            }
            return Comparison(n);
        case CANCLASS_COMPARE:
            return Comparison(n);
        default:
            return DBIERR_NOTSUPPORTED; // a field, constant, whole record or continue as a truth
        }
    }

    DBIResult Place(void** program) { return p_.Place(program); }

private:
    // The field a field node names (by number, else by name), or 0x2702.
    DBIResult Field(const FilterNode& n, std::uint16_t& field) const {
        if (n.fieldNumber) {
            if (n.fieldNumber > count_) return DBIERR_INVALIDPARAM;
            field = static_cast<std::uint16_t>(n.fieldNumber - 1);
            return DBIERR_NONE;
        }
        for (std::uint16_t f = 0; f < count_; ++f)
            if (EqualsNoCase(native_[f].name, n.fieldName)) {
                field = f;
                return DBIERR_NONE;
            }
        return DBIERR_INVALIDPARAM;
    }

    DBIResult Blank(const FilterNode& n) {
        const FilterNode& operand = nodes_[n.operand[0]];
        if (operand.nodeClass != CANCLASS_FIELD) return DBIERR_NOTSUPPORTED;
        std::uint16_t f = 0;
        if (DBIResult rc = Field(operand, f)) return rc;
        if (!native_[f].nullOffset) return DBIERR_NOTSUPPORTED; // no indicator to test
        if (!p_.Push()) return DBIERR_NOTSUPPORTED;
        p_.Code(POSTFIX_RECORD);
        p_.Code(n.op == CANOP_ISBLANK ? POSTFIX_ISNULL : POSTFIX_NOTNULL, native_[f].nullOffset);
        return DBIERR_NONE;
    }

    // The constant in the field's native form: translated into the field's logical type (it
    // must fit exactly), then through the driver's conversion routine.
    DBIResult Native(const FilterNode& c, std::uint16_t f, std::vector<std::uint8_t>& out) const {
        const FLDDesc& target = logical_[f];
        std::vector<std::uint8_t> value;
        const FLDDesc from = ConstantDesc(c, value);
        std::vector<std::uint8_t> logical(LogicalLength(target) + sizeof(BcdValue));
        void* xlt = nullptr;
        std::uint32_t loss = 0;
        if (DbiOpenFieldXlt(nullptr, nullptr, &from, nullptr, nullptr, &target, &loss, &xlt))
            return DBIERR_NOTSUPPORTED;
        const DBIResult translated = DbiTranslateField(xlt, value.data(), logical.data());
        DbiCloseFieldXlt(xlt);
        if (translated || loss) return DBIERR_NOTSUPPORTED;
        const FLDDesc& n = native_[f];
        out.assign(n.length, 0);
        void* routine = nullptr;
        const auto map = reinterpret_cast<decltype(DriverTable::DrvMapNativeField)>(
            driver_->table[DRV_MAPNATIVEFIELD]);
        if (map)
            if (DBIResult rc = map(driver_, 1, &n, nullptr, &routine)) return rc;
        if (!routine) {
            std::memcpy(out.data(), logical.data(),
                        std::min<std::size_t>(n.length, logical.size()));
            return DBIERR_NONE;
        }
        return reinterpret_cast<FieldConvertRoutine>(routine)(logical.data(), out.data(), n.units1,
                                                              n.units2);
    }

    DBIResult Comparison(const FilterNode& n) {
        if (n.op < CANOP_EQ || n.op > CANOP_LE) return DBIERR_NOTSUPPORTED; // LIKE, arithmetic
        const FilterNode* a = &nodes_[n.operand[0]];
        const FilterNode* b = &nodes_[n.operand[1]];
        std::uint32_t op = n.op;
        if (a->nodeClass == CANCLASS_CONST && b->nodeClass == CANCLASS_FIELD) {
            std::swap(a, b); // the field first: 5 < x as x > 5
            static constexpr std::uint32_t kMirror[] = {0, 0, 0, 3, 4, 6, 5, 8, 7};
            op = kMirror[op];
        }
        if (a->nodeClass != CANCLASS_FIELD ||
            (b->nodeClass != CANCLASS_FIELD && b->nodeClass != CANCLASS_CONST))
            return DBIERR_NOTSUPPORTED;
        std::uint16_t f = 0, g = 0;
        if (DBIResult rc = Field(*a, f)) return rc;
        if (logical_[f].type == FLD_BLOB) return DBIERR_NOTSUPPORTED; // no order, only a handle
        const FLDDesc& field = native_[f];
        std::vector<std::uint8_t> constant;
        if (b->nodeClass == CANCLASS_FIELD) {
            if (DBIResult rc = Field(*b, g)) return rc;
            if (native_[g].type != field.type || native_[g].length != field.length)
                return DBIERR_NOTSUPPORTED;
        } else if (DBIResult rc = Native(*b, f, constant)) {
            return rc;
        }
        void* routine = nullptr;
        ulxw reserved = 0;
        const auto compare = reinterpret_cast<decltype(DriverTable::DrvGetCompareRoutine)>(
            driver_->table[DRV_GETCOMPAREROUTINE]);
        if (compare)
            if (DBIResult rc = compare(driver_, &field, 0, 0, &routine, &reserved)) return rc;
        std::uint16_t length = field.length;
        if (n.nodeClass == CANCLASS_COMPARE && n.extra > 0 && n.extra < length)
            length = static_cast<std::uint16_t>(n.extra);
        if (!p_.Push() || !p_.Push()) return DBIERR_NOTSUPPORTED;
        p_.Code(POSTFIX_FIELD, field.offset);
        if (b->nodeClass == CANCLASS_FIELD)
            p_.Code(POSTFIX_FIELD, native_[g].offset);
        else
            p_.Value(constant);
        p_.Compare(op, length, routine, ld_);
        p_.Pop(1);
        // A null field never matches.
        const FLDDesc* read[] = {&field, b->nodeClass == CANCLASS_FIELD ? &native_[g] : nullptr};
        for (const FLDDesc* d : read) {
            if (!d || !d->nullOffset) continue;
            if (!p_.Push()) return DBIERR_NOTSUPPORTED;
            p_.Code(POSTFIX_RECORD);
            p_.Code(POSTFIX_NOTNULL, d->nullOffset);
            p_.Code(POSTFIX_AND);
            p_.Pop(1);
        }
        return DBIERR_NONE;
    }

    DrvObj* driver_;
    void* ld_;
    std::uint16_t count_;
    const FLDDesc* native_;
    const FLDDesc* logical_;
    const std::vector<FilterNode>& nodes_;
    Program p_;
    unsigned compiled_ = 0;
};

} // namespace
} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult)
ExprGenPostFix(DrvObj* driver, void* ld, std::uint16_t realFieldCount, const FLDDesc* nativeFields,
               const FLDDesc* logicalFields, const void* expression, void** program) try {
    if (!program) return DBIERR_INVALIDPARAM;
    *program = nullptr;
    HandleUse use(driver, OBJ_DRIVER);
    if (!use || !nativeFields || !logicalFields || !realFieldCount) return DBIERR_INVALIDPARAM;
    std::vector<FilterNode> nodes;
    if (DBIResult rc = FilterNodes(expression, nodes)) return rc;
    Compiler compiler(driver, ld, realFieldCount, nativeFields, logicalFields, nodes);
    if (DBIResult rc = compiler.Truth(static_cast<std::uint16_t>(nodes.size() - 1))) return rc;
    return compiler.Place(program);
} catch (...) {
    return ExportFault();
}
