#include "qroot.h"

#include <cstring>

namespace sqlengine {

QRootTableExpr::~QRootTableExpr() {
    FreeMem(physicalFields);
    FreeMem(logicalFields);
    FreeMem(parameters);
    FreeMem(orderBy);
    delete driverType;
    delete text;
}

void QRootTableExpr::SetText(const char* statementText) {
    ReplaceText(text, statementText);
}

void QRootTableExpr::SetOrderBy(const std::uint16_t* items, std::uint16_t count) {
    auto* copy = static_cast<std::uint16_t*>(AllocZeroed(std::size_t{count} * sizeof *items));
    if (count > 0) std::memcpy(copy, items, count * sizeof *items);
    FreeMem(orderBy);
    orderBy = copy;
    orderByCount = count;
}

} // namespace sqlengine
