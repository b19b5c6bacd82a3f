// DB-Library statements: command pieces split at parameter markers, parameters as SQL literals
// or as remote procedure call parameters, execution, results, rows and their column bindings,
// return status and output parameters, and TEXT and IMAGE through text pointers.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "dblib.h"

namespace sqldrv {
namespace {

// Indicators live in records at any offset: read and written bytewise.
std::int16_t ReadIndicator(const std::int16_t* at) {
    std::int16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
void PutIndicator(std::int16_t* at, std::int16_t value) {
    std::memcpy(at, &value, sizeof value);
}

// One row ties a client type code to the server's token for it and to the dbbind code for fetching
// it. Row searches by nativeType and TokenToPhysType by token, so the table serves both
// directions.
struct TypeRow {
    std::uint16_t nativeType;
    int token;
    int bindCode; // 0: a deferred TEXT or IMAGE column unless BLOBs come as data
};

// Row order matters to the search by token, which stops at the first match. A new row that shares
// a token with an earlier one is not reachable in that direction.
constexpr TypeRow kTypes[] = {
    {kMssChar, 47, NTBSTRINGBIND},
    {kMssVarchar, 39, NTBSTRINGBIND},
    {kMssInt, 56, INTBIND},
    {kMssSmallint, 52, SMALLBIND},
    {kMssTinyint, 48, TINYBIND},
    {kMssFloat, 62, FLT8BIND},
    {kMssMoney, 60, MONEYBIND},
    {kMssText, 35, TEXTBIND},
    {kMssBinary, 45, BINARYBIND},
    {kMssVarbinary, 37, VARYBINBIND},
    {kMssImage, 34, BINARYBIND},
    {kMssBit, 50, BITBIND},
    {kMssDatetime, 61, DATETIMEBIND},
    {kMssTimestamp, 45, BINARYBIND},
    {kMssReal, 59, FLT4BIND},
    {kMssSmallmoney, 122, SMALLMONEYBIND},
    {kMssSmalldatetime, 58, SMALLDATETIBIND},
    {kMssDecimal, 106, DECIMALBIND},
    {kMssNumeric, 108, NUMERICBIND},
};

// Null means a type the table does not know. Callers turn that into a failure or into token 0, so
// a new type needs a row here before it can be a parameter or a bound column.
const TypeRow* Row(std::uint16_t nativeType) {
    for (const TypeRow& r : kTypes)
        if (r.nativeType == nativeType) return &r;
    return nullptr;
}

constexpr int kTokenText = 35, kTokenImage = 34, kTokenInt = 56, kTokenChar = 47;
constexpr int kTokenVarchar = 39, kTokenBinary = 45, kTokenVarbinary = 37;
// Reported as the length of a deferred TEXT or IMAGE column, and also the least buffer size
// ClientBindColumn accepts for one.
constexpr std::int32_t kTextPointerLength = sizeof(TextPointerRecord);

// The flag changes three things: the literal made for a TEXT or IMAGE parameter, the length
// described for such a column and the way it is bound. It has to be set before those calls.
bool BlobsAsData(const ClientStatement* st) {
    return (st->flags & kStatementFlagBlobs) != 0;
}

// Null until ClientGetConnection has given the statement a connection, and again after
// ClientCloseStatement.
DBPROCESS* Process(const ClientStatement* st) {
    return st->connection ? st->connection->process : nullptr;
}

// ---- Pieces ----

void FreePieces(ClientStatement* st) {
    // The head is unlinked before it is freed, so the list ends empty and the statement can be
    // prepared again. A piece owns its text and its RpcParameter, but not the value and indicator
    // buffers that the parameter points to.
    while (CommandPiece* p = st->pieces) {
        st->pieces = p->next;
        _OsFree(p->text);
        _OsFree(p->rpc);
        _OsFree(p);
    }
    st->markerCount = 0;
}

// The source need not be terminated. The copy belongs to the caller, who frees it with _OsFree;
// null means no memory.
char* CopyText(const char* text, std::size_t length) {
    auto* copy = static_cast<char*>(_OsMalloc(static_cast<std::uint32_t>(length + 1)));
    if (copy) {
        std::memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// The tail is the address of the last next field, or of the list head at the start, so appending
// needs no walk. Marker 0 means a text piece. A marker piece starts without text, and
// ClientSetParameter gives it a literal or an RpcParameter later.
bool AddPiece(CommandPiece*** tail, std::uint16_t marker, const char* text, std::size_t length) {
    auto* p = static_cast<CommandPiece*>(_OsCalloc(1, sizeof(CommandPiece)));
    if (!p) return false;
    p->marker = marker;
    // The piece is not linked yet when its text cannot be copied, so freeing it here leaves the
    // list as it was.
    if (!marker && !(p->text = CopyText(text, length))) {
        _OsFree(p);
        return false;
    }
    **tail = p;
    *tail = &p->next;
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// ---- Literals ----

void Hex(std::string_view bytes, char* out) {
    static const char kDigits[] = "0123456789ABCDEF";
    // The loop variable is unsigned because its upper half is used as an index: 0xAF has to give
    // 10 and 15, where a negative char would index before the table.
    for (unsigned char b : bytes) {
        *out++ = kDigits[b >> 4];
        *out++ = kDigits[b & 15];
    }
    *out = '\0';
}

char* HexLiteral(const void* value, std::size_t length) {
    // Room for 0x, two digits per byte and the terminator: 4 bytes need 11 characters. Zero bytes
    // give a bare 0x.
    auto* out = static_cast<char*>(_OsMalloc(static_cast<std::uint32_t>(2 * length + 3)));
    if (!out) return nullptr;
    out[0] = '0';
    out[1] = 'x';
    Hex(std::string_view(static_cast<const char*>(value), length), out + 2);
    return out;
}

// A text in single quotes with every quote doubled.
char* QuotedLiteral(const char* text, std::size_t length) {
    // The length is an upper bound, and the text ends earlier at its first zero byte. A fixed-size
    // buffer can therefore be passed with its full size.
    std::size_t n = 0;
    while (n < length && text[n]) ++n;
    std::size_t quotes = 0;
    for (std::size_t i = 0; i < n; ++i) quotes += text[i] == '\'';
    // Two enclosing quotes and the terminator make the 3. For it's, n is 4 and quotes is 1, so 8
    // characters hold 'it''s' and its zero.
    auto* out = static_cast<char*>(_OsMalloc(static_cast<std::uint32_t>(n + quotes + 3)));
    if (!out) return nullptr;
    char* w = out;
    *w++ = '\'';
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == '\'') *w++ = '\'';
        *w++ = text[i];
    }
    *w++ = '\'';
    *w = '\0';
    return out;
}

// Gives the source length for ClientConvert. The default covers FLOAT, MONEY and DATETIME;
// character and binary types have their own cases in FormatSqlLiteral and do not get here.
std::int32_t FixedLength(std::uint16_t nativeType) {
    switch (nativeType) {
    case kMssInt:
    case kMssReal:
    case kMssSmallmoney:
    case kMssSmalldatetime:
        return 4;
    case kMssSmallint:
        return 2;
    case kMssTinyint:
    case kMssBit:
        return 1;
    case kMssDecimal:
    case kMssNumeric:
        return 19;
    default:
        return 8;
    }
}

// A DATETIME text gets seconds and milliseconds before its AM or PM.
char* DateTimeLiteral(const char* converted, std::uint32_t ticks) {
    char quoted[96];
    std::snprintf(quoted, sizeof quoted, "'%s'", converted);
    const std::size_t n = std::strlen(quoted);
    // Positions count back from the closing quote at n - 1. In '... 10:00:01.003' the characters
    // at n - 4 and n - 6 are the first digit of the milliseconds and the last of the seconds, so
    // the text is complete. In '... 10:00AM' the one at n - 6 is the colon, and the text goes on
    // to be extended.
    if (n >= 6 && IsDigit(quoted[n - 4]) && IsDigit(quoted[n - 6])) return CopyText(quoted, n);
    // With an AM or PM, n - 3 is its first letter and the place to insert before. When a digit
    // stands there the text has no such suffix, and the insertion goes just before the closing
    // quote.
    std::size_t cut = n >= 3 ? n - 3 : 0;
    if (IsDigit(quoted[cut])) cut = n - 1;
    char out[128];
    // Ticks are 1/300 of a second. 10800301 ticks are 36001 whole seconds and one tick, which
    // gives second 1 and 1000 / 300 = 3 milliseconds: '... 10:00AM' becomes '... 10:00:01.003 AM'.
    std::snprintf(out, sizeof out, "%.*s:%02u.%03u %s", static_cast<int>(cut), quoted,
                  static_cast<unsigned>(ticks / 300 % 60),
                  static_cast<unsigned>(ticks % 300 * 1000 / 300), quoted + cut);
    return CopyText(out, std::strlen(out));
}

} // namespace

// Token 0 stands for an unknown type, and ClientSetParameter refuses a procedure parameter that
// gets it.
int PhysTypeToToken(std::uint16_t nativeType) {
    const TypeRow* r = Row(nativeType);
    return r ? r->token : 0;
}

// Some tokens name a family of types, and the length picks the member: token 38 with length 2 is
// kMssSmallint, with length 4 kMssInt. A length outside the family gives 0, which
// ClientDescribeColumn reports as 0xFFFF.
std::uint16_t TokenToPhysType(int token, std::int32_t length) {
    switch (token) {
    // 55 and 63 are second tokens for types that the table lists under 106 and 108, so they are
    // mapped here and not by a row.
    case 55:
        return kMssDecimal;
    case 63:
        return kMssNumeric;
    case 38:
        return length == 1 ? kMssTinyint : length == 2 ? kMssSmallint : length == 4 ? kMssInt : 0;
    case 109:
        return length == 4 ? kMssReal : length == 8 ? kMssFloat : 0;
    case 110:
        return length == 4 ? kMssSmallmoney : length == 8 ? kMssMoney : 0;
    case 111:
        return length == 4 ? kMssSmalldatetime : length == 8 ? kMssDatetime : 0;
    default:
        for (const TypeRow& r : kTypes)
            if (r.token == token) return r.nativeType; // 45 is BINARY: TIMESTAMP comes after
        return 0;
    }
}

std::int16_t FormatSqlLiteral(char** literal, int kind, std::uint32_t length,
                              std::uint16_t nativeType, const void* value) {
    *literal = nullptr;
    if (kind == 0)
        *literal = CopyText("NULL", 4);
    else if (kind == 1)
        *literal = CopyText(nativeType == kMssText ? "' '" : "0x00", 4);
    if (kind != 2) return *literal ? kClientOk : kClientNoMemory;
    if (!Row(nativeType)) return kClientFailed;
    const auto* bytes = static_cast<const char*>(value);
    switch (nativeType) {
    case kMssChar:
    case kMssVarchar:
        *literal = QuotedLiteral(bytes, length);
        break;
    // The length of a TEXT value counts its terminator, so one is taken off. The test for 0 keeps
    // the unsigned subtraction from wrapping.
    case kMssText:
        *literal = QuotedLiteral(bytes, length ? length - 1 : 0);
        break;
    case kMssVarbinary: {
        // A VARBINARY value starts with a 16-bit count, and its bytes follow at offset 2. The
        // count decides how much is read, not the length argument. A count of 0 is written as
        // NULL. The copy avoids a misaligned read.
        std::uint16_t n;
        std::memcpy(&n, bytes, sizeof n);
        *literal = n == 0 ? CopyText("NULL", 4) : HexLiteral(bytes + 2, n);
        break;
    }
    case kMssBinary:
    case kMssImage:
    case kMssTimestamp:
        *literal = HexLiteral(bytes, length);
        break;
    default: {
        char converted[96];
        // The remaining types are turned into text by the conversion entry, where a nonzero result
        // means failure. The length passed is the size of the source value.
        if (ClientConvert(-1, converted, kMssChar, FixedLength(nativeType), value, nativeType))
            return kClientFailed;
        std::int32_t whole = 0;
        if (nativeType == kMssInt) std::memcpy(&whole, value, sizeof whole);
        char out[128];
        // In SQL a minus sign before 2147483648 is an operator on a number too large for INT, so
        // the smallest INT is written as an expression that stays within the type.
        if (nativeType == kMssInt && whole == INT32_MIN)
            std::snprintf(out, sizeof out, "(-2147483647-1)");
        else if (nativeType == kMssMoney || nativeType == kMssSmallmoney)
            std::snprintf(out, sizeof out, "convert(money,'%s')", converted);
        else if (nativeType == kMssSmalldatetime)
            std::snprintf(out, sizeof out, "'%s'", converted);
        else if (nativeType == kMssDatetime) {
            // The second four bytes of a DATETIME hold the time of day. They are read from the
            // value itself to supply the seconds and milliseconds for DateTimeLiteral. The break
            // after that call leaves the switch, because the literal is already allocated and the
            // copy of out below would overwrite it.
            std::uint32_t ticks;
            std::memcpy(&ticks, bytes + 4, sizeof ticks);
            *literal = DateTimeLiteral(converted, ticks);
            break;
        } else
            std::snprintf(out, sizeof out, "%s", converted);
        *literal = CopyText(out, std::strlen(out));
    }
    }
    return *literal ? kClientOk : kClientNoMemory;
}

// ---- Statement entries ----

std::int16_t ClientCreateStatement(ClientStatement** statement, std::uint32_t,
                                   ClientSession* session) {
    ClearServerMessages();
    // Zeroed memory is a valid idle statement: no pieces, connection or bindings, no flags set,
    // and parameters written as literals. The connection comes with the first execution.
    auto* st = static_cast<ClientStatement*>(_OsCalloc(1, sizeof(ClientStatement)));
    *statement = st;
    // The caller's pointer has already been set to null at this point, so it does not keep an old
    // value after a failure.
    if (!st) return kClientNoMemory;
    st->session = session;
    return kClientOk;
}

std::int16_t ClientSetStatementOption(std::uintptr_t value, std::uint32_t option,
                                      ClientStatement* st) {
    switch (option) {
    case kStatementBlobsAsData:
        if (value)
            st->flags |= kStatementFlagBlobs;
        else
            st->flags &= static_cast<std::uint8_t>(~kStatementFlagBlobs);
        return kClientOk;
    case kStatementKind:
        st->kind = static_cast<std::int32_t>(value);
        return kClientOk;
    case kStatementCursorName:
        return kClientNotSupported;
    // Procedure mode decides what ClientSetParameter stores, a literal or an RpcParameter, and
    // which way Execute sends. It has to be chosen before parameters are set.
    case kStatementProcedureMode:
        st->procedureMode = static_cast<std::int32_t>(value);
        return kClientOk;
    // Unknown options are accepted without effect, so a caller cannot tell from the result whether
    // an option was used.
    default:
        return kClientOk;
    }
}

std::int16_t ClientGetStatementInfo(void* answer, std::uint32_t* length, std::uint32_t item,
                                    ClientStatement* st) {
    if (item == kStatementConnection) {
        if (!st || !st->connection) return kClientNotSupported;
        // The answer is the address of the connection's process field, not the process itself, so
        // it is valid as long as the ClientConnection is.
        DBPROCESS** handle = &st->connection->process;
        std::memcpy(answer, &handle, sizeof handle);
        *length = sizeof handle;
        return kClientOk;
    }
    if (item == kStatementMessagesQueued) {
        // This item does not use the statement, which may be null here. The answer is 0 when
        // messages wait and kClientNoMore when none do; the return value is kClientOk in both
        // cases.
        const std::int32_t queued = ServerMessagesQueued() ? 0 : kClientNoMore;
        std::memcpy(answer, &queued, sizeof queued);
        *length = sizeof queued;
    }
    return kClientOk;
}

// Splits the text so that parameter values can be put between its parts. For a = :1 and b = ':2'
// the pieces are the text up to the first marker, marker 1, the text and b = with its blanks, and
// the quoted ':2' as text.
std::int16_t ClientPrepare(std::uint32_t length, const char* text, ClientStatement* st) {
    ClearServerMessages();
    // Earlier pieces go with their literals and RpcParameters, so parameters have to be set again
    // after each prepare.
    FreePieces(st);
    const char* p = text;
    const char* end = text + length;
    while (p < end && IsBlank(*p)) ++p;
    CommandPiece** tail = &st->pieces;
    while (p < end) {
        const char* piece = p;
        // Without a colon in the rest there can be no more markers, so the rest becomes one piece
        // and the loop ends.
        if (!std::memchr(p, ':', static_cast<std::size_t>(end - p))) {
            p = end;
        } else if (*p == '\'' || *p == '"' || *p == '[') {
            // A quoted string or a bracketed name keeps its colons as text; a doubled quote or
            // closing bracket stands for itself.
            const char close = *p == '[' ? ']' : *p;
            for (++p; p < end; ++p) {
                if (*p != close) continue;
                // Both characters of a doubled closing mark are passed over, so 'it''s :1' stays a
                // single string and its :1 is not taken for a marker.
                if (p + 1 < end && p[1] == close) {
                    ++p;
                    continue;
                }
                // Steps past the closing mark so that it belongs to the piece. A string that is
                // not closed runs to the end of the text and is kept as it is.
                ++p;
                break;
            }
        } else if (*p == ':') {
            const char* digits = p + 1;
            // Digits are read until the number passes 0xFFFF, so the 32-bit value stays below
            // 655360 and cannot overflow. Both :0 and :65536 fail the range test that follows and
            // stay text.
            std::uint32_t number = 0;
            while (digits < end && IsDigit(*digits) && number <= 0xFFFF)
                number = number * 10 + static_cast<std::uint32_t>(*digits++ - '0');
            if (number != 0 && number <= 0xFFFF) {
                if (!AddPiece(&tail, static_cast<std::uint16_t>(number), nullptr, 0)) {
                    FreePieces(st);
                    return kClientNoMemory;
                }
                // Counts occurrences, not different numbers: a text that uses :1 twice has a count
                // of 2.
                ++st->markerCount;
                p = digits;
                continue;
            }
            p = p + 1; // a colon without a marker number is text
        } else {
            while (p < end && *p != ':' && *p != '\'' && *p != '"' && *p != '[') ++p;
        }
        if (!AddPiece(&tail, 0, piece, static_cast<std::size_t>(p - piece))) {
            FreePieces(st);
            return kClientNoMemory;
        }
    }
    return kClientOk;
}

// In literal mode the value is formatted at once, and the caller may reuse its buffer. In
// procedure mode the addresses of value and indicator are kept: ExecuteRpc reads them when sending
// and CollectReturnValues writes them at the end of the results, so both must live until then.
std::int16_t ClientSetParameter(std::uint32_t direction, std::int16_t* indicator, void* value,
                                std::uint32_t bufferLength, std::int16_t, std::uint16_t,
                                std::uint32_t, std::uint16_t nativeType, const char* name,
                                std::uint16_t number, ClientStatement* st) {
    bool found = false;
    for (CommandPiece* p = st->pieces; p; p = p->next) {
        // In literal mode the loop goes on after a match, so each occurrence of the same number
        // gets its own copy of the literal.
        if (p->marker != number) continue;
        found = true;
        if (st->procedureMode) {
            const int token = PhysTypeToToken(nativeType);
            if (!token) return kClientFailed;
            auto* rpc = static_cast<RpcParameter*>(_OsCalloc(1, sizeof(RpcParameter)));
            if (!rpc) return kClientNoMemory;
            *rpc = RpcParameter{static_cast<std::uint16_t>(token),
                                static_cast<std::int32_t>(bufferLength),
                                value,
                                direction != 1,
                                indicator,
                                {}};
            if (name) {
                // At most kNameSize - 1 characters are copied. The record was zero-filled, so the
                // name is terminated even when it is cut.
                std::size_t n = 0;
                while (n + 1 < kNameSize && name[n]) ++n;
                std::memcpy(rpc->name, name, n);
            }
            // Setting the same parameter again replaces the earlier record, which this piece
            // owned.
            _OsFree(p->rpc);
            p->rpc = rpc;
            return kClientOk; // one procedure parameter per number
        }
        const int kind = indicator && ReadIndicator(indicator) == -1 ? 0
                         : (nativeType == kMssText || nativeType == kMssImage) && !BlobsAsData(st)
                             ? 1
                             : 2;
        char* literal = nullptr;
        if (std::int16_t rc = FormatSqlLiteral(&literal, kind, bufferLength, nativeType, value))
            return rc;
        // The old literal is replaced here, so a prepared statement can be sent again with new
        // values without splitting its text again.
        _OsFree(p->text);
        p->text = literal;
    }
    // A number that does not occur in the text is reported as a failure.
    return found ? kClientOk : kClientFailed;
}

namespace {

// The statement's connection is released after a failure: cancelled, or marked for reopening
// when its process died, so that it is never used again as it is.
void ReleaseAfterFailure(ClientStatement* st) {
    ClientConnection* c = st->connection;
    // Without a process there is nothing to cancel, but the flags below are still cleared so that
    // neither statement nor connection stays marked as in use.
    if (c && c->process) {
        if (DBLIB_CALL(st->session, dbdead)(c->process))
            c->flags |= kConnectionReopen;
        else
            DBLIB_CALL(st->session, dbcancel)(c->process);
    }
    if (c) c->flags &= static_cast<std::uint8_t>(~kConnectionBusy);
    st->flags &= static_cast<std::uint8_t>(~kStatementFlagPending);
}

// The two flags are set together and cleared together when the results end, after a cancel, after
// a failure and after a finished text write. The statement must already have its connection.
void MarkBusy(ClientStatement* st) {
    st->flags |= kStatementFlagPending;
    st->connection->flags |= kConnectionBusy;
}

// Copies a returned value into a parameter's zero-filled buffer; the indicator gets its length,
// -1 for NULL and -2 when it does not fit.
void StoreReturnValue(RpcParameter* rpc, const BYTE* data, std::int32_t length) {
    const bool text = rpc->token == kTokenChar || rpc->token == kTokenVarchar;
    const bool counted = rpc->token == kTokenVarbinary;
    // A terminated text gives up one byte and a counted VARBINARY the two of its count word: a
    // VARCHAR buffer of 10 takes at most 9 characters.
    const std::int32_t room = rpc->maxLength - (text ? 1 : 0) - (counted ? 2 : 0);
    if (rpc->maxLength > 0) std::memset(rpc->value, 0, static_cast<std::size_t>(rpc->maxLength));
    std::int16_t indicator;
    // A value that does not fit is not cut. The buffer stays all zero and the indicator alone
    // tells it.
    if (length == -1 || length > room) {
        indicator = -2;
    } else if (length == 0) {
        indicator = -1;
    } else {
        auto* out = static_cast<BYTE*>(rpc->value);
        // The same layout that ExecuteRpc reads when it sends, so a returned VARBINARY can be
        // passed on as it is. The indicator counts the bytes without the count word.
        if (counted) {
            const auto n = static_cast<std::uint16_t>(length);
            std::memcpy(out, &n, sizeof n);
            out += 2;
        }
        std::memcpy(out, data, static_cast<std::size_t>(length));
        indicator = static_cast<std::int16_t>(length);
    }
    if (rpc->indicator) PutIndicator(rpc->indicator, indicator);
}

// Return status and output parameters of a procedure call, read when its results end.
void CollectReturnValues(ClientStatement* st) {
    // The values are read once for each call sent; ExecuteRpc resets the mark before sending.
    if (!st->procedureMode || st->returnValuesCollected) return;
    st->returnValuesCollected = 1;
    ClientSession* s = st->session;
    DBPROCESS* process = Process(st);
    CommandPiece* p = st->pieces;
    // A marker in front of the procedure's name receives the return status, which arrives apart
    // from the output parameters and so is stored first. If the server sent no status, the
    // indicator keeps the -1 that ExecuteRpc put there.
    if (p && p->marker && p->rpc && p->rpc->token == kTokenInt) {
        if (DBLIB_CALL(s, dbhasretstat)(process)) {
            const DBINT status = DBLIB_CALL(s, dbretstatus)(process);
            const bool fits = p->rpc->maxLength >= 4;
            if (fits) std::memcpy(p->rpc->value, &status, sizeof status);
            if (p->rpc->indicator) PutIndicator(p->rpc->indicator, fits ? 4 : -2);
        }
        p = p->next;
    }
    // The library numbers returned values from 1, in the order the output parameters were sent.
    // The loop walks the output pieces in the same order and passes over input ones. Values beyond
    // the last output piece are left unread.
    const int count = DBLIB_CALL(s, dbnumrets)(process);
    for (int i = 1; i <= count; ++i) {
        while (p && !(p->marker && p->rpc && p->rpc->output)) p = p->next;
        if (!p) return;
        StoreReturnValue(p->rpc, DBLIB_CALL(s, dbretdata)(process, i),
                         DBLIB_CALL(s, dbretlen)(process, i));
        p = p->next;
    }
}

// Reads results up to the next set with columns (0), or to their end (100 with result columns,
// 0 without).
std::int16_t NextResults(ClientStatement* st) {
    // For a SELECT the first call stops at its columns. ClientFetchRow calls again after the last
    // row and gets kClientNoMore. Statements without columns run through to the end within the
    // first call.
    ClientSession* s = st->session;
    DBPROCESS* process = Process(st);
    for (;;) {
        const RETCODE rc = DBLIB_CALL(s, dbresults)(process);
        if (rc == SUCCEED) {
            const int columns = DBLIB_CALL(s, dbnumcols)(process);
            if (columns <= 0) continue;
            // Bindings that already exist mean that a set with columns came before. The same test
            // applies when a statement is sent again, so ClientCloseStatement has to free the old
            // bindings first.
            if (st->bindings) return kClientSecondResult;
            st->rowCount = DBLIB_CALL(s, dbcount)(process);
            st->columnCount = static_cast<std::uint16_t>(columns);
            st->bindings = static_cast<ColumnBinding*>(
                _OsCalloc(static_cast<std::uint32_t>(columns), sizeof(ColumnBinding)));
            return st->bindings ? kClientOk : kClientNoMemory;
        }
        if (rc == NO_MORE_RESULTS) {
            st->rowCount = DBLIB_CALL(s, dbcount)(process);
            // Connection and statement count as idle once the results have ended, but the process
            // still holds the return values, which are collected next.
            st->connection->flags &= static_cast<std::uint8_t>(~kConnectionBusy);
            st->flags &= static_cast<std::uint8_t>(~kStatementFlagPending);
            CollectReturnValues(st);
            return st->bindings ? kClientNoMore : kClientOk;
        }
        return kClientFailed;
    }
}

// The pieces' texts go to the command buffer in one dbcmd: the buffer holds what a dbcmd for
// each piece would leave in it, and every call into the library has its own cost.
std::int16_t AppendPieces(ClientStatement* st) {
    // The first pass finds the total length and the number of texts, and the second joins them if
    // there is more than one. A single text goes to the library without a copy.
    std::size_t length = 0;
    const char* only = nullptr;
    int texts = 0;
    for (const CommandPiece* p = st->pieces; p; p = p->next)
        if (p->text) {
            length += std::strlen(p->text);
            only = p->text;
            ++texts;
        }
    if (texts == 0) return kClientOk;
    char local[1024];
    char* joined = nullptr;
    if (texts > 1) {
        // The strict comparison leaves a byte for the terminator: 1023 characters still fit the
        // local array, while 1024 go to the heap.
        joined = length < sizeof local
                     ? local
                     : static_cast<char*>(_OsMalloc(static_cast<std::uint32_t>(length + 1)));
        if (!joined) return kClientNoMemory;
        char* w = joined;
        for (const CommandPiece* p = st->pieces; p; p = p->next)
            if (p->text) {
                const std::size_t n = std::strlen(p->text);
                std::memcpy(w, p->text, n);
                w += n;
            }
        *w = '\0';
    }
    const RETCODE rc = DBLIB_CALL(st->session, dbcmd)(Process(st), joined ? joined : only);
    if (joined && joined != local) _OsFree(joined);
    return rc == SUCCEED ? kClientOk : kClientFailed;
}

// With noWait the command is just sent, and ClientPollResult picks up its results later. Otherwise
// dbsqlexec waits for the server and the first result is read here.
std::int16_t SendCommand(const ExecuteRecord* record, ClientStatement* st) {
    ClientSession* s = st->session;
    if (std::int16_t rc = AppendPieces(st)) return rc;
    if (record && record->noWait)
        return DBLIB_CALL(s, dbsqlsend)(Process(st)) == SUCCEED ? kClientOk : kClientFailed;
    if (DBLIB_CALL(s, dbsqlexec)(Process(st)) != SUCCEED) return kClientFailed;
    s->failureCount = 0;
    return NextResults(st);
}

// The procedure name of a call text: from its first letter or digit to the next blank.
bool ProcedureName(const char* text, char* name) {
    while (*text &&
           !((*text >= 'A' && *text <= 'Z') || (*text >= 'a' && *text <= 'z') || IsDigit(*text)))
        ++text;
    std::size_t n = 0;
    while (text[n] && !IsBlank(text[n]) && n + 1 < DBI_PATH_LEN) ++n;
    // The caller's array must have DBI_PATH_LEN characters. A longer name is cut so that the
    // terminator fits.
    std::memcpy(name, text, n);
    name[n] = '\0';
    return n > 0;
}

// The pieces must be an optional marker for the return status, a text with the procedure's name,
// and then the parameters. Texts after the name, such as commas, are ignored. The library needs
// dbrpcinit first, then dbrpcparam for each parameter in order, then dbrpcsend.
std::int16_t ExecuteRpc(const ExecuteRecord* record, ClientStatement* st) {
    ClientSession* s = st->session;
    DBPROCESS* process = Process(st);
    CommandPiece* p = st->pieces;
    if (p && p->marker) {
        if (!p->rpc || p->rpc->token != kTokenInt) return kClientBadCall;
        // Preset to NULL, so the caller sees -1 if no status comes back.
        if (p->rpc->indicator) PutIndicator(p->rpc->indicator, -1);
        p = p->next;
    }
    char name[DBI_PATH_LEN];
    if (!p || p->marker || !p->text || !ProcedureName(p->text, name)) return kClientBadCall;
    if (DBLIB_CALL(s, dbrpcinit)(process, name, 0) != SUCCEED) return kClientFailed;
    for (p = p->next; p; p = p->next) {
        if (!p->marker) continue;
        RpcParameter* rpc = p->rpc;
        if (!rpc) return kClientFailed; // a marker without a value
        const bool variable = rpc->token == kTokenVarbinary || rpc->token == kTokenVarchar ||
                              rpc->token == kTokenBinary || rpc->token == kTokenChar;
        // Fixed-size types pass -1 for both lengths, since the token alone gives their size. A
        // VARCHAR output buffer of 11 bytes holding abc gives a maximum of 10 and a data length of
        // 3.
        const DBINT maxLength = variable ? rpc->maxLength - 1 : -1;
        const BYTE* data = static_cast<const BYTE*>(rpc->value);
        DBINT dataLength = maxLength;
        // A data length of 0 is how the library is told that a parameter is NULL.
        if (rpc->indicator && ReadIndicator(rpc->indicator) == -1) {
            dataLength = 0;
        } else if (rpc->token == kTokenVarchar || rpc->token == kTokenChar) {
            DBINT n = 0;
            while (n < rpc->maxLength && data[n]) ++n;
            dataLength = n;
        } else if (rpc->token == kTokenVarbinary) { // the length word, then the bytes
            std::uint16_t n;
            std::memcpy(&n, data, sizeof n);
            dataLength = n;
            data += 2;
        }
        // This must follow the test of the indicator above: done earlier, it would send each
        // output parameter with an indicator as NULL. It leaves -1 in place if the server returns
        // no value.
        if (rpc->output && rpc->indicator) PutIndicator(rpc->indicator, -1);
        if (DBLIB_CALL(s, dbrpcparam)(process, *rpc->name ? rpc->name : nullptr,
                                      static_cast<BYTE>(rpc->output ? 1 : 0), rpc->token,
                                      rpc->output ? maxLength : -1, dataLength, data) != SUCCEED)
            return kClientFailed;
    }
    // Allows CollectReturnValues to run for this call even when the same statement was executed
    // before.
    st->returnValuesCollected = 0;
    if (DBLIB_CALL(s, dbrpcsend)(process) != SUCCEED) return kClientFailed;
    s->failureCount = 0;
    if (record && record->noWait) return kClientOk;
    if (DBLIB_CALL(s, dbsqlok)(process) != SUCCEED) return kClientFailed;
    return NextResults(st);
}

// Sends the statement and waits for its first result when nothing is pending.
std::int16_t Execute(const ExecuteRecord* record, ClientStatement* st) {
    // A pending statement is not sent twice, so the call is harmless while its results are still
    // being read.
    if (st->flags & kStatementFlagPending) return kClientOk;
    ClearServerMessages();
    if (std::int16_t rc = ClientGetConnection(st)) return rc;
    if ((st->session->flags & kSessionDead) == kSessionDead) return kClientDead;
    // The flags are set before sending so that every failure from here on goes through
    // ReleaseAfterFailure with the connection marked as used by this statement.
    MarkBusy(st);
    const std::int16_t rc = st->procedureMode ? ExecuteRpc(record, st) : SendCommand(record, st);
    // The two accepted codes leave the statement usable. Others, among them kClientSecondResult,
    // give the connection back.
    if (rc != kClientOk && rc != kClientNoMore) ReleaseAfterFailure(st);
    return rc;
}

// Text pointer and timestamp of a deferred column in the current row; 100 without a pointer.
std::int16_t ReadColumnTextPointer(ClientStatement* st, int column, TextPointerRecord* record) {
    *record = TextPointerRecord{};
    const BYTE* pointer = DBLIB_CALL(st->session, dbtxptr)(Process(st), column);
    const BYTE* stamp = DBLIB_CALL(st->session, dbtxtimestamp)(Process(st), column);
    // Flag 1 marks a record that holds a pointer. ClientReadText and ClientStartWriteText test it
    // before they use the record.
    if (pointer) {
        record->flags = 1;
        std::memcpy(record->pointer, pointer, sizeof record->pointer);
    }
    if (stamp) std::memcpy(record->timestamp, stamp, sizeof record->timestamp);
    return pointer ? kClientOk : kClientNoMore;
}

// dbnextrow has already filled the bound buffers. What remains is to set status and indicator for
// each column and to fetch the text pointers, which the library does not bind.
void FinishColumns(ClientStatement* st) {
    const auto datlen = Lib().dbdatlen; // one look-up for the row's columns
    for (int i = 0; i < st->columnCount; ++i) {
        ColumnBinding& b = st->bindings[i];
        std::int16_t indicator = 0;
        if (b.kind == 3) {
            auto* record = static_cast<TextPointerRecord*>(b.buffer);
            const bool present = ReadColumnTextPointer(st, i + 1, record) == kClientOk;
            b.status = present ? 0 : -1;
            indicator = present ? kTextPointerLength : -1;
        } else if (b.kind == 1 || b.kind == 2) {
            TraceClientCall(st->session, "dbdatlen");
            const DBINT length = datlen(Process(st), i + 1);
            // A terminated text needs one byte beyond its characters.
            const DBINT room = b.kind == 2 ? b.bufferLength - 1 : b.bufferLength;
            // Length 0 counts as NULL. With a 10-byte buffer of kind 2 a text of 9 characters
            // fits, while one of 10 gives -2.
            b.status = length == 0 ? -1 : length > room ? -2 : 0;
            indicator = b.status ? b.status : static_cast<std::int16_t>(length);
        } else {
            // Kind 0 is a column without a successful bind; its indicator is left alone.
            continue;
        }
        if (b.indicator) PutIndicator(b.indicator, indicator);
    }
}

} // namespace

std::int16_t ClientExecute(const ExecuteRecord* record, ClientStatement* st) {
    return Execute(record, st);
}

std::int16_t ClientPollResult(ClientStatement* st) {
    if (!st->connection || !(st->flags & kStatementFlagPending)) return kClientFailed;
    // Nothing changes while the server has not answered, so the caller can simply poll again. Once
    // data is there, dbsqlok and NextResults finish what a noWait execution left open.
    if (!DBLIB_CALL(st->session, dbdataready)(Process(st))) return kClientNotReady;
    std::int16_t rc =
        DBLIB_CALL(st->session, dbsqlok)(Process(st)) == SUCCEED ? NextResults(st) : kClientFailed;
    if (rc != kClientOk && rc != kClientNoMore) ReleaseAfterFailure(st);
    return rc;
}

std::int16_t ClientCancel(ClientStatement* st) {
    if (!st->connection) return kClientFailed;
    // The flags are cleared whether or not the cancel succeeds. Success is reported as
    // kClientCancelled, not as kClientOk. The bindings stay until ClientCloseStatement.
    const RETCODE rc = DBLIB_CALL(st->session, dbcancel)(Process(st));
    st->connection->flags &= static_cast<std::uint8_t>(~kConnectionBusy);
    st->flags &= static_cast<std::uint8_t>(~kStatementFlagPending);
    return rc == SUCCEED ? kClientCancelled : kClientFailed;
}

std::int16_t ClientGetColumnCount(std::uint16_t* count, ClientStatement* st) {
    *count = 0;
    // Columns are known after execution, so a statement that has not been sent is executed here,
    // with all its effects on the server. The test of the bindings keeps a SELECT whose rows have
    // all been read from being sent a second time.
    if (!(st->flags & kStatementFlagPending) && !st->bindings) {
        const ExecuteRecord wait{0};
        const std::int16_t rc = Execute(&wait, st);
        if (rc != kClientOk && rc != kClientNoMore) return rc;
    }
    *count = st->columnCount;
    return kClientOk;
}

std::int16_t ClientDescribeColumn(std::uint32_t, std::int16_t* precision, std::int16_t* scale,
                                  std::uint32_t* length, std::uint16_t* nativeType,
                                  std::uint16_t* nameLength, std::uint16_t nameSize, char* name,
                                  std::uint16_t column, ClientStatement* st) {
    // Each output is optional. On failure those that were passed are cleared, so that the caller
    // does not read values left from another column.
    auto empty = [&] {
        if (precision) *precision = 0;
        if (scale) *scale = 0;
        if (length) *length = 0;
        if (nativeType) *nativeType = 0;
        if (nameLength) *nameLength = 0;
        if (name && nameSize) *name = '\0';
    };
    std::uint16_t count = 0;
    if (std::int16_t rc = ClientGetColumnCount(&count, st)) {
        empty();
        return rc;
    }
    ClientSession* s = st->session;
    // A column number out of range is not handed to the library. The null name leads to the
    // failure below.
    const char* columnName =
        column >= 1 && column <= count ? DBLIB_CALL(s, dbcolname)(Process(st), column) : nullptr;
    const int token = columnName ? DBLIB_CALL(s, dbcoltype)(Process(st), column) : -1;
    DBINT size = -1;
    // For a deferred column the length is that of the text pointer record, because that is what
    // the caller's buffer will receive.
    if (token == kTokenText || token == kTokenImage)
        size = BlobsAsData(st) ? DBLIB_CALL(s, dbcollen)(Process(st), column) : kTextPointerLength;
    else if (token != -1)
        size = DBLIB_CALL(s, dbcollen)(Process(st), column);
    if (!columnName || token == -1 || size == -1) {
        empty();
        return kClientFailed;
    }
    if (precision) *precision = -1;
    if (scale) *scale = 0;
    if (length) *length = static_cast<std::uint32_t>(size);
    if (nativeType) {
        const std::uint16_t type = TokenToPhysType(token, size);
        *nativeType = type ? type : 0xFFFF;
    }
    const std::size_t n = std::strlen(columnName);
    // The name is cut to leave room for its terminator, and nameLength tells the characters
    // copied, not the full length: with a nameSize of 4, price becomes pri and the length 3.
    const std::size_t take = nameSize ? (n < nameSize ? n : nameSize - 1) : 0;
    if (name && nameSize) {
        std::memcpy(name, columnName, take);
        name[take] = '\0';
    }
    if (nameLength) *nameLength = static_cast<std::uint16_t>(take);
    return kClientOk;
}

// Needs an executed statement, as NextResults allocates the bindings. Buffer and indicator are
// written again for each row, so they must live as long as rows are fetched.
std::int16_t ClientBindColumn(std::int16_t* indicator, std::uint32_t bufferLength, void* buffer,
                              std::uint16_t nativeType, std::uint16_t column, ClientStatement* st) {
    if (!st->bindings || column < 1 || column > st->columnCount) return kClientFailed;
    const TypeRow* row = Row(nativeType);
    if (!row) return kClientFailed;
    ColumnBinding& b = st->bindings[column - 1];
    // The slot is reset with kind 0 first, so that after a failed bind FinishColumns passes over
    // the column and does not use an earlier binding.
    b = ColumnBinding{0, buffer, static_cast<std::uint16_t>(bufferLength), 0, indicator};
    const bool blob = nativeType == kMssText || nativeType == kMssImage;
    // A deferred column is not bound in the library. Kind 3 makes FinishColumns write a
    // TextPointerRecord into the buffer, which is why it has to be large enough for one.
    if (blob && !BlobsAsData(st)) {
        if (bufferLength < static_cast<std::uint32_t>(kTextPointerLength)) return kClientFailed;
        b.kind = 3;
        return kClientOk;
    }
    if (DBLIB_CALL(st->session, dbbind)(Process(st), column, row->bindCode,
                                        static_cast<DBINT>(bufferLength),
                                        static_cast<BYTE*>(buffer)) != SUCCEED)
        return kClientFailed;
    b.kind = row->bindCode == NTBSTRINGBIND ? 2 : 1;
    return kClientOk;
}

std::int16_t ClientFetchRow(ClientStatement* st) {
    if ((st->session->flags & kSessionDead) == kSessionDead) return kClientDead;
    // Fetching on after the end gives kClientNoMore again without a call into the library.
    if (!st->connection || !(st->flags & kStatementFlagPending)) return kClientNoMore;
    const int rc = DBLIB_CALL(st->session, dbnextrow)(Process(st));
    if (rc == FAIL || rc == BUF_FULL) {
        ReleaseAfterFailure(st);
        return kClientFailed;
    }
    // The end of the rows is not the end of the results. NextResults reads on, releases the
    // connection and collects a procedure's return values.
    if (rc == NO_MORE_ROWS) return NextResults(st);
    st->session->failureCount = 0;
    FinishColumns(st);
    return kClientOk;
}

std::int16_t ClientFetchBlock(std::uint32_t*, ClientStatement*) {
    return kClientNotSupported;
}

std::int16_t ClientGetRowCount(std::int32_t* count, ClientStatement* st) {
    *count = st->rowCount;
    return kClientOk;
}

std::int16_t ClientConvertValue(std::int16_t*, void*, std::uint32_t, std::uint32_t, std::uint16_t,
                                std::uint32_t, ClientStatement*) {
    return kClientOk;
}

// Mode 1 also frees the statement, and its pointer must not be used afterwards. Other modes keep
// the pieces with their values, so the statement can be executed again.
std::int16_t ClientCloseStatement(std::uint32_t mode, ClientStatement* st) {
    if (!st) return kClientOk;
    ClearServerMessages();
    ClientConnection* c = st->connection;
    if (c && c->process) {
        // Unread results would block the connection for the next command, so they are cancelled,
        // or the connection is marked for reopening when its process is dead.
        if ((st->flags & kStatementFlagPending) && (c->flags & kConnectionBusy)) {
            if (DBLIB_CALL(st->session, dbdead)(c->process))
                c->flags |= kConnectionReopen;
            else
                DBLIB_CALL(st->session, dbcancel)(c->process);
            c->flags &= static_cast<std::uint8_t>(~kConnectionBusy);
        } else if (!(st->flags & kStatementFlagPending)) {
            // Empties the command buffer, so that no text of this statement is left in front of
            // the next one on the same connection.
            DBLIB_CALL(st->session, dbfreebuf)(c->process);
        }
    }
    st->connection = nullptr;
    st->flags &= static_cast<std::uint8_t>(~kStatementFlagPending);
    _OsFree(st->bindings);
    // NextResults takes existing bindings for a sign of an earlier result set, so the pointer has
    // to be null before the statement runs again.
    st->bindings = nullptr;
    st->columnCount = 0;
    if (mode == 1) {
        FreePieces(st);
        _OsFree(st);
    }
    return kClientOk;
}

// ---- TEXT and IMAGE ----

namespace {

// Table and column names go into the READTEXT and WRITETEXT texts: only identifier characters
// and points are let through, so that no name can carry more SQL.
bool SafeName(const char* name) {
    if (!name || !*name) return false;
    for (const char* c = name; *c; ++c)
        if (!((*c >= 'A' && *c <= 'Z') || (*c >= 'a' && *c <= 'z') || IsDigit(*c) || *c == '_' ||
              *c == '$' || *c == '#' || *c == '.'))
            return false;
    return true;
}

// After the last piece the server confirms the write; an empty write was confirmed at its
// start. The value's new timestamp goes into its record.
std::int16_t CompleteWrite(ClientStatement* st, bool confirm) {
    ClientSession* s = st->session;
    if (confirm && (DBLIB_CALL(s, dbsqlok)(Process(st)) != SUCCEED ||
                    DBLIB_CALL(s, dbresults)(Process(st)) == FAIL)) {
        ReleaseAfterFailure(st);
        return kClientFailed;
    }
    // The server changes the timestamp with each write and compares it at the next one. With the
    // new value in the record the caller can write again through the same pointer.
    if (const BYTE* stamp = DBLIB_CALL(s, dbtxtsnewval)(Process(st)))
        std::memcpy(st->pendingWrite->timestamp, stamp, sizeof st->pendingWrite->timestamp);
    // With no pending write, further calls of ClientMoreText are refused.
    st->pendingWrite = nullptr;
    st->pendingBytes = 0;
    st->connection->flags &= static_cast<std::uint8_t>(~kConnectionBusy);
    st->flags &= static_cast<std::uint8_t>(~kStatementFlagPending);
    return kClientOk;
}

} // namespace

std::int16_t ClientReadText(std::int32_t* lengthRead, std::int32_t size, std::int32_t offset,
                            void* buffer, std::uint32_t, const char* column, const char* table,
                            const TextPointerRecord* pointer, ClientStatement* st) {
    *lengthRead = -1;
    // A record without a pointer stands for a NULL value: the call succeeds and the length read
    // stays -1.
    if (!(pointer->flags & 1)) return kClientOk;
    if (!SafeName(column) || !SafeName(table) || size < 0 || offset < 0) return kClientFailed;
    char hex[2 * sizeof pointer->pointer + 1];
    Hex(std::string_view(reinterpret_cast<const char*>(pointer->pointer), sizeof pointer->pointer),
        hex);
    char command[2 * DBI_PATH_LEN + 80];
    std::snprintf(command, sizeof command, "READTEXT %s.%s 0x%s %ld %ld", table, column, hex,
                  static_cast<long>(offset), static_cast<long>(size));
    // The flag is raised so that the result of READTEXT is bound as data and not as another text
    // pointer. Its earlier state is put back at the end, after failures too.
    const std::uint8_t flags = st->flags;
    st->flags |= kStatementFlagBlobs;
    std::int16_t indicator = 0;
    const ExecuteRecord wait{0};
    // This replaces the statement's own text and parameters, so a caller with a prepared command
    // has to prepare it again or use a separate statement.
    std::int16_t rc = ClientPrepare(static_cast<std::uint32_t>(std::strlen(command)), command, st);
    if (rc == kClientOk) rc = ClientExecute(&wait, st);
    // IMAGE binding serves TEXT as well: the bytes arrive without a terminator, and the whole
    // buffer can be used for data.
    if (rc == kClientOk)
        rc = ClientBindColumn(&indicator, static_cast<std::uint32_t>(size), buffer, kMssImage, 1,
                              st);
    // Fetching goes on until the results end, which also releases the connection. The length kept
    // is that of the last row fetched.
    while (rc == kClientOk) {
        rc = ClientFetchRow(st);
        if (rc == kClientOk) *lengthRead = indicator;
    }
    // The blob flag alone is restored from the saved value. The other flags keep what the
    // execution made of them.
    st->flags = static_cast<std::uint8_t>((st->flags & ~kStatementFlagBlobs) |
                                          (flags & kStatementFlagBlobs));
    return rc == kClientNoMore ? kClientOk : rc;
}

std::int16_t ClientStartWriteText(std::int32_t logging, std::int32_t totalSize, const char* column,
                                  const char* table, TextPointerRecord* pointer,
                                  ClientStatement* st) {
    if (!(pointer->flags & 1) || !SafeName(column) || !SafeName(table) || totalSize < 0)
        return kClientFailed;
    char object[2 * DBI_PATH_LEN + 2];
    std::snprintf(object, sizeof object, "%s.%s", table, column);
    if (std::int16_t rc = ClientGetConnection(st)) return rc;
    MarkBusy(st);
    ClientSession* s = st->session;
    // The null text tells the library that the data will follow in pieces. It then expects dbsqlok
    // and dbresults before the first dbmoretext.
    if (DBLIB_CALL(s, dbwritetext)(Process(st), object, pointer->pointer, 16, pointer->timestamp,
                                   logging, totalSize, nullptr) != SUCCEED ||
        DBLIB_CALL(s, dbsqlok)(Process(st)) != SUCCEED ||
        DBLIB_CALL(s, dbresults)(Process(st)) == FAIL) {
        ReleaseAfterFailure(st);
        return kClientFailed;
    }
    // The record's address is kept until the write completes, when the new timestamp goes into it,
    // so the record must outlive the last ClientMoreText.
    st->pendingWrite = pointer;
    st->pendingBytes = totalSize;
    // An empty value has no pieces to wait for, so the write is finished at once and without a
    // second confirmation.
    return totalSize == 0 ? CompleteWrite(st, false) : kClientOk;
}

std::int16_t ClientMoreText(std::int32_t length, const void* data, ClientStatement* st) {
    // The pieces together must make up exactly the size announced at the start. One that is too
    // long is refused before anything is sent, and the write stays open.
    if (!st->pendingWrite || length < 0 || length > st->pendingBytes) return kClientFailed;
    if (DBLIB_CALL(st->session, dbmoretext)(Process(st), length, static_cast<const BYTE*>(data)) !=
        SUCCEED) {
        ReleaseAfterFailure(st);
        return kClientFailed;
    }
    // With 10 bytes announced, pieces of 4 and 6 leave 6 and then 0, and reaching 0 is what starts
    // the confirmation. Until then the connection stays busy.
    st->pendingBytes -= length;
    return st->pendingBytes == 0 ? CompleteWrite(st, true) : kClientOk;
}

} // namespace sqldrv
