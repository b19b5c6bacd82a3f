#include "qstatement.h"

#include <mutex>

#include "qbasetable.h"
#include "qerror.h"
#include "qexpr.h"
#include "qparse.h"
#include "qstrutil.h"
#include "qsystem.h"

namespace sqlengine {

namespace {

// The statements that are alive, linked through themselves: registering allocates nothing.
std::mutex liveLock;
QStatement* liveStatements = nullptr;

void ReleaseAll(QSet& statements) {
    for (std::uint16_t i = 0; i < statements.Count(); ++i) {
        ReleaseStatement(static_cast<QStatement*>(statements.At(i)));
    }
    statements.Clear();
}

// Releases every table expression of the list, the last first. The list is emptied before:
// an expression that goes then finds nothing to leave, where a search for it in the list
// would have walked the whole list.
void ReleaseTableExprs(QSet& expressions) {
    QSet releasing;
    releasing.Swap(expressions);
    for (std::uint16_t i = releasing.Count(); i > 0; --i) {
        ReleaseTableExpr(static_cast<QTableExpr*>(releasing.At(i - 1)));
    }
}

// The handle of the session's private database, or null.
DbObj* PrivateDatabaseHandle() {
    void* handle = nullptr;
    if (DbiGetObjFromName(OBJKIND_DATABASE, nullptr, &handle) != DBIERR_NONE) handle = nullptr;
    return static_cast<DbObj*>(handle);
}

} // namespace

// A failure while the statement is made frees what was made so far.
QStatement::QStatement() : ownArena_(CurrentBlockArena() == nullptr) {
    BlockArenaScope scope(ownArena_ ? &arena : CurrentBlockArena());
    try {
        SetDefaultDriverType(System() != nullptr ? System()->StatementDriverType().Chars() : "");
        privateDatabase = &privateDatabaseHeld_.emplace(PrivateDatabaseHandle(), "PRIV");
        root = new QRootTableExpr(nullptr, defaultDriverType, this);
    } catch (...) {
        Dispose();
        throw;
    }
    std::lock_guard lock(liveLock);
    nextLive_ = liveStatements;
    if (liveStatements != nullptr) liveStatements->previousLive_ = this;
    liveStatements = this;
}

QStatement::~QStatement() {
    {
        std::lock_guard lock(liveLock);
        if (previousLive_ != nullptr) previousLive_->nextLive_ = nextLive_;
        if (nextLive_ != nullptr) nextLive_->previousLive_ = previousLive_;
        if (liveStatements == this) liveStatements = nextLive_;
    }
    // Every block the statement's calls made lies in its own arena, unless one was too large for
    // it. A statement with nested statements or UNION members frees its model block by block: a
    // nested query's expression closes the nested answer's cursor before the databases go.
    dropsBlocks_ =
        ownArena_ && !arena.GaveHeapBlocks() && nested.Count() == 0 && unionMembers.Count() == 0;
    Dispose();
    if (dropsBlocks_) arena.LeaveLiveBlocks();
}

// Table expressions go before the databases whose cursors they hold. Predicates a failed compile
// left in the work list go first.
void QStatement::Dispose() {
    DeleteItems<QPred>(scratch);
    ReleaseTableExprs(tableExprs);
    root = nullptr;
    if (owner == nullptr) {
        DeleteItems<QDatabase>(databases);
        delete statementDatabase;
    }
    databases.Clear();
    statementDatabase = nullptr;
    DeleteItems<QExpr>(conjunctNodes);
    DeleteAll<QField>(convertedKeys);
    convertedKeys = nullptr;
    FreeMem(openOverride);
    FreeKeptParse(this);
    privateDatabaseHeld_.reset();
    privateDatabase = nullptr;
    for (char* name : changedNames) FreeMem(name);
    ReleaseAll(nested);
    ReleaseAll(unionMembers);
    delete unionOrderList;
}

bool IsLiveStatement(QStatement* statement) {
    std::lock_guard lock(liveLock);
    for (QStatement* live = liveStatements; live != nullptr; live = live->nextLive_) {
        if (live == statement) return true;
    }
    return false;
}

void AddRefStatement(QStatement* statement) {
    ++statement->referenceCount;
}

void ReleaseStatement(QStatement* statement) {
    if (--statement->referenceCount == 0) delete statement;
}

void FreeKeptParse(QStatement* statement) {
    FreeParse(statement->keptParse);
    statement->keptParse = nullptr;
    statement->keptTree = nullptr;
}

void RecordStatementError(QStatement* statement, const char* message, DBIResult code,
                          std::uint16_t context) {
    statement->pending = 1;
    statement->errorCode = code;
    statement->errorContext = context;
    StrCopyMax(kStatementMessageSize - 1, message == nullptr ? "" : message, statement->message);
}

void RaiseStatementError(QStatement* statement, std::uint32_t raise, const char* message,
                         DBIResult code, std::uint16_t context) {
    RecordStatementError(statement, message, code, context);
    if (raise != 0) Raise(code);
}

void PostStatementError(QStatement* statement, DBIResult code, std::uint32_t marker) {
    if (statement->postedInCall == 0) statement->postedInCall = marker;
    statement->pending = 1;
    statement->errorCode = code;
    Raise(code);
}

void FlushStatementError(QStatement* statement) {
    if (statement->postedInCall != 0) OsClearError();
    if (statement->pending != 0 && statement->message[0] != '\0') {
        OsSaveAnsiError(0, statement->errorCode, statement->errorContext, statement->message);
        statement->message[0] = '\0';
    }
    statement->pending = 0;
}

} // namespace sqlengine
