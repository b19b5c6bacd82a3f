// Structure changes of desktop tables: adding and dropping indexes on open or closed tables, and
// restructuring a closed table into new fields, with its records translated field by field.
#include <algorithm>
#include <memory>

#include "core.h"
#include "desktop.h"
#include "handles.h"
#include "keys.h"
#include "phystypes.h"

namespace ulx {
namespace {

constexpr std::uint32_t kChangeAdd = 1;
constexpr std::uint32_t kChangeDrop = 4;
constexpr std::uint32_t kFieldKeep = 0;
constexpr std::uint32_t kFieldAdd = 1;
constexpr std::uint32_t kIndexKeep = 0;

// Whether two records share a key of the index at place in s.
bool DuplicateKeys(const TableSchema& s, std::size_t place, const RecordStore& records) {
    std::vector<KeyEntry> entries;
    entries.reserve(records.Size());
    for (const RecordRef r : records) entries.push_back({r.id, r.data});
    std::sort(entries.begin(), entries.end(), KeyOrder{&s, place});
    const IDXDesc& x = s.indexes[place];
    for (std::size_t i = 1; i < entries.size(); ++i)
        if (CompareKeys(s, x, entries[i - 1].record, entries[i].record) == 0) return true;
    return false;
}

DBIResult CheckUnique(const TableSchema& s, const RecordStore& records) {
    for (std::size_t i = 0; i < s.indexes.size(); ++i)
        if ((s.indexes[i].unique || s.indexes[i].primary) && DuplicateKeys(s, i, records))
            return DBIERR_KEYVIOL;
    return DBIERR_NONE;
}

// The index an add or drop names: by name, then tag, then id; all empty is the primary index.
DBIResult NamedIndex(const std::vector<IDXDesc>& xs, const char* name, const char* tag,
                     std::uint16_t id, std::size_t& out) {
    if (!(name && *name) && !(tag && *tag) && id == 0) {
        if (xs.empty() || !xs[0].primary) return DBIERR_NOSUCHINDEX;
        out = 0;
        return DBIERR_NONE;
    }
    int place = -1;
    if (DBIResult rc = FindIndex(xs, name, tag, id, place)) return rc;
    out = static_cast<std::size_t>(place);
    return DBIERR_NONE;
}

DBIResult AddIndex(CursorObj* via, const TablePath* byName, const IDXDesc& desc) {
    return ChangeIndexes(
        via, byName, [&](const TableImage& im, TableSchema& s, std::vector<int>& placeOf) {
            std::vector<IDXDesc> all = s.indexes;
            all.push_back(desc);
            if (DBIResult rc = IndexList(s, all.data(), static_cast<std::uint16_t>(all.size())))
                return rc;
            const int shift = desc.primary ? 1 : 0; // a primary index goes first
            for (std::size_t i = 0; i + 1 < all.size(); ++i) placeOf.push_back(int(i) + shift);
            const std::size_t place = desc.primary ? 0 : s.indexes.size() - 1;
            const IDXDesc& x = s.indexes[place];
            return (x.unique || x.primary) && DuplicateKeys(s, place, im.records) ? DBIERR_KEYVIOL
                                                                                  : DBIERR_NONE;
        });
}

DBIResult DropIndex(CursorObj* via, const TablePath* byName, const char* name, const char* tag,
                    std::uint16_t id) {
    return ChangeIndexes(
        via, byName, [&](const TableImage&, TableSchema& s, std::vector<int>& placeOf) {
            std::size_t gone = 0;
            if (DBIResult rc = NamedIndex(s.indexes, name, tag, id, gone)) return rc;
            std::vector<IDXDesc> rest = s.indexes;
            rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(gone));
            for (std::size_t i = 0; i < s.indexes.size(); ++i)
                placeOf.push_back(i == gone ? -1 : int(i < gone ? i : i - 1));
            return IndexList(s, rest.data(), static_cast<std::uint16_t>(rest.size()));
        });
}

// --- restructure -----------------------------------------------------------------------------

// One field of the new layout filled from one of the old: copied when the form stays, else
// translated (a value the new type cannot hold stays blank).
class FieldCopy {
public:
    FieldCopy(const FLDDesc& from, const FLDDesc& to) : from_(from), to_(to) {}
    FieldCopy(const FieldCopy&) = delete;
    FieldCopy& operator=(const FieldCopy&) = delete;
    ~FieldCopy() {
        if (xlt_) DbiCloseFieldXlt(xlt_);
    }
    DBIResult Prepare(std::uint16_t driver) {
        const bool fromBlob = LogicalViewOf(from_).type == FLD_BLOB;
        const bool toBlob = LogicalViewOf(to_).type == FLD_BLOB;
        if (fromBlob != toBlob) return DBIERR_INVALIDXLATION; // a BLOB reference is no value
        if (fromBlob || (from_.type == to_.type && from_.length == to_.length &&
                         from_.units1 == to_.units1 && from_.units2 == to_.units2))
            return DBIERR_NONE;
        const char* type = DesktopTypeName(driver);
        return DbiOpenFieldXlt(type, nullptr, &from_, type, nullptr, &to_, &lost_, &xlt_);
    }
    DBIResult Apply(std::uint16_t driver, const std::uint8_t* in, Record& out) const {
        if (IsBlank(driver, from_, in)) return DBIERR_NONE;
        if (!xlt_) {
            std::memcpy(out.data() + to_.offset, in + from_.offset, to_.length);
            return DBIERR_NONE;
        }
        return DbiTranslateField(xlt_, in + from_.offset, out.data() + to_.offset);
    }

private:
    FLDDesc from_, to_;
    void* xlt_ = nullptr;
    std::uint32_t lost_ = 0;
};

// The new fields from the descriptor; from[i] is the old number of new field i + 1, 0 if added.
DBIResult NewFields(const CRTblDesc& c, const TableSchema& old, TableSchema& s,
                    std::vector<std::uint16_t>& from) {
    if (!c.fields || c.fieldCount == 0) return DBIERR_INVALIDPARAM;
    std::vector<bool> used(old.fields.size() + 1);
    for (std::uint16_t i = 0; i < c.fieldCount; ++i) {
        const std::uint32_t op = c.fieldOps ? c.fieldOps[i] : kFieldKeep;
        const std::uint16_t n = c.fields[i].number;
        if (op == kFieldAdd) {
            from.push_back(0);
            continue;
        }
        if (op != kFieldKeep) return DBIERR_BADMODE;
        if (n == 0 || n > old.fields.size() || used[n]) return DBIERR_INVALIDPARAM;
        used[n] = true;
        from.push_back(n);
    }
    return PhysicalFields(s.driver, c.fields, c.fieldCount, s.fields);
}

// The old indexes that stay, their key fields renumbered: without index entries all of them,
// else all but those operation 4 names; an index over a dropped field goes in any case.
DBIResult NewIndexes(const CRTblDesc& c, const TableSchema& old,
                     const std::vector<std::uint16_t>& newNumber, TableSchema& s) {
    std::vector<bool> dropped(old.indexes.size());
    if (c.indexCount && !c.indexes) return DBIERR_INVALIDPARAM;
    for (std::uint16_t j = 0; j < c.indexCount; ++j) {
        const std::uint32_t op = c.indexOps ? c.indexOps[j] : kIndexKeep;
        if (op != kIndexKeep && op != kChangeDrop) return DBIERR_BADMODE;
        const IDXDesc& x = c.indexes[j];
        std::size_t place = 0;
        if (DBIResult rc = NamedIndex(old.indexes, x.name, x.tagName, x.indexId, place)) return rc;
        if (op == kChangeDrop) dropped[place] = true;
    }
    std::vector<IDXDesc> kept;
    for (std::size_t i = 0; i < old.indexes.size(); ++i) {
        IDXDesc x = old.indexes[i];
        bool whole = !dropped[i];
        for (unsigned k = 0; whole && k < x.fieldCount; ++k)
            whole = (x.keyFields[k] = newNumber[x.keyFields[k]]) != 0;
        if (whole) kept.push_back(x);
    }
    return IndexList(s, kept.data(), static_cast<std::uint16_t>(kept.size()));
}

// Checks of kept fields, renumbered; a referential check over a dropped field goes.
void NewChecks(const TableSchema& old, const std::vector<std::uint16_t>& newNumber,
               TableSchema& s) {
    for (VCHKDesc v : old.checks)
        if ((v.fieldNumber = newNumber[v.fieldNumber]) != 0) s.checks.push_back(v);
    for (RINTDesc r : old.refs) {
        bool whole = true;
        for (unsigned k = 0; whole && k < r.fieldCount; ++k)
            whole = r.thisFields[k] < newNumber.size() &&
                    (r.thisFields[k] = newNumber[r.thisFields[k]]) != 0;
        if (whole) s.refs.push_back(r);
    }
}

DBIResult CopyRecords(const TableImage& old, const std::vector<std::uint16_t>& from,
                      TableImage& im) {
    const TableSchema& s = im.schema;
    std::vector<std::unique_ptr<FieldCopy>> copies(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (!from[i]) continue;
        copies[i] = std::make_unique<FieldCopy>(old.schema.fields[from[i] - 1], s.fields[i]);
        if (DBIResult rc = copies[i]->Prepare(s.driver)) return rc;
    }
    const std::uint16_t start = FirstFieldOffset(s.driver);
    for (const RecordRef rec : old.records) {
        Record out(s.RecordSize(), BlankByte(s.driver));
        std::copy(rec.data, rec.data + start, out.begin()); // KOREX's status byte
        for (const auto& copy : copies)
            if (copy)
                if (DBIResult rc = copy->Apply(s.driver, rec.data, out)) return rc;
        for (const VCHKDesc& v : s.checks)
            if (v.required && IsBlank(s.driver, s.fields[v.fieldNumber - 1], out.data()))
                return DBIERR_REQDERR;
        im.records.Put(rec.id, out.data(), s.RecordSize());
    }
    return CheckUnique(s, im.records);
}

DBIResult Restructure(const TablePath& p, const CRTblDesc& c) {
    TableLock lock; // keeps other processes' writers out
    if (DBIResult rc = lock.Acquire(p.path)) return rc;
    TableImage old;
    if (DBIResult rc = LoadTableFile(p.path, old)) return rc;
    if (old.schema.driver != p.driver) return DBIERR_NOTTABLEFILE;
    TableImage im;
    im.schema.driver = old.schema.driver;
    im.schema.langDriver = old.schema.langDriver;
    std::vector<std::uint16_t> from;
    if (DBIResult rc = NewFields(c, old.schema, im.schema, from)) return rc;
    std::vector<std::uint16_t> newNumber(old.schema.fields.size() + 1, 0);
    for (std::size_t i = 0; i < from.size(); ++i)
        if (from[i]) newNumber[from[i]] = static_cast<std::uint16_t>(i + 1);
    if (DBIResult rc = NewIndexes(c, old.schema, newNumber, im.schema)) return rc;
    NewChecks(old.schema, newNumber, im.schema);
    if (ValidateSchema(im.schema)) return DBIERR_INVALIDPARAM;
    im.tag = old.tag; // BLOB references name the table by its tag
    im.nextAutoinc = old.nextAutoinc;
    im.nextId = old.nextId;
    if (DBIResult rc = CopyRecords(old, from, im)) return rc;
    return RewriteTableFile(p.path, im);
}

} // namespace

DBIResult ULX_API DeskChangeIndex(CursorObj* o, ulxw go, ulxw kind, IDXDesc* desc, ulxw, ulxw,
                                  ulxw) {
    if (!LiveCursor(o) || !desc) return DBIERR_INVALIDPARAM;
    if (!go) return DBIERR_NONE;
    switch (kind) {
    case kChangeAdd: {
        IDXDesc x = *desc;
        if (DBIResult rc = KeysInTableNumbers(o, x)) return rc;
        return AddIndex(o, nullptr, x);
    }
    case kChangeDrop:
        return DropIndex(o, nullptr, desc->name, desc->tagName, desc->indexId);
    default:
        return DBIERR_BADMODE;
    }
}

} // namespace ulx

using namespace ulx;

ULX_CORE(DBIResult)
DbiAddIndex(DbObj* db, CursorObj* cursor, const char* tableName, const char* driverType,
            IDXDesc* desc, const char* keyViolName) try {
    HandleUse dbUse(db, OBJ_DATABASE); // a close of db waits for this call
    if (db && !dbUse) return DBIERR_INVALIDPARAM;
    if (!desc) return DBIERR_INVALIDPARAM;
    if (keyViolName) return DBIERR_NOTSUPPORTED;
    if (cursor) return UlxChangeIndex(cursor, 1, kChangeAdd, desc, 0, 0, 0);
    TablePath p;
    if (DBIResult rc = ResolveTablePath(db, tableName, driverType, p)) return rc;
    return AddIndex(nullptr, &p, *desc);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiDeleteIndex(DbObj* db, CursorObj* cursor, const char* tableName, const char* driverType,
               const char* indexName, const char* tagName, std::uint16_t indexId) try {
    HandleUse dbUse(db, OBJ_DATABASE); // a close of db waits for this call
    if (db && !dbUse) return DBIERR_INVALIDPARAM;
    if (cursor) {
        IDXDesc x{};
        if (indexName) CopyText(x.name, sizeof x.name, indexName);
        if (tagName) CopyText(x.tagName, sizeof x.tagName, tagName);
        x.indexId = indexId;
        return UlxChangeIndex(cursor, 1, kChangeDrop, &x, 0, 0, 0);
    }
    TablePath p;
    if (DBIResult rc = ResolveTablePath(db, tableName, driverType, p)) return rc;
    return DropIndex(nullptr, &p, indexName, tagName, indexId);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiDoRestructure(DbObj* db, std::uint16_t count, CRTblDesc* desc, const char* saveAs,
                 const char* keyViolName, const char* problemName, std::uint32_t checkOnly) try {
    HandleUse dbUse(db, OBJ_DATABASE); // a close of db waits for this call
    if (db && !dbUse) return DBIERR_INVALIDPARAM;
    if (count != 1 || !desc) return DBIERR_INVALIDPARAM;
    if (saveAs || keyViolName || problemName || checkOnly) return DBIERR_NOTSUPPORTED;
    TablePath p;
    if (DBIResult rc = ResolveTablePath(db, desc->tableName, desc->tableType, p)) return rc;
    return WithTableClosed(p.path, [&] { return Restructure(p, *desc); });
} catch (...) {
    return ExportFault();
}
