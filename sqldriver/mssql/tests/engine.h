// The engine core started over a configuration that loads mssdriver by its type MSSQL, with
// aliases on the simulated servers: PUBS (MSSRV's pubs as alice), OLD (the 4.x server as sa) and
// NOWHERE (a server that does not exist). The including target defines MSSDRIVER_FILE.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "server.h"

namespace msstest {

// The texts of the engine core's error store, one a line.
inline std::string Errors() {
    UlxErrorEntry entries[ERROR_STORE_ENTRIES];
    std::uint32_t count = 0;
    UlxTestGetErrors(entries, ERROR_STORE_ENTRIES, &count);
    std::string text;
    for (std::uint32_t i = 0; i < count && i < ERROR_STORE_ENTRIES; ++i)
        text += std::string(entries[i].text) + "\n";
    return text;
}

// No block of the core's heap allocated since the mark is left.
inline void ExpectNoBlocksSince(std::uint32_t mark) {
    std::uint32_t blocks = 1, bytes = 1;
    ASSERT_EQ(UlxTestMemLeaks(mark, &blocks, &bytes), DBIERR_NONE);
    EXPECT_EQ(blocks, 0u);
    EXPECT_EQ(bytes, 0u);
}

// The trace lines the driver delivered to the client's trace callback (CollectTrace, registered
// with CB_TRACE under a TRACE MODE), for the test to read.
struct TracedLines {
    std::mutex lock;
    std::vector<std::string> lines;
};
inline TracedLines traced;

inline std::uint32_t ULX_API CollectTrace(std::uint32_t, std::uint32_t, void* buffer) {
    const auto* record = static_cast<const TraceRecord*>(buffer);
    std::lock_guard lock(traced.lock);
    traced.lines.emplace_back(record->text, record->length);
    return CBR_CONTINUE;
}

class EngineTest : public SimulatorTest {
protected:
    // driverKeys go to the driver's SETTINGS, aliasKeys to PUBS's DB OPEN.
    void Start(const std::string& driverKeys = "", const std::string& aliasKeys = "") {
        dir_.Write("ulmex.cfg", "[DRIVERS\\MSSQL\\SETTINGS]\nLIBRARY = " MSSDRIVER_FILE
                                "\nTYPE = SERVER\n" +
                                    driverKeys +
                                    "[DATABASES\\PUBS\\DEFINITION]\nTYPE = MSSQL\n"
                                    "[DATABASES\\PUBS\\DB OPEN]\nSERVER NAME = MSSRV\n"
                                    "DATABASE NAME = pubs\nUSER NAME = alice\nPASSWORD = " +
                                    kPassword + "\n" + aliasKeys +
                                    "[DATABASES\\OLD\\DEFINITION]\nTYPE = MSSQL\n"
                                    "[DATABASES\\OLD\\DB OPEN]\nSERVER NAME = OLDMS\n"
                                    "USER NAME = sa\nPASSWORD = sapw\n"
                                    "[DATABASES\\NOWHERE\\DEFINITION]\nTYPE = MSSQL\n"
                                    "[DATABASES\\NOWHERE\\DB OPEN]\nSERVER NAME = NOSUCH\n"
                                    "USER NAME = alice\n");
        ASSERT_EQ(UlxStartup(dir_.File("ulmex.cfg").c_str()), DBIERR_NONE);
        started_ = true;
    }
    void TearDown() override {
        if (started_) UlxShutdown();
        UlxTestClearErrors();
        SimulatorTest::TearDown();
    }
    DBIResult Open(DbObj** db, const char* alias = "PUBS", const char* password = nullptr) {
        return DbiOpenDatabase(alias, nullptr, 0, 0, password, 0, nullptr, nullptr, db);
    }
    bool started_ = false;
};

} // namespace msstest
