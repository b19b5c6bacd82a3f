// A parse of a text started in an arena of the test's own, for tests that drive the lexer, the
// pool or the symbol table directly.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "error_store.h"
#include "qarena.h"
#include "qerror.h"
#include "qparse.h"
#include "ulmex_test.h"

class ParseFixture : public ::testing::Test {
protected:
    void SetUp() override { UlxTestClearErrors(); }

    // Starts a parse of the text; answers the code raised while starting.
    DBIResult Start(const std::string& text) {
        text_ = text;
        return sqlengine::UnderParseTrap([&] { sqlengine::StartParse(text_.c_str()); });
    }

    std::vector<UlxErrorEntry> Errors() { return ErrorStoreEntries(); }

    std::unique_ptr<sqlengine::QArena> arena_{new sqlengine::QArena};
    sqlengine::ArenaScope scope_{arena_.get()};
    std::string text_;
};
