// How mssdriver starts, logs in, learns the login user and the server version, and checks
// tables and indexes before they are created on the server.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "database.h"
#include "dblib.h"
#include "drvcodes.h"
#include "mssdesc.h"
#include "sqlgsupp.h"

namespace sqldrv {
namespace {

// Driver settings, process-wide as DB-Library keeps them.
std::uint16_t connectTimeout = 60;
// VendorInit sets both timeouts and ClientProcessAttach hands them to the client library, so a
// configured value takes effect only if VendorInit runs first.
std::uint16_t queryTimeout = 0;

// A value that does not fit its field is refused, not cut: a cut name would reach another
// server, database or login.
DBIResult CopySetting(char (&out)[kMssNameSize], const char* value) {
    // Clearing the whole field first leaves it empty for a null or refused value and supplies the
    // terminator that the copy below leaves out.
    std::memset(out, 0, sizeof out);
    if (!value) return DBIERR_NONE;
    const std::size_t n = std::strlen(value);
    // Leaves room for the terminator: 31 characters fit, 32 are refused.
    if (n >= sizeof out) return DBIERR_INVALIDCFG;
    std::memcpy(out, value, n);
    return DBIERR_NONE;
}

// Runs a query on the GENERAL connection and reads one column of its first row as text.
DBIResult QueryText(DbObj* db, const char* sql, std::uint16_t column, char* out, std::size_t size) {
    ClientSession* session = nullptr;
    if (DBIResult rc = GetConnection(&session, kGeneralConnection, db)) return rc;
    AnnounceServerCall(db);
    ClientStatement* st = nullptr;
    // From here each step runs only while rc is still good, so the first failure falls through to
    // the shared cleanup at the end. Client codes stay in rc; result holds only the driver's own
    // codes.
    std::int16_t rc = ClientCreateStatement(&st, 0, session);
    if (rc == kClientOk) rc = ClientSetStatementOption(1, kStatementKind, st);
    if (rc == kClientOk) rc = ClientPrepare(static_cast<std::uint32_t>(std::strlen(sql)), sql, st);
    const ExecuteRecord wait{0};
    if (rc == kClientOk) rc = ClientExecute(&wait, st);
    std::uint32_t length = 0;
    if (rc == kClientOk)
        rc = ClientDescribeColumn(0, nullptr, nullptr, &length, nullptr, nullptr, 0, nullptr,
                                  column, st);
    DBIResult result = DBIERR_NONE;
    char* row = nullptr;
    std::int16_t indicator = 0;
    if (rc == kClientOk) {
        // Sized from the described column, with one byte more for the terminator.
        row = static_cast<char*>(_OsCalloc(1, length + 1));
        if (!row)
            result = DBIERR_NOMEMORY;
        else
            rc = ClientBindColumn(&indicator, length + 1, row, kMssVarchar, column, st);
    }
    // After a failed allocation rc is still good, so result has to be tested as well.
    if (!result && rc == kClientOk) rc = ClientFetchRow(st);
    // An indicator of -1 marks NULL, which is returned as an empty string. Text longer than out is
    // cut to size - 1 characters.
    if (!result && rc == kClientOk)
        std::snprintf(out, size, "%s", indicator == -1 ? "" : row);
    else if (!result)
        result = MapReturnCode(rc, st, session, db); // no row: 0x2202
    _OsFree(row);
    ClientCloseStatement(1, st);
    return result;
}

// Accepts a validity check only if it names an existing field, counted from 1, and carries no
// minimum, maximum, picture or lookup. One unsupported check refuses the whole table.
DBIResult CheckValidity(const CRTblDesc* desc) {
    for (std::uint16_t i = 0; i < desc->validityCount; ++i) {
        const VCHKDesc& v = desc->validity[i];
        if (v.fieldNumber < 1 || v.fieldNumber > desc->fieldCount || v.hasMinValue ||
            v.hasMaxValue || v.picture[0] || v.lookupTable[0] || v.lookupType)
            return DBIERR_CHECKUNSUPPORTED;
    }
    return DBIERR_NONE;
}

} // namespace

std::uint32_t DriverPrivateSize() {
    return sizeof(DrvObj) + sizeof(DriverFields);
}

// Must count MssDatabase and not just the framework's fields, because Mss() casts the private
// block to that type.
std::uint32_t DatabasePrivateSize() {
    return sizeof(DbObj) + sizeof(MssDatabase);
}

// Each failure has its own code: another driver's name, no TYPE entry, or a TYPE other than
// SERVER.
DBIResult CheckDriverType(const ConfigRecord& keys, const char* driverName) {
    if (!EqualNoCase(driverName, MssDesc().TypeName())) return DBIERR_WRONGDRIVERNAME;
    const char* type = nullptr;
    if (!GetConfigValue(&type, "TYPE", keys)) return DBIERR_NOSUCHKEY;
    return EqualNoCase(type, "SERVER") ? DBIERR_NONE : DBIERR_WRONGDRIVERTYPE;
}

DBIResult VendorInit(const ConfigRecord& keys, DrvObj* driver) {
    DriverFields* f = Fields(driver);
    f->desc = &MssDesc();
    f->meta = &MssMetaDesc();
    // Static because the driver's fields keep its address after this function returns.
    static GeneratorHolder generator{nullptr, &MssSqlgSupport()};
    f->exprGenHolder = &generator;
    const char* connect = ConfigText("CONNECT TIMEOUT", keys);
    const char* query = ConfigText("TIMEOUT", keys);
    // A missing key gives the default, 60 or 0; text that does not start with a number gives 0
    // from atoi.
    connectTimeout = static_cast<std::uint16_t>(connect ? std::atoi(connect) : 60);
    queryTimeout = static_cast<std::uint16_t>(query ? std::atoi(query) : 0);
    std::uint8_t async = 0;
    std::uint32_t length = 0;
    // If the library gives no answer, the descriptor keeps the asyncExecution value it had.
    if (ClientGetInfo(&async, &length, kInfoAsync, nullptr) == kClientOk)
        f->desc->asyncExecution = async;
    return DBIERR_NONE;
}

// VendorInit stores only pointers to static objects and allocates nothing itself, so there is
// nothing to release.
DBIResult VendorExit(DrvObj*) {
    return DBIERR_NONE;
}

DBIResult ClientProcessAttach(DrvObj*) {
    // The library is initialised before any option is set; the options are passed with no session,
    // as none exists yet.
    ClientLibraryInit();
    ClientSetOption(connectTimeout, kOptionLoginTimeout, nullptr);
    ClientSetOption(queryTimeout, kOptionQueryTimeout, nullptr);
    return DBIERR_NONE;
}

DBIResult ClientProcessDetach(DrvObj*) {
    ClientLibraryExit();
    return DBIERR_NONE;
}

DBIResult ReadConnectOptions(const ConfigRecord& keys, const char* password, DbObj* db) {
    MssDatabase* m = Mss(db);
    const char* logging = ConfigText("BLOB EDIT LOGGING", keys);
    // Logging is on unless the setting says FALSE; a missing key or any other text leaves it on.
    m->blobLogging = !(logging && EqualNoCase(logging, "FALSE"));
    // A password given by the caller wins over the configured one; a null or empty one falls back
    // to it.
    if (!password || !*password) password = ConfigText("PASSWORD", keys);
    if (DBIResult rc = CopySetting(m->serverName, ConfigText("SERVER NAME", keys))) return rc;
    if (DBIResult rc = CopySetting(m->databaseName, ConfigText("DATABASE NAME", keys))) return rc;
    if (DBIResult rc = CopySetting(m->userName, ConfigText("USER NAME", keys))) return rc;
    if (DBIResult rc = CopySetting(m->password, password)) return rc;
    // A provisional value, the configured name, until AfterLogin replaces it with the name the
    // server reports.
    std::memcpy(m->loginUser, m->userName, sizeof m->loginUser);
    return DBIERR_NONE;
}

std::int16_t ConnectServer(ClientSession* session, DbObj* db) {
    MssDatabase* m = Mss(db);
    TraceLine(db, kTraceConnect, m->serverName);
    AnnounceServerCall(db);
    char text[128];
    // Server and database travel as one text, such as SRV,pubs. With at most 31 characters each,
    // it needs 64 bytes with comma and terminator, so it always fits.
    std::snprintf(text, sizeof text, "%s,%s", m->serverName, m->databaseName);
    return ClientLogin(static_cast<std::uint16_t>(std::strlen(m->password)), m->password,
                       static_cast<std::uint16_t>(std::strlen(m->userName)), m->userName,
                       static_cast<std::uint16_t>(std::strlen(text)), text, session);
}

std::int16_t ParseServerVersion(const char* text) {
    // atoi stops at the first point, so 6.50.201 gives 6: only the major version is kept. Text
    // without a leading number gives 0, which the version checks below treat as older than 6.
    return static_cast<std::int16_t>(std::atoi(text));
}

// Every login, "sa" too, asks the server for its user name: "sa" is "dbo" in every database,
// and unqualified names are qualified with it.
DBIResult AfterLogin(DbObj* db) {
    MssDatabase* m = Mss(db);
    m->ownerMode = std::strcmp(m->userName, "sa") == 0 ? 3 : 0;
    char user[kMssNameSize];
    if (DBIResult rc =
            QueryText(db, "select name from sysusers where uid = user_id()", 1, user, sizeof user))
        return rc;
    std::memcpy(m->loginUser, user, sizeof m->loginUser);
    char version[256];
    // Column 4 of xp_msver holds the value as characters.
    const DBIResult versionRc =
        QueryText(db, "master..xp_msver ProductVersion", 4, version, sizeof version);
    if (versionRc == DBIERR_NONE) {
        m->framework.serverVersion = ParseServerVersion(version);
        // The option is set on the general connection's session, and only once a version has been
        // read.
        ClientSetOption(static_cast<std::uint16_t>(m->framework.serverVersion),
                        kOptionServerVersion, m->framework.general);
    }
    // Runs whether or not the version query succeeded; its error is returned only after the
    // connection is parked.
    ParkConnection(kGeneralConnection, db);
    return versionRc;
}

// The pointer leads into the database object's private block, so it must not outlive db.
const char* GetLoginUser(DbObj* db) {
    return Mss(db)->loginUser;
}

DBIResult IsDbPropertySupported(std::uint32_t property, TableDesc*, DbObj*) {
    return property == 39 ? DBIERR_NONE : DBIERR_NOTSUPPORTED;
}

DBIResult CheckIndexCreate(DbObj* db, const IDXDesc* index, const CRTblDesc* table) {
    if (DBIResult rc = ValidateObjectName(db, kNameIndex, index->name, nullptr)) return rc;
    // Primary keys need server version 6 or later; on version 4 a primary index is refused, while
    // a plain one can still pass.
    const bool primaryRefused = index->primary && Fields(db)->serverVersion < 6;
    if (index->tagName[0] || index->format[0] || primaryRefused || index->descending ||
        !index->maintained || index->subset || index->keyIsExpression || index->caseInsensitive ||
        index->blockSize || index->fieldCount == 0 || index->fieldCount > 16)
        return DBIERR_INDEXUNSUPPORTED;
    // Key fields are numbered from 1. Without a table description there is no field count to
    // compare with, so this check is skipped.
    for (std::uint16_t i = 0; table && i < index->fieldCount; ++i)
        if (index->keyFields[i] < 1 || index->keyFields[i] > table->fieldCount)
            return DBIERR_INDEXUNSUPPORTED;
    return DBIERR_NONE;
}

DBIResult CheckTableCreate(DbObj* db, const CRTblDesc* desc) {
    if (DBIResult rc = ValidateObjectName(db, kNameTable, desc->tableName, nullptr)) return rc;
    // An empty table type is accepted and means no particular type was asked for.
    if (desc->tableType[0] && !EqualNoCase(desc->tableType, MssDesc().TypeName()))
        return DBIERR_UNKNOWNTABLETYPE;
    if (desc->password[0]) return DBIERR_INVALIDPARAM;
    if (desc->fieldCount == 0) return DBIERR_OUTOFRANGE;
    if (desc->fieldCount > 250) return DBIERR_TOOMANYFIELDS;
    // The order of the checks decides which code the caller sees when several things are wrong:
    // field names come before indexes, and indexes before validity checks.
    for (std::uint16_t i = 0; i < desc->fieldCount; ++i)
        if (DBIResult rc = ValidateName(db, kNameField, desc->fields[i].name, nullptr)) return rc;
    // Passing desc along lets each index's key fields be checked against this table's field count.
    for (std::uint16_t i = 0; i < desc->indexCount; ++i)
        if (DBIResult rc = CheckIndexCreate(db, &desc->indexes[i], desc)) return rc;
    if (DBIResult rc = CheckValidity(desc)) return rc;
    if (desc->refIntegrityCount && Fields(db)->serverVersion < 6) return DBIERR_INVALIDPARAM;
    return DBIERR_NONE;
}

} // namespace sqldrv
