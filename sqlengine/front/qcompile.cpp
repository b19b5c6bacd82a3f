#include "qcompile.h"

#include "qcodes.h"
#include "qerror.h"
#include "qstrutil.h"

namespace sqlengine {

// The statement compiler is not part of the engine yet: every tree is refused as a construct
// it does not support.
void CompileStatement(QStatement* statement, ParseNode*) {
    RaiseStatementError(statement, 1, nullptr, DBIERR_NOTSUPPORTED, QCTX_UNSUPPORTED);
}

// Execution is not part of the engine yet: a statement reaching it is refused.
void ExecuteStatement(QStatement*) {
    Raise(DBIERR_NOTSUPPORTED);
}

namespace {

// The position of the parameter a descriptor names: by name (case-blind), or by its place.
bool FindParameter(const QRootTableExpr& root, const FLDDesc& descriptor, std::uint16_t place) {
    if (descriptor.name[0] == '\0') return place < root.parameterCount;
    for (std::uint16_t i = 0; i < root.parameterCount; ++i) {
        if (EqualNoCase(root.parameters[i].name, descriptor.name) == 0) return true;
    }
    return false;
}

} // namespace

// A descriptor that names no parameter is refused with 0x2208; storing bound values belongs
// to execution, which is not part of the engine yet.
void BindParams(QStatement* statement, const void*, const FLDDesc* descriptors,
                std::uint16_t count) {
    if (count > 0 && descriptors == nullptr) Raise(DBIERR_INVALIDPARAM);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (!FindParameter(*statement->root, descriptors[i], i)) Raise(DBIERR_OBJNOTFOUND);
    }
    if (count > 0) Raise(DBIERR_NOTSUPPORTED);
}

} // namespace sqlengine
