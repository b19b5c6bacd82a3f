// Books of 1,000 and 100,000 entries: how soon a book is ready after logon (logon, the book and
// its contents table opened, the first page read in name order), then a table's steps (open,
// sort by name, first page, seek to the middle, find a name prefix, and a sort on another key).
// Prints each step's time and the ratio of the two sizes.
#include <algorithm>
#include <cstdio>

#include "benchkit.h"
#include "fixturegen.h"

namespace {

using benchkit::Check;
using benchkit::Now;

struct Steps {
    double ready = 1e30, open = 1e30, sort = 1e30, page = 1e30, seek = 1e30, find = 1e30;
    double resort = 1e30;
    double Total() const { return open + sort + page + seek + find; }
};

bool FirstPage(IMAPITable* table) {
    SRowSet* rows = nullptr;
    bool ok = Check(table->QueryRows(50, 0, &rows), "QueryRows");
    FreeProws(rows);
    return ok;
}

// One round over an open book; keeps the fastest time of each step.
bool Round(IABContainer* book, Steps& best) {
    double t0 = Now();
    IMAPITable* table = nullptr;
    if (!Check(book->GetContentsTable(0, &table), "GetContentsTable")) return false;
    double t1 = Now();
    SizedSSortOrderSet(1, order) = {1, 0, 0, {{PR_DISPLAY_NAME_A, TABLE_SORT_ASCEND}}};
    Check(table->SortTable(reinterpret_cast<SSortOrderSet*>(&order), 0), "SortTable");
    double t2 = Now();
    FirstPage(table);
    double t3 = Now();
    Check(table->SeekRowApprox(50, 100), "SeekRowApprox");
    double t4 = Now();
    SPropValue prefix{};
    prefix.ulPropTag = PR_DISPLAY_NAME_A;
    prefix.Value.lpszA = const_cast<LPSTR>("Meier m");
    SRestriction ge{};
    ge.rt = RES_PROPERTY;
    ge.res.resProperty = {RELOP_GE, PR_DISPLAY_NAME_A, &prefix};
    Check(table->FindRow(&ge, BOOKMARK_BEGINNING, 0), "FindRow");
    double t5 = Now();
    // A sort on another key sorts the rows themselves.
    SizedSSortOrderSet(1, other) = {1, 0, 0, {{PR_DISPLAY_NAME_A, TABLE_SORT_DESCEND}}};
    Check(table->SortTable(reinterpret_cast<SSortOrderSet*>(&other), 0), "SortTable");
    best.resort = std::min(best.resort, Now() - t5);
    best.open = std::min(best.open, t1 - t0);
    best.sort = std::min(best.sort, t2 - t1);
    best.page = std::min(best.page, t3 - t2);
    best.seek = std::min(best.seek, t4 - t3);
    best.find = std::min(best.find, t5 - t4);
    table->Release();
    return true;
}

bool Measure(int entries, Steps& best) {
    benchkit::Session session("mapibench-" + std::to_string(entries),
                              mapigen::BigBookFixture(entries, "shared"));
    for (int i = 0; i < 3; ++i) {
        double t0 = Now();
        IMAPITable* table = nullptr;
        bool ok = session.Logon() &&
                  Check(session.Book()->GetContentsTable(0, &table), "GetContentsTable") &&
                  FirstPage(table);
        best.ready = std::min(best.ready, Now() - t0);
        if (table) table->Release();
        if (!ok) return false;
        for (int k = 0; k < 5 && ok; ++k) ok = Round(session.Book(), best);
        session.Logoff();
        if (!ok) return false;
    }
    return true;
}

void Print(int entries, const Steps& s) {
    std::printf("%7d entries: ready after logon %9.0f us; open %5.1f  name sort %5.1f  first page "
                "%6.1f  seek middle %5.1f  find prefix %6.1f  descending sort %9.1f us\n",
                entries, s.ready, s.open, s.sort, s.page, s.seek, s.find, s.resort);
}

} // namespace

int main() {
    Steps small, large;
    if (!Measure(1000, small) || !Measure(100000, large)) return 1;
    Print(1000, small);
    Print(100000, large);
    std::printf("100,000 entries ready after logon in %.0f ms (aim: under 500)\n",
                large.ready / 1e3);
    std::printf("ratio 100,000 / 1,000 of the table steps (the descending sort apart): %.2f "
                "(aim: at most 2)\n",
                large.Total() / small.Total());
    return 0;
}
