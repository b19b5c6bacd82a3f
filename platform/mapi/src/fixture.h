// The text form of a store: fixtures that seed a store, and the lines of its files.
#pragma once

#include <string>
#include <vector>

#include "store.h"

namespace mapistub {

// Parses one property value of the given type; false on a malformed value.
bool ParseValue(ULONG tag, const std::string& text, Prop& out);
std::string FormatValue(const Prop& value);

// The catalogue's lines: profiles, services, book declarations, extra rows, counters.
std::vector<std::string> CatalogLines(const Store& store);
// The catalogue line that declares a book.
std::string BookDeclaration(const Book& book);

// A book file's lines: its named properties, entries and memberships.
std::vector<std::string> BookLines(const Book& book);

// The fixture used when a store directory is empty and none is named.
const char* DefaultFixture();

} // namespace mapistub
