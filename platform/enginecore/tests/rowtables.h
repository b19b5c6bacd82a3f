// Desktop tables filled from and read back as rows of texts, one per field in its logical form
// ("" for blank), with four-digit years.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "desktopfixture.h"

using Row = std::vector<std::string>;

// Every field of every record from the cursor's position on, as text ("" for blank).
inline std::vector<Row> RowsFrom(CursorObj* c) {
    CURProps p{};
    EXPECT_EQ(DbiGetCursorProps(c, &p), 0);
    EXPECT_EQ(DbiSetProp(c, 0x50005, XLT_LOGICAL), 0);
    std::vector<FLDDesc> fs(p.fieldCount);
    EXPECT_EQ(DbiGetFieldDescs(c, fs.data()), 0);
    const FLDDesc text = Field("T", FLD_ZSTRING, 40);
    std::vector<Row> out;
    std::vector<std::uint8_t> rec(p.recordSize), value(64);
    while (DbiGetNextRecord(c, 0, rec.data(), nullptr) == 0) {
        Row row;
        for (std::uint16_t i = 1; i <= p.fieldCount; ++i) {
            std::uint32_t blank = 0;
            EXPECT_EQ(DbiGetField(c, i, rec.data(), value.data(), &blank), 0);
            char shown[41] = {};
            void* xlt = nullptr;
            if (!blank && DbiOpenFieldXlt(nullptr, nullptr, &fs[i - 1], nullptr, nullptr, &text,
                                          nullptr, &xlt) == 0) {
                DbiTranslateField(xlt, value.data(), shown);
                DbiCloseFieldXlt(xlt);
            }
            row.push_back(shown);
        }
        out.push_back(row);
    }
    return out;
}

inline std::vector<Row> AllRows(CursorObj* c) {
    EXPECT_EQ(DbiSetToBegin(c), 0);
    return RowsFrom(c);
}

inline BATTblDesc Side(DbObj* db, const char* name, const char* type = "") {
    BATTblDesc d{};
    d.database = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(db));
    std::strncpy(d.tableName, name, sizeof d.tableName - 1);
    std::strncpy(d.tableType, type, sizeof d.tableType - 1);
    return d;
}

inline const std::vector<Row> kPeople = {
    {"Ada", "36", "12/10/1815", "1.5"},
    {"Brendan", "7", "", "-2.25"},
    {"", "12", "1/1/2000", ""},
};

// Tables of (NAME alpha 10, N long, BORN date, AMT number), filled with logical values as text.
class RowTables : public DesktopDb {
protected:
    void SetUp() override {
        DesktopDb::SetUp();
        ASSERT_EQ(DbiGetDateFormat(&saved_), 0);
        FMTDate fourDigits{{'/'}, 0, 1, 0, 0, 0};
        ASSERT_EQ(DbiSetDateFormat(&fourDigits), 0);
    }
    void TearDown() override {
        DbiSetDateFormat(&saved_);
        DesktopDb::TearDown();
    }
    std::vector<FLDDesc> People() {
        return {Field("NAME", FLD_ZSTRING, 10), Field("N", FLD_INT32), Field("BORN", FLD_DATE),
                Field("AMT", FLD_FLOAT)};
    }
    CursorObj* Filled(const char* name, std::vector<FLDDesc> fields, const std::vector<Row>& rows,
                      std::vector<IDXDesc> xs = {}, const char* ld = nullptr) {
        CRTblDesc c{};
        std::strncpy(c.tableName, name, sizeof c.tableName - 1);
        c.fieldCount = static_cast<std::uint16_t>(fields.size());
        c.fields = fields.data();
        c.indexCount = static_cast<std::uint16_t>(xs.size());
        c.indexes = xs.data();
        FLDDesc option = Field("LANGDRIVER", FLD_ZSTRING);
        char ldName[DBI_NAME_LEN] = {};
        if (ld) {
            std::strncpy(ldName, ld, sizeof ldName - 1);
            option.length = static_cast<std::uint16_t>(std::strlen(ld) + 1);
            c.optParamCount = 1;
            c.optParamDescs = &option;
            c.optParamData = ldName;
        }
        EXPECT_EQ(DbiCreateTable(db_, 1, &c), 0) << name;
        CursorObj* cur = OpenOk(name, XLT_LOGICAL);
        for (const Row& r : rows) EXPECT_EQ(Insert(cur, r), 0);
        EXPECT_EQ(DbiSetToBegin(cur), 0);
        return cur;
    }
    // One record from texts, each translated into its field's logical form.
    static DBIResult Insert(CursorObj* c, const Row& r) {
        CURProps p{};
        DbiGetCursorProps(c, &p);
        std::vector<FLDDesc> fs(p.fieldCount);
        DbiGetFieldDescs(c, fs.data());
        std::vector<std::uint8_t> rec(p.recordSize), value(64);
        DbiInitRecord(c, rec.data());
        const FLDDesc text = Field("T", FLD_ZSTRING, 40);
        for (std::size_t i = 0; i < r.size() && i < fs.size(); ++i) {
            if (r[i].empty()) continue;
            void* xlt = nullptr;
            EXPECT_EQ(
                DbiOpenFieldXlt(nullptr, nullptr, &text, nullptr, nullptr, &fs[i], nullptr, &xlt),
                0);
            char in[41] = {};
            std::strncpy(in, r[i].c_str(), 40);
            DbiTranslateField(xlt, in, value.data());
            DbiCloseFieldXlt(xlt);
            DbiPutField(c, static_cast<std::uint16_t>(i + 1), rec.data(), value.data());
        }
        return DbiInsertRecord(c, 0, rec.data());
    }
    std::vector<FLDDesc> Physical(CursorObj* c) {
        CURProps p{};
        EXPECT_EQ(DbiGetCursorProps(c, &p), 0);
        std::vector<FLDDesc> fs(p.fieldCount);
        EXPECT_EQ(DbiSetProp(c, 0x50005, XLT_PHYSICAL), 0);
        EXPECT_EQ(DbiGetFieldDescs(c, fs.data()), 0);
        EXPECT_EQ(DbiSetProp(c, 0x50005, XLT_LOGICAL), 0);
        return fs;
    }
    FMTDate saved_{};
};
