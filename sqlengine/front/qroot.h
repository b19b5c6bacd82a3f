// The root table expression of a statement: what the answer's properties are read from. The
// compiler and planning fill it; the statement owns it.
#pragma once

#include <cstdint>

#include "qalloc.h"
#include "qtext.h"
#include "ulmex_abi.h"

namespace sqlengine {

class QRootTableExpr : public QAllocated {
public:
    QRootTableExpr() = default;
    ~QRootTableExpr();
    QRootTableExpr(const QRootTableExpr&) = delete;
    QRootTableExpr& operator=(const QRootTableExpr&) = delete;

    // Keeps a copy of the statement text.
    void SetText(const char* text);
    // Replaces the ORDER BY list by the field numbers of a list ended by 0 (0x8000: descending).
    void SetOrderBy(const std::uint16_t* items, std::uint16_t count);

    std::uint16_t answerFieldCount = 0;
    FLDDesc* physicalFields = nullptr; // owned, answerFieldCount entries
    FLDDesc* logicalFields = nullptr;  // owned, answerFieldCount entries
    std::uint16_t parameterCount = 0;
    FLDDesc* parameters = nullptr; // owned: the current descriptor of each parameter
    std::uint16_t orderByCount = 0;
    std::uint16_t* orderBy = nullptr; // owned
    CURProps cursorProps{};           // of the answer cursor, cached after execution
    char langDriver[DBI_NAME_LEN] = {};
    QText* driverType = nullptr; // the root's driver type; none until compiled
    QText* text = nullptr;       // a copy of the statement text
};

} // namespace sqlengine
