// Report files: save -> load -> save gives the same bytes and the same
// report; a file assembled byte by byte from the layout loads as its bytes
// say; truncated and corrupted files are refused cleanly and a failed load
// closes only what it opened; saving never leaves a half file.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "f4platform.h"
#include "q5report.h"
#include "q5test.h"
#include "report4int.h"

namespace {

int16_t quiet(const char *, const char *, uint16_t)
{
    return 1;
}

// The little-endian writer of a hand-made file.
struct Bytes {
    std::string b;
    Bytes &u8(int v) { b += static_cast<char>(v); return *this; }
    Bytes &i16(int v) { u8(v & 0xff); u8((v >> 8) & 0xff); return *this; }
    Bytes &i32(uint32_t v) { i16(static_cast<int>(v & 0xffff)); i16(static_cast<int>(v >> 16)); return *this; }
    Bytes &str(const std::string &s) { i16(static_cast<int>(s.size())); b += s; u8(0); return *this; }
    Bytes &zeros(size_t n) { b.append(n, '\0'); return *this; }
    Bytes &raw(const std::string &s) { b += s; return *this; }
    // A record of n bytes with fields put at offsets.
    struct Rec {
        std::string r;
        explicit Rec(size_t n) : r(n, '\0') {}
        Rec &i16(size_t at, int v) { r[at] = static_cast<char>(v & 0xff); r[at + 1] = static_cast<char>((v >> 8) & 0xff); return *this; }
        Rec &i32(size_t at, uint32_t v) { i16(at, static_cast<int>(v & 0xffff)); i16(at + 2, static_cast<int>(v >> 16)); return *this; }
        Rec &u8(size_t at, int v) { r[at] = static_cast<char>(v); return *this; }
        Rec &text(size_t at, const std::string &s) { r.replace(at, s.size(), s); return *this; }
    };
    Bytes &rec(const Rec &r) { b += r.r; return *this; }
};

struct HandMade {
    std::string data_name = "customer.dbf";
    std::string label = "BYCITY";
    int         kind = 3;
    int         step = 2;
    int         name_len_override = -9999;  // else the length written for the data file name
    int         codes_item_len = 2;
    std::string group_expr = "CITY";
    std::string reset_label = "";  // empty: the group's label
};

// One node, one style with codes, one group, one total, and objects in the
// group header and the page header, written as the layout says.
std::string hand_made(const HandMade &h)
{
    Bytes f;
    f.u8(0xA5).u8(0x10);
    if (h.name_len_override != -9999)
        f.i16(h.name_len_override).raw(h.data_name).u8(0);
    else
        f.str(h.data_name);
    f.rec(Bytes::Rec(76).i16(12, 0).i32(14, 1).i16(18, 108).i16(22, 105));
    f.i16(1).str("customer.mdx");
    f.str("CITY");
    f.i16(h.step);
    Bytes::Rec report(218);
    report.i16(24, 1).i16(34, 1);
    report.i16(168, 100).i16(170, 110).i16(172, 120).i16(174, 6000).i16(176, 130);
    report.u8(178, ',').u8(179, '.').u8(180, '#').u8(181, 1);
    report.i16(192, 0).i16(196, 1).i16(198, 2).i16(200, 7).i16(202, 8).i16(204, 9);
    report.i16(206, 60).i16(208, 100).i16(214, 9).i16(216, 1);
    report.i32(0, 0xdeadbeef).i32(158, 0x12345678);  // references mean nothing
    f.rec(report);
    Bytes::Rec style(98);
    style.text(8, "Bold").i16(30, -160).i16(38, 700).u8(47, 0x31).text(48, "Courier New");
    style.i32(80, 0x0000ff).i16(84, 12).i16(86, 2).i16(88, 0);
    f.rec(style);
    f.i16(h.codes_item_len).raw(std::string("\x1b" "E" "\x1b\x1b", static_cast<size_t>(h.codes_item_len))).u8(0);
    f.str("Bold");
    Bytes::Rec group(96);
    group.text(84, h.label.substr(0, 12)).i16(38, 400).i16(68, 50).i16(50, 1).i16(82, 1);
    f.rec(group).str(h.group_expr);
    f.i16(1);
    f.rec(Bytes::Rec(38).i32(12, 1).text(16, "SUMID"));
    f.rec(Bytes::Rec(50).i16(12, 15));
    f.str(h.reset_label.empty() ? h.label.substr(0, 11) : h.reset_label).str("ID");
    // Group header: one total object; footer: empty.
    f.rec(Bytes::Rec(26).i16(8, 1).i16(14, 400));
    Bytes::Rec obj(74);
    obj.i16(8, h.kind).i16(10, 11).i16(12, 12).i16(14, 13).i16(24, 3).i16(38, 6).i16(42, 1).i16(44, 2).i16(46, 2);
    obj.u8(48, 1).u8(49, 0).i32(50, 1);
    f.rec(obj).rec(Bytes::Rec(98).text(8, "Bold")).i16(8).i16(1).str(h.kind == 2 ? "CUSTOMER" : "SUMID");
    if (h.kind == 2)
        f.str("ID");
    f.str("CCYY");
    f.rec(Bytes::Rec(26).i16(14, 50));
    // Page header: a label; the other fixed areas empty.
    f.rec(Bytes::Rec(26).i16(8, 1).i16(14, 300));
    f.rec(Bytes::Rec(74).i16(8, 1).i16(24, 3)).rec(Bytes::Rec(98)).i16(5).i16(0).str("Hello");
    f.rec(Bytes::Rec(26)).rec(Bytes::Rec(26)).rec(Bytes::Rec(26).i16(14, 77));
    f.str("").str("CUSTOMER->NAME").str("\\HAND.REP");
    return f.b;
}

class ReportFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = e4hook_message(quiet);
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(t_.create());
    }
    void TearDown() override
    {
        if (report_ != nullptr)
            report4free(report_, 1, 0);
        e4hook_message(previous_);
    }
    // A full report saved in full.rep, freed with its relation (the tables
    // stay open); returns the bytes and the dump of the saved report.
    void save_full(std::string *bytes, std::string *dump)
    {
        REPORT4 *r = build_full_report(t_);
        ASSERT_NE(r, nullptr);
        ASSERT_EQ(e4code(&t_.vesk), 0);
        ASSERT_EQ(report4save(r, "full"), 0);
        *dump = dump_report(r);
        report4free(r, 1, 0);
        *bytes = read_whole_file("full.rep");
        ASSERT_GT(bytes->size(), 100u);
    }
    TempDir        dir_;
    ReportTables   t_;
    REPORT4       *report_ = nullptr;
    E4MESSAGE_HOOK previous_ = nullptr;
};

TEST_F(ReportFile, SaveLoadSaveIsByteIdentical)
{
    std::string first, dump;
    save_full(&first, &dump);
    EXPECT_NE(dump.find("group 3 '          1'"), std::string::npos) << dump;  // the duplicate label
    for (const char *want : {"node ITEMS tag=ORDER_NO master=ORDER_NO match=12 type=110 error=107 master_of=ORDERS",
                             "calc AMT2 = AMT() * 2", "calc SUMAMT = AMT2() type n total 15 reset BYCITY",
                             "before=7:", "obj kind 2 'ORDERS->AMOUNT'", "reset BYCITY date CCYY",
                             "query=CUSTOMER->ID > 0 sort=CUSTOMER->CITY", "group 2 ' ' expr=STR(ID,4)"})
        EXPECT_NE(dump.find(want), std::string::npos) << want << "\n" << dump;

    // Q5_REPORT_SEED_DIR=tests/fuzz/seeds/report4_fuzz rewrites the fuzz
    // target's seeds from this report and the hand-made one.
    if (const char *seeds = getenv("Q5_REPORT_SEED_DIR")) {
        write_whole_file(std::string(seeds) + "/full_report", first);
        write_whole_file(std::string(seeds) + "/hand_made", hand_made(HandMade{}));
    }
    report_ = report4retrieve(&t_.vesk, "full", 1);
    ASSERT_NE(report_, nullptr) << e4code(&t_.vesk);
    EXPECT_EQ(e4code(&t_.vesk), 0);
    EXPECT_EQ(dump_report(report_), dump);
    EXPECT_EQ(report4retrieve(&t_.vesk, "full", 1), nullptr);  // one report at a time
    EXPECT_EQ(e4code(&t_.vesk), err4report);
    e4set(&t_.vesk, 0);
    ASSERT_EQ(report4save(report_, "again.rep"), 0);
    const std::string second = read_whole_file("again.rep");
    // The stored report name differs ("full.rep", "again.rep"); the rest is
    // the same byte for byte.
    ASSERT_EQ(first.substr(0, first.size() - 11), second.substr(0, second.size() - 12));
    EXPECT_EQ(first.substr(first.size() - 11), std::string("\x08\x00" "full.rep\x00", 11));
    ASSERT_EQ(report4save(report_, "full.rep"), 0);
    EXPECT_EQ(read_whole_file("full.rep"), first);

    // Loaded anew, every table opened by the loader.
    report4free(report_, 1, 1);
    report_ = nullptr;
    ASSERT_EQ(d4close_all(&t_.vesk), 0);
    report_ = report4retrieve(&t_.vesk, "full", -1);
    ASSERT_NE(report_, nullptr);
    EXPECT_EQ(dump_report(report_), dump);
    ASSERT_EQ(report4save(report_, "full.rep"), 0);
    EXPECT_EQ(read_whole_file("full.rep"), first);
    report4free(report_, 1, 1);
    report_ = nullptr;
    EXPECT_EQ(t_.vesk.data_list.n_link, 0);
}

// A loaded report keeps totals at their start values and works: its
// calculations evaluate and its group expressions (which use them) parsed.
TEST_F(ReportFile, LoadedCalculationsAndGroupsWork)
{
    std::string bytes, dump;
    save_full(&bytes, &dump);
    report_ = report4retrieve(&t_.vesk, "full", 1);
    ASSERT_NE(report_, nullptr);
    TOTAL4 *sum = total4lookup(report_, "SUMAMT");
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->total, 0.0);
    EXPECT_EQ(sum->count, 0);
    GROUP4 *by_cust = static_cast<GROUP4 *>(l4next(&report_->groups, l4first(&report_->groups)));
    ASSERT_NE(by_cust->expr, nullptr);
    ASSERT_EQ(relate4top(report_->relate), 0);
    total4value_update(sum, nullptr);
    EXPECT_DOUBLE_EQ(sum->total, 2 * 250.5);  // Morgan (Leeds) sorts first by city
    EXPECT_EQ(t_.vesk.auto_open, 1);
    report4free(report_, 1, 0);
    report_ = nullptr;
    EXPECT_EQ(t_.vesk.auto_open, 1);
}


TEST_F(ReportFile, AHandMadeFileLoadsAsItsBytesSay)
{
    write_whole_file("hand.rep", hand_made(HandMade{}));
    report_ = report4retrieve(&t_.vesk, "hand", 1);
    ASSERT_NE(report_, nullptr) << e4code(&t_.vesk);
    REPORT4 *r = report_;
    EXPECT_EQ(r->relate->data, t_.customer);
    EXPECT_STREQ(r->relate->data_tag->alias, "CITY");
    EXPECT_EQ(r->margin_top, 100);
    EXPECT_EQ(r->margin_bottom, 110);
    EXPECT_EQ(r->margin_left, 120);
    EXPECT_EQ(r->report_width, 6000);
    EXPECT_EQ(r->margin_right, 130);
    EXPECT_EQ(r->decimal_point, ',');
    EXPECT_EQ(r->thousand_separator, '.');
    EXPECT_EQ(r->currency_sym, '#');
    EXPECT_EQ(r->leading_zero, 1);
    EXPECT_EQ(r->to_screen, 0);
    EXPECT_EQ(r->hide_info, 1);
    EXPECT_EQ(r->units, 2);
    EXPECT_EQ(r->sensitivity_adjust, 9);
    EXPECT_EQ(r->sheight, 60);
    EXPECT_EQ(r->swidth, 100);
    EXPECT_EQ(r->output_handle, 1);
    EXPECT_EQ(r->use_styles, 1);
    STYLE4 *bold = style4lookup(r, "Bold");
    ASSERT_NE(bold, nullptr);
    EXPECT_EQ(r->styles.selected, bold);
    EXPECT_EQ(bold->lf.lfHeight, -160);
    EXPECT_EQ(bold->lf.lfWeight, 700);
    EXPECT_STREQ(bold->lf.lfFaceName, "Courier New");
    EXPECT_EQ(bold->color, 0xffu);
    EXPECT_EQ(bold->iptsize, 12);
    ASSERT_EQ(bold->codes_before_len, 2);
    EXPECT_EQ(std::string(bold->codes_before, 2), "\x1b" "E");
    GROUP4 *g = static_cast<GROUP4 *>(l4first(&r->groups));
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->label, "BYCITY");
    ASSERT_NE(g->expr, nullptr);
    EXPECT_STREQ(expr4source(g->expr), "CITY");
    EXPECT_EQ(g->header.height, 400);
    EXPECT_EQ(g->footer.height, 50);
    EXPECT_EQ(g->swap_header, 1);
    EXPECT_EQ(g->reset_page, 1);
    TOTAL4 *sum = total4lookup(r, "SUMID");
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(sum->total_type, total4sum);
    EXPECT_EQ(sum->reset_level, g);
    ASSERT_EQ(g->header.list.n_link, 1);
    auto *t = static_cast<TEXT4 *>(l4first(&g->header.list));
    EXPECT_EQ(t->obj.object_type, obj4total);
    EXPECT_EQ(t->total, sum);
    EXPECT_EQ(t->obj.x, 11);
    EXPECT_EQ(t->obj.y, 12);
    EXPECT_EQ(t->obj.w, 13);
    EXPECT_EQ(t->len_max, 6);
    EXPECT_EQ(t->dec, 1);
    EXPECT_EQ(t->alignment, 2);
    EXPECT_EQ(t->numeric_type, text4dollar);
    EXPECT_EQ(t->use_brackets, 1);
    EXPECT_EQ(t->display_zero, 0);
    EXPECT_EQ(t->style, bold);
    EXPECT_STREQ(t->date_format, "CCYY");
    ASSERT_EQ(r->page_header.list.n_link, 1);
    EXPECT_STREQ(static_cast<TEXT4 *>(l4first(&r->page_header.list))->ptr, "Hello");
    EXPECT_EQ(r->page_header.height, 300);
    EXPECT_EQ(r->summary.height, 77);
    RELATION4 *rel = r->relate->relation;
    EXPECT_EQ(rel->expr_source, nullptr);
    ASSERT_NE(rel->sort_source, nullptr);
    EXPECT_STREQ(rel->sort_source, "CUSTOMER->NAME");
    EXPECT_STREQ(r->report_name, "\\HAND.REP");
}

// The signature test looks at single bits.
TEST_F(ReportFile, SignatureBits)
{
    const std::string body = hand_made(HandMade{}).substr(2);
    struct Case { int b0, b1; bool loads; } cases[] = {{0xA5, 0x10, true}, {0x01, 0x10, true}, {0x5A, 0x10, false},
                                                       {0xA5, 0x00, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.b0 * 256 + c.b1);
        write_whole_file("sig.rep", std::string{static_cast<char>(c.b0), static_cast<char>(c.b1)} + body);
        REPORT4 *r = report4retrieve(&t_.vesk, "sig.rep", 1);
        EXPECT_EQ(r != nullptr, c.loads);
        EXPECT_EQ(e4code(&t_.vesk), c.loads ? 0 : err4result);
        e4set(&t_.vesk, 0);
        report4free(r, 1, 0);
    }
    write_whole_file("short.rep", std::string(1, '\xA5'));
    EXPECT_EQ(report4retrieve(&t_.vesk, "short.rep", 1), nullptr);
    EXPECT_EQ(e4code(&t_.vesk), 0);
    EXPECT_EQ(report4retrieve(&t_.vesk, "missing.rep", 1), nullptr);
    EXPECT_EQ(e4code(&t_.vesk), 0);
}

// Bad values in the file are refused (or made safe) without reading past
// what the file holds.
TEST_F(ReportFile, CorruptedValuesAreRefused)
{
    struct Case {
        const char *what;
        HandMade    h;
        bool        loads;
    };
    std::vector<Case> cases;
    HandMade h;
    h.name_len_override = -2;  // a negative string length
    cases.push_back({"negative length", h, false});
    h = HandMade{};
    h.data_name = std::string(255 - 12, '.') + "/customer.dbf";
    h.data_name = "./" + std::string(241, '/') + "customer.dbf";  // 255 bytes: accepted
    cases.push_back({"a 255-byte name", h, true});
    h.data_name = "./" + std::string(242, '/') + "customer.dbf";  // 256 bytes: too long
    cases.push_back({"a 256-byte name", h, false});
    h = HandMade{};
    h.kind = 7;
    cases.push_back({"an unknown object kind", h, false});
    h.kind = 2;
    cases.push_back({"a field object", h, true});
    h = HandMade{};
    h.step = -5;  // climbs above the root
    cases.push_back({"a step out of the tree", h, false});
    h.step = 0;  // a sibling of the root
    cases.push_back({"a sibling of the root", h, false});
    h = HandMade{};
    h.label = "ABCDEFGHIJKLMN";  // 12 label bytes without a NUL
    cases.push_back({"an unterminated label", h, true});
    h = HandMade{};
    h.codes_item_len = 4;  // the item's own length counts
    cases.push_back({"codes longer than the record says", h, true});
    h = HandMade{};
    h.reset_label = "NOPE";  // a total's reset group that does not exist
    cases.push_back({"an unknown reset group", h, false});
    h = HandMade{};
    h.group_expr = "NOT_A_FIELD + ";
    cases.push_back({"a group expression that does not parse", h, true});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_whole_file("bad.rep", hand_made(c.h));
        REPORT4 *r = report4retrieve(&t_.vesk, "bad.rep", 1);
        EXPECT_EQ(r != nullptr, c.loads) << e4code(&t_.vesk);
        if (r != nullptr) {
            EXPECT_EQ(e4code(&t_.vesk), 0);
            GROUP4 *g = static_cast<GROUP4 *>(l4first(&r->groups));
            EXPECT_LE(strlen(g->label), 11u);
            if (c.h.codes_item_len == 4) {
                STYLE4 *s = style4lookup(r, "Bold");
                EXPECT_EQ(s->codes_before_len, 4);
            }
            if (c.h.kind == 2) {
                auto *t = static_cast<TEXT4 *>(l4first(&g->header.list));
                EXPECT_EQ(t->field, d4field(t_.customer, "ID"));
            }
        } else {
            EXPECT_LT(e4code(&t_.vesk), 0);
        }
        e4set(&t_.vesk, 0);
        report4free(r, 1, 0);
        EXPECT_EQ(t_.vesk.num_reports, 0);
        EXPECT_EQ(d4data(&t_.vesk, "CUSTOMER"), t_.customer);  // the caller's table stays open
    }
}

// Cut at every length, a saved report is refused without harm until the
// optional items at its end (query, sort, name) are reached.
TEST_F(ReportFile, TruncatedFilesAreRefusedCleanly)
{
    std::string bytes, dump;
    save_full(&bytes, &dump);
    const size_t optional = bytes.size() - (2 + 16 + 1) - (2 + 14 + 1) - (2 + 8 + 1);
    for (size_t len = 0; len < bytes.size(); len++) {
        write_whole_file("cut.rep", bytes.substr(0, len));
        REPORT4 *r = report4retrieve(&t_.vesk, "cut.rep", 1);
        if (len < optional) {
            ASSERT_EQ(r, nullptr) << len;
        } else {
            ASSERT_NE(r, nullptr) << len;
            EXPECT_EQ(e4code(&t_.vesk), 0) << len;
        }
        e4set(&t_.vesk, 0);
        report4free(r, 1, 0);
        ASSERT_EQ(t_.vesk.num_reports, 0);
        ASSERT_EQ(d4data(&t_.vesk, "ORDERS"), t_.orders) << len;
        ASSERT_EQ(d4reccount(t_.orders), 2);
        ASSERT_EQ(t_.vesk.calc_list.n_link, 0);
    }
}

// A failed load closes the files it opened and no others.
TEST_F(ReportFile, AFailedLoadClosesOnlyWhatItOpened)
{
    std::string bytes, dump;
    save_full(&bytes, &dump);
    ASSERT_EQ(d4close(t_.orders), 0);
    ASSERT_EQ(d4close(t_.items), 0);
    // Cut inside the areas: the relation is whole, then the load fails.
    write_whole_file("cut.rep", bytes.substr(0, bytes.size() - 200));
    EXPECT_EQ(report4retrieve(&t_.vesk, "cut.rep", 1), nullptr);
    e4set(&t_.vesk, 0);
    EXPECT_EQ(d4data(&t_.vesk, "CUSTOMER"), t_.customer);
    EXPECT_EQ(d4data(&t_.vesk, "ORDERS"), nullptr);
    EXPECT_EQ(d4data(&t_.vesk, "ITEMS"), nullptr);
    EXPECT_EQ(t_.customer->indexes.n_link, 1);
    // Only open files allowed: a table that is not open is not found.
    EXPECT_EQ(report4retrieve(&t_.vesk, "full", 0), nullptr);
    EXPECT_EQ(e4code(&t_.vesk), err4result);
    e4set(&t_.vesk, 0);
    EXPECT_EQ(d4data(&t_.vesk, "CUSTOMER"), t_.customer);
    EXPECT_EQ(t_.vesk.auto_open, 1);
    EXPECT_EQ(t_.vesk.expr_error, 1);
    report_ = report4init(relate4init(t_.customer));  // a new report can be made
    EXPECT_NE(report_, nullptr);
}

// A report over a slave node saves the whole relation and keeps its root;
// a read-only report file loads.
TEST_F(ReportFile, SavingFromASlaveWritesTheWholeRelation)
{
    RELATE4 *root = t_.relation();
    RELATE4 *slave = static_cast<RELATE4 *>(l4first(&root->slaves));
    REPORT4 *r = report4init(slave);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(report4save(r, "slave.rep"), 0);
    EXPECT_EQ(r->relate, root);
    report4free(r, 1, 0);
    ASSERT_EQ(chmod("slave.rep", 0444), 0);
    report_ = report4retrieve(&t_.vesk, "slave.rep", 1);
    ASSERT_NE(report_, nullptr);
    EXPECT_EQ(report_->relate->data, t_.customer);
    ASSERT_EQ(report_->relate->slaves.n_link, 1);
    auto *o = static_cast<RELATE4 *>(l4first(&report_->relate->slaves));
    EXPECT_EQ(o->data, t_.orders);
    EXPECT_EQ(o->relation_type, relate4scan);
    ASSERT_EQ(o->slaves.n_link, 1);
    EXPECT_EQ(static_cast<RELATE4 *>(l4first(&o->slaves))->data, t_.items);
}

// One table serves one node of a relation: a file that names a table twice
// is refused rather than given two nodes on one record buffer.
TEST_F(ReportFile, ATableNamedTwiceIsRefused)
{
    RELATE4 *root = relate4init(t_.customer);
    ASSERT_NE(relate4create_slave(root, t_.customer, "ID", d4tag(t_.customer, "ID")), nullptr);
    REPORT4 *r = report4init(root);
    ASSERT_EQ(report4save(r, "twice"), 0);
    report4free(r, 1, 0);
    EXPECT_EQ(report4retrieve(&t_.vesk, "twice", 1), nullptr);
    EXPECT_EQ(e4code(&t_.vesk), err4report);
    e4set(&t_.vesk, 0);
    EXPECT_EQ(d4data(&t_.vesk, "CUSTOMER"), t_.customer);
}

// Names from another system: a drive and backslashes, found by base name
// in the report's own folder whatever their case.
TEST_F(ReportFile, DosNamesAreFoundBesideTheReport)
{
    ASSERT_EQ(d4close_all(&t_.vesk), 0);
    std::filesystem::create_directory("rep");
    std::filesystem::rename("customer.dbf", "rep/customer.dbf");
    std::filesystem::rename("customer.mdx", "rep/customer.mdx");
    HandMade h;
    h.data_name = "C:\\REPORTS\\CUSTOMER.DBF";
    write_whole_file("rep/hand.rep", hand_made(h));
    report_ = report4retrieve(&t_.vesk, "rep/hand", -1);
    ASSERT_NE(report_, nullptr) << e4code(&t_.vesk);
    EXPECT_STREQ(d4alias(report_->relate->data), "CUSTOMER");
    EXPECT_EQ(report_->relate->data->indexes.n_link, 1);
}

TEST_F(ReportFile, SavingNeverLeavesAHalfFile)
{
    std::string bytes, dump;
    save_full(&bytes, &dump);
    report_ = report4retrieve(&t_.vesk, "full", 1);
    ASSERT_NE(report_, nullptr);
    // Under the safety switch an existing report is kept.
    t_.vesk.safety = 1;
    EXPECT_LT(report4save(report_, "full"), 0);
    EXPECT_EQ(e4code(&t_.vesk), 0);
    t_.vesk.safety = 0;
    for (F4OP op : {F4OP_WRITE, F4OP_COMMIT, F4OP_RENAME}) {
        SCOPED_TRACE(op);
        f4seam_reset();
        f4seam_fail(op, 1, ENOSPC);
        EXPECT_LT(report4save(report_, "full"), 0);
        f4seam_reset();
        f4seam_log_enable(0);
        e4set(&t_.vesk, 0);
        EXPECT_EQ(read_whole_file("full.rep"), bytes);
        EXPECT_FALSE(file_exists("full.rep.~q5"));
    }
    EXPECT_EQ(report4save(report_, "full"), 0);
    EXPECT_EQ(read_whole_file("full.rep"), bytes);
    // A name without extension gets one in its own case.
    EXPECT_EQ(report4save(report_, "lower"), 0);
    EXPECT_TRUE(file_exists("lower.rep"));
    EXPECT_STREQ(report_->report_name, "lower.rep");
    EXPECT_EQ(report4save(report_, "UPPER"), 0);
    EXPECT_TRUE(file_exists("UPPER.REP"));
    EXPECT_STREQ(report_->report_name, "UPPER.REP");
    std::filesystem::create_directory("sub");
    EXPECT_EQ(report4save(report_, "sub\\inner"), 0);
    EXPECT_TRUE(file_exists("sub/inner.rep"));
    EXPECT_STREQ(report_->report_name, "\\inner.rep");
}

}  // namespace
