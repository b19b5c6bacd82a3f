// Canonical filter buffers for the tests: a header, 16-byte nodes (the root first), then the
// literals, built node by node.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "ulmex_abi.h"

namespace msstest {

// Nodes and literals grow in separate arrays, and offsets count from the start of their own array.
// They stay valid while either grows, and Build only has to join the two.
class Canonical {
public:
    // Returns the node's byte offset: 0, 16, 32 and so on. Since the root must be first, reserve a
    // parent before its children and fill it with Set once their offsets are known.
    std::uint16_t Reserve() {
        nodes_.resize(nodes_.size() + 16, 0);
        return static_cast<std::uint16_t>(nodes_.size() - 16);
    }
    // The words start at byte 8 of a 16-byte node, so at most four fit; a fifth would run into the
    // next node.
    Canonical& Set(std::uint16_t at, std::uint32_t nodeClass, std::uint32_t op,
                   std::initializer_list<std::uint16_t> words) {
        std::memcpy(&nodes_[at], &nodeClass, 4);
        std::memcpy(&nodes_[at + 4], &op, 4);
        std::size_t i = 0;
        for (std::uint16_t w : words) std::memcpy(&nodes_[at + 8 + 2 * i++], &w, 2);
        return *this;
    }
    std::uint16_t Literal(const void* bytes, std::size_t n) {
        const auto at = static_cast<std::uint16_t>(literals_.size());
        const auto* p = static_cast<const std::uint8_t*>(bytes);
        literals_.insert(literals_.end(), p, p + n);
        return at;
    }
    std::uint16_t Text(const char* text) { return Literal(text, std::strlen(text) + 1); }
    // Node helpers.
    std::uint16_t Field(std::uint16_t number, const char* name) {
        const std::uint16_t at = Reserve();
        Set(at, CANCLASS_FIELD, CANOP_FIELD, {number, Text(name)});
        return at;
    }
    std::uint16_t Int(std::int32_t value) {
        const std::uint16_t at = Reserve();
        Set(at, CANCLASS_CONST, CANOP_CONST, {FLD_INT32, 4, Literal(&value, 4)});
        return at;
    }
    std::uint16_t String(const char* value) {
        const std::uint16_t at = Reserve();
        // The stored length counts the terminator, so "ab" has length 3.
        const auto n = static_cast<std::uint16_t>(std::strlen(value) + 1);
        Set(at, CANCLASS_CONST, CANOP_CONST, {FLD_ZSTRING, n, Text(value)});
        return at;
    }
    // A field named "k" and an integer give 32 bytes of nodes and 2 + 4 of literals: total 48, two
    // nodes, nodes at 10, literals at 42. The pointer is good until the next Build or the object's
    // end.
    const void* Build() {
        buffer_.assign(10, 0);
        const auto total = static_cast<std::uint16_t>(10 + nodes_.size() + literals_.size());
        const std::uint16_t header[5] = {2, total, static_cast<std::uint16_t>(nodes_.size() / 16),
                                         10, static_cast<std::uint16_t>(10 + nodes_.size())};
        std::memcpy(buffer_.data(), header, sizeof header);
        buffer_.insert(buffer_.end(), nodes_.begin(), nodes_.end());
        buffer_.insert(buffer_.end(), literals_.begin(), literals_.end());
        return buffer_.data();
    }

private:
    std::vector<std::uint8_t> nodes_, literals_, buffer_;
};

} // namespace msstest
