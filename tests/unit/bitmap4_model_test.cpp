// The combination rules of the bitmap tree against a brute-force model:
// random trees of AND and OR branches over leaves of one constraint each on
// two tags (numbers, and character constants of one or two bytes compared
// over their own length) stand for the same set of keys before and after
// restructuring, at every point of a small domain.
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "d4all.h"
#include "r4log.h"

namespace {

// Builds random trees of constraints, notes for a grid of points which of them satisfy the tree,
// restructures it and demands the same answers. A point gives one key per tag, as a number or as
// two characters with a terminator. tree() and leaf() make the nodes, make_const() puts their
// constants in the buffer of relation.log, and holds() evaluates a tree directly without the
// engine's combination rules. Nodes refer to constants by offset, so that buffer must outlive the
// tree.
struct Point {
    double n[2];
    char c[2][3];
};

struct BitmapModel : ::testing::Test {
    VESK4 vesk;
    RELATION4 relation{};
    TAG4 tags[2]{};
    std::mt19937 rng;
    bool text = false;

    void SetUp() override
    {
        d4init(&vesk);
        // The nodes are allocated from this pool, so it must exist before the first bitmap4create.
        vesk.bitmap_memory = mem4create(&vesk, 10, static_cast<uint16_t>(sizeof(BITMAP4)), 5, 0);
        relation.log.relation = &relation;
        relation.log.vesk = &vesk;
    }
    void TearDown() override
    {
        u4free(relation.log.buf);
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
    int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }

    // The offset is taken before the allocation moves buf_pos, and buf is read only after it,
    // since it is null until the first constant. A nonzero len is also what marks a constraint as
    // present. The small ranges, 0 to 5 or the letters A to C, make equal and adjacent constants
    // frequent.
    CONST4 make_const()
    {
        L4LOGICAL *log = &relation.log;
        CONST4 c{};
        c.offset = log->buf_pos;
        if (text) {
            const uint16_t len = static_cast<uint16_t>(1 + pick(2));
            EXPECT_EQ(const4mem_alloc(log, len), 0);
            for (uint16_t i = 0; i < len; ++i)
                log->buf[c.offset + i] = static_cast<char>('A' + pick(3));
            c.len = len;
        } else {
            const double v = pick(6);
            EXPECT_EQ(const4mem_alloc(log, 8), 0);
            memcpy(log->buf + c.offset, &v, 8);
            c.len = 8;
        }
        return c;
    }

    BITMAP4 *leaf(char and_or, int tag)
    {
        BITMAP4 *m = bitmap4create(&relation.log, &relation.relate, and_or, 0);
        m->tag = &tags[tag >= 0 ? tag : pick(2)];
        m->type = text ? 'C' : 'n';
        CONST4 c = make_const();
        switch (pick(6)) {
        case 0: m->eq = c; break;
        case 1: m->lt = c; break;
        case 2: m->le = c; break;
        case 3: m->gt = c; break;
        case 4: m->ge = c; break;
        default: const4add_ne(m, &c); break;
        }
        return m;
    }

    // A branch of 2 to 5 children; `tag` >= 0 puts every leaf on that tag
    // (such a branch merges into one leaf of several constraints).
    BITMAP4 *tree(int depth, char and_or, int tag = -1)
    {
        BITMAP4 *b = bitmap4create(&relation.log, &relation.relate, and_or, 1);
        const int n = 2 + pick(4);
        for (int i = 0; i < n; ++i) {
            BITMAP4 *child;
            // A nested branch draws its own operator and, half the time, a single tag for its
            // leaves, so mergeable groups occur at different depths.
            if (depth > 0 && pick(3) == 0)
                child = tree(depth - 1, pick(2) ? 1 : 2, pick(2) ? pick(2) : -1);
            else
                child = leaf(pick(5) == 0 ? (and_or == 1 ? 2 : 1) : and_or, tag);
            l4add(&b->children, child);
        }
        return b;
    }

    // -1, 0, 1: the key against the constant over the constant's length.
    int compare(const BITMAP4 *m, const Point &p, const CONST4 &c)
    {
        // The tag's address tells which of the point's two keys to use.
        const int t = m->tag == &tags[0] ? 0 : 1;
        const char *bytes = relation.log.buf + c.offset;
        if (text) {
            // Only the constant's length counts: key AB equals the constant A, but is below B and
            // below AC.
            const int r = u4memcmp(p.c[t], bytes, c.len);
            return r < 0 ? -1 : (r > 0 ? 1 : 0);
        }
        double v;
        memcpy(&v, bytes, 8);
        return p.n[t] < v ? -1 : (p.n[t] > v ? 1 : 0);
    }

    bool holds(const BITMAP4 *m, const Point &p)
    {
        // On an AND node no_match means that no key fits. On an OR node it means the reverse, that
        // no key is left out, so the node is true everywhere.
        if (m->no_match)
            return m->and_or == 2;
        const bool is_or = m->and_or == 2;
        if (m->branch) {
            // The first child that settles the result ends the loop: a true one for OR, a false
            // one for AND. If none does, OR is false and AND is true.
            for (auto *c = static_cast<BITMAP4 *>(l4first(&m->children)); c != nullptr;
                 c = static_cast<BITMAP4 *>(l4next(&m->children, c)))
                if (holds(c, p) == is_or)
                    return is_or;
            return !is_or;
        }
        std::vector<bool> met;
        if (m->eq.len)
            met.push_back(compare(m, p, m->eq) == 0);
        if (m->lt.len)
            met.push_back(compare(m, p, m->lt) < 0);
        if (m->le.len)
            met.push_back(compare(m, p, m->le) <= 0);
        if (m->gt.len)
            met.push_back(compare(m, p, m->gt) > 0);
        if (m->ge.len)
            met.push_back(compare(m, p, m->ge) >= 0);
        for (auto *c = static_cast<CONST4 *>(l4first(&m->ne)); c != nullptr;
             c = static_cast<CONST4 *>(l4next(&m->ne, c)))
            met.push_back(compare(m, p, *c) != 0);
        for (bool b : met)
            if (b == is_or)
                return is_or;
        return !is_or;
    }

    std::vector<Point> domain()
    {
        std::vector<Point> pts;
        if (text) {
            std::vector<std::string> keys;
            // The range goes one character beyond the constants on both sides, @ below A and D
            // above C. That gives 25 keys per tag and 625 points.
            for (char a = '@'; a <= 'D'; ++a)
                for (char b = '@'; b <= 'D'; ++b)
                    keys.push_back(std::string{a, b});
            for (const std::string &x : keys)
                for (const std::string &y : keys) {
                    Point p{};
                    memcpy(p.c[0], x.c_str(), 3);
                    memcpy(p.c[1], y.c_str(), 3);
                    pts.push_back(p);
                }
        } else {
            // Half steps from -1 to 6 surround the constants 0 to 5 and also fall between them, so
            // gt 2 AND lt 3 is still met by 2.5. There are 225 points.
            for (int x = -2; x <= 12; ++x)
                for (int y = -2; y <= 12; ++y)
                    pts.push_back(Point{{x / 2.0, y / 2.0}, {}});
        }
        return pts;
    }

    void run(uint32_t seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        rng.seed(seed);
        text = seed % 2 == 1;
        const std::vector<Point> pts = domain();
        for (int t = 0; t < 200; ++t) {
            BITMAP4 *map = tree(2, pick(2) ? 1 : 2);
            std::vector<bool> before;
            // The answers are recorded first because restructuring may replace the nodes;
            // afterwards only the returned pointer is used.
            for (const Point &p : pts)
                before.push_back(holds(map, p));
            map = bitmap4redistribute(nullptr, map, 1);
            map = bitmap4redistribute_branch(nullptr, map);
            ASSERT_EQ(vesk.error_code, 0);
            for (size_t i = 0; i < pts.size(); ++i)
                ASSERT_EQ(holds(map, pts[i]), before[i]) << "tree " << t << " point " << i;
            bitmaps4free(map);
            // Position and length go back to zero together with the pointer, so that the next tree
            // starts a new buffer at offset 0 instead of writing into freed memory.
            u4free(relation.log.buf);
            relation.log.buf = nullptr;
            relation.log.buf_pos = relation.log.buf_len = 0;
        }
    }
};

TEST_F(BitmapModel, RestructuringKeepsTheRecordSet)
{
    // Odd seeds test text and even seeds numbers, six of each with 200 trees per seed.
    for (uint32_t seed = 1; seed <= 12; ++seed)
        run(seed);
}

// Same-tag constraints of one length meet in one leaf; the rules collapse
// what can match nothing and turn a closed range of one key into eq.
TEST_F(BitmapModel, ConstraintsOnOneTagMeet)
{
    L4LOGICAL *log = &relation.log;
    auto num = [&](double v) {
        CONST4 c{};
        c.offset = log->buf_pos;
        EXPECT_EQ(const4mem_alloc(log, 8), 0);
        memcpy(log->buf + c.offset, &v, 8);
        c.len = 8;
        return c;
    };
    auto branch_of = [&](char and_or, std::vector<std::pair<char, double>> cs) {
        BITMAP4 *b = bitmap4create(log, &relation.relate, and_or, 1);
        for (auto [kind, v] : cs) {
            BITMAP4 *m = bitmap4create(log, &relation.relate, and_or, 0);
            m->tag = &tags[0];
            m->type = 'n';
            CONST4 c = num(v);
            (kind == '>' ? m->gt : kind == 'g' ? m->ge : kind == '<' ? m->lt : m->le) = c;
            l4add(&b->children, m);
        }
        return bitmap4redistribute(nullptr, b, 1);
    };
    // Nothing is both above 10 and below 5, so the AND collapses to a single leaf with no_match
    // set.
    BITMAP4 *empty = branch_of(1, {{'>', 10}, {'<', 5}});
    EXPECT_EQ(empty->branch, 0);
    EXPECT_EQ(empty->no_match, 1);
    bitmaps4free(empty);
    // ge 10 and le 10 leave only the key 10, so both bounds give way to eq.
    BITMAP4 *one = branch_of(1, {{'g', 10}, {'l', 10}});
    ASSERT_EQ(one->branch, 0);
    EXPECT_NE(one->eq.len, 0);
    EXPECT_EQ(one->ge.len + one->le.len, 0);
    bitmaps4free(one);
    // AND of gt 10 with (lt 5 OR gt 20): only gt 20 can still match.
    BITMAP4 *either = branch_of(2, {{'<', 5}, {'>', 20}});
    ASSERT_EQ(either->branch, 0);
    BITMAP4 *both = bitmap4create(log, &relation.relate, 1, 1);
    BITMAP4 *above = bitmap4create(log, &relation.relate, 1, 0);
    above->tag = &tags[0];
    above->type = 'n';
    above->gt = num(10);
    l4add(&both->children, above);
    // Both operands now belong to the new branch, so freeing the result d is enough.
    l4add(&both->children, either);
    BITMAP4 *d = bitmap4redistribute(nullptr, both, 1);
    ASSERT_EQ(d->branch, 0);
    ASSERT_NE(d->gt.len, 0);
    double v = 0;
    memcpy(&v, log->buf + d->gt.offset, 8);
    EXPECT_EQ(v, 20.0);
    EXPECT_EQ(d->lt.len + d->le.len + d->ge.len + d->eq.len, 0);
    bitmaps4free(d);
    // Below 10 or from 5 up takes in every number, which an OR leaf expresses as no_match.
    BITMAP4 *all = branch_of(2, {{'<', 10}, {'g', 5}});
    EXPECT_EQ(all->no_match, 1);
    EXPECT_EQ(all->and_or, 2);
    bitmaps4free(all);
}

}  // namespace
