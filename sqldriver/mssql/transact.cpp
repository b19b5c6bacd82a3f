// The dialect's transaction state and its map of server errors to engine codes.
#include "drvcodes.h"
#include "mssdesc.h"
#include "vendor.h"

namespace sqldrv {
namespace {

struct ServerError {
    std::int32_t number;
    DBIResult code;
    bool retry;
};

constexpr ServerError kServerErrors[] = {
    {168, DBIERR_VALUECUT, false},
    {257, DBIERR_VALUECUT, false},
    {10039, DBIERR_VALUECUT, false},
    {208, DBIERR_NOSUCHTABLE, false},
    {3701, DBIERR_NOSUCHTABLE, false},
    {3705, DBIERR_NOSUCHTABLE, false},
    {226, DBIERR_ACTIVETRANSACTION, false},
    {229, DBIERR_NOSQLRIGHTS, false},
    {233, DBIERR_REQUIREDMISSING, false},
    {1205, DBIERR_DEADLOCK, true},
    {1505, DBIERR_KEYVIOL, false},
    {2601, DBIERR_KEYVIOL, false},
    {1903, 0x272A, false},
    {1906, DBIERR_INVALIDXLATION, false},
    {1913, 0x272B, false},
    {1914, 0x2748, false},
    {3702, DBIERR_TABLEINUSE, false},
    {3902, DBIERR_NOACTIVETRANSACTION, true},
    {3903, DBIERR_NOACTIVETRANSACTION, true},
    {4405, 0x270C, false},
    {7130, DBIERR_UNMAPPEDSQLERROR, true},
    {10003, DBIERR_LOGINFAILED, false},
    {10004, DBIERR_SERVERNOTFOUND, false},
    {10024, DBIERR_TIMEOUT, false},
};

void ClearRecord(MssTransaction* t, bool all) {
    const std::uint16_t queries = t->openQueries, cursors = t->liveCursors;
    *t = MssTransaction{};
    if (!all) {
        t->openQueries = queries;
        t->liveCursors = cursors;
    }
}

} // namespace

DBIResult MapServerError(std::int32_t* retry, std::int32_t number, const char*,
                         std::int16_t clientCode) {
    *retry = 0;
    if (number == 0)
        return clientCode == kClientBusy ? DBIERR_CONNECTIONBUSY : DBIERR_UNMAPPEDSQLERROR;
    for (const ServerError& e : kServerErrors)
        if (e.number == number) {
            *retry = e.retry;
            return e.code;
        }
    return DBIERR_UNMAPPEDSQLERROR;
}

// Events that need a server transaction (user transactions, table locks, data changes,
// procedures and live queries) are answered 0x3001 until the driver writes through its
// cursors; DDL runs outside a user transaction only; the others keep the record.
DBIResult SetTransactionState(void* record, std::uint16_t event, DbObj* db) {
    MssTransaction* t = &Mss(db)->transaction;
    const std::int32_t kind = record ? *static_cast<const std::int32_t*>(record) : t->lastEvent;
    DBIResult rc = DBIERR_NONE;
    switch (event) {
    case 1:
        if (Fields(db)->activityState == 2) ClearRecord(t, true);
        if (Fields(db)->activityState == 3) {
            Fields(db)->userTransaction = 0;
        }
        break;
    case 9: // DDL: the server runs it outside any transaction of the driver's
        if (Fields(db)->userTransaction) rc = DBIERR_ACTIVETRANSACTION;
        break;
    case 10:
        ++t->openQueries;
        break;
    case 12:
        ++t->statementDepth;
        break;
    case 13:
        ClearRecord(t, false);
        Fields(db)->userTransaction = 0;
        break;
    case 14:
    case 15:
        if (kind == 10 && t->openQueries) --t->openQueries;
        break;
    case 0:
    case 3:
    case 8:
    case 16:
        break;
    default:
        rc = DBIERR_NOTSUPPORTED;
        break;
    }
    if (rc == DBIERR_NONE && event != 13) t->lastEvent = event;
    return rc;
}

} // namespace sqldrv
