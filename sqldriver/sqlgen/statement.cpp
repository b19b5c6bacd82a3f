/*
 * Carries a SQL statement through the client library, from finding its parameter markers to
 * preparing, binding, executing, fetching and closing. QStmt holds the client handle and a state
 * that goes from prepared to executed to ended; QTStmt adds parameter descriptors and a record
 * layout, QBStmt reports to a listener, and QXStmt reports to the transaction state. CBlockMgr
 * gathers several rows per server call and works back through the statement that owns it. Prepare
 * creates the client handle that binding, Execute and Fetch work on. Fetch yields rows only after
 * Execute, and a second Execute is refused until Reset has run.
 */
#include "statement.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "database.h"
#include "descriptors.h"
#include "drvcodes.h"
#include "keys.h"
#include "tabledesc.h"
#include "trace.h"
#include "vendor.h"

namespace sqldrv {
namespace {

constexpr std::uint16_t kTraceFetch = kTraceStatement;

// Makes a terminated copy of length bytes, so text itself needs no terminator. The result is null
// when memory runs out; otherwise the caller releases it with _OsFree.
char* Copy(const char* text, std::size_t length) {
    auto* copy = static_cast<char*>(_OsMalloc(static_cast<std::uint32_t>(length + 1)));
    if (copy) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

std::int16_t Indicator(const void* record, const FLDDesc& field) {
    std::int16_t value;
    // Null flags sit directly behind their values, so a value of odd length puts its flag at an
    // odd address. Copying the bytes avoids reading an unaligned 16-bit integer.
    std::memcpy(&value, static_cast<const std::uint8_t*>(record) + field.nullOffset, sizeof value);
    return value;
}

DRVDesc* Desc(DbObj* db) {
    return DriverOf(db)->desc;
}

// A pass-through text can set a password; its literals never reach a trace line.
void MaskSecrets(char* text) {
    static const char* const kLeads[] = {"sp_password", "sp_addlogin", "identified by"};
    for (const char* lead : kLeads) {
        const std::size_t n = std::strlen(lead);
        for (char* p = text; *p; ++p) {
            // Setting bit 0x20 on both sides makes the comparison ignore the case of letters, so
            // SP_PASSWORD matches too.
            std::size_t i = 0;
            while (i < n && p[i] && (p[i] | 0x20) == (lead[i] | 0x20)) ++i;
            if (i < n) continue;
            // Overwrites in place up to the next semicolon or the end, keeping blanks, tabs and
            // commas so the shape of the call stays readable: sp_password 'a', 'b' becomes
            // sp_password ***, ***. The caller must pass a copy, since the text itself is changed.
            for (char* q = p + n; *q && *q != ';'; ++q)
                if (*q != ' ' && *q != ',' && *q != '\t') *q = '*';
        }
    }
}

} // namespace

// ---- The marker scanner ----------------------------------------------------------------------

const char* NextParamMarker(SqlScanner* s) {
    // Returns a pointer to the next marker and leaves position just behind its first character, or
    // returns null at the end of the text. Null also comes back for an unclosed quotation, so
    // callers have to look at error to tell the two apart.
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto isWordStart = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '@';
    };
    const char* p = s->position;
    while (*p) {
        if (isBlank(*p)) {
            ++p;
        } else if (*p == '\'' || *p == '"' || (s->nameQuotes[0] && *p == s->nameQuotes[0])) {
            // A dialect's name quotes may differ at the two ends, nameQuotes[0] opening and
            // nameQuotes[1] closing. The plain quote characters close with themselves.
            const char quote = *p == s->nameQuotes[0] ? s->nameQuotes[1] : *p;
            ++p;
            for (;;) {
                if (!*p) {
                    s->error = 0x2E36;
                    s->position = p;
                    return nullptr;
                }
                // A doubled closing quote stands for one quote inside the text and does not end
                // it: in 'it''s ?' the scan goes on to the last quote, and the question mark is
                // not taken for a marker.
                if (*p == quote && p[1] == quote) {
                    p += 2;
                } else if (*p++ == quote) {
                    break;
                }
            }
        } else if (isWordStart(*p)) {
            while (*p && (isWordStart(*p) || *p == ':' || std::strchr(s->nameChars, *p))) ++p;
        } else {
            // A colon counts only outside a word and when no equals sign follows, so a:b and :=
            // are passed over while :id is found. With questionMarks set, colons are not markers.
            // Stepping over one character here also keeps the loop moving on operators and
            // punctuation.
            const char* token = p++;
            if (*token == '?' || (!s->questionMarks && *token == ':' && *p != '=')) {
                s->position = p;
                return token;
            }
        }
    }
    s->position = p;
    return nullptr;
}

// Reads the name behind a colon without moving position; a caller that wants to skip the name adds
// the returned length. That length is the full one even if the buffer was too small: price read
// into 4 bytes stores pri and returns 5.
std::size_t ReadParamMarkerName(SqlScanner* s, char* buffer, std::size_t size) {
    std::size_t n = 0;
    const char* p = s->position;
    // The test for the terminator has to come first, because strchr finds the terminating zero of
    // nameChars and would let the loop run past the end of the text.
    while (*p && ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') ||
                  (*p >= '0' && *p <= '9') || std::strchr(s->nameChars, *p))) {
        if (n + 1 < size) buffer[n] = *p;
        ++n;
        ++p;
    }
    if (size) buffer[n < size ? n : size - 1] = '\0';
    return n;
}

DBIResult CountMarkers(const char* text, const char* nameChars, const char* nameQuotes,
                       std::uint16_t* count) {
    SqlScanner s;
    s.start = s.position = text;
    s.nameChars = nameChars;
    s.nameQuotes = nameQuotes;
    *count = 0;
    while (NextParamMarker(&s)) ++*count;
    // On an unclosed quotation count holds the markers found before it, so it is meaningful only
    // when the result is zero.
    return s.error;
}

// ---- CBlockMgr -------------------------------------------------------------------------------

CBlockMgr::CBlockMgr(std::uint16_t rowsWanted, std::uint16_t columns, const FLDDesc* fields,
                     const LPFLDDesc* params, QStmt* statement, DbObj* db, DBIResult* error)
    : rowsWanted_(rowsWanted), statement_(statement), columnCount_(columns) {
    *error = DBIERR_NONE;
    // The row width counts two bytes of null flag per column. Columns of 10 and 20 bytes give 34,
    // and 65503 / 34 allows 1926 rows; a blockSize of 100 cuts that to 100, and a rowsWanted of 40
    // to 40. A width of zero or from 65504 up falls back to one row.
    std::uint32_t width = 0;
    for (std::uint16_t i = 0; i < columns; ++i)
        width += (params ? params[i].field.length : fields[i].length) + 2u;
    rowWidth_ = static_cast<std::uint16_t>(width > 0xFFFF ? 0xFFFF : width);
    std::uint32_t rows = width && width < 65504 ? 65503 / width : 1;
    const std::int16_t dbBlock = Fields(db)->blockSize;
    if (rows > static_cast<std::uint32_t>(dbBlock > 0 ? dbBlock : 1))
        rows = dbBlock > 0 ? dbBlock : 1;
    if (rowsWanted && rows > rowsWanted) rows = rowsWanted;
    // Sending several rows at once needs array binding in the client. If the client lacks it, or
    // cannot say, parameters go one row per block.
    if (params) {
        std::uint8_t arrays = 0;
        std::uint32_t length = 0;
        if (ClientGetInfo(&arrays, &length, kInfoArrayBind, nullptr) != kClientOk || !arrays)
            rows = 1;
    }
    rowsPerBlock_ = static_cast<std::uint16_t>(rows ? rows : 1);
    // The client has to know the rowset size before it fills or reads the arrays. SetOption passes
    // it on only when the statement has a client handle, so the statement must be prepared before
    // a block is made.
    statement->SetOption(rowsPerBlock_, kStmtRowsetSize);
    columns_ = static_cast<Column*>(_OsCalloc(columns ? columns : 1, sizeof(Column)));
    rows_ = static_cast<std::uint8_t*>(_OsCalloc(1, width * rowsPerBlock_ + 1));
    // A constructor cannot return a code, so the failure goes out through error. The object still
    // exists and must be deleted, but its rows must not be used.
    if (!columns_ || !rows_) {
        *error = DBIERR_NOMEMORY;
        return;
    }
    // Storage runs column by column: the values of one column for the whole block, then their null
    // flags. With widths 10 and 20 and 40 rows, the values start at 0 and 480 and the flags at 400
    // and 1280, filling 34 * 40 = 1360 bytes.
    std::uint8_t* at = rows_;
    for (std::uint16_t i = 0; i < columns; ++i) {
        Column& c = columns_[i];
        c.length = params ? params[i].field.length : fields[i].length;
        c.values = at;
        at += c.length * rowsPerBlock_;
        c.nulls = reinterpret_cast<std::int16_t*>(at);
        at += 2 * rowsPerBlock_;
    }
}

CBlockMgr::~CBlockMgr() {
    _OsFree(columns_);
    _OsFree(rows_);
}

void* CBlockMgr::ValueAt(std::uint16_t column) const {
    const Column& c = columns_[column];
    return c.values + static_cast<std::size_t>(current_) * c.length;
}

std::int16_t* CBlockMgr::NullAt(std::uint16_t column) const {
    return columns_[column].nulls + current_;
}

// Collects one row of parameters and runs the statement once the block is full, so an error
// returned here can come from the server and concern earlier rows of the block as well.
DBIResult CBlockMgr::AddRow(const LPFLDDesc* params, const void* record) {
    const auto* bytes = static_cast<const std::uint8_t*>(record);
    for (std::uint16_t i = 0; i < columnCount_; ++i) {
        const FLDDesc& f = params[i].field;
        // A parameter with a buffer of its own takes its value from there, but its null flag still
        // comes from the record.
        const void* value = params[i].buffer ? params[i].buffer : bytes + f.offset;
        std::memcpy(ValueAt(i), value, f.length);
        std::memcpy(NullAt(i), bytes + f.nullOffset, 2);
    }
    ++rowsInBlock_;
    ++current_;
    // Shortens the last block so that it fills up and is sent. With 250 rows wanted and blocks of
    // 100, after 200 rows done 50 are left, the block shrinks to 50, and the fiftieth row triggers
    // the execution. The column arrays keep the layout made for the larger size.
    const std::uint16_t left = static_cast<std::uint16_t>(rowsWanted_ - rowsDone_);
    if (rowsWanted_ && left < rowsPerBlock_) {
        rowsPerBlock_ = left ? left : 1;
        statement_->SetOption(rowsPerBlock_, kStmtRowsetSize);
    }
    if (rowsInBlock_ < rowsPerBlock_) return DBIERR_NONE;
    // Execute refuses a statement that has already run, so Reset must come first for the second
    // and later blocks.
    statement_->Reset();
    DBIResult rc = statement_->Execute();
    std::int32_t done = 0;
    if (!rc) rc = statement_->RowCount(&done);
    // Progress is what the server reports as affected, not what was sent. The block is emptied
    // even after an error, so a failed block is not sent again by the next row.
    rowsDone_ = static_cast<std::uint16_t>(rowsDone_ + (done > 0 ? done : 0));
    rowsInBlock_ = 0;
    current_ = 0;
    return rc;
}

DBIResult CBlockMgr::NextRow(const FLDDesc* fields, void* record) {
    if (current_ >= rowsInBlock_) {
        if (ended_) return DBIERR_EOF;
        std::uint32_t count = rowsPerBlock_;
        // The client's fetch itself: the statement's own fetch reads through this block.
        const DBIResult rc = statement_->QStmt::Fetch(&count);
        // The end can arrive together with a last, short block. For 130 rows in blocks of 100, the
        // second fetch brings 30 rows with the end code; they are handed out first, and ended_
        // makes the call after them return DBIERR_EOF without asking the client again.
        if (rc == DBIERR_EOF && count > 0) {
            ended_ = 1;
        } else if (rc) {
            return rc;
        }
        rowsInBlock_ = static_cast<std::uint16_t>(count);
        current_ = 0;
        if (!count) return DBIERR_EOF;
    }
    auto* bytes = static_cast<std::uint8_t*>(record);
    for (std::uint16_t i = 0; i < columnCount_; ++i) {
        std::memcpy(bytes + fields[i].offset, ValueAt(i), fields[i].length);
        std::memcpy(bytes + fields[i].nullOffset, NullAt(i), 2);
    }
    ++current_;
    return DBIERR_NONE;
}

// ---- QStmt -----------------------------------------------------------------------------------

QStmt::QStmt(DbObj* db) : db_(db) {
    rowLimit_ = DefaultRowLimit();
}

std::uint32_t QStmt::DefaultRowLimit() const {
    const std::int32_t maxRows = Fields(db_)->maxRows;
    // A negative maxRows means no limit, expressed as the largest unsigned value so that Fetch can
    // compare without a special case.
    return maxRows < 0 ? 0xFFFFFFFF : static_cast<std::uint32_t>(maxRows);
}

void QStmt::Release() {
    // The object frees itself with the last reference, so a caller must not touch it after giving
    // up its own.
    if (--refs_ == 0) delete this;
}

DBIResult QStmt::Map(std::int16_t clientCode) const {
    return MapReturnCode(clientCode, client_, connection_, db_);
}

void QStmt::Trace(std::uint16_t category, const char* text) const {
    TraceLine(db_, category, text);
}

// Stores the text, brings the markers of a pass-through text into the dialect's form, then gets a
// connection and a new client handle and prepares on it. The text must not point into the
// statement's own text_, which is freed before the copy is made.
DBIResult QStmt::Prepare(const char* text, std::uint32_t statementType, bool passThrough) {
    const std::size_t length = std::strlen(text);
    _OsFree(text_);
    text_ = Copy(text, length);
    if (!text_) return DBIERR_NOMEMORY;
    textLength_ = static_cast<std::uint16_t>(length > 0xFFFF ? 0xFFFF : length);
    statementType_ = statementType;
    rowLimit_ = DefaultRowLimit();
    notPrepared_ = 0;
    if (passThrough) {
        std::uint16_t markers = 0;
        if (DBIResult rc = CountParams(&markers)) return rc;
        if (markers) {
            char* rewritten = nullptr;
            if (DBIResult rc = RewriteMarkers(&rewritten, markers)) return rc;
            if (rewritten) {
                _OsFree(text_);
                text_ = rewritten;
            }
        }
    }
    if (DBIResult rc = GetConnection(&connection_,
                                     passThrough ? kPassthruConnection : kGeneralConnection, db_))
        return rc;
    if (Traces(db_, kTracePrepare)) {
        char* shown = Copy(text_, std::strlen(text_));
        if (shown) {
            if (passThrough) MaskSecrets(shown);
            Trace(kTracePrepare, shown);
            _OsFree(shown);
        }
    }
    AnnounceServerCall(db_);
    // The old handle is closed with 1, which gives it up for good; Reset closes with 0 and goes on
    // using the handle.
    if (client_) {
        ClientCloseStatement(1, client_);
        client_ = nullptr;
    }
    if (std::int16_t rc = ClientCreateStatement(&client_, statementType, connection_))
        return Map(rc);
    ClientSetStatementOption(statementType, kStatementKind, client_);
    if (paramCount_) ClientSetStatementOption(paramCount_, kStatementMarkerCount, client_);
    // The length is measured again here because RewriteMarkers may have replaced the text with one
    // of another length.
    if (std::int16_t rc =
            ClientPrepare(static_cast<std::uint32_t>(std::strlen(text_)), text_, client_))
        return Map(rc);
    if (passThrough) {
        std::uint16_t own = 0;
        std::uint32_t answerLength = 0;
        ClientGetStatementInfo(&own, &answerLength, 18, client_);
        paramCount_ = static_cast<std::uint16_t>(paramCount_ + own);
    }
    return DBIERR_NONE;
}

DBIResult QStmt::SetOption(std::uintptr_t value, std::uint32_t option) {
    static const char* const kTexts[] = {nullptr, "Set statement type", "Set cursor name",
                                         "Set rowset size", "Set stored procedure on or off"};
    // Both tables are indexed by the option number itself, so the first five option constants have
    // to keep the order of these entries.
    static const std::uint32_t kClientOption[] = {kStatementBlobsAsData, kStatementKind,
                                                  kStatementCursorName, kStatementRowsetSize,
                                                  kStatementProcedureMode};
    switch (option) {
    case kStmtBlobData:
    case kStmtType:
    case kStmtCursorName:
    case kStmtRowsetSize:
    case kStmtProcedureMode: {
        Trace(option == kStmtBlobData ? kTraceBlob : kTraceMisc,
              option == kStmtBlobData ? "Return blob data" : kTexts[option]);
        if (option == kStmtType) statementType_ = static_cast<std::uint32_t>(value);
        if (option == kStmtProcedureMode) procedureMode_ = static_cast<std::uint32_t>(value);
        // Without a client handle only the statement type and the procedure mode are remembered.
        // The other options of this group then have no effect, although the result is DBIERR_NONE.
        if (!client_) return DBIERR_NONE;
        return Map(ClientSetStatementOption(value, kClientOption[option], client_));
    }
    case kStmtLookupKind:
        lookupKind_ = static_cast<std::uint32_t>(value);
        return DBIERR_NONE;
    case kStmtLookupKey:
        lookupKey_ = value;
        return DBIERR_NONE;
    case kStmtRowLimit: {
        // -1 keeps no limit whatever was read already.
        if (static_cast<std::int32_t>(value) < 0) {
            rowLimit_ = 0xFFFFFFFF;
            return DBIERR_NONE;
        }
        // The limit counts from the current position: after 30 rows fetched, a value of 10 gives
        // 40. A limit below the block size is raised to it, so with blocks of 100 it becomes 100.
        // Zero before the first row stays zero, and Fetch then refuses at once.
        std::uint32_t limit = static_cast<std::uint32_t>(value) + rowsFetched_;
        const auto block = static_cast<std::uint32_t>(Fields(db_)->blockSize);
        if (limit > 0 && limit < block) limit = block;
        rowLimit_ = limit;
        return DBIERR_NONE;
    }
    default:
        return DBIERR_INTERNAL;
    }
}

DBIResult QStmt::GetOption(void* value, std::uint32_t* length, std::uint32_t option) {
    auto put32 = [&](std::uint32_t v) {
        std::memcpy(value, &v, 4);
        if (length) *length = 4;
        return DBIERR_NONE;
    };
    switch (option) {
    case kStmtType:
        return put32(statementType_);
    case kStmtProcedureMode:
        return put32(procedureMode_);
    case kStmtLookupKind:
        return put32(lookupKind_);
    case kStmtLookupKey:
        return put32(static_cast<std::uint32_t>(lookupKey_));
    case kStmtRowLimit:
        return put32(rowLimit_);
    case kStmtRowCount: {
        std::int32_t rows = 0;
        if (DBIResult rc = RowCount(&rows)) return rc;
        return put32(static_cast<std::uint32_t>(rows));
    }
    case kStmtCursorName:
    case kStmtRowsetSize:
    case kStmtConnection: {
        if (!client_) return DBIERR_INTERNAL;
        std::uint32_t n = 0;
        const std::uint32_t item = option == kStmtCursorName   ? kStatementCursorName
                                   : option == kStmtRowsetSize ? kStatementRowsetSize
                                                               : kStatementConnection;
        const std::int16_t rc = ClientGetStatementInfo(value, &n, item, client_);
        if (length) *length = n;
        return Map(rc);
    }
    default:
        return DBIERR_INTERNAL;
    }
}

DBIResult QStmt::CountParams(std::uint16_t* count) {
    // The text is scanned once and the count kept for later calls. A failed scan is not
    // remembered, so the next call scans again and reports the error anew.
    if (!paramsCounted_) {
        if (DBIResult rc = CountMarkers(text_ ? text_ : "", Desc(db_)->nameChars,
                                        Desc(db_)->nameQuotes, &paramCount_))
            return rc;
        paramsCounted_ = true;
    }
    *count = paramCount_;
    return DBIERR_NONE;
}

// Only the number is known at this level; the other members are cleared. MakeParamDescs adds names
// found in the text.
DBIResult QStmt::DescribeParam(FLDDesc* field, std::uint16_t number) {
    *field = FLDDesc{};
    field->number = number;
    return DBIERR_NONE;
}

DBIResult QStmt::BindNextParam(const void* record, const FLDDesc* field) {
    // Numbers run from 1 in the order of the calls, and Reset starts them over. A failed call has
    // used up its number too.
    ++boundParams_;
    return SetParam(nullptr, record, field, boundParams_);
}

DBIResult QStmt::SetParam(const std::int16_t* nullIndicator, const void* record,
                          const FLDDesc* field, std::uint16_t number) {
    DRVFLDDesc* fld = Desc(db_)->fld;
    // With a listener attached, a blob value goes to the listener and is not handed to the client
    // here.
    if (fld->IsBlobType(field) && listener_) return listener_->BlobParam(field, record);
    // An indicator passed by the caller wins over the record's flag. A field whose nullOffset is 0
    // has no flag and counts as not null.
    std::int16_t indicator = 0;
    if (nullIndicator)
        indicator = *nullIndicator;
    else if (field->nullOffset)
        indicator = Indicator(record, *field);
    auto* value =
        const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(record)) + field->offset;
    return Map(ClientSetParameter(kParamInput, &indicator, value, field->length, field->units1,
                                  field->subType, 0, field->type, nullptr, number, client_));
}

DBIResult QStmt::SetParamDirect(std::uint32_t direction, std::int16_t* nullIndicator, void* value,
                                const FLDDesc* field, std::uint16_t number) {
    if (Desc(db_)->fld->IsBlobType(field)) return DBIERR_NOTSUPPORTED;
    // An output starts out with the null indicator -1, so it does not show a stale flag before a
    // value arrives.
    if (direction == kParamOutput && nullIndicator) *nullIndicator = -1;
    return Map(ClientSetParameter(direction, nullIndicator, value, field->length, field->units1,
                                  field->subType, 0, field->type, field->name, number, client_));
}

DBIResult QStmt::Execute() {
    // The state changes before the client is called, so a failed or cancelled execution needs a
    // Reset as well before the next try.
    if (state_ == kStateExecuted) return DBIERR_INTERNAL;
    state_ = kStateExecuted;
    Trace(kTraceExecute, text_ ? text_ : "");
    AnnounceServerCall(db_);
    // With bit 0 of asyncExecution clear, the client call itself waits for the server. Otherwise
    // the statement is only sent, and Wait polls for the answer so that the user can cancel
    // meanwhile.
    if (!(Desc(db_)->asyncExecution & 1)) {
        const ExecuteRecord wait{0};
        return Map(ClientExecute(&wait, client_));
    }
    if (SysYield(0, 0, 0, 0) == 2) return DBIERR_CANCELLED; // the user cancelled before it ran
    double start = 0;
    LsGetTimeStampEncode(&start);
    const ExecuteRecord send{1};
    DBIResult rc = Map(ClientExecute(&send, client_));
    if (!rc) rc = Wait(start);
    SysYield(2, 0, 0, 0);
    return rc;
}

// Polls until the server answers; between polls the user may cancel and MAX QUERY TIME is kept.
DBIResult QStmt::Wait(double start) {
    // The first poll follows the start at once: its time is the start's.
    for (double now = start;; LsGetTimeStampEncode(&now)) {
        // The factor 0.001 brings the difference of two time stamps to the unit of maxQueryTime:
        // stamps 6500 apart give 6.5, which is over a limit of 6.
        if (SysYield(1, 1, 0, 0) == 2 || (now - start) * 0.001 > Fields(db_)->maxQueryTime)
            return Map(ClientCancel(client_));
        const std::int16_t rc = ClientPollResult(client_);
        // kClientNoMore only says that there is nothing further to deliver, as for a statement
        // without rows, so it counts as success.
        if (rc != kClientNotReady) return Map(rc == kClientNoMore ? kClientOk : rc);
    }
}

DBIResult QStmt::ColumnCount(std::uint16_t* count) {
    if (!columnsCounted_) {
        if (std::int16_t rc = ClientGetColumnCount(&columnCount_, client_)) return Map(rc);
        columnsCounted_ = true;
    }
    *count = columnCount_;
    return DBIERR_NONE;
}

DBIResult QStmt::DescribeColumn(FLDDesc* field, std::uint16_t number) {
    *field = FLDDesc{};
    std::int16_t precision = 0, scale = 0;
    std::uint32_t length = 0;
    std::uint16_t type = 0, nameLength = 0;
    char name[DBI_NAME_LEN] = {};
    if (std::int16_t rc = ClientDescribeColumn(0, &precision, &scale, &length, &type, &nameLength,
                                               sizeof name, name, number, client_))
        return Map(rc);
    field->number = number;
    // Copies one byte less than the field holds; the cleared descriptor supplies the terminator
    // for a name that fills it.
    std::memcpy(field->name, name, sizeof field->name - 1);
    field->type = type;
    field->length = static_cast<std::uint16_t>(length > 0xFFFF ? 0xFFFF : length);
    field->rights = 3;
    // This comes last because the units are worked out from the type and length set above.
    return Desc(db_)->fld->UnitsFromLength(field);
}

DBIResult QStmt::BindColumn(void* record, const FLDDesc* field) {
    auto* bytes = static_cast<std::uint8_t*>(record);
    void* buffer = bytes + field->offset;
    std::uint32_t length = field->length;
    // The listener may replace the buffer and length for a blob, while the null flag is still
    // delivered into the record.
    if (listener_ && Desc(db_)->fld->IsBlobType(field))
        if (DBIResult rc = listener_->BlobBuffer(field, record, &buffer, &length)) return rc;
    return Map(ClientBindColumn(reinterpret_cast<std::int16_t*>(bytes + field->nullOffset), length,
                                buffer, field->type, field->number, client_));
}

DBIResult QStmt::RowCount(std::int32_t* count) {
    return Map(ClientGetRowCount(count, client_));
}

// Fetches up to count rows, or one if count is null, and puts the number received into count. A
// nonzero result from the client or the row limit ends the statement, and later calls return
// DBIERR_EOF until it is executed again.
DBIResult QStmt::Fetch(std::uint32_t* count) {
    if (state_ != kStateExecuted) {
        if (count) *count = 0;
        return DBIERR_EOF;
    }
    if (rowLimit_ == 0) {
        if (count) *count = 0;
        return 0x251C;
    }
    std::uint32_t wanted = count ? *count : 1;
    // With a limit of 100 and 90 rows fetched, a request for 20 is cut to 10. Those 10 come back
    // in count together with 0x251C, so rows can accompany a nonzero code. SetOption adds
    // rowsFetched_ to a new limit, which keeps this subtraction from wrapping.
    const std::uint32_t room = rowLimit_ - rowsFetched_;
    const bool cut = wanted > room;
    if (cut) wanted = room;
    DBIResult rc = DBIERR_NONE;
    std::uint32_t got = 0;
    if (wanted == 0) {
        rc = 0x251C;
    } else {
        Trace(kTraceFetch, "Fetch");
        AnnounceServerCall(db_);
        // Starting with kClientNotSupported sends single-row requests and clients without block
        // fetch down the same path, which reads one row.
        std::int16_t client = kClientNotSupported;
        if (count && wanted > 1) {
            got = wanted;
            client = ClientFetchBlock(&got, client_);
        }
        if (client == kClientNotSupported) {
            client = ClientFetchRow(client_);
            got = client == kClientOk ? 1 : 0;
        }
        rc = Map(client);
        // The end code may come with the rows of a last short block, so they are counted here too.
        if (!rc || rc == DBIERR_EOF) rowsFetched_ += got;
        if (!rc && cut) rc = 0x251C;
    }
    if (count) *count = got;
    if (rc) {
        Trace(kTraceFetch, rc == DBIERR_EOF ? "EOF" : rc == 0x251C ? "ROW FETCH LIMIT" : "ERROR");
        AnnounceServerCall(db_);
        state_ = kStateEnded;
    }
    return rc;
}

DBIResult QStmt::Reset() {
    // The parameter count starts over even if the statement has not run, so binding can begin
    // again from the first marker.
    boundParams_ = 0;
    if (state_ == kStatePrepared) return DBIERR_NONE;
    Trace(kTraceStatement, "Reset");
    AnnounceServerCall(db_);
    state_ = kStatePrepared;
    rowsFetched_ = 0;
    // A row limit set through SetOption does not survive a Reset and has to be set again before
    // the next fetch.
    rowLimit_ = DefaultRowLimit();
    return Map(ClientCloseStatement(0, client_));
}

DBIResult QStmt::ConvertColumn(void* record, const FLDDesc* field) {
    auto* bytes = static_cast<std::uint8_t*>(record);
    return Map(ClientConvertValue(reinterpret_cast<std::int16_t*>(bytes + field->nullOffset),
                                  bytes + field->offset, field->length, 0, field->type, 0,
                                  client_));
}

QStmt::~QStmt() {
    Trace(kTraceStatement, "Close");
    if (client_) {
        AnnounceServerCall(db_);
        // The client handle is closed before the block is deleted, because BindColumnsBlock gave
        // the client addresses inside that block.
        ClientCloseStatement(1, client_);
    }
    delete block_;
    _OsFree(text_);
}

// Replaces the markers with the dialect's numbered form. A null text with DBIERR_NONE means the
// statement can stay as it is; otherwise the caller owns the new text. The markers argument must
// be the count for this same text_, since the room is computed from it.
DBIResult QStmt::RewriteMarkers(char** text, std::uint16_t markers) {
    *text = nullptr;
    char own[16];
    FormatParamMarker(own, 0, 0);
    SqlScanner s;
    s.start = s.position = text_;
    s.nameChars = Desc(db_)->nameChars;
    s.nameQuotes = Desc(db_)->nameQuotes;
    bool allOwn = true;
    // The first pass only checks whether a rewrite is needed. A marker fits if it starts with the
    // dialect's character and, for a colon, if both are numbered or both are not; :id therefore
    // does not fit a dialect that writes :1.
    while (const char* m = NextParamMarker(&s)) {
        const bool digit = m[1] >= '0' && m[1] <= '9';
        const bool ownDigit = own[1] >= '0' && own[1] <= '9';
        if (*m != own[0] || (*m == ':' && digit != ownDigit)) allOwn = false;
    }
    if (s.error) return s.error;
    if (allOwn) return DBIERR_NONE;
    // Room computed exactly: each marker becomes the dialect's marker for its ordinal.
    std::size_t size = std::strlen(text_) + 1;
    // The old markers' bytes remain in the sum, which makes it an upper bound. For a=? and b=?
    // with markers :1 and :2, 12 + 4 = 16 bytes are taken and 14 are used, terminator included.
    for (std::uint16_t i = 1; i <= markers; ++i) {
        char marker[16];
        FormatParamMarker(marker, 0, i);
        size += std::strlen(marker);
    }
    auto* out = static_cast<char*>(_OsMalloc(static_cast<std::uint32_t>(size)));
    if (!out) return DBIERR_NOMEMORY;
    s = SqlScanner{};
    s.start = s.position = text_;
    s.nameChars = Desc(db_)->nameChars;
    s.nameQuotes = Desc(db_)->nameQuotes;
    char* w = out;
    const char* copied = text_;
    std::uint16_t ordinal = 0;
    while (const char* m = NextParamMarker(&s)) {
        std::memcpy(w, copied, static_cast<std::size_t>(m - copied));
        w += m - copied;
        char name[DBI_NAME_LEN];
        // The name has to be skipped as well, or it would be copied behind the new marker. A name
        // that occurs twice receives two ordinals, so its value must be bound twice.
        if (*m == ':') s.position += ReadParamMarkerName(&s, name, sizeof name);
        copied = s.position;
        char marker[16];
        FormatParamMarker(marker, 0, ++ordinal);
        std::strcpy(w, marker);
        w += std::strlen(marker);
    }
    std::strcpy(w, copied);
    *text = out;
    return DBIERR_NONE;
}

// ---- QTStmt ----------------------------------------------------------------------------------

QTStmt::~QTStmt() {
    // Columns borrowed from a table description belong to the table; only an array built by
    // DescribeColumns is freed.
    if (columnsOwned_) _OsFree(columns_);
    if (params_) {
        for (std::uint16_t i = 0; i < paramCount_; ++i) _OsFree(params_[i].buffer);
        _OsFree(params_);
    }
    _OsFree(owned_);
}

DBIResult QTStmt::BindColumn(void* record, const FLDDesc* field) {
    lastRecord_ = nullptr;
    const DBIResult rc = QStmt::BindColumn(record, field);
    // Fetch later writes into this record, so it must outlive the fetching, and the columns should
    // be bound to one and the same record.
    lastRecord_ = record;
    return rc;
}

DBIResult QTStmt::Fetch(std::uint32_t* count) {
    // With a block present, a call delivers one row from it into the record, and count is left
    // untouched.
    DBIResult rc = block_ ? block_->NextRow(columns_, lastRecord_) : QStmt::Fetch(count);
    if (!rc && table_ && lastRecord_) {
        // The record-address key's hidden fields carry the values as they were read.
        auto* bytes = static_cast<std::uint8_t*>(lastRecord_);
        // Field numbers start at 1 and the array at 0. With 5 real fields and 6 in total, only
        // field 6 is filled, at fields[5]. A field for which no source is found is passed over.
        for (std::uint16_t n = static_cast<std::uint16_t>(table_->realFieldCount + 1);
             n <= table_->fieldCount; ++n) {
            std::uint16_t source = 0;
            if (GetHiddenFieldSource(&source, n, table_)) continue;
            const FLDDesc& to = table_->fields[n - 1];
            const FLDDesc& from = table_->fields[source - 1];
            std::memcpy(bytes + to.offset, bytes + from.offset, to.length);
            std::memcpy(bytes + to.nullOffset, bytes + from.nullOffset, 2);
        }
    }
    return rc;
}

DBIResult QTStmt::MakeParamDescs(LPFLDDesc** descs) {
    if (!paramDescsMade_) {
        std::uint16_t n = 0;
        if (DBIResult rc = CountParams(&n)) return rc;
        // At least one entry is allocated, so params_ is non-null once descriptors exist, even
        // without markers. BindParam relies on that to decide whether to check the number.
        params_ = static_cast<LPFLDDesc*>(_OsCalloc(n ? n : 1, sizeof(LPFLDDesc)));
        if (!params_) return DBIERR_NOMEMORY;
        SqlScanner s;
        s.start = s.position = text_;
        s.nameChars = Desc(db_)->nameChars;
        s.nameQuotes = Desc(db_)->nameQuotes;
        for (std::uint16_t i = 0; i < n; ++i) {
            params_[i].direction = kParamInput;
            DescribeParam(&params_[i].field, static_cast<std::uint16_t>(i + 1));
            const char* m = NextParamMarker(&s);
            // Only named markers give a name; ? and :1 leave it empty. The scan sees text_ as it
            // stands after RewriteMarkers, so names replaced there are gone, and SetParamName can
            // supply them.
            if (m && *m == ':' && !(m[1] >= '0' && m[1] <= '9'))
                ReadParamMarkerName(&s, params_[i].field.name, sizeof params_[i].field.name);
        }
        paramDescsMade_ = 1;
    }
    if (descs) *descs = params_;
    return DBIERR_NONE;
}

DBIResult QTStmt::SetParamName(std::uint16_t number, const char* name) {
    if (DBIResult rc = MakeParamDescs(nullptr)) return rc;
    if (number == 0 || number > paramCount_) return DBIERR_INVALIDPARAM;
    std::snprintf(params_[number - 1].field.name, sizeof params_[number - 1].field.name, "%s",
                  name);
    return DBIERR_NONE;
}

DBIResult QTStmt::SetParamDesc(const FLDDesc* field, std::uint16_t number) {
    if (DBIResult rc = MakeParamDescs(nullptr)) return rc;
    if (number == 0 || number > paramCount_) return DBIERR_INVALIDPARAM;
    // The whole descriptor is replaced, its name included, so a name given with SetParamName has
    // to be set afterwards.
    params_[number - 1].field = *field;
    return DBIERR_NONE;
}

DBIResult QTStmt::MakeParamBlock(std::uint16_t rows) {
    if (DBIResult rc = MakeParamDescs(nullptr)) return rc;
    delete block_;
    DBIResult error = DBIERR_NONE;
    block_ = new (std::nothrow) CBlockMgr(rows, paramCount_, nullptr, params_, this, db_, &error);
    if (!block_) return DBIERR_NOMEMORY;
    // After a failed setup block_ still points to the block, which is freed by the next delete or
    // the destructor. No rows may be added to it.
    return error;
}

DBIResult QTStmt::AddBlockRow(const void* record) {
    if (!block_) return DBIERR_INTERNAL;
    // A block of one row sends each row's values as its parameters.
    for (std::uint16_t i = 0; i < paramCount_; ++i)
        if (DBIResult rc =
                SetParam(nullptr, record, &params_[i].field, static_cast<std::uint16_t>(i + 1)))
            return rc;
    return block_->AddRow(params_, record);
}

DBIResult QTStmt::BlockRowsDone(std::uint16_t* rows) {
    if (!block_) return DBIERR_INTERNAL;
    *rows = block_->RowsDone();
    return DBIERR_NONE;
}

DBIResult QTStmt::DescribeColumns(const FLDDesc** columns) {
    if (!columnsDescribed_) {
        std::uint16_t n = 0;
        if (DBIResult rc = ColumnCount(&n)) return rc;
        auto* fields = static_cast<FLDDesc*>(_OsCalloc(n ? n : 1, sizeof(FLDDesc)));
        if (!fields) return DBIERR_NOMEMORY;
        // Lays the record out as value, then two bytes of null flag, column after column. Lengths
        // 4 and 10 give offsets 0 and 6, null flags at 4 and 16, and a record of 18 bytes.
        std::uint32_t offset = 0;
        for (std::uint16_t i = 0; i < n; ++i) {
            if (DBIResult rc = DescribeColumn(&fields[i], static_cast<std::uint16_t>(i + 1))) {
                _OsFree(fields);
                return rc;
            }
            fields[i].offset = static_cast<std::uint16_t>(offset);
            fields[i].nullOffset = static_cast<std::uint16_t>(offset + fields[i].length);
            offset += fields[i].length + 2u;
        }
        if (offset > 0xFFFF) { // a record the 16-bit offsets cannot address
            _OsFree(fields);
            return DBIERR_INTERNAL;
        }
        // The old array is freed only once the new one is complete, so a failure above leaves the
        // earlier description in place.
        if (columnsOwned_) _OsFree(columns_);
        columns_ = fields;
        columnsOwned_ = true;
        describedCount_ = n;
        recordSize_ = static_cast<std::uint16_t>(offset);
        columnsDescribed_ = 1;
    }
    if (columns) *columns = columns_;
    return DBIERR_NONE;
}

DBIResult QTStmt::RecordSize(std::uint16_t* size) {
    if (DBIResult rc = DescribeColumns(nullptr)) return rc;
    *size = recordSize_;
    return DBIERR_NONE;
}

DBIResult QTStmt::BindAllColumns(void* record) {
    if (DBIResult rc = DescribeColumns(nullptr)) return rc;
    for (std::uint16_t i = 0; i < describedCount_; ++i)
        if (DBIResult rc = BindColumn(record, &columns_[i])) return rc;
    return DBIERR_NONE;
}

DBIResult QTStmt::BindColumnsBlock(void* record) {
    if (DBIResult rc = DescribeColumns(nullptr)) return rc;
    // Blob buffers come from the listener through BindColumn, which the block path does not call,
    // so a listener forces binding straight into the record. A block of one row would gain
    // nothing.
    if (listener_ || Fields(db_)->blockSize <= 1) return BindAllColumns(record);
    delete block_;
    DBIResult error = DBIERR_NONE;
    block_ = new (std::nothrow) CBlockMgr(0, describedCount_, columns_, nullptr, this, db_, &error);
    if (!block_) return DBIERR_NOMEMORY;
    if (error) return error;
    for (std::uint16_t i = 0; i < describedCount_; ++i) {
        const FLDDesc& f = columns_[i];
        // A new block stands at its first row, so these are the starts of the column arrays, and
        // the client fills the following rows by the rowset size. The record receives its values
        // later, one row per Fetch.
        if (std::int16_t rc = ClientBindColumn(block_->NullAt(i), f.length, block_->ValueAt(i),
                                               f.type, f.number, client_))
            return Map(rc);
    }
    lastRecord_ = record;
    return DBIERR_NONE;
}

DBIResult QTStmt::SetTable(TableDesc* table) {
    // Accepts one table only; ClearColumns is the way to change it. The columns are borrowed, so
    // the table must live as long as the statement uses them.
    if (table_) return DBIERR_INTERNAL;
    table_ = table;
    if (columnsOwned_) _OsFree(columns_);
    columnsOwned_ = false;
    columns_ = table->fields;
    // A field count saved by QXStmt::Prepare takes precedence over the table's own, so that call
    // has to come before this one.
    describedCount_ = savedColumnCount_ ? savedColumnCount_ : table->realFieldCount;
    tableColumnCount_ = table->fieldCount;
    recordSize_ = table->recordSize;
    columnsDescribed_ = 1;
    return DBIERR_NONE;
}

DBIResult QTStmt::ClearColumns(TableDesc* table) {
    if (columnsOwned_) _OsFree(columns_);
    columns_ = nullptr;
    columnsOwned_ = false;
    columnsDescribed_ = 0;
    table_ = nullptr;
    return SetTable(table);
}

DBIResult QTStmt::BindParam(const void* record, const FLDDesc* field, std::uint16_t n) {
    if (Desc(db_)->fld->IsBlobType(field)) return DBIERR_NOTSUPPORTED;
    if (!params_) return SetParam(nullptr, record, field, n);
    if (n == 0 || n > paramCount_) return DBIERR_OBJNOTFOUND;
    LPFLDDesc& d = params_[n - 1];
    const bool output = d.direction == kParamOutput || d.direction == kParamResult;
    d.field = *field;
    // QXStmt::Execute looks at this mark to find parameters that were left without a value.
    d.bound = 1;
    if (output || d.direction == kParamInOut) {
        auto* bytes = const_cast<std::uint8_t*>(static_cast<const std::uint8_t*>(record));
        // The client is given the address inside the record for the value but the descriptor's own
        // indicator for the flag; nullFlag keeps the record's place for it. The record must
        // therefore stay in place until the output has arrived.
        d.value = bytes + field->offset;
        d.nullFlag = reinterpret_cast<std::int16_t*>(bytes + field->nullOffset);
        outputPending_ = 1;
        return SetParamDirect(d.direction, &d.indicator, d.value, field, n);
    }
    return SetParam(nullptr, record, field, n);
}

// ---- QBStmt and QXStmt -----------------------------------------------------------------------

QBStmt::~QBStmt() {
    if (listener_ && state_ != kStatePrepared) listener_->Ended(this);
}

DBIResult QBStmt::Fetch(std::uint32_t* count) {
    const DBIResult rc = QTStmt::Fetch(count);
    if (!rc && listener_) listener_->Columns(columns_, describedCount_);
    return rc;
}

DBIResult QBStmt::Reset() {
    // Ended has to be sent before the base class sets the state back to prepared, since the state
    // tells whether there was anything to end. The listener is then dropped and must be set again
    // for the next run.
    if (listener_ && state_ != kStatePrepared) listener_->Ended(this);
    listener_ = nullptr;
    return QTStmt::Reset();
}

DBIResult QBStmt::SetListener(FetchListener* listener) {
    listener_ = listener;
    // Started is sent as soon as the listener is attached, which may be before the statement is
    // executed.
    if (listener) listener->Started(this);
    return DBIERR_NONE;
}

QXStmt::~QXStmt() {
    if (state_ != kStatePrepared) EndStatement(false);
}

DBIResult QXStmt::Prepare(IDXDesc* keyIndex, std::uint16_t selectedFields, const char* text,
                          std::uint32_t statementType, std::int32_t event) {
    event_.kind = event;
    // The statement takes over keyIndex, even when preparing fails, and frees it at the next
    // Prepare or in the destructor.
    _OsFree(owned_);
    owned_ = keyIndex;
    savedColumnCount_ = selectedFields;
    // Event 17 selects pass-through handling, with its marker rewriting and its own kind of
    // connection.
    return QStmt::Prepare(text, statementType, event == 17);
}

DBIResult QXStmt::Execute() {
    // A parameter counts as supplied if BindParam marked it or if BindNextParam has reached its
    // number. With three markers and two BindNextParam calls, i = 2 is not below 2, so the third
    // is reported with 0x2EA0 before anything goes to the server.
    if (event_.kind == 17 && paramCount_) {
        if (DBIResult rc = MakeParamDescs(nullptr)) return rc;
        for (std::uint16_t i = 0; i < paramCount_; ++i)
            if (!params_[i].bound && i >= boundParams_) return 0x2EA0;
    }
    // The transaction state hears of the event before the statement runs, and a refusal there
    // keeps it from running.
    if (event_.kind) {
        if (DBIResult rc =
                SetTransactionState(&event_, static_cast<std::uint16_t>(event_.kind), db_))
            return rc;
    }
    return QStmt::Execute();
}

DBIResult QXStmt::Reset() {
    const DBIResult rc = QBStmt::Reset();
    // The base reset's result is the one returned; what EndStatement reports is dropped.
    EndStatement(false);
    return rc;
}

DBIResult QXStmt::EndStatement(bool failed) {
    if (!event_.kind) return DBIERR_NONE;
    const DBIResult rc = SetTransactionState(&event_, failed ? 15 : 14, db_);
    // Clearing the kind, even after a failure, makes a second call do nothing, so Reset followed
    // by the destructor reports the end once. A later run that should be reported needs
    // SetTransactionEvent first.
    event_.kind = 0;
    return rc;
}

DBIResult QXStmt::SetTransactionEvent(std::int32_t event) {
    event_.kind = event;
    return DBIERR_NONE;
}

QXStmt* CreateStatement(DbObj* db) {
    // Returns null when memory runs out instead of throwing.
    return new (std::nothrow) QXStmt(db);
}

} // namespace sqldrv
