#include "qdml.h"

#include <cstring>

#include "qalloc.h"
#include "qanswer.h"
#include "qbasetable.h"
#include "qcodes.h"
#include "qconvert.h"
#include "qerror.h"
#include "qexecstream.h"
#include "qexecute.h"
#include "qexpr.h"
#include "qindex.h"
#include "qkeyrange.h"
#include "qstatement.h"
#include "qstrutil.h"
#include "qsystem.h"

namespace sqlengine {

namespace {

constexpr std::uint32_t kBlobPiece = 4096;
constexpr std::uint32_t kAnswerCopy = 2;
constexpr std::uint32_t kBlobReadOnly = 1;
constexpr std::uint32_t kBlobReadWrite = 0;

// A fixed table of the DML statements: its name buffer, its made-tables bit, the core's string
// that names it and the name used without one.
struct FixedTable {
    ChangedTable slot;
    std::uint16_t bit;
    std::uint32_t stringId;
    const char* literal;
};
constexpr FixedTable kInserted{kInsertChanged, 0x02, 2367, "inserted"};
constexpr FixedTable kDeleted{kDeleteChanged, 0x04, 2366, "deleted"};
constexpr FixedTable kUpdated{kUpdateChanged, 0x08, 2369, "updated"};
constexpr FixedTable kInsertErrors{kInsertError, 0x10, 2371, "errorins"};
constexpr FixedTable kDeleteErrors{kDeleteError, 0x20, 2370, "errordel"};
constexpr FixedTable kUpdateErrors{kUpdateError, 0x40, 2373, "errorupd"};

// The table's name in the statement's buffer, allocated on first use.
char* LoadTableName(QStatement* statement, const FixedTable& table) {
    char*& buffer = statement->changedNames[table.slot];
    if (buffer == nullptr) buffer = static_cast<char*>(AllocZeroed(DBI_PATH_LEN));
    if (OsLoadString(table.stringId, buffer, DBI_PATH_LEN - 1) != DBIERR_NONE ||
        buffer[0] == '\0') {
        StrCopyMax(DBI_PATH_LEN - 1, table.literal, buffer);
    }
    return buffer;
}

bool TablesAsked(const QStatement* statement) {
    return statement->changedTableRequest != 0;
}

QKrlTableExpr* TargetOf(QRootTableExpr* root) {
    auto* target = static_cast<QKrlTableExpr*>(root->inputs.At(0));
    if (target == nullptr || target->cursor == nullptr) System()->InternalError("DML target");
    return target;
}

const char* TypeOf(const QTableExpr* expression) {
    return expression->driverType != nullptr ? expression->driverType->Chars() : nullptr;
}

// A temporary table with the target's record structure, or null when it cannot be made.
CursorObj* TableLikeTarget(QKrlTableExpr* target) {
    return CreateAnswerTempTable(target, false, target->physicalDescs,
                                 target->cursorProps.fieldCount, kTempAnswerName, TypeOf(target));
}

DBIResult CopyOneBlob(CursorObj* source, void* sourceRecord, CursorObj* destination,
                      void* destinationRecord, std::uint16_t field, std::uint8_t* piece) {
    if (DBIResult opened = DbiOpenBlob(source, sourceRecord, field, kBlobReadOnly)) return opened;
    if (DBIResult opened = DbiOpenBlob(destination, destinationRecord, field, kBlobReadWrite)) {
        return opened;
    }
    std::uint32_t size = 0;
    std::uint32_t present = 0;
    if (DBIResult read = DbiGetBlobSize(source, sourceRecord, field, &size)) return read;
    if (DBIResult read = DbiGetBlobSize(destination, destinationRecord, field, &present)) {
        return read;
    }
    if (present != 0) {
        if (DBIResult cut = DbiTruncateBlob(destination, destinationRecord, field, 0)) return cut;
    }
    bool endSeen = false;
    for (std::uint32_t offset = 0; offset < size;) {
        std::uint32_t read = 0;
        const DBIResult got =
            DbiGetBlob(source, sourceRecord, field, offset, kBlobPiece, piece, &read);
        if (got == DBIERR_ENDOFBLOB && !endSeen) {
            endSeen = true;
        } else if (got != DBIERR_NONE) {
            return got;
        }
        if (read == 0) return DBIERR_ENDOFBLOB;
        if (DBIResult put =
                DbiPutBlob(destination, destinationRecord, field, offset, read, piece)) {
            return put;
        }
        offset += read;
    }
    return DBIERR_NONE;
}

bool HasBlobFields(const FLDDesc* logical, std::uint16_t count) {
    for (std::uint16_t i = 0; i < count; ++i) {
        if (logical[i].type == FLD_BLOB) return true;
    }
    return false;
}

// A changed-rows or error table of one execution: rows go in with their BLOB contents, and a
// table that received a row is made permanent under its fixed name when the run finishes.
class FixedTableOut {
public:
    FixedTableOut(QStatement* statement, QKrlTableExpr* target, const FixedTable& table)
        : statement_(statement), target_(target), table_(table) {}
    ~FixedTableOut() {
        if (cursor_ != nullptr) {
            DbiFreeBlob(cursor_, record_, 0);
            DbiCloseCursor(&cursor_);
        }
        FreeMem(record_);
    }
    FixedTableOut(const FixedTableOut&) = delete;
    FixedTableOut& operator=(const FixedTableOut&) = delete;

    // Makes the table; one that cannot be made leaves its rows unrecorded.
    void Create() {
        if (cursor_ != nullptr) return;
        if (record_ == nullptr) record_ = static_cast<std::uint8_t*>(AllocZeroed(RecordSize()));
        cursor_ = TableLikeTarget(target_);
    }
    bool Made() const { return cursor_ != nullptr; }
    CursorObj* Cursor() const { return cursor_; }
    // Counts the rows a bulk move wrote into the table itself.
    void MarkUsed() { used_ = true; }
    // Takes a copy of the record and of its BLOBs, written by Commit.
    void Stage(CursorObj* from, void* record) {
        if (cursor_ == nullptr) return;
        std::memcpy(record_, record, RecordSize());
        Check(CopyBlobFields(from, record, cursor_, record_, target_->logicalDescs,
                             target_->cursorProps.fieldCount));
        DbiFreeBlob(from, record, 0);
    }
    void Commit() {
        if (cursor_ == nullptr) return;
        const DBIResult written = DbiInsertRecord(cursor_, 0, record_);
        DbiFreeBlob(cursor_, record_, 0);
        Check(written);
        used_ = true;
    }
    void Discard() {
        if (cursor_ != nullptr) DbiFreeBlob(cursor_, record_, 0);
    }
    void Append(CursorObj* from, void* record) {
        Stage(from, record);
        Commit();
    }
    // Names the table, makes it permanent in the private directory and sets its bit, when it
    // received a row; the table is closed in every case.
    void Finish() {
        if (cursor_ == nullptr) return;
        if (used_) {
            const char* name = LoadTableName(statement_, table_);
            if (DbiMakePermanent(cursor_, name, 1) == DBIERR_NONE)
                statement_->tablesMade |= table_.bit;
        }
        DbiCloseCursor(&cursor_);
    }
    // The first failure of a write or BLOB copy, raised once the run has finished.
    DBIResult failure = DBIERR_NONE;

private:
    std::uint16_t RecordSize() const { return target_->cursorProps.recordSize; }
    void Check(DBIResult code) {
        if (code != DBIERR_NONE && failure == DBIERR_NONE) failure = code;
    }

    QStatement* statement_;
    QKrlTableExpr* target_;
    const FixedTable& table_;
    CursorObj* cursor_ = nullptr;
    std::uint8_t* record_ = nullptr;
    bool used_ = false;
};

void RaiseFirst(QStatement* statement, std::initializer_list<DBIResult> codes) {
    for (DBIResult code : codes) {
        if (code != DBIERR_NONE) PostStatementError(statement, code, 0);
    }
}

// The changed-rows and error tables of an UPDATE or DELETE, made when the client asks for them;
// Finish makes the used ones permanent (the error table first) and raises a failure of theirs.
struct ChangedAndErrors {
    ChangedAndErrors(QStatement* statement, QKrlTableExpr* target, const FixedTable& changedTable,
                     const FixedTable& errorTable)
        : statement(statement), changed(statement, target, changedTable),
          errors(statement, target, errorTable) {
        if (TablesAsked(statement)) {
            changed.Create();
            errors.Create();
        }
    }
    void Finish() {
        errors.Finish();
        changed.Finish();
        RaiseFirst(statement, {changed.failure, errors.failure});
    }
    QStatement* statement;
    FixedTableOut changed;
    FixedTableOut errors;
};

// What the executions of a DML statement read and write: the target's record buffer, through
// whose cell the root's fields of the target are read, and the compiled conditions and
// assignments. It is kept for the next execution while its parameters keep their types.
class DmlRun : public QExecCache {
public:
    DmlRun(QRootTableExpr* root, QKrlTableExpr* target) : target_(target) {
        record = static_cast<std::uint8_t*>(AllocZeroed(target->cursorProps.recordSize));
        try {
            BindInputRecord(root, &record, target);
            for (std::uint16_t i = 0; i < root->fields.Count(); ++i) {
                auto* field = static_cast<QField*>(root->fields.At(i));
                if (field->owner == target) field->value.owner = target;
            }
            predicates_ = new QExecStreamSet(target);
            for (std::uint16_t i = 0; i < root->predicates.Count(); ++i) {
                QExpr* tree = static_cast<QPred*>(root->predicates.At(i))->expression;
                predicates_->Append(BuildExecStream(0, target, false, tree));
            }
            assignments_ = new QExecStreamSet(target);
            for (std::uint16_t i = 0; i < root->assignments.Count(); ++i) {
                QExpr* tree = static_cast<QProjector*>(root->assignments.At(i))->expression;
                assignments_->Append(BuildExecStream(0, target, true, tree));
            }
            const std::uint16_t count = root->variables.Count();
            parameterTypes_ = static_cast<FLDDesc*>(AllocZeroed(sizeof(FLDDesc) * (count + 1u)));
            for (std::uint16_t i = 0; i < count; ++i) parameterTypes_[i] = ParameterType(root, i);
            parameterCount_ = count;
        } catch (...) {
            Dispose();
            throw;
        }
    }
    // The target may be gone when the statement is destroyed: only memory is freed.
    ~DmlRun() override { Dispose(); }

    // Whether the streams were built for the target and the parameter types the root has now.
    bool Fits(QRootTableExpr* root, const QKrlTableExpr* target) const {
        if (target != target_ || root->variables.Count() != parameterCount_) return false;
        for (std::uint16_t i = 0; i < parameterCount_; ++i) {
            const FLDDesc now = ParameterType(root, i);
            const FLDDesc& then = parameterTypes_[i];
            if (now.type != then.type || now.subType != then.subType || now.units1 != then.units1 ||
                now.units2 != then.units2 || now.length != then.length) {
                return false;
            }
        }
        return true;
    }
    // Whether the record in the buffer satisfies every condition.
    bool Matches() { return predicates_->Run() != 0; }
    // Evaluates every assignment into the buffer.
    void Assign() { assignments_->RunAll(); }
    CursorObj* Cursor() const { return target_->cursor; }
    std::uint16_t RecordSize() const { return target_->cursorProps.recordSize; }
    QKrlTableExpr* Target() const { return target_; }

    std::uint8_t* record = nullptr;

private:
    // A parameter's logical type as its value holds it; blank without a value.
    static FLDDesc ParameterType(QRootTableExpr* root, std::uint16_t index) {
        const auto* variable = static_cast<QVariable*>(root->variables.At(index));
        if (variable->value == nullptr || variable->value->logical == nullptr) return FLDDesc{};
        return *variable->value->logical;
    }
    void Dispose() {
        delete predicates_;
        predicates_ = nullptr;
        delete assignments_;
        assignments_ = nullptr;
        FreeMem(record);
        record = nullptr;
        FreeMem(parameterTypes_);
        parameterTypes_ = nullptr;
    }

    QKrlTableExpr* target_;
    QExecStreamSet* predicates_ = nullptr;
    QExecStreamSet* assignments_ = nullptr;
    FLDDesc* parameterTypes_ = nullptr;
    std::uint16_t parameterCount_ = 0;
};

// The statement's run, made anew when there is none or its parameters changed type.
DmlRun& PreparedRun(QRootTableExpr* root, QKrlTableExpr* target) {
    auto* kept = static_cast<DmlRun*>(root->execCache);
    if (kept != nullptr && kept->Fits(root, target)) return *kept;
    delete root->execCache;
    root->execCache = nullptr;
    auto* made = new DmlRun(root, target);
    root->execCache = made;
    return *made;
}

// One execution over the run: BLOB steps read through the target's cursor while it lasts, and
// the BLOBs opened on the record are let go when it ends.
class RunScope {
public:
    explicit RunScope(DmlRun& run) : run_(run) { run.Target()->baseCursorObject = run.Cursor(); }
    ~RunScope() {
        DbiFreeBlob(run_.Cursor(), run_.record, 0);
        run_.Target()->baseCursorObject = nullptr;
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

private:
    DmlRun& run_;
};

// A record buffer of the target's size, freed with the scope.
struct RecordBuffer {
    explicit RecordBuffer(std::uint16_t size)
        : bytes(static_cast<std::uint8_t*>(AllocZeroed(size))) {}
    ~RecordBuffer() { FreeMem(bytes); }
    RecordBuffer(const RecordBuffer&) = delete;
    RecordBuffer& operator=(const RecordBuffer&) = delete;
    std::uint8_t* bytes;
};

// A temporary cursor closed with the scope.
struct TempCursor {
    ~TempCursor() {
        if (cursor != nullptr) DbiCloseCursor(&cursor);
    }
    CursorObj* cursor = nullptr;
};

// A key range of one index of the target that holds every row the conditions can match, chosen
// and set as a SELECT's is (qkeyrange); the conditions still test every row it delivers, so a
// parameter's value that its key field cannot hold only opens that end. The cursor goes back to
// its own order and view, without a range, when the scope ends.
class ConditionRange {
public:
    // keysMayChange: the run reads its rows before it changes any, so an index over an assigned
    // field may serve.
    ConditionRange(QRootTableExpr* root, QKrlTableExpr* target, bool keysMayChange)
        : target_(target) {
        QSet excluded;
        for (std::uint16_t i = 0;
             !keysMayChange && target->indexes != nullptr && i < target->indexes->Count(); ++i) {
            auto* candidate = static_cast<QIndex*>(target->indexes->At(i));
            if (AssignsKey(root, candidate->descriptor)) excluded.Append(candidate);
        }
        if (ChooseRangeIndex(target, root->predicates, &excluded) == nullptr) return;
        if (DbiGetIndexDesc(target->cursor, 0, &own_) == DBIERR_NONE) hadIndex_ = true;
        std::uint16_t length = 0;
        DbiGetProp(target->cursor, kCursorView, &view_, sizeof view_, &length);
        switched_ = true;
        SetRange(target, true);
        DbiSetProp(target->cursor, kCursorView, view_);
    }
    ~ConditionRange() {
        if (target_->chosenIndex != nullptr) ClearRange(target_->chosenIndex);
        target_->chosenIndex = nullptr;
        if (!switched_) return;
        ReturnToIndex(target_, hadIndex_ ? &own_ : nullptr);
        DbiSetProp(target_->cursor, kCursorView, view_);
    }
    ConditionRange(const ConditionRange&) = delete;
    ConditionRange& operator=(const ConditionRange&) = delete;

private:
    static constexpr std::uint32_t kCursorView = 0x50005;

    static bool AssignsKey(QRootTableExpr* root, const IDXDesc& index) {
        for (std::uint16_t i = 0; i < root->assignments.Count(); ++i) {
            const QExpr* assignment = static_cast<QProjector*>(root->assignments.At(i))->expression;
            if (assignment->children.Count() < 2) continue;
            const QExpr* leaf = assignment->Operand(1);
            if (leaf->op != OperatorCode::kField) continue;
            const QScalar& value = static_cast<const QFieldExpr*>(leaf)->Field()->value;
            const std::uint16_t number = value.physical != nullptr ? value.physical->number : 0;
            for (std::uint16_t k = 0; k < index.fieldCount && k < 16; ++k) {
                if (index.keyFields[k] == number) return true;
            }
        }
        return false;
    }

    QKrlTableExpr* target_;
    bool switched_ = false;
    bool hadIndex_ = false;
    std::uint32_t view_ = 0;
    IDXDesc own_{};
};

// An update that changes no key of the order the rows are read in: each row is modified where
// it stands.
void UpdateInPlace(QStatement* statement, DmlRun& run, FixedTableOut& changed,
                   FixedTableOut& errors) {
    CursorObj* cursor = run.Cursor();
    DbiSetToBegin(cursor);
    RecordBuffer old(run.RecordSize());
    while (DbiGetNextRecord(cursor, 0, run.record, nullptr) == DBIERR_NONE) {
        if (!run.Matches()) continue;
        std::memcpy(old.bytes, run.record, run.RecordSize());
        changed.Stage(cursor, old.bytes);
        run.Assign();
        const DBIResult modified = DbiModifyRecord(cursor, run.record, 0);
        if (modified == DBIERR_NONE) {
            ++statement->rowsAffected;
            changed.Commit();
        } else {
            changed.Discard();
            errors.Append(cursor, run.record);
        }
        DbiFreeBlob(cursor, run.record, 0);
    }
}

// The bookmarks of the rows an update changes, in the order they were read.
class BookmarkList {
public:
    explicit BookmarkList(std::uint16_t size) : size_(size == 0 ? 1 : size) {}
    ~BookmarkList() { FreeMem(bytes_); }
    BookmarkList(const BookmarkList&) = delete;
    BookmarkList& operator=(const BookmarkList&) = delete;

    // Appends the cursor's current bookmark.
    DBIResult Add(CursorObj* cursor) {
        if (count_ == capacity_) Grow();
        DBIResult got = UlxGetBookmark(cursor, At(count_));
        if (got == DBIERR_NONE) ++count_;
        return got;
    }
    void* At(std::uint32_t index) const { return bytes_ + std::size_t{index} * size_; }
    std::uint32_t Count() const { return count_; }
    // Keeps the bookmarks of the flags that are set, in order.
    void Keep(const std::uint8_t* keep) {
        std::uint32_t kept = 0;
        for (std::uint32_t i = 0; i < count_; ++i) {
            if (keep[i] != 0) std::memmove(At(kept++), At(i), size_);
        }
        count_ = kept;
    }

private:
    void Grow() {
        const std::uint32_t capacity = capacity_ == 0 ? 256 : capacity_ * 2;
        auto* grown = static_cast<std::uint8_t*>(AllocZeroed(std::size_t{capacity} * size_));
        if (count_ > 0) std::memcpy(grown, bytes_, std::size_t{count_} * size_);
        FreeMem(bytes_);
        bytes_ = grown;
        capacity_ = capacity;
    }

    std::uint16_t size_;
    std::uint8_t* bytes_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
};

// An update that changes a key of the order the rows are read in. The rows to change are found
// first, by their bookmarks, so that a row moved ahead is never met again; then each is modified
// where it is. A new key that another row still holds (a shift such as k = k + 1) is tried again
// once the other row has moved, in passes that alternate their direction; a row that can move in
// no pass stays as it was and goes to the error table. No row ever leaves the table, so a killed
// process loses none.
void UpdateMovingKeys(QStatement* statement, DmlRun& run, QKrlTableExpr* target,
                      FixedTableOut& changed, FixedTableOut& errors) {
    const std::uint16_t size = run.RecordSize();
    BookmarkList rows(target->cursorProps.bookmarkSize);
    {
        ConditionRange range(statement->root, target, true);
        CursorObj* ranged = run.Cursor();
        DbiSetToBegin(ranged);
        while (DbiGetNextRecord(ranged, 0, run.record, nullptr) == DBIERR_NONE) {
            if (run.Matches()) {
                if (DBIResult marked = rows.Add(ranged)) PostStatementError(statement, marked, 0);
            }
        }
    }
    CursorObj* cursor = run.Cursor();
    RecordBuffer old(size);
    // Reads the row of a bookmark and computes its new form; false when the row is gone.
    auto reread = [&](std::uint32_t index) {
        if (UlxSetToBookmark(cursor, rows.At(index)) != DBIERR_NONE ||
            DbiGetRecord(cursor, 0, run.record, nullptr) != DBIERR_NONE) {
            return false;
        }
        std::memcpy(old.bytes, run.record, size);
        run.Assign();
        return true;
    };
    QBlock<std::uint8_t> retry(rows.Count());
    bool forward = true;
    bool progress = true;
    while (rows.Count() > 0 && progress) {
        progress = false;
        const std::uint32_t count = rows.Count();
        for (std::uint32_t n = 0; n < count; ++n) {
            const std::uint32_t i = forward ? n : count - 1 - n;
            retry[i] = 0;
            if (!reread(i)) continue;
            changed.Stage(cursor, old.bytes);
            const DBIResult modified = DbiModifyRecord(cursor, run.record, 0);
            DbiFreeBlob(cursor, run.record, 0);
            if (modified == DBIERR_NONE) {
                ++statement->rowsAffected;
                changed.Commit();
                progress = true;
                continue;
            }
            changed.Discard();
            if (modified == DBIERR_KEYVIOL) {
                retry[i] = 1;
            } else {
                errors.Append(cursor, run.record);
            }
        }
        rows.Keep(retry.Get());
        forward = !forward;
    }
    for (std::uint32_t i = 0; i < rows.Count(); ++i) {
        if (reread(i)) errors.Append(cursor, run.record);
        DbiFreeBlob(cursor, run.record, 0);
    }
}

void ExecInsertValues(QRootTableExpr* root, QKrlTableExpr* target) {
    QStatement* statement = root->statement;
    FixedTableOut changed(statement, target, kInserted);
    FixedTableOut errors(statement, target, kInsertErrors);
    if (TablesAsked(statement)) {
        changed.Create();
        errors.Create();
    }
    DmlRun& run = PreparedRun(root, target);
    RunScope scope(run);
    CursorObj* cursor = run.Cursor();
    if (DBIResult initialised = DbiInitRecord(cursor, run.record)) {
        PostStatementError(statement, initialised, 0);
    }
    run.Assign();
    const DBIResult appended = DbiAppendRecord(cursor, run.record);
    if (appended == DBIERR_NONE) {
        statement->rowsAffected = 1;
        DbiFreeBlob(cursor, run.record, 0);
        if (changed.Made() && DbiGetRecord(cursor, 0, run.record, nullptr) == DBIERR_NONE) {
            changed.Append(cursor, run.record);
        }
    } else {
        errors.Append(cursor, run.record);
    }
    changed.Finish();
    errors.Finish();
    RaiseFirst(statement, {appended, changed.failure, errors.failure});
}

// The table's data file, by which two references to it are told the same.
bool FullName(const QTableExpr* table, char (&name)[DBI_PATH_LEN]) {
    return table->database != nullptr &&
           DbiFormFullName(table->database->handle, table->name->Chars(), TypeOf(table), name) ==
               DBIERR_NONE;
}

// Whether a base table of the statement is the target's table (a name that cannot be told
// counts as the same).
bool ReadsTable(QStatement* source, QKrlTableExpr* target) {
    char targetName[DBI_PATH_LEN] = {};
    if (!FullName(target, targetName)) return true;
    for (std::uint16_t i = 0; i < source->baseTables.Count(); ++i) {
        char name[DBI_PATH_LEN] = {};
        const auto* table = static_cast<QTableExpr*>(source->baseTables.At(i));
        if (!FullName(table, name) || EqualNoCase(name, targetName) == 0) return true;
    }
    return false;
}

void ExecInsertSelect(QRootTableExpr* root, QKrlTableExpr* target, QStatement* source) {
    QStatement* statement = root->statement;
    FixedTableOut changed(statement, target, kInserted);
    if (TablesAsked(statement)) changed.Create();
    // A source that reads the target is a copy, so that the rows it reads are never the rows
    // this statement adds.
    if (ReadsTable(source, target)) source->requestedAnswerMode = kAnswerCopy;
    ExecuteStatement(source);
    TempCursor answer;
    answer.cursor = source->answerCursor;
    source->answerCursor = nullptr;
    const std::uint16_t fieldCount = target->cursorProps.fieldCount;
    QBlock<std::uint16_t> map(fieldCount);
    std::uint16_t mapCount = 0;
    if (root->columnList != 0) {
        mapCount = fieldCount;
        for (std::uint16_t k = 0; k < root->fields.Count(); ++k) {
            const QScalar* value = &static_cast<QField*>(root->fields.At(k))->value;
            const std::uint16_t number = value->physical != nullptr ? value->physical->number : 0;
            if (number >= 1 && number <= fieldCount) {
                map[number - 1u] = static_cast<std::uint16_t>(k + 1);
            }
        }
    }
    char* errorName = LoadTableName(statement, kInsertErrors);
    char fullName[DBI_PATH_LEN] = {};
    if (DbiFormFullName(statement->privateDatabase->handle, errorName, nullptr, fullName) ==
        DBIERR_NONE) {
        StrCopyMax(DBI_PATH_LEN - 1, fullName, errorName);
    }
    DbiSetToBegin(answer.cursor);
    std::int32_t sourceRows = 0;
    DbiGetExactRecordCount(answer.cursor, &sourceRows);
    DbiSetToBegin(answer.cursor);
    std::uint32_t notWritten = 0;
    std::uint32_t copied = 0;
    CursorObj* copyTo = changed.Cursor();
    const DBIResult moved =
        DbiBatchMoveQuery(nullptr, answer.cursor, nullptr, target->cursor, 0, mapCount,
                          mapCount > 0 ? map.Get() : nullptr, nullptr, nullptr, 0, errorName,
                          nullptr, nullptr, nullptr, &notWritten, nullptr, 0, 0, nullptr, 0, copyTo,
                          copyTo != nullptr ? &copied : nullptr);
    statement->rowsAffected = static_cast<std::uint32_t>(sourceRows) - notWritten;
    if (TablesAsked(statement) && notWritten != 0) statement->tablesMade |= kInsertErrors.bit;
    if (copied != 0) {
        statement->rowsAffected = copied;
        changed.MarkUsed();
    }
    changed.Finish();
    RaiseFirst(statement, {moved});
}

} // namespace

DBIResult CopyBlobFields(CursorObj* source, void* sourceRecord, CursorObj* destination,
                         void* destinationRecord, const FLDDesc* logical, std::uint16_t count) {
    if (!HasBlobFields(logical, count)) return DBIERR_NONE;
    QBlock<std::uint8_t> piece(kBlobPiece);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (logical[i].type != FLD_BLOB) continue;
        const auto field = static_cast<std::uint16_t>(i + 1);
        if (DBIResult failed = CopyOneBlob(source, sourceRecord, destination, destinationRecord,
                                           field, piece.Get())) {
            return failed;
        }
    }
    return DBIERR_NONE;
}

void ExecInsert(QRootTableExpr* root) {
    QStatement* statement = root->statement;
    statement->rowsAffected = 0;
    QKrlTableExpr* target = TargetOf(root);
    if (statement->nested.Count() > 0) {
        ExecInsertSelect(root, target, static_cast<QStatement*>(statement->nested.At(0)));
    } else {
        ExecInsertValues(root, target);
    }
}

void ExecUpdate(QRootTableExpr* root) {
    QStatement* statement = root->statement;
    statement->rowsAffected = 0;
    QKrlTableExpr* target = TargetOf(root);
    ChangedAndErrors tables(statement, target, kUpdated, kUpdateErrors);
    {
        DmlRun& run = PreparedRun(root, target);
        if (root->keyMoving != 0) {
            RunScope scope(run);
            UpdateMovingKeys(statement, run, target, tables.changed, tables.errors);
        } else {
            ConditionRange range(root, target, false);
            RunScope scope(run);
            UpdateInPlace(statement, run, tables.changed, tables.errors);
        }
    }
    tables.Finish();
}

void ExecDelete(QRootTableExpr* root) {
    QStatement* statement = root->statement;
    statement->rowsAffected = 0;
    QKrlTableExpr* target = TargetOf(root);
    ChangedAndErrors tables(statement, target, kDeleted, kDeleteErrors);
    {
        DmlRun& run = PreparedRun(root, target);
        ConditionRange range(root, target, false);
        RunScope scope(run);
        CursorObj* cursor = run.Cursor();
        DbiSetToBegin(cursor);
        while (DbiGetNextRecord(cursor, 0, run.record, nullptr) == DBIERR_NONE) {
            if (!run.Matches()) continue;
            // The deleted row keeps its BLOB contents in the changed-rows table.
            tables.changed.Stage(cursor, run.record);
            if (DbiDeleteRecord(cursor, nullptr) == DBIERR_NONE) {
                ++statement->rowsAffected;
                tables.changed.Commit();
            } else {
                tables.changed.Discard();
                tables.errors.Append(cursor, run.record);
            }
        }
    }
    tables.Finish();
}

void ExecuteDataChange(QStatement* statement) {
    switch (statement->kind) {
    case kStatementInsert:
        ExecInsert(statement->root);
        break;
    case kStatementUpdate:
        ExecUpdate(statement->root);
        break;
    case kStatementDelete:
        ExecDelete(statement->root);
        break;
    default:
        Raise(DBIERR_NOTSUPPORTED);
    }
}

} // namespace sqlengine
