// A desktop database with the query engine initialised over it: statements prepared and run
// through the exports, their answers read as rows (answerrows.h) and closed, the statements
// freed, when the test ends.
#pragma once

#include <string>
#include <vector>

#include "answerrows.h"
#include "desktopfixture.h"
#include "sqlengine_abi.h"

class QueryDb : public DesktopDb {
protected:
    using Lines = std::vector<std::string>;

    void SetUp() override {
        DesktopDb::SetUp();
        ASSERT_EQ(QInit(&system_), DBIERR_NONE);
    }
    void TearDown() override {
        for (CursorObj*& answer : answers_) {
            if (answer != nullptr) DbiCloseCursor(&answer);
        }
        for (hQStmt statement : statements_) QFreeQuery(statement);
        QExit(system_);
        DesktopDb::TearDown();
    }

    // A statement prepared over the database; the prepare's code goes to the out-argument.
    hQStmt Prepared(const std::string& text, DBIResult* code = nullptr) {
        hQStmt statement = nullptr;
        EXPECT_EQ(QAllocQuery(&statement), DBIERR_NONE);
        statements_.push_back(statement);
        DBIResult prepared = QPrepareQueryZ(db_, statement, text.c_str());
        if (code != nullptr) *code = prepared;
        return statement;
    }
    // Runs a statement: its answer's rows, or the code of the failing call.
    Lines Rows(const std::string& text) {
        DBIResult prepared = DBIERR_NONE;
        hQStmt statement = Prepared(text, &prepared);
        if (prepared != DBIERR_NONE) return {"prepare " + Hex(prepared)};
        return Execute(statement);
    }
    Lines Execute(hQStmt statement) {
        CursorObj* answer = nullptr;
        DBIResult executed = QExecuteQuery(statement, &answer);
        if (executed != DBIERR_NONE) return {"execute " + Hex(executed)};
        answers_.push_back(answer);
        return ReadAnswer(answer);
    }

    hQSystem system_ = nullptr;
    std::vector<hQStmt> statements_;
    std::vector<CursorObj*> answers_;
};
