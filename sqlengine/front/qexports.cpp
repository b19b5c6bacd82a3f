// The query interface: the eleven exports through which the engine core drives statements.
#include <cstring>

#include "qbasetable.h"
#include "qcodes.h"
#include "qcompile.h"
#include "qerror.h"
#include "qexecute.h"
#include "qparse.h"
#include "qprops.h"
#include "qstatement.h"
#include "qstrutil.h"
#include "qsystem.h"
#include "sqlengine_abi.h"

using namespace sqlengine;

namespace {

// The engine-wide mutex for the scope's lifetime.
class EngineMutexLock {
public:
    EngineMutexLock() {
        if (OsGetSharedPtr(SHARED_ENGINE_MUTEX, &mutex_) != DBIERR_NONE) mutex_ = nullptr;
        if (mutex_ != nullptr && OsMuxLock(mutex_, 0) != DBIERR_NONE) mutex_ = nullptr;
    }
    ~EngineMutexLock() {
        if (mutex_ != nullptr) OsMuxUnlock(mutex_);
    }
    EngineMutexLock(const EngineMutexLock&) = delete;
    EngineMutexLock& operator=(const EngineMutexLock&) = delete;
    bool Held() const { return mutex_ != nullptr; }

private:
    void* mutex_ = nullptr;
};

// 0 for a statement the exports may use; 0x2702 for none, 0x2706 for one being freed or gone.
DBIResult CheckStatement(QStatement* statement) {
    if (statement == nullptr) return DBIERR_INVALIDPARAM;
    if (!IsLiveStatement(statement) || statement->beingFreed != 0) return QERR_FREEDSTMT;
    return DBIERR_NONE;
}

// A statement handed out lives on the core's heap with an arena of its own, whatever call makes
// it: it may outlive any other statement.
QStatement* NewStatement() {
    QStatement* statement = nullptr;
    BlockArenaScope heap(nullptr);
    UnderSessionFrame([&] { statement = new QStatement; });
    return statement;
}

// The result of a failing prepare or execution: a pending statement error decides the code
// and is handed to the core's store.
DBIResult AfterFailure(QStatement* statement, DBIResult result) {
    if (result == DBIERR_NONE) return result;
    if (statement->pending != 0) result = statement->errorCode;
    FlushStatementError(statement);
    return result;
}

// A parse of the statement text that is freed when the scope ends, unless it was kept.
class HeldParse {
public:
    ~HeldParse() { Free(); }
    void Free() {
        FreeParse(parse);
        parse = nullptr;
    }
    // Hands the parse to the statement, which frees it when it is destroyed.
    void KeepIn(QStatement* statement) {
        statement->keptTree = tree;
        statement->keptParse = parse;
        parse = nullptr;
    }
    ParseNode* tree = nullptr;
    QParse* parse = nullptr;
};

// The database the prepare was given becomes the statement database; without one, tables that
// need it are refused as the binding finds them.
void SetStatementDatabase(QStatement* statement, void* database) {
    if (database == nullptr) return;
    auto* made = new QDatabase(static_cast<DbObj*>(database), nullptr);
    delete statement->statementDatabase;
    statement->statementDatabase = made;
}

// Parses and compiles the text into the statement and keeps a copy of the text.
void PrepareInFrame(QStatement* statement, void* database, const char* text, HeldParse& parse) {
    DBIResult parsed = ParseText(text, &parse.tree, &parse.parse);
    if (parsed != DBIERR_NONE) Raise(parsed);
    try {
        SetStatementDatabase(statement, database);
        if (DBIResult refused = CompileStatement(statement, parse.tree)) Raise(refused);
    } catch (...) {
        parse.Free();
        throw;
    }
    ReplaceText(statement->root->statementText, text);
}

} // namespace

extern "C" DBIResult QInit(hQSystem* system) {
    if (system == nullptr) return DBIERR_INVALIDPARAM;
    return UnderSessionFrame([&] { return CreateSystem(system); });
}

extern "C" DBIResult QExit(hQSystem system) {
    DestroySystem(system);
    return DBIERR_NONE;
}

extern "C" DBIResult QAllocQuery(hQStmt* statement) {
    if (statement == nullptr) return DBIERR_INVALIDPARAM;
    QStatement* made = NewStatement();
    return UnderSessionFrame([&] {
        ErrorBracket bracket;
        *statement = made;
        return made != nullptr ? DBIERR_NONE : DBIERR_NOMEMORY;
    });
}

extern "C" DBIResult QPrepareQueryZ(void* database, hQStmt statement, const char* text) {
    if (DBIResult refused = CheckStatement(statement)) return refused;
    if (text == nullptr) return DBIERR_INVALIDPARAM;
    HeldParse parse;
    DBIResult result;
    {
        ErrorBracket bracket;
        EngineMutexLock lock;
        if (!lock.Held()) return DBIERR_INTERNAL;
        result = UnderSessionFrame([&] {
            BlockArenaScope scope(&statement->arena);
            statement->postedInCall = 0;
            PrepareInFrame(statement, database, text, parse);
            if (statement->kind == kStatementDdl) {
                FreeKeptParse(statement);
                parse.KeepIn(statement);
            } else {
                parse.Free();
            }
        });
    }
    parse.Free();
    return AfterFailure(statement, result);
}

extern "C" DBIResult QExecuteDirect(void* database, const char* text, CursorObj** answerCursor) {
    if (text == nullptr) return DBIERR_INVALIDPARAM;
    QStatement* statement = NewStatement();
    if (statement == nullptr) return DBIERR_NOMEMORY;
    HeldParse parse;
    DBIResult result;
    {
        EngineMutexLock lock;
        if (!lock.Held()) {
            ReleaseStatement(statement);
            return DBIERR_INTERNAL;
        }
        result = UnderSessionFrame([&] {
            BlockArenaScope scope(&statement->arena);
            ErrorBracket bracket;
            PrepareInFrame(statement, database, text, parse);
            // A DDL statement executes with its tree; any other has its parse freed first.
            if (statement->kind == kStatementDdl) {
                parse.KeepIn(statement);
            } else {
                parse.Free();
            }
            ExecuteStatement(statement);
            FreeKeptParse(statement);
            if (statement->IsSelect() && statement->answerWanted != 0 && answerCursor != nullptr) {
                *answerCursor = statement->answerCursor;
            }
        });
    }
    result = AfterFailure(statement, result);
    parse.Free();
    FreeKeptParse(statement);
    ReleaseStatement(statement);
    return result;
}

extern "C" DBIResult QExecuteQuery(hQStmt statement, CursorObj** answerCursor) {
    if (DBIResult refused = CheckStatement(statement)) return refused;
    DBIResult result;
    {
        ErrorBracket bracket;
        result = UnderSessionFrame([&] {
            BlockArenaScope scope(&statement->arena);
            statement->postedInCall = 0;
            ExecuteStatement(statement);
            if (statement->IsSelect() && statement->answerWanted != 0 && answerCursor != nullptr) {
                if (DBIResult read = DescribeAnswer(statement)) Raise(read);
                *answerCursor = statement->answerCursor;
            }
        });
    }
    return AfterFailure(statement, result);
}

namespace {

constexpr const char* kDefaultAnswerName = "answer";

bool IsCopyDriverType(const char* driverType) {
    return std::strcmp(driverType, "SELVANE") == 0 || std::strcmp(driverType, "KOREX") == 0;
}

constexpr std::uint32_t kMoveCopy = 4;
constexpr std::uint32_t kOpenReadWrite = 0;
constexpr std::uint32_t kOpenReadOnly = 1;

// 0 when no table of that name and type exists; the copy would replace one, so an existing
// table answers 0x3304 and one that cannot be looked at answers why.
DBIResult RefuseExistingTable(DbObj* database, const char* name, const char* driverType) {
    CursorObj* existing = nullptr;
    DBIResult opened = DbiOpenTable(database, name, driverType, nullptr, nullptr, 0, kOpenReadOnly,
                                    0, XLT_LOGICAL, 0, nullptr, &existing);
    if (opened == DBIERR_NOSUCHTABLE) return DBIERR_NONE;
    if (opened != DBIERR_NONE) return opened;
    DbiCloseCursor(&existing);
    return DBIERR_TABLEEXISTS;
}

// Copies every record of the answer, from its beginning, into a new table of that name and
// driver type in the answer's database, deleting an existing one first with the overwrite flag
// and refusing to replace it without. With a cursor out-argument the new table is opened and
// that open's result answered; the cursor goes out only with 0. The answer stays open.
DBIResult CopyAnswerToTable(std::uint16_t overwrite, CursorObj** cursorOut, const char* driverType,
                            const char* name, CursorObj* answer) {
    BATTblDesc table{};
    if (std::strlen(name) >= sizeof table.tableName) return DBIERR_INVALIDPARAM;
    if (driverType != nullptr && std::strlen(driverType) >= sizeof table.tableType) {
        return DBIERR_INVALIDPARAM;
    }
    DbObj* database = nullptr;
    if (DBIResult found = DbiGetObjectHandles(answer, &database, nullptr, nullptr)) return found;
    table.database = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(database));
    CopyString(name, table.tableName);
    if (driverType != nullptr) CopyString(driverType, table.tableType);
    if (overwrite != 0) {
        DbiDeleteTable(database, name, driverType); // a missing table is no error
    } else if (DBIResult kept = RefuseExistingTable(database, name, driverType)) {
        return kept;
    }
    if (DBIResult rewound = DbiSetToBegin(answer)) return rewound;
    DBIResult moved =
        DbiBatchMove(nullptr, answer, &table, nullptr, kMoveCopy, 0, nullptr, nullptr, nullptr, 0,
                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0);
    if (moved != DBIERR_NONE) return moved;
    if (cursorOut == nullptr) return DBIERR_NONE;
    CursorObj* opened = nullptr;
    DBIResult open = DbiOpenTable(database, name, driverType, nullptr, nullptr, 0, kOpenReadWrite,
                                  0, XLT_LOGICAL, 0, nullptr, &opened);
    if (open == DBIERR_NONE) *cursorOut = opened;
    return open;
}

// The statement's answer made into its named table: in place when it is a temporary table of
// the answer's driver type, else by a copy. The cursor goes out only with a result of 0.
DBIResult InstantiateStatementAnswer(QStatement* statement, CursorObj* answer,
                                     std::uint16_t overwrite, CursorObj** cursorOut) {
    CURProps props{};
    if (DBIResult read = DbiGetCursorProps(answer, &props)) return read;
    const QText* type = statement->answerDriverType != nullptr ? statement->answerDriverType
                                                               : statement->root->driverType;
    const char* name =
        statement->answerName != nullptr ? statement->answerName->Chars() : kDefaultAnswerName;
    const bool inPlace = props.temporary != 0 && type != nullptr &&
                         StrEqualsTextNoCase(props.tableType, *type) == 0 &&
                         DbiMakePermanent(answer, name, overwrite) == DBIERR_NONE;
    if (!inPlace) {
        const char* typeName = type != nullptr ? type->Chars() : nullptr;
        if (DBIResult copied = CopyAnswerToTable(overwrite, cursorOut, typeName, name, answer)) {
            return copied;
        }
    }
    if (statement->answerCursor == answer) statement->answerCursor = nullptr;
    if (inPlace && cursorOut != nullptr) {
        *cursorOut = answer;
        return DBIERR_NONE;
    }
    // The answer is done with. Once copied, the copy's result stands: a cursor may be out.
    DBIResult closed = DbiCloseCursor(&answer);
    return inPlace ? closed : DBIERR_NONE;
}

} // namespace

// A failed attempt to keep the answer in place that the copy then makes good answers 0; a
// failed copy answers its own code.
extern "C" DBIResult QInstantiateAnswer(hQStmt statement, CursorObj* answer, const char* tableName,
                                        const char* driverType, std::uint16_t overwrite,
                                        CursorObj** cursorOut) {
    return UnderSessionFrame([&] {
        if (cursorOut != nullptr) *cursorOut = nullptr;
        if (driverType != nullptr && !IsCopyDriverType(driverType)) return DBIERR_NOTSUPPORTED;
        if (statement == nullptr) {
            ErrorBracket bracket;
            const char* name = tableName != nullptr ? tableName : kDefaultAnswerName;
            return answer != nullptr
                       ? CopyAnswerToTable(overwrite, cursorOut, driverType, name, answer)
                       : DBIERR_NONE;
        }
        if (DBIResult refused = CheckStatement(statement)) return refused;
        if (!statement->IsSelect()) return DBIERR_INVALIDPARAM;
        ErrorBracket bracket;
        statement->postedInCall = 0;
        if (tableName != nullptr) statement->SetAnswerName(tableName);
        if (driverType != nullptr && driverType[0] != '\0') {
            statement->SetAnswerDriverType(driverType);
        }
        return InstantiateStatementAnswer(statement, answer, overwrite, cursorOut);
    });
}

extern "C" DBIResult QFreeQuery(hQStmt statement) {
    if (DBIResult refused = CheckStatement(statement)) return refused;
    ErrorBracket bracket;
    return UnderSessionFrame([&] {
        statement->beingFreed = 1;
        ReleaseStatement(statement);
    });
}

extern "C" DBIResult QGetProp(hQStmt statement, std::uint32_t property, void* buffer,
                              std::uint16_t bufferLength, std::uint16_t* length) {
    if (length == nullptr || bufferLength == 0 || buffer == nullptr) return DBIERR_INVALIDPARAM;
    if (DBIResult refused = CheckStatement(statement)) return refused;
    if (statement->root == nullptr) return QERR_NOROOT;
    ErrorBracket bracket;
    return UnderSessionFrame(
        [&] { return GetStatementProp(*statement, property, buffer, bufferLength, length); });
}

extern "C" DBIResult QSetProp(hQStmt statement, std::uint32_t property, std::uintptr_t value) {
    if (DBIResult refused = CheckStatement(statement)) return refused;
    ErrorBracket bracket;
    return UnderSessionFrame([&] { return SetStatementProp(*statement, property, value); });
}

extern "C" DBIResult QSetParams(hQStmt statement, std::uint16_t count, const FLDDesc* descriptors,
                                const void* record) {
    if (DBIResult refused = CheckStatement(statement)) return refused;
    ErrorBracket bracket;
    return UnderSessionFrame([&] { BindParams(statement, record, descriptors, count); });
}
