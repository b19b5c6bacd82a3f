// The address-book objects over the store: entry ids, the root container with its hierarchy
// table, book containers with their contents tables, and entries.
#pragma once

#include <memory>
#include <string>

#include "store.h"

namespace mapistub {

std::string ContainerEntryId(const Book& book);
std::string EntryEntryId(const Book& book, const Entry& entry);

struct IdRef {
    enum Kind {
        kMalformed,
        kUnknownProvider,
        kContainer,
        kItem,
        kTemplate,
        kNothing
    } kind = kMalformed;
    Book* book = nullptr;
    Entry* entry = nullptr;
};
IdRef ResolveEntryId(const Store& store, ULONG cb, const ENTRYID* eid);

// The HRESULT for an id that opens nothing.
HRESULT UnopenableId(IdRef::Kind kind);

// Builds the default view of every book once per store, so that opening a book later does
// not grow with its size.
void PrepareBookViews(const std::shared_ptr<Store>& store);

// The root container of the profile's hierarchy.
IABContainer* NewRootContainer(std::shared_ptr<Store> store, const std::string& profile);
// Opens a book or an entry an id resolved to, with an interface among those it answers.
HRESULT OpenResolved(const std::shared_ptr<Store>& store, const IdRef& ref, LPCIID iid, ULONG* type,
                     LPUNKNOWN* out);

} // namespace mapistub
