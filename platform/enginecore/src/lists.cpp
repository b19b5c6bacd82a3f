// List cursors: read-only core cursors over records built at open (drivers, field types, and a
// desktop table's indexes, fields, checks and files).
#include <cstring>
#include <new>

#include "core.h"
#include "desktop.h"
#include "phystypes.h"
#include "rowstore.h"

namespace ulx {
namespace {

constexpr std::uint32_t kListMagic = 0x5453494C; // "LIST"

struct ListCursor {
    std::uint32_t magic = kListMagic;
    std::string name;
    std::vector<FLDDesc> fields;
    RowStore rows{};
};

ListCursor* ListOf(CursorObj* o) {
    return CursorState<ListCursor, kListMagic>(o);
}

#define LIST_OR_FAIL(o)                                                                            \
    ListCursor* l = ListOf(o);                                                                     \
    if (!l) return DBIERR_INVALIDPARAM

DBIResult ULX_API ListProps(CursorObj* o, CURProps* p) {
    LIST_OR_FAIL(o);
    if (!p) return DBIERR_INVALIDPARAM;
    *p = CURProps{};
    CopyText(p->tableName, sizeof p->tableName, l->name.c_str());
    p->fileNameSize = static_cast<std::uint16_t>(l->name.size() + 1);
    p->fieldCount = static_cast<std::uint16_t>(l->fields.size());
    p->recordSize = p->physicalRecordSize = l->rows.recordSize;
    p->bookmarkSize = 4;
    p->bookmarksStable = 1;
    p->openMode = 1;
    p->rights = RIGHTS_READONLY;
    return DBIERR_NONE;
}
DBIResult ULX_API ListDescs(CursorObj* o, FLDDesc* d) {
    LIST_OR_FAIL(o);
    if (!d) return DBIERR_INVALIDPARAM;
    std::memcpy(d, l->fields.data(), l->fields.size() * sizeof(FLDDesc));
    return DBIERR_NONE;
}
DBIResult ULX_API ListNext(CursorObj* o, ulxw, void* record, RECProps*) {
    LIST_OR_FAIL(o);
    return l->rows.Step(1, record);
}
DBIResult ULX_API ListPrior(CursorObj* o, ulxw, void* record, RECProps*) {
    LIST_OR_FAIL(o);
    return l->rows.Step(-1, record);
}
DBIResult ULX_API ListCurrent(CursorObj* o, ulxw, void* record, RECProps*) {
    LIST_OR_FAIL(o);
    return l->rows.Current(record);
}
DBIResult ULX_API ListRelative(CursorObj* o, std::int32_t count, ulxw, void* record, RECProps*,
                               std::int32_t* moved) {
    LIST_OR_FAIL(o);
    std::int32_t n = 0;
    DBIResult rc = DBIERR_NONE;
    for (; !rc && n != count; n += count > 0 ? 1 : -1)
        rc = l->rows.Step(count > 0 ? 1 : -1, nullptr);
    if (moved) *moved = rc ? n - (count > 0 ? 1 : -1) : n;
    return rc ? rc : l->rows.Current(record);
}
DBIResult ULX_API ListBegin(CursorObj* o) {
    LIST_OR_FAIL(o);
    l->rows.position = 0;
    return DBIERR_NONE;
}
DBIResult ULX_API ListEnd(CursorObj* o) {
    LIST_OR_FAIL(o);
    l->rows.position = l->rows.count + 1;
    return DBIERR_NONE;
}
DBIResult ULX_API ListGetBookmark(CursorObj* o, void* bm) {
    LIST_OR_FAIL(o);
    if (!bm) return DBIERR_INVALIDPARAM;
    if (!l->rows.OnRecord()) return DBIERR_NOCURRREC;
    std::memcpy(bm, &l->rows.position, 4);
    return DBIERR_NONE;
}
DBIResult ULX_API ListToBookmark(CursorObj* o, void* bm) {
    LIST_OR_FAIL(o);
    if (!bm) return DBIERR_INVALIDPARAM;
    std::int32_t n;
    std::memcpy(&n, bm, 4);
    if (n < 1 || n > l->rows.count) return DBIERR_KEYORRECDELETED;
    l->rows.position = n;
    return DBIERR_NONE;
}
DBIResult ULX_API ListCompare(CursorObj* o, void* a, void* b, std::int32_t* r) {
    LIST_OR_FAIL(o);
    return CompareBookmarkWords(a, b, r);
}
DBIResult ULX_API ListCount(CursorObj* o, std::int32_t* n) {
    LIST_OR_FAIL(o);
    if (!n) return DBIERR_INVALIDPARAM;
    *n = l->rows.count;
    return DBIERR_NONE;
}
DBIResult ULX_API ListClose(CursorObj* o) {
    LIST_OR_FAIL(o);
    l->rows.Release();
    l->magic = 0;
    delete l;
    o->self = nullptr;
    _OsFree(o);
    return DBIERR_NONE;
}
DBIResult ULX_API ListGetField(CursorObj* o, std::uint16_t n, void* record, void* value,
                               ulxw* blank) {
    LIST_OR_FAIL(o);
    if (n < 1 || n > l->fields.size() || !record) return DBIERR_INVALIDPARAM;
    const FLDDesc& f = l->fields[n - 1];
    const auto* p = static_cast<const std::uint8_t*>(record) + f.offset;
    if (blank) {
        bool zero = true;
        for (unsigned i = 0; i < f.length; ++i) zero = zero && !p[i];
        *blank = zero;
    }
    if (value) std::memcpy(value, p, f.length);
    return DBIERR_NONE;
}
DBIResult ULX_API ListReadBlock(CursorObj* o, std::uint32_t* count, void* buffer, ulxw, ulxw) {
    LIST_OR_FAIL(o);
    if (!count || (!buffer && *count)) return DBIERR_INVALIDPARAM;
    std::uint32_t n = 0;
    DBIResult rc = DBIERR_NONE;
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (n < *count && !(rc = l->rows.Step(1, out + std::size_t{n} * l->rows.recordSize))) ++n;
    *count = n;
    return rc;
}

const CursorTable& ListTable() {
    static const CursorTable kT = [] {
        CursorTable t = DefaultTable();
        t.GetCursorProps = kGuarded<ListProps>;
        t.GetFieldDescs = kGuarded<ListDescs>;
        t.GetNextRecord = kGuarded<ListNext>;
        t.GetPriorRecord = kGuarded<ListPrior>;
        t.GetCurrentRecord = kGuarded<ListCurrent>;
        t.GetRelativeRecord = kGuarded<ListRelative>;
        t.SetToBegin = kGuarded<ListBegin>;
        t.SetToEnd = kGuarded<ListEnd>;
        t.GetBookmark = kGuarded<ListGetBookmark>;
        t.SetToBookmark = kGuarded<ListToBookmark>;
        t.CompareBookmarks = kGuarded<ListCompare>;
        t.GetRecordCount = kGuarded<ListCount>;
        t.CloseCursor = kGuarded<ListClose>;
        t.GetField = kGuarded<ListGetField>;
        t.ReadBlock = kGuarded<ListReadBlock>;
        return t;
    }();
    return kT;
}

FLDDesc ListField(std::uint16_t number, const char* name, std::uint16_t type, std::uint16_t offset,
                  std::uint16_t length) {
    FLDDesc f{};
    f.number = number;
    CopyText(f.name, sizeof f.name, name);
    f.type = type;
    f.offset = offset;
    f.length = length;
    f.units1 = static_cast<std::int16_t>(type == FLD_ZSTRING ? length - 1 : 0);
    return f;
}

// A list's columns: name, logical type, offset and length in its record.
struct Column {
    const char* name;
    std::uint16_t type, offset, length;
};
std::vector<FLDDesc> Columns(std::initializer_list<Column> cs) {
    std::vector<FLDDesc> out;
    for (const Column& c : cs)
        out.push_back(ListField(static_cast<std::uint16_t>(out.size() + 1), c.name, c.type,
                                c.offset, c.length));
    return out;
}

// A list of records of type T read from a table opened read-only in the translate mode given.
template <typename T, typename Read>
DBIResult TableList(DbObj* db, const char* table, std::uint32_t translate, const char* listName,
                    std::initializer_list<Column> cs, Read read, CursorObj** cursor) {
    if (!cursor) return DBIERR_INVALIDPARAM;
    *cursor = nullptr;
    CursorObj* c = nullptr;
    if (DBIResult rc =
            DbiOpenTable(db, table, nullptr, nullptr, nullptr, 0, 1, 0, translate, 0, nullptr, &c))
        return rc;
    CURProps p{};
    std::vector<T> records;
    DBIResult rc = DbiGetCursorProps(c, &p);
    if (!rc) rc = read(c, p, records);
    DbiCloseCursor(&c);
    if (rc) return rc;
    std::vector<const void*> ptrs;
    for (const T& r : records) ptrs.push_back(&r);
    return OpenListCursor(listName, Columns(cs), sizeof(T), ptrs, cursor);
}

// Records numbered 1..count, each read by its own call.
template <typename T, typename Get>
DBIResult EachNumbered(CursorObj* c, std::uint16_t count, std::vector<T>& out, Get get) {
    out.resize(count);
    for (std::uint16_t n = 1; n <= count; ++n)
        if (DBIResult rc = get(c, n, &out[n - 1])) return rc;
    return DBIERR_NONE;
}

} // namespace

DBIResult ULX_API DesktopIndexList(DbObj* db, const char* table, ulxw, CursorObj** cursor) {
    return TableList<IDXDesc>(
        db, table, XLT_PHYSICAL, "INDEXES",
        {{"NAME", FLD_ZSTRING, 0, DBI_PATH_LEN},
         {"INDEXID", FLD_UINT16, 261, 2},
         {"TAGNAME", FLD_ZSTRING, 263, DBI_NAME_LEN},
         {"FORMAT", FLD_ZSTRING, 295, DBI_NAME_LEN},
         {"PRIMARY", FLD_UINT16, 327, 2},
         {"UNIQUE", FLD_UINT16, 329, 2},
         {"DESCENDING", FLD_UINT16, 331, 2},
         {"AUTO", FLD_UINT16, 333, 2},
         {"SUBSET", FLD_UINT16, 335, 2},
         {"KEYISEXP", FLD_UINT16, 337, 2},
         {"COST", FLD_UINT16, 339, 2},
         {"FIELDS", FLD_UINT16, 341, 2},
         {"KEYLEN", FLD_UINT16, 343, 2},
         {"OUTOFDATE", FLD_UINT16, 345, 2},
         {"EXPTYPE", FLD_UINT16, 347, 2},
         {"KEYFIELD", FLD_BYTES, 349, 32},
         {"EXPRESSION", FLD_ZSTRING, 381, 221},
         {"CONDITION", FLD_ZSTRING, 602, 221},
         {"CASEINSENSITIVE", FLD_UINT16, 823, 2},
         {"BLOCKSIZE", FLD_UINT16, 825, 2},
         {"RESTRUCTURENUM", FLD_UINT16, 827, 2},
         {"DESCENDINGFLAGS", FLD_BYTES, 829, 32}},
        [](CursorObj* c, const CURProps& p, std::vector<IDXDesc>& out) {
            out.resize(p.indexCount);
            return out.empty() ? DBIERR_NONE : DbiGetIndexDescs(c, out.data());
        },
        cursor);
}

DBIResult ULX_API DesktopFieldList(DbObj* db, const char* table, ulxw, ulxw physical,
                                   CursorObj** cursor) {
    return TableList<FLDDesc>(
        db, table, physical ? XLT_PHYSICAL : XLT_LOGICAL, "FIELDS",
        {{"FIELDNUM", FLD_UINT16, 0, 2},
         {"NAME", FLD_ZSTRING, 2, DBI_NAME_LEN},
         {"TYPE", FLD_UINT16, 34, 2},
         {"SUBTYPE", FLD_UINT16, 36, 2},
         {"UNITS1", FLD_INT16, 38, 2},
         {"UNITS2", FLD_INT16, 40, 2},
         {"OFFSET", FLD_UINT16, 42, 2},
         {"LENGTH", FLD_UINT16, 44, 2},
         {"NULLOFFSET", FLD_UINT16, 46, 2},
         {"VALIDITY", FLD_UINT32, 48, 4},
         {"RIGHTS", FLD_UINT32, 52, 4},
         {"CALCFIELD", FLD_UINT16, 56, 2}},
        [](CursorObj* c, const CURProps& p, std::vector<FLDDesc>& out) {
            out.resize(p.fieldCount);
            return DbiGetFieldDescs(c, out.data());
        },
        cursor);
}

DBIResult ULX_API DesktopVchkList(DbObj* db, const char* table, ulxw, CursorObj** cursor) {
    return TableList<VCHKDesc>(
        db, table, XLT_PHYSICAL, "VALCHECKS",
        {{"FIELDNUM", FLD_UINT16, 0, 2},
         {"REQUIRED", FLD_UINT16, 2, 2},
         {"HASMINVALUE", FLD_UINT16, 4, 2},
         {"HASMAXVALUE", FLD_UINT16, 6, 2},
         {"HASDEFAULT", FLD_UINT16, 8, 2},
         {"MINVALUE", FLD_BYTES, 10, 256},
         {"MAXVALUE", FLD_BYTES, 266, 256},
         {"DEFAULT", FLD_BYTES, 522, 256},
         {"PICTURE", FLD_ZSTRING, 778, 176},
         {"LOOKUPTYPE", FLD_UINT32, 954, 4},
         {"LOOKUPTABLE", FLD_ZSTRING, 958, DBI_PATH_LEN}},
        [](CursorObj* c, const CURProps& p, std::vector<VCHKDesc>& out) {
            return EachNumbered(c, p.validityCount, out, DbiGetVchkDesc);
        },
        cursor);
}

DBIResult ULX_API DesktopRintList(DbObj* db, const char* table, ulxw, CursorObj** cursor) {
    return TableList<RINTDesc>(
        db, table, XLT_PHYSICAL, "REFINTEGCHECKS",
        {{"REFINTNUM", FLD_UINT16, 0, 2},
         {"NAME", FLD_ZSTRING, 2, DBI_NAME_LEN},
         {"TYPE", FLD_UINT32, 34, 4},
         {"OTHERTABLE", FLD_ZSTRING, 38, DBI_PATH_LEN},
         {"MODIFYQUAL", FLD_UINT32, 299, 4},
         {"DELETEQUAL", FLD_UINT32, 303, 4},
         {"FIELDCOUNT", FLD_UINT16, 307, 2},
         {"FIELDS1", FLD_BYTES, 309, 32},
         {"FIELDS2", FLD_BYTES, 341, 32}},
        [](CursorObj* c, const CURProps& p, std::vector<RINTDesc>& out) {
            return EachNumbered(c, p.refIntegrityCount, out, DbiGetRintDesc);
        },
        cursor);
}

// The data file (type 1) and, once it exists, the BLOB file (type 8), with full paths.
DBIResult ULX_API DesktopFamilyList(DbObj* db, const char* table, const char* driverType,
                                    CursorObj** cursor) {
    if (!cursor) return DBIERR_INVALIDPARAM;
    *cursor = nullptr;
    TablePath p;
    if (DBIResult rc = ResolveTablePath(db, table, driverType, p)) return rc;
    if (!FileExists(p.path)) return DBIERR_NOSUCHTABLE;
    std::vector<FMLDesc> members;
    auto add = [&](const std::string& path, std::uint32_t type) {
        FMLDesc m{};
        CopyText(m.name, sizeof m.name, p.fileName.c_str());
        m.id = static_cast<std::uint16_t>(members.size() + 1);
        m.type = type;
        CopyText(m.fileName, sizeof m.fileName, path.c_str());
        members.push_back(m);
    };
    add(p.path, FAMILY_DATA);
    const std::string blobs = BlobPathOf(p.path, p.driver);
    if (FileExists(blobs)) add(blobs, FAMILY_BLOB);
    std::vector<const void*> ptrs;
    for (const FMLDesc& m : members) ptrs.push_back(&m);
    return OpenListCursor("FAMILY",
                          Columns({{"NAME", FLD_ZSTRING, 0, DBI_NAME_LEN},
                                   {"ID", FLD_UINT16, 32, 2},
                                   {"TYPE", FLD_UINT32, 34, 4},
                                   {"FILENAME", FLD_ZSTRING, 38, DBI_PATH_LEN}}),
                          sizeof(FMLDesc), ptrs, cursor);
}

DBIResult OpenListCursor(const char* name, std::vector<FLDDesc> fields, std::uint16_t recordSize,
                         const std::vector<const void*>& records, CursorObj** cursor) {
    if (!cursor) return DBIERR_INVALIDPARAM;
    *cursor = nullptr;
    auto* l = new (std::nothrow) ListCursor;
    if (!l) return DBIERR_NOMEMORY;
    l->name = name;
    l->fields = std::move(fields);
    l->rows.recordSize = recordSize;
    l->rows.growth = 16;
    DBIResult rc = DBIERR_NONE;
    for (const void* r : records)
        if ((rc = l->rows.Append(r))) break;
    l->rows.position = 0;
    CursorObj* c = nullptr;
    if (!rc) rc = CreateVtObj(0, 0, 0, nullptr, nullptr, CURSOR_SLOTS, &ListTable(), 0, 1, &c);
    if (rc) {
        l->rows.Release();
        delete l;
        return rc;
    }
    AttachCursorState(c, l);
    *cursor = c;
    return DBIERR_NONE;
}

} // namespace ulx

using namespace ulx;

namespace {

#pragma pack(push, 1)
struct DriverListRecord {
    char name[DBI_NAME_LEN];
    std::uint16_t number;
    char library[DBI_PATH_LEN];
};
#pragma pack(pop)
static_assert(sizeof(DriverListRecord) == 295);

DBIResult SqlFieldTypes(const char* type, std::vector<FLDType>& out) {
    DrvObj* drv = nullptr;
    if (DBIResult rc = SysLoadDriver(type, &drv)) return rc;
    auto entry = reinterpret_cast<decltype(DriverTable::DrvGetFieldTypeRecord)>(
        drv->table[DRV_GETFIELDTYPE]);
    if (!entry) return DBIERR_NOTSUPPORTED;
    for (std::uint16_t n = 1;; ++n) {
        FLDType r{};
        const DBIResult rc = entry(drv, 1, n, 1, &r);
        if (rc == DBIERR_INVALIDPARAM) break;
        if (rc) return rc;
        r.minUnits1 = r.minUnits2 = 0;
        out.push_back(r);
    }
    return DBIERR_NONE;
}

} // namespace

ULX_CORE(DBIResult) DbiOpenDriverList(CursorObj** cursor) try {
    std::vector<DriverListRecord> recs;
    for (std::uint16_t n = DRIVER_SELVANE; n <= DRIVER_RODAVADU; ++n) {
        DriverListRecord r{};
        CopyText(r.name, sizeof r.name, DesktopTypeName(n));
        r.number = n;
        recs.push_back(r);
    }
    char node[DBI_NAME_LEN] = {};
    if (DbiCfgPosition("\\DRIVERS") == DBIERR_NONE)
        while (DbiCfgGetNextNode(node) == DBIERR_NONE) {
            if (IsDesktopType(node)) continue;
            DriverListRecord r{};
            CopyText(r.name, sizeof r.name, node);
            const std::string lib =
                ConfigValue("DRIVERS\\" + std::string(node) + "\\SETTINGS", "LIBRARY", "");
            CopyText(r.library, sizeof r.library, lib.c_str());
            recs.push_back(r);
        }
    std::vector<const void*> ptrs;
    for (const auto& r : recs) ptrs.push_back(&r);
    return OpenListCursor("DRIVERS",
                          {ListField(1, "NAME", FLD_ZSTRING, 0, DBI_NAME_LEN),
                           ListField(2, "NUMBER", FLD_UINT16, 32, 2),
                           ListField(3, "LIBRARY", FLD_ZSTRING, 34, DBI_PATH_LEN)},
                          sizeof(DriverListRecord), ptrs, cursor);
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult)
DbiOpenFieldTypesList(const char* driverType, const char*, CursorObj** cursor) try {
    if (!cursor || !driverType) return DBIERR_INVALIDPARAM;
    *cursor = nullptr;
    std::vector<FLDType> types;
    if (const std::uint16_t n = DesktopDriverNumber(driverType))
        types = DesktopFieldTypes(n);
    else if (DBIResult rc = SqlFieldTypes(driverType, types))
        return rc;
    std::vector<const void*> ptrs;
    for (const auto& r : types) ptrs.push_back(&r);
    return OpenListCursor(
        "FIELDTYPES",
        {ListField(1, "NUMBER", FLD_UINT16, 0, 2),
         ListField(2, "NAME", FLD_ZSTRING, 2, DBI_NAME_LEN),
         ListField(3, "NATIVETYPE", FLD_UINT16, 66, 2),
         ListField(4, "LOGICALTYPE", FLD_UINT16, 68, 2), ListField(5, "SUBTYPE", FLD_UINT16, 70, 2),
         ListField(6, "MAXUNITS1", FLD_UINT16, 72, 2), ListField(7, "MAXUNITS2", FLD_UINT16, 74, 2),
         ListField(8, "MINUNITS1", FLD_UINT16, 78, 2),
         ListField(9, "MINUNITS2", FLD_UINT16, 80, 2)},
        sizeof(FLDType), ptrs, cursor);
} catch (...) {
    return ExportFault();
}
