// A grouped report run end to end onto the real outputs: the PDF read back
// with pdftotext and pdfinfo (every record once in relation order, each
// group footer with its total after its group, the page header and the page
// number on every page, the summary last), the preview's PNG pages (as many
// as the printed pages, of the printed sheet's proportions, page 1 inked)
// and the same report as text (the same records, a form feed per page).
#include <cairo.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "q5run.h"
#include "q5test.h"
#include "r4output.h"
#include "report4int.h"

namespace {

// Installed as the message hook while each test runs: it shows nothing and returns 1, so a library
// message cannot interrupt the run.
int16_t quiet(const char *, const char *, uint16_t)
{
    return 1;
}

// Cuts the text at its form feeds. A page between two form feeds counts even when empty, but what
// follows the last one counts only if it holds more than blanks and newlines: "a\fb\f\n" gives the
// two pages "a" and "b".
std::vector<std::string> split_pages(const std::string &text)
{
    std::vector<std::string> pages;
    size_t start = 0;
    // The next start is one past the form feed, so the form feed belongs to no page.
    for (size_t ff; (ff = text.find('\f', start)) != std::string::npos; start = ff + 1)
        pages.push_back(text.substr(start, ff - start));
    if (start < text.size() && text.find_first_not_of("\n ", start) != std::string::npos)
        pages.push_back(text.substr(start));
    return pages;
}

// The codes (R00001 ...) in the order they appear.
std::vector<std::string> codes_in(const std::string &text)
{
    std::vector<std::string> codes;
    static const std::regex code("R[0-9]{5}");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), code); it != std::sregex_iterator(); ++it)
        codes.push_back(it->str());
    return codes;
}

// A multiple of five, so every region gets 48 records. At 200 units a line the records alone need
// 48 inches of paper, which guarantees several pages.
constexpr int k_records = 240;
// Not in alphabetical order on purpose of the test's data: the tag has to sort them as CENTRE,
// EAST, NORTH, SOUTH, WEST.
const char *const k_regions[] = {"NORTH", "EAST", "SOUTH", "WEST", "CENTRE"};

// Builds the sales table and a two-level report over it, and works out the expected order and sums
// on its own, in whole cents, for the tests to compare with the output.
class ReportPrint : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The earlier hook is kept so that TearDown can put it back.
        previous_ = e4hook_message(quiet);
        ASSERT_TRUE(dir_.ok());
        // Settings from the caller's environment must not reach the run, because the tests expect
        // a Letter sheet and their own output names.
        unsetenv("QUENTA5_PAPER");
        unsetenv("QUENTA5_PRINTER");
        d4init(&vesk_);
        vesk_.safety = 0;
        static const FIELD4INFO fields[] = {{"CODE", 'C', 6, 0}, {"REGION", 'C', 8, 0}, {"CUST", 'C', 14, 0},
                                            {"AMOUNT", 'N', 9, 2}, {nullptr, 0, 0, 0}};
        // Both fields have a fixed width and the code is zero-padded, so this key sorts by region
        // and then by number within the region.
        static const TAG4INFO tags[] = {{"REGION", "REGION+CODE", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
        sales_ = d4create(&vesk_, "sales", fields, tags);
        ASSERT_NE(sales_, nullptr);
        // Records appended out of region order: the relation's order is the tag's.
        for (int i = 1; i <= k_records; i++) {
            char code[8], cust[16], amount[16];
            snprintf(code, sizeof code, "R%05d", i);
            snprintf(cust, sizeof cust, "Customer %d", (i * 37) % 101);
            // Amounts are made as whole cents, so the expected sums carry no rounding: i = 1 gives
            // 7919, written as 79.19, and i = 13 gives 102947 % 100000 = 2947, written as 29.47.
            const int cents = (i * 7919) % 100000;
            snprintf(amount, sizeof amount, "%d.%02d", cents / 100, cents % 100);
            // Neighbouring records fall in different regions: i = 1 to 5 gives WEST, EAST, CENTRE,
            // SOUTH, NORTH, and then the cycle repeats.
            const char *region = k_regions[(i * 3) % 5];
            d4append_start(sales_, 0);
            d4blank(sales_);
            f4assign(d4field(sales_, "CODE"), code);
            f4assign(d4field(sales_, "REGION"), region);
            f4assign(d4field(sales_, "CUST"), cust);
            f4assign(d4field(sales_, "AMOUNT"), amount);
            d4append(sales_);
            // Codes rise with i, so each region's list is already in the order the tag gives.
            by_region_[region].push_back(code);
            sums_[region] += cents;
            grand_ += cents;
        }
        // Selected before the relation is built, because a group breaks when its expression
        // changes between consecutive records: in append order nearly every record would start a
        // new region.
        d4tag_select(sales_, d4tag(sales_, "REGION"));
        report_ = report4init(relate4init(sales_));
        ASSERT_NE(report_, nullptr);
        // Must come before the text objects, since a new object takes the style selected at that
        // moment.
        ASSERT_EQ(style4default_create(report_), 0);
        // Groups nest in order of creation, so the region is the outer one. The detail group has
        // no expression and its header serves as the line for each record.
        GROUP4 *region = group4create(report_);
        group4expr(region, "REGION");
        GROUP4 *detail = group4create(report_);
        TOTAL4 *sub = total4create(report_, "SUB", "AMOUNT", total4sum);
        // The subtotal restarts with each region. The grand total gets no reset level and so runs
        // through the whole report.
        total4reset_level(sub, region);
        TOTAL4 *grand = total4create(report_, "GRAND", "AMOUNT", total4sum);
        // Heights and positions are in thousandths of an inch, so this is 0.3 inch.
        objects4height(&report_->title, 300);
        text4label(&report_->title, 0, 0, "Sales by region");
        objects4height(&report_->page_header, 400);
        text4label(&report_->page_header, 0, 0, "Code");
        text4label(&report_->page_header, 1000, 0, "Customer");
        // STR pads the number to four places and LTRIM removes the padding, so page 1 reads "Page
        // 1", the form the tests search for.
        TEXT4 *page = text4expr(&report_->page_header, 5000, 0, "'Page '+LTRIM(STR(PAGENO(),4))");
        text4alignment(page, text4right);
        // The box runs from 5000 to 8000, which puts the right-aligned number against the right
        // edge of the default report width.
        page->obj.w = 3000;
        text4expr(&region->header, 0, 0, "'Region '+REGION");
        objects4height(&detail->header, 200);
        text4expr(&detail->header, 0, 0, "CODE");
        text4expr(&detail->header, 1000, 0, "CUST");
        text4dec(text4field(&detail->header, 4000, 0, d4field(sales_, "AMOUNT")), 2);
        objects4height(&region->footer, 400);
        text4expr(&region->footer, 1000, 0, "'Total '+REGION");
        // Kept in the fixture so that shown() can format the expected sum with this object's own
        // settings.
        sub_ = text4total(&region->footer, 4000, 0, sub);
        text4dec(sub_, 2);
        objects4height(&report_->summary, 300);
        text4label(&report_->summary, 1000, 0, "Grand total");
        grand_text_ = text4total(&report_->summary, 4000, 0, grand);
        text4dec(grand_text_, 2);
        // The records in relation order.
        for (const char *r : {"CENTRE", "EAST", "NORTH", "SOUTH", "WEST"})
            for (const auto &c : by_region_[r])
                in_order_.push_back(c);
    }
    void TearDown() override
    {
        // Still null when SetUp stopped early, as TearDown runs in that case too. The report goes
        // before the settings object it was built on.
        if (report_ != nullptr)
            report4free(report_, 1, 1);
        d4init_undo(&vesk_);
        e4hook_message(previous_);
    }
    // A total as its object shows it.
    std::string shown(TEXT4 *t, long cents)
    {
        // The conversion returns a length, and the string is built from that length instead of
        // relying on a terminator.
        char buf[TEXT4CONV_LEN];
        const int16_t n = text4conv_double(t, cents / 100.0, buf);
        std::string s(buf, n);
        // Leading blanks go, so the result can be searched for within a line whatever the column's
        // padding.
        return s.substr(s.find_first_not_of(' '));
    }

    TempDir        dir_;
    VESK4          vesk_{};
    DATA4         *sales_ = nullptr;
    REPORT4       *report_ = nullptr;
    TEXT4         *sub_ = nullptr;
    TEXT4         *grand_text_ = nullptr;
    std::map<std::string, std::vector<std::string>> by_region_;
    // Expected subtotals in cents, by region name.
    std::map<std::string, long> sums_;
    long           grand_ = 0;
    std::vector<std::string> in_order_;
    E4MESSAGE_HOOK previous_ = nullptr;
};

TEST_F(ReportPrint, PdfHoldsEveryRecordTotalAndPage)
{
    report4output(report_, 0, "sales.pdf", 0);
    ASSERT_EQ(report4do(report_), 0);
    const std::string info = run_command("pdfinfo sales.pdf");
    // Letter is 8.5 by 11 inches, which at 72 points an inch is 612 by 792.
    ASSERT_TRUE(std::regex_search(info, std::regex("\nPage size: +612 x 792 pts \\(letter\\)\n"))) << info;
    // The layout option keeps the columns of one printed line on one text line; the header, footer
    // and summary checks below depend on that.
    const std::string text = run_command("pdftotext -layout -enc UTF-8 sales.pdf -");
    const std::vector<std::string> pages = split_pages(text);
    // At least three pages, so that there is a first, a middle and a last page to check.
    ASSERT_GE(pages.size(), 3u) << text;
    EXPECT_TRUE(std::regex_search(info, std::regex("\nPages: +" + std::to_string(pages.size()) + "\n"))) << info;

    // Every record once, in the relation's order.
    EXPECT_EQ(codes_in(text), in_order_);
    // The title once, on page 1, above the first page header.
    EXPECT_EQ(pages[0].find("Sales by region"), pages[0].find_first_not_of("\n "));
    // The search starts at offset 1 to pass over the title at offset 0, so this also requires the
    // title to be the very first text of the output.
    EXPECT_EQ(text.find("Sales by region", 1), std::string::npos);
    // The page header and its number on every page.
    for (size_t p = 0; p < pages.size(); p++) {
        EXPECT_TRUE(std::regex_search(pages[p], std::regex("(^|\n) *Code +Customer +Page [0-9]+\n"))) << "page " << p + 1;
        static const std::regex number("Page ([0-9]+)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(pages[p], m, number)) << "page " << p + 1;
        // Page numbers start at 1 while the index starts at 0.
        EXPECT_EQ(m[1].str(), std::to_string(p + 1));
    }
    // Each region's footer with its total, after the region's last record
    // and before the next region's first.
    size_t at = 0;
    for (const char *r : {"CENTRE", "EAST", "NORTH", "SOUTH", "WEST"}) {
        // Each code occurs once, as checked above, so the first hit is the region's last record
        // line.
        const size_t last = text.find(by_region_[r].back());
        ASSERT_NE(last, std::string::npos);
        // The search is case-sensitive, so "Grand total" in the summary cannot be taken for a
        // region's footer.
        const size_t footer = text.find("Total " + std::string(r));
        ASSERT_NE(footer, std::string::npos) << r;
        EXPECT_GT(footer, last) << r;
        // Here at is still the previous region's footer, so the footers have to follow one another
        // in tag order.
        EXPECT_GT(footer, at) << r;
        // Only the rest of the footer's own line is searched, so an equal amount elsewhere in the
        // report cannot satisfy the check.
        const std::string line = text.substr(footer, text.find('\n', footer) - footer);
        EXPECT_NE(line.find(shown(sub_, sums_[r])), std::string::npos) << line << " / " << shown(sub_, sums_[r]);
        at = footer;
    }
    // The summary last: after the last footer, on the last page.
    const size_t summary = text.find("Grand total");
    ASSERT_NE(summary, std::string::npos);
    EXPECT_GT(summary, at);
    EXPECT_NE(pages.back().find("Grand total"), std::string::npos);
    const std::string line = text.substr(summary, text.find('\n', summary) - summary);
    EXPECT_NE(line.find(shown(grand_text_, grand_)), std::string::npos) << line;
    // Nothing of the run is left beside the PDF.
    EXPECT_FALSE(file_exists("report.pdf"));
    int entries = 0;
    // Adds one for each name that contains the marker of a temporary file; the comparison counts
    // as 0 or 1.
    for (const auto &e : std::filesystem::directory_iterator(dir_.path()))
        entries += e.path().filename().string().find(".~q5") != std::string::npos;
    EXPECT_EQ(entries, 0);
}

TEST_F(ReportPrint, PreviewPagesAreThePrintedPages)
{
    report4output(report_, 0, "sales.pdf", 0);
    ASSERT_EQ(report4do(report_), 0);
    // The printed run supplies the expected page count; the same report object is then run again
    // as a preview.
    const size_t printed = split_pages(run_command("pdftotext -layout sales.pdf -")).size();
    report4output(report_, 1, "pv", 0);
    ASSERT_EQ(report4do(report_), 0);
    // Goes one page past the printed count: with 6 printed pages, pv-007.png must not exist.
    for (size_t p = 1; p <= printed + 1; p++) {
        char name[32];
        snprintf(name, sizeof name, "pv-%03zu.png", p);
        if (p > printed) {
            EXPECT_FALSE(file_exists(name)) << name;
            break;
        }
        ASSERT_TRUE(file_exists(name)) << name;
        cairo_surface_t *s = cairo_image_surface_create_from_png(name);
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << name;
        const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
        // The ratio is about 0.7727. The tolerance leaves room for sizes rounded to whole pixels:
        // on a sheet 1056 pixels high, one pixel of width changes it by about 0.0009.
        EXPECT_NEAR(static_cast<double>(w) / h, 612.0 / 792.0, 0.002) << name;
        if (p == 1) {
            // Cairo requires a flush before the pixels are read directly.
            cairo_surface_flush(s);
            const unsigned char *data = cairo_image_surface_get_data(s);
            const int stride = cairo_image_surface_get_stride(s);
            long inked = 0, top = -1;
            // Rows are stride bytes apart, which may exceed the width, so each row is addressed in
            // bytes and then indexed in 32-bit pixels. The mask drops the top byte, which holds
            // alpha or nothing, and leaves the colour to compare with white.
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++)
                    if ((reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y) * stride)[x] & 0xffffff) !=
                        0xffffff) {
                        inked++;
                        // Rows are scanned from the top, so the first inked pixel fixes the row.
                        // On a blank page it stays -1 and fails the lower bound below.
                        if (top < 0)
                            top = y;
                    }
            EXPECT_GT(inked, 2000);
            EXPECT_GE(top, 24);  // nothing in the unprintable margin
            EXPECT_LT(top, 48);  // the title at the top of the printable area
        }
        cairo_surface_destroy(s);
    }
}

TEST_F(ReportPrint, TextHoldsTheSameRecordsAPageAtATime)
{
    // The "text:" prefix selects the text output, written to the file named after it.
    report4output(report_, 0, "text:sales.txt", 0);
    ASSERT_EQ(report4do(report_), 0);
    const std::string text = read_whole_file("sales.txt");
    EXPECT_EQ(codes_in(text), in_order_);
    const std::vector<std::string> pages = split_pages(text);
    ASSERT_GE(pages.size(), 2u);
    // Equal counts mean that the last page ends with a form feed too; without it, split_pages
    // would find one page more than there are form feeds.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\f')), pages.size());
    for (size_t p = 0; p < pages.size(); p++)
        EXPECT_NE(pages[p].find("Page " + std::to_string(p + 1)), std::string::npos) << pages[p];
    EXPECT_NE(pages.back().find("Grand total"), std::string::npos);
}

// A print job to a real PDF cancelled from its cancel window while page 2
// ends: the run stops, and neither the PDF nor its temporary file is left;
// the earlier file of that name stays as it was.
TEST_F(ReportPrint, CancelledPdfLeavesNoFile)
{
    // An existing file under the target name shows whether a cancelled run touches it.
    write_whole_file("sales.pdf", "earlier");
    struct Cancelling {
        // Called by the run in place of its usual surface creation. A failure to open the PDF is
        // passed on as null, with the reason in why.
        static surface4 *make(REPORT4 *r, std::string *why)
        {
            // The PDF job, with the Cancel button pressed as page 2 ends.
            struct Job : surface4 {
                REPORT4  *report;
                // Owned by this object and deleted with it.
                surface4 *pdf;
                int       pages = 0;
                // The resolution and page sizes are plain fields rather than virtual calls, so
                // they have to be copied for the layout to match the real PDF.
                Job(REPORT4 *rep, surface4 *p) : report(rep), pdf(p)
                {
                    dpi_x = p->dpi_x;
                    dpi_y = p->dpi_y;
                    page_width = p->page_width;
                    page_height = p->page_height;
                    page_height_mm = p->page_height_mm;
                }
                ~Job() override { delete pdf; }
                int16_t start_doc(const char *name) override { return pdf->start_doc(name); }
                int16_t end_page() override
                {
                    // Posted before the page is ended, so the request is already waiting when the
                    // run continues after page 2.
                    if (++pages == 2)
                        window4post(report->hWndCancel, wm4command, report4id_cancel, 0);
                    return pdf->end_page();
                }
                int16_t end_doc() override { return pdf->end_doc(); }
                // Must be forwarded, as discarding the unfinished output is the real surface's
                // work.
                void    abort_doc() override { pdf->abort_doc(); }
                int16_t metrics(const STYLE4 *s, TEXTMETRIC4 *tm) override { return pdf->metrics(s, tm); }
                int32_t text_width(const STYLE4 *s, const char *t, int32_t n) override
                {
                    return pdf->text_width(s, t, n);
                }
                int16_t draw_text(const STYLE4 *s, int32_t x, int32_t y, const char *t, int32_t n,
                                  uint32_t c) override
                {
                    return pdf->draw_text(s, x, y, t, n, c);
                }
            };
            surface4 *pdf = surface4pdf("sales.pdf", why);
            return pdf != nullptr ? new Job(r, pdf) : nullptr;
        }
    };
    report4output(report_, 0, "sales.pdf", 0);
    surface4override(Cancelling::make);
    const int16_t rc = report4do(report_);
    // The override outlives the run, so it is removed before any check and later tests get the
    // normal surface again.
    surface4override(nullptr);
    // Cancelling is not an error: the run returns 0, and a report_command of -1 is what tells it
    // from a finished one.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(report_->report_command, -1);
    std::vector<std::string> left;
    // The table and its index belong to the fixture; whatever else is in the directory came from
    // the run or from the earlier file.
    for (const auto &e : std::filesystem::directory_iterator(dir_.path()))
        if (e.path().extension() != ".dbf" && e.path().extension() != ".mdx")
            left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"sales.pdf"});
    EXPECT_EQ(read_whole_file("sales.pdf"), "earlier");
}

}  // namespace
