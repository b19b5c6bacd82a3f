// Name tables: QObjSymbTab maps names to objects of the compiler, ignoring ASCII case.
#pragma once

#include <cstdint>

#include "qalloc.h"
#include "qset.h"
#include "qtext.h"

namespace sqlengine {

class QSymbTabEntry : public QAllocated {
public:
    QSymbTabEntry(const QText& name, void* object) : name_(name), object_(object) {}
    const QText& Name() const { return name_; }
    void* Object() const { return object_; }

private:
    QText name_;
    void* object_;
};

class QSymbTabEntryList : public QSet {};

class QObjSymbTab : public QAllocated {
public:
    QObjSymbTab();
    ~QObjSymbTab();
    QObjSymbTab(const QObjSymbTab&) = delete;
    QObjSymbTab& operator=(const QObjSymbTab&) = delete;

    void* Lookup(const QText& name);
    void Add(void* object, const QText& name);

private:
    QSymbTabEntryList* entries_;
};

} // namespace sqlengine
