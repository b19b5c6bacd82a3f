// Core filter expressions: the buffer is checked completely before anything in it is used (it
// may be hostile), then compiled into a program whose operands come before their users, so
// that a record is judged in one pass even when nodes are shared.
#include "filterexpr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bcd.h"
#include "core.h"
#include "phystypes.h"

namespace ulx {
namespace {

using Kind = FilterExpression::Kind;
using Value = FilterExpression::Value;
using Node = FilterExpression::Node;

constexpr std::size_t HEADER_SIZE = sizeof(CANExprHeader);
constexpr std::size_t NODE_SIZE = sizeof(CANNode);
constexpr unsigned MAX_DEPTH = 256;
constexpr long double MS_PER_DAY = 86400000.0L;
constexpr std::size_t MAX_VALUE = 512; // the longest logical form of a desktop field, and more
// Operators with no counterpart in the query engine: known to the format, never evaluated.
constexpr std::uint32_t OP_OTHER_UNARY = 15, OP_OTHER_FIRST = 20, OP_OTHER_LAST = 21;

std::uint16_t word(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t dword(const std::uint8_t* p) {
    return word(p) | std::uint32_t{word(p + 2)} << 16;
}

bool unaryOp(std::uint32_t op) {
    return op == CANOP_ISBLANK || op == CANOP_NOTBLANK || op == CANOP_NOT || op == OP_OTHER_UNARY;
}
bool comparisonOp(std::uint32_t op) {
    return (op >= CANOP_EQ && op <= CANOP_LE) || op == CANOP_LIKE;
}
bool binaryOp(std::uint32_t op) {
    return comparisonOp(op) || op == CANOP_AND || op == CANOP_OR ||
           (op >= CANOP_ADD && op <= OP_OTHER_LAST) || op == CANOP_LIST;
}
bool knownOp(std::uint32_t op) {
    return unaryOp(op) || binaryOp(op) || op == CANOP_FIELD || op == CANOP_CONST;
}

// Where a node's operands are and whether the core evaluates it.
struct Shape {
    unsigned operands = 0;
    std::size_t at[2] = {8, 10};
    bool supported = false;
};

// The shape of a class and operator; false when the two do not fit together.
bool shapeOf(std::uint32_t nodeClass, std::uint32_t op, Shape& s) {
    const bool known = knownOp(op);
    switch (nodeClass) {
    case CANCLASS_UNARY:
        s.operands = 1;
        s.supported = op == CANOP_ISBLANK || op == CANOP_NOTBLANK || op == CANOP_NOT;
        return !known || unaryOp(op);
    case CANCLASS_BINARY:
        s.operands = 2;
        s.supported =
            binaryOp(op) && (op < OP_OTHER_FIRST || op > OP_OTHER_LAST) && op != CANOP_LIST;
        return !known || binaryOp(op);
    case CANCLASS_COMPARE:
        s.operands = 2;
        s.at[0] = 12, s.at[1] = 14;
        return !known || comparisonOp(op);
    case CANCLASS_FIELD:
        s.supported = op == CANOP_FIELD;
        return !known || op == CANOP_FIELD;
    case CANCLASS_CONST:
        s.supported = op == CANOP_CONST;
        return !known || op == CANOP_CONST;
    case CANCLASS_RECORD:
        return true;
    case CANCLASS_CONTINUE:
        s.operands = 1;
        return true;
    default:
        return false;
    }
}

// The structure of a buffer: areas, node offsets, names and values, cycles and depth.
struct Structure {
    const std::uint8_t* buffer = nullptr;
    std::size_t nodeStart = 0, nodeSize = 0, literalStart = 0, literalSize = 0;
    std::vector<std::uint8_t> state;   // per node slot: 0 unseen, 1 on the path, 2 done
    std::vector<std::uint16_t> height; // longest path down from a done node, itself included
    std::vector<std::uint16_t> order;  // node slots, operands before their users
    bool unsupported = false;

    const std::uint8_t* node(std::size_t slot) const {
        return buffer + nodeStart + slot * NODE_SIZE;
    }
    const std::uint8_t* literal(std::size_t at) const { return buffer + literalStart + at; }

    DBIResult readHeader(const void* data) {
        buffer = static_cast<const std::uint8_t*>(data);
        const std::size_t total = word(buffer + 2);
        if (word(buffer) != 2 || total < HEADER_SIZE) return DBIERR_INVALIDPARAM;
        nodeStart = word(buffer + 6);
        literalStart = word(buffer + 8);
        if (nodeStart < HEADER_SIZE || nodeStart > literalStart || literalStart > total)
            return DBIERR_INVALIDPARAM;
        nodeSize = literalStart - nodeStart;
        literalSize = total - literalStart;
        state.assign(nodeSize / NODE_SIZE, 0);
        height.assign(state.size(), 0);
        return DBIERR_NONE;
    }

    bool leafFits(std::uint32_t nodeClass, const std::uint8_t* n) const {
        if (nodeClass == CANCLASS_FIELD) {
            const std::size_t name = word(n + 10);
            return name < literalSize && std::memchr(literal(name), 0, literalSize - name);
        }
        if (nodeClass == CANCLASS_CONST)
            return std::size_t{word(n + 12)} + word(n + 10) <= literalSize;
        return true;
    }

    // Visits the node at a node-area offset that lies depth nodes down from the root.
    DBIResult visit(std::size_t offset, unsigned depth) {
        if (depth > MAX_DEPTH || offset % NODE_SIZE || offset + NODE_SIZE > nodeSize)
            return DBIERR_INVALIDPARAM;
        const std::size_t slot = offset / NODE_SIZE;
        if (state[slot] == 1) return DBIERR_INVALIDPARAM; // a cycle
        if (state[slot] == 2)
            return depth + height[slot] - 1 > MAX_DEPTH ? DBIERR_INVALIDPARAM : DBIERR_NONE;
        state[slot] = 1;
        const std::uint8_t* n = node(slot);
        const std::uint32_t nodeClass = dword(n), op = dword(n + 4);
        Shape shape;
        if (!shapeOf(nodeClass, op, shape) || !leafFits(nodeClass, n)) return DBIERR_INVALIDPARAM;
        unsupported = unsupported || !shape.supported;
        std::uint16_t below = 0;
        for (unsigned i = 0; i < shape.operands; ++i) {
            const std::size_t operand = word(n + shape.at[i]);
            if (DBIResult rc = visit(operand, depth + 1)) return rc;
            below = std::max(below, height[operand / NODE_SIZE]);
        }
        height[slot] = static_cast<std::uint16_t>(below + 1);
        state[slot] = 2;
        order.push_back(static_cast<std::uint16_t>(slot));
        return DBIERR_NONE;
    }
};

Kind kindOfType(std::uint16_t type) {
    switch (type) {
    case FLD_ZSTRING:
        return Kind::Text;
    case FLD_DATE:
    case FLD_TIMESTAMP:
        return Kind::Moment;
    case FLD_TIME:
        return Kind::Time;
    case FLD_BOOL:
        return Kind::Truth;
    case FLD_INT16:
    case FLD_INT32:
    case FLD_FLOAT:
    case FLD_BCD:
    case FLD_UINT16:
    case FLD_UINT32:
        return Kind::Number;
    case FLD_BYTES:
    case FLD_VARBYTES:
        return Kind::Bytes;
    default:
        return Kind::None;
    }
}

// The length a constant of this type must have; 0 when its size is its own.
std::size_t fixedLength(std::uint16_t type) {
    if (type == FLD_ZSTRING || type == FLD_BYTES || type == FLD_VARBYTES) return 0;
    FLDDesc d{};
    d.type = type;
    return logicalLength(d);
}

} // namespace

// An invalid BCD holds none.
bool decodeLogical(std::uint16_t type, const std::uint8_t* p, std::size_t size, Value& v) {
    v.kind = kindOfType(type);
    v.blank = false;
    switch (type) {
    case FLD_ZSTRING:
        v.text.assign(reinterpret_cast<const char*>(p),
                      strnlen(reinterpret_cast<const char*>(p), size));
        return true;
    case FLD_BYTES:
        v.text.assign(reinterpret_cast<const char*>(p), size);
        return true;
    case FLD_VARBYTES:
        v.text.assign(reinterpret_cast<const char*>(p) + 2,
                      std::min<std::size_t>(word(p), size - 2));
        return true;
    case FLD_DATE:
        v.number = loadBytes<std::int32_t>(p) * MS_PER_DAY;
        return true;
    case FLD_BOOL:
        v.number = loadBytes<std::uint32_t>(p) != 0;
        return true;
    case FLD_INT16:
        v.number = loadBytes<std::int16_t>(p);
        return true;
    case FLD_UINT16:
        v.number = loadBytes<std::uint16_t>(p);
        return true;
    case FLD_INT32:
        v.number = loadBytes<std::int32_t>(p);
        return true;
    case FLD_UINT32:
    case FLD_TIME:
        v.number = loadBytes<std::uint32_t>(p);
        return true;
    case FLD_FLOAT:
    case FLD_TIMESTAMP:
        v.number = loadBytes<double>(p);
        return true;
    case FLD_BCD: {
        BcdValue b;
        std::memcpy(&b, p, sizeof b);
        return BcdToLongDouble(&v.number, &b) == DBIERR_NONE;
    }
    default:
        return false;
    }
}

namespace {

void trimTrailingSpaces(std::string& s) {
    s.erase(s.find_last_not_of(' ') + 1);
}

// A field of a record in logical form; blank when the record does not hold it.
Value fieldValue(std::uint16_t driver, const FLDDesc& f, const std::uint8_t* record,
                 std::size_t size) {
    Value v;
    const FLDDesc l = logicalView(f);
    v.kind = kindOfType(l.type);
    if (std::size_t{f.offset} + f.length > size || isBlank(driver, f, record)) return v;
    if (v.kind == Kind::None) {
        v.blank = false;
        return v;
    }
    std::uint8_t bytes[MAX_VALUE] = {}; // desktop fields hold at most 255 characters
    if (std::max<std::size_t>(l.length, f.length) >= sizeof bytes) return v;
    toLogical(f, record, bytes);
    if (!decodeLogical(l.type, bytes, logicalLength(l), v)) v.blank = true;
    return v;
}

bool truth(const Value& v) {
    return !v.blank && v.kind == Kind::Truth && v.number != 0;
}
Value truthValue(bool b) {
    Value v;
    v.kind = Kind::Truth;
    v.blank = false;
    v.number = b;
    return v;
}

// SQL LIKE: '%' any run of characters, '_' any one character, no escape.
bool like(const std::string& s, const std::string& p) {
    std::size_t i = 0, j = 0, star = std::string::npos, mark = 0;
    while (i < s.size()) {
        if (j < p.size() && p[j] == '%') {
            star = j++;
            mark = i;
        } else if (j < p.size() && (p[j] == '_' || p[j] == s[i])) {
            ++i, ++j;
        } else if (star != std::string::npos) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < p.size() && p[j] == '%') ++j;
    return j == p.size();
}

// -1, 0 or 1; 2 when the two have no order (other kinds, or a NaN).
int order(const Value& a, const Value& b, void* ld) {
    if (a.kind != b.kind || a.kind == Kind::None) return 2;
    if (a.kind == Kind::Text)
        return collate(ld, a.text.data(), a.text.size(), b.text.data(), b.text.size(), false);
    if (a.kind == Kind::Bytes) {
        const int c = a.text.compare(b.text);
        return (c > 0) - (c < 0);
    }
    if (a.number < b.number) return -1;
    if (a.number > b.number) return 1;
    return a.number == b.number ? 0 : 2;
}

// A blank operand equals nothing and has no order; <> is the negation of =.
bool compare(std::uint32_t op, const Value& a, const Value& b, void* ld) {
    const int c = a.blank || b.blank ? 2 : order(a, b, ld);
    switch (op) {
    case CANOP_EQ:
        return c == 0;
    case CANOP_NE:
        return c != 0;
    case CANOP_GT:
        return c == 1;
    case CANOP_LT:
        return c == -1;
    case CANOP_GE:
        return c == 0 || c == 1;
    default: // CANOP_LE
        return c == 0 || c == -1;
    }
}

// Arithmetic on numbers; a blank operand or a division by 0 gives blank.
Value arithmetic(std::uint32_t op, const Value& a, const Value& b) {
    Value v;
    v.kind = Kind::Number;
    if (a.blank || b.blank || a.kind != Kind::Number || b.kind != Kind::Number) return v;
    if (op == CANOP_DIV && b.number == 0) return v;
    v.blank = false;
    switch (op) {
    case CANOP_ADD:
        v.number = a.number + b.number;
        break;
    case CANOP_SUB:
        v.number = a.number - b.number;
        break;
    case CANOP_MUL:
        v.number = a.number * b.number;
        break;
    default:
        v.number = a.number / b.number;
        break;
    }
    return v;
}

} // namespace

struct FilterCompiler {
    FilterExpression& fx;
    const Structure& st;

    // Field and constant leaves: 0x2702 for an unknown field or a value of the wrong length.
    DBIResult bindLeaf(const std::uint8_t* n, const TableSchema& schema, const FieldBinder& bind,
                       Node& out) const {
        if (out.op == CANOP_FIELD) {
            const char* name = reinterpret_cast<const char*>(st.literal(word(n + 10)));
            const int f = bind(word(n + 8), name);
            if (f < 0 || static_cast<std::size_t>(f) >= schema.fields.size())
                return DBIERR_INVALIDPARAM;
            out.field = static_cast<std::size_t>(f);
            return DBIERR_NONE;
        }
        const std::uint16_t type = word(n + 8), size = word(n + 10);
        const std::size_t fixed = fixedLength(type);
        if (kindOfType(type) == Kind::None) return DBIERR_NONE; // refused by its type later
        if ((fixed && size != fixed) || (type == FLD_VARBYTES && size < 2))
            return DBIERR_INVALIDPARAM;
        if (!decodeLogical(type, st.literal(word(n + 12)), size, out.constant))
            return DBIERR_INVALIDPARAM;
        if (fx.trimText_ && out.constant.kind == Kind::Text) trimTrailingSpaces(out.constant.text);
        return DBIERR_NONE;
    }

    // What a node gives from what its operands give; None when they do not fit.
    static Kind kindOf(const Node& n, Kind a, Kind b) {
        switch (n.op) {
        case CANOP_ISBLANK:
        case CANOP_NOTBLANK:
            return Kind::Truth;
        case CANOP_NOT:
            return a == Kind::Truth ? Kind::Truth : Kind::None;
        case CANOP_AND:
        case CANOP_OR:
            return a == Kind::Truth && b == Kind::Truth ? Kind::Truth : Kind::None;
        case CANOP_LIKE:
            return a == Kind::Text && b == Kind::Text ? Kind::Truth : Kind::None;
        case CANOP_CONST:
            return n.constant.kind;
        default:
            if (n.op >= CANOP_ADD && n.op <= CANOP_DIV)
                return a == Kind::Number && b == Kind::Number ? Kind::Number : Kind::None;
            return a == b && a != Kind::None ? Kind::Truth : Kind::None; // comparisons
        }
    }

    // The program in the structure's order: leaves bound first (0x2702), then unsupported
    // constructs and operand kinds (0x3001).
    DBIResult build(const TableSchema& schema, const FieldBinder& bind) {
        std::vector<std::uint16_t> place(st.state.size(), 0); // node slot to program place
        for (std::uint16_t slot : st.order) {
            const std::uint8_t* n = st.node(slot);
            const std::uint32_t nodeClass = dword(n);
            Node node;
            node.op = dword(n + 4);
            Shape shape;
            shapeOf(nodeClass, node.op, shape);
            const bool leaf = nodeClass == CANCLASS_FIELD || nodeClass == CANCLASS_CONST;
            if (leaf && shape.supported)
                if (DBIResult rc = bindLeaf(n, schema, bind, node)) return rc;
            if (shape.operands > 0) node.left = place[word(n + shape.at[0]) / NODE_SIZE];
            if (shape.operands > 1) node.right = place[word(n + shape.at[1]) / NODE_SIZE];
            place[slot] = static_cast<std::uint16_t>(fx.program_.size());
            fx.program_.push_back(std::move(node));
        }
        if (st.unsupported) return DBIERR_NOTSUPPORTED;
        for (Node& node : fx.program_) {
            if (node.op == CANOP_FIELD) { // any kind: the blank tests take BLOB fields
                node.kind = kindOfType(logicalView(schema.fields[node.field]).type);
                continue;
            }
            node.kind = kindOf(node, fx.program_[node.left].kind, fx.program_[node.right].kind);
            if (node.kind == Kind::None) return DBIERR_NOTSUPPORTED;
        }
        return fx.program_.back().kind == Kind::Truth ? DBIERR_NONE : DBIERR_NOTSUPPORTED;
    }
};

DBIResult FilterExpression::compile(const void* buffer, const TableSchema& schema,
                                    const FieldBinder& bind,
                                    std::shared_ptr<const FilterExpression>& out) {
    out.reset();
    if (!buffer) return DBIERR_INVALIDPARAM;
    Structure st;
    if (DBIResult rc = st.readHeader(buffer)) return rc;
    if (DBIResult rc = st.visit(0, 1)) return rc;
    std::shared_ptr<FilterExpression> fx(new FilterExpression);
    fx->trimText_ = schema.driver != DRIVER_SELVANE;
    FilterCompiler c{*fx, st};
    if (DBIResult rc = c.build(schema, bind)) return rc;
    fx->langDriver_ = langDriverByName(schema.langDriver.c_str());
    out = std::move(fx);
    return DBIERR_NONE;
}

int compareWithLogical(const TableSchema& schema, const FLDDesc& f, const std::uint8_t* record,
                       std::size_t size, const void* value) {
    const Value a = fieldValue(schema.driver, f, record, size);
    const FLDDesc l = logicalView(f);
    Value b;
    if (a.kind == Kind::None || !value ||
        !decodeLogical(l.type, static_cast<const std::uint8_t*>(value), logicalLength(l), b))
        return 2;
    if (schema.driver != DRIVER_SELVANE && b.kind == Kind::Text) trimTrailingSpaces(b.text);
    if (a.blank) return -1;
    return order(a, b, langDriverByName(schema.langDriver.c_str()));
}

bool FilterExpression::accepts(const TableSchema& schema, const std::uint8_t* record,
                               std::size_t size) const {
    thread_local std::vector<Value> v; // judging calls nothing that judges again
    v.resize(program_.size());
    for (std::size_t i = 0; i < program_.size(); ++i) {
        const Node& n = program_[i];
        const Value& a = v[n.left];
        const Value& b = v[n.right];
        switch (n.op) {
        case CANOP_FIELD:
            v[i] = fieldValue(schema.driver, schema.fields[n.field], record, size);
            break;
        case CANOP_CONST:
            v[i] = n.constant;
            break;
        case CANOP_ISBLANK:
            v[i] = truthValue(a.blank);
            break;
        case CANOP_NOTBLANK:
            v[i] = truthValue(!a.blank);
            break;
        case CANOP_NOT:
            v[i] = truthValue(!truth(a));
            break;
        case CANOP_AND:
            v[i] = truthValue(truth(a) && truth(b));
            break;
        case CANOP_OR:
            v[i] = truthValue(truth(a) || truth(b));
            break;
        case CANOP_LIKE:
            v[i] = truthValue(!a.blank && !b.blank && a.kind == Kind::Text &&
                              b.kind == Kind::Text && like(a.text, b.text));
            break;
        default:
            v[i] = n.op >= CANOP_ADD && n.op <= CANOP_DIV
                       ? arithmetic(n.op, a, b)
                       : truthValue(compare(n.op, a, b, langDriver_));
            break;
        }
    }
    return truth(v.back());
}

} // namespace ulx
