// The simulated Oskarine server (versions 3 and 4): attachments, transactions with a SQLite
// connection each, the RDB$ system relations, DDL, the BLOB store and EXECUTE PROCEDURE over
// fixture procedures. The front end is the Oracle one in its Oskarine dialect; the client
// library TRQ32.DLL is a client of this interface. Errors carry the server's SQL codes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "oracle.h"

struct sqlite3;

namespace sqlsim::osk {

// An error of the server: `number` is the SQL code (negative, or an injected positive code).
using Error = ora::OraError;
[[noreturn]] void Fail(int sqlCode, std::string reason);

// A declared type: the front end's view of it, and what the catalog's RDB$FIELDS row says.
// In the front end SHORT and LONG are NUMBER of precision 4 and 9 with their scale, FLOAT and
// DOUBLE are FLOAT of 24 and 53 bits (a scaled DOUBLE keeps its scale), CHAR and VARCHAR keep
// their length, a BLOB is LONG (sub-type 1) or LONG RAW with the sub-type as its scale, and
// an array is RAW(8).
struct FieldType {
    ora::Type front;
    int fieldType = 0; // RDB$FIELD_TYPE: 7, 8, 10, 27, 14, 37, 35, 261
    int subType = 0;   // BLOB sub-type
    int dimensions = 0;
    int length = 0;   // RDB$FIELD_LENGTH: bytes
    int scale = 0;    // RDB$FIELD_SCALE: zero or negative
    int charset = 0;  // a CHAR, VARCHAR or text BLOB's character set
    std::string text; // the canonical declared form, parsed again by ParseType
};
// Parses a declared type ("varchar (20)", "numeric(9, 2)", "blob (,1)", "integer [5]"); -104
// for a form the server does not know, -842 for a precision or scale out of range.
FieldType ParseType(const std::vector<Tok>& tokens, std::size_t& at);
FieldType ParseType(const std::string& text);
// The character set number of a name the server knows; nullopt for others.
std::optional<int> CharsetOf(const std::string& name);

// The descriptor area's view of a front-end type: SQL type (without the NULL bit), length in
// bytes, scale (zero or negative) and sub-type.
struct Described {
    int sqlType, length, scale, subType;
};
Described Describe(const ora::Type& type);

// The server's SQL code of an error the shared front end or SQLite raised (an ORA number) or
// of its own (already negative).
int SqlCodeOf(int number);

// The 8-byte date: day from 1858-11-17 (signed) and time in 1/10,000 s. Stored as one INTEGER.
inline constexpr std::int64_t kUnitsPerDay = 864000000;
inline constexpr std::int32_t kFirstDay = -642416; // 0100-01-01
inline constexpr std::int32_t kLastDay = 2973483;  // 9999-12-31
std::int32_t DayOf(int year, int month, int day);  // month 1 to 12
void CivilOfDay(std::int32_t day, int& year, int& month, int& mday);
// A date text: YYYY-MM-DD, MM/DD/YYYY, DD.MM.YYYY or DD-MON-YYYY, each with an optional
// HH:MM[:SS[.ffff]]; nullopt when it is none of them or out of range.
std::optional<std::int64_t> ParseDate(const std::string& text);
std::string FormatDate(std::int64_t stored); // YYYY-MM-DD HH:MM:SS.ffff

// A BLOB id as the 8 bytes a row and the client hold (little-endian), and back.
inline std::string IdBytes(std::uint64_t id) {
    std::string out(8, '\0');
    for (std::size_t k = 0; k < 8; ++k) out[k] = static_cast<char>((id >> (8 * k)) & 0xFF);
    return out;
}
inline std::uint64_t IdOf(const std::string& bytes) {
    std::uint64_t id = 0;
    for (std::size_t k = 0; k < 8 && k < bytes.size(); ++k)
        id |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[k])) << (8 * k);
    return id;
}

// The declared form of a front-end type (an expression's, for views and computed columns).
FieldType TypeOf(const ora::Type& type);

// A value stored for a column of a type: -413 when it cannot be converted or does not fit.
// A text stored into a BLOB column becomes a new BLOB through `newBlob`.
class Transaction;
Value Store(const Value& value, const FieldType& type, Transaction* newBlob);

class Attachment;

// What an execution did, for the info items and the fetches.
struct Outcome {
    std::vector<std::vector<Value>> rows;
    std::int64_t selected = 0, inserted = 0, updated = 0, deleted = 0;
    std::vector<Value> outputs; // EXECUTE PROCEDURE
};

// A statement parsed on a transaction's connection: the front end's parse, or one the
// server takes itself (DDL, EXECUTE PROCEDURE, COMMIT and ROLLBACK).
struct Prepared {
    enum Kind { kSelect = 1, kInsert, kUpdate, kDelete, kDdl, kProcedure = 8, kOther };
    Kind kind = kOther;
    ora::Parsed parsed;
    int markers = 0;                   // ? markers
    std::vector<ora::Column> columns;  // a query's items, or a procedure's outputs
    std::string procedure;             // EXECUTE PROCEDURE
    std::vector<std::string> procArgs; // "?", NULL, a number or ' and a string, per argument
};

// A transaction handle: a SQLite connection of its own on the database file. Snapshot
// transactions fix their snapshot at once; read-committed ones read outside a SQLite
// transaction until their first write.
class Transaction {
public:
    Transaction(Attachment& attachment, bool readCommitted);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    Attachment& Owner() { return a_; }
    sqlite3* Db() { return db_; }
    // Runs a prepared statement with the values of its ? markers in order.
    Outcome Execute(const Prepared& p, const std::vector<Value>& inputs);
    void Commit(bool retaining);
    void Rollback(bool retaining = false);
    // The BLOB store, inside this transaction.
    std::uint64_t CreateBlob();
    void PutSegment(std::uint64_t id, const std::string& bytes);
    std::vector<std::string> Segments(std::uint64_t id); // -204 for an unknown id
    // Starts the SQLite transaction now (a write is coming).
    void BeginWrite();

private:
    friend class Attachment;
    void Begin();
    Attachment& a_;
    sqlite3* db_ = nullptr;
    bool readCommitted_;
    bool begun_ = false;
};

// An attachment of a user to a database: its own connection (catalog and info calls), its
// transactions, and the resolver of the front end on the connection of the statement at hand.
class Attachment final : public ora::Resolver {
public:
    // Checks user and password; throws -902 when refused.
    Attachment(ServerDef& server, const DatabaseDef& database, std::string user, int number,
               bool fixture);
    ~Attachment() override;
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;
    ServerDef& Server() { return server_; }
    const DatabaseDef& Database() const { return database_; }
    int Number() const { return number_; }
    const std::string& User() const override { return user_; }
    int Version() const override { return server_.MajorVersion(); }
    bool Oskarine() const override { return true; }
    ora::Type CastType(const std::string& text) override;
    std::string StoredType(const ora::Type& type) const override;
    bool BareColumns() const override { return bare_; }
    ora::Table ResolveTable(const std::string& owner, const std::string& name) override;
    std::string LogName() const;
    std::string FilePath() const;
    bool fixture;
    bool dead = false;

    Transaction* Start(bool readCommitted);
    void End(Transaction* t); // the transaction is gone (committed or rolled back)
    bool Owns(const Transaction* t) const;
    std::vector<std::unique_ptr<Transaction>>& Transactions() { return transactions_; }
    // Parses a statement with ? markers on a transaction's connection; throws the SQL code
    // of a refusal. `named`: :name placeholders too (a fixture procedure's statements).
    Prepared Prepare(Transaction& t, const std::string& text, bool named = false);
    // A fixture procedure of this database; -204 when there is none (version 4 only).
    const ProcedureDef& FindProcedure(const std::string& name);
    // The stored type of a relation's column; -204 or -206 when there is none.
    FieldType ColumnType(sqlite3* db, const std::string& relation, const std::string& column);
    // The next BLOB id of the database (a counter of the process, never 0), and whether an id
    // was handed out (an empty BLOB has no segments to show it).
    std::uint64_t NextBlobId();
    bool BlobMade(std::uint64_t id);

private:
    friend class Transaction;
    friend struct Ddl;
    void Open();
    std::uint64_t& BlobCounter();
    ServerDef& server_;
    const DatabaseDef& database_;
    std::string user_;
    int number_;
    sqlite3* db_ = nullptr;
    sqlite3* resolving_ = nullptr; // the connection names are resolved on
    bool bare_ = false;            // computed columns: column names without their table
    std::vector<std::unique_ptr<Transaction>> transactions_;
};

// Attaches to the database an attach path names (exact match), as a user (any case) with a
// password; throws -902 for an unknown path, user, password or character set.
Attachment* Attach(const std::string& path, const std::string& user, const std::string& password,
                   const std::string& characterSet);
void Detach(Attachment* attachment); // rolls back what is open
bool Alive(const Attachment* attachment);
Attachment* FindAttachment(const std::string& server, int number);
std::vector<std::unique_ptr<Attachment>>& Attachments();

// Runs ';'-separated statements on the fixture channel of a database in one transaction;
// answers the first SQL code or 0, and the rows of the last query as text.
int RunFixture(ServerDef& server, const std::string& database, const std::string& user,
               const std::string& sql, std::string& rows);

// The catalog of a new database file, its fixture procedures, and the DDL that writes it.
void CreateCatalog(sqlite3* db, int version);
void SyncProcedures(sqlite3* db, const ServerDef& server, const std::string& database);
void RunDdl(Attachment& a, Transaction& t, const ora::Parsed& parsed);
// The functions the printed SQL calls, registered on a transaction's connection.
void RegisterFunctions(sqlite3* db, Transaction* t);
// SQLite's last error on a connection as the server's error (an ORA number the caller maps).
[[noreturn]] void ThrowSqlite(sqlite3* db, int rc);

} // namespace sqlsim::osk
