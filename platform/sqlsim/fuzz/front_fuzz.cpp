// Feeds arbitrary text to the T-SQL front end as a batch on a live connection.

#include <cstdint>
#include <string>

#include "core.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) { // NOLINT(readability-identifier-naming)
    Connection* c = LiveConnection();
    if (!c) return 0;
    Guard g(CoreMutex());
    LogRecords().clear();
    c->RunBatch(std::string(reinterpret_cast<const char*>(data), size));
    if (c->Trancount() > 0) c->RunBatch("ROLLBACK TRAN");
    return 0;
}
