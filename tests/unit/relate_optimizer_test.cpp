// The query optimizer on a fixed table: which conditions the root's tags
// answer, and for each kind of condition the walk with the optimizer gives
// the combinations that evaluating the query on every combination gives.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "r4log.h"
#include "relate_fixture.h"

namespace {

struct Optimizer : RelateFixture {
    DATA4 *m = nullptr, *b = nullptr;

    void SetUp() override
    {
        RelateFixture::SetUp();
        const char *names[] = {"SMITH", "SMITHERS", "SM", "\304BLE", "BROWN", "ZED", "", "CD", "CDX", "AB"};
        std::vector<Row> rows;
        for (int i = 0; i < 200; ++i) {
            std::string due = i % 7 == 0 ? std::string() : "202001" + std::to_string(10 + i % 20);
            char key[4];
            snprintf(key, sizeof key, "K%02d", i % 6);
            rows.push_back({{names[i % 10], i % 9 == 0 ? std::string() : std::to_string(i % 100),
                             std::to_string(i % 12), due, key},
                            i % 13 == 0});
        }
        m = make("M.DBF",
                 {{"NAME", 'C', 8, 0}, {"AGE", 'N', 5, 1}, {"CODE", 'N', 4, 0}, {"DUE", 'D', 8, 0},
                  {"MKEY", 'C', 3, 0}},
                 {{"NAME", "NAME", nullptr, 0, 0},
                  {"AGE", "AGE", nullptr, 0, 0},
                  {"CODE", "CODE", nullptr, 0, 0},
                  {"DUE", "DUE", nullptr, 0, 0},
                  {"UCODE", "CODE*3", nullptr, ret4unique_continue, 0},
                  {"DNAME", "UPPER(NAME)", nullptr, 0, ret4descending},
                  {"FAGE", "AGE*2", "CODE > 2", 0, 0},
                  {"TNAME", "TRIM(NAME)", nullptr, 0, 0}},
                 rows);
        b = make("B.DBF", {{"BKEY", 'C', 3, 0}, {"Y", 'N', 3, 0}}, {{"BKEY", "BKEY", nullptr, 0, 0}},
                 {{{"K00", "1"}}, {{"K01", "2"}}, {{"K02", "1"}}, {{"K03", "3"}}, {{"K04", "1"}}});
        ASSERT_TRUE(m != nullptr && b != nullptr);
    }

    RELATE4 *relation(const char *query)
    {
        RELATE4 *root = relate4init(m);
        relate4create_slave(root, b, "MKEY", d4tag(b, "BKEY"));
        if (query != nullptr)
            relate4query_set(root, query);
        return root;
    }

    std::vector<Combo> brute_force(const char *query)
    {
        EXPR4 *e = expr4parse(m, query);
        EXPECT_NE(e, nullptr);
        RELATE4 *root = relation(nullptr);
        std::vector<Combo> out;
        for (int16_t rc = relate4top(root); rc == 0; rc = relate4skip(root, 1))
            if (expr4true(e) > 0)
                out.push_back(combo({m, b}));
        relate4free(root, 0);
        expr4free(e);
        return out;
    }
};

struct Case {
    const char *query;
    int bitmap;    // 1: the root's bit array is built, 0: not
    int answered;  // conjuncts the array answers completely
};

// Every kind of condition, with the expected use of the tags.
TEST_F(Optimizer, EveryKindOfConditionGivesTheEvaluatedAnswer)
{
    const Case cases[] = {
        {"NAME = 'SMITH' .AND. AGE > 30", 1, 2},
        {"AGE > 10 .AND. AGE < 5", 1, 2},
        {"AGE >= 10 .AND. AGE <= 10", 1, 2},
        {"NAME = 'AB' .OR. NAME # 'CD'", 1, 1},
        {"AGE > 5", 1, 1},
        // A conjunct whose .OR. or .AND. is only partly a tag condition is
        // tested record by record.
        {"AGE > 30 .AND. (B->Y = 1 .OR. 'SMITH' = NAME)", 1, 1},
        {"AGE > 30 .AND. (B->Y = 1 .AND. 'SM' = NAME)", 1, 1},
        {"(B->Y = 1 .AND. 'SM' = NAME)", 1, 1},
        {"CODE = 4 .OR. (B->Y = 1 .AND. 'SM' = NAME)", 1, 0},
        // The constant first: the operator mirrored.
        {"30 < AGE", 1, 1},
        {"30 >= AGE .AND. 'SM' < NAME", 1, 2},
        {"'SMITH' > NAME", 1, 1},
        {"5 <> CODE", 1, 1},
        // Tags the optimizer leaves alone: unique, descending, filtered,
        // trimming; dates (a blank date keys after every date).
        {"CODE*3 = 6", 0, 0},
        {"UPPER(NAME) = 'SM'", 0, 0},
        {"AGE*2 > 10", 0, 0},
        {"TRIM(NAME) = 'SMITH'", 0, 0},
        {"DUE = CTOD('')", 0, 0},
        {"DUE < STOD('20200115')", 0, 0},
        {"DUE > STOD('20200115')", 0, 0},
        // Collation and constants of different lengths.
        {"NAME >= '\xC4' .AND. NAME < 'B'", 1, 2},
        {"NAME = 'SM' .AND. NAME = 'SMITH'", 1, 2},
        {"NAME = 'SM' .AND. NAME < 'SMITH'", 1, 2},
        {"NAME > 'SM' .AND. NAME <= 'SMITH'", 1, 2},
        // A constant longer than the key.
        {"NAME < 'SMITHERSX'", 0, 0},
        {"NAME = 'SMITHERSX' .AND. AGE > 3", 1, 1},
        // Several ranges in one leaf.
        {"AGE < 90 .OR. AGE = 95", 1, 1},
        {"AGE < 20 .OR. AGE > 80 .OR. AGE = 50", 1, 1},
        {"CODE # 3 .AND. CODE < 8 .AND. CODE # 5", 1, 3},
        {"(CODE < 3 .OR. CODE > 9) .AND. CODE # 11", 1, 2},
        {"AGE # 10 .OR. AGE # 20", 1, 1},
        {".NOT. AGE > 30", 0, 0},
        // Numbers whose keys stand for exactly their values only.
        {"AGE < 0.30000000000000004", 0, 0},
        {"AGE = 0.3 .OR. AGE = 1.1", 1, 1},
        {"AGE*3 > 0.9", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        const std::vector<Combo> expect = brute_force(c.query);
        RELATE4 *root = relation(c.query);
        EXPECT_EQ(walk(root, {m, b}, false), expect);
        RELATION4 *r = root->relation;
        EXPECT_EQ(root->set.flags != nullptr ? 1 : 0, c.bitmap);
        int answered = 0;
        for (int16_t i = 0; r->log.info_report != nullptr && i < r->log.expr->info_n; ++i)
            answered += r->log.info_report[i].answered;
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(r->bitmaps_freed, c.bitmap ? 0 : 1);
        relate4free(root, 0);
        EXPECT_EQ(vesk.error_code, 0);
    }
}

// The conjunct on the master is tested first and the slave is read only for
// the master records that pass it.
TEST_F(Optimizer, SlavesAreReadOnlyWhenAConjunctNeedsThem)
{
    const char *q = "B->Y = 1 .AND. AGE > 90";
    const std::vector<Combo> expect = brute_force(q);
    int32_t passing = 0;
    for (int16_t rc = d4top(m); rc == 0; rc = d4skip(m, 1))
        passing += f4double(d4field(m, "AGE")) > 90 ? 1 : 0;
    for (int16_t off = 0; off < 2; ++off) {
        vesk.bitmap_disable = off;
        RELATE4 *root = relation(q);
        const uint32_t before = b->records_read;
        EXPECT_EQ(walk(root, {m, b}, false), expect);
        EXPECT_LE(static_cast<int32_t>(b->records_read - before), passing);
        relate4free(root, 0);
    }
    vesk.bitmap_disable = 0;
}

// A range over most of the tag is marked by walking the keys outside it;
// the array then reads inverted.
TEST_F(Optimizer, ALargeRangeIsMarkedFromTheShorterSide)
{
    for (const char *q : {"AGE > 5", "AGE < 90", "AGE >= 3 .AND. AGE <= 97"}) {
        SCOPED_TRACE(q);
        const std::vector<Combo> expect = brute_force(q);
        RELATE4 *root = relation(q);
        EXPECT_EQ(walk(root, {m, b}, false), expect);
        ASSERT_NE(root->set.flags, nullptr);
        EXPECT_EQ(root->set.is_flip, 1);
        relate4free(root, 0);
    }
}

// A failure after the conditions were taken apart -- a bit array that
// cannot be had, at any point of the tree -- leaves no array and every
// conjunct tested: the answer stays the same.
TEST_F(Optimizer, AnyFailureWhileBuildingTheArrayTestsEveryConjunct)
{
    const char *queries[] = {"AGE < 90 .OR. AGE = 95", "NAME = 'SMITH' .AND. (AGE > 30 .OR. CODE = 3)",
                             "CODE # 3 .AND. CODE < 8 .AND. NAME > 'B'"};
    for (const char *q : queries) {
        SCOPED_TRACE(q);
        const std::vector<Combo> expect = brute_force(q);
        int failures = 0;
        for (int32_t k = 1; k <= 8; ++k) {
            SCOPED_TRACE("failing allocation " + std::to_string(k));
            RELATE4 *root = relation(q);
            // The conjunct lists come first: one per conjunct.
            const int16_t conjuncts = strstr(q, "AND") != nullptr ? (strstr(q, "CODE #") ? 3 : 2) : 1;
            r4fail_countdown = k + conjuncts;
            const std::vector<Combo> got = walk(root, {m, b}, false);
            const bool failed = r4fail_countdown == 0;
            r4fail_countdown = 0;
            EXPECT_EQ(got, expect);
            if (failed) {
                ++failures;
                EXPECT_EQ(root->set.flags, nullptr);
                EXPECT_EQ(root->relation->bitmaps_freed, 1);
            }
            EXPECT_EQ(vesk.error_code, 0);
            relate4free(root, 0);
        }
        EXPECT_GT(failures, 0);
    }
}

// Conjunct lists that cannot be allocated fail the walk's start.
TEST_F(Optimizer, ConjunctListsThatCannotBeHadFailTheStart)
{
    RELATE4 *root = relation("AGE > 3 .AND. B->Y = 1");
    r4fail_countdown = 2;
    EXPECT_EQ(relate4top(root), -1);
    r4fail_countdown = 0;
    EXPECT_EQ(vesk.error_code, err4memory);
    e4set(&vesk, 0);
    EXPECT_EQ(root->relation->log.expr, nullptr);
    EXPECT_EQ(relate4top(root), 0);
    relate4free(root, 0);
}

// The conjunct that needs the fewest tables is tested first, whatever its
// size; reordering moves sub-expressions of any length.
TEST_F(Optimizer, ConjunctsAreReorderedByTheTablesTheyNeed)
{
    std::string big = "(AGE";
    for (int i = 0; i < 30; ++i)
        big += "+1";
    big += " > 40)";
    const std::string q = "B->Y = 1 .AND. " + big + " .AND. B->Y < 3";
    const std::vector<Combo> expect = brute_force(q.c_str());
    RELATE4 *root = relation(q.c_str());
    EXPECT_EQ(walk(root, {m, b}, false), expect);
    L4LOGICAL *log = &root->relation->log;
    const int16_t last = static_cast<int16_t>(log->expr->info_n - 2);
    // The root-only conjunct now ends the query (it is tested first).
    EXPECT_EQ(log->expr->info[last].num_entries, 63);
    EXPECT_EQ(log->info_report[last].data_list->pointers_used, 1);
    // Positions that do not name two separate sub-expressions are refused.
    EXPECT_EQ(log4swap_entries(log, last, static_cast<int16_t>(last - 1)), err4parameter);
    e4set(&vesk, 0);
    EXPECT_EQ(log4swap_entries(log, 0, 5000), err4parameter);
    e4set(&vesk, 0);
    relate4free(root, 0);
}

// A slave whose failed look-up stops the walk must meet every root record:
// no bit array, before or after the walk started.
TEST_F(Optimizer, AStoppingLookupKeepsEveryRootRecord)
{
    vesk.relate_error = 0;
    for (int when = 0; when < 2; ++when) {
        RELATE4 *root = relate4init(m);
        RELATE4 *slave = relate4create_slave(root, b, "MKEY", d4tag(b, "BKEY"));
        relate4query_set(root, "AGE > 90");
        if (when == 0)
            relate4error_action(slave, relate4terminate);
        int16_t rc = relate4top(root);
        if (when == 1) {
            EXPECT_NE(root->set.flags, nullptr);
            relate4error_action(slave, relate4terminate);
            EXPECT_EQ(root->set.flags, nullptr);
        }
        while (rc == 0)
            rc = relate4skip(root, 1);
        EXPECT_EQ(rc, ret4terminate);  // K05 has no B record
        EXPECT_EQ(root->set.flags, nullptr);
        relate4free(root, 0);
    }
}

// Records appended after the array was built are tested by evaluation.
TEST_F(Optimizer, RecordsAppendedDuringTheWalkAreTested)
{
    RELATE4 *root = relation("AGE = 77");
    ASSERT_EQ(relate4skip_enable(root, 1), 0);
    ASSERT_EQ(relate4top(root), 0);
    ASSERT_NE(root->set.flags, nullptr);
    ASSERT_EQ(d4append_start(m, 0), 0);
    f4assign(d4field(m, "NAME"), "NEW");
    f4assign(d4field(m, "AGE"), "77");
    f4assign(d4field(m, "MKEY"), "K01");
    ASSERT_EQ(d4append(m), 0);
    const int32_t added = d4recno(m);
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order ? "in tag order" : "in record order");
        // The walk that started before the record came tests it.
        d4tag_select(m, order ? d4tag(m, "AGE") : nullptr);
        root->relation->relate.data_tag = d4tag_selected(m);
        std::vector<Combo> got = walk(root, {m, b}, false);
        EXPECT_EQ(std::count_if(got.begin(), got.end(), [&](const Combo &c) { return c[0] == added; }), 1);
        std::vector<Combo> back = walk(root, {m, b}, true);
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, got);
    }
    relate4free(root, 0);
}

}  // namespace
