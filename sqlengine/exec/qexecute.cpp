#include "qexecute.h"

#include "qerror.h"
#include "qstatement.h"
#include "qstrutil.h"

namespace sqlengine {

void ExecuteStatement(QStatement*) {
    Raise(DBIERR_NOTSUPPORTED);
}

namespace {

// Whether a descriptor names a parameter: by name (case-blind), or by its place.
bool FindParameter(const QStatement& statement, const FLDDesc& descriptor, std::uint16_t place) {
    const QSet& variables = *statement.root->variables;
    if (descriptor.name[0] == '\0') return place < variables.Count();
    for (std::uint16_t i = 0; i < variables.Count(); ++i) {
        const QText* name = static_cast<const QVariable*>(variables.At(i))->name;
        if (name != nullptr && EqualNoCase(name->Chars(), descriptor.name) == 0) return true;
    }
    return false;
}

} // namespace

void BindParams(QStatement* statement, const void*, const FLDDesc* descriptors,
                std::uint16_t count) {
    if (count > 0 && descriptors == nullptr) Raise(DBIERR_INVALIDPARAM);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (!FindParameter(*statement, descriptors[i], i)) Raise(DBIERR_OBJNOTFOUND);
    }
    if (count > 0) Raise(DBIERR_NOTSUPPORTED);
}

} // namespace sqlengine
