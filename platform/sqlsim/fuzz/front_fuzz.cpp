// Feeds arbitrary text to the T-SQL front end as a batch on a live connection, and checks that
// the statements a kept batch gives the text and the text with other numbers are the ones that
// tokenizing and splitting them anew give.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core.h"
#include "db.h"
#include "sqlsim_test.h"
#include "testkit.h"

using namespace sqlsim;

namespace {

Connection* fuzzConnection = nullptr;

Connection* LiveConnection() {
    if (fuzzConnection) return fuzzConnection;
    // Made before the simulator, so that it outlives it.
    static const testkit::TempDir dir("sqlsim-fuzz-");
    std::string config =
        "[server FUZZ]\nroot = " + dir.Path() +
        "\n[database FUZZ pubs]\n[user FUZZ sa]\npassword = pw\ndatabase = pubs\n"
        "[procedure FUZZ pubs dbo.p;1]\nparam = @a int in\nbody = select @a\nreturn = 1\n";
    if (sqlsim_config_text(config.c_str(), dir.Path().c_str()) != 0) return nullptr;
    sqlsim_exec("FUZZ", "pubs", "sa",
                " CREATE TABLE t ( a int not null, b char (4) null, d datetime null, m money null, "
                "x text null,"
                " s timestamp, CONSTRAINT pk PRIMARY KEY (a) ) CREATE TABLE u ( a int null, n "
                "varchar (10) null )"
                " CREATE INDEX iu ON u (a) INSERT INTO t (a, b, x) VALUES (1, 'one', 'text')");
    Guard g(CoreMutex());
    Message error;
    bool unknown = false;
    fuzzConnection = Core::Get().Open("FUZZ", "sa", "pw", error, unknown);
    return fuzzConnection;
}

// The text with other digits, each run of them of another length.
std::string OtherNumbers(const std::string& s) {
    std::string out;
    for (char ch : s) {
        if (ch < '0' || ch > '9') {
            out += ch;
            continue;
        }
        const int d = ch - '0';
        out.append(static_cast<std::size_t>(d % 3 + 1), static_cast<char>('0' + (d + 3) % 10));
    }
    return out;
}

// The statements a kept batch gives a text are those that tokenizing and splitting it anew give.
void CheckKeptBatches(const std::string& text) {
    BatchCache cache;
    for (const std::string& sent : {text, OtherNumbers(text)}) {
        std::optional<std::vector<Piece>> kept, fresh;
        try {
            kept = cache.Pieces(sent);
        } catch (LexError&) {
        }
        try {
            fresh = BatchCache::Split(sent);
        } catch (LexError&) {
        }
        if (kept != fresh) __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) { // NOLINT(readability-identifier-naming)
    Connection* c = LiveConnection();
    if (!c) return 0;
    Guard g(CoreMutex());
    LogRecords().clear();
    const std::string text(reinterpret_cast<const char*>(data), size);
    CheckKeptBatches(text);
    c->RunBatch(text);
    if (c->Trancount() > 0) c->RunBatch("ROLLBACK TRAN");
    return 0;
}
