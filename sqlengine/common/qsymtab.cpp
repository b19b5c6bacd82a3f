#include "qsymtab.h"

#include "qstrutil.h"

namespace sqlengine {

QObjSymbTab::QObjSymbTab() = default;

QObjSymbTab::~QObjSymbTab() {
    entries_.Rewind();
    while (auto* entry = static_cast<QSymbTabEntry*>(entries_.Next())) delete entry;
}

void* QObjSymbTab::Lookup(const QText& name) {
    entries_.Rewind();
    while (auto* entry = static_cast<QSymbTabEntry*>(entries_.Next())) {
        if (TextEqualNoCase(entry->Name(), name) == 0) return entry->Object();
    }
    return nullptr;
}

void QObjSymbTab::Add(void* object, const QText& name) {
    auto* entry = new QSymbTabEntry(name, object);
    try {
        entries_.Append(entry);
    } catch (...) {
        delete entry;
        throw;
    }
}

} // namespace sqlengine
