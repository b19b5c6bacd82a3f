// The text form of a store: fixtures that seed a store, the records of its files, and the
// parser that reads both.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store.h"

namespace mapistub {

// Parses one property value of the given type; false on a malformed value.
bool ParseValue(ULONG tag, const std::string& text, Prop& out);
std::string FormatValue(const Prop& value);
// Parses indented property lines ("    <tag> <value>") into props, ascending tag, a later line
// of the same id replacing an earlier one. Answers "" or an error text.
std::string ParsePropertyLines(const char* text, size_t size, std::vector<Prop>& props);

// The listed entries a snapshot wrote in its book's default order, right after its "order"
// record; `locale` is the locale whose collation ordered names (0 for creation order).
struct DeclaredOrder {
    std::vector<EntryPtr> entries;
    ULONG locale = 0;
    bool byName = false;
};

// Applies fixture or store-file text to the store. With `lazy`, the property lines of entries
// are kept unparsed in `text` (see Entry::SetLines). `orders`, when given, receives the order
// each book's snapshot declared, by book key. Answers "" or an error text.
std::string LoadRecords(Store& store, std::shared_ptr<const std::string> text, bool lazy,
                        std::map<std::string, DeclaredOrder>* orders = nullptr);

// The catalogue's lines: profiles, services, book declarations, extra rows, counters.
std::vector<std::string> CatalogLines(const Store& store);
// The catalogue line that declares a book.
std::string BookDeclaration(const Book& book);
std::string QuotedText(const std::string& text);

// A book file's lines: its named properties, entries (listed ones in the book's default order)
// and memberships.
std::vector<std::string> BookLines(const Book& book);
// The record of one entry with its property lines; of a group's whole membership list.
void EntryLines(const Book& book, const Entry& entry, std::vector<std::string>& lines);
void MembersLines(const Book& book, ULONG group, std::vector<std::string>& lines);

// The fixture used when a store directory is empty and none is named.
const char* DefaultFixture();

} // namespace mapistub
