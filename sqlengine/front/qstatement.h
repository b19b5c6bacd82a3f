// QStatement: the query handle that the exports hand out, with its reference count and its
// pending-error record.
#pragma once

#include <cstdint>

#include "qalloc.h"
#include "qparsetree.h"
#include "qroot.h"
#include "qset.h"
#include "qtext.h"
#include "ulmex_abi.h"
#include "ulmex_methods.h"

namespace sqlengine {

enum StatementKind : std::uint32_t {
    SK_SELECT = 0,
    SK_INSERT = 1,
    SK_DELETE = 2,
    SK_UPDATE = 3,
    SK_DDL = 4,
};

inline constexpr std::size_t STATEMENT_MESSAGE_SIZE = 128;
inline constexpr std::size_t OPEN_OVERRIDE_SIZE = 560;
inline constexpr std::size_t SETTING_60024_SIZE = 9;

// Changed and error tables of the DML executors, in the order of their names.
enum ChangedTable : unsigned {
    CT_INSERT_CHANGED,
    CT_INSERT_ERROR,
    CT_UPDATE_CHANGED,
    CT_UPDATE_ERROR,
    CT_DELETE_CHANGED,
    CT_DELETE_ERROR,
    CT_COUNT
};

class QStatement : public QAllocated {
public:
    QStatement();
    ~QStatement();
    QStatement(const QStatement&) = delete;
    QStatement& operator=(const QStatement&) = delete;

    bool IsSelect() const { return kind == SK_SELECT; }

    std::uint32_t kind = SK_SELECT;
    QSet* nested = nullptr; // nested statements, released at destruction
    QRootTableExpr* root = nullptr;
    QText* answerName = nullptr;
    QText* answerDriverType = nullptr;
    std::uint8_t* openOverride = nullptr; // copy of the 560-byte record of 0x60099
    std::uint32_t answerWanted = 1;
    CursorObj* answerCursor = nullptr; // never closed by the statement
    QStatement* owner = nullptr;
    std::uint32_t setting60025 = 0;
    std::uint8_t setting60024[SETTING_60024_SIZE] = {};
    std::uint32_t setting60023 = 0;
    std::uint32_t changedTableRequest = 0;
    std::uint16_t tablesMade = 0;
    std::uint32_t requestedAnswerMode = 0;
    std::uint32_t effectiveAnswerMode = 0;
    std::uint32_t setting60022 = 0;
    std::uint16_t nextParameterNumber = 0;
    std::uint32_t liveConstraint = 0;
    std::uint32_t rowsAffected = 0;
    ParseNode* keptTree = nullptr;
    std::uint32_t keptHandle = 0; // the parse handle that frees the kept tree
    std::uint16_t nextFieldId = 1;
    std::uint32_t beingFreed = 0;
    std::uint16_t referenceCount = 1;
    std::uint32_t descriptorMode = 0;
    QSet* unionMembers = nullptr; // released at destruction
    char* changedNames[CT_COUNT] = {};
    std::uint32_t readOnlyCopy = 0;
    std::uint32_t pending = 0;
    std::uint16_t errorContext = 0;
    char* message = nullptr; // STATEMENT_MESSAGE_SIZE bytes
    DBIResult errorCode = 0;
    std::uint32_t postedInCall = 0;
    QText* defaultDriverType = nullptr;

private:
    void Dispose();
};

void AddRefStatement(QStatement* statement);
void ReleaseStatement(QStatement* statement);

// Frees the parse that the statement keeps for a DDL statement, if any.
void FreeKeptParse(QStatement* statement);

void RecordStatementError(QStatement* statement, const char* message, DBIResult code,
                          std::uint16_t context);
void RaiseStatementError(QStatement* statement, std::uint32_t raise, const char* message,
                         DBIResult code, std::uint16_t context);
[[noreturn]] void PostStatementError(QStatement* statement, DBIResult code, std::uint32_t marker);
void FlushStatementError(QStatement* statement);

// Statements that are alive, so that a call on a destroyed one is told apart.
bool IsLiveStatement(QStatement* statement);

} // namespace sqlengine
