// The statement layer: field descriptors bound to values (LPFLDDesc), row blocks (CBlockMgr),
// the statement classes QStmt, QTStmt, QBStmt and QXStmt over one client statement of the
// dialect, and the scanner that finds parameter markers in SQL text.
#pragma once

#include <cstdint>

#include "driver.h"

namespace sqldrv {

class QStmt;
class QXStmt;

#pragma pack(push, 1)
// A field descriptor bound to a value: statement parameters, filter constants, converted values.
struct LPFLDDesc {
    FLDDesc field;
    void* buffer; // conversion buffer, owned; null when the value is used in place
    std::int16_t savedUnits1;
    std::int16_t savedUnits2;
    std::uint16_t savedType;
    std::uint16_t savedSubType;
    std::uint16_t savedLength;
    void* value;            // a caller's value, for parameters read back from the server
    std::int16_t* nullFlag; // and its null indicator
    std::uint32_t bound;
    std::uint32_t direction; // 1 input, 2 output, 3 both, 4 like output
    std::int16_t indicator;  // -1 NULL
};
#pragma pack(pop)
static_assert(sizeof(LPFLDDesc) == 94);

inline constexpr std::uint32_t kParamInput = 1;
inline constexpr std::uint32_t kParamOutput = 2;
inline constexpr std::uint32_t kParamInOut = 3;
inline constexpr std::uint32_t kParamResult = 4;

// A row block: several rows fetched per client call, or rows of parameter values collected
// before an insert runs once for all of them.
class CBlockMgr {
public:
    // A fetch block over column descriptors, or (params set) a parameter block.
    CBlockMgr(std::uint16_t rowsWanted, std::uint16_t columns, const FLDDesc* fields,
              const LPFLDDesc* params, QStmt* statement, DbObj* db, DBIResult* error);
    virtual ~CBlockMgr();
    CBlockMgr(const CBlockMgr&) = delete;
    CBlockMgr& operator=(const CBlockMgr&) = delete;

    // Parameter block: the record's values into the next row; the block executes when full.
    DBIResult AddRow(const LPFLDDesc* params, const void* record);
    // Fetch block: the next row into the record; 0x2202 at the end.
    DBIResult NextRow(const FLDDesc* fields, void* record);
    void* ValueAt(std::uint16_t column) const;
    std::int16_t* NullAt(std::uint16_t column) const;
    std::uint16_t RowsPerBlock() const { return rowsPerBlock_; }
    std::uint16_t RowsDone() const { return rowsDone_; }

private:
    struct Column {
        std::uint8_t* values;
        std::int16_t* nulls;
        std::uint16_t length;
    };
    std::uint16_t rowsPerBlock_ = 1;
    std::int16_t current_ = 0;
    std::uint16_t rowsInBlock_ = 0;
    std::uint16_t rowsWanted_ = 0;
    std::uint16_t rowsDone_ = 0;
    QStmt* statement_ = nullptr;
    std::uint16_t columnCount_ = 0;
    std::uint16_t rowWidth_ = 0;
    std::uint32_t ended_ = 0;
    Column* columns_ = nullptr;
    std::uint8_t* rows_ = nullptr;
};

// The listener of a statement's BLOB columns (the row transfer objects).
class FetchListener {
public:
    // The buffer and length a BLOB column of the row buffer is bound to.
    virtual DBIResult BlobBuffer(const FLDDesc* field, void* record, void** buffer,
                                 std::uint32_t* length) = 0;                   // operation 6
    virtual DBIResult BlobParam(const FLDDesc* field, const void* record) = 0; // operation 7
    virtual void Columns(const FLDDesc* fields, std::uint16_t count) = 0;      // operation 8
    virtual void Started(QStmt* statement) = 0;                                // operation 9
    virtual void Ended(QStmt* statement) = 0;                                  // operation 10

protected:
    ~FetchListener() = default;
};

// Statement options (slot 0 and 1).
inline constexpr std::uint32_t kStmtBlobData = 0;
inline constexpr std::uint32_t kStmtType = 1;
inline constexpr std::uint32_t kStmtCursorName = 2;
inline constexpr std::uint32_t kStmtRowsetSize = 3;
inline constexpr std::uint32_t kStmtProcedureMode = 4;
inline constexpr std::uint32_t kStmtLookupKind = 5;
inline constexpr std::uint32_t kStmtLookupKey = 6;
inline constexpr std::uint32_t kStmtConnection = 7;
inline constexpr std::uint32_t kStmtRowCount = 8;
inline constexpr std::uint32_t kStmtRowLimit = 9;

// Execution states.
inline constexpr std::uint32_t kStatePrepared = 0;
inline constexpr std::uint32_t kStateExecuted = 1;
inline constexpr std::uint32_t kStateEnded = 2;

// One client statement on a connection of a database. Reference counted: the holder that
// drops the count to 0 destroys it. Operations answer engine codes.
class QStmt {
public:
    explicit QStmt(DbObj* db);
    void AddRef() { ++refs_; }
    void Release(); // destroys at 0

    // The text is copied; a pass-through text has its markers counted and rewritten.
    DBIResult Prepare(const char* text, std::uint32_t statementType, bool passThrough);

    virtual DBIResult SetOption(std::uintptr_t value, std::uint32_t option);               // 0
    virtual DBIResult GetOption(void* value, std::uint32_t* length, std::uint32_t option); // 1
    virtual DBIResult CountParams(std::uint16_t* count);                                   // 2
    virtual DBIResult DescribeParam(FLDDesc* field, std::uint16_t number);                 // 3
    virtual DBIResult BindNextParam(const void* record, const FLDDesc* field);             // 4
    virtual DBIResult Execute();                                                           // 5
    virtual DBIResult ColumnCount(std::uint16_t* count);                                   // 6
    virtual DBIResult DescribeColumn(FLDDesc* field, std::uint16_t number);                // 7
    virtual DBIResult BindColumn(void* record, const FLDDesc* field);                      // 8
    virtual DBIResult RowCount(std::int32_t* count);                                       // 9
    // 0x2202 at the end of the rows, 0x251C at the row limit; count in rows, out rows read.
    virtual DBIResult Fetch(std::uint32_t* count);                       // 10
    virtual DBIResult Reset();                                           // 11
    virtual DBIResult ConvertColumn(void* record, const FLDDesc* field); // 12
    virtual ~QStmt();                                                    // 13
    virtual DBIResult SetParam(const std::int16_t* nullIndicator, const void* record,
                               const FLDDesc* field, std::uint16_t number); // 14
    virtual DBIResult SetParamDirect(std::uint32_t direction, std::int16_t* nullIndicator,
                                     void* value, const FLDDesc* field,
                                     std::uint16_t number);               // 15
    virtual DBIResult RewriteMarkers(char** text, std::uint16_t markers); // 16
    virtual DBIResult Wait(double start);                                 // 17

    QStmt(const QStmt&) = delete;
    QStmt& operator=(const QStmt&) = delete;

    DbObj* Database() const { return db_; }
    std::uint32_t State() const { return state_; }
    ClientStatement* Client() const { return client_; }
    const char* Text() const { return text_; }

protected:
    std::uint32_t notPrepared_ = 1;
    std::uint16_t refs_ = 1;
    std::uint32_t rowsFetched_ = 0;
    std::uint32_t rowLimit_ = 0xFFFFFFFF;
    CBlockMgr* block_ = nullptr;
    std::uint32_t state_ = kStatePrepared;
    DbObj* db_;
    char* text_ = nullptr;
    std::uint32_t procedureMode_ = 0;
    std::uint32_t lookupKind_ = 0;
    std::uintptr_t lookupKey_ = 0;
    FetchListener* listener_ = nullptr;
    std::uint32_t statementType_ = 0;
    ClientSession* connection_ = nullptr;
    ClientStatement* client_ = nullptr;
    std::uint16_t textLength_ = 0;
    std::uint16_t boundParams_ = 0;
    std::uint16_t paramCount_ = 0;
    std::uint16_t columnCount_ = 0;
    bool paramsCounted_ = false;
    bool columnsCounted_ = false;

    DBIResult Map(std::int16_t clientCode) const;
    void Trace(std::uint16_t category, const char* text) const;
    std::uint32_t DefaultRowLimit() const;
};

// Parameter and column descriptors, block fetch and block insert.
class QTStmt : public QStmt {
public:
    explicit QTStmt(DbObj* db) : QStmt(db) {}
    ~QTStmt() override;
    DBIResult BindColumn(void* record, const FLDDesc* field) override;
    DBIResult Fetch(std::uint32_t* count) override;

    virtual DBIResult MakeParamDescs(LPFLDDesc** descs);                        // 18
    virtual DBIResult SetParamName(std::uint16_t number, const char* name);     // 19
    virtual DBIResult SetParamDesc(const FLDDesc* field, std::uint16_t number); // 21
    virtual DBIResult MakeParamBlock(std::uint16_t rows);                       // 22
    virtual DBIResult AddBlockRow(const void* record);                          // 23
    virtual DBIResult BlockRowsDone(std::uint16_t* rows);                       // 24
    // The described columns, laid out in a packed record (each value, then its indicator).
    virtual DBIResult DescribeColumns(const FLDDesc** columns); // 25
    virtual DBIResult RecordSize(std::uint16_t* size);          // 26
    virtual DBIResult BindAllColumns(void* record);             // 27
    virtual DBIResult BindColumnsBlock(void* record);           // 28
    // The table's fields become the statement's column descriptors; 0x2A04 when one is set.
    virtual DBIResult SetTable(TableDesc* table);                                           // 29
    virtual DBIResult ClearColumns(TableDesc* table);                                       // 30
    virtual DBIResult BindParam(const void* record, const FLDDesc* field, std::uint16_t n); // 35

    std::uint16_t DescribedCount() const { return describedCount_; }

protected:
    std::uint16_t savedColumnCount_ = 0;
    std::uint16_t tableColumnCount_ = 0;
    std::uint32_t columnsDescribed_ = 0;
    FLDDesc* columns_ = nullptr;
    std::uint32_t outputPending_ = 0;
    TableDesc* table_ = nullptr;
    void* lastRecord_ = nullptr;
    std::uint32_t paramDescsMade_ = 0;
    LPFLDDesc* params_ = nullptr;
    void* owned_ = nullptr; // freed with the statement (QXStmt: the record-address index)
    std::uint16_t describedCount_ = 0;
    std::uint16_t recordSize_ = 0;
    bool columnsOwned_ = false;
};

// A fetch listener for BLOB columns.
class QBStmt : public QTStmt {
public:
    explicit QBStmt(DbObj* db) : QTStmt(db) {}
    ~QBStmt() override;
    DBIResult Fetch(std::uint32_t* count) override;
    DBIResult Reset() override;
    virtual DBIResult SetListener(FetchListener* listener); // 36
};

// What the dialect's transaction state receives for a statement: its kind (the transaction
// event ExecSql was given) and the statement, whose options 1 (statement type) it may read
// and set.
struct StatementEvent {
    std::int32_t kind;
    QStmt* statement;
};

// Execution inside the dialect's transaction state machine.
class QXStmt : public QBStmt {
public:
    explicit QXStmt(DbObj* db) : QBStmt(db) {}
    ~QXStmt() override;
    DBIResult Execute() override;
    DBIResult Reset() override;
    virtual DBIResult EndStatement(bool failed);           // 37
    virtual DBIResult SetTransactionEvent(std::int32_t e); // 38

    // Keeps the event (17 marks pass-through text) and, for record sources, the record-address
    // index (freed with the statement) and the selected-field count.
    DBIResult Prepare(IDXDesc* keyIndex, std::uint16_t selectedFields, const char* text,
                      std::uint32_t statementType, std::int32_t event);

private:
    StatementEvent event_{0, this};
};

// Makes a QXStmt on the database; null without memory.
QXStmt* CreateStatement(DbObj* db);

// The scanner of parameter markers: ":" (unless question marks are the only markers) or "?",
// outside strings and outside the dialect's quoted names (nameQuotes: the opening and the closing
// character, the closing one doubled inside a name standing for itself).
struct SqlScanner {
    DBIResult error = DBIERR_NONE;
    const char* start = nullptr;
    const char* position = nullptr;
    bool questionMarks = false;
    const char* nameChars = "";
    const char* nameQuotes = "";
};
// The next marker's position, or null at the end (a string or a quoted name that is not closed:
// 0x2E36 in error).
const char* NextParamMarker(SqlScanner* scanner);
// Copies the name of the marker just found into buffer (size bytes); answers its length.
std::size_t ReadParamMarkerName(SqlScanner* scanner, char* buffer, std::size_t size);
// Markers of a text; 0x2E36 for an unclosed string or quoted name.
DBIResult CountMarkers(const char* text, const char* nameChars, const char* nameQuotes,
                       std::uint16_t* count);

} // namespace sqldrv
