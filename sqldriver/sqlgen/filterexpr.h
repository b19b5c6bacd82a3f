// Filter expressions to SQL: an engine filter in its canonical format becomes a tree of filter
// nodes that says whether the whole condition can be written as server SQL or evaluated by the
// local filter program, and writes itself as SQL text whose constants are markers, bound as
// statement parameters in the order they were written.
#pragma once

#include <cstdint>

#include "sqlbuild.h"
#include "statement.h"

namespace sqldrv {

class CSExpr;

// Capabilities.
inline constexpr std::uint16_t kCapableLocal = 1;
inline constexpr std::uint16_t kCapableServer = 2;

// Node kinds.
inline constexpr std::uint32_t kNodeBase = 0;
inline constexpr std::uint32_t kNodeTable = 1;
inline constexpr std::uint32_t kNodeUnary = 2;
inline constexpr std::uint32_t kNodeBinary = 3;
inline constexpr std::uint32_t kNodeCompare = 4;
inline constexpr std::uint32_t kNodeConst = 5;
inline constexpr std::uint32_t kNodeField = 6;
inline constexpr std::uint32_t kNodeContinue = 7;

// Node operators: unary 1 is null, 2 is not null, 3 not, 4 minus; binary and compare 1 to 15
// the texts " = " ... "," (0 "<UNKNOWN>").
inline constexpr std::uint32_t kOpIsNull = 1;
inline constexpr std::uint32_t kOpNotNull = 2;
inline constexpr std::uint32_t kOpNot = 3;
inline constexpr std::uint32_t kOpMinus = 4;

class CSExprNode {
public:
    explicit CSExprNode(CSExpr* owner) : owner_(owner) {}
    virtual ~CSExprNode() = default;
    CSExprNode(const CSExprNode&) = delete;
    CSExprNode& operator=(const CSExprNode&) = delete;

    virtual std::uint32_t Kind() const { return kNodeBase; } // 1
    virtual DBIResult WriteSql(SqlBuildContext* context);    // 2
    virtual DBIResult BindParams(QStmt* statement);          // 3
    virtual std::int32_t IsCapable(std::uint16_t bit);       // 5
    virtual std::uint16_t ResultType() { return type_; }     // 6
    // Slot 7 of binary and compare nodes and of constants.
    virtual DBIResult BindType(std::uint32_t flag, std::uint16_t length, std::uint16_t type);

    // A child asked for a capability once; the answer is kept.
    std::int32_t Capable(std::uint16_t bit);
    std::uint16_t Error() const { return error_; }

protected:
    CSExpr* owner_;
    std::uint16_t type_ = 0;
    std::uint16_t asked_ = 0;
    std::uint16_t capable_ = 0;
    std::uint16_t error_ = 0;
};

class CSExprNodeTC : public CSExprNode {
public:
    CSExprNodeTC(CSExpr* owner, TableDesc* table) : CSExprNode(owner), table_(table) {}
    std::uint32_t Kind() const override { return kNodeTable; }
    DBIResult WriteSql(SqlBuildContext*) override { return DBIERR_NONE; }
    DBIResult BindParams(QStmt*) override { return DBIERR_NONE; }
    std::int32_t IsCapable(std::uint16_t) override { return 1; }
    TableDesc* Table() const { return table_; }

private:
    TableDesc* table_;
};

class CSExprNodeUnary : public CSExprNode {
public:
    CSExprNodeUnary(CSExpr* owner, CSExprNode* operand, std::uint32_t op)
        : CSExprNode(owner), op_(op), operand_(operand) {}
    ~CSExprNodeUnary() override { delete operand_; }
    std::uint32_t Kind() const override { return kNodeUnary; }
    DBIResult WriteSql(SqlBuildContext* context) override;
    DBIResult BindParams(QStmt* statement) override { return operand_->BindParams(statement); }
    std::int32_t IsCapable(std::uint16_t bit) override;
    std::uint16_t ResultType() override;
    std::uint32_t Op() const { return op_; }
    CSExprNode* Operand() const { return operand_; }

private:
    std::uint32_t op_;
    CSExprNode* operand_;
};

class CSExprNodeBinary : public CSExprNode {
public:
    CSExprNodeBinary(CSExpr* owner, CSExprNode* left, CSExprNode* right, std::uint32_t op)
        : CSExprNode(owner), op_(op), left_(left), right_(right) {}
    ~CSExprNodeBinary() override {
        delete left_;
        delete right_;
    }
    std::uint32_t Kind() const override { return kNodeBinary; }
    DBIResult WriteSql(SqlBuildContext* context) override;
    DBIResult BindParams(QStmt* statement) override;
    std::int32_t IsCapable(std::uint16_t bit) override;
    std::uint16_t ResultType() override;
    // A constant compared with a field of the given native type takes that type.
    DBIResult BindType(std::uint32_t flag, std::uint16_t length, std::uint16_t type) override;
    std::uint32_t Op() const { return op_; }
    CSExprNode* Left() const { return left_; }
    CSExprNode* Right() const { return right_; }

protected:
    std::uint32_t op_;
    CSExprNode* left_;
    CSExprNode* right_;
};

class CSExprNodeCompare : public CSExprNodeBinary {
public:
    CSExprNodeCompare(CSExpr* owner, CSExprNode* left, CSExprNode* right, std::uint32_t op,
                      std::uint32_t extra)
        : CSExprNodeBinary(owner, left, right, op), extra_(extra) {}
    std::uint32_t Kind() const override { return kNodeCompare; }
    DBIResult WriteSql(SqlBuildContext*) override { return DBIERR_BADMODE; }
    DBIResult BindParams(QStmt*) override { return DBIERR_BADMODE; }
    std::int32_t IsCapable(std::uint16_t bit) override;
    std::uint32_t Extra() const { return extra_; }

private:
    std::uint32_t extra_;
};

class CSExprNodeConst : public CSExprNode {
public:
    CSExprNodeConst(CSExpr* owner, const void* value, std::uint16_t length, std::uint16_t type);
    ~CSExprNodeConst() override { _OsFree(desc_.buffer); }
    std::uint32_t Kind() const override { return kNodeConst; }
    DBIResult WriteSql(SqlBuildContext* context) override;
    DBIResult BindParams(QStmt* statement) override;
    std::int32_t IsCapable(std::uint16_t bit) override;
    std::uint16_t ResultType() override { return desc_.field.type; }
    // Takes a field's native type: its length, and units of the length (less one with flag).
    DBIResult BindType(std::uint32_t flag, std::uint16_t length, std::uint16_t type) override;
    const LPFLDDesc& Desc() const { return desc_; }
    const void* Value() const { return value_; }

private:
    LPFLDDesc desc_;
    const void* value_;
    std::uint32_t rebind_ = 0;
};

class CSExprNodeField : public CSExprNode {
public:
    CSExprNodeField(CSExpr* owner, const FLDDesc* field);
    std::uint32_t Kind() const override { return kNodeField; }
    DBIResult WriteSql(SqlBuildContext* context) override;
    DBIResult BindParams(QStmt*) override { return DBIERR_NONE; }
    std::int32_t IsCapable(std::uint16_t bit) override;
    std::uint16_t ResultType() override { return field_.type; }
    const FLDDesc& Field() const { return field_; }

private:
    FLDDesc field_;
};

class CSExprNodeContinue : public CSExprNode {
public:
    CSExprNodeContinue(CSExpr* owner, CSExprNode* operand) : CSExprNode(owner), operand_(operand) {}
    ~CSExprNodeContinue() override { delete operand_; }
    std::uint32_t Kind() const override { return kNodeContinue; }
    std::int32_t IsCapable(std::uint16_t bit) override;
    std::uint16_t ResultType() override { return operand_->ResultType(); }
    CSExprNode* Operand() const { return operand_; }

private:
    CSExprNode* operand_;
};

// The node factory; one static instance per driver, reached through the driver object's
// generator holder. Each slot answers the new node, or null without memory.
class CSExprGen {
public:
    virtual CSExprNode* NewUnary(CSExprNode* operand, std::uint32_t op);
    virtual CSExprNode* NewBinary(CSExprNode* right, CSExprNode* left, std::uint32_t op);
    virtual CSExprNode* NewCompare(CSExprNode* right, CSExprNode* left, std::uint32_t extra,
                                   std::uint32_t op);
    virtual CSExprNode* NewField(const FLDDesc* field);
    virtual CSExprNode* NewConst(const void* value, std::uint16_t length, std::uint16_t type);
    virtual CSExprNode* NewTuple(TableDesc* table);
    virtual CSExprNode* NewContinue(CSExprNode* operand);

    void SetCurrent(CSExpr* expression) { current_ = expression; }
    CSExpr* Current() const { return current_; }

protected:
    ~CSExprGen() = default;
    CSExpr* current_ = nullptr;
};

// The generator the framework's dialects share.
CSExprGen& CommonExprGen();

// One filter's tree over a canonical filter buffer, which must outlive it (the constants point
// into its literal area).
class CSExpr {
public:
    // *error receives the first failure: 0x3001 an unsupported node class or a malformed buffer,
    // 0x2208 a field the table lacks, 0x2501.
    CSExpr(TableDesc* table, const void* canonical, CSExprGen* generator, DBIResult* error);
    // A tree equal to another's.
    CSExpr(const CSExpr& other, CSExprGen* generator, DBIResult* error);
    ~CSExpr() { delete root_; }
    CSExpr& operator=(const CSExpr&) = delete;

    CSExprNode* Root() const { return root_; }
    TableDesc* Table() const { return table_; }
    DRVDesc* Desc() const { return desc_; }

private:
    CSExprNode* BuildTree(std::uint16_t node, std::uint32_t depth, DBIResult* error);
    CSExprNode* CopyTree(CSExprNode* node, DBIResult* error);

    TableDesc* table_;
    DRVDesc* desc_;
    CSExprGen* generator_;
    const std::uint8_t* buffer_ = nullptr;
    std::uint16_t size_ = 0;
    CSExprNode* root_ = nullptr;
};

// The database's driver's generator, with the expression as its current one.
CSExprGen* GetExprGen(CSExpr* expression, TableDesc* table);

} // namespace sqldrv
