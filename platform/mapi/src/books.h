// The address-book objects over the store: entry ids and their resolution, the root container
// with its hierarchy table, book containers with their contents tables and the personal-book
// provider's interfaces, and entries.
#pragma once

#include <memory>
#include <string>

#include "store.h"

namespace mapistub {

struct IdRef {
    enum Kind {
        kMalformed,
        kUnknownProvider,
        kContainer,
        kItem,
        kTemplate,
        kBookTemplate,
        kNothing
    } kind = kMalformed;
    Book* book = nullptr;
    EntryPtr entry;
    ULONG kindWord = 0; // the kind the id names: 6, 4 or 2 (mail users of generic books: 6)
};
// What an entry id names: a book, an entry, a default template (of the first book of its
// provider), the 108-byte book template, nothing, or why it names nothing.
IdRef ResolveEntryId(const Store& store, ULONG cb, const ENTRYID* eid);

// The HRESULT for an id that opens nothing.
HRESULT UnopenableId(IdRef::Kind kind);

// The root container of the profile's hierarchy.
IABContainer* NewRootContainer(std::shared_ptr<Store> store, const std::string& profile);
// Opens a book or an entry an id resolved to, with an interface among those it answers; books
// created through it join the profile's hierarchy.
HRESULT OpenResolved(const std::shared_ptr<Store>& store, const std::string& profile,
                     const IdRef& ref, LPCIID iid, ULONG* type, LPUNKNOWN* out);

} // namespace mapistub
