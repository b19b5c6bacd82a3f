// Core filter expressions written node by node, for the tests of the core's filters and of the
// programs it compiles for drivers.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "ulmex_abi.h"

// A core filter expression written node by node, the root first, as the query engine writes it.
class Expr {
public:
    explicit Expr(std::uint16_t total = 8192, std::uint16_t literals = 4106) : b_(total, 0) {
        Put16(0, 2);
        Put16(2, total);
        Put16(6, 10);
        Put16(8, literals);
    }
    // Reserves the next node and answers its offset in the node area.
    std::uint16_t Reserve() {
        const std::uint16_t at = fill_;
        fill_ = static_cast<std::uint16_t>(fill_ + 16);
        Put16(4, static_cast<std::uint16_t>(Get16(4) + 1));
        return at;
    }
    void Node(std::uint16_t at, std::uint32_t cls, std::uint32_t op, std::uint16_t w0 = 0,
              std::uint16_t w1 = 0, std::uint16_t w2 = 0, std::uint16_t w3 = 0) {
        const std::size_t p = 10 + at;
        Put32(p, cls);
        Put32(p + 4, op);
        Put16(p + 8, w0);
        Put16(p + 10, w1);
        Put16(p + 12, w2);
        Put16(p + 14, w3);
    }
    std::uint16_t Literal(const void* bytes, std::size_t n) {
        const std::uint16_t at = lit_;
        std::memcpy(b_.data() + Get16(8) + at, bytes, n);
        lit_ = static_cast<std::uint16_t>(lit_ + n);
        return at;
    }
    std::uint16_t Field(const char* name, std::uint16_t number = 0) {
        const std::uint16_t at = Reserve();
        Node(at, 4, 13, number, Literal(name, std::strlen(name) + 1));
        return at;
    }
    std::uint16_t Constant(std::uint16_t type, const void* value, std::uint16_t size) {
        const std::uint16_t at = Reserve();
        Node(at, 5, 14, type, size, Literal(value, size));
        return at;
    }
    std::uint16_t Integer(std::int32_t v) { return Constant(FLD_INT32, &v, 4); }
    std::uint16_t Real(double v) { return Constant(FLD_FLOAT, &v, 8); }
    std::uint16_t Text(const char* s) {
        return Constant(FLD_ZSTRING, s, static_cast<std::uint16_t>(std::strlen(s) + 1));
    }
    // Operator nodes are written before their operands, so that the first one is the root.
    std::uint16_t Unary(std::uint32_t op, const std::function<std::uint16_t()>& operand) {
        const std::uint16_t at = Reserve();
        Node(at, 1, op, operand());
        return at;
    }
    std::uint16_t Binary(std::uint32_t op, const std::function<std::uint16_t()>& left,
                         const std::function<std::uint16_t()>& right) {
        const std::uint16_t at = Reserve();
        const std::uint16_t l = left();
        Node(at, 2, op, l, right());
        return at;
    }
    void Put16(std::size_t at, std::uint16_t v) { std::memcpy(b_.data() + at, &v, 2); }
    void Put32(std::size_t at, std::uint32_t v) { std::memcpy(b_.data() + at, &v, 4); }
    std::uint16_t Get16(std::size_t at) const {
        std::uint16_t v;
        std::memcpy(&v, b_.data() + at, 2);
        return v;
    }
    void* Data() { return b_.data(); }
    std::vector<std::uint8_t>& Bytes() { return b_; }

private:
    std::vector<std::uint8_t> b_;
    std::uint16_t fill_ = 0, lit_ = 0;
};
