// Name tables: QObjSymbTab maps names to objects of the compiler, ignoring ASCII case.
#pragma once

#include <cstdint>

#include "qalloc.h"
#include "qset.h"
#include "qtext.h"

namespace sqlengine {

// One name of a table and the object it stands for; the entry owns the name, not the object.
class QSymbTabEntry : public QAllocated {
public:
    QSymbTabEntry(const QText& name, void* object) : name_(name), object_(object) {}
    const QText& Name() const { return name_; }
    void* Object() const { return object_; }

private:
    QText name_;
    void* object_;
};

// The entries of a table, in insertion order.
class QSymbTabEntryList : public QSet {};

class QObjSymbTab : public QAllocated {
public:
    QObjSymbTab();
    ~QObjSymbTab();
    QObjSymbTab(const QObjSymbTab&) = delete;
    QObjSymbTab& operator=(const QObjSymbTab&) = delete;

    // The object of the first entry whose name equals the given one ignoring the case of a-z;
    // null when there is none.
    void* Lookup(const QText& name);
    // Appends an entry with a copy of the name; a name may be added twice.
    void Add(void* object, const QText& name);

private:
    QSymbTabEntryList entries_; // held in the table: every table expression has one
};

} // namespace sqlengine
