// Type rules and type resolution. Typing runs in two passes over an expression tree: bottom up,
// each node computes its candidate types (QTypeExpr) from its operands' by the rule tables;
// top down, the root chooses one and hands each operand the type the choice was made from. The
// candidates of one run live once each in the run (QTypeRun) and compare by identity; what
// survives a run is each node's result and its typed flag. The candidates of literals,
// parameters and casts, and the conversion of literals, are the literal typing module's.
#pragma once

#include <cstdint>

#include "qalloc.h"
#include "qscalar.h"
#include "qset.h"

namespace sqlengine {

// One candidate type.
class QTypeExpr : public QAllocated {
public:
    enum Tag : std::uint32_t {
        kOwn = 0,          // a leaf's own type, or a cast's target
        kSelectColumn = 1, // the column type of a nested SELECT over its own type
        kThreeOperand = 3, // made by the three-operand rule
        kRule = 4,         // made by a binary or unary rule
    };

    // A candidate over a type that outlives the typing run (a field's value, a literal's value,
    // a shared shape), with an operand list of the run's (none for tag 0).
    QTypeExpr(Tag tag, const QScalar& type, QSet* operands);
    // A candidate over a type it owns from then on, with an operand list of the run's.
    QTypeExpr(Tag tag, QScalar* ownedType, QSet* operands);
    // Destroys an owned type.
    ~QTypeExpr();
    QTypeExpr(const QTypeExpr&) = delete;
    QTypeExpr& operator=(const QTypeExpr&) = delete;

    // Operand i's candidate.
    QTypeExpr* Operand(std::uint16_t index) const {
        return operands != nullptr ? static_cast<QTypeExpr*>(operands->At(index)) : nullptr;
    }

    Tag tag;
    // Typing makes several candidates per node: most refer to a value that outlives the run
    // rather than hold a copy.
    const QScalar& type;
    QSet* operands = nullptr;

private:
    QScalar* ownedType_ = nullptr;
};

// The candidates of one typing run, each held once (none strictly equal to another), and its
// nodes' candidate lists, until the run ends: the first few in the run itself (a lookup's
// condition makes six candidates and four lists), further ones in blocks of their own.
class QTypeRun {
public:
    // Leaves the slots as they are (out of line, so that a value-initialised run does not
    // clear them first).
    QTypeRun();
    // Destroys every candidate and list.
    ~QTypeRun();
    QTypeRun(const QTypeRun&) = delete;
    QTypeRun& operator=(const QTypeRun&) = delete;

    // The held candidate strictly equal to one made from the arguments (which is then destroyed
    // with the owned type it took), or the new one, held from then on. An owned type (or null)
    // is the one the candidate refers to and destroys; the operands (or null) are a list of the
    // run's.
    QTypeExpr* Intern(QTypeExpr::Tag tag, const QScalar& type, QScalar* ownedType, QSet* operands);
    // A new empty list (a node's candidates or a candidate's operands), which lives as long
    // as the run.
    QSet* NewList();
    // A new list of the one candidate, which lives as long as the run.
    QSet* List(QTypeExpr* candidate);

private:
    static constexpr std::uint16_t kInPlace = 16;
    static constexpr std::uint16_t kInPlaceLists = 16;

    // The held candidate strictly equal to the new one, or null.
    QTypeExpr* Find(const QTypeExpr& made);
    // The in-place slot of that index (a candidate once made there).
    QTypeExpr* InPlace(std::uint16_t index) {
        return reinterpret_cast<QTypeExpr*>(inPlace_) + index;
    }

    alignas(QTypeExpr) unsigned char inPlace_[kInPlace * sizeof(QTypeExpr)];
    alignas(QSet) unsigned char inPlaceLists_[kInPlaceLists * sizeof(QSet)];
    std::uint16_t inPlaceUsed_ = 0;
    std::uint16_t inPlaceListsUsed_ = 0;
    QSet more_;      // the candidates beyond the in-place ones, each a block
    QSet moreLists_; // the lists beyond the in-place ones, each a block
};

// 1 when the candidates have the same tag, equal types (type codes under the loose mode 1; also
// the shapes under the strict mode 0) and the same operand candidates in order, else 0.
int SameTypeExpr(const QTypeExpr& a, int loose, const QTypeExpr& b);
// The run's candidate strictly equal to one made from the arguments (the new one destroyed), or
// the new one, which the run holds from then on; the operands are a list of the run's. It holds
// a copy of the type.
QTypeExpr* InternTypeExpr(QTypeRun* work, QSet* operands, const QScalar& type, QTypeExpr::Tag tag);
// The same over a type that outlives the run, which the candidate refers to.
QTypeExpr* InternSharedTypeExpr(QTypeRun* work, QSet* operands, const QScalar& type,
                                QTypeExpr::Tag tag);
// The same over a type the new candidate takes (destroyed when it is not kept).
QTypeExpr* InternOwnedTypeExpr(QTypeRun* work, QSet* operands, QScalar* type, QTypeExpr::Tag tag);

// The candidates of a literal text (the NULL literal passes every test) and of a parameter
// whose type is not known, interned in the run: a new list of the run's.
QSet* TextLiteralTypes(std::uint32_t nullLiteral, std::uint16_t length, const char* text,
                       QTypeRun* work);
QSet* ParameterTypes(QTypeRun* work);

// Tests on a literal's text: whether it can be read as a number (digits and points after an
// optional "-"), an INT32 (1 to 9 characters), an INT16 (at most 5 characters), or, by the
// engine's translation under the literal formats, a TIMESTAMP, a DATE (not 0) or a TIME.
int IsNumberText(std::uint16_t length, const char* text);
int IsIntegerText(std::uint16_t length, const char* text);
int IsSmallIntText(std::uint16_t length, const char* text);
int IsTimestampText(std::uint16_t length, const char* text);
int IsDateText(std::uint16_t length, const char* text);
int IsTimeText(std::uint16_t length, const char* text);

// The engine core's date, time and number formats replaced by the fixed literal formats ("/"
// between date parts, ":" between time parts, "." as decimal point) for the scope's lifetime.
class LiteralFormats {
public:
    LiteralFormats();
    ~LiteralFormats();
    LiteralFormats(const LiteralFormats&) = delete;
    LiteralFormats& operator=(const LiteralFormats&) = delete;

private:
    FMTDate date_{};
    FMTTime time_{};
    FMTNumber number_{};
};

} // namespace sqlengine
