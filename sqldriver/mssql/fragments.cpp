// The SQL Server texts of the opcode builder's dialect fragments, the parameter markers, and the
// dialect's SQL-generation support.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "drvcodes.h"
#include "keys.h"
#include "mssdesc.h"
#include "sqlbuild.h"
#include "sqlgsupp.h"
#include "tabledesc.h"
#include "vendor.h"

namespace sqldrv {
namespace {

// A name without its owner part when the login user begins with that owner.
const char* StripLoginOwner(const char* name, DbObj* db) {
    const char* point = std::strchr(name, '.');
    if (!point) return name;
    // Only the owner's characters are compared: for "joe.orders" n is 3. The answer points into
    // the caller's string, so it lives no longer than that.
    const std::size_t n = static_cast<std::size_t>(point - name);
    return std::strncmp(GetLoginUser(db), name, n) == 0 ? point + 1 : name;
}

DBIResult AppendName(const char* name, SqlBuildContext* c) {
    char written[2 * DBI_PATH_LEN + 8];
    if (DBIResult rc = MssDesc().CopyName(written, name)) return rc;
    return AppendSqlText(written, c);
}

// A name inside a quoted literal, its quotes doubled.
DBIResult AppendLiteralName(const char* name, SqlBuildContext* c) {
    char out[2 * DBI_PATH_LEN + 2];
    std::size_t n = 0;
    // The bound leaves room for a doubled quote and the terminator: O'Neil becomes O''Neil, and a
    // name too long for the buffer is cut.
    for (; *name && n + 2 < sizeof out; ++name) {
        if (*name == '\'') out[n++] = '\'';
        out[n++] = *name;
    }
    out[n] = '\0';
    return AppendSqlText(out, c);
}

// A parameter with a number is written by it, as ":3"; number 0 means that the marker carries the
// parameter's name instead.
DBIResult AppendMarkerOf(const ParameterRecord& p, SqlBuildContext* c) {
    char text[DBI_NAME_LEN + 8];
    if (p.number)
        std::snprintf(text, sizeof text, ":%u", static_cast<unsigned>(p.number));
    else
        std::snprintf(text, sizeof text, ":%s", p.name);
    return AppendSqlText(text, c);
}

// These defaults stand when the alias or its configuration can't be read: mode 0 keeps the parts
// of a date in their order, with '/' between them.
struct DateSettings {
    std::uint16_t mode = 0;
    char dateSeparator = '/';
    char decimalSeparator = '.';
};

// The DB OPEN settings of the database's alias, read again for each date constant.
DateSettings ReadDateSettings(DbObj* db) {
    DateSettings s;
    char alias[DBI_NAME_LEN] = {};
    DbObj* owner = nullptr;
    SessionRecord* session = nullptr;
    if (DbiGetObjectHandles(db, &owner, &session, alias) || !alias[0]) return s;
    char path[DBI_PATH_LEN];
    if (DbiCfgBuildPath(path, "DATABASES", alias, "DB OPEN")) return s;
    static constexpr std::size_t kDescBytes = 1984, kValueBytes = 4096;
    auto* descs = static_cast<FLDDesc*>(_OsCalloc(1, kDescBytes));
    auto* values = static_cast<char*>(_OsCalloc(1, kValueBytes));
    std::uint16_t count = 0;
    if (descs && values && DbiCfgGetRecord(path, &count, descs, values) == DBIERR_NONE) {
        // The count comes from the configuration call, so the loop also stops at the number of
        // descriptors that fit in the block.
        for (std::uint16_t i = 0; i < count && i < kDescBytes / sizeof(FLDDesc); ++i) {
            FLDDesc d;
            std::memcpy(&d, descs + i, sizeof d);
            const char* value = values + d.offset;
            if (d.offset >= kValueBytes) continue;
            if (EqualNoCase(d.name, "DATE MODE"))
                s.mode = static_cast<std::uint16_t>(std::atoi(value));
            // Only the first character counts. An empty entry keeps the default, since a zero
            // character would end the CONVERT text early.
            if (EqualNoCase(d.name, "DATE SEPARATOR") && *value) s.dateSeparator = *value;
            if (EqualNoCase(d.name, "DECIMAL SEPARATOR") && *value) s.decimalSeparator = *value;
        }
    }
    _OsFree(descs);
    _OsFree(values);
    return s;
}

// Holds no data, so one object can serve all callers. Text is written with the limit kSqlgTextMax,
// so the buffers passed in must be that large; longer text is cut without an error.
class GeneratorSupport final : public SQLG_Supp {
public:
    std::uint16_t MaxOrderByItems() override { return 16; }
    std::uint32_t SupportsFeature(std::uint32_t, std::uint32_t query) override {
        return query == 10 || query == 13 ? 1 : 0;
    }
    std::uint16_t OuterJoinForm() override { return 1; }
    DBIResult BinaryExprText(SqlgExpr* result, std::uint16_t op, const SqlgExpr* right,
                             const SqlgExpr* left) override {
        char text[32];
        if (DBIResult rc = OperatorText(text, op)) return rc;
        // Outer joins use the old Transact-SQL operators: *= keeps all rows of the left operand,
        // =* those of the right one. The result's type is not set here.
        if (op == 21 || op == 22) {
            std::snprintf(result->text, kSqlgTextMax, op == 21 ? "(%s *= %s)" : "(%s =* %s)",
                          left->text, right->text);
            return DBIERR_NONE;
        }
        result->type = left->type;
        const bool leftDate = left->type == 3 || left->type == 4;
        if (leftDate) {
            // Two dates are compared by their distance in days: left > right becomes
            // DATEDIFF(dd,right,left) > 0. Counting from right to left keeps the direction of the
            // operator. The result is no longer a date, hence type 0.
            if (right->type == 3 || right->type == 4) {
                std::snprintf(result->text, kSqlgTextMax, "DATEDIFF(dd,%s,%s) %s 0", right->text,
                              left->text, text);
                result->type = 0;
            } else if (right->type == 0) {
                // The operator becomes the sign of the day count: a date minus 5 gives
                // DATEADD(dd,-5,date), and the result keeps the date's type.
                std::snprintf(result->text, kSqlgTextMax, "DATEADD(dd,%s%s,%s)", text, right->text,
                              left->text);
            }
            return DBIERR_NONE;
        }
        std::snprintf(result->text, kSqlgTextMax, "(%s %s %s)", left->text, text, right->text);
        return DBIERR_NONE;
    }
    DBIResult LikeNoCaseText(SqlgExpr* result, std::uint32_t negated, const SqlgExpr* pattern,
                             const SqlgExpr* expression, DbObj* db) override {
        if (expression->type != 1) return 0x2E8F;
        // The pattern is raised to upper case here, in a copy, and the expression by UPPER on the
        // server, so both sides of LIKE meet in one case.
        char upper[kSqlgTextMax];
        std::snprintf(upper, sizeof upper, "%s", pattern->text);
        void* ld = db ? GetLanguageDriver(nullptr, db) : nullptr;
        if (ld)
            OsLdStrnToUpper(ld, upper, static_cast<std::uint32_t>(std::strlen(upper)));
        else
            for (char* p = upper; *p; ++p)
                *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        std::snprintf(result->text, kSqlgTextMax, "(UPPER(%s) %s LIKE '%s')", expression->text,
                      negated ? "NOT " : "", upper);
        return DBIERR_NONE;
    }
    DBIResult EscapeLikeText(char* buffer, const char* text) override {
        std::size_t n = 0;
        // A wildcard character grows to three bytes, so 50% becomes 50[%]; the margin of four
        // covers these and the terminator. Text beyond it is dropped.
        for (; *text && n + 4 < kSqlgTextMax; ++text) {
            if (std::strchr("%_[]", *text)) {
                buffer[n++] = '[';
                buffer[n++] = *text;
                buffer[n++] = ']';
            } else {
                buffer[n++] = *text;
            }
        }
        buffer[n] = '\0';
        return DBIERR_NONE;
    }
    DBIResult ConstantText(char* buffer, const SqlgExpr* constant, DbObj* db) override {
        if (constant->type == 2) {
            std::snprintf(buffer, kSqlgTextMax, "%d",
                          std::strcmp(constant->text, "T") == 0 ? 1 : 0);
            return DBIERR_NONE;
        }
        if (constant->type != 3 && constant->type != 4) return DBIERR_NOTSUPPORTED;
        // p1/p2/p3, split at the last two '/'; parts longer than the buffer are refused, and so
        // is a quote, which no date holds and which would end the literal.
        const char* text = constant->text;
        if (std::strchr(text, '\'')) return DBIERR_INVALIDPARAM;
        const char* second = std::strrchr(text, '/');
        if (!second) return DBIERR_INVALIDPARAM;
        // Walks back from the last '/' to just after the one before it: in 12/31/1999 it stops at
        // the 3 of 31. Reaching the start means that there is only one '/'.
        const char* first = second;
        while (first > text && *(first - 1) != '/') --first;
        if (first == text) return DBIERR_INVALIDPARAM;
        --first;
        char p1[64], p2[64], p3[64];
        // With first now on the earlier '/', 12/31/1999 gives n1 = 2 and n2 = 5 - 2 - 1 = 2.
        const std::size_t n1 = static_cast<std::size_t>(first - text);
        const std::size_t n2 = static_cast<std::size_t>(second - first - 1);
        if (n1 >= sizeof p1 || n2 >= sizeof p2 || std::strlen(second + 1) >= sizeof p3)
            return DBIERR_INVALIDPARAM;
        std::snprintf(p1, sizeof p1, "%.*s", static_cast<int>(n1), text);
        std::snprintf(p2, sizeof p2, "%.*s", static_cast<int>(n2), first + 1);
        std::snprintf(p3, sizeof p3, "%s", second + 1);
        const DateSettings s = ReadDateSettings(db);
        // With '/' as separator, 12/31/1999 stays as it is in mode 0, becomes 31/12/1999 in mode 1
        // and 1999/12/31 in other modes. The server has to read dates in the same order to get the
        // same day.
        const char* a = s.mode == 0 ? p1 : s.mode == 1 ? p2 : p3;
        const char* b = s.mode == 0 ? p2 : s.mode == 1 ? p1 : p1;
        const char* c = s.mode == 0 ? p3 : s.mode == 1 ? p3 : p2;
        std::snprintf(buffer, kSqlgTextMax, "CONVERT(datetime,'%s%c%s%c%s')", a, s.dateSeparator, b,
                      s.dateSeparator, c);
        return DBIERR_NONE;
    }
};

} // namespace

SQLG_Supp& MssSqlgSupport() {
    static GeneratorSupport support;
    return support;
}

// The buffer must hold 16 bytes; the longest marker, :65535, needs 7 with its terminator.
DBIResult FormatParamMarker(char* buffer, std::uint32_t, std::uint16_t number) {
    std::snprintf(buffer, 16, ":%u", static_cast<unsigned>(number));
    return DBIERR_NONE;
}

std::int32_t InsertExplicitNull(const FLDDesc*) {
    return 0;
}

// The hint is optional: without a name, the driver flag, a table or a matching index nothing is
// appended and the call still succeeds. A found index is given by number, as " (2) ".
DBIResult SqlIndexHint(const char* name, SqlBuildContext* c) {
    if (!name || !(DriverOf(c->db)->driverFlags & 0x2) || !c->table) return DBIERR_NONE;
    IDXDesc* index = nullptr;
    std::uint16_t number = 0;
    if (FindTableIndex(&index, &number, false, name, c->table)) return DBIERR_NONE;
    char text[16];
    std::snprintf(text, sizeof text, " (%u) ", static_cast<unsigned>(number));
    return AppendSqlText(text, c);
}

DBIResult SqlBeginTran(SqlBuildContext* c) {
    return AppendSqlText(" BEGIN TRAN ", c);
}
DBIResult SqlCommitTran(SqlBuildContext* c) {
    return AppendSqlText(" COMMIT TRAN ", c);
}
DBIResult SqlRollbackTran(SqlBuildContext* c) {
    return AppendSqlText(" ROLLBACK TRAN ", c);
}
// The savepoint name must match the one in SqlRollbackSaveTran. Rolling back to it leaves the
// transaction open, while SqlRollbackTran ends it.
DBIResult SqlSaveTran(SqlBuildContext* c) {
    return AppendSqlText(" SAVE TRAN KLOVUN ", c);
}
DBIResult SqlRollbackSaveTran(SqlBuildContext* c) {
    return AppendSqlText(" ROLLBACK TRAN KLOVUN ", c);
}
DBIResult SqlReadOnlyTran(SqlBuildContext*) {
    return DBIERR_INTERNAL;
}

// HOLDLOCK keeps shared locks until the transaction ends, so it matters only inside one; WHERE 0=1
// leaves no rows to fetch.
DBIResult SqlLockTable(const char* name, SqlBuildContext* c) {
    if (DBIResult rc = AppendSqlText(" SELECT * FROM ", c)) return rc;
    if (DBIResult rc = AppendName(name, c)) return rc;
    return AppendSqlText(" HOLDLOCK WHERE 0=1 ", c);
}

// The second parameter is the present name and the first the new one, because sp_rename takes the
// old name first. For login joe, first "joe.b" and second "joe.a" give sp_rename 'a','b'. A
// failure of any step comes back as DBIERR_NOMEMORY.
DBIResult SqlRenameTable(const char* first, const char* second, SqlBuildContext* c) {
    if (AppendSqlText(" sp_rename '", c) || AppendLiteralName(StripLoginOwner(second, c->db), c) ||
        AppendSqlText("','", c) || AppendLiteralName(StripLoginOwner(first, c->db), c) ||
        AppendSqlText("'", c))
        return DBIERR_NOMEMORY;
    return DBIERR_NONE;
}

// The number counts from 1, which is why DialectCreateIndexes passes i + 1. Text appended before
// an error is not taken back here.
DBIResult SqlCreateIndex(std::uint16_t number, const CRTblDesc* table, SqlBuildContext* c) {
    if (number < 1 || number > table->indexCount) return DBIERR_INVALIDPARAM;
    const IDXDesc& x = table->indexes[number - 1];
    if (AppendSqlText(" CREATE ", c) || AppendSqlText(x.unique ? " UNIQUE INDEX " : " INDEX ", c) ||
        AppendName(x.name, c) || AppendSqlText(" ON ", c) || AppendName(table->tableName, c) ||
        AppendSqlText(" (", c))
        return DBIERR_NOMEMORY;
    for (std::uint16_t k = 0; k < x.fieldCount; ++k) {
        // Key fields count from 1 as well: keys 3 and 1 write the names of fields[2] and
        // fields[0], in that order. A 0 would index before the array, so it is refused.
        const std::uint16_t field = x.keyFields[k];
        if (field < 1 || field > table->fieldCount) return DBIERR_INVALIDPARAM;
        if (k && AppendSqlText(", ", c)) return DBIERR_NOMEMORY;
        if (DBIResult rc = AppendName(table->fields[field - 1].name, c)) return rc;
    }
    return AppendSqlText(")", c);
}

// The index comes first in the parameters but last in the text, which reads table.index.
DBIResult SqlDropIndex(const char* index, const char* table, SqlBuildContext* c) {
    if (AppendSqlText(" DROP INDEX ", c) || AppendName(StripLoginOwner(table, c->db), c) ||
        AppendSqlText(".", c) || AppendName(index, c))
        return DBIERR_NOMEMORY;
    return DBIERR_NONE;
}

DBIResult SqlProcedureCall(const ParameterRecord* params, std::uint16_t count, const char* name,
                           SqlBuildContext* c) {
    // The result parameter, direction 4, may stand anywhere in the array but has to precede the
    // procedure name, so it gets a pass of its own. A second one is refused.
    bool result = false;
    for (std::uint16_t i = 0; i < count; ++i) {
        if (params[i].direction != 4) continue;
        if (result) return DBIERR_INVALIDPARAM;
        result = true;
        if (AppendSqlText(" ", c) || AppendMarkerOf(params[i], c) || AppendSqlText(" = ", c))
            return DBIERR_NOMEMORY;
    }
    if (DBIResult rc = AppendSqlText(name, c)) return rc;
    // The blank is needed only if parameters other than the result remain: with a result alone, 1
    // > 1 fails and the text ends at the name.
    if (count > (result ? 1 : 0) && AppendSqlText(" ", c)) return DBIERR_NOMEMORY;
    for (std::uint16_t i = 0; i < count; ++i) {
        const std::uint32_t d = params[i].direction;
        if (d == 4) continue;
        if (d < 1 || d > 3) return DBIERR_INVALIDPARAM;
        if (AppendMarkerOf(params[i], c) || AppendSqlText(", ", c)) return DBIERR_NOMEMORY;
    }
    return DBIERR_NONE;
}

} // namespace sqldrv
