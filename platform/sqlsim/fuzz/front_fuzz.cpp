// Feeds arbitrary text to the T-SQL front end as a batch on a live connection.
#include "core.h"
#include "sqlsim_test.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace sqlsim;

namespace {

Connection* g_connection = nullptr;

Connection* connection() {
    if (g_connection) return g_connection;
    auto dir =
        std::filesystem::temp_directory_path() / ("sqlsim-fuzz-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::string config =
        "[server FUZZ]\nroot = " + dir.string() +
        "\n[database FUZZ pubs]\n[user FUZZ sa]\npassword = pw\ndatabase = pubs\n"
        "[procedure FUZZ pubs dbo.p;1]\nparam = @a int in\nbody = select @a\nreturn = 1\n";
    if (sqlsim_config_text(config.c_str(), dir.c_str()) != 0) return nullptr;
    sqlsim_exec("FUZZ", "pubs", "sa",
                " CREATE TABLE t ( a int not null, b char (4) null, d datetime null, m money null, "
                "x text null,"
                " s timestamp, CONSTRAINT pk PRIMARY KEY (a) ) CREATE TABLE u ( a int null, n "
                "varchar (10) null )"
                " CREATE INDEX iu ON u (a) INSERT INTO t (a, b, x) VALUES (1, 'one', 'text')");
    Guard g(core_mutex());
    Message error;
    bool unknown = false;
    g_connection = Core::get().open("FUZZ", "sa", "pw", error, unknown);
    return g_connection;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Connection* c = connection();
    if (!c) return 0;
    Guard g(core_mutex());
    log_records().clear();
    c->run_batch(std::string(reinterpret_cast<const char*>(data), size));
    if (c->trancount() > 0) c->run_batch("ROLLBACK TRAN");
    return 0;
}
