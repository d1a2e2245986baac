// The report source-code generator: the literal escaper and the identifier
// rules, the text it writes, and the programs it writes compiled as C and as
// C++, run, and compared with the reports they were written from.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "q5report.h"
#include "q5test.h"
#include "r4gen.h"
#include "report4int.h"

namespace {

int16_t quiet(const char *, const char *, uint16_t)
{
    return 1;
}

std::string lit(const std::string &s)
{
    std::string out(4 * s.size() + 1, '\0');
    out.resize(gen4lit(s.data(), s.size(), out.data(), out.size()));
    return out;
}

TEST(ReportGenText, OneEscaperForEveryLiteral)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Sales by city", "Sales by city"},
        {"a\"b", "a\\\"b"},
        {"it's", "it\\'s"},
        {"C:\\DATA\\CUST.DBF", "C:\\\\DATA\\\\CUST.DBF"},
        {"\\\"", "\\\\\\\""},  // a backslash before a quote cannot close the literal
        {"?\?=?\?/", "\\?\\?=\\?\\?/"},  // trigraphs
        {std::string("\x1b" "E\n\t\x7f", 5), "\\033E\\012\\011\\177"},
        {"\xe9t\xc3\xa9", "\\351t\\303\\251"},
        {"\x01" "0", "\\0010"},  // three digits always: the next digit stays a digit
        {"x\"); system(\"touch PWNED\"); (\"", "x\\\"); system(\\\"touch PWNED\\\"); (\\\""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lit(c.in), c.out) << c.in;
}

std::string ident(const char *name, char stop = 0)
{
    char out[64];
    gen4ident(name, stop, out, sizeof out);
    return out;
}

TEST(ReportGenText, IdentifiersAreValidAndUnique)
{
    EXPECT_EQ(ident("CUST.DBF", '.'), "cust");
    EXPECT_EQ(ident("Bold Heading"), "bold_heading");
    EXPECT_EQ(ident("a\"b*/c\xe9"), "a_b__c_");

    GEN4NAMES set{};
    static const char *const data_forms[] = {"", "rel"};
    static const char *const plain[] = {""};
    static const char *const calc_forms[] = {"", "exp"};
    char out[64];
    struct Case {
        const char *base;
        const char *const *forms;
        int n;
        const char *prefix;
        const char *want;
    } cases[] = {
        {"cust", data_forms, 2, "data_", "cust"},        // valid names stay
        {"cust", data_forms, 2, "data_", "cust_2"},      // a second one gets a suffix
        {"relcust", plain, 1, "style_", "relcust_3"},    // relcust and relcust_2 are taken
        {"1abc", plain, 1, "style_", "style_1abc"},      // a leading digit
        {"int", plain, 1, "style_", "style_int"},        // keywords of C
        {"and", plain, 1, "style_", "style_and"},        // and of C++
        {"linux", data_forms, 2, "data_", "data_linux"}, // a predefined macro
        {"report", plain, 1, "style_", "style_report"},  // the function's own names
        {"vesk", calc_forms, 2, "calc_", "calc_vesk"},
        {"d4open", plain, 1, "style_", "style_d4open"},  // the engine's names and macros
        {"text4center", plain, 1, "style_", "style_text4center"},
        {"group0", plain, 1, "style_", "style_group0"},  // numbered variables
        {"label12", plain, 1, "style_", "style_label12"},
        {"label_x", plain, 1, "style_", "label_x"},
        {"size_t", plain, 1, "style_", "style_size_t_2"},
        {"_x", plain, 1, "style_", "style__x"},
        {"", plain, 1, "style_", "style_"},
        {"amt", calc_forms, 2, "calc_", "amt"},
        {"expamt", plain, 1, "style_", "expamt_2"},
    };
    for (const Case &c : cases) {
        gen4names_choose(&set, c.base, c.prefix, c.forms, c.n, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.base;
    }
    gen4names_free(&set);
}

// ------------------------------------------------------------ the programs

class ReportGen : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = e4hook_message(quiet);
        ASSERT_TRUE(dir_.ok());
        ASSERT_TRUE(t_.create());
    }
    void TearDown() override { e4hook_message(previous_); }
    TempDir        dir_;
    ReportTables   t_;
    E4MESSAGE_HOOK previous_ = nullptr;
};

bool has(const std::string &text, const std::string &line)
{
    return text.find("\r\n" + line + "\r\n") != std::string::npos;
}

TEST_F(ReportGen, TheTextOfEachMode)
{
    REPORT4 *r = build_full_report(t_);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(report4program(r, "full", "build_full", 0), 0);
    ASSERT_EQ(report4program(r, "FULL", "build_full", 1), 0);
    ASSERT_EQ(report4program(r, "both.txt", "build_full", 2), 0);
    EXPECT_EQ(t_.vesk.safety, 1);
    t_.vesk.safety = 0;
    const std::string m0 = read_whole_file("full.c"), m1 = read_whole_file("FULL.C"), m2 = read_whole_file("both.txt");
    EXPECT_EQ(m1.rfind("#include \"d4all.h\"\r\n\r\nREPORT4 *build_full( VESK4 *vesk, int open_files )\r\n{\r\n", 0), 0u);
    for (const std::string *m : {&m0, &m1, &m2}) {
        // Every line ends in CR LF but the title's height line (the title is
        // empty here).
        size_t lf = 0;
        for (size_t i = 0; i < m->size(); i++)
            lf += (*m)[i] == '\n' && (i == 0 || (*m)[i - 1] != '\r');
        EXPECT_EQ(lf, 0u);
        for (const char *line : {"   DATA4 *customer ;", "   RELATE4 *relcustomer ;", "   TAG4 *tagcustomername ;",
                                 "   GROUP4 *group2;", "   EXPR4 *exprgroup1;", "   TOTAL4 *sumamt;",
                                 "   EXPR4CALC *amt;", "   report4symbols_numeric(report,'.',',');",
                                 "   report4currency(report,'E');", "   report->leading_zero = 1;",
                                 "   group4name_set(group0,\"BYCITY\");",
                                 "   objects4height(&report->summary,0);",
                                 "   total4reset_level(sumamt,group0);",
                                 // a later group is set when every group exists
                                 "   text4display_once(textexpr1,group1);",
                                 // what the report holds beyond what its calls give
                                 "   report->hide_info = 1;", "   report->units = 1;",
                                 "   report->sensitivity_adjust = 5;", "   textexpr2->obj.display_status = 1;"})
            EXPECT_TRUE(has(*m, line)) << line;
        EXPECT_EQ(m->find("objects4height(&report->page_footer"), std::string::npos);  // height 0
        EXPECT_TRUE(has(*m, "   TEXT4 *textexpr4;"));
        EXPECT_FALSE(has(*m, "   TEXT4 *textexpr5;"));  // field objects are not declared
    }
    EXPECT_TRUE(has(m0, "   bold_heading = style4create(report,\"Bold Heading\",\"\\x1B\\x28\\x73\\x33\\x42\\x00\\x78\",7,"
                        "\"\\x1B\\x28\\x73\\x30\\x42\",5);"));
    EXPECT_TRUE(has(m0, "   report4page_size(report,132,66);"));
    EXPECT_TRUE(has(m0, "   report4output(report,1,NULL,1);"));
    EXPECT_EQ(m0.find("LOGFONT"), std::string::npos);
    EXPECT_TRUE(has(m1, "   LOGFONT lpLogFont;"));
    EXPECT_TRUE(has(m1, "   u4ncpy(lpLogFont.lfFaceName,\"Arial\",32);"));
    EXPECT_TRUE(has(m1, "   bold_heading->color = RGB(200,10,20);"));
    EXPECT_TRUE(has(m1, "   report4output(report,0,NULL,1);"));
    EXPECT_EQ(m1.find("\\x1B"), std::string::npos);
    EXPECT_NE(m2.find("   #ifdef S4WINDOWS\r\n   memset( &lpLogFont, 0, sizeof(LOGFONT));"), std::string::npos);
    EXPECT_NE(m2.find("\r\n   #else\r\n   plain = style4create(report,\"Plain\",\"\",0,\"\\x1B\\x45\",2);\r\n   #endif\r\n"),
              std::string::npos);
    report4free(r, 1, 0);

    // Defaults write no symbol lines; a calculation over a table outside the
    // relation is left out; a file that cannot be made gives -1.
    r = report4init(relate4init(t_.orders));
    ASSERT_NE(r, nullptr);
    ASSERT_NE(expr4calc_create(&t_.vesk, expr4parse(t_.items, "QTY"), "QTY"), nullptr);
    ASSERT_NE(total4create(r, "N", "AMOUNT", total4sum), nullptr);
    ASSERT_EQ(report4program(r, "plain", "plain", 1), 0);
    const std::string p = read_whole_file("plain.c");
    EXPECT_EQ(p.find("report4symbols_numeric"), std::string::npos);
    EXPECT_EQ(p.find("report4currency"), std::string::npos);
    EXPECT_TRUE(has(p, "   report->leading_zero = 0;"));
    EXPECT_TRUE(has(p, "   /* qty: its expression is over a data file outside the relation */"));
    EXPECT_TRUE(has(p, "   qty = NULL;"));
    EXPECT_TRUE(has(p, "   n = total4create(report,\"N\",\"AMOUNT\",total4sum);"));
    t_.vesk.safety = 1;
    EXPECT_EQ(report4program(r, "no/such/dir/x", "plain", 1), -1);
    EXPECT_EQ(e4code(&t_.vesk), 0);
    EXPECT_EQ(t_.vesk.safety, 1);
    EXPECT_EQ(report4program(r, "plain", "plain", 1), 0);  // replaced, safety or not
    EXPECT_EQ(report4program(r, "plain", "plain", 3), -1);
    e4set(&t_.vesk, -1);
    EXPECT_EQ(report4program(r, "other", "plain", 1), -1);  // nothing while an error is in force
    EXPECT_EQ(e4code(&t_.vesk), -1);
    EXPECT_FALSE(file_exists("other.c"));
    e4set(&t_.vesk, 0);
    t_.vesk.safety = 0;
    report4free(r, 1, 0);
}

// Tables in a folder: the variable is the file's base name, the path is
// written as it is.
TEST_F(ReportGen, TablesInAFolder)
{
    std::filesystem::create_directory("data");
    ReportTables t;
    ASSERT_TRUE(t.create("data/"));
    REPORT4 *r = report4init(relate4init(t.customer));
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(report4program(r, "folder", "folder", 1), 0);
    const std::string p = read_whole_file("folder.c");
    EXPECT_TRUE(has(p, "   DATA4 *customer ;"));
    EXPECT_NE(p.find("customer = d4open(vesk,\"data/customer.dbf\");"), std::string::npos);
    EXPECT_NE(p.find("indcustomer = i4open( customer, \"data/customer.mdx\" ) ;"), std::string::npos);
    report4free(r, 1, 0);
}

// The differences the generated program leaves, applied to a report: what
// the program's report must then equal byte for byte when saved. Field
// objects give no lines; objects of areas of height 0 (but the summary's)
// none either; an object's alignment and decimals are set only when it is
// not left-aligned (else they are what its creation gives). Character
// output (mode 0) and the printer-code half of mode 2 create styles in the
// stock font without colour or point size and choose the preview;
// graphical output (modes 1 and 2) creates them without printer codes,
// always with styles, and leaves the page size.
enum Variant { chars = 0, windows = 1, both = 2, both_codes = 3 };

void as_rebuilt(REPORT4 *r, Variant v)
{
    if (v == chars) {
        r->to_screen = 1;
    } else {
        r->use_styles = 1;
        r->swidth = 80;
        r->sheight = 25;
    }
    for (void *p = l4first(&r->styles); p != nullptr; p = l4next(&r->styles, p)) {
        auto *s = static_cast<STYLE4 *>(p);
        if (v == chars || v == both_codes) {
            font4stock(&s->lf);
            s->color = 0;
            s->iptsize = 0;
        } else {
            style4codes(s, nullptr, 0, nullptr, 0);
        }
    }
    for (OBJECTS4 *a = objects4first(r); a != nullptr; a = objects4next(a)) {
        if (a->height <= 0 && a != &r->summary)
            objects4purge(a);
        for (void *p = l4first(&a->list); p != nullptr;) {
            auto *t = static_cast<TEXT4 *>(p);
            p = l4next(&a->list, p);
            if (t->obj.object_type == obj4field) {
                obj4free(&t->obj);
                continue;
            }
            if (t->alignment == 0) {
                TEXT4 *made = t->obj.object_type == obj4expr    ? text4expr(a, 0, 0, expr4source(t->expr))
                              : t->obj.object_type == obj4label ? text4label(a, 0, 0, t->ptr)
                                                                : text4total(a, 0, 0, t->total);
                ASSERT_NE(made, nullptr);
                t->alignment = made->alignment;
                t->dec = made->dec;
                obj4free(&made->obj);
            }
        }
    }
}

// Hostile texts in every place a text reaches the program.
const char *const hostile_label = "x\"); system(\"touch PWNED\"); (\"";

REPORT4 *build_hostile(ReportTables &t)
{
    RELATE4 *root = relate4init(t.customer);
    relate4query_set(root, "NAME <> \"\\\" .AND. NAME <> 'it''s'");
    REPORT4 *r = report4init(root);
    if (r == nullptr)
        return nullptr;
    LOGFONT4 lf;
    font4stock(&lf);
    memcpy(lf.lfFaceName, "Face\"\\?\?=\x01\xff", 11);
    style4create(r, "a\"b\\c?\?=\x7f\xe9", &lf);
    style4create(r, "report", &lf);
    style4create(r, "1st int", &lf);
    STYLE4 *dup = style4create(r, "REPORT", &lf);  // report again, in other case
    report4symbols_numeric(r, 0, '\'');
    report4currency(r, '\\');
    report4printer(r, "lp\"0\\\n");
    GROUP4 *g = group4create(r);
    group4name_set(g, "x\");/*?\?/");
    group4expr(g, "NAME + \"\\\"");
    EXPR4CALC *c = expr4calc_create(&t.vesk, expr4parse(t.customer, "ID * 2"), "A\"B");
    if (c == nullptr)
        return r;
    TOTAL4 *tot = total4create(r, "VESK", "ID", total4sum);
    total4reset_level(tot, g);
    objects4height(&r->page_header, 300);
    TEXT4 *l = text4label(&r->page_header, 0, 0, hostile_label);
    l->obj.w = 1234;
    text4display_once(l, g);  // set once the groups exist
    l->obj.display_status = 1;
    text4label(&r->page_header, 0, 100, "\\\"\\'?\?/\t\x1b\x80\xff end");
    TEXT4 *e = text4expr(&r->page_header, 0, 200, "'\"' + NAME + \"'\"");
    text4date_format(e, "DD\"\\MM");
    text4style(e, dup);
    text4total(&g->header, 0, 0, tot);
    style4default_set(r, dup);
    objects4height(&group4create(r)->header, 0);
    return r;
}

struct Program {
    std::string func;   // the generated function
    std::string file;   // its source
    bool        codes;  // compiled with the printer-code styles (no Windows names)
    std::string out;    // the report file the program saves
};

bool run(const std::string &cmd)
{
    const int rc = system((cmd + " > cmd.log 2>&1").c_str());
    if (rc != 0)
        ADD_FAILURE() << cmd << "\n" << read_whole_file("cmd.log");
    return rc == 0;
}

// Compiles every program's source with a driver that calls each function
// with a fresh settings object and saves the report it returns: once as C
// and once as C++. Returns false when a step failed.
bool compile_and_run(const std::vector<Program> &programs)
{
    // Report output's own calls, when this build has none yet.
    const bool stub = read_whole_file(std::string(Q5_GEN_INCLUDE) + "/r4report.h").find("report4output(") ==
                      std::string::npos;
    if (stub)
        write_whole_file("output_calls.h",
                         "static inline void report4output(REPORT4 *report, int16_t code, const char *device,\n"
                         "                                 int16_t use_styles)\n"
                         "{\n   if (report == NULL) return;\n   report4printer(report, device);\n"
                         "   report->to_screen = code == 1 ? 1 : 0;\n   report->use_styles = use_styles;\n}\n"
                         "static inline void report4page_size(REPORT4 *report, int16_t w, int16_t h)\n"
                         "{\n   if (report == NULL || w < 0 || h < 0) return;\n"
                         "   report->swidth = w;\n   report->sheight = h;\n}\n");
    std::string units, main = "#include \"d4all.h\"\n";
    std::string table = "static struct { REPORT4 *(*fn)(VESK4 *, int); const char *out; } runs[] = {\n";
    for (const Program &p : programs) {
        const std::string unit = "unit_" + p.func + ".c";
        write_whole_file(unit, std::string(p.codes ? "#define Q5_NO_WINDOWS_NAMES\n" : "") + "#include \"d4all.h\"\n" +
                                   (stub ? "#include \"output_calls.h\"\n" : "") + "#include \"" + p.file + "\"\n");
        units += " " + unit;
        main += "REPORT4 *" + p.func + "(VESK4 *vesk, int open_files);\n";
        table += "   {" + p.func + ", \"" + p.out + "\"},\n";
    }
    main += table + "};\n"
            "int main(void)\n{\n   int bad = 0;\n   unsigned i;\n"
            "   for (i = 0; i < sizeof runs / sizeof runs[0]; i++) {\n"
            "      VESK4 vesk;\n      REPORT4 *r;\n      d4init(&vesk);\n      vesk.safety = 0;\n"
            "      r = runs[i].fn(&vesk, 1);\n"
            "      if (r == NULL || report4save(r, runs[i].out) != 0) bad++;\n"
            "      report4free(r, 1, 1);\n      d4init_undo(&vesk);\n   }\n   return bad;\n}\n";
    write_whole_file("driver.c", main);
    const std::string inc = std::string(" -I") + Q5_GEN_INCLUDE + " ", flags = std::string(" ") + Q5_GEN_FLAGS + " ";
    const std::string lib = std::string(" -L") + Q5_GEN_LIB + " -lquenta5 -Wl,-rpath," + Q5_GEN_LIB;
    // C: compiled by the C compiler, linked by the C++ driver (which brings
    // the runtime the library's C++ code needs under the sanitizers).
    if (!run(std::string(Q5_GEN_CC) + " -x c -std=c11 -Wall" + flags + inc + "-c" + units + " driver.c") ||
        !run(std::string(Q5_GEN_CXX) + flags + "-o prog_c *.o" + lib))
        return false;
    if (!run(std::string(Q5_GEN_CXX) + " -x c++ -Wall" + flags + inc + units + " driver.c -x none -o prog_cxx" + lib))
        return false;
    for (const char *prog : {"./prog_c", "./prog_cxx"}) {
        for (const Program &p : programs)
            std::filesystem::remove(p.out);
        if (!run(prog))
            return false;
        if (strcmp(prog, "./prog_c") == 0)  // kept, to compare the C++ program's files with
            for (const Program &p : programs)
                std::filesystem::rename(p.out, p.out + ".c");
    }
    for (const Program &p : programs)
        EXPECT_TRUE(read_whole_file(p.out) == read_whole_file(p.out + ".c")) << p.func;
    return true;
}

// Two saved reports are the same but for their names (the last item).
void expect_same(const std::string &got_name, const std::string &want_name)
{
    std::string got = read_whole_file(got_name), want = read_whole_file(want_name);
    ASSERT_GT(want.size(), 100u) << want_name;
    ASSERT_EQ(got.size() + want_name.size(), want.size() + got_name.size()) << got_name;
    got.resize(got.size() - got_name.size() - 3);
    want.resize(want.size() - want_name.size() - 3);
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_TRUE(diff.first == got.end()) << got_name << " differs from " << want_name << " at byte "
                                         << (diff.first - got.begin());
}

TEST_F(ReportGen, ProgramsCompileAndRebuildTheReport)
{
    std::vector<Program> programs = {
        {"full_chars", "full0.c", false, "got0.rep"},   {"full_windows", "full1.c", false, "got1.rep"},
        {"full_both", "full2.c", false, "got2.rep"},    {"full_codes", "full3.c", true, "got3.rep"},
        {"hostile", "hostile.c", false, "goth.rep"},    {"seed_full", "seed0.c", false, "gots0.rep"},
        {"seed_hand", "seed1.c", true, "gots1.rep"},   {"seed_hostile", "seed2.c", false, "gots2.rep"},
    };
    const int modes[] = {0, 1, 2, 2};
    for (int v = chars; v <= both_codes; v++) {
        REPORT4 *r = build_full_report(t_);
        ASSERT_NE(r, nullptr);
        if (v == chars) {
            for (int m = 0; m < 4; m++)
                ASSERT_EQ(report4program(r, programs[m].file.c_str(), programs[m].func.c_str(), modes[m]), 0);
        }
        as_rebuilt(r, static_cast<Variant>(v));
        ASSERT_EQ(report4save(r, ("want" + std::to_string(v) + ".rep").c_str()), 0);
        report4free(r, 1, 0);
    }
    REPORT4 *h = build_hostile(t_);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(e4code(&t_.vesk), 0);
    ASSERT_EQ(report4program(h, "hostile", "hostile", 1), 0);
    // Q5_REPORT_GEN_SEED_DIR=tests/fuzz/seeds/report4gen_fuzz adds the
    // hostile report to the fuzz target's seeds.
    if (const char *seeds = getenv("Q5_REPORT_GEN_SEED_DIR")) {
        ASSERT_EQ(report4save(h, "hostile.rep"), 0);
        write_whole_file(std::string(seeds) + "/hostile", read_whole_file("hostile.rep"));
    }
    as_rebuilt(h, windows);
    ASSERT_EQ(report4save(h, "wanth.rep"), 0);
    report4free(h, 1, 0);
    // A sample of the loader's fuzz corpus.
    const char *seeds[] = {"full_report", "hand_made", "hostile"};
    for (int i = 0; i < 3; i++) {
        write_whole_file("seed.rep", read_whole_file(std::string(Q5_GEN_SEEDS) + "/" + seeds[i]));
        REPORT4 *s = report4retrieve(&t_.vesk, "seed.rep", 1);
        ASSERT_NE(s, nullptr) << seeds[i];
        const Program &p = programs[5 + i];
        ASSERT_EQ(report4program(s, p.file.c_str(), p.func.c_str(), i == 2 ? 0 : 2), 0);
        report4free(s, 1, 0);
    }
    ASSERT_EQ(d4close_all(&t_.vesk), 0);

    ASSERT_TRUE(compile_and_run(programs));
    EXPECT_FALSE(file_exists("PWNED"));
    for (int v = chars; v <= both_codes; v++)
        expect_same(programs[v].out, "want" + std::to_string(v) + ".rep");
    expect_same("goth.rep", "wanth.rep");
}

}  // namespace
