/*
 * Turns the parse tree of a CREATE, ALTER or DROP statement into descriptors for a table, its
 * fields and its indexes and hands them to the core. ExecuteDataDefinition picks an executor by
 * the root node's kind; the table and index executors run under the parse trap, so a raise below
 * them comes back as a result code. In those executors a table item is made from the tree first,
 * then resolved to a database and a bare name, and the later steps work on that resolved item.
 * CREATE INDEX and ALTER TABLE also read the existing table, which can correct the item's driver
 * type, so type tests before and after that read may differ. Column and index names go through
 * NameRules, which converts nothing until its language driver is loaded.
 */
#include "qddl.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <cstring>
#include <string>
#include <vector>

#include "qalloc.h"
#include "qbasetable.h"
#include "qcodes.h"
#include "qerror.h"
#include "qnodes.h"
#include "qparseerr.h"
#include "qstatement.h"
#include "qstrutil.h"
#include "qsystem.h"

namespace sqlengine {

namespace {

using K = NodeKind;
using T = FieldNodeType;

constexpr std::uint32_t kDbPropDatabaseType = 0x40002;
constexpr std::uint32_t kDbPropDefaultDriver = 0x40003;
// The parse tree's mark for a precision or scale that was not written. It is kept apart from 0 so
// that TranslateFieldDescs can tell a written scale of 0, which replaces the driver's choice, from
// none at all, which leaves it.
constexpr std::int32_t kNotGiven = -899;
// The alias with its two colons and the owner with its dot count towards this too, since
// MakeTableItem measures the joined text.
constexpr std::size_t kMaxItemName = 200;  // a table item's name as written
constexpr std::size_t kMaxKeyColumn = 200; // a key column's name in CREATE INDEX
constexpr std::size_t kMaxDroppedName = 30;
// Bounds the writes into keyFields in FillKeyFields and the reads in MarkIndexesOfField; a
// seventeenth key column raises.
constexpr std::size_t kMaxKeyFields = 16;
constexpr const char* kSelvane = "SELVANE";
constexpr const char* kKorex = "KOREX";

// Children of the parse nodes read here.
const ParseNode* NodeChild(const ParseNode* node, std::uint16_t slot) {
    // A null node is accepted and gives null, so lookups can be chained and the caller decides
    // once, at the end, whether a missing child is an error.
    if (node == nullptr || slot >= node->childCount || !IsParseNode(node, slot)) return nullptr;
    return AsNode(node->children[slot]);
}
// A child slot holds either a node or a saved string, and IsParseNode tells which. Turning nodes
// away here keeps the cast below from reading a node as a string.
const QSavedString* StringChild(const ParseNode* node, std::uint16_t slot) {
    if (node == nullptr || slot >= node->childCount || node->children[slot] == 0 ||
        IsParseNode(node, slot)) {
        return nullptr;
    }
    return reinterpret_cast<const QSavedString*>(node->children[slot]);
}
// Tells that a slot is filled, not with what. Unlike the two functions above it reads the node
// without a null test, so the caller must already hold one.
bool Present(const ParseNode* node, std::uint16_t slot) {
    return slot < node->childCount && node->children[slot] != 0;
}

// The items of a list node, or the node itself as a list of one.
template <class Visit> void ForEachItem(const ParseNode* list, Visit&& visit) {
    // No list means no visits, which makes CountItems answer 0 for it.
    if (list == nullptr) return;
    if (list->kind != K::kList) {
        visit(list);
        return;
    }
    for (std::uint16_t slot = 0; slot < list->childCount; ++slot) {
        // Slots that are empty or hold a string are passed over. CountItems walks the same way, so
        // its count matches the visits of a later walk and can size arrays for it.
        if (const ParseNode* item = NodeChild(list, slot)) visit(item);
    }
}

// The column name of a column reference, as written.
const char* ColumnRefName(const ParseNode* column) {
    const QSavedString* name = StringChild(column, 1);
    // A column reference without a name is a malformed tree rather than a mistake in the
    // statement, hence the internal error.
    if (name == nullptr) RaiseParseError(DBIERR_INTERNAL);
    return name->chars;
}

// Posts the code with one context and the text it concerns, and does not come back. Switch cases
// that end in this call or in RefuseKeyword need no break for that reason.
[[noreturn]] void Refuse(DBIResult code, std::uint16_t context, const char* text) {
    PostParseError({kTagCode, code, kTagContext, context, kTagText, Word(text)});
}
[[noreturn]] void RefuseKeyword(const char* keyword) {
    Refuse(DBIERR_NOTSUPPORTED, QCTX_QUOTEDTEXT, keyword);
}

// EqualNoCase answers 0 for equal texts, as strcmp does; the comparison with 0 turns that into a
// plain yes or no.
bool SameType(const char* driverType, const char* name) {
    return EqualNoCase(driverType, name) == 0;
}

// A text property of a database; empty when the core has none.
void DatabaseText(DbObj* database, std::uint32_t property, char (&text)[DBI_NAME_LEN]) {
    std::uint16_t length = 0;
    if (DbiGetProp(database, property, text, sizeof text, &length) != DBIERR_NONE) text[0] = '\0';
    text[sizeof text - 1] = '\0';
}

// A database whose type cannot be read yields an empty text and so counts as not standard;
// language drivers are then asked of the database instead of the table.
bool IsStandard(DbObj* database) {
    char type[DBI_NAME_LEN] = {};
    DatabaseText(database, kDbPropDatabaseType, type);
    return SameType(type, "STANDARD");
}

// A directory in one spelling: forward separators, "." and ".." resolved, a trailing separator.
std::string NormalDirectory(const std::string& path) {
    // Works on the text alone and never asks the file system. "C:\data\..\tables" gives the parts
    // "C:", "data", then ".." removes "data", then "tables", and the result is "C:/tables/".
    std::vector<std::string> parts;
    std::string part;
    auto endPart = [&] {
        if (part == "..") {
            // A ".." with nothing before it to remove is dropped, so "/../x" becomes "/x/".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    };
    for (char c : path) {
        if (c == '/' || c == '\\') {
            endPart();
        } else {
            part += c;
        }
    }
    // The last part has no separator behind it in the text, so it is closed here; after a trailing
    // separator the part is empty and nothing is added.
    endPart();
    // The leading separator is put back by hand because the parts do not record it; without it
    // "/a" and the relative "a" would compare as the same directory.
    std::string out(!path.empty() && (path[0] == '/' || path[0] == '\\') ? "/" : "");
    for (const std::string& name : parts) out += name + "/";
    return out;
}

// Both arguments must come from NormalDirectory, since only the case of letters is forgiven here,
// and that on Windows alone.
bool SameDirectory(const std::string& a, const std::string& b) {
#if defined(_WIN32)
    return EqualNoCase(a.c_str(), b.c_str()) == 0;
#else
    return a == b;
#endif
}

// A name that leads into another directory than its database's is refused: a statement may make,
// change and delete tables only in the databases it names.
void CheckDirectoryPart(DbObj* database, const char* name) {
    // A bare name needs no test and ends here. The colon is searched for as well, so a drive
    // prefix without a slash is also treated as a directory part.
    const char* separator = std::strpbrk(name, "/\\:");
    if (separator == nullptr) return;
    char directory[DBI_PATH_LEN] = {};
    std::string wanted(name);
    // Keeps the text up to and including the last separator: "C:/tables/orders.db" leaves
    // "C:/tables/". The search cannot fail, because strpbrk has already found one of the same
    // characters.
    wanted.resize(wanted.find_last_of("/\\:") + 1);
    // A database that cannot name its directory refuses too, so with such a database only bare
    // table names pass.
    if (DbiGetDirectory(database, 0, directory) != DBIERR_NONE ||
        !SameDirectory(NormalDirectory(wanted), NormalDirectory(directory))) {
        Refuse(QERR_BADTABLENAME, QCTX_TABLENAME, name);
    }
}

// A table as the statement names it: the name as written (with ":alias:" in front when the
// statement names a database), its driver type from the extension or the database's default
// driver, and the database and name it resolves to.
struct TableItem {
    char written[kMaxItemName + 1] = {};
    // Starts as the type the name suggests. ReadTableDesc replaces it with the type the opened
    // table reports, and ExecDropIndex may switch it to KOREX.
    char driverType[DBI_NAME_LEN] = {};
    char name[DBI_PATH_LEN] = {}; // resolved: without the alias
    // Stays null, and name stays empty, until ResolveTableDatabase has run; the functions that
    // take an item after that rely on both.
    DbObj* database = nullptr;
    // True for an unknown extension as well. Such a name gets the default driver type, but the
    // second try as a KOREX table is not made for it.
    bool hasExtension = false;
};

// The driver type that a name's extension gives (DB, KOF, TXT), or the database's default one.
void SetItemType(TableItem& item, DbObj* database) {
    const char* base = item.written;
    if (base[0] == ':') {
        // Steps over the alias so that a dot inside it is not taken for the start of an extension.
        if (const char* close = std::strchr(base + 1, ':')) base = close + 1;
    }
    const char* dot = std::strrchr(base, '.');
    item.hasExtension = dot != nullptr && dot[1] != '\0';
    const char* type = nullptr;
    if (item.hasExtension) {
        if (EqualNoCase(dot + 1, "db") == 0) type = kSelvane;
        if (EqualNoCase(dot + 1, "kof") == 0) type = kKorex;
        if (EqualNoCase(dot + 1, "txt") == 0) type = "RODAVADU";
    }
    if (type != nullptr) {
        StrCopyMax(DBI_NAME_LEN - 1, type, item.driverType);
        return;
    }
    // Reached without an extension or with an unknown one. SELVANE is the last resort, both
    // without a database and when the database reports no default driver.
    char fallback[DBI_NAME_LEN] = {};
    if (database != nullptr) DatabaseText(database, kDbPropDefaultDriver, fallback);
    StrCopyMax(DBI_NAME_LEN - 1, fallback[0] != '\0' ? fallback : kSelvane, item.driverType);
}

// The table item of a table node (kind 92): name, database alias, owner.
void MakeTableItem(TableItem& item, const ParseNode* table, DbObj* database) {
    // StringChild accepts a null table, so this lookup may stand before the test that refuses one.
    const QSavedString* name = StringChild(table, 0);
    if (table == nullptr || table->kind != K::kTable || name == nullptr) {
        RaiseParseError(DBIERR_INTERNAL);
    }
    // An alias "sales" and a name "orders.db" join to ":sales:orders.db", the form that
    // SetItemType and ResolveTableDatabase take apart again.
    std::string written;
    if (const QSavedString* alias = StringChild(table, 2)) {
        written = std::string(":") + alias->chars + ":";
    }
    if (const QSavedString* owner = StringChild(table, 4))
        written += std::string(owner->chars) + ".";
    written += name->chars;
    // This test must come before the copy, which is given no size. The array holds one character
    // more than the limit, for the terminator.
    if (written.size() > kMaxItemName) RaiseParseError(QERR_BADTABLENAME);
    CopyString(written.c_str(), item.written);
    SetItemType(item, database);
}

// The database and table name of a name that may begin with ":alias:".
void ResolveTableDatabase(TableItem& item, DbObj* database) {
    // For ":sales:orders.db" the alias is "sales" and name moves on to "orders.db"; without a
    // leading colon the statement's own database is kept.
    const char* name = item.written;
    item.database = database;
    if (name[0] == ':') {
        const char* close = std::strchr(name + 1, ':');
        if (close == nullptr) RaiseParseError(QERR_BADTABLENAME);
        const std::string alias(name + 1, close);
        void* found = nullptr;
        if (DBIResult missing = DbiGetObjFromName(OBJKIND_DATABASE, alias.c_str(), &found)) {
            // The failed lookup's own error state is cleared first, so that the refusal posted
            // next, which shows the name as written, takes its place.
            OsControlError(ERRCTL_UNPROTECT);
            OsClearError();
            Refuse(missing, QCTX_TABLENAME, item.written);
        }
        item.database = static_cast<DbObj*>(found);
        name = close + 1;
    }
    if (item.database == nullptr) RaiseParseError(DBIERR_UNKNOWNDB);
    StrCopyMax(DBI_PATH_LEN - 1, name, item.name);
    // Must follow the removal of the alias: its colons would otherwise be read as directory
    // separators.
    CheckDirectoryPart(item.database, item.name);
}

// Names compared, converted and loaded for the conversion flag: without it, ASCII letters
// compare without case and names stay as they are; with it, the table's language driver decides.
class NameRules {
public:
    explicit NameRules(std::uint32_t convert) : convert_(convert) {}
    ~NameRules() {
        if (ld_ != nullptr) OsLdUnloadObj(&ld_);
    }
    // The object owns its language driver and unloads it when destroyed; a copy would unload the
    // same one a second time.
    NameRules(const NameRules&) = delete;
    NameRules& operator=(const NameRules&) = delete;

    bool Converting() const { return convert_ != 0; }
    // Loads the language driver of an existing table (through its database when that is not a
    // desktop one), or of the driver type for a new one.
    void LoadForTable(const TableItem& item, bool exists) {
        // Loads at most once and not at all without the flag, so callers may repeat the call, as
        // ExecDropIndex does. The item's database must be resolved before, because the next test
        // reads it.
        if (!Converting() || ld_ != nullptr) return;
        char name[DBI_NAME_LEN] = {};
        DBIResult found = DBIERR_NONE;
        if (!IsStandard(item.database)) {
            found = DbiGetLdNameFromDb(item.database, item.name, name);
        } else if (exists) {
            // The table is opened just to ask which language driver it uses. The symbolic name is
            // copied out while the cursor is still open, and the cursor is closed whether or not
            // those two calls succeed.
            CursorObj* cursor = nullptr;
            found = DbiOpenTable(item.database, item.name, item.driverType, nullptr, nullptr, 0,
                                 OPEN_READONLY, SHARE_SHARED, XLT_PHYSICAL, 0, nullptr, &cursor);
            if (found == DBIERR_NONE) {
                void* ld = nullptr;
                found = DbiGetLdObj(cursor, &ld);
                if (found == DBIERR_NONE) found = OsLdGetSymbName(ld, name);
                DbiCloseCursor(&cursor);
            }
        } else {
            // A table that is still to be created has no cursor to ask, so the driver type's
            // language driver for that name is taken.
            found = DbiGetLdName(item.driverType, item.name, name);
        }
        if (found == DBIERR_NONE) found = OsLdLoadBySymbName(name, &ld_);
        // All the ways above leave their result in one variable and the raise waits until here,
        // after any cursor has been closed.
        if (found != DBIERR_NONE) RaiseParseError(found);
    }
    // Converts a name in place into the table's character set.
    void Convert(char* text, std::size_t size) const {
        if (!Converting() || ld_ == nullptr || text[0] == '\0') return;
        // The conversion writes over text itself, so it has to read from a copy.
        std::string copy(text);
        OsLdAnsiToOem(ld_, text, copy.c_str(), static_cast<std::uint32_t>(copy.size()));
        text[size - 1] = '\0';
    }
    // Whether a stored name equals a name as written.
    bool Equal(const char* stored, const char* written) const {
        // Until a driver is loaded this is a plain comparison without case. ExecCreateTable
        // depends on that when it matches key columns, at a time when both sides are still as
        // written.
        if (!Converting() || ld_ == nullptr) return EqualNoCase(stored, written) == 0;
        char converted[DBI_PATH_LEN] = {};
        StrCopyMax(DBI_PATH_LEN - 1, written, converted);
        // Just the written name is converted; the stored one comes from the table and is in its
        // character set already.
        Convert(converted, sizeof converted);
        return OsLdStrCmpi(ld_, stored, converted) == 0;
    }

private:
    std::uint32_t convert_;
    // Null until LoadForTable succeeds, and Convert and Equal test it to tell whether conversion
    // is possible yet.
    void* ld_ = nullptr;
};

// The table name in the database's character set under the conversion flag: the system's OEM
// set for a desktop database, the database's language driver for another.
void ConvertTableName(TableItem& item, std::uint32_t convert) {
    if (convert == 0) return;
    // Reads the database's type, so the item must have been resolved first.
    if (IsStandard(item.database)) {
#if defined(_WIN32)
        // CharToOemA allows the source and the destination to be the same buffer, so no copy is
        // needed here.
        CharToOemA(item.name, item.name);
#endif
        return;
    }
    char ldName[DBI_NAME_LEN] = {};
    // Loaded for this one name and unloaded at once, apart from the driver in NameRules: that one
    // may belong to the table, while this one is the database's.
    void* ld = nullptr;
    if (DBIResult failed = DbiGetLdNameFromDb(item.database, item.name, ldName)) {
        RaiseParseError(failed);
    }
    if (DBIResult failed = OsLdLoadBySymbName(ldName, &ld)) RaiseParseError(failed);
    const std::string copy(item.name);
    OsLdAnsiToOem(ld, item.name, copy.c_str(), static_cast<std::uint32_t>(copy.size()));
    OsLdUnloadObj(&ld);
}

// The order matters twice: the conversion depends on the kind of database found, and the directory
// test inside the first call sees the name before it is converted.
void ResolveName(TableItem& item, std::uint32_t convert, DbObj* database) {
    ResolveTableDatabase(item, database);
    ConvertTableName(item, convert);
}

// Judges by the item's present driver type, so the answer can change once ReadTableDesc has opened
// the table.
bool IsKorex(const TableItem& item) {
    return SameType(item.driverType, kKorex);
}

// Sizes of a column as the parse tree gives them.
std::int16_t Given(std::int32_t value) {
    // A size that was not written becomes 0 in the descriptor; the distinction survives in
    // NewColumn.
    return value == kNotGiven ? 0 : static_cast<std::int16_t>(value);
}

std::uint16_t BlobSubType(std::uint16_t blobType, bool korex, std::int16_t& units1) {
    // units1 arrives holding the declared precision and is changed for an unknown type alone,
    // which becomes a memo with units1 set to 1. A precision of 10 with type 2 keeps 10 and gives
    // a binary field, in KOREX's own subtype where that driver is used.
    switch (blobType) {
    case 0:
    case 1:
        return FLDST_MEMO;
    case 2:
        return korex ? FLDST_KOREXBINARY : FLDST_BINARY;
    case 3:
        return FLDST_FMTMEMO;
    case 4:
        return korex ? FLDST_KOREXOLE : FLDST_OLEOBJ;
    case 5:
        return FLDST_GRAPHIC;
    default:
        units1 = 1;
        return FLDST_MEMO;
    }
}

constexpr std::uint16_t kKorexFloat = 0x206;
// Stands in for a missing FLOAT precision, as the next constant does for a missing scale:
// FLOAT(10) in a KOREX table gets width 10 and 4 places. TranslateFieldDescs uses it as well, for
// a KOREX DECIMAL without a precision.
constexpr std::int16_t kKorexFloatWidth = 20;
constexpr std::int16_t kKorexFloatPlaces = 4;

// The logical descriptor of a column (a physical one for a KOREX FLOAT), numbered and named.
FLDDesc MakeFieldDescFromColumn(const QFieldNode& column, std::uint16_t number, bool korex) {
    // Starts zeroed, so subType stays 0 for the types below that do not set one.
    FLDDesc field{};
    field.number = number;
    StrCopyMax(DBI_NAME_LEN - 1, column.name, field.name);
    // An array keeps its element type with a dimension count; arrays are not carried out.
    if (column.dimensionCount != 0) Refuse(DBIERR_INVALIDXLATION, QCTX_QUOTEDTEXT, "ARRAY");
    const std::int16_t precision = Given(column.precision);
    const std::int16_t scale = Given(column.scale);
    auto set = [&](std::uint16_t type, std::int16_t units1 = 0, std::int16_t units2 = 0) {
        field.type = type;
        field.units1 = units1;
        field.units2 = units2;
    };
    switch (column.typeCode) {
    case T::kChar:
    case T::kVarChar:
        set(FLD_ZSTRING, static_cast<std::int16_t>(column.length));
        break;
    case T::kBytes:
        set(FLD_BYTES, static_cast<std::int16_t>(column.length));
        break;
    case T::kSmallInt:
        set(FLD_INT16, precision, scale);
        break;
    case T::kInteger:
        set(FLD_INT32, precision, scale);
        break;
    case T::kFloat:
        // KOREX gets its own physical type here, not a logical one. When the translation later
        // answers that it is not supported, TranslateFieldDescs takes this descriptor unchanged.
        if (korex) {
            set(kKorexFloat, column.precision == kNotGiven ? kKorexFloatWidth : precision,
                column.scale == kNotGiven ? kKorexFloatPlaces : scale);
        } else {
            set(FLD_FLOAT, precision, scale);
        }
        break;
    // NUMERIC becomes a floating-point field, while DECIMAL below becomes BCD.
    case T::kNumeric:
        set(FLD_FLOAT, precision, scale);
        break;
    case T::kDecimal:
        set(FLD_BCD, precision, scale);
        break;
    case T::kDate:
        set(FLD_DATE);
        break;
    case T::kBlob: {
        // Passed by reference to BlobSubType, which may replace it, so it must be read after that
        // call.
        std::int16_t units1 = precision;
        const std::uint16_t subType = BlobSubType(column.subType, korex, units1);
        set(FLD_BLOB, units1);
        field.subType = subType;
        break;
    }
    case T::kMoney:
        set(FLD_FLOAT, precision, scale);
        field.subType = FLDST_MONEY;
        break;
    case T::kTime:
        set(FLD_TIME);
        break;
    case T::kTimestamp:
        set(FLD_TIMESTAMP);
        break;
    case T::kBoolean:
        set(FLD_BOOL);
        break;
    case T::kAutoInc:
        set(FLD_INT32);
        field.subType = FLDST_AUTOINC;
        break;
    case T::kReal:
        Refuse(DBIERR_INVALIDXLATION, QCTX_QUOTEDTEXT, "REAL");
    default:
        RaiseParseError(DBIERR_INVALIDXLATION);
    }
    return field;
}

// Whether the column's declared precision and scale size its field: numbers only.
bool SizedByPrecision(const QFieldNode& column) {
    // SMALLINT, INTEGER and BLOB are left out although their descriptors carry a precision: for
    // them the size that the translation picks stands.
    switch (column.typeCode) {
    case T::kFloat:
    case T::kNumeric:
    case T::kDecimal:
    case T::kMoney:
        return true;
    default:
        return false;
    }
}

// One column of a CREATE TABLE or ALTER TABLE ... ADD: its descriptor, and the precision and
// scale as written (kNotGiven where not).
struct NewColumn {
    FLDDesc field;
    // With this default, types that SizedByPrecision rejects never replace a size in
    // TranslateFieldDescs.
    std::int32_t precision = kNotGiven;
    std::int32_t scale = kNotGiven;
};

NewColumn ReadColumn(const ParseNode* definition, std::uint16_t number, bool korex) {
    // Slot 0 of a column definition holds a field node, which is not a parse node. Finding a parse
    // node there means a malformed tree, and the cast below would misread it.
    if (!Present(definition, 0) || IsParseNode(definition, 0)) RaiseParseError(DBIERR_INTERNAL);
    const auto* column = reinterpret_cast<const QFieldNode*>(definition->children[0]);
    NewColumn made{MakeFieldDescFromColumn(*column, number, korex)};
    if (SizedByPrecision(*column)) {
        made.precision = column->precision;
        made.scale = column->scale;
    }
    return made;
}

// The logical descriptors translated into the driver type; a physical one is taken as it is. A
// declared precision or scale replaces the size the translation chose, where the type has one.
void TranslateFieldDescs(std::uint16_t count, FLDDesc* physical, const NewColumn* columns,
                         const char* driverType) {
    for (std::uint16_t i = 0; i < count; ++i) {
        // A copy, so that the precision filled in below serves the translation without making the
        // column look as if it had been declared with one.
        FLDDesc logical = columns[i].field;
        // A DECIMAL without a precision would go into the translation with units1 at 0; it is
        // given 20 for KOREX and 32 for other drivers.
        if (logical.type == FLD_BCD && columns[i].precision == kNotGiven) {
            logical.units1 = SameType(driverType, kKorex) ? kKorexFloatWidth : 32;
        }
        DBIResult translated =
            DbiTranslateRecordStructure(nullptr, 1, &logical, driverType, nullptr, &physical[i], 0);
        if (translated == DBIERR_NOTSUPPORTED) {
            physical[i] = columns[i].field;
        } else if (translated != DBIERR_NONE) {
            RaiseParseError(translated);
        }
        // Number and name are taken from the column whatever the translation put there, so names
        // converted by the caller beforehand reach the core.
        physical[i].number = columns[i].field.number;
        std::memcpy(physical[i].name, columns[i].field.name, sizeof physical[i].name);
        // Worked out once, before either size is replaced. With driver sizes 20 and 0, a written
        // precision of 0 and scale of 2, a second test after the first replacement would see 0 and
        // 0 and lose the scale.
        const bool sized = physical[i].units1 != 0 || physical[i].units2 != 0;
        if (sized && columns[i].precision != kNotGiven) {
            physical[i].units1 = static_cast<std::int16_t>(columns[i].precision);
        }
        if (sized && columns[i].scale != kNotGiven) {
            physical[i].units2 = static_cast<std::int16_t>(columns[i].scale);
        }
        // A BLOB keeps the logical type and the subtype chosen from its declaration, whatever the
        // translation returned for them.
        if (logical.type == FLD_BLOB) {
            physical[i].type = FLD_BLOB;
            physical[i].subType = logical.subType;
        }
        // A translation that leaves the type at 0 falls back to the logical type.
        if (physical[i].type == 0) physical[i].type = logical.type;
    }
}

// The 1-based number of the field of that name, 0 when there is none.
std::uint16_t FindFieldByName(const NameRules& rules, const FLDDesc* fields, std::uint16_t count,
                              const char* name) {
    for (std::uint16_t i = 0; i < count; ++i) {
        // The first match wins. Counting from 1 leaves 0 free to mean not found.
        if (rules.Equal(fields[i].name, name)) return static_cast<std::uint16_t>(i + 1);
    }
    return 0;
}

// The key fields of an index from a list of column references, looked up among the fields.
void FillKeyFields(const NameRules& rules, IDXDesc& index, const FLDDesc* fields,
                   std::uint16_t fieldCount, const ParseNode* columns) {
    // Keys are stored in the order of the list, not of the table: a key on (Region, Id) over the
    // fields Id, Region gives keyFields 2, 1 and a count of 2.
    std::uint16_t keys = 0;
    ForEachItem(columns, [&](const ParseNode* column) {
        const char* name = ColumnRefName(column);
        if (std::strlen(name) > kMaxKeyColumn) RaiseParseError(DBIERR_BUFFTOOSMALL);
        const std::uint16_t number = FindFieldByName(rules, fields, fieldCount, name);
        if (number == 0) Refuse(QERR_UNKNOWNCOLUMN, QCTX_FIELDNAME, name);
        // Tested before the write, so keyFields is not overrun.
        if (keys == kMaxKeyFields) RaiseParseError(DBIERR_INVALIDPARAM);
        index.keyFields[keys++] = number;
    });
    index.fieldCount = keys;
}

// A table's description read from the table: name, driver type, fields and indexes.
struct TableDescription {
    CRTblDesc table{};
    // Ownership sits in these two pointers, not in table.fields and table.indexes. ExecAlterTable
    // points table.fields at its plan, and the destructor must still free the array that was read.
    FLDDesc* fields = nullptr;
    IDXDesc* indexes = nullptr;
    ~TableDescription() {
        FreeMem(fields);
        FreeMem(indexes);
    }
};

DBIResult OpenForDescription(TableItem& item, CursorObj** cursor, const char* driverType) {
    // The fields are asked for in the driver's physical types, which is the form in which ALTER
    // TABLE hands them back for the restructure.
    return DbiOpenTable(item.database, item.name, driverType, nullptr, nullptr, 0, OPEN_READONLY,
                        SHARE_SHARED, XLT_PHYSICAL, 1, nullptr, cursor);
}

// Opens the table by its name alone (a KOREX item by its type); a name without extension that the
// database's default driver does not find is looked for as a KOREX table.
void ReadTableDesc(TableItem& item, TableDescription& description) {
    CursorObj* cursor = nullptr;
    DBIResult opened = OpenForDescription(item, &cursor, IsKorex(item) ? kKorex : nullptr);
    // The second try is made just for a name that left the type open and fell to SELVANE; a
    // written extension is taken at its word.
    if (opened == DBIERR_NOSUCHTABLE && !item.hasExtension && SameType(item.driverType, kSelvane)) {
        opened = OpenForDescription(item, &cursor, kKorex);
    }
    if (opened != DBIERR_NONE) RaiseParseError(opened);
    // Made once the open has succeeded. It closes the cursor on the normal way out as well as when
    // one of the reads below raises.
    struct Closer {
        ~Closer() { DbiCloseCursor(&cursor); }
        CursorObj* cursor;
    } closer{cursor};
    CURProps props{};
    if (DBIResult read = DbiGetCursorProps(cursor, &props)) RaiseParseError(read);
    // From here on the item carries the type of the table actually opened, which callers use for
    // their index rules and for later calls to the core.
    StrCopyMax(DBI_NAME_LEN - 1, props.tableType, item.driverType);
    CRTblDesc& table = description.table;
    CopyString(item.name, table.tableName);
    CopyString(item.driverType, table.tableType);
    // Stored in the description at once, so its destructor frees the array even if a later read
    // raises.
    description.fields = static_cast<FLDDesc*>(AllocZeroed(sizeof(FLDDesc) * props.fieldCount));
    description.indexes =
        static_cast<IDXDesc*>(AllocZeroed(sizeof(IDXDesc) * (props.indexCount + 1u)));
    if (DBIResult read = DbiGetFieldDescs(cursor, description.fields)) RaiseParseError(read);
    if (props.indexCount > 0) {
        if (DBIResult read = DbiGetIndexDescs(cursor, description.indexes)) RaiseParseError(read);
    }
    table.fieldCount = props.fieldCount;
    table.fields = description.fields;
    table.indexCount = props.indexCount;
    table.indexes = description.indexes;
}

// The executor's frame: raises below end it with their code.
template <class Body> DBIResult Executor(Body&& body) noexcept {
    // Being noexcept, this is the last place where a raise can be caught; the trap has to turn it
    // into a result code.
    return UnderParseTrap(body);
}

// The primary key of a CREATE TABLE; the other table constraints are refused.
IDXDesc MakeIndexDescFromConstraint(const NameRules& rules, const ParseNode* constraint,
                                    const FLDDesc* fields, std::uint16_t fieldCount,
                                    std::uint16_t position) {
    // Slot 1 tells what sort of constraint it is, and slot 0 of that node lists the key columns.
    const ParseNode* kind = NodeChild(constraint, 1);
    if (kind == nullptr) RaiseParseError(DBIERR_NOTSUPPORTED);
    switch (kind->kind) {
    case K::kPrimaryKey:
        break;
    case K::kUnique:
        RefuseKeyword("UNIQUE");
    case K::kReferences:
        RefuseKeyword("FOREIGN");
    case K::kCheck:
        RefuseKeyword("CHECK");
    default:
        RaiseParseError(DBIERR_NOTSUPPORTED);
    }
    IDXDesc index{};
    // A primary key is also unique and maintained. The index gets no name, just its position among
    // the constraints, counted from 1.
    index.primary = 1;
    index.unique = 1;
    index.maintained = 1;
    FillKeyFields(rules, index, fields, fieldCount, NodeChild(kind, 0));
    index.indexId = position;
    return index;
}

// A column definition may carry only its type: constraints, defaults, collations and computed
// columns are not carried out (a default would silently be lost).
void CheckPlainColumn(const ParseNode* definition) {
    // Slot 2 is passed over, here as in AddColumn. The tests run in this order, so a column with
    // several of these clauses is refused for the first one tested.
    if (Present(definition, 3)) RaiseParseError(DBIERR_NOTSUPPORTED);
    if (Present(definition, 1)) RefuseKeyword("DEFAULT");
    if (Present(definition, 4)) RefuseKeyword("COLLATE");
    if (Present(definition, 5)) RaiseParseError(DBIERR_INVALIDXLATION);
    if (Present(definition, 6)) RefuseKeyword("COMPUTED");
}

// Counts columns and constraints alike, which makes it an upper bound for either.
std::uint16_t CountItems(const ParseNode* list) {
    std::uint16_t count = 0;
    ForEachItem(list, [&](const ParseNode*) { ++count; });
    return count;
}

} // namespace

DBIResult ExecCreateTable(std::uint32_t convert, const ParseNode* node, DbObj* database) {
    return Executor([&] {
        TableItem item;
        MakeTableItem(item, NodeChild(node, 0), database);
        if (Present(node, 2)) RefuseKeyword("EXTERNAL");
        const ParseNode* elements = NodeChild(node, 1);
        const std::uint16_t total = CountItems(elements);
        // Sized for all elements, since how many are columns and how many are constraints is not
        // known before the walk.
        QBlock<NewColumn> columns(total);
        QBlock<FLDDesc> physical(total);
        QBlock<IDXDesc> indexes(total);
        std::uint16_t columnCount = 0;
        // Columns are gathered in a walk of their own, because a constraint may stand before the
        // columns it names.
        ForEachItem(elements, [&](const ParseNode* element) {
            if (element->kind == K::kColumnDef) {
                CheckPlainColumn(element);
                columns[columnCount] =
                    ReadColumn(element, static_cast<std::uint16_t>(columnCount + 1), IsKorex(item));
                ++columnCount;
            } else if (element->kind != K::kConstraint) {
                RaiseParseError(DBIERR_INVALIDXLATION);
            }
        });
        // Constraints look their key columns up in these copies, whose names are still as written.
        QBlock<FLDDesc> logical(columnCount);
        for (std::uint16_t i = 0; i < columnCount; ++i) logical[i] = columns[i].field;
        NameRules rules(convert);
        std::uint16_t indexCount = 0;
        ForEachItem(elements, [&](const ParseNode* element) {
            if (element->kind != K::kConstraint) return;
            indexes[indexCount] =
                MakeIndexDescFromConstraint(rules, element, logical.Get(), columnCount,
                                            static_cast<std::uint16_t>(indexCount + 1));
            ++indexCount;
        });
        ResolveName(item, convert, database);
        // Must come after the keys have been matched: with the driver loaded, Equal would convert
        // the written key name and compare it with column names not yet converted.
        rules.LoadForTable(item, false);
        for (std::uint16_t i = 0; i < columnCount; ++i) {
            rules.Convert(columns[i].field.name, DBI_NAME_LEN);
        }
        CRTblDesc table{};
        CopyString(item.name, table.tableName);
        CopyString(item.driverType, table.tableType);
        // Follows the conversion of the names, because it copies them into the physical
        // descriptors.
        TranslateFieldDescs(columnCount, physical.Get(), columns.Get(), item.driverType);
        table.fieldCount = columnCount;
        table.fields = physical.Get();
        table.indexCount = indexCount;
        table.indexes = indexes.Get();
        return DbiCreateTable(item.database, 0, &table);
    });
}

DBIResult ExecCreateIndex(std::uint32_t convert, const ParseNode* node, DbObj* database) {
    return Executor([&] {
        TableItem item;
        MakeTableItem(item, NodeChild(node, 3), database);
        IDXDesc index{};
        const QSavedString* indexName = StringChild(node, 2);
        if (indexName == nullptr) RaiseParseError(DBIERR_INTERNAL);
        // The length excludes the terminator, so a name as long as the array would not fit.
        if (indexName->length >= sizeof index.name) RaiseParseError(DBIERR_BUFFTOOSMALL);
        CopyString(indexName->chars, index.name);
        if (Present(node, 0)) {
            // Refuses early when the name's extension or the default driver already says KOREX;
            // the test is repeated once the table is open, because a name without extension may
            // turn out to be one.
            if (IsKorex(item)) RefuseKeyword("UNIQUE");
            index.unique = 1;
        }
        if (Present(node, 1)) index.descending = 1;
        ResolveName(item, convert, database);
        TableDescription description;
        ReadTableDesc(item, description);
        if (IsKorex(item) && index.unique != 0) RefuseKeyword("UNIQUE");
        NameRules rules(convert);
        rules.LoadForTable(item, true);
        index.maintained = 1;
        if (IsKorex(item)) {
            // A KOREX index is known by its tag, so the name moves there and the index name is
            // left empty.
            StrCopyMax(DBI_NAME_LEN - 1, index.name, index.tagName);
            index.name[0] = '\0';
        } else {
            index.caseInsensitive = 1;
        }
        // One of the two texts is empty, and Convert leaves an empty text alone, so both calls can
        // be made without asking for the type.
        rules.Convert(index.name, sizeof index.name);
        rules.Convert(index.tagName, sizeof index.tagName);
        FillKeyFields(rules, index, description.fields, description.table.fieldCount,
                      NodeChild(node, 4));
        DBIResult added =
            DbiAddIndex(item.database, nullptr, item.name, item.driverType, &index, nullptr);
        // A SELVANE table that fails to take a maintained index gets a second try without
        // maintenance. A unique index is not tried again, and its error is returned.
        if (added == DBIERR_INDEXFAILED && SameType(item.driverType, kSelvane) &&
            index.unique == 0) {
            index.maintained = 0;
            added =
                DbiAddIndex(item.database, nullptr, item.name, item.driverType, &index, nullptr);
        }
        // Any failure of a KOREX index on several columns is reported as not supported, with the
        // table's name, in place of the core's own code.
        if (added != DBIERR_NONE && IsKorex(item) && index.fieldCount > 1) {
            Refuse(DBIERR_NOTSUPPORTED, QCTX_TABLENAME, item.name);
        }
        return added;
    });
}

namespace {

// The restructure of ALTER TABLE: the table's fields with their operations, the added columns
// behind them, and per index keep or drop.
struct Restructure {
    std::uint16_t fieldCount = 0;
    FLDDesc* fields = nullptr;
    // Runs in step with fields and oldNumbers: one position describes one field in all three.
    // indexOps instead follows the order of the table's indexes.
    std::uint32_t* fieldOps = nullptr;
    std::uint16_t* oldNumbers = nullptr; // 0 for an added field
    std::uint32_t* indexOps = nullptr;
    ~Restructure() {
        FreeMem(fields);
        FreeMem(fieldOps);
        FreeMem(oldNumbers);
        FreeMem(indexOps);
    }
};

void StartRestructure(Restructure& plan, const TableDescription& description,
                      std::uint16_t actions) {
    const std::uint16_t existing = description.table.fieldCount;
    // An action adds at most one field, so 5 fields and 3 actions need 8 places at most. AddColumn
    // relies on this and does not test the bound.
    const std::size_t capacity = std::size_t{existing} + actions;
    plan.fields = static_cast<FLDDesc*>(AllocZeroed(sizeof(FLDDesc) * capacity));
    plan.fieldOps = static_cast<std::uint32_t*>(AllocZeroed(sizeof(std::uint32_t) * capacity));
    plan.oldNumbers = static_cast<std::uint16_t*>(AllocZeroed(sizeof(std::uint16_t) * capacity));
    plan.indexOps = static_cast<std::uint32_t*>(
        AllocZeroed(sizeof(std::uint32_t) * (description.table.indexCount + 1u)));
    for (std::uint16_t i = 0; i < existing; ++i) {
        plan.fields[i] = description.fields[i];
        plan.fields[i].number = static_cast<std::uint16_t>(i + 1);
        // A field's place in the plan shifts as columns are dropped, but the index keys go on
        // naming the numbers the table had when it was read; this array links the two.
        plan.oldNumbers[i] = static_cast<std::uint16_t>(i + 1);
    }
    plan.fieldCount = existing;
}

// Every index whose key holds the table's field of that number is dropped with it.
void MarkIndexesOfField(Restructure& plan, const TableDescription& description,
                        std::uint16_t oldNumber) {
    for (std::uint16_t i = 0; i < description.table.indexCount; ++i) {
        const IDXDesc& index = description.indexes[i];
        // Stops at the array's size as well, so a larger count from the core does not lead past
        // keyFields.
        for (std::uint16_t k = 0; k < index.fieldCount && k < kMaxKeyFields; ++k) {
            if (index.keyFields[k] == oldNumber) plan.indexOps[i] = RESTRUCTURE_DROP;
        }
    }
}

void AddColumn(Restructure& plan, const NameRules& rules, const ParseNode* definition,
               const char* driverType) {
    for (std::uint16_t slot = 1; slot < definition->childCount; ++slot) {
        // Anything beyond the column itself is refused, slot 2 excepted. ALTER TABLE answers with
        // one code here, where CREATE TABLE names the clause.
        if (slot != 2 && Present(definition, slot)) RaiseParseError(DBIERR_NOTSUPPORTED);
    }
    NewColumn column = ReadColumn(definition, 0, SameType(driverType, kKorex));
    rules.Convert(column.field.name, DBI_NAME_LEN);
    // Translated straight into the plan's next free place.
    FLDDesc& field = plan.fields[plan.fieldCount];
    TranslateFieldDescs(1, &field, &column, driverType);
    field.number = 0;
    plan.fieldOps[plan.fieldCount] = RESTRUCTURE_ADD;
    // Written although the array began zeroed: after a drop this place may still hold the entry
    // that was moved up from it.
    plan.oldNumbers[plan.fieldCount] = 0;
    ++plan.fieldCount;
}

// Dropping a field takes it out of the list; the indexes over it are dropped with it.
void DropColumn(Restructure& plan, const NameRules& rules, const TableDescription& description,
                const char* written) {
    char name[kMaxDroppedName + 1] = {};
    StrCopyMax(kMaxDroppedName, written, name);
    // Searches the plan as it stands now, so a column added earlier in the same statement can be
    // dropped and one already dropped is no longer found.
    const std::uint16_t number = FindFieldByName(rules, plan.fields, plan.fieldCount, name);
    if (number == 0) {
        if (rules.Converting()) Refuse(QERR_UNKNOWNCOLUMN, QCTX_FIELDNAME, name);
        PostParseError({kTagCode, QERR_NOSUCHFIELD, kTagContext, QCTX_FIELDNAME, kTagText,
                        Word(name), kTagContext, QCTX_TABLENAME, kTagText,
                        Word(description.table.tableName)});
    }
    const std::uint16_t at = static_cast<std::uint16_t>(number - 1);
    // Uses the old number, not the place. With fields A, B, C, once A is dropped C stands at place
    // 2, but an index on it still names field 3. An added field has 0 here and belongs to no
    // index.
    if (plan.oldNumbers[at] != 0) MarkIndexesOfField(plan, description, plan.oldNumbers[at]);
    // Closes the gap in all three arrays together, so that they stay in step.
    for (std::uint16_t i = at; i + 1 < plan.fieldCount; ++i) {
        plan.fields[i] = plan.fields[i + 1];
        plan.fieldOps[i] = plan.fieldOps[i + 1];
        plan.oldNumbers[i] = plan.oldNumbers[i + 1];
    }
    --plan.fieldCount;
    // Tested after each drop, not at the end: in a table of one column, dropping it before adding
    // another is refused, while adding first passes.
    if (plan.fieldCount == 0) RaiseParseError(DBIERR_NOTSUPPORTED);
}

// Constraints are not added or dropped by ALTER TABLE.
void RefuseConstraintActions(const ParseNode* actions) {
    // Goes over all the actions before the table is opened, so a statement that mixes columns and
    // constraints fails before any work is done.
    ForEachItem(actions, [](const ParseNode* action) {
        if (action->kind == K::kConstraint) {
            PostParseError({kTagCode, DBIERR_NOTSUPPORTED, kTagContext, QCTX_QUOTEDTEXT, kTagJoined,
                            4, Word("ALTER"), Word("TABLE"), Word("ADD"), Word("CONSTRAINT")});
        }
        if (action->kind == K::kDropConstraint) {
            PostParseError({kTagCode, DBIERR_NOTSUPPORTED, kTagContext, QCTX_QUOTEDTEXT, kTagJoined,
                            4, Word("ALTER"), Word("TABLE"), Word("DROP"), Word("CONSTRAINT")});
        }
        if (action->kind != K::kColumnDef && action->kind != K::kColumn) {
            RaiseParseError(DBIERR_NOTSUPPORTED);
        }
    });
}

} // namespace

DBIResult ExecAlterTable(std::uint32_t convert, const ParseNode* node, DbObj* database) {
    return Executor([&] {
        TableItem item;
        MakeTableItem(item, NodeChild(node, 0), database);
        const ParseNode* actions = NodeChild(node, 1);
        RefuseConstraintActions(actions);
        ResolveName(item, convert, database);
        TableDescription description;
        ReadTableDesc(item, description);
        NameRules rules(convert);
        rules.LoadForTable(item, true);
        Restructure plan;
        StartRestructure(plan, description, CountItems(actions));
        ForEachItem(actions, [&](const ParseNode* action) {
            // RefuseConstraintActions let column definitions and column references through and
            // nothing else, so the other branch is a drop.
            if (action->kind == K::kColumnDef) {
                AddColumn(plan, rules, action, item.driverType);
            } else {
                DropColumn(plan, rules, description, ColumnRefName(action));
            }
        });
        CRTblDesc& table = description.table;
        // The description keeps its name, type and indexes and takes its fields from the plan,
        // which lives until the call below has returned.
        table.fieldCount = plan.fieldCount;
        table.fields = plan.fields;
        table.fieldOps = plan.fieldOps;
        table.indexOps = plan.indexOps;
        // All actions reach the core in this one call; if any of them raised before it, the table
        // has not been touched.
        return DbiDoRestructure(item.database, 1, &table, nullptr, nullptr, nullptr, 0);
    });
}

DBIResult ExecDropTable(std::uint32_t convert, const ParseNode* node, DbObj* database) {
    return Executor([&] {
        TableItem item;
        MakeTableItem(item, NodeChild(node, 0), database);
        ResolveName(item, convert, database);
        DBIResult dropped = DbiDeleteTable(item.database, item.name, item.driverType);
        // Makes the same second try as ReadTableDesc, here without opening the table first.
        if (dropped == DBIERR_NOSUCHTABLE && !item.hasExtension &&
            SameType(item.driverType, kSelvane)) {
            dropped = DbiDeleteTable(item.database, item.name, kKorex);
        }
        return dropped;
    });
}

DBIResult ExecDropIndex(std::uint32_t convert, const ParseNode* node, DbObj* database) {
    return Executor([&] {
        TableItem item;
        MakeTableItem(item, NodeChild(node, 0), database);
        char indexName[DBI_PATH_LEN] = {};
        if (const QSavedString* given = StringChild(node, 1)) {
            if (given->length >= sizeof indexName) RaiseParseError(DBIERR_BUFFTOOSMALL);
            CopyString(given->chars, indexName);
        }
        ResolveName(item, convert, database);
        NameRules rules(convert);
        // Runs at most twice: the end of the first round makes the item KOREX, which ends the
        // loop. A KOREX item skips it altogether.
        while (!IsKorex(item)) {
            char converted[DBI_PATH_LEN] = {};
            // Converts a fresh copy, because the search by tag below needs the name as written;
            // Equal does its own conversion there.
            CopyString(indexName, converted);
            rules.LoadForTable(item, true);
            rules.Convert(converted, sizeof converted);
            DBIResult dropped = DbiDeleteIndex(item.database, nullptr, item.name, item.driverType,
                                               converted, nullptr, 0);
            if (dropped != DBIERR_NOSUCHTABLE) return dropped;
            if (item.hasExtension || !SameType(item.driverType, kSelvane)) return dropped;
            StrCopyMax(DBI_NAME_LEN - 1, kKorex, item.driverType);
        }
        // A KOREX index is named by its tag.
        TableDescription description;
        ReadTableDesc(item, description);
        rules.LoadForTable(item, true);
        const IDXDesc* found = nullptr;
        for (std::uint16_t i = 0; i < description.table.indexCount && found == nullptr; ++i) {
            // An empty name must match nothing, since it would otherwise equal the empty tag of an
            // index that has none.
            if (indexName[0] != '\0' && rules.Equal(description.indexes[i].tagName, indexName)) {
                found = &description.indexes[i];
            }
        }
        if (found == nullptr) {
            PostParseError({kTagCode, DBIERR_NOSUCHINDEX, kTagContext, QCTX_TABLENAME, kTagText,
                            Word(item.name), kTagContext, QCTX_INDEXNAME, kTagText,
                            Word(indexName)});
        }
        // Passes the name and tag as the table stores them, not as the statement wrote them.
        return DbiDeleteIndex(item.database, nullptr, item.name, item.driverType, found->name,
                              found->tagName, 0);
    });
}

// ExecuteDataDefinition turns the code returned here into a raise.
DBIResult ExecCreateView(std::uint32_t, const char*, const ParseNode*, DbObj*) {
    return DBIERR_NOTSUPPORTED;
}

DBIResult ExecDropView(std::uint32_t, const ParseNode*, DbObj*) {
    return DBIERR_NOTSUPPORTED;
}

void ExecuteDataDefinition(QStatement* statement) {
    const ParseNode* tree = statement->keptTree;
    if (tree == nullptr) Raise(DBIERR_BADMODE);
    const QText* text = statement->root->statementText;
    std::uint32_t convert = 0;
    for (const char* c = text != nullptr ? text->Chars() : ""; *c != '\0'; ++c) {
        // One byte outside ASCII anywhere in the statement switches conversion on for all its
        // names. The cast is needed because char may be signed, and such bytes would then compare
        // as negative.
        if (static_cast<unsigned char>(*c) >= 0x80) convert = 1;
    }
    DbObj* database =
        statement->statementDatabase != nullptr ? statement->statementDatabase->handle : nullptr;
    // Views are let through without a database because their executors do not use one.
    if (database == nullptr && tree->kind != K::kCreateView && tree->kind != K::kDropView) {
        Raise(DBIERR_UNKNOWNDB);
    }
    // Stays the answer for a tree of any kind the switch does not name.
    DBIResult result = DBIERR_BADMODE;
    switch (tree->kind) {
    case K::kCreateTable:
        result = ExecCreateTable(convert, tree, database);
        break;
    case K::kAlterTable:
        result = ExecAlterTable(convert, tree, database);
        break;
    case K::kDropTable:
        result = ExecDropTable(convert, tree, database);
        break;
    case K::kCreateIndex:
        result = ExecCreateIndex(convert, tree, database);
        break;
    case K::kDropIndex:
        result = ExecDropIndex(convert, tree, database);
        break;
    case K::kCreateView:
        result = ExecCreateView(convert, text != nullptr ? text->Chars() : "", tree, database);
        break;
    case K::kDropView:
        result = ExecDropView(convert, tree, database);
        break;
    default:
        break;
    }
    // The core's stamps tell every change too; a change made here is not left to them.
    System()->KeptTables().Clear();
    // Raised last, so the kept tables are cleared after a failed change too.
    if (result != DBIERR_NONE) Raise(result);
}

} // namespace sqlengine
