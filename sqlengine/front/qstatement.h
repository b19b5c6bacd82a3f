// QStatement: the query handle that the exports hand out, with its reference count and its
// pending-error record.
#pragma once

#include <cstdint>
#include <optional>

#include "qalloc.h"
#include "qbasetable.h"
#include "qparsetree.h"
#include "qset.h"
#include "qtableexpr.h"
#include "qtext.h"
#include "ulmex_abi.h"
#include "ulmex_methods.h"

namespace sqlengine {

struct QParse; // qparse.h

enum StatementKind : std::uint32_t {
    kStatementSelect = 0,
    kStatementInsert = 1,
    kStatementDelete = 2,
    kStatementUpdate = 3,
    kStatementDdl = 4,
};

inline constexpr std::size_t kStatementMessageSize = 128;
inline constexpr std::size_t kOpenOverrideSize = 560;
inline constexpr std::size_t kSetting60024Size = 9;

// Changed and error tables of the DML executors, in the order of their names.
enum ChangedTable : unsigned {
    kInsertChanged,
    kInsertError,
    kUpdateChanged,
    kUpdateError,
    kDeleteChanged,
    kDeleteError,
    kChangedTableCount
};

class QStatement : public QAllocated {
public:
    // A statement with reference count 1, registered as live; raises 0x2501 when it cannot be
    // made, having freed what it made. Made during another statement's call (a nested one), it
    // takes its blocks from that one's arena, which outlives it.
    QStatement();
    ~QStatement();
    QStatement(const QStatement&) = delete;
    QStatement& operator=(const QStatement&) = delete;

    // Every member has its own initial value: a statement's block needs no zero-filling (its
    // first arena block is most of it).
    static void* operator new(std::size_t size) { return AllocUnzeroed(size); }
    static void operator delete(void* block) { FreeMem(block); }

    // Where the statement's blocks come from while its calls run (BlockArenaScope), released
    // after everything else of the statement. Declared first, so it goes last. Its first large
    // block lies in the statement: a statement takes no more of the core's heap than itself.
    QBlockArena arena{firstArenaBlock_, sizeof firstArenaBlock_};

    // Whether the statement is a query.
    bool IsSelect() const { return kind == kStatementSelect; }
    // Whether the statement is being destroyed with every block of its model in its own arena,
    // which takes them back at once: what holds nothing else is not freed block by block.
    bool DropsBlocks() const { return dropsBlocks_; }
    // The texts held by pointer, copies of the characters (which may be their own).
    void SetAnswerName(const char* characters) {
        SetHeldText(answerName, answerNameText_, characters);
    }
    void SetAnswerDriverType(const char* characters) {
        SetHeldText(answerDriverType, answerDriverTypeText_, characters);
    }
    void SetDefaultDriverType(const char* characters) {
        SetHeldText(defaultDriverType, defaultDriverTypeText_, characters);
    }

    std::uint32_t kind = kStatementSelect;
    QSet nested;     // nested statements, released at destruction
    QSet tableExprs; // every table expression of the statement, released at destruction
    QRootTableExpr* root = nullptr;
    QSet databases; // of QDatabase opened for table references, deleted at destruction
    QDatabase* statementDatabase = nullptr; // owned
    QDatabase* privateDatabase = nullptr;   // PRIV, where temporary answers live, held below
    QSet baseTables;                        // every base-table expression, in binding order
    QSet conjunctNodes;                     // AND nodes emptied by the conjunct splitter, destroyed
    QSet scratch; // the binder's and the compiler's work list of predicates, owned
    QSet* unionOrderList = nullptr; // the root's ORDER BY items (shared) of a UNION
    std::uint16_t parameterCount = 0;
    QText* answerName = nullptr;          // null until set (SetAnswerName)
    QText* answerDriverType = nullptr;    // null until set (SetAnswerDriverType)
    std::uint8_t* openOverride = nullptr; // copy of the 560-byte record of 0x60099
    std::uint32_t answerWanted = 1;
    CursorObj* answerCursor = nullptr; // never closed by the statement
    QStatement* owner = nullptr;
    std::uint32_t setting60025 = 0;
    std::uint8_t setting60024[kSetting60024Size] = {};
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
    QParse* keptParse = nullptr; // the parse that holds the kept tree, owned
    std::uint16_t nextFieldId = 1;
    std::uint32_t beingFreed = 0;
    std::uint16_t referenceCount = 1;
    std::uint32_t descriptorMode = 0;
    QSet unionMembers; // released at destruction
    char* changedNames[kChangedTableCount] = {};
    std::uint32_t readOnlyCopy = 0;
    std::uint32_t pending = 0;
    std::uint16_t errorContext = 0;
    char message[kStatementMessageSize] = {};
    DBIResult errorCode = 0;
    std::uint32_t postedInCall = 0;
    QText* defaultDriverType = nullptr; // never null once made
    QSet* convertedKeys = nullptr;      // of QField copies in a join's common key type, owned

private:
    friend bool IsLiveStatement(QStatement* statement);
    void Dispose();

    // Where the texts are held: every statement has them.
    QText answerNameText_{""};
    QText answerDriverTypeText_{""};
    QText defaultDriverTypeText_{""};
    // Where PRIV is held: every statement has it.
    std::optional<QDatabase> privateDatabaseHeld_;

    QStatement* nextLive_ = nullptr;
    QStatement* previousLive_ = nullptr;

    bool ownArena_;            // the model's blocks come from the arena above
    bool dropsBlocks_ = false; // DropsBlocks

    alignas(8) unsigned char firstArenaBlock_[QBlockArena::kFirstBytes];
};

// Adds a reference.
void AddRefStatement(QStatement* statement);
// Drops a reference; the last one destroys the statement and releases its nested statements.
void ReleaseStatement(QStatement* statement);

// Frees the parse that the statement keeps for a DDL statement, if any.
void FreeKeptParse(QStatement* statement);

// Makes the code, its context and the message (cut to 127 characters) the statement's pending
// error, without raising.
void RecordStatementError(QStatement* statement, const char* message, DBIResult code,
                          std::uint16_t context);
// Records the error and raises its code when raise is not 0.
void RaiseStatementError(QStatement* statement, std::uint32_t raise, const char* message,
                         DBIResult code, std::uint16_t context);
// Makes the code pending, marks the call as one that posted into the core's store (the first
// marker of a call stays), and raises the code.
[[noreturn]] void PostStatementError(QStatement* statement, DBIResult code, std::uint32_t marker);
// Hands a pending error with a message to the core's error store, after clearing the store when
// the call posted into it, and forgets it.
void FlushStatementError(QStatement* statement);

// Statements that are alive, so that a call on a destroyed one is told apart.
bool IsLiveStatement(QStatement* statement);

} // namespace sqlengine
