// SQL-generation support: what the query-tree generator asks of the dialect (operator texts,
// outer joins, LIKE, date arithmetic, constants, names, features) through one dispatch over the
// slots of SQLG_Supp, whose base behaviour every dialect keeps unless it replaces a slot.
#pragma once

#include <cstdint>

#include "driver.h"

namespace sqldrv {

// Text slots write at most this many bytes with their terminator.
inline constexpr std::size_t kSqlgTextMax = 1024;

// A generator expression: its value class (0 number, 1 character, 2 boolean, 3 and 4 date and
// time) and its text.
struct SqlgExpr {
    std::uint32_t type;
    char* text;
};

class SQLG_Supp { // NOLINT(readability-identifier-naming): the drivers' class name
public:
    virtual std::uint16_t MaxOrderByItems();                                        // 0
    virtual DBIResult OperatorText(char* buffer, std::uint16_t index);              // 1
    virtual std::uint32_t SupportsFeature(std::uint32_t zero, std::uint32_t query); // 2
    virtual std::uint16_t OuterJoinForm();                                          // 3
    virtual DBIResult BinaryExprText(SqlgExpr* result, std::uint16_t op, const SqlgExpr* right,
                                     const SqlgExpr* left); // 4
    virtual DBIResult LikeNoCaseText(SqlgExpr* result, std::uint32_t negated,
                                     const SqlgExpr* pattern, const SqlgExpr* expression,
                                     DbObj* db);                      // 5
    virtual DBIResult EscapeLikeText(char* buffer, const char* text); // 6
    virtual DBIResult EqualText(char* buffer, std::uint32_t word, const SqlgExpr* right,
                                const SqlgExpr* left);                                 // 7
    virtual DBIResult ConstantText(char* buffer, const SqlgExpr* constant, DbObj* db); // 8
    virtual DBIResult CopyNameText(char* buffer, std::uint32_t word, const char* name,
                                   DbObj* db); // 9
    virtual DBIResult NameText(char* buffer, std::uint32_t word1, std::uint32_t word2,
                               const char* name, DbObj* db);                       // 10
    virtual DBIResult EmptyText(char* buffer, std::uint16_t word);                 // 11
    virtual std::uint16_t TypeClassCode(std::uint16_t second, std::uint16_t type); // 12

protected:
    ~SQLG_Supp() = default;
};

// What the driver object's generator holder keeps.
struct GeneratorHolder {
    void* exprGen; // the dialect's filter-node factory
    SQLG_Supp* support;
};

// Answers one query of the generator through the database's driver's support object.
DBIResult QuerySqlgSupport(void* out, std::uint32_t number, const void* first, const void* second,
                           std::uint32_t query, DbObj* db);

} // namespace sqldrv
