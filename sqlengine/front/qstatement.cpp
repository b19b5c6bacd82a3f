#include "qstatement.h"

#include <mutex>
#include <unordered_set>

#include "qerror.h"
#include "qparse.h"
#include "qstrutil.h"
#include "qsystem.h"

namespace sqlengine {

namespace {

std::mutex liveLock;
std::unordered_set<QStatement*>& LiveStatements() {
    static auto* live = new std::unordered_set<QStatement*>;
    return *live;
}

void ReleaseAll(QSet* statements) {
    if (statements == nullptr) return;
    statements->Rewind();
    while (auto* statement = static_cast<QStatement*>(statements->Next())) {
        ReleaseStatement(statement);
    }
    delete statements;
}

} // namespace

// A failure while the statement is made frees what was made so far.
QStatement::QStatement() {
    try {
        nested = new QSet;
        root = new QRootTableExpr;
        unionMembers = new QSet;
        message = static_cast<char*>(AllocZeroed(kStatementMessageSize));
        defaultDriverType =
            new QText(System() != nullptr ? System()->StatementDriverType().Chars() : "");
        std::lock_guard lock(liveLock);
        LiveStatements().insert(this);
    } catch (...) {
        Dispose();
        throw;
    }
}

QStatement::~QStatement() {
    {
        std::lock_guard lock(liveLock);
        LiveStatements().erase(this);
    }
    Dispose();
}

void QStatement::Dispose() {
    delete answerName;
    FreeMem(openOverride);
    delete answerDriverType;
    FreeKeptParse(this);
    delete root;
    for (char* name : changedNames) FreeMem(name);
    ReleaseAll(nested);
    ReleaseAll(unionMembers);
    FreeMem(message);
    delete defaultDriverType;
}

bool IsLiveStatement(QStatement* statement) {
    std::lock_guard lock(liveLock);
    return LiveStatements().count(statement) != 0;
}

void AddRefStatement(QStatement* statement) {
    ++statement->referenceCount;
}

void ReleaseStatement(QStatement* statement) {
    if (--statement->referenceCount == 0) delete statement;
}

void FreeKeptParse(QStatement* statement) {
    if (statement->keptHandle == 0) return;
    ParseSQLFree(&statement->keptHandle);
    statement->keptHandle = 0;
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
