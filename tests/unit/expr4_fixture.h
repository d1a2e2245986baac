// A small table with fields of every type for the expression tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "d4all.h"
#include "q5capture.h"
#include "q5test.h"

// Sets up a table with one known record for the expression tests. SetUp initialises vesk first,
// then creates the table and appends the record, because defaults() writes straight into the
// record's bytes. Tests change single fields with set() and go back to the starting values with
// defaults(). TearDown clears any standing error before it releases what hangs on vesk.
inline const FIELD4INFO expr4_people_fields[] = {
    {"NAME", 'C', 10, 0},   {"CITY", 'C', 15, 0},    {"LAST", 'C', 15, 0},  {"FIRST", 'C', 10, 0},
    {"AGE", 'N', 3, 0},     {"AMOUNT", 'N', 8, 2},   {"RATE", 'F', 6, 2},   {"BORN", 'D', 8, 0},
    {"DUE", 'D', 8, 0},     {"MARRIED", 'L', 1, 0},  {"FLAG", 'L', 1, 0},   {"NOTES", 'M', 10, 0},
    {"SHORT", 'N', 5, 0},   {"X", 'N', 1, 0},        {"CODE", 'C', 4, 0},   {nullptr, 0, 0, 0},
};

struct ExprTable : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    DATA4 *d4 = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        d4 = d4create(&vesk, "people", expr4_people_fields, nullptr);
        ASSERT_NE(d4, nullptr);
        ASSERT_EQ(d4append_blank(d4), 0);
        defaults();
    }
    void TearDown() override
    {
        e4set(&vesk, 0);
        expr4calc_reset(&vesk);
        d4init_undo(&vesk);
    }

    // Writes a field's bytes as a record holds them: text left-justified,
    // numbers right-justified, both blank-padded.
    void set(const char *name, const std::string &value)
    {
        FIELD4 *f = d4field(d4, name);
        ASSERT_NE(f, nullptr) << name;
        std::string bytes(f->len, ' ');
        // Longer values are cut to the field: "20001" in the four-byte CODE is stored as "2000".
        const size_t n = value.size() < f->len ? value.size() : f->len;
        // Numbers end at the right edge, so "42" in the three-byte AGE becomes " 42".
        if (f->type == 'N' || f->type == 'F')
            bytes.replace(f->len - n, n, value.substr(0, n));
        else
            bytes.replace(0, n, value.substr(0, n));
        // Writes exactly the field's length without a terminator, since another field may follow
        // directly.
        memcpy(f4ptr(f), bytes.data(), f->len);
    }
    void defaults()
    {
        set("NAME", "Smith");
        set("CITY", "Boston");
        set("LAST", "Miller");
        set("FIRST", "Anna");
        set("AGE", "42");
        set("AMOUNT", "123.45");
        set("RATE", "1.50");
        set("BORN", "19950704");
        set("DUE", "");
        set("MARRIED", "T");
        set("FLAG", "F");
        set("SHORT", "-7");
        set("X", "1");
        set("CODE", "2000");
    }
    std::string record() const { return std::string(d4->record, d4->record_width); }
};

// Returned as a double to compare directly with expr4double.
inline double day_number(const char *ccyymmdd) { return static_cast<double>(date4long(ccyymmdd)); }
