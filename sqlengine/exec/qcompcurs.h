// The composed cursor: a two-table join that the engine core serves live as a master cursor
// linked to a detail cursor through an index of the detail on the join fields, presenting each
// master record with its matching detail records as one record. Because the core moves the two
// cursors itself, the answer stays on the tables.
#pragma once

#include <cstdint>

#include "qtableexpr.h"

namespace sqlengine {

// The plan kind of a composed cursor.
inline constexpr std::uint32_t kPlanComposedCursor = 6;

class QCompCursTE : public QTableExpr {
public:
    // A composed-cursor step in the statement's private database with the parent's language
    // driver and driver type.
    QCompCursTE(QTableExpr* parent, QStatement* statement);
    ~QCompCursTE() override;

    // Projects every column the parent reads (at least one), builds the output layout and
    // compiles the inputs.
    void Compile() override;
    // Runs both inputs and links their cursors into one composed cursor, which becomes this
    // expression's cursor and owns both; the inputs keep no cursor. Failures raise 0x2A04.
    void Exec() override;
    // Always takes the predicate, reading its fields through fields of its own.
    int AcceptPredicate(QPred* predicate) override;

    QSet* firstLinks = nullptr;  // of QField, not owned: the link fields of the first input
    QSet* secondLinks = nullptr; // and of the second
    QTableExpr* detail = nullptr;
    QTableExpr* master = nullptr;
    QSet* filters = nullptr; // the not-blank filter handles made last

private:
    // Frees the link and filter lists.
    void FreeLists();
};

} // namespace sqlengine
