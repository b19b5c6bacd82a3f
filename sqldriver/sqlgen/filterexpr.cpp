/*
 * Turns a canonical filter buffer into a tree of nodes, then answers from that tree whether the
 * condition can run locally or on the server, writes its SQL and binds its constants. CSExpr walks
 * the buffer from node offset 0 and lets a shared CSExprGen make the nodes; they take the
 * generator's current expression as owner, so SetCurrent has to come before building. An unknown
 * operator still builds a node, which then has no result type, so a capability must be asked
 * before WriteSql. BindType, where used, goes before the first BindParams, which converts
 * constants and keeps the result for later runs.
 */
#include "filterexpr.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "bound.h"
#include "drvcodes.h"
#include "keys.h"
#include "sqlgsupp.h"
#include "vendor.h"

namespace sqldrv {
namespace {

// The engine's operator codes 0 to 29 as node operators.
constexpr std::uint8_t kOperatorMap[30] = {0, 1, 2,  1,  2,  3,  4,  5, 6, 3, 7, 8, 0,  0, 0,
                                           4, 9, 10, 11, 12, 13, 14, 0, 0, 0, 0, 0, 15, 0, 0};
// Indexed by the mapped operator of a binary node, not by the engine's code: engine code 10 maps
// to 7, which gives " AND ". Unary nodes share the low numbers with other meanings, so a mapped 3
// is " > " here but NOT in a unary node.
constexpr const char* kOperatorTexts[16] = {
    "<UNKNOWN>", " = ", " <> ", " > ", " < ", " >= ",  " <= ",  " AND ",
    " OR ",      " + ", " - ",  " * ", " / ", " MOD ", " REM ", ","};

// Trees deeper than this are refused: a canonical buffer whose offsets loop never ends.
constexpr std::uint32_t kMostDepth = 200;

// Codes past the table map to 0 like the unsupported ones inside it. Building does not fail on 0;
// ResultType finds no type for it, and that makes the node incapable.
std::uint32_t MapOperator(std::uint32_t op) {
    return op < std::size(kOperatorMap) ? kOperatorMap[op] : 0;
}

const char* OperatorText(std::uint32_t op) {
    return op < std::size(kOperatorTexts) ? kOperatorTexts[op] : kOperatorTexts[0];
}

// Copies the bytes because words in the buffer may lie at odd addresses; the value is read in the
// machine's own byte order.
std::uint16_t Word(const std::uint8_t* at) {
    std::uint16_t v;
    std::memcpy(&v, at, 2);
    return v;
}
std::uint32_t Long(const std::uint8_t* at) {
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

DRVFLDDesc* FieldRules(CSExpr* owner) {
    return owner->Desc()->fld;
}

// " IS NULL " or " IS NOT NULL " after a name.
DBIResult WriteNullTest(const FLDDesc& field, bool notNull, SqlBuildContext* c, DRVDesc* desc) {
    // When the dialect writes names itself, CopyNameIfAny fills the buffer; otherwise the plain
    // name is cut at 63 characters.
    char name[2 * DBI_NAME_LEN + 8];
    if (desc->fld->nameWriting)
        desc->CopyNameIfAny(name, field.name);
    else
        std::snprintf(name, sizeof name, "%.63s", field.name);
    if (DBIResult rc = AppendSqlText(name, c)) return rc;
    char test[24];
    std::snprintf(test, sizeof test, " IS %s NULL ", notNull ? "NOT" : "");
    return AppendSqlText(test, c);
}

} // namespace

// ---- Base ----

DBIResult CSExprNode::WriteSql(SqlBuildContext*) {
    // Kinds that do not override this, such as continuations, can take part in a local filter but
    // end any attempt to write SQL with this error.
    return DBIERR_NOTSUPPORTED;
}

DBIResult CSExprNode::BindParams(QStmt*) {
    return DBIERR_NOTSUPPORTED;
}

std::int32_t CSExprNode::IsCapable(std::uint16_t bit) {
    return (capable_ & bit) ? 1 : 0;
}

DBIResult CSExprNode::BindType(std::uint32_t, std::uint16_t, std::uint16_t) {
    return DBIERR_NOTSUPPORTED;
}

// Asks IsCapable once per bit. asked_ tells a remembered "no" from a question not yet put: after a
// refusal the bit stands in asked_ but not in capable_. A later change to the node, such as
// BindType, does not alter an answer already given.
std::int32_t CSExprNode::Capable(std::uint16_t bit) {
    if (asked_ & bit) return (capable_ & bit) ? 1 : 0;
    asked_ = static_cast<std::uint16_t>(asked_ | bit);
    const std::int32_t yes = IsCapable(bit);
    if (yes) capable_ = static_cast<std::uint16_t>(capable_ | bit);
    return yes;
}

// ---- Unary ----

std::uint16_t CSExprNodeUnary::ResultType() {
    // Only a found type is kept; 0 means the operator does not fit its operand and is worked out
    // again at the next call.
    if (type_) return type_;
    DRVFLDDesc* fld = FieldRules(owner_);
    const std::uint16_t operandClass = GetTypeClass(fld, operand_->ResultType());
    const std::uint32_t kind = operand_->Kind();
    std::uint16_t type = 0;
    if (!operandClass) return 0;
    switch (op_) {
    case kOpIsNull:
    // A null test needs a field or a whole record directly below it; a test on a computed value
    // gets no type and so is refused.
    case kOpNotNull:
        if (kind == kNodeTable || kind == kNodeField) type = FLD_BOOL;
        break;
    case kOpNot:
        // Type class 5 is what the logical operators demand of their operands, class 4 what
        // arithmetic demands.
        if (operandClass == 5) type = FLD_BOOL;
        break;
    case kOpMinus:
        if (operandClass == 4) type = operand_->ResultType();
        break;
    default:
        break;
    }
    type_ = type;
    return type;
}

std::int32_t CSExprNodeUnary::IsCapable(std::uint16_t bit) {
    return ResultType() != 0 && operand_->Capable(bit);
}

DBIResult CSExprNodeUnary::WriteSql(SqlBuildContext* c) {
    switch (op_) {
    case kOpNot:
        if (DBIResult rc = AppendSqlText(" NOT (", c)) return rc;
        if (DBIResult rc = operand_->WriteSql(c)) return rc;
        return AppendSqlText(")", c);
    case kOpMinus:
        // The parentheses also keep nested minus signs apart: two in a row would form "--", which
        // starts a comment in SQL.
        if (DBIResult rc = AppendSqlText(" -(", c)) return rc;
        if (DBIResult rc = operand_->WriteSql(c)) return rc;
        return AppendSqlText(")", c);
    case kOpIsNull:
    case kOpNotNull: {
        const bool notNull = op_ == kOpNotNull;
        if (operand_->Kind() == kNodeField) {
            const FLDDesc& f = static_cast<CSExprNodeField*>(operand_)->Field();
            // A field with validity set is treated as one that cannot be null, so the test becomes
            // a constant condition without naming the column. It writes no marker, so the
            // numbering of parameters is not disturbed.
            if (f.validity) return AppendSqlText(notNull ? " 1 = 1 " : " 0 = 1 ", c);
            return WriteNullTest(f, notNull, c, owner_->Desc());
        }
        if (operand_->Kind() == kNodeTable) {
            FLDDesc* fields = nullptr;
            std::uint16_t visible = 0;
            TableDesc* t = static_cast<CSExprNodeTC*>(operand_)->Table();
            if (DBIResult rc = GetTableFields(&fields, &visible, nullptr, t)) return rc;
            // A test on the record becomes one test per visible field. For fields A and B the text
            // is " A IS NOT NULL AND B IS NOT NULL "; both forms of the test are joined with AND.
            for (std::uint16_t i = 0; i < visible; ++i) {
                if (DBIResult rc = AppendSqlText(i ? "AND " : " ", c)) return rc;
                if (DBIResult rc = WriteNullTest(fields[i], notNull, c, owner_->Desc())) return rc;
            }
        }
        return DBIERR_NONE;
    }
    // Writes nothing and still reports success; operators that get here have no result type, so
    // the capability check has to have turned them away before.
    default:
        return DBIERR_NONE;
    }
}

// ---- Binary and compare ----

std::uint16_t CSExprNodeBinary::ResultType() {
    if (type_) return type_;
    DRVFLDDesc* fld = FieldRules(owner_);
    const std::uint16_t left = GetTypeClass(fld, left_->ResultType());
    const std::uint16_t right = GetTypeClass(fld, right_->ResultType());
    std::uint16_t type = 0;
    if (left && right) {
        // Operators 1 to 6 compare values of one class, 7 and 8 join two conditions, and 9 to 14
        // calculate and take the left operand's type. Operator 15, the comma, gets no type, so a
        // binary node with it is never capable.
        if (op_ >= 1 && op_ <= 6 && left == right)
            type = FLD_BOOL;
        else if ((op_ == 7 || op_ == 8) && left == 5 && right == 5)
            type = FLD_BOOL;
        else if (op_ >= 9 && op_ <= 14 && left == 4 && right == 4)
            type = left_->ResultType();
    }
    type_ = type;
    return type;
}

std::int32_t CSExprNodeBinary::IsCapable(std::uint16_t bit) {
    if (!ResultType()) return 0;
    // Both sides are asked before the answers are combined, so a constant on the right records its
    // range error even when the left side already refused.
    const std::int32_t left = left_->Capable(bit);
    const std::int32_t right = right_->Capable(bit);
    return left && right;
}

DBIResult CSExprNodeBinary::WriteSql(SqlBuildContext* c) {
    // Each binary node brackets itself, so the tree's grouping survives whatever precedence the
    // server gives the operators.
    if (DBIResult rc = AppendSqlText("(", c)) return rc;
    if (DBIResult rc = left_->WriteSql(c)) return rc;
    if (DBIResult rc = AppendSqlText(OperatorText(op_), c)) return rc;
    if (DBIResult rc = right_->WriteSql(c)) return rc;
    return AppendSqlText(")", c);
}

DBIResult CSExprNodeBinary::BindParams(QStmt* st) {
    // Must keep the order of WriteSql. In (A = 5) AND (B = 7) the value 5 gets the first marker
    // and 7 the second; swapping the calls would bind each value to the other's marker.
    if (DBIResult rc = left_->BindParams(st)) return rc;
    return right_->BindParams(st);
}

DBIResult CSExprNodeBinary::BindType(std::uint32_t flag, std::uint16_t, std::uint16_t type) {
    CSExprNode* constant = nullptr;
    CSExprNode* field = nullptr;
    // Handles just a constant directly beside a field, on either side. Other shapes are left as
    // they are and report success; the call does not descend into deeper nodes.
    if (left_->Kind() == kNodeConst && right_->Kind() == kNodeField) {
        constant = left_;
        field = right_;
    } else if (right_->Kind() == kNodeConst && left_->Kind() == kNodeField) {
        constant = right_;
        field = left_;
    }
    // A type with a nonzero high byte is native, one without is logical. The constant is changed
    // only while it is still logical and the field has exactly the type asked for.
    if (!constant || field->ResultType() != type || (constant->ResultType() >> 8))
        return DBIERR_NONE;
    const FLDDesc& f = static_cast<CSExprNodeField*>(field)->Field();
    // The field's own length is passed on; the length given by the caller is not used.
    return constant->BindType(flag, f.length, type);
}

std::int32_t CSExprNodeCompare::IsCapable(std::uint16_t bit) {
    // Compare nodes are for the local filter program alone, which matches WriteSql and BindParams
    // answering DBIERR_BADMODE for them.
    if (bit != kCapableLocal || !ResultType()) return 0;
    const std::int32_t left = left_->Capable(bit);
    const std::int32_t right = right_->Capable(bit);
    return left && right;
}

// ---- Constants ----

CSExprNodeConst::CSExprNodeConst(CSExpr* owner, const void* value, std::uint16_t length,
                                 std::uint16_t type)
    : CSExprNode(owner), desc_{}, value_(value) {
    // The value is not copied: value_ points into the canonical buffer. Units of 1 are a start
    // value that BindType or BindParams replaces where the type needs it.
    desc_.field.type = type;
    desc_.field.length = length;
    desc_.field.units1 = 1;
    desc_.direction = kParamInput;
}

std::int32_t CSExprNodeConst::IsCapable(std::uint16_t) {
    DRVFLDDesc* fld = FieldRules(owner_);
    const std::uint16_t type = desc_.field.type;
    // Maps the type in whichever direction is missing, logical to native or back; 0 means the
    // driver has no counterpart, and the constant is refused for any capability.
    const std::uint16_t mapped =
        (type >> 8) ? fld->NativeToLogical(type) : fld->LogicalToNative(1, 0, type);
    if (!mapped) return 0;
    const std::uint16_t native = (type >> 8) ? type : mapped;
    if (!fld->IsValidValue(value_, native)) {
        // Error() lets a caller tell a value outside the native type's range from a condition that
        // is merely unsupported.
        error_ = DBIERR_OUTOFRANGE;
        return 0;
    }
    return 1;
}

DBIResult CSExprNodeConst::WriteSql(SqlBuildContext* c) {
    char marker[16];
    // The count is raised before it is used, so the first constant in a context whose count is 0
    // writes marker 1. The count lives in the context, so markers written earlier in the same
    // statement are counted too.
    if (DBIResult rc = FormatParamMarker(marker, 0, ++c->params)) return rc;
    return AppendSqlText(marker, c);
}

DBIResult CSExprNodeConst::BindType(std::uint32_t flag, std::uint16_t length, std::uint16_t type) {
    // Once a converted buffer exists its contents fit the old type, so a change of type is
    // refused.
    if (desc_.buffer) return DBIERR_INTERNAL;
    desc_.field.type = type;
    desc_.field.length = length;
    // With flag set, one unit is kept back from the length: a length of 21 gives 20 units. The
    // value itself is converted later, in BindParams, which rebind_ asks for.
    desc_.field.units1 = static_cast<std::int16_t>(flag ? length - 1 : length);
    rebind_ = 1;
    return DBIERR_NONE;
}

DBIResult CSExprNodeConst::BindParams(QStmt* st) {
    DrvObj* driver = st->Database()->driver;
    void* record = const_cast<void*>(value_);
    desc_.field.offset = 0;
    desc_.field.nullOffset = 0;
    const std::uint16_t type = desc_.field.type;
    if (!(type >> 8)) {
        // Converts a logical constant only when no buffer is held yet, so that running the
        // statement again does not convert twice.
        if (!desc_.buffer) {
            const std::uint16_t length = desc_.field.length;
            // Units count the content alone: a ZSTRING leaves out its terminator, so "ABC" with
            // length 4 gives 3, and VARBYTES leave out two bytes. Types other than these three
            // count as one unit.
            desc_.field.units1 = static_cast<std::int16_t>(type == FLD_ZSTRING    ? length - 1
                                                           : type == FLD_BYTES    ? length
                                                           : type == FLD_VARBYTES ? length - 2
                                                                                  : 1);
            desc_.bound = 1;
            if (DBIResult rc = ConvertParamType(&desc_, 0, record, driver)) return rc;
        }
    } else if (rebind_) {
        if (desc_.buffer) ConvertParamType(&desc_, 0, record, driver); // switched back first
        if (DBIResult rc = ConvertParamType(&desc_, 1, record, driver)) return rc;
        // Cleared only after a successful conversion, so a failed run converts again next time
        // while later good runs reuse the buffer.
        rebind_ = 0;
    }
    // Binds through a copy whose offsets are zero, because the value stands at the start of its
    // buffer, not inside a record. Without a buffer the literal is bound where it lies.
    FLDDesc bound = desc_.field;
    bound.offset = 0;
    bound.nullOffset = 0;
    return st->BindNextParam(desc_.buffer ? desc_.buffer : record, &bound);
}

// ---- Fields and continuations ----

CSExprNodeField::CSExprNodeField(CSExpr* owner, const FLDDesc* field)
    : CSExprNode(owner), field_{} {
    // Keeps a copy of the descriptor. A null field leaves it zeroed; BuildTree discards such a
    // node when the lookup reported an error.
    if (field) field_ = *field;
}

std::int32_t CSExprNodeField::IsCapable(std::uint16_t bit) {
    // The local program takes any field; for the server the type must have a logical counterpart
    // and must not be a BLOB.
    if (bit == kCapableLocal) return 1;
    std::uint16_t type = field_.type;
    if (type >> 8) type = FieldRules(owner_)->NativeToLogical(type);
    return type != 0 && type != FLD_BLOB;
}

DBIResult CSExprNodeField::WriteSql(SqlBuildContext* c) {
    char name[2 * DBI_NAME_LEN + 8];
    DRVDesc* desc = owner_->Desc();
    if (desc->fld->nameWriting)
        desc->CopyNameIfAny(name, field_.name);
    else
        std::snprintf(name, sizeof name, "%.63s", field_.name);
    return AppendSqlText(name, c);
}

std::int32_t CSExprNodeContinue::IsCapable(std::uint16_t bit) {
    return bit == kCapableLocal && operand_->Capable(bit);
}

// ---- The generator ----

CSExprNode* CSExprGen::NewUnary(CSExprNode* operand, std::uint32_t op) {
    // On failure the operand still belongs to the caller, which has to delete it; on success the
    // new node owns it. The same holds for the other slots that take nodes.
    return new (std::nothrow) CSExprNodeUnary(current_, operand, op);
}
// The right operand comes first here but second in the node's constructor. Both have the same
// type, so the compiler does not notice a swap that would turn A - B into B - A.
CSExprNode* CSExprGen::NewBinary(CSExprNode* right, CSExprNode* left, std::uint32_t op) {
    return new (std::nothrow) CSExprNodeBinary(current_, left, right, op);
}
CSExprNode* CSExprGen::NewCompare(CSExprNode* right, CSExprNode* left, std::uint32_t extra,
                                  std::uint32_t op) {
    return new (std::nothrow) CSExprNodeCompare(current_, left, right, op, extra);
}
CSExprNode* CSExprGen::NewField(const FLDDesc* field) {
    return new (std::nothrow) CSExprNodeField(current_, field);
}
CSExprNode* CSExprGen::NewConst(const void* value, std::uint16_t length, std::uint16_t type) {
    // The length passed in is ignored for texts and measured instead, terminator included, so the
    // value must be terminated before this is called.
    if (type == FLD_ZSTRING)
        length = static_cast<std::uint16_t>(std::strlen(static_cast<const char*>(value)) + 1);
    return new (std::nothrow) CSExprNodeConst(current_, value, length, type);
}
CSExprNode* CSExprGen::NewTuple(TableDesc* table) {
    return new (std::nothrow) CSExprNodeTC(current_, table);
}
CSExprNode* CSExprGen::NewContinue(CSExprNode* operand) {
    return new (std::nothrow) CSExprNodeContinue(current_, operand);
}

namespace {
// CSExprGen has a protected destructor, so a static instance needs a derived class.
class CommonGenerator final : public CSExprGen {};
} // namespace

CSExprGen& CommonExprGen() {
    static CommonGenerator generator;
    return generator;
}

CSExprGen* GetExprGen(CSExpr* expression, TableDesc* table) {
    auto* holder = static_cast<GeneratorHolder*>(DriverOf(table->db)->exprGenHolder);
    // A driver without its own generator gets the common one. Either is shared, so the current
    // expression set here holds only until another expression is built or copied with it.
    auto* generator =
        holder && holder->exprGen ? static_cast<CSExprGen*>(holder->exprGen) : &CommonExprGen();
    generator->SetCurrent(expression);
    return generator;
}

// ---- Expressions ----

CSExpr::CSExpr(TableDesc* table, const void* canonical, CSExprGen* generator, DBIResult* error)
    : table_(table), desc_(table->desc), generator_(generator) {
    *error = DBIERR_NONE;
    generator_->SetCurrent(this);
    if (!canonical) {
        *error = DBIERR_INVALIDPARAM;
        return;
    }
    buffer_ = static_cast<const std::uint8_t*>(canonical);
    // The total size as the buffer states it. BuildTree's bounds rest on this number, so the
    // caller must supply at least that many bytes.
    size_ = Word(buffer_ + 2);
    root_ = BuildTree(0, 0, error);
    if (*error && root_) {
        delete root_;
        root_ = nullptr;
    }
}

CSExpr::CSExpr(const CSExpr& other, CSExprGen* generator, DBIResult* error)
    : table_(other.table_), desc_(other.desc_), generator_(generator), buffer_(other.buffer_),
      size_(other.size_) {
    *error = DBIERR_NONE;
    generator_->SetCurrent(this);
    // The copy gets its own nodes but shares the canonical buffer, which therefore has to outlive
    // both trees.
    root_ = other.root_ ? CopyTree(other.root_, error) : nullptr;
    if (*error && root_) {
        delete root_;
        root_ = nullptr;
    }
}

CSExprNode* CSExpr::BuildTree(std::uint16_t offset, std::uint32_t depth, DBIResult* error) {
    if (*error) return nullptr;
    const std::uint16_t nodes = Word(buffer_ + 6), literals = Word(buffer_ + 8);
    // Node offsets count from the start of the node area. The sum is made in 32 bits, since 65000
    // + 1000 would wrap in 16 and pass the bounds check.
    const std::uint32_t at = static_cast<std::uint32_t>(nodes) + offset;
    // Sixteen bytes cover the longest node, the compare node, whose last word is at 14. A node
    // area starting below 10 would overlap the header words read above.
    if (depth > kMostDepth || at + 16 > size_ || nodes < 10 || literals > size_) {
        *error = DBIERR_NOTSUPPORTED;
        return nullptr;
    }
    const std::uint8_t* node = buffer_ + at;
    const std::uint32_t nodeClass = Long(node), op = MapOperator(Long(node + 4));
    // Answers null when the range leaves the buffer, so callers must test the result before
    // reading.
    auto literal = [&](std::uint16_t at, std::uint16_t length) -> const std::uint8_t* {
        if (static_cast<std::uint32_t>(literals) + at + length > size_) return nullptr;
        return buffer_ + literals + at;
    };
    CSExprNode* built = nullptr;
    CSExprNode* a = nullptr;
    CSExprNode* b = nullptr;
    switch (nodeClass) {
    case 1:
        a = BuildTree(Word(node + 8), depth + 1, error);
        if (!*error) built = generator_->NewUnary(a, op);
        break;
    case 2:
        a = BuildTree(Word(node + 8), depth + 1, error);
        // If the left side failed, this returns at once because error is already set, and the
        // cleanup below frees whatever was built.
        b = BuildTree(Word(node + 10), depth + 1, error);
        if (!*error) built = generator_->NewBinary(b, a, op);
        break;
    case 3: {
        // The word is signed and gets extended: 0xFFFF becomes 0xFFFFFFFF, not 65535.
        const auto extra = static_cast<std::uint32_t>(static_cast<std::int16_t>(Word(node + 8)));
        a = BuildTree(Word(node + 12), depth + 1, error);
        b = BuildTree(Word(node + 14), depth + 1, error);
        if (!*error) built = generator_->NewCompare(b, a, extra, op);
        break;
    }
    case 4: {
        const std::uint8_t* name = literal(Word(node + 10), 1);
        char text[DBI_NAME_LEN] = {};
        if (name) {
            const std::size_t room = static_cast<std::size_t>(size_ - (name - buffer_));
            std::size_t n = 0;
            // Stops at the name's end, at the buffer's end or with one byte left in text, which
            // stays zero as the terminator.
            while (n < room && n + 1 < sizeof text && name[n])
                text[n] = static_cast<char>(name[n]), ++n;
        }
        DBIResult found = DBIERR_NONE;
        const FLDDesc* field = FindFieldDesc(text, Word(node + 8), table_, &found);
        built = generator_->NewField(field);
        // Set after the node is made, so a failed lookup reaches the last check below, which
        // deletes the node.
        if (found) *error = found;
        break;
    }
    case 5: {
        const std::uint16_t type = Word(node + 8), length = Word(node + 10);
        const std::uint8_t* value = literal(Word(node + 12), length);
        if (!value) {
            *error = DBIERR_NOTSUPPORTED;
            break;
        }
        // NewConst looks for the terminator without regard to the stated length, so it has to be
        // found before the buffer ends.
        if (type == FLD_ZSTRING && !std::memchr(value, 0, size_ - (value - buffer_))) {
            *error = DBIERR_NOTSUPPORTED; // a text without its end
            break;
        }
        built = generator_->NewConst(value, length, type);
        break;
    }
    case 6:
        built = generator_->NewTuple(table_);
        break;
    case 7:
        a = BuildTree(Word(node + 8), depth + 1, error);
        if (!*error) built = generator_->NewContinue(a);
        break;
    default:
        *error = DBIERR_NOTSUPPORTED;
        break;
    }
    // No node took over a and b here, so they are freed one by one. If no error is set, the
    // generator returned null for lack of memory.
    if (!built) {
        delete a;
        delete b;
        if (!*error) *error = DBIERR_NOMEMORY;
        return nullptr;
    }
    if (*error) {
        // The node owns its operands by now; deleting a and b as well would free them twice.
        delete built;
        return nullptr;
    }
    return built;
}

// Needs no depth limit of its own, because the source tree goes back to BuildTree, which bounds
// the nesting. A failed subtree leaves null and sets error, and each level above frees its
// finished half.
CSExprNode* CSExpr::CopyTree(CSExprNode* node, DBIResult* error) {
    if (*error || !node) return nullptr;
    CSExprNode* built = nullptr;
    CSExprNode* a = nullptr;
    CSExprNode* b = nullptr;
    switch (node->Kind()) {
    case kNodeTable:
        built = generator_->NewTuple(static_cast<CSExprNodeTC*>(node)->Table());
        break;
    case kNodeUnary: {
        auto* u = static_cast<CSExprNodeUnary*>(node);
        a = CopyTree(u->Operand(), error);
        if (!*error) built = generator_->NewUnary(a, u->Op());
        break;
    }
    case kNodeBinary:
    case kNodeCompare: {
        auto* n = static_cast<CSExprNodeBinary*>(node);
        a = CopyTree(n->Left(), error);
        b = CopyTree(n->Right(), error);
        if (*error) break;
        built = node->Kind() == kNodeBinary
                    ? generator_->NewBinary(b, a, n->Op())
                    : generator_->NewCompare(b, a, static_cast<CSExprNodeCompare*>(node)->Extra(),
                                             n->Op());
        break;
    }
    case kNodeConst: {
        auto* c = static_cast<CSExprNodeConst*>(node);
        // Passes the value pointer, length and type only. A converted buffer stays with the source
        // node, so each tree frees its own.
        built = generator_->NewConst(c->Value(), c->Desc().field.length, c->Desc().field.type);
        break;
    }
    case kNodeField:
        built = generator_->NewField(&static_cast<CSExprNodeField*>(node)->Field());
        break;
    case kNodeContinue:
        a = CopyTree(static_cast<CSExprNodeContinue*>(node)->Operand(), error);
        if (!*error) built = generator_->NewContinue(a);
        break;
    default:
        *error = DBIERR_NOTSUPPORTED;
        break;
    }
    if (!built) {
        delete a;
        delete b;
        if (!*error) *error = DBIERR_NOMEMORY;
    }
    return built;
}

} // namespace sqldrv
