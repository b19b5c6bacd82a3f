// Query trees: the arena, the list calls and the type calls the drivers' generator uses.
#include <cstring>
#include <vector>

#include "core.h"
#include "ulmex_test.h"

namespace ulx {
namespace {

struct Arena {
    std::vector<void*> blocks;
};

Arena* ArenaOf(QtRoot* tree) {
    return tree && tree->magic == QT_MAGIC ? static_cast<Arena*>(tree->arena) : nullptr;
}

std::uint16_t FieldTypeCode(const FLDDesc& d) {
    auto code = [&](std::uint16_t type, unsigned length) {
        return static_cast<std::uint16_t>(type | (std::min(length, 255u) << 8));
    };
    switch (d.type) {
    case FLD_ZSTRING:
        return code(QTTYPE_STRING, static_cast<unsigned>(std::max<int>(d.units1, 0)));
    case FLD_BOOL:
        return code(QTTYPE_BOOL, 1);
    case FLD_INT16:
    case FLD_UINT16:
        return code(QTTYPE_INT16, 2);
    case FLD_INT32:
    case FLD_UINT32:
        return code(QTTYPE_INT32, 4);
    case FLD_FLOAT:
        return code(d.subType == FLDST_MONEY ? QTTYPE_MONEY : QTTYPE_DOUBLE, 8);
    case FLD_BCD:
        return code(QTTYPE_DOUBLE, 8);
    case FLD_DATE:
        return code(QTTYPE_DATE, 4);
    case FLD_TIME:
        return code(QTTYPE_TIME, 4);
    case FLD_TIMESTAMP:
        return code(QTTYPE_TIMESTAMP, 8);
    default:
        return 0;
    }
}

unsigned SortableWidth(std::uint16_t type) {
    switch (type) {
    case QTTYPE_INT16:
        return 2;
    case QTTYPE_INT32:
    case QTTYPE_LONG:
    case QTTYPE_DATE:
    case QTTYPE_TIME:
        return 4;
    case QTTYPE_DOUBLE:
    case QTTYPE_MONEY:
    case QTTYPE_TIMESTAMP:
        return 8;
    default:
        return 0;
    }
}

// Whether the native little-endian value is negative: integers by their sign bit, doubles too.
void ToSortable(const std::uint8_t* native, unsigned width, std::uint8_t* out) {
    const bool negative = native[width - 1] & 0x80;
    for (unsigned i = 0; i < width; ++i) {
        const std::uint8_t b = native[width - 1 - i];
        out[i] = negative ? static_cast<std::uint8_t>(~b) : b;
    }
    if (!negative) out[0] |= 0x80;
}

void FromSortable(const std::uint8_t* in, unsigned width, std::uint8_t* native) {
    const bool nonNegative = in[0] & 0x80;
    for (unsigned i = 0; i < width; ++i) {
        std::uint8_t b = in[i];
        if (i == 0 && nonNegative) b &= 0x7F;
        native[width - 1 - i] = nonNegative ? b : static_cast<std::uint8_t>(~b);
    }
}

} // namespace
} // namespace ulx

using namespace ulx;

ULX_CORE(void*) QGETM(QtRoot* tree, std::uint32_t size) try {
    Arena* a = ArenaOf(tree);
    if (!a) return nullptr;
    void* p = _OsCalloc(1, size ? size : 1);
    if (!p) return nullptr;
    try {
        a->blocks.push_back(p);
    } catch (...) {
        _OsFree(p);
        return nullptr;
    }
    return p;
} catch (...) {
    return ExportFaultValue<void*>();
}

ULX_CORE(QtCell*) NCONS(QtRoot* tree, void* item, QtCell* list) try {
    auto* cell = static_cast<QtCell*>(QGETM(tree, sizeof(QtCell)));
    if (!cell) return nullptr;
    cell->item = item;
    cell->next = list;
    return cell;
} catch (...) {
    return ExportFaultValue<QtCell*>();
}

ULX_CORE(QtQueue*) TCONC(QtRoot* tree, QtQueue* queue, void* item) try {
    if (!queue) return nullptr;
    QtCell* cell = NCONS(tree, item, nullptr);
    if (!cell) return nullptr;
    if (queue->tail)
        queue->tail->next = cell;
    else
        queue->head = cell;
    queue->tail = cell;
    return queue;
} catch (...) {
    return ExportFaultValue<QtQueue*>();
}

ULX_CORE(QtCell*) NCONC(QtCell* a, QtCell* b) try {
    if (!a || !b) return nullptr;
    QtCell* last = a;
    while (last->next) last = last->next;
    last->next = b;
    return a;
} catch (...) {
    return ExportFaultValue<QtCell*>();
}

ULX_CORE(QtCell*) ADDELT(QtRoot* tree, QtCell** list, void* item) try {
    if (!list) return nullptr;
    QtCell* cell = NCONS(tree, item, nullptr);
    if (!cell) return nullptr;
    QtCell** end = list;
    while (*end) end = &(*end)->next;
    *end = cell;
    return cell;
} catch (...) {
    return ExportFaultValue<QtCell*>();
}

ULX_CORE(std::uint32_t) LISTLENGTH(const QtCell* list) try {
    std::uint32_t n = 0;
    for (; list; list = list->next) ++n;
    return n;
} catch (...) {
    return ExportFaultValue<std::uint32_t>();
}

ULX_CORE(QtCell*) MEMB(const void* item, QtCell* list) try {
    for (; list; list = list->next)
        if (list->item == item) return list;
    return nullptr;
} catch (...) {
    return ExportFaultValue<QtCell*>();
}

ULX_CORE(std::uint16_t) TYPEOF(const QtExpr* e) try {
    if (!e) return 0;
    switch (e->kind) {
    case QTEXPR_CONSTANT:
        return e->constant ? e->constant->typeCode : 0;
    case QTEXPR_FIELD:
    case QTEXPR_EXAMPLE: {
        const QtFieldRef* f = e->field;
        if (!f || !f->occurrence || !f->occurrence->table) return 0;
        const QtTableRef* t = f->occurrence->table;
        if (f->field < 1 || f->field > t->fieldCount || !t->fields) return 0;
        return FieldTypeCode(t->fields[f->field - 1]);
    }
    case QTEXPR_OPERATOR:
        return TYPEOF(e->left ? e->left : e->right);
    default:
        return 0;
    }
} catch (...) {
    return ExportFaultValue<std::uint16_t>();
}

ULX_CORE(std::uint32_t) FAMILY(std::uint16_t typeCode) try {
    switch (typeCode & 0xFF) {
    case QTTYPE_STRING:
    case QTTYPE_PATTERN:
        return 1;
    case QTTYPE_INT16:
    case QTTYPE_INT32:
    case QTTYPE_DOUBLE:
    case QTTYPE_MONEY:
    case QTTYPE_LONG:
        return 2;
    case QTTYPE_DATE:
    case QTTYPE_TIME:
    case QTTYPE_TIMESTAMP:
        return 3;
    case QTTYPE_BOOL:
        return 4;
    default:
        return 0;
    }
} catch (...) {
    return ExportFaultValue<std::uint32_t>();
}

ULX_CORE(QtCell*) PARSEPATTERN(QtRoot* tree, QtConstant* pattern) try {
    if (!ArenaOf(tree) || !pattern) return nullptr;
    const char* text = reinterpret_cast<const char*>(QtConstantValue(pattern));
    const std::size_t n = strnlen(text, pattern->length);
    QtCell* list = nullptr;
    std::string literal;
    auto add = [&](std::uint32_t kind, const std::string& s) {
        auto* piece = static_cast<QtPiece*>(QGETM(tree, sizeof(QtPiece)));
        auto* copy = static_cast<char*>(QGETM(tree, static_cast<std::uint32_t>(s.size() + 1)));
        if (!piece || !copy) return false;
        std::memcpy(copy, s.c_str(), s.size() + 1);
        *piece = QtPiece{kind, copy};
        return ADDELT(tree, &list, piece) != nullptr;
    };
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < n) {
            literal += text[++i];
        } else if (c == '_' || c == '%') {
            if (!literal.empty() && !add(QTPIECE_LITERAL, literal)) return nullptr;
            literal.clear();
            if (!add(c == '_' ? QTPIECE_ONE : QTPIECE_ANY, "")) return nullptr;
        } else {
            literal += c;
        }
    }
    if (!literal.empty() && !add(QTPIECE_LITERAL, literal)) return nullptr;
    return list;
} catch (...) {
    return ExportFaultValue<QtCell*>();
}

ULX_CORE(DBIResult) UlxQtNew(QtRoot** tree) try {
    if (!tree) return DBIERR_INVALIDPARAM;
    *tree = nullptr;
    auto* root = static_cast<QtRoot*>(_OsCalloc(1, sizeof(QtRoot)));
    Arena* arena = root ? new (std::nothrow) Arena : nullptr;
    if (!arena) {
        _OsFree(root);
        return DBIERR_NOMEMORY;
    }
    root->magic = QT_MAGIC;
    root->arena = arena;
    *tree = root;
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(DBIResult) UlxQtFree(QtRoot* tree) try {
    Arena* a = ArenaOf(tree);
    if (!a) return DBIERR_INVALIDPARAM;
    for (void* p : a->blocks) _OsFree(p);
    delete a;
    tree->magic = 0;
    _OsFree(tree);
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}

ULX_CORE(QtConstant*)
UlxQtConstant(QtRoot* tree, std::uint16_t type, const void* value, std::uint16_t length) try {
    if (!value) return nullptr;
    const unsigned width = SortableWidth(type);
    const std::uint16_t size = width ? static_cast<std::uint16_t>(width) : length;
    auto* c = static_cast<QtConstant*>(QGETM(tree, sizeof(QtConstant) + size + 1u));
    if (!c) return nullptr;
    c->typeCode = static_cast<std::uint16_t>(type | (std::min<unsigned>(size, 255) << 8));
    c->length = size;
    if (width)
        ToSortable(static_cast<const std::uint8_t*>(value), width, QtConstantValue(c));
    else if (type == QTTYPE_BOOL)
        QtConstantValue(c)[0] = *static_cast<const std::uint8_t*>(value) ? 0x81 : 0x80;
    else
        std::memcpy(QtConstantValue(c), value, size);
    return c;
} catch (...) {
    return ExportFaultValue<QtConstant*>();
}

ULX_CORE(DBIResult) UlxQtConstantRead(const QtConstant* c, void* value) try {
    if (!c || !value) return DBIERR_INVALIDPARAM;
    const unsigned width = SortableWidth(c->typeCode & 0xFF);
    if (!width) return DBIERR_INVALIDPARAM;
    FromSortable(reinterpret_cast<const std::uint8_t*>(c + 1), width,
                 static_cast<std::uint8_t*>(value));
    return DBIERR_NONE;
} catch (...) {
    return ExportFault();
}
