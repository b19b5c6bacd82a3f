/*
 * Turns a join of two inputs into one linked cursor and makes the projection read from it. Exec
 * runs both inputs first, sorts the join fields into two parallel lists, picks master and detail
 * from the indexes found on those fields, filters out blank link values, and then links and
 * composes the cursors. The lists, the chosen sides and the filter handles live in the expression
 * and are passed from helper to helper, so the order in Exec matters. Once composed, the result is
 * described again from the new cursor, since its columns are numbered afresh.
 */
#include "qcompcurs.h"

#include <cstring>

#include "qexpr.h"
#include "qindex.h"
#include "qjoin.h"
#include "qplan.h"
#include "qscalar.h"
#include "qset.h"
#include "qstatement.h"
#include "qsystem.h"

namespace sqlengine {

namespace {

QTableExpr* InputAt(const QTableExpr& expression, std::uint16_t i) {
    return static_cast<QTableExpr*>(expression.inputs.At(i));
}

QField* FieldAt(const QSet& set, std::uint16_t i) {
    return static_cast<QField*>(set.At(i));
}

// The field of each join predicate's first operand goes to the link fields of its owner, the
// second operand's to the other input's.
void CollectLinks(QCompCursTE* composed, QTableExpr* a) {
    // Emptied first so that running the expression again does not add the pairs twice. Position n
    // of one list pairs with position n of the other, which Link relies on when it numbers the
    // fields.
    composed->firstLinks->Clear();
    composed->secondLinks->Clear();
    for (std::uint16_t i = 0; i < composed->predicates.Count(); ++i) {
        auto* predicate = static_cast<QPred*>(composed->predicates.At(i));
        if (predicate->SpansTables() == 0) continue;
        for (std::uint16_t k = 0; k < 2; ++k) {
            const QExpr* operand = predicate->expression->Operand(k);
            if (operand->op != OperatorCode::kField) continue;
            // Each field is filed by its own owner, so b.y = a.x gives the same lists as a.x =
            // b.y.
            QField* field = static_cast<const QFieldExpr*>(operand)->Field();
            (field->owner == a ? composed->firstLinks : composed->secondLinks)->Append(field);
        }
    }
}

// The detail is the input whose index links the two: a preserved side is the master, and of
// two indexed inputs the first is the detail unless its index is its primary one.
void ChooseDetail(QCompCursTE* composed, QTableExpr* a, QTableExpr* b) {
    QIndex* indexA = a->FindIndex(IndexDirection::kAny, *composed->firstLinks);
    QIndex* indexB = b->FindIndex(IndexDirection::kAny, *composed->secondLinks);
    if (indexA == nullptr && indexB == nullptr)
        System()->InternalError("Compcurs: no useful index");
    bool detailIsA = false;
    // With a single usable index its side has to be the detail, whatever the preserved sides are;
    // those are consulted when both inputs have an index.
    if (indexA == nullptr || indexB == nullptr) {
        detailIsA = indexA != nullptr;
    } else if (b->preservedSide != 0) {
        detailIsA = true;
    } else if (a->preservedSide != 0) {
        detailIsA = false;
    } else {
        // If the first input's index is its primary one, the second input becomes the detail.
        detailIsA = indexA->descriptor.primary == 0;
    }
    composed->detail = detailIsA ? a : b;
    composed->master = detailIsA ? b : a;
    composed->detail->chosenIndex = detailIsA ? indexA : indexB;
}

// Input 0 owns the first list, so the answer does not depend on which side became master.
QSet& LinksOf(QCompCursTE* composed, const QTableExpr* input) {
    return input == InputAt(*composed, 0) ? *composed->firstLinks : *composed->secondLinks;
}

// In SQL a null equals nothing, so records with a blank link field must not be paired by the index
// link. The handles collect in the expression's filter list.
void FilterBlankLinks(QCompCursTE* composed, QTableExpr* input) {
    QSet& links = LinksOf(composed, input);
    for (std::uint16_t i = 0; i < links.Count(); ++i) {
        AddNotBlankFilter(input->cursor, FieldNumber(*FieldAt(links, i)), *composed->filters);
    }
}

// The composed record's columns in projection order: a master field by its name, a detail field
// (unnamed) by its number behind the master's fields.
void MapProjection(QCompCursTE* composed) {
    const std::uint16_t count = composed->projection.Count();
    QBlock<FLDDesc> map(count);
    // Read from the properties kept in the master expression, because Link has already taken its
    // cursor away.
    const std::uint16_t masterFields = composed->master->cursorProps.fieldCount;
    for (std::uint16_t i = 0; i < count; ++i) {
        auto* projector = static_cast<QProjector*>(composed->projection.At(i));
        const QField* field = FieldAt(projector->fieldSet, 0);
        const QScalar* value = &field->value;
        map[i] = *(value->physical != nullptr ? value->physical : value->logical);
        if (field->owner == composed->detail) {
            // With 5 master fields, detail field 2 becomes column 7 of the composed record.
            map[i].number = static_cast<std::uint16_t>(map[i].number + masterFields);
            map[i].name[0] = '\0';
        } else if (composed->langDriver != nullptr) {
            // The buffer starts zeroed and the conversion is given one byte less than its size, so
            // the name stays terminated.
            char native[DBI_NAME_LEN] = {};
            std::uint32_t dataLoss = 0;
            DbiAnsiToNative(composed->langDriver, native, map[i].name, DBI_NAME_LEN - 1, &dataLoss);
            std::memcpy(map[i].name, native, sizeof native);
        }
    }
    if (DbiSetFieldMap(composed->cursor, count, map.Get()) != DBIERR_NONE) {
        System()->InternalError("Compcurs: field map failed");
    }
}

// The calls build on each other: the detail must be on its linking index and both cursors in link
// mode before they are linked, and linked before they are composed. Several take the cursor by
// address, so the handle is read again from the input each time.
void Link(QCompCursTE* composed) {
    QTableExpr* detail = composed->detail;
    QTableExpr* master = composed->master;
    const IDXDesc& index = detail->chosenIndex->descriptor;
    if (DbiSwitchToIndex(&detail->cursor, index.name, index.tagName, index.indexId, 0) !=
        DBIERR_NONE) {
        System()->InternalError("Compcurs: switch to index failed");
    }
    if (DbiBeginLinkMode(&detail->cursor) != DBIERR_NONE) {
        System()->InternalError("Compcurs: begin link mode detail failed");
    }
    if (DbiBeginLinkMode(&master->cursor) != DBIERR_NONE) {
        System()->InternalError("Compcurs: begin link mode master failed");
    }
    QSet& masterLinks = LinksOf(composed, master);
    QSet& detailLinks = LinksOf(composed, detail);
    const std::uint16_t pairs = composed->firstLinks->Count();
    QBlock<std::uint16_t> masterNumbers(pairs);
    QBlock<std::uint16_t> detailNumbers(pairs);
    for (std::uint16_t i = 0; i < pairs; ++i) {
        masterNumbers[i] = FieldNumber(*FieldAt(masterLinks, i));
        detailNumbers[i] = FieldNumber(*FieldAt(detailLinks, i));
    }
    if (DbiLinkDetail(master->cursor, detail->cursor, pairs, masterNumbers.Get(),
                      detailNumbers.Get()) != DBIERR_NONE) {
        System()->InternalError("Compcurs: link detail failed");
    }
    // A preserved side on either input asks for outer navigation, which keeps master records that
    // have no detail.
    const bool outer = master->preservedSide != 0 || detail->preservedSide != 0;
    if (DbiBeginLrNavMode(outer ? 1 : 0, &master->cursor) != DBIERR_NONE) {
        System()->InternalError("Compcurs: navigation mode failed");
    }
    // Filled after the last call that can replace a handle.
    CursorObj* pair[2] = {master->cursor, detail->cursor};
    if (DbiComposeCursor(2, pair, &master->cursor) != DBIERR_NONE) {
        System()->InternalError("Compcurs: compose failed");
    }
    // The composed cursor now stands for both, so the inputs' handles are cleared to keep them
    // from being used or closed separately.
    composed->cursor = master->cursor;
    master->cursor = nullptr;
    detail->cursor = nullptr;
}

} // namespace

QCompCursTE::QCompCursTE(QTableExpr* parent, QStatement* ownerStatement)
    : QTableExpr(nullptr, parent->driverType, ownerStatement->privateDatabase,
                 parent->statementDefaultType, TableExprKind::kInternal, parent, ownerStatement) {
    // A constructor that throws gets no destructor call, so the lists made so far are freed here;
    // those not yet made are still null.
    try {
        for (QSet** set : {&firstLinks, &secondLinks, &filters}) *set = new QSet;
        std::memcpy(langDriverName, parent->langDriverName, sizeof langDriverName);
        if (langDriverName[0] != '\0') LoadLanguageDriver(langDriverName);
    } catch (...) {
        FreeLists();
        throw;
    }
}

QCompCursTE::~QCompCursTE() {
    FreeLists();
}

void QCompCursTE::FreeLists() {
    for (QSet** set : {&firstLinks, &secondLinks, &filters}) {
        delete *set;
        *set = nullptr;
    }
}

int QCompCursTE::AcceptPredicate(QPred* predicate) {
    return AcceptPlanPredicate(this, predicate);
}

void QCompCursTE::Compile() {
    ProjectForParent(this, true);
    // A parent that reads no column would leave the field map empty, so the first field is
    // projected in its place.
    if (projection.Count() == 0 && fields.Count() > 0) {
        AppendOwned(projection, new QProjector(FieldAt(fields, 0), nullptr));
    }
    BuildProjectionLayout(this, true);
    for (std::uint16_t i = 0; i < inputs.Count(); ++i) InputAt(*this, i)->Compile();
}

void QCompCursTE::Exec() {
    QTableExpr* a = InputAt(*this, 0);
    QTableExpr* b = InputAt(*this, 1);
    // The inputs must have their cursors before indexes are looked up, filters are set or anything
    // is linked.
    a->Exec();
    b->Exec();
    ResetFieldPos(this);
    // ChooseDetail and Link read the preserved sides, so they are marked first.
    MarkPreservedSides(this, b, a);
    CollectLinks(this, a);
    ChooseDetail(this, a, b);
    filters->Clear();
    // A preserved master must keep its records even when a link field is blank, so it gets no
    // filter. Filters go on before Link, while the inputs still hold their cursors.
    if (master->preservedSide == 0) FilterBlankLinks(this, master);
    FilterBlankLinks(this, detail);
    Link(this);
    MapProjection(this);
    ReadCursorInfo();
    // The map put the columns in projection order, so projector i reads column i + 1: a detail
    // field mapped as number 7 in first place is now column 1. The bound also stops at the
    // cursor's own field count.
    for (std::uint16_t i = 0; i < projection.Count() && i < cursorProps.fieldCount; ++i) {
        physicalDescs[i].number = logicalDescs[i].number = static_cast<std::uint16_t>(i + 1);
        static_cast<QProjector*>(projection.At(i))
            ->expression->result->SetDescs(&physicalDescs[i], &logicalDescs[i]);
    }
    filters->Clear();
    state = 2;
}

} // namespace sqlengine
