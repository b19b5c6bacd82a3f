// Core filter expressions on desktop tables: a client's buffer is checked, copied and bound to
// the table's fields once, when the filter is added, and then judged against stored records.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tablefile.h"

namespace ulx {

// The table field (0-based) that a field node names, or -1: the cursor decides how its own
// numbering reaches the table's fields.
using FieldBinder = std::function<int(std::uint16_t number, const char* name)>;

// Compares a field of a record (f placed in the record's layout, size bytes) with a value in the
// field's logical form, as filters compare them: -1, 0 or 1, a blank field first; 2 for a field
// that has no order (a BLOB) or a value it cannot hold.
int CompareWithLogical(const TableSchema& schema, const FLDDesc& f, const std::uint8_t* record,
                       std::size_t size, const void* value);

class FilterExpression {
public:
    // Checks the buffer and binds its fields: 0x2702 for a malformed buffer or an unknown
    // field, 0x3001 for a construct the core does not evaluate or operands it cannot compare.
    static DBIResult Compile(const void* buffer, const TableSchema& schema, const FieldBinder& bind,
                             std::shared_ptr<const FilterExpression>& out);

    // Whether a stored record (table layout, size bytes) satisfies the expression.
    bool Accepts(const TableSchema& schema, const std::uint8_t* record, std::size_t size) const;

    FilterExpression(const FilterExpression&) = delete;
    FilterExpression& operator=(const FilterExpression&) = delete;

    enum class Kind : std::uint8_t { kNone, kTruth, kNumber, kText, kMoment, kTime, kBytes };
    struct Value {
        Kind kind = Kind::kNone;
        bool blank = true;
        long double number = 0; // Truth 0 or 1, Number, Moment and Time in milliseconds
        std::string text;       // Text and Bytes
    };
    // A value as a program judges it: text and bytes are seen where they lie (in the record, in
    // a constant, in the judging's scratch room), so that judging builds nothing. Left
    // uninitialised in a judging's frame until its node writes it.
    struct Slot {
        long double number; // as in Value
        const char* text;
        std::uint32_t size;
        Kind kind;
        bool blank;
    };
    // How a field node reads its field: as a value through its logical form (its bytes in the
    // scratch room), only whether it is blank (every user is a blank test), a SELVANE number,
    // date or time from its bytes, or a SELVANE string where it lies.
    enum class Read : std::uint8_t { kLogical, kBlankOnly, kSelvaneNumber, kSelvaneText };
    struct Node {
        std::uint32_t op = 0;
        std::uint16_t left = 0, right = 0; // program places of the operands
        Kind kind = Kind::kNone;           // what the node gives
        std::size_t field = 0;             // the bound table field of a field node
        FLDDesc view{};                    // and its logical view
        Read read = Read::kLogical;
        std::uint32_t scratch = 0; // where a field read through its logical form puts it
        Slot constant{};           // a constant's value
        std::string constantText;  // the characters a text constant's slot sees
        // Constant operands are used where they stand.
        const Slot* leftConstant = nullptr;
        const Slot* rightConstant = nullptr;
    };

private:
    FilterExpression() = default;
    std::vector<Node> program_;     // operands before their users; the root last
    void* langDriver_ = nullptr;    // the table's collation
    bool trimText_ = false;         // text drivers compare strings without trailing spaces
    std::uint32_t scratchSize_ = 0; // bytes of scratch room a judging needs
    friend struct FilterCompiler;
};

// One node of a checked filter buffer.
struct FilterNode {
    std::uint32_t nodeClass = 0, op = 0;
    std::int16_t extra = 0;        // a compare node's length limit
    std::uint16_t operand[2] = {}; // the places of the operands in the node list
    unsigned operands = 0;
    std::uint16_t fieldNumber = 0; // a field node: its number, else its name
    const char* fieldName = nullptr;
    std::uint16_t constType = 0, constSize = 0; // a constant node: its logical bytes
    const std::uint8_t* constValue = nullptr;
};
// Checks a filter buffer's structure as Compile does (0x2702 for a malformed buffer, a cycle,
// too deep a tree or a constant of a size its type does not allow) and lists its nodes,
// operands before their users and the root last; names and values point into the buffer.
DBIResult FilterNodes(const void* buffer, std::vector<FilterNode>& nodes);

// A day in milliseconds: moments count them (a date is its days times this).
inline constexpr long double kMsPerDay = 86400000.0L;

// A value from its logical bytes of the given logical type; false when they hold none.
bool DecodeLogical(std::uint16_t type, const std::uint8_t* p, std::size_t size,
                   FilterExpression::Value& v);
// The same without a copy: the slot's text and bytes are seen in p.
bool DecodeLogical(std::uint16_t type, const std::uint8_t* p, std::size_t size,
                   FilterExpression::Slot& v);

} // namespace ulx
