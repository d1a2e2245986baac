// Relation trees and their walks: relation types, error actions, match
// lengths, record-number links, nested and sibling scan slaves, moving both
// ways, the query, the sort with its temporary file, changing and freeing.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "relate_fixture.h"

namespace {

using Relate = RelateFixture;

// M: MKEY C(3), MNUM N(3,0); S: SKEY C(3) tagged, SNUM N(7,2) tagged.
struct Tables {
    // Several tests assert both pointers before use, so a table that could not be made stops the
    // test there.
    DATA4 *m, *s;
};

// The rows are given as text in field order. S carries a character tag and a numeric tag, so one
// table serves links by key and links by value.
Tables make_ms(Relate &t, const std::vector<RelateFixture::Row> &mrows,
               const std::vector<RelateFixture::Row> &srows)
{
    // MNUM has no decimals while SNUM has two, so equal numbers differ as text, such as 5 and
    // 5.00. The tag is built but not selected, so a walk of M runs in record order unless the test
    // selects it.
    DATA4 *m = t.make("M.DBF", {{"MKEY", 'C', 3, 0}, {"MNUM", 'N', 3, 0}},
                      {{"MKEY", "MKEY", nullptr, 0, 0}}, mrows);
    DATA4 *s = t.make("S.DBF", {{"SKEY", 'C', 3, 0}, {"SNUM", 'N', 7, 2}},
                      {{"SKEY", "SKEY", nullptr, 0, 0}, {"SNUM", "SNUM", nullptr, 0, 0}}, srows);
    return {m, s};
}

// No walk is started here: d4go places the master by hand and relate4do then places the slave, so
// the return codes of relate4do can be compared one master record at a time.
TEST_F(Relate, ExactApproxAndErrorActionsPositionTheSlave)
{
    // S's SKEY tag: AB(1) AD(2) AF(3).
    Tables t = make_ms(*this, {{{"AD ", "1"}}, {{"AC ", "2"}}, {{"AG ", "3"}}},
                       {{{"AB ", "1"}}, {{"AD ", "2"}}, {{"AF ", "3"}}});
    ASSERT_TRUE(t.m && t.s);
    // AC lies between AB and AD, so an exact look-up fails while approx takes the next higher key,
    // AD in record 2. AG lies past the last key AF, so approx has nothing to take either and the
    // slave is blank.
    struct Case {
        int16_t type, action, relate_error;
        std::vector<int32_t> recs;   // S for M1..M3 (0: blank)
        std::vector<int16_t> codes;  // relate4do for M1..M3
    } cases[] = {
        {relate4exact, relate4blank, 1, {2, 0, 0}, {0, 0, 0}},
        {relate4approx, relate4blank, 1, {2, 2, 0}, {0, 0, 0}},
        {relate4exact, relate4terminate, 0, {2, 0, 0}, {0, ret4terminate, ret4terminate}},
        {relate4exact, relate4terminate, 1, {2, 0, 0}, {0, err4slave_missing, err4slave_missing}},
        {relate4exact, relate4skip_rec, 0, {2, 0, 0}, {0, ret4terminate, ret4terminate}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.action));
        // With the terminate action this setting picks the outcome of a failed look-up: 0 gives
        // the plain code ret4terminate, 1 gives err4slave_missing and a reported message.
        vesk.relate_error = c.relate_error;
        RELATE4 *root = relate4init(t.m);
        RELATE4 *rs = relate4create_slave(root, t.s, "MKEY", d4tag(t.s, "SKEY"));
        ASSERT_NE(rs, nullptr);
        // Both setters return the value they replace, which shows that a new relation starts as
        // exact with the blank action.
        EXPECT_EQ(relate4type(rs, c.type), relate4exact);
        EXPECT_EQ(relate4error_action(rs, c.action), relate4blank);
        std::vector<int16_t> codes;
        std::vector<int32_t> recs;
        for (int32_t r = 1; r <= 3; ++r) {
            d4go(t.m, r);
            codes.push_back(relate4do(root));
            recs.push_back(on(t.s));
            // The error is cleared after each master record, so the failure at M2 cannot carry
            // over into the result for M3.
            e4set(&vesk, 0);
        }
        EXPECT_EQ(codes, c.codes);
        // The slave's record is compared just for the blank action; for the others the return code
        // is what counts.
        if (c.action == relate4blank) {
            EXPECT_EQ(recs, c.recs);
        }
        if (c.relate_error && c.action == relate4terminate) {
            ASSERT_GE(capture.count(), 1u);
            EXPECT_NE(capture.last().text.find("S"), std::string::npos);
        }
        relate4free(root, 0);
        // Messages are dropped between cases, so the count above belongs to the current case
        // alone.
        capture.messages().clear();
    }
}

TEST_F(Relate, BlankAndSkipActionsInAWalk)
{
    // M1 matches S record 2, M2 matches nothing, and M3 matches the two AB records 1 and 3.
    Tables t = make_ms(*this, {{{"AD ", "1"}}, {{"AC ", "2"}}, {{"AB ", "3"}}},
                       {{{"AB ", "1"}}, {{"AD ", "2"}}, {{"AB ", "3"}}});
    ASSERT_TRUE(t.m && t.s);
    RELATE4 *root = relate4init(t.m);
    RELATE4 *rs = relate4create_slave(root, t.s, "MKEY", d4tag(t.s, "SKEY"));
    relate4type(rs, relate4scan);
    // Equal keys stand newest first in a tag built by appending.
    EXPECT_EQ(walk(root, {t.m, t.s}, false), (std::vector<Combo>{{1, 2}, {2, 0}, {3, 3}, {3, 1}}));
    // The action is changed after a walk was built, so relate4changed must drop that walk before
    // the next one. M2, delivered above with a blank slave, then disappears from the result.
    relate4error_action(rs, relate4skip_rec);
    relate4changed(root);
    EXPECT_EQ(walk(root, {t.m, t.s}, false), (std::vector<Combo>{{1, 2}, {3, 3}, {3, 1}}));
    // The backward walk is the exact reverse of the forward one, inside a scan as well: M3 gives
    // S1 before S3.
    EXPECT_EQ(walk(root, {t.m, t.s}, true), (std::vector<Combo>{{3, 1}, {3, 3}, {1, 2}}));
    relate4free(root, 0);
}

TEST_F(Relate, MatchLengthComparesLeadingBytesAndNeverExceedsTheTagKey)
{
    // The master key has 5 bytes and S's tag has 3, so the expression is longer than the keys it
    // is compared with.
    DATA4 *m = make("K.DBF", {{"MKEY", 'C', 5, 0}}, {}, {{{"ABXYZ"}}, {{"ACQQQ"}}});
    // M stays empty and takes no part; K is the master here and make_ms is called for S.
    Tables t = make_ms(*this, {}, {{{"ABC", "1"}}, {{"ACD", "2"}}, {{"ABD", "0"}}});
    ASSERT_TRUE(m && t.s);
    RELATE4 *root = relate4init(m);
    RELATE4 *rs = relate4create_slave(root, t.s, "MKEY", d4tag(t.s, "SKEY"));
    ASSERT_NE(rs, nullptr);
    // The whole key is the tag's 3 bytes, not the expression's 5; the length
    // in force is returned.
    EXPECT_EQ(relate4match_len(rs, -1), 3);
    // The field holds the resolved length 3, not the -1 that was passed in. At 3 bytes ABX and ACQ
    // equal none of ABC, ACD and ABD.
    EXPECT_EQ(rs->match_len, 3);
    EXPECT_EQ(walk(root, {m, t.s}, false), (std::vector<Combo>{{1, 0}, {2, 0}}));
    EXPECT_EQ(relate4match_len(rs, 2), 2);
    relate4type(rs, relate4scan);
    // With 2 bytes, AB matches records 1 (ABC) and 3 (ABD), and AC matches record 2 (ACD).
    EXPECT_EQ(walk(root, {m, t.s}, false), (std::vector<Combo>{{1, 1}, {1, 3}, {2, 2}}));
    // Back to the full length after a short one: the kept key grows with it.
    EXPECT_EQ(relate4match_len(rs, 0), 3);
    EXPECT_EQ(walk(root, {m, t.s}, false), (std::vector<Combo>{{1, 0}, {2, 0}}));
    // A length above the tag's key size is cut down to it, so 9 becomes 3.
    EXPECT_EQ(relate4match_len(rs, 9), 3);
    // A partial length only on character tags.
    RELATE4 *rn = relate4create_slave(root, t.s, "VAL(MKEY)", nullptr);
    ASSERT_NE(rn, nullptr);
    relate4free(root, 0);

    DATA4 *n = make("N.DBF", {{"NNUM", 'N', 7, 2}}, {}, {{{"1"}}});
    root = relate4init(n);
    rs = relate4create_slave(root, t.s, "NNUM", d4tag(t.s, "SNUM"));
    ASSERT_NE(rs, nullptr);
    // SNUM is a numeric tag, so a length of 3 is refused with -1.
    EXPECT_EQ(relate4match_len(rs, 3), -1);
    relate4free(root, 0);
}

TEST_F(Relate, ATagOfAnotherTypeIsARelationError)
{
    Tables t = make_ms(*this, {{{"AB ", "1"}}}, {});
    RELATE4 *root = relate4init(t.m);
    vesk.relate_error = 0;
    // Both sides are numbers, yet a computed number does not fit a tag built on a numeric field.
    // The relation is refused under either setting of relate_error, which decides just whether an
    // error code is set as well.
    EXPECT_EQ(relate4create_slave(root, t.s, "MNUM + 1", d4tag(t.s, "SNUM")), nullptr);
    EXPECT_EQ(e4code(&vesk), 0);
    vesk.relate_error = 1;
    EXPECT_EQ(relate4create_slave(root, t.s, "MNUM + 1", d4tag(t.s, "SNUM")), nullptr);
    EXPECT_EQ(e4code(&vesk), err4relate);
    e4set(&vesk, 0);
    // The plain field is accepted although its width and decimals differ from those of SNUM.
    EXPECT_NE(relate4create_slave(root, t.s, "MNUM", d4tag(t.s, "SNUM")), nullptr);
    relate4free(root, 0);
}

// Numbers written with other decimals are the same key values: an exact
// look-up and a scan on a numeric tag compare values, not key bytes.
TEST_F(Relate, NumericTagsMatchByValue)
{
    // By value, S holds zero in records 1, 3 and 5 and five in records 2 and 4. M's third row has
    // 7, which S lacks.
    Tables t = make_ms(*this, {{{"A  ", "0"}}, {{"B  ", "5"}}, {{"C  ", "7"}}},
                       {{{"X  ", "0.00"}}, {{"Y  ", "5.00"}}, {{"Z  ", "0"}}, {{"W  ", "5.0"}}, {{"V  ", ".00"}}});
    ASSERT_TRUE(t.m && t.s);
    // Record 3's zero as another writer keys it: the same value with another
    // exponent byte.
    TAG4 *snum = d4tag(t.s, "SNUM");
    // Record 3 is made current before its key is taken out of the tag and put back under the same
    // record number.
    ASSERT_EQ(d4go(t.s, 3), 0);
    ASSERT_EQ(t4remove_calc(snum, 3), 0);
    // The bytes not listed are zero by the initialisation rules of the language, so the whole
    // array is defined.
    unsigned char zero[12] = {0x35, 0x01};
    ASSERT_EQ(t4add(snum, reinterpret_cast<const char *>(zero), 3), 0);
    RELATE4 *root = relate4init(t.m);
    RELATE4 *rs = relate4create_slave(root, t.s, "MNUM", snum);
    ASSERT_NE(rs, nullptr);
    relate4type(rs, relate4scan);
    // Equal keys come newest first. Record 3 was put back last, so it leads the zeros, followed by
    // 5 and 1; the fives come as 4, then 2.
    EXPECT_EQ(walk(root, {t.m, t.s}, false), (std::vector<Combo>{{1, 3}, {1, 5}, {1, 1}, {2, 4}, {2, 2}, {3, 0}}));
    EXPECT_EQ(walk(root, {t.m, t.s}, true), (std::vector<Combo>{{3, 0}, {2, 2}, {2, 4}, {1, 1}, {1, 5}, {1, 3}}));
    relate4free(root, 0);
}

// A record-number link outside 1 to the record count is a failed look-up:
// the slave is never read at record 0 or below, and nothing is reported.
TEST_F(Relate, RecordNumberLinksOutsideTheFileAreFailedLookups)
{
    // The decimal place allows 2.9, which links to record 2: the fraction is cut off, not rounded.
    // The value 4 is the first one past S's three records.
    DATA4 *m = make("M.DBF", {{"MREC", 'N', 12, 1}}, {},
                    {{{""}}, {{"0"}}, {{"-3"}}, {{"2.9"}}, {{"4"}}, {{"99999"}}, {{"1"}}});
    DATA4 *s = make("S.DBF", {{"SNAME", 'C', 3, 0}}, {}, {{{"ONE"}}, {{"TWO"}}, {{"SIX"}}});
    ASSERT_TRUE(m && s);
    // This is set before the walks so that the check at the end can show that they leave it as it
    // was.
    vesk.go_error = 1;
    struct Case {
        int16_t type, action;
        std::vector<Combo> want;
    } cases[] = {
        {relate4exact, relate4blank, {{1, 0}, {2, 0}, {3, 0}, {4, 2}, {5, 0}, {6, 0}, {7, 1}}},
        {relate4exact, relate4skip_rec, {{4, 2}, {7, 1}}},
        {relate4approx, relate4skip_rec, {{1, 0}, {2, 0}, {3, 0}, {4, 2}, {5, 0}, {6, 0}, {7, 1}}},
    };
    // Compare the last two cases: skip_rec drops the failed masters under exact, but under approx
    // they stay with a blank slave, so the error action has no effect there.
    for (const Case &c : cases) {
        RELATE4 *root = relate4init(m);
        RELATE4 *rs = relate4create_slave(root, s, "MREC", nullptr);
        ASSERT_NE(rs, nullptr);
        relate4type(rs, c.type);
        relate4error_action(rs, c.action);
        EXPECT_EQ(walk(root, {m, s}, false), c.want);
        std::vector<Combo> back = walk(root, {m, s}, true);
        // Reversing the backward walk lets both directions be compared with the same expected
        // list.
        std::reverse(back.begin(), back.end());
        EXPECT_EQ(back, c.want);
        // Records 1 to 3 hold the blank, the zero and the negative number, the links below the
        // first record.
        for (int32_t r = 1; r <= 3; ++r) {
            d4go(m, r);
            // Called directly, relate4do has no walk in which to move on to another master, so a
            // failed exact look-up under skip_rec comes back as an error code.
            EXPECT_EQ(relate4do(root), c.action == relate4blank || c.type == relate4approx ? 0 : err4slave_missing);
            e4set(&vesk, 0);
            if (c.action == relate4blank || c.type == relate4approx) {
                EXPECT_TRUE(d4eof(s));
                // The record buffer is 4 bytes, the deletion mark and the three of SNAME, and a
                // blank slave has spaces in all of them.
                EXPECT_EQ(std::string(d4record(s), 4), "    ");
            }
        }
        relate4free(root, 0);
        capture.messages().clear();
    }
    EXPECT_EQ(vesk.go_error, 1);
    EXPECT_EQ(e4code(&vesk), 0);
}

// Two scan slaves of one master each deliver their records: first every
// record of the first (the second blank), then every record of the second
// (the first blank); a nested exact slave follows its scan slave.
TEST_F(Relate, SeveralScanSlavesOfOneMasterEachDeliver)
{
    DATA4 *m = make("M.DBF", {{"K", 'C', 1, 0}}, {}, {{{"A"}}, {{"B"}}, {{"C"}}});
    DATA4 *a = make("A.DBF", {{"K", 'C', 1, 0}, {"X", 'C', 1, 0}}, {{"K", "K", nullptr, 0, 0}},
                    {{{"A", "p"}}, {{"B", "q"}}, {{"A", "r"}}});
    DATA4 *b = make("B.DBF", {{"K", 'C', 1, 0}}, {{"K", "K", nullptr, 0, 0}}, {{{"B"}}, {{"A"}}, {{"B"}}});
    DATA4 *x = make("X.DBF", {{"X", 'C', 1, 0}}, {{"X", "X", nullptr, 0, 0}}, {{{"r"}}, {{"p"}}});
    ASSERT_TRUE(m && a && b && x);
    RELATE4 *root = relate4init(m);
    RELATE4 *ra = relate4create_slave(root, a, "K", d4tag(a, "K"));
    RELATE4 *rb = relate4create_slave(root, b, "K", d4tag(b, "K"));
    // This node hangs below ra and its key is read from A's current record, so whenever A is blank
    // X is blank too.
    RELATE4 *rx = relate4create_slave(ra, x, "A->X", d4tag(x, "X"));
    ASSERT_TRUE(ra && rb && rx);
    relate4type(ra, relate4scan);
    relate4type(rb, relate4scan);
    // Each row lists the records of M, A, B and X. The scans add up and do not multiply: master A
    // has two matches in A and one in B, which gives three combinations. X follows A's record: a3
    // holds r, found in X1, and a1 holds p, found in X2. Master C matches nothing but still gives
    // one combination.
    const std::vector<Combo> want = {
        {1, 3, 0, 1}, {1, 1, 0, 2}, {1, 0, 2, 0},  // A: a3, a1, then b2
        {2, 2, 0, 0}, {2, 0, 3, 0}, {2, 0, 1, 0},  // B: a2, then b3, b1
        {3, 0, 0, 0},                              // C: nothing
    };
    const std::vector<DATA4 *> tables = {m, a, b, x};
    EXPECT_EQ(walk(root, tables, false), want);
    std::vector<Combo> back = walk(root, tables, true);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, want);
    // Back and forth in the middle.
    ASSERT_EQ(relate4top(root), 0);
    // Counting from 0, the moves go from 0 to 4, back to 2, on to 3, and then 10 further, past the
    // last index 6. The steps back are allowed because the backward walk above left them enabled;
    // after relate4top on a new relation they return -1.
    ASSERT_EQ(relate4skip(root, 4), 0);
    EXPECT_EQ(combo(tables), want[4]);
    ASSERT_EQ(relate4skip(root, -2), 0);
    EXPECT_EQ(combo(tables), want[2]);
    ASSERT_EQ(relate4skip(root, 1), 0);
    EXPECT_EQ(combo(tables), want[3]);
    EXPECT_EQ(relate4skip(root, 10), ret4eof);
    EXPECT_EQ(relate4eof(root), 1);
    // The end counts as one place past the last combination, so a single step back lands on the
    // last one.
    ASSERT_EQ(relate4skip(root, -1), 0);
    EXPECT_EQ(combo(tables), want[6]);
    EXPECT_EQ(relate4skip(root, -10), ret4bof);
    // The beginning works the same way: one step forward from before the first combination lands
    // on the first.
    ASSERT_EQ(relate4skip(root, 1), 0);
    EXPECT_EQ(combo(tables), want[0]);
    relate4free(root, 0);
}

TEST_F(Relate, BackwardsNeedsSkipEnableAndBottomTurnsItOn)
{
    Tables t = make_ms(*this, {{{"AB ", "1"}}, {{"AC ", "2"}}}, {});
    RELATE4 *root = relate4init(t.m);
    EXPECT_EQ(relate4skip(root, 1), -1);  // not walked yet
    ASSERT_EQ(relate4top(root), 0);
    EXPECT_EQ(relate4skip(root, -1), -1);
    // Both refusals above return -1 without reporting a message.
    EXPECT_EQ(capture.count(), 0u);
    EXPECT_EQ(relate4bottom(root), 0);
    EXPECT_EQ(root->relation->skip_backwards, 1);
    EXPECT_EQ(d4recno(t.m), 2);
    EXPECT_EQ(relate4skip(root, -1), 0);
    EXPECT_EQ(d4recno(t.m), 1);
    EXPECT_EQ(relate4skip(root, -1), ret4bof);
    // Changing the setting drops the walk, so relate4top or relate4bottom has to run again before
    // the next skip.
    EXPECT_EQ(relate4skip_enable(root, 0), 0);
    EXPECT_EQ(root->relation->is_initialized, 0);
    relate4free(root, 0);
}

TEST_F(Relate, TheQueryMustBeLogicalAndFiltersCombinations)
{
    Tables t = make_ms(*this, {{{"AB ", "1"}}, {{"AC ", "2"}}, {{"AD ", "3"}}}, {{{"AC ", "5"}}});
    RELATE4 *root = relate4init(t.m);
    RELATE4 *rs = relate4create_slave(root, t.s, "MKEY", d4tag(t.s, "SKEY"));
    ASSERT_NE(rs, nullptr);
    vesk.expr_error = 0;
    // Setting a query does not check its type. MKEY is a character expression, so it is accepted
    // here and refused by relate4top.
    ASSERT_EQ(relate4query_set(root, "MKEY"), 0);
    EXPECT_EQ(relate4top(root), -1);
    EXPECT_EQ(e4code(&vesk), err4result);
    e4set(&vesk, 0);
    ASSERT_EQ(relate4query_set(root, "MNUM > 1 .AND. S->SNUM < 9"), 0);
    // M3 has no match in S, and its blank SNUM reads as 0, which is below 9, so the combination
    // passes. M1 fails on MNUM.
    EXPECT_EQ(walk(root, {t.m, t.s}, false), (std::vector<Combo>{{2, 1}, {3, 0}}));
    ASSERT_EQ(relate4query_set(root, "MNUM > 7"), 0);
    EXPECT_EQ(relate4top(root), ret4eof);
    // With no qualifying combination the bottom also answers ret4eof, not ret4bof.
    EXPECT_EQ(relate4bottom(root), ret4eof);
    // A null query removes the filter, and all three masters come back.
    ASSERT_EQ(relate4query_set(root, nullptr), 0);
    EXPECT_EQ(walk(root, {t.m, t.s}, false).size(), 3u);
    relate4free(root, 0);

    // Refused when the walk starts, before any combination is evaluated.
    DATA4 *empty = make("E.DBF", {{"K", 'C', 3, 0}}, {}, {});
    ASSERT_NE(empty, nullptr);
    root = relate4init(empty);
    ASSERT_EQ(relate4query_set(root, "K"), 0);
    EXPECT_EQ(relate4top(root), -1);
    EXPECT_EQ(e4code(&vesk), err4result);
    e4set(&vesk, 0);
    ASSERT_EQ(relate4query_set(root, "K = 'A'"), 0);
    EXPECT_EQ(relate4top(root), ret4eof);
    relate4free(root, 0);
}

// A sort that cannot start leaves the walk unsorted and not initialised,
// with go_error as it was.
TEST_F(Relate, AFailedSortLeavesNoSortState)
{
    Tables t = make_ms(*this, {{{"AB ", "1"}}}, {});
    RELATE4 *root = relate4init(t.m);
    vesk.expr_error = 0;
    vesk.go_error = 1;
    // The sort expression is stored unchecked; the unknown name comes to light when relate4top
    // tries to build the sort.
    ASSERT_EQ(relate4sort_set(root, "NOSUCH"), 0);
    EXPECT_EQ(relate4top(root), -1);
    EXPECT_EQ(root->relation->in_sort, 0);
    EXPECT_EQ(root->relation->is_initialized, 0);
    EXPECT_EQ(vesk.go_error, 1);
    e4set(&vesk, 0);
    // The same relation must be usable after the failure: a valid expression and a new relate4top
    // are enough.
    ASSERT_EQ(relate4sort_set(root, "MKEY"), 0);
    EXPECT_EQ(relate4top(root), 0);
    EXPECT_EQ(root->relation->in_sort, relate4sort_reading);
    relate4free(root, 0);
}

// With a query bitmap, a walk in tag order still delivers every qualifying
// record in tag order.
TEST_F(Relate, ATagOrderWalkWithABitmapDeliversEveryQualifyingRecord)
{
    // Tag order of MKEY: 4 (AA), 3 (AB), 2 (AC), 1 (AD), 5 (AE).
    Tables t = make_ms(*this, {{{"AD ", "1"}}, {{"AC ", "2"}}, {{"AB ", "3"}}, {{"AA ", "4"}}, {{"AE ", "5"}}}, {});
    // Without a selected tag the walk would follow record numbers and the test would not touch the
    // tag order.
    d4tag_select(t.m, d4tag(t.m, "MKEY"));
    RELATE4 *root = relate4init(t.m);
    ASSERT_EQ(relate4top(root), 0);
    // Enabling backward moves can drop the walk, so relate4top runs again before the bit set is
    // filled by hand.
    ASSERT_EQ(relate4skip_enable(root, 1), 0);
    ASSERT_EQ(relate4top(root), 0);
    F4FLAG &set = root->set;
    // Bits are indexed by record number. Records 1 to 5 fit in 6 bits, with bit 0 unused.
    ASSERT_EQ(f4flag_init(&set, &vesk, 6), 0);
    for (uint32_t r : {1u, 2u, 4u})
        f4flag_set(&set, r);
    // The tag order 4, 3, 2, 1, 5 loses records 3 and 5, whose bits are clear, which leaves 4, 2,
    // 1.
    EXPECT_EQ(walk(root, {t.m}, false), (std::vector<Combo>{{4}, {2}, {1}}));
    EXPECT_EQ(walk(root, {t.m}, true), (std::vector<Combo>{{1}, {2}, {4}}));
    // Records beyond the bit array do not qualify.
    EXPECT_EQ(f4flag_is_set_flip(&set, 7), 0);
    relate4free(root, 0);
}

TEST_F(Relate, SortedWalksGoBothWaysThroughTheKeptEntries)
{
    // The doubled values are 20, -4, 20, 6 and -4. Sorted as numbers they give records 2 and 5,
    // then 4, then 1 and 3, with each equal pair in record order.
    DATA4 *m = make("M.DBF", {{"NAME", 'C', 2, 0}, {"N", 'N', 4, 0}}, {},
                    {{{"DD", "10"}}, {{"AA", "-2"}}, {{"CC", "10"}}, {{"BB", "3"}}, {{"EE", "-2"}}});
    ASSERT_NE(m, nullptr);
    RELATE4 *root = relate4init(m);
    // A computed number (type n): numeric order, equal keys in walk order.
    ASSERT_EQ(relate4sort_set(root, "N * 2"), 0);
    const std::vector<Combo> want = {{2}, {5}, {4}, {1}, {3}};
    EXPECT_EQ(walk(root, {m}, false), want);
    RELATION4 *relation = root->relation;
    // Sorted entries are numbered from 1, so 0 lies before the first, and 6, tested further down,
    // lies past the last of the five.
    EXPECT_EQ(relate4sort_get_record(relation, 0), ret4bof);
    std::vector<Combo> back = walk(root, {m}, true);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, want);
    EXPECT_TRUE(relation->sorted_file_open);
    // Past the last entry, then back over every entry.
    ASSERT_EQ(relate4top(root), 0);
    // From the first entry five steps lead one past the fifth, and the loop below must then return
    // all five.
    EXPECT_EQ(relate4skip(root, 5), ret4eof);
    EXPECT_EQ(relate4eof(root), 1);
    EXPECT_EQ(relate4sort_get_record(relation, 6), ret4eof);
    std::vector<Combo> from_end;
    while (relate4skip(root, -1) == 0)
        from_end.push_back(combo({m}));
    std::reverse(from_end.begin(), from_end.end());
    EXPECT_EQ(from_end, want);
    // Character keys collate; a date sort compares day numbers.
    ASSERT_EQ(relate4sort_set(root, "NAME"), 0);
    EXPECT_EQ(walk(root, {m}, false), (std::vector<Combo>{{2}, {4}, {3}, {1}, {5}}));
    EXPECT_EQ(e4code(&vesk), 0);
    relate4free(root, 0);
}

TEST_F(Relate, ChangedDropsTheWalkAndDoOneNeedsAWalk)
{
    Tables t = make_ms(*this, {{{"AB ", "1"}}}, {{{"AB ", "1"}}});
    RELATE4 *root = relate4init(t.m);
    RELATE4 *rs = relate4create_slave(root, t.s, "MKEY", d4tag(t.s, "SKEY"));
    d4go(t.m, 1);
    // Without a walk relate4do_one refuses with -1 and reports nothing, although the master stands
    // on a valid record.
    EXPECT_EQ(relate4do_one(rs), -1);
    EXPECT_EQ(capture.count(), 0u);
    // A query and a sort are set so that the walk builds an expression and sort state, which
    // relate4changed then has to drop.
    ASSERT_EQ(relate4query_set(root, "MNUM = 1"), 0);
    ASSERT_EQ(relate4sort_set(root, "MKEY"), 0);
    ASSERT_EQ(relate4top(root), 0);
    EXPECT_EQ(relate4do_one(rs), 0);
    EXPECT_EQ(root->relation->is_initialized, 1);
    EXPECT_NE(root->relation->log.expr, nullptr);
    // The call is made on the slave, yet it resets the state shared by the whole relation.
    relate4changed(rs);
    EXPECT_EQ(root->relation->is_initialized, 0);
    EXPECT_EQ(root->relation->log.expr, nullptr);
    EXPECT_EQ(root->relation->in_sort, 0);
    EXPECT_EQ(root->relation->relate_list.n_link, 0);
    EXPECT_EQ(relate4skip(root, 1), -1);
    relate4free(root, 0);
}

TEST_F(Relate, TheTreeIsWalkedInPreOrder)
{
    Tables t = make_ms(*this, {}, {});
    DATA4 *c = make("C.DBF", {{"K", 'C', 3, 0}}, {}, {});
    RELATE4 *root = relate4init(t.m);
    RELATE4 *a = relate4create_slave(root, t.s, "MKEY", d4tag(t.s, "SKEY"));
    RELATE4 *b = relate4create_slave(a, c, "RECNO()", nullptr);
    // C is used by two nodes at different depths, so the look-ups below can show which one is
    // found first.
    RELATE4 *cc = relate4create_slave(root, c, "RECNO()", nullptr);
    ASSERT_TRUE(a && b && cc);
    // This local name hides the on() helper that other tests call.
    RELATE4 *on = root;
    std::vector<int16_t> steps;
    std::vector<RELATE4 *> nodes;
    for (int16_t rc; (rc = relate4next(&on)) != 2;) {
        steps.push_back(rc);
        nodes.push_back(on);
    }
    // The return value is the change in depth: down to a, down to b, then up one level to cc. A
    // value of 2 ends the loop and leaves the pointer null.
    EXPECT_EQ(steps, (std::vector<int16_t>{1, 1, -1}));
    EXPECT_EQ(nodes, (std::vector<RELATE4 *>{a, b, cc}));
    EXPECT_EQ(on, nullptr);
    // The look-up goes in the same order and returns the first node that uses the table, b and not
    // cc.
    EXPECT_EQ(relate4lookup_relate(root, c), b);
    // relate4lookup_relate searches from the given node downwards, so the root's table is not
    // found from a. relate4dbf_in_relation covers the whole tree and finds it even from b.
    EXPECT_EQ(relate4lookup_relate(a, t.m), nullptr);
    EXPECT_EQ(relate4dbf_in_relation(b, t.m), 1);
    EXPECT_EQ(relate4lock(root), 0);
    EXPECT_EQ(relate4unlock(root), 0);
    // Freeing a subtree leaves the rest.
    EXPECT_EQ(relate4free_relate(a, 0), 0);
    EXPECT_EQ(root->slaves.n_link, 1);
    // Freeing a took its child b along, so cc is now the first node that uses C.
    EXPECT_EQ(relate4lookup_relate(root, c), cc);
    relate4free(root, 0);
}

// A table used by two nodes is closed once; the closing runs whatever error
// is pending, and releases the query and everything else the walk built.
TEST_F(Relate, FreeClosesEveryTableOnceWhateverErrorIsPending)
{
    Tables t = make_ms(*this, {{{"AB ", "1"}}}, {{{"AB ", "1"}}});
    DATA4 *c = make("C.DBF", {{"K", 'C', 3, 0}}, {}, {{{"X"}}});
    RELATE4 *root = relate4init(t.m);
    RELATE4 *a = relate4create_slave(root, t.s, "MKEY", d4tag(t.s, "SKEY"));
    ASSERT_NE(relate4create_slave(root, t.s, "MKEY", d4tag(t.s, "SKEY")), nullptr);
    ASSERT_NE(relate4create_slave(a, c, "SNUM", nullptr), nullptr);
    // The root's own table appears again below a, so five nodes now share three tables.
    ASSERT_NE(relate4create_slave(a, t.m, "RECNO()", nullptr), nullptr);
    ASSERT_EQ(relate4query_set(root, "MNUM = 1"), 0);
    ASSERT_EQ(relate4sort_set(root, "MKEY"), 0);
    ASSERT_EQ(relate4bottom(root), 0);
    EXPECT_EQ(vesk.data_list.n_link, 3);
    // The pending error must neither stop the closing nor be cleared by it: the call returns 0 and
    // the code is still -1 afterwards.
    e4set(&vesk, -1);
    EXPECT_EQ(relate4free(root, 1), 0);
    EXPECT_EQ(e4code(&vesk), -1);
    e4set(&vesk, 0);
    EXPECT_EQ(vesk.data_list.n_link, 0);
}

TEST_F(Relate, FreeingOneSubtreeKeepsTablesOthersUse)
{
    Tables t = make_ms(*this, {{{"AB ", "1"}}}, {{{"AB ", "1"}}});
    RELATE4 *root = relate4init(t.m);
    RELATE4 *a = relate4create_slave(root, t.s, "MKEY", d4tag(t.s, "SKEY"));
    RELATE4 *b = relate4create_slave(root, t.s, "MKEY", d4tag(t.s, "SKEY"));
    ASSERT_TRUE(a && b);
    // The second argument asks for tables to be closed, but b still uses S, so M and S both stay
    // open and the walk through b still works.
    EXPECT_EQ(relate4free_relate(a, 1), 0);
    EXPECT_EQ(vesk.data_list.n_link, 2);
    EXPECT_EQ(walk(root, {t.m, t.s}, false), (std::vector<Combo>{{1, 1}}));
    EXPECT_EQ(relate4free(root, 1), 0);
    EXPECT_EQ(vesk.data_list.n_link, 0);
}

// The sort engine's memory recovery releases the relation's query bitmaps,
// once.
TEST_F(Relate, TheSortEngineReleasesTheQueryBitmapsOnce)
{
    Tables t = make_ms(*this, {{{"AB ", "1"}}}, {{{"AB ", "1"}}});
    RELATE4 *root = relate4init(t.m);
    RELATE4 *rs = relate4create_slave(root, t.s, "MKEY", d4tag(t.s, "SKEY"));
    ASSERT_EQ(relate4top(root), 0);
    // The bitmaps are put in by hand, one on the root and one on the slave, to show that the
    // release goes through the whole tree.
    ASSERT_EQ(f4flag_init(&root->set, &vesk, 4), 0);
    ASSERT_EQ(f4flag_init(&rs->set, &vesk, 4), 0);
    EXPECT_EQ(sort4free_extra(&vesk, root), 1);
    EXPECT_EQ(root->set.flags, nullptr);
    EXPECT_EQ(rs->set.flags, nullptr);
    EXPECT_EQ(root->relation->bitmaps_freed, 1);
    EXPECT_EQ(sort4free_extra(&vesk, root), 0);
    // A bitmap made after the first release is still freed, though the call answers 0 with
    // bitmaps_freed already set.
    ASSERT_EQ(f4flag_init(&rs->set, &vesk, 4), 0);
    EXPECT_EQ(relate4free_bitmaps(root), 0);
    EXPECT_EQ(rs->set.flags, nullptr);
    relate4free(root, 0);
}

}  // namespace
