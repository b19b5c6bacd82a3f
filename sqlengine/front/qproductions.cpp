// What the productions of the grammar do besides making nodes.
#include <cstdint>

#include "qcodes.h"
#include "qgrammar.h"
#include "qlexer.h"
#include "qparseerr.h"
#include "qtokens.h"

namespace sqlengine::grammar {

namespace {

struct GrammarState {
    QFieldNode* field = nullptr;    // the field being described
    ParseNode* column = nullptr;    // the column being defined
    const char* mark = nullptr;     // the text-capture mark
    bool logFileClauseSeen = false; // in the database statement being read
};
thread_local GrammarState grammarState;

QFieldNode& Field() {
    if (grammarState.field == nullptr) RaiseParseError(DBIERR_INTERNAL);
    return *grammarState.field;
}

QSavedString* Saved(NodeValue value) {
    return reinterpret_cast<QSavedString*>(value);
}

NodeValue SaveSpan(const char* from, const char* to) {
    if (from == nullptr || to < from) return ValueOf(SaveString(0, ""));
    return ValueOf(SaveString(static_cast<std::uint32_t>(to - from), from));
}

struct ComparisonRow {
    int token;
    NodeKind kind;           // of a comparison
    NodeKind quantifiedKind; // of the operator node of ANY, SOME and ALL
    bool negated;            // the operator node of ANY, SOME and ALL stands under a NOT
};

constexpr ComparisonRow kComparisons[] = {
    {'=', NodeKind::kEq, NodeKind::kEq, false},
    {'<', NodeKind::kLt, NodeKind::kLt, false},
    {'>', NodeKind::kGt, NodeKind::kGt, false},
    {QT_GEQ, NodeKind::kGe, NodeKind::kGe, false},
    {QT_LEQ, NodeKind::kLe, NodeKind::kLe, false},
    // Not greater is <=, and as a quantified comparison NOT >; not less likewise.
    {QT_NGTR, NodeKind::kLe, NodeKind::kGt, true},
    {QT_NLSS, NodeKind::kGe, NodeKind::kLt, true},
    {QT_NEQ, NodeKind::kNe, NodeKind::kNe, false},
};

const ComparisonRow& ComparisonOf(NodeValue token) {
    for (const ComparisonRow& row : kComparisons) {
        if (static_cast<NodeValue>(row.token) == token) return row;
    }
    RaiseParseError(DBIERR_INTERNAL);
}

} // namespace

void ResetGrammarState() {
    grammarState = GrammarState{};
}

NodeValue Str(NodeValue saved) {
    return ValueOf(MakeLiteral(kQuotedForm, saved));
}
NodeValue Num(NodeValue saved) {
    return ValueOf(MakeLiteral(kNumberForm, saved));
}
NodeValue Introduced(NodeValue saved, NodeValue introducerName) {
    Saved(saved)->word = static_cast<std::uint32_t>(introducerName);
    return saved;
}

NodeValue Table(NodeValue name, NodeValue alias, NodeValue database, NodeValue quoted,
                NodeValue owner) {
    return N(NodeKind::kTable, {name, alias, database, quoted, owner});
}
NodeValue Aliased(NodeValue table, NodeValue alias) {
    AsNode(table)->children[1] = static_cast<std::uint32_t>(alias);
    return table;
}

// Nothing reads the arguments of a table reference: it is refused rather than read as
// something else.
void RefuseTableArguments(NodeValue name) {
    PostParseError({kTagCode, DBIERR_NOTSUPPORTED, kTagContext, QCTX_UNSUPPORTED, kTagText,
                    ValueOf(Saved(name)->chars)});
}

NodeKind ComparisonKind(NodeValue token) {
    return ComparisonOf(token).kind;
}
NodeValue QuantifiedComparison(NodeValue token) {
    const ComparisonRow& row = ComparisonOf(token);
    NodeValue node = N(row.quantifiedKind, {});
    return row.negated ? N(NodeKind::kNot, {node}) : node;
}

NodeValue InRange(NodeValue value, std::uint32_t maximum) {
    if (value > maximum) RaiseRangeError();
    return value;
}
NodeValue NonZero(NodeValue value) {
    if (value == 0) RaiseRangeError();
    return value;
}
NodeValue Minus(NodeValue value) {
    return static_cast<NodeValue>(-static_cast<std::int32_t>(value));
}

NodeValue StartField(const ParseNode* columnRef) {
    grammarState.field = NameNode(columnRef);
    return ValueOf(grammarState.field);
}
NodeValue StartColumn(NodeValue columnRef) {
    grammarState.column = AsNode(columnRef);
    return StartField(grammarState.column);
}
NodeValue DefinedColumn() {
    return ValueOf(grammarState.column);
}
NodeValue Computed(NodeValue expression, NodeValue text) {
    Field().flags |= 1;
    return N(NodeKind::kComputedBy, {expression, text});
}
NodeValue Check(NodeValue condition, NodeValue text, bool checkOption) {
    NodeValue name = ValueOf(SaveString(0, ""));
    if (checkOption) return N(NodeKind::kCheck, {name, 0, 0, 0, 0, 0, 0, 0, 0});
    return N(NodeKind::kCheck, {name, 0, 0, 0, condition, 0, text, 0, 0});
}

void Describe(FieldNodeType typeCode) {
    TypeCode(typeCode);
    Precision(static_cast<NodeValue>(kNotGiven), static_cast<NodeValue>(kNotGiven));
}
void TypeCode(FieldNodeType typeCode) {
    Field().typeCode = typeCode;
}
void TypeAndLength(FieldNodeType typeCode, NodeValue length) {
    TypeCode(typeCode);
    Field().length = static_cast<std::uint16_t>(length);
}
void National(FieldNodeType typeCode, NodeValue length) {
    TypeAndLength(typeCode, length);
    Field().flags |= 8;
}
void Precision(NodeValue precision, NodeValue scale) {
    Field().precision = static_cast<std::int32_t>(precision);
    Field().scale = static_cast<std::int32_t>(scale);
}
void PrecisionOnly(std::int32_t precision) {
    Field().precision = precision;
}
void Blob(NodeValue segmentSize, NodeValue subType) {
    TypeCode(FieldNodeType::kBlob);
    Field().precision = static_cast<std::int32_t>(segmentSize);
    Field().subType = static_cast<std::uint16_t>(subType);
}
void CharacterSet(NodeValue name) {
    Field().characterSet = Saved(name);
}
NodeValue Bounds(NodeValue bound) {
    auto value = static_cast<std::int32_t>(bound);
    return value >= 1 ? N(NodeKind::kList, {Int(1), Int(value)})
                      : N(NodeKind::kList, {Int(value), Int(1)});
}
void Dimensions(NodeValue ranges) {
    ParseNode* list = MakeList(ranges);
    ClearDepth(list);
    QFieldNode& field = Field();
    field.dimensions = list;
    field.dimensionCount = static_cast<std::uint16_t>(list->childCount / 2);
    field.elementType = field.typeCode;
}

void MarkTokenStart() {
    grammarState.mark = Lexer().tokenStart;
}
void MarkPosition() {
    grammarState.mark = Lexer().position;
}
NodeValue TextFromMark() {
    return SaveSpan(grammarState.mark, Lexer().position);
}
NodeValue ViewTextFromMark(bool lookaheadHeld) {
    const LexerState& lex = Lexer();
    if (lex.position >= lex.end) return SaveSpan(grammarState.mark, lex.end);
    // Without a lookahead the last token read is the view's own (WITH CHECK OPTION).
    return SaveSpan(grammarState.mark, lookaheadHeld ? lex.tokenStart : lex.position);
}

void ForgetLogFiles() {
    grammarState.logFileClauseSeen = false;
}
void OneLogFileClause() {
    if (grammarState.logFileClauseSeen) RaiseRangeError();
    grammarState.logFileClauseSeen = true;
}
void CheckLogFileSize(NodeValue tooSmall) {
    if (tooSmall != 0) RaiseRangeError();
}

void SyntaxError(bool lookaheadHeld) {
    ReportSyntaxError(lookaheadHeld);
}

} // namespace sqlengine::grammar
