// Relation tests: tables built from rows, and walks of a relation recorded
// as the record number each table stands on (0 for a blank record).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d4all.h"
#include "q5capture.h"
#include "q5test.h"

struct RelateFixture : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
    }
    void TearDown() override
    {
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }

    struct Row {
        std::vector<std::string> values;  // one per field, in field order
        bool deleted = false;
    };

    // A table with a production index of `tags` (may be empty) holding `rows`.
    DATA4 *make(const char *name, const std::vector<FIELD4INFO> &fields, const std::vector<TAG4INFO> &tags,
                const std::vector<Row> &rows)
    {
        std::vector<FIELD4INFO> f = fields;
        f.push_back({nullptr, 0, 0, 0});
        std::vector<TAG4INFO> t = tags;
        t.push_back({nullptr, nullptr, nullptr, 0, 0});
        DATA4 *d = d4create(&vesk, name, f.data(), tags.empty() ? nullptr : t.data());
        if (d == nullptr)
            return nullptr;
        for (const Row &row : rows) {
            if (d4append_start(d, 0) != 0)
                return nullptr;
            for (size_t i = 0; i < row.values.size(); ++i)
                f4assign(d4field_j(d, static_cast<int16_t>(i + 1)), row.values[i].c_str());
            if (row.deleted)
                d4delete(d);
            if (d4append(d) != 0)
                return nullptr;
        }
        return d;
    }

    static int32_t on(DATA4 *d)
    {
        return d4eof(d) || d4bof(d) || d4recno(d) < 1 ? 0 : d4recno(d);
    }

    using Combo = std::vector<int32_t>;

    static Combo combo(const std::vector<DATA4 *> &tables)
    {
        Combo c;
        for (DATA4 *d : tables)
            c.push_back(on(d));
        return c;
    }

    // Every combination from relate4top on, or from relate4bottom back;
    // `last` receives the code that ended the walk.
    static std::vector<Combo> walk(RELATE4 *r, const std::vector<DATA4 *> &tables, bool backward,
                                   int16_t *last = nullptr, size_t limit = 100000)
    {
        std::vector<Combo> out;
        int16_t rc = backward ? relate4bottom(r) : relate4top(r);
        while (rc == 0 && out.size() < limit) {
            out.push_back(combo(tables));
            rc = relate4skip(r, backward ? -1 : 1);
        }
        if (last != nullptr)
            *last = rc;
        return out;
    }
};
