// Core filter expressions: the buffer is checked completely before anything in it is used (it
// may be hostile), then compiled into a program whose operands come before their users, so
// that a record is judged in one pass even when nodes are shared.
#include "filterexpr.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core.h"
#include "decimals.h"
#include "phystypes.h"

namespace ulx {
namespace {

using Kind = FilterExpression::Kind;
using Value = FilterExpression::Value;
using Node = FilterExpression::Node;

constexpr std::size_t kHeaderSize = sizeof(CANExprHeader);
constexpr std::size_t kNodeSize = sizeof(CANNode);
constexpr unsigned kMaxDepth = 256;
constexpr std::size_t kMaxValue = 512; // the longest logical form of a desktop field, and more
// Operators with no counterpart in the query engine: known to the format, never evaluated.
constexpr std::uint32_t kOpOtherUnary = 15, kOpOtherFirst = 20, kOpOtherLast = 21;

std::uint16_t Word(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t Dword(const std::uint8_t* p) {
    return Word(p) | std::uint32_t{Word(p + 2)} << 16;
}

bool UnaryOp(std::uint32_t op) {
    return op == CANOP_ISBLANK || op == CANOP_NOTBLANK || op == CANOP_NOT || op == kOpOtherUnary;
}
bool ComparisonOp(std::uint32_t op) {
    return (op >= CANOP_EQ && op <= CANOP_LE) || op == CANOP_LIKE;
}
bool BinaryOp(std::uint32_t op) {
    return ComparisonOp(op) || op == CANOP_AND || op == CANOP_OR ||
           (op >= CANOP_ADD && op <= kOpOtherLast) || op == CANOP_LIST;
}
bool KnownOp(std::uint32_t op) {
    return UnaryOp(op) || BinaryOp(op) || op == CANOP_FIELD || op == CANOP_CONST;
}

// Where a node's operands are and whether the core evaluates it.
struct Shape {
    unsigned operands = 0;
    std::size_t at[2] = {8, 10};
    bool supported = false;
};

// The shape of a class and operator; false when the two do not fit together.
bool ShapeOf(std::uint32_t nodeClass, std::uint32_t op, Shape& s) {
    const bool known = KnownOp(op);
    switch (nodeClass) {
    case CANCLASS_UNARY:
        s.operands = 1;
        s.supported = op == CANOP_ISBLANK || op == CANOP_NOTBLANK || op == CANOP_NOT;
        return !known || UnaryOp(op);
    case CANCLASS_BINARY:
        s.operands = 2;
        s.supported = BinaryOp(op) && (op < kOpOtherFirst || op > kOpOtherLast) && op != CANOP_LIST;
        return !known || BinaryOp(op);
    case CANCLASS_COMPARE:
        s.operands = 2;
        s.at[0] = 12, s.at[1] = 14;
        return !known || ComparisonOp(op);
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

    const std::uint8_t* Node(std::size_t slot) const {
        return buffer + nodeStart + slot * kNodeSize;
    }
    const std::uint8_t* Literal(std::size_t at) const { return buffer + literalStart + at; }

    DBIResult ReadHeader(const void* data) {
        buffer = static_cast<const std::uint8_t*>(data);
        const std::size_t total = Word(buffer + 2);
        if (Word(buffer) != 2 || total < kHeaderSize) return DBIERR_INVALIDPARAM;
        nodeStart = Word(buffer + 6);
        literalStart = Word(buffer + 8);
        if (nodeStart < kHeaderSize || nodeStart > literalStart || literalStart > total)
            return DBIERR_INVALIDPARAM;
        nodeSize = literalStart - nodeStart;
        literalSize = total - literalStart;
        state.assign(nodeSize / kNodeSize, 0);
        height.assign(state.size(), 0);
        return DBIERR_NONE;
    }

    bool LeafFits(std::uint32_t nodeClass, const std::uint8_t* n) const {
        if (nodeClass == CANCLASS_FIELD) {
            const std::size_t name = Word(n + 10);
            return name < literalSize && std::memchr(Literal(name), 0, literalSize - name);
        }
        if (nodeClass == CANCLASS_CONST)
            return std::size_t{Word(n + 12)} + Word(n + 10) <= literalSize;
        return true;
    }

    // Visits the node at a node-area offset that lies depth nodes down from the root.
    DBIResult Visit(std::size_t offset, unsigned depth) {
        if (depth > kMaxDepth || offset % kNodeSize || offset + kNodeSize > nodeSize)
            return DBIERR_INVALIDPARAM;
        const std::size_t slot = offset / kNodeSize;
        if (state[slot] == 1) return DBIERR_INVALIDPARAM; // a cycle
        if (state[slot] == 2)
            return depth + height[slot] - 1 > kMaxDepth ? DBIERR_INVALIDPARAM : DBIERR_NONE;
        state[slot] = 1;
        const std::uint8_t* n = Node(slot);
        const std::uint32_t nodeClass = Dword(n), op = Dword(n + 4);
        Shape shape;
        if (!ShapeOf(nodeClass, op, shape) || !LeafFits(nodeClass, n)) return DBIERR_INVALIDPARAM;
        unsupported = unsupported || !shape.supported;
        std::uint16_t below = 0;
        for (unsigned i = 0; i < shape.operands; ++i) {
            const std::size_t operand = Word(n + shape.at[i]);
            if (DBIResult rc = Visit(operand, depth + 1)) return rc;
            below = std::max(below, height[operand / kNodeSize]);
        }
        height[slot] = static_cast<std::uint16_t>(below + 1);
        state[slot] = 2;
        order.push_back(static_cast<std::uint16_t>(slot));
        return DBIERR_NONE;
    }
};

Kind KindOfType(std::uint16_t type) {
    switch (type) {
    case FLD_ZSTRING:
        return Kind::kText;
    case FLD_DATE:
    case FLD_TIMESTAMP:
        return Kind::kMoment;
    case FLD_TIME:
        return Kind::kTime;
    case FLD_BOOL:
        return Kind::kTruth;
    case FLD_INT16:
    case FLD_INT32:
    case FLD_FLOAT:
    case FLD_BCD:
    case FLD_UINT16:
    case FLD_UINT32:
        return Kind::kNumber;
    case FLD_BYTES:
    case FLD_VARBYTES:
        return Kind::kBytes;
    default:
        return Kind::kNone;
    }
}

// The length a constant of this type must have; 0 when its size is its own.
std::size_t FixedLength(std::uint16_t type) {
    if (type == FLD_ZSTRING || type == FLD_BYTES || type == FLD_VARBYTES) return 0;
    FLDDesc d{};
    d.type = type;
    return LogicalLength(d);
}

// Whether a constant of a type the core knows has a size its type allows.
bool ConstantFits(std::uint16_t type, std::size_t size) {
    const std::size_t fixed = FixedLength(type);
    return (!fixed || size == fixed) && (type != FLD_VARBYTES || size >= 2);
}

using Slot = FilterExpression::Slot;
using Read = FilterExpression::Read;

Slot BlankSlot(Kind kind) {
    Slot v{};
    v.kind = kind;
    v.blank = true;
    return v;
}

// The room a field read through its logical form needs, 0 for a field too long for any desktop
// type (read as blank).
std::size_t LogicalRoom(const FLDDesc& f, const FLDDesc& l) {
    const std::size_t room = std::max<std::size_t>(l.length, f.length) + 1;
    return room <= kMaxValue ? room : 0;
}

// A field's value through its logical form (l its view), its bytes in room (LogicalRoom's
// worth, none for a field too long); blank when the record does not hold it.
void ReadLogical(std::uint16_t driver, const FLDDesc& f, const FLDDesc& l,
                 const std::uint8_t* record, std::size_t size, std::uint8_t* room, Slot& v) {
    const Kind kind = KindOfType(l.type);
    v = BlankSlot(kind);
    if (std::size_t{f.offset} + f.length > size || IsBlank(driver, f, record)) return;
    double number = 0;
    if (SelvaneNumberOf(f, record, number)) { // the commonest fields, without a translation
        v.blank = false;
        v.number = l.type == FLD_DATE ? number * kMsPerDay : number;
        return;
    }
    if (kind == Kind::kNone) {
        v.blank = false;
        return;
    }
    if (!room) return;
    room[l.length] = 0; // ToLogical fills the logical length; a text ends behind it
    ToLogical(f, record, room);
    if (!DecodeLogical(l.type, room, l.length, v)) v = BlankSlot(kind);
}

void TrimTrailingSpaces(Slot& v) {
    while (v.size && v.text[v.size - 1] == ' ') --v.size;
}

bool Truth(const Slot& v) {
    return !v.blank && v.kind == Kind::kTruth && v.number != 0;
}
void SetTruth(Slot& v, bool b) {
    v.kind = Kind::kTruth;
    v.blank = false;
    v.number = b;
}

// SQL LIKE: '%' any run of characters, '_' any one character, no escape.
bool Like(const Slot& text, const Slot& pattern) {
    const char* s = text.text;
    const char* p = pattern.text;
    const std::size_t n = text.size, m = pattern.size;
    std::size_t i = 0, j = 0, star = SIZE_MAX, mark = 0;
    while (i < n) {
        if (j < m && p[j] == '%') {
            star = j++;
            mark = i;
        } else if (j < m && (p[j] == '_' || p[j] == s[i])) {
            ++i, ++j;
        } else if (star != SIZE_MAX) {
            j = star + 1;
            i = ++mark;
        } else {
            return false;
        }
    }
    while (j < m && p[j] == '%') ++j;
    return j == m;
}

// -1, 0 or 1; 2 when the two have no order (other kinds, or a NaN).
int Order(const Slot& a, const Slot& b, void* ld) {
    if (a.kind != b.kind || a.kind == Kind::kNone) return 2;
    if (a.kind == Kind::kText) return Collate(ld, a.text, a.size, b.text, b.size, false);
    if (a.kind == Kind::kBytes) {
        const int c = std::memcmp(a.text, b.text, std::min(a.size, b.size));
        if (c) return c < 0 ? -1 : 1;
        return (a.size > b.size) - (a.size < b.size);
    }
    if (a.number < b.number) return -1;
    if (a.number > b.number) return 1;
    return a.number == b.number ? 0 : 2;
}

// A blank operand equals nothing and has no order; <> is the negation of =.
bool Compare(std::uint32_t op, const Slot& a, const Slot& b, void* ld) {
    const int c = a.blank || b.blank ? 2 : Order(a, b, ld);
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
void Arithmetic(std::uint32_t op, const Slot& a, const Slot& b, Slot& v) {
    v = BlankSlot(Kind::kNumber);
    if (a.blank || b.blank || a.kind != Kind::kNumber || b.kind != Kind::kNumber) return;
    if (op == CANOP_DIV && b.number == 0) return;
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
}

constexpr std::uint32_t kNoRoom = UINT32_MAX; // a field too long for its logical form
// SELVANE's alpha fields hold their characters as the logical form has them, up to a NUL.
constexpr std::uint16_t kSelvaneAlpha = 0x101;

// Whether SelvaneNumberOf reads the field.
bool IsSelvaneNumber(const FLDDesc& f) {
    std::vector<std::uint8_t> zeros(std::size_t{f.offset} + f.length);
    double ignored = 0;
    return SelvaneNumberOf(f, zeros.data(), ignored);
}

// A field node's field of a record as the node reads it (see Read); room is the judging's
// scratch room.
void ReadField(const TableSchema& schema, const Node& n, const std::uint8_t* record,
               std::size_t size, std::uint8_t* room, Slot& v) {
    const FLDDesc& f = schema.fields[n.field];
    if (n.read == Read::kLogical) {
        ReadLogical(schema.driver, f, n.view, record, size,
                    n.scratch == kNoRoom ? nullptr : room + n.scratch, v);
        return;
    }
    v.kind = n.kind;
    v.blank = std::size_t{f.offset} + f.length > size || IsBlank(schema.driver, f, record);
    if (v.blank) return;
    if (n.read == Read::kSelvaneNumber) {
        double number = 0;
        SelvaneNumberOf(f, record, number);
        v.number = n.view.type == FLD_DATE ? number * kMsPerDay : number;
    } else if (n.read == Read::kSelvaneText) {
        v.text = reinterpret_cast<const char*>(record + f.offset);
        v.size = static_cast<std::uint32_t>(strnlen(v.text, f.length));
    }
}

} // namespace

// An invalid BCD holds none.
bool DecodeLogical(std::uint16_t type, const std::uint8_t* p, std::size_t size, Slot& v) {
    v.kind = KindOfType(type);
    v.blank = false;
    v.number = 0;
    v.text = reinterpret_cast<const char*>(p);
    v.size = 0;
    switch (type) {
    case FLD_ZSTRING:
        v.size = static_cast<std::uint32_t>(strnlen(v.text, size));
        return true;
    case FLD_BYTES:
        v.size = static_cast<std::uint32_t>(size);
        return true;
    case FLD_VARBYTES:
        v.text += 2;
        v.size = static_cast<std::uint32_t>(std::min<std::size_t>(Word(p), size - 2));
        return true;
    case FLD_DATE:
        v.number = LoadBytes<std::int32_t>(p) * kMsPerDay;
        return true;
    case FLD_BOOL:
        v.number = LoadBytes<std::uint32_t>(p) != 0;
        return true;
    case FLD_INT16:
        v.number = LoadBytes<std::int16_t>(p);
        return true;
    case FLD_UINT16:
        v.number = LoadBytes<std::uint16_t>(p);
        return true;
    case FLD_INT32:
        v.number = LoadBytes<std::int32_t>(p);
        return true;
    case FLD_UINT32:
    case FLD_TIME:
        v.number = LoadBytes<std::uint32_t>(p);
        return true;
    case FLD_FLOAT:
    case FLD_TIMESTAMP:
        v.number = LoadBytes<double>(p);
        return true;
    case FLD_BCD: {
        BcdValue b;
        std::memcpy(&b, p, sizeof b);
        return BcdToExtended(b, v.number) == DBIERR_NONE;
    }
    default:
        return false;
    }
}

bool DecodeLogical(std::uint16_t type, const std::uint8_t* p, std::size_t size, Value& v) {
    Slot s;
    const bool holds = DecodeLogical(type, p, size, s);
    v.kind = s.kind;
    v.blank = false;
    v.number = s.number;
    if (v.kind == Kind::kText || v.kind == Kind::kBytes) v.text.assign(s.text, s.size);
    return holds;
}

struct FilterCompiler {
    FilterExpression& fx;
    const Structure& st;

    // Field and constant leaves: 0x2702 for an unknown field or a value of the wrong length.
    DBIResult BindLeaf(const std::uint8_t* n, const TableSchema& schema, const FieldBinder& bind,
                       Node& out) const {
        if (out.op == CANOP_FIELD) {
            const char* name = reinterpret_cast<const char*>(st.Literal(Word(n + 10)));
            const int f = bind(Word(n + 8), name);
            if (f < 0 || static_cast<std::size_t>(f) >= schema.fields.size())
                return DBIERR_INVALIDPARAM;
            out.field = static_cast<std::size_t>(f);
            return DBIERR_NONE;
        }
        const std::uint16_t type = Word(n + 8), size = Word(n + 10);
        out.constant = BlankSlot(Kind::kNone);
        if (KindOfType(type) == Kind::kNone) return DBIERR_NONE; // refused by its type later
        if (!ConstantFits(type, size)) return DBIERR_INVALIDPARAM;
        if (!DecodeLogical(type, st.Literal(Word(n + 12)), size, out.constant))
            return DBIERR_INVALIDPARAM;
        if (fx.trimText_ && out.constant.kind == Kind::kText) TrimTrailingSpaces(out.constant);
        // The slot sees the characters the node keeps (pointed at once the program stands).
        out.constantText.assign(out.constant.text, out.constant.size);
        return DBIERR_NONE;
    }

    // What a node gives from what its operands give; None when they do not fit.
    static Kind KindOf(const Node& n, Kind a, Kind b) {
        switch (n.op) {
        case CANOP_ISBLANK:
        case CANOP_NOTBLANK:
            return Kind::kTruth;
        case CANOP_NOT:
            return a == Kind::kTruth ? Kind::kTruth : Kind::kNone;
        case CANOP_AND:
        case CANOP_OR:
            return a == Kind::kTruth && b == Kind::kTruth ? Kind::kTruth : Kind::kNone;
        case CANOP_LIKE:
            return a == Kind::kText && b == Kind::kText ? Kind::kTruth : Kind::kNone;
        case CANOP_CONST:
            return n.constant.kind;
        default:
            if (n.op >= CANOP_ADD && n.op <= CANOP_DIV)
                return a == Kind::kNumber && b == Kind::kNumber ? Kind::kNumber : Kind::kNone;
            return a == b && a != Kind::kNone ? Kind::kTruth : Kind::kNone; // comparisons
        }
    }

    // The program in the structure's order: leaves bound first (0x2702), then unsupported
    // constructs and operand kinds (0x3001).
    DBIResult Build(const TableSchema& schema, const FieldBinder& bind) {
        std::vector<std::uint16_t> place(st.state.size(), 0); // node slot to program place
        for (std::uint16_t slot : st.order) {
            const std::uint8_t* n = st.Node(slot);
            const std::uint32_t nodeClass = Dword(n);
            Node node;
            node.op = Dword(n + 4);
            Shape shape;
            ShapeOf(nodeClass, node.op, shape);
            const bool leaf = nodeClass == CANCLASS_FIELD || nodeClass == CANCLASS_CONST;
            if (leaf && shape.supported)
                if (DBIResult rc = BindLeaf(n, schema, bind, node)) return rc;
            if (shape.operands > 0) node.left = place[Word(n + shape.at[0]) / kNodeSize];
            if (shape.operands > 1) node.right = place[Word(n + shape.at[1]) / kNodeSize];
            place[slot] = static_cast<std::uint16_t>(fx.program_.size());
            fx.program_.push_back(std::move(node));
        }
        if (st.unsupported) return DBIERR_NOTSUPPORTED;
        for (Node& node : fx.program_) {
            if (node.op == CANOP_FIELD) { // any kind: the blank tests take BLOB fields
                node.view = LogicalViewOf(schema.fields[node.field]);
                node.kind = KindOfType(node.view.type);
                continue;
            }
            node.kind = KindOf(node, fx.program_[node.left].kind, fx.program_[node.right].kind);
            if (node.kind == Kind::kNone) return DBIERR_NOTSUPPORTED;
        }
        if (fx.program_.back().kind != Kind::kTruth) return DBIERR_NOTSUPPORTED;
        ChooseReads(schema);
        for (Node& node : fx.program_) {
            if (node.op == CANOP_CONST) node.constant.text = node.constantText.data();
            if (node.op == CANOP_FIELD || node.op == CANOP_CONST) continue;
            node.leftConstant = ConstantAt(node.left);
            if (!UnaryOp(node.op)) node.rightConstant = ConstantAt(node.right);
        }
        return DBIERR_NONE;
    }

    const Slot* ConstantAt(std::uint16_t place) const {
        const Node& n = fx.program_[place];
        return n.op == CANOP_CONST ? &n.constant : nullptr;
    }

    // How each field node reads its field, and the scratch room of those that read it through
    // its logical form.
    void ChooseReads(const TableSchema& schema) {
        std::vector<bool> valued(fx.program_.size(), false); // a user reads more than blankness
        valued.back() = true;
        for (const Node& node : fx.program_) {
            if (node.op == CANOP_FIELD || node.op == CANOP_CONST) continue;
            const bool blankTest = node.op == CANOP_ISBLANK || node.op == CANOP_NOTBLANK;
            if (!blankTest) valued[node.left] = true;
            if (!UnaryOp(node.op)) valued[node.right] = true;
        }
        for (std::size_t i = 0; i < fx.program_.size(); ++i) {
            Node& node = fx.program_[i];
            if (node.op != CANOP_FIELD) continue;
            const FLDDesc& f = schema.fields[node.field];
            const std::size_t room = LogicalRoom(f, node.view);
            const bool number = IsSelvaneNumber(f);
            // Blankness alone where reading the value cannot make the field blank (a BCD that
            // holds none, a field too long for any type).
            const bool valueBlanks =
                !number && node.kind != Kind::kNone && (node.view.type == FLD_BCD || !room);
            if (!valued[i] && !valueBlanks) {
                node.read = Read::kBlankOnly;
            } else if (number) {
                node.read = Read::kSelvaneNumber;
            } else if (f.type == kSelvaneAlpha) {
                node.read = Read::kSelvaneText;
            } else if (room) {
                node.scratch = fx.scratchSize_;
                fx.scratchSize_ += static_cast<std::uint32_t>(room);
            } else {
                node.scratch = kNoRoom;
            }
        }
    }
};

DBIResult FilterNodes(const void* buffer, std::vector<FilterNode>& nodes) {
    nodes.clear();
    if (!buffer) return DBIERR_INVALIDPARAM;
    Structure st;
    if (DBIResult rc = st.ReadHeader(buffer)) return rc;
    if (DBIResult rc = st.Visit(0, 1)) return rc;
    std::vector<std::uint16_t> place(st.state.size(), 0); // node slot to list place
    for (std::uint16_t slot : st.order) {
        const std::uint8_t* n = st.Node(slot);
        FilterNode node;
        node.nodeClass = Dword(n);
        node.op = Dword(n + 4);
        Shape shape;
        ShapeOf(node.nodeClass, node.op, shape);
        node.operands = shape.operands;
        for (unsigned i = 0; i < shape.operands; ++i)
            node.operand[i] = place[Word(n + shape.at[i]) / kNodeSize];
        if (node.nodeClass == CANCLASS_COMPARE) node.extra = static_cast<std::int16_t>(Word(n + 8));
        if (node.nodeClass == CANCLASS_FIELD) {
            node.fieldNumber = Word(n + 8);
            node.fieldName = reinterpret_cast<const char*>(st.Literal(Word(n + 10)));
        }
        if (node.nodeClass == CANCLASS_CONST) {
            node.constType = Word(n + 8);
            node.constSize = Word(n + 10);
            node.constValue = st.Literal(Word(n + 12));
            if (KindOfType(node.constType) != Kind::kNone &&
                !ConstantFits(node.constType, node.constSize))
                return DBIERR_INVALIDPARAM;
        }
        place[slot] = static_cast<std::uint16_t>(nodes.size());
        nodes.push_back(node);
    }
    return DBIERR_NONE;
}

DBIResult FilterExpression::Compile(const void* buffer, const TableSchema& schema,
                                    const FieldBinder& bind,
                                    std::shared_ptr<const FilterExpression>& out) {
    out.reset();
    if (!buffer) return DBIERR_INVALIDPARAM;
    Structure st;
    if (DBIResult rc = st.ReadHeader(buffer)) return rc;
    if (DBIResult rc = st.Visit(0, 1)) return rc;
    std::shared_ptr<FilterExpression> fx(new FilterExpression);
    fx->trimText_ = schema.driver != DRIVER_SELVANE;
    FilterCompiler c{*fx, st};
    if (DBIResult rc = c.Build(schema, bind)) return rc;
    fx->langDriver_ = LangDriverByName(schema.langDriver.c_str());
    out = std::move(fx);
    return DBIERR_NONE;
}

int CompareWithLogical(const TableSchema& schema, const FLDDesc& f, const std::uint8_t* record,
                       std::size_t size, const void* value) {
    const FLDDesc l = LogicalViewOf(f);
    std::uint8_t room[kMaxValue];
    Slot a, b;
    ReadLogical(schema.driver, f, l, record, size, LogicalRoom(f, l) ? room : nullptr, a);
    if (a.kind == Kind::kNone || !value ||
        !DecodeLogical(l.type, static_cast<const std::uint8_t*>(value), LogicalLength(l), b))
        return 2;
    if (schema.driver != DRIVER_SELVANE && b.kind == Kind::kText) TrimTrailingSpaces(b);
    if (a.blank) return -1;
    return Order(a, b, LangDriverByName(schema.langDriver.c_str()));
}

bool FilterExpression::Accepts(const TableSchema& schema, const std::uint8_t* record,
                               std::size_t size) const {
    // Judging calls nothing that judges again. The programs the query engine writes judge in a
    // frame and scratch room of their own on the stack; larger ones in the thread's.
    constexpr std::size_t kFrameSlots = 64, kRoomBytes = 2048;
    Slot local[kFrameSlots];
    std::uint8_t localRoom[kRoomBytes];
    Slot* frame = local;
    std::uint8_t* room = localRoom;
    if (program_.size() > kFrameSlots || scratchSize_ > kRoomBytes) {
        thread_local std::vector<Slot> frames;
        thread_local std::vector<std::uint8_t> rooms;
        frames.resize(std::max(frames.size(), program_.size()));
        rooms.resize(std::max<std::size_t>(rooms.size(), scratchSize_));
        frame = frames.data();
        room = rooms.data();
    }
    for (std::size_t i = 0; i < program_.size(); ++i) {
        const Node& n = program_[i];
        Slot& v = frame[i];
        if (n.op == CANOP_FIELD) {
            ReadField(schema, n, record, size, room, v);
            continue;
        }
        if (n.op == CANOP_CONST) continue;
        const Slot& a = n.leftConstant ? *n.leftConstant : frame[n.left];
        const Slot& b = n.rightConstant ? *n.rightConstant : frame[n.right]; // unary: unused
        switch (n.op) {
        case CANOP_ISBLANK:
            SetTruth(v, a.blank);
            break;
        case CANOP_NOTBLANK:
            SetTruth(v, !a.blank);
            break;
        case CANOP_NOT:
            SetTruth(v, !Truth(a));
            break;
        case CANOP_AND:
            SetTruth(v, Truth(a) && Truth(b));
            break;
        case CANOP_OR:
            SetTruth(v, Truth(a) || Truth(b));
            break;
        case CANOP_LIKE:
            SetTruth(v, !a.blank && !b.blank && a.kind == Kind::kText && b.kind == Kind::kText &&
                            Like(a, b));
            break;
        default:
            if (n.op >= CANOP_ADD && n.op <= CANOP_DIV)
                Arithmetic(n.op, a, b, v);
            else
                SetTruth(v, Compare(n.op, a, b, langDriver_));
            break;
        }
    }
    const Node& root = program_.back();
    return Truth(root.op == CANOP_CONST ? root.constant : frame[program_.size() - 1]);
}

} // namespace ulx
