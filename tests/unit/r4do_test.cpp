// Report runs through the trace and text surfaces, checked line by line
// against a model of the page rules computed from the table's data: group
// headers and footers, totals, page breaks with repeated headers,
// swap_header, swap_footer, reset_page, display-once objects, the summary,
// page numbers. Then the ways a run ends: a preview closed by its hook, a
// device refusing a page, a relation stop, an empty relation, an area too
// large; and running twice.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "q5test.h"
#include "r4output.h"
#include "report4int.h"

namespace {

// Takes the place of the message hook while a test runs: it drops its arguments and returns 1.
// SetUp installs it and TearDown puts the previous hook back, so tests that provoke errors read
// the code through e4code instead.
int16_t quiet(const char *, const char *, uint16_t)
{
    return 1;
}

struct Rec {
    std::string region;  // padded to 6
    std::string city;    // padded to 8
    int id;
    int amount;
};

// Needs s no longer than n: the subtraction is unsigned, so a longer s would wrap to a huge count
// and make std::string throw. The longest values used are NORTH (5 of 6) and Dunmore (7 of 8).
std::string pad(const std::string &s, size_t n)
{
    return s + std::string(n - s.size(), ' ');
}

std::string commas(long long v)
{
    std::string d = std::to_string(v < 0 ? -v : v);
    std::string out;
    for (size_t i = 0; i < d.size(); i++) {
        // A comma goes before digit i when the digits still to come are a multiple of three:
        // "1000" has three left at i = 1 and becomes "1,000". The check on i keeps a comma from
        // leading a number such as 100000.
        if (i > 0 && (d.size() - i) % 3 == 0)
            out += ',';
        out += d[i];
    }
    return (v < 0 ? "-" : "") + out;
}

// Layout units to device units, to the nearest.
int dev(int v, int dpi)
{
    // Adding 500 before the integer division rounds halves up for values from zero on: 250 at 600
    // dpi gives 150, and 250 at 6 dpi is 1.5 rows and gives 2.
    return (v * dpi + 500) / 1000;
}

// The report under test, described once for the engine and for the model.
struct Flags {
    // In these arrays index 0 is the region group, 1 the city group and 2 the detail group. By
    // default a new region starts a page, and its header is repeated on pages that other breaks
    // begin.
    int16_t reset_page[3] = {1, 0, 0};
    int16_t repeat_header[3] = {1, 0, 0};
    int16_t swap_header[3] = {0, 0, 0};
    int16_t swap_footer[3] = {0, 0, 0};
    // Kept with the flags because the cases vary it: 4500 is 2700 dots at 600 dpi, too tall for
    // many page remainders, while 300 is 180 dots.
    int16_t summary_height = 4500;
};

// The order is relied on in three places: k_heights and the areas array in build() are indexed by
// it, and Model::header and Model::footer step through the group areas two at a time.
enum Area { title, page_header, page_footer, summary, gh1, gf1, gh2, gf2, gh3, gf3, area_count };
// The 0 for the summary is never used, since both Model::h and build() take that height from the
// flags. The 0 for gf3 means that a detail footer takes no room and cannot push y down.
const int k_heights[area_count] = {500, 250, 250, 0, 300, 250, 200, 250, 200, 0};

// What an object shows, for the model.
enum What { label, region, city, id, amount, pageno, count_g1, high_g1, sum_g2, avg_g2, low_g1, grand };
// Positions and widths are layout units of a thousandth of an inch, measured from the area's
// corner. The model uses w for right-aligned objects only, where x + w is the edge the text ends
// at.
struct Obj {
    Area area;
    int x, y, w;
    int16_t align;
    const char *style;
    What what;
    const char *text;  // labels
    bool once;         // display once, reset by group 2
};
// The order of the rows matters within an area, because the model draws them in this order,
// build() creates them in it, and the traces are compared line by line. In gf2 the city therefore
// comes after the three totals, although it stands further left.
const Obj k_objects[] = {
    {title, 0, 0, 0, text4left, "Body", label, "Sales report", false},
    {page_header, 0, 0, 0, text4left, "Head", label, "Page", false},
    {page_header, 6000, 0, 0, text4left, "Body", pageno, nullptr, false},
    {page_footer, 0, 0, 0, text4left, "Body", label, "End of page", false},
    {page_footer, 7000, 0, 0, text4left, "Body", pageno, nullptr, false},
    {gh1, 0, 0, 0, text4left, "Body", label, "Region", false},
    {gh1, 1000, 0, 0, text4left, "Body", region, nullptr, false},
    {gf1, 0, 0, 0, text4left, "Head", label, "Region total", false},
    {gf1, 2000, 0, 0, text4left, "Body", region, nullptr, false},
    {gf1, 3000, 0, 1000, text4right, "Head", count_g1, nullptr, false},
    {gf1, 4000, 0, 1000, text4right, "Body", high_g1, nullptr, false},
    {gh2, 500, 0, 0, text4left, "Body", city, nullptr, false},
    {gf2, 3000, 0, 1000, text4right, "Body", sum_g2, nullptr, false},
    {gf2, 4000, 0, 1000, text4right, "Body", avg_g2, nullptr, false},
    {gf2, 5000, 0, 1000, text4right, "Body", low_g1, nullptr, false},
    {gf2, 500, 100, 0, text4left, "Body", city, nullptr, false},
    {gh3, 0, 0, 500, text4right, "Body", id, nullptr, false},
    {gh3, 1000, 0, 0, text4left, "Body", city, nullptr, true},
    {gh3, 2500, 0, 1000, text4right, "Body", amount, nullptr, false},
    {summary, 0, 0, 0, text4left, "Head", label, "Grand total", false},
    {summary, 3000, 0, 1000, text4right, "Body", grand, nullptr, false},
};

// The position is final, in device units from the top left of the page; the page number is the one
// current when the object was drawn.
struct Draw {
    int page, x, y;
    std::string style, text;
};

// The page rules applied to the records in relation order.
struct Model {
    // Device: dots per inch, printable page height, character width per style.
    int dpi_x, dpi_y, page_h;
    // One width per style is enough because the modelled devices give every character of a style
    // the same width; show() multiplies it by the text length to right-align.
    std::map<std::string, int> char_w;
    Flags f;
    // Must equal the margins that build() sets in the report.
    int margin_top = 500, margin_bottom = 500;

    Model(int dx, int dy, int ph, std::map<std::string, int> cw, const Flags &flags)
        : dpi_x(dx), dpi_y(dy), page_h(ph), char_w(std::move(cw)), f(flags)
    {
    }

    std::vector<Draw> draws;
    std::vector<int> page_ends;  // page numbers, in order
    // y is where the next area goes, top where a page's first area goes, and limit where the page
    // footer goes. For the trace they start as 300, 300 and 6300 - 150 - 300 = 5850.
    int page = 1, y = 0, top = 0, limit = 0;
    const Rec *rec = nullptr;
    // A single flag suffices because k_objects has one display-once object. It is cleared when the
    // object is drawn and set again after a record that ends a city or region.
    bool once_armed = true;
    // Keeps reset_page of the region group from breaking before the very first header, which would
    // leave the first page with nothing but the title, page header and page footer.
    bool header_shown = false;
    bool summary_on_new_page = false;
    int y_before_summary = 0;
    // Totals: count and high reset by group 1, sum and average by group 2,
    // low by group 1, grand never.
    long long count1 = 0, sum2 = 0, n2 = 0, grand_sum = 0;
    // Starting values that the first record always replaces, since amounts lie between 0 and 999.
    // run() goes back to the same values when a region begins.
    int high1 = -1, low1 = 1 << 30;

    int h(Area a) const { return a == summary ? dev(f.summary_height, dpi_y) : dev(k_heights[a], dpi_y); }
    // With g = 2 this is gh1 + 4, which is gh3; footer() works the same way from gf1.
    static Area header(int g) { return static_cast<Area>(gh1 + 2 * g); }
    static Area footer(int g) { return static_cast<Area>(gf1 + 2 * g); }

    // Reads the model's state at the moment of the call, so results depend on when an area is
    // shown: rec must be set for the field cases, and pageno gives the old number until new_page()
    // has run.
    std::string text(const Obj &o) const
    {
        char buf[64];
        switch (o.what) {
        case label: return o.text;
        case region: return rec->region;
        case city: return rec->city;
        case id: return commas(rec->id);
        case amount: return commas(rec->amount);
        case pageno: return std::to_string(page);
        case count_g1: return commas(count1);
        case high_g1: return commas(high1);
        case sum_g2: return commas(sum2);
        // Two decimals, to agree with text4dec(t, 2) in build(). The check of n2 avoids a division
        // by zero when no record has been counted.
        case avg_g2: snprintf(buf, sizeof buf, "%.2f", n2 ? static_cast<double>(sum2) / n2 : 0.0); return buf;
        case low_g1: return commas(low1);
        case grand: return commas(grand_sum);
        }
        return "";
    }

    // Places an area's objects at the current y, then moves y down by the area's full height,
    // whether or not something was drawn. It never checks the limit; the callers decide about page
    // breaks first.
    void show(Area a)
    {
        for (const Obj &o : k_objects) {
            if (o.area != a)
                continue;
            // A display-once object that was already shown is skipped entirely, so it yields no
            // trace line, rather than an empty one. In k_objects this is the city beside the first
            // detail line of each city.
            if (o.once) {
                if (!once_armed)
                    continue;
                once_armed = false;
            }
            const std::string t = text(o);
            int x = dev(o.x, dpi_x);
            // The right edge is converted to device units first and the text width taken off
            // after. The id 993 has its edge at 300 dots and is 3 * 50 wide, so it starts at 150.
            // Text wider than the space to its edge starts at 0.
            if (o.align == text4right)
                x = std::max(0, dev(o.x + o.w, dpi_x) - static_cast<int>(t.size()) * char_w[o.style]);
            draws.push_back({page, x, dev(o.y, dpi_y) + y, o.style, t});
        }
        y += h(a);
    }
    void repeat(int g)
    {
        // Stops before g: the group's own header is the caller's to show, and inner groups are not
        // repeated.
        for (int k = 0; k < g; k++)
            if (f.repeat_header[k])
                show(header(k));
    }
    void new_page()
    {
        // The finished page is recorded before the number goes up. The page header is left to the
        // callers, because a swapped group header has to come first on the new page or replace it.
        page_ends.push_back(page);
        page++;
        y = top;
    }
    void show_header(int g)
    {
        // A header may end exactly at the limit: the detail header is 120 dots, so with the limit
        // at 5850 it fits at y = 5730 and breaks at 5731. A swapped header breaks always, even for
        // the first record, which leaves page 1 with the title, page header and page footer.
        if (h(header(g)) + y > limit || (f.reset_page[g] && (g != 0 || header_shown)) || f.swap_header[g]) {
            // The page footer has a fixed place, so y jumps to the limit however much of the page
            // is empty. It must be shown before new_page() to carry the old page's number.
            y = limit;
            show(page_footer);
            new_page();
            if (!f.swap_header[g]) {
                show(page_header);
                repeat(g);
                show(header(g));
            } else {
                // The swapped header stands where the page header would, which is not shown on
                // this page, and the repeated outer headers follow below it instead of above.
                show(header(g));
                repeat(g);
            }
        } else {
            show(header(g));
        }
        header_shown = true;
    }
    void show_footer(int g)
    {
        // The - 1 makes this test one device unit more generous than the one for headers: a footer
        // of 150 dots with the limit at 5850 still fits at y = 5701 and breaks at 5702.
        if (h(footer(g)) + y - 1 > limit || f.swap_footer[g]) {
            if (!f.swap_footer[g]) {
                y = limit;
                show(page_footer);
            } else {
                // Lines up the bottom of the group footer with the bottom of the page footer it
                // replaces, so a taller footer starts above the limit. The city footer is as high
                // as the page footer, 150 dots, and starts at 5850 exactly.
                y = limit + h(page_footer) - h(footer(g));
                show(footer(g));
            }
            // A swapped footer ends its page whatever comes next, even after the last record; what
            // follows, such as the region footer or the summary, goes on the new page.
            new_page();
            if (!f.swap_header[g])
                show(page_header);
            // An unswapped footer that did not fit is shown below the repeated outer headers; a
            // swapped one already stands on the page before and must not appear twice.
            repeat(g);
            if (!f.swap_footer[g])
                show(footer(g));
        } else {
            show(footer(g));
        }
    }

    // The outermost group (0 to 2) whose value differs between a and b;
    // the detail group 2 always does.
    static int changed(const Rec &a, const Rec &b)
    {
        // The region is compared first because a change of an outer group also ends the inner
        // ones, even if the city's value happened to stay the same.
        if (a.region != b.region)
            return 0;
        if (a.city != b.city)
            return 1;
        return 2;
    }

    // Needs at least one record, and records sorted by region and city so that the members of a
    // group are adjacent. For each record it updates totals, shows headers from the outside in,
    // then looks ahead to see which footers are due.
    void run(const std::vector<Rec> &recs)
    {
        top = dev(margin_top, dpi_y);
        // Taken from the bottom up: what remains above the bottom margin and the page footer is
        // the room for the other areas.
        limit = page_h - h(page_footer) - dev(margin_bottom, dpi_y);
        y = top;
        rec = &recs[0];
        show(title);
        show(page_header);
        for (size_t i = 0; i < recs.size(); i++) {
            rec = &recs[i];
            // The first record counts as a change of the outermost group, so all three headers
            // open. Totals are not reset for it, as they still hold their starting values.
            const int c = i == 0 ? 0 : changed(recs[i - 1], recs[i]);
            if (i > 0) {
                if (c <= 0) {
                    count1 = 0;
                    high1 = -1;
                    low1 = 1 << 30;
                }
                if (c <= 1)
                    sum2 = n2 = 0;
            }
            // The record enters the totals before its headers are shown, and after the resets, so
            // a group's first record counts towards the new group and not the old one.
            count1++;
            n2++;
            sum2 += rec->amount;
            grand_sum += rec->amount;
            high1 = std::max(high1, rec->amount);
            low1 = std::min(low1, rec->amount);
            for (int g = c; g < 3; g++)
                show_header(g);
            // The end of the data counts as a change of region, which closes every group. Looking
            // ahead, rather than closing groups when the next record arrives, lets footers show
            // the city and region that are ending, as rec has not moved on.
            const int next = i + 1 < recs.size() ? changed(recs[i], recs[i + 1]) : 0;
            // Innermost first, the reverse of the headers. The detail footer is shown for every
            // record; it has no objects and no height, though it can still break a page if y is
            // already past the limit.
            for (int g = 2; g >= next; g--)
                show_footer(g);
            if (next <= 1)
                once_armed = true;
        }
        y_before_summary = y;
        // Uses the footers' looser fit. A page begun for the summary gets the page header but no
        // repeated group headers, as no group is open any more.
        if (h(summary) + y - 1 > limit) {
            summary_on_new_page = true;
            y = limit;
            show(page_footer);
            new_page();
            show(page_header);
        }
        show(summary);
        y = limit;
        show(page_footer);
        // The last page is not closed by new_page(), so its number is recorded here; otherwise
        // trace() and text_pages() would leave the page out.
        page_ends.push_back(page);
    }

    // The trace's lines.
    std::vector<std::string> trace() const
    {
        std::vector<std::string> out;
        // One index runs through all the draws, which works because they were stored in page
        // order. A page without draws still gets its "page" line.
        size_t d = 0;
        for (int p : page_ends) {
            for (; d < draws.size() && draws[d].page == p; d++) {
                const Draw &w = draws[d];
                out.push_back(std::to_string(w.page) + "\t" + std::to_string(w.x) + "\t" + std::to_string(w.y) + "\t" +
                              w.style + "\t" + w.text);
            }
            out.push_back("page " + std::to_string(p));
        }
        return out;
    }

    // The text output: each page as rows of cells, trailing blanks cut, CR LF
    // between lines, CR LF and a form feed after each page.
    std::string text_pages(int cols, int rows) const
    {
        std::string out;
        size_t d = 0;
        for (int p : page_ends) {
            // Every draw must have its y below rows, as only the columns are bounded; text that
            // passes the right edge is cut there.
            std::vector<std::string> grid(rows, std::string(cols, ' '));
            bool any = false;
            for (; d < draws.size() && draws[d].page == p; d++) {
                const Draw &w = draws[d];
                for (size_t i = 0; i < w.text.size() && w.x + static_cast<int>(i) < cols; i++)
                    grid[w.y][w.x + i] = w.text[i];
                any = true;
            }
            int last = rows - 1;
            while (last >= 0 && grid[last].find_last_not_of(' ') == std::string::npos)
                last--;
            for (int r = 0; r <= last; r++) {
                if (r > 0)
                    out += "\r\n";
                const size_t e = grid[r].find_last_not_of(' ');
                out += e == std::string::npos ? "" : grid[r].substr(0, e + 1);
            }
            // Written only when something was drawn, so an empty page is a form feed alone.
            if (any)
                out += "\r\n";
            out += "\f";
        }
        return out;
    }
};

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final newline adds no empty line, and a CR before a newline stays part of the line, so
    // comparisons of text output also check the CR LF endings.
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Line-by-line comparison with the first difference in the message.
void expect_lines(const std::vector<std::string> &want, const std::vector<std::string> &got)
{
    // An ASSERT leaves this function at the first difference but not the calling test, which goes
    // on to its remaining checks. The lengths are compared only when the common part agrees.
    for (size_t i = 0; i < std::min(want.size(), got.size()); i++)
        ASSERT_EQ(want[i], got[i]) << "line " << i + 1;
    ASSERT_EQ(want.size(), got.size());
}

// The override is a plain function pointer without a user argument, so the file name reaches
// trace_for_preview through this global; set it before the run.
std::string g_trace_name;

surface4 *trace_for_preview(REPORT4 *, std::string *why)
{
    return surface4trace(g_trace_name.c_str(), why);
}

// A device of fixed metrics (those of the trace) that writes nothing and
// refuses pages from a given one on; it tells whether its job was ended or
// aborted. (Its own class: the engine's surfaces are not reached from here.)
struct TestDevice : surface4 {
    // Pages are counted from 1: fail_at = 1 refuses the first page, and 1000 is far beyond what
    // these reports print.
    int pages = 0, fail_at;
    // Static, so that a test can read the counts after the run without holding the device. The
    // constructor clears them, so they describe the device made last.
    static inline int ended = 0, aborted = 0;
    explicit TestDevice(int at) : fail_at(at)
    {
        dpi_x = 600;
        dpi_y = 600;
        // Letter paper, 8500 by 11000, less a margin of 250 on every side leaves 8000 by 10500,
        // which at 600 dpi is 4800 by 6300 dots.
        page_width = 4800;
        page_height = 6300;
        page_height_mm = 266;
        ended = aborted = 0;
    }
    int16_t start_doc(const char *) override { return 0; }
    int16_t end_page() override { return ++pages >= fail_at ? -1 : 0; }
    int16_t end_doc() override
    {
        ended++;
        return 0;
    }
    void abort_doc() override { aborted++; }
    int16_t metrics(const STYLE4 *, TEXTMETRIC4 *tm) override
    {
        *tm = TEXTMETRIC4{};
        tm->tmHeight = 100;
        tm->tmAscent = 80;
        tm->tmDescent = 20;
        tm->tmAveCharWidth = 50;
        return 0;
    }
    int32_t text_width(const STYLE4 *, const char *, int32_t n) override { return 50 * n; }
    int16_t draw_text(const STYLE4 *, int32_t, int32_t, const char *, int32_t, uint32_t) override { return 0; }
};

surface4 *failing_first_page(REPORT4 *, std::string *)
{
    return new TestDevice(1);
}
class ReportRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = e4hook_message(quiet);
        ASSERT_TRUE(dir_.ok());
        d4init(&vesk_);
        vesk_.safety = 0;
        // A paper or printer set in the developer's environment would otherwise change the page
        // size or the output the tests expect.
        unsetenv("QUENTA5_PAPER");
        unsetenv("QUENTA5_PRINTER");
        static const FIELD4INFO fields[] = {{"REGION", 'C', 6, 0}, {"CITY", 'C', 8, 0}, {"ID", 'N', 5, 0},
                                            {"AMOUNT", 'N', 6, 0}, {nullptr, 0, 0, 0}};
        // STR pads the id with blanks on the left to five places, so comparing keys as text orders
        // ids by number: 993 comes before 1000.
        static const TAG4INFO tags[] = {{"KEY", "REGION+CITY+STR(ID,5)", nullptr, 0, 0},
                                        {nullptr, nullptr, nullptr, 0, 0}};
        data_ = d4create(&vesk_, "sales", fields, tags);
        ASSERT_NE(data_, nullptr);
        const char *regions[] = {"WEST", "EAST", "NORTH"};
        const char *cities[3][4] = {{"Vale", "Alder", "Oakton", "Brook"},
                                    {"Dunmore", "Ash", "Cray", "Bexley"},
                                    {"Fell", "Kirk", "Moss", "Hale"}};
        // Appended out of order; the tag gives region, city, id.
        int n = 0;
        // The region changes faster than the city, so a region's records are scattered through the
        // table in blocks of 25, and reading in table order would not give the expected groups.
        for (int c = 0; c < 4; c++)
            for (int r = 0; r < 3; r++)
                for (int k = 0; k < 25; k++) {
                    // Since 7 and 1000 share no factor, the 300 ids are all different, within 1 to
                    // 1000. The first record has id 1000 and amount 0, the second id 993 and
                    // amount 741. An id of 1000 also exercises the comma.
                    const int idv = 1000 - (n++ * 7) % 1000;
                    const int amt = (idv * 37) % 1000;
                    d4append_start(data_, 0);
                    d4blank(data_);
                    f4assign(d4field(data_, "REGION"), regions[r]);
                    f4assign(d4field(data_, "CITY"), cities[r][c]);
                    f4assign_long(d4field(data_, "ID"), idv);
                    f4assign_long(d4field(data_, "AMOUNT"), amt);
                    ASSERT_EQ(d4append(data_), 0);
                    // Stored padded to the field widths, because a field is shown with its
                    // trailing blanks and the model's texts must match to the character.
                    recs_.push_back({pad(regions[r], 6), pad(cities[r][c], 8), idv, amt});
                }
        // Puts the model's records in the order of the KEY tag. The ids are unique, so there are
        // no ties whose order could differ between the two.
        std::sort(recs_.begin(), recs_.end(), [](const Rec &a, const Rec &b) {
            return std::tie(a.region, a.city, a.id) < std::tie(b.region, b.city, b.id);
        });
        root_ = relate4init(data_);
        ASSERT_NE(root_, nullptr);
        d4tag_select(data_, d4tag(data_, "KEY"));
        root_->data_tag = d4tag(data_, "KEY");
    }
    void TearDown() override
    {
        // The override outlives the report it was set for, so it is cleared here, or the next test
        // would print to this test's device.
        surface4override(nullptr);
        // With 1 as its second argument report4free is left to release the relation too, so root_
        // is freed directly only when no report exists.
        if (report_ != nullptr)
            report4free(report_, 1, 0);
        else if (root_ != nullptr)
            relate4free(root_, 0);
        d4init_undo(&vesk_);
        // Put back last, so that messages raised while the report and the files are closed still
        // go to quiet.
        e4hook_message(previous_);
    }

    // The report of k_objects with the given flags, printing to `printer`.
    REPORT4 *build(const Flags &f, const char *printer)
    {
        // Stored in the fixture before anything else can fail, so TearDown also frees a report
        // that was only partly built.
        report_ = report4init(root_);
        if (report_ == nullptr)
            return nullptr;
        LOGFONT4 lf;
        font4stock(&lf);
        STYLE4 *body = style4create(report_, "Body", &lf);
        STYLE4 *head = style4create(report_, "Head", &lf);
        // Both styles start from the same font and differ in size. Head is twice as large as Body,
        // which gives the widths of 100 and 50 dots per character in trace_model().
        body->iptsize = 12;
        head->iptsize = 24;
        style4default_set(report_, body);
        report_->margin_top = 500;
        report_->margin_bottom = 500;
        GROUP4 *g[3];
        // The order of creation sets the nesting, outermost first. The third group gets no
        // expression below and so serves as the detail group, changing with every record.
        for (int i = 0; i < 3; i++) {
            g[i] = group4create(report_);
            g[i]->reset_page = f.reset_page[i];
            g[i]->repeat_header = f.repeat_header[i];
            g[i]->swap_header = f.swap_header[i];
            g[i]->swap_footer = f.swap_footer[i];
        }
        group4expr(g[0], "REGION");
        group4expr(g[1], "CITY");
        TOTAL4 *t_count1 = total4create(report_, "COUNT1", "AMOUNT", total4count);
        TOTAL4 *t_high1 = total4create(report_, "HIGH1", "AMOUNT", total4highest);
        TOTAL4 *t_low1 = total4create(report_, "LOW1", "AMOUNT", total4lowest);
        TOTAL4 *t_sum2 = total4create(report_, "SUM2", "AMOUNT", total4sum);
        TOTAL4 *t_avg2 = total4create(report_, "AVG2", "AMOUNT", total4average);
        TOTAL4 *t_grand = total4create(report_, "GRAND", "AMOUNT", total4sum);
        // The levels must match the resets in Model::run: region for count, highest and lowest,
        // city for sum and average. The grand total gets no level and runs over the whole report.
        // The lowest amount is shown in the city footer, where it is the lowest so far in the
        // region.
        total4reset_level(t_count1, g[0]);
        total4reset_level(t_high1, g[0]);
        total4reset_level(t_low1, g[0]);
        total4reset_level(t_sum2, g[1]);
        total4reset_level(t_avg2, g[1]);
        // In the order of the Area enumeration, which indexes it below.
        OBJECTS4 *areas[area_count] = {&report_->title,  &report_->page_header, &report_->page_footer,
                                       &report_->summary, &g[0]->header,        &g[0]->footer,
                                       &g[1]->header,    &g[1]->footer,         &g[2]->header,
                                       &g[2]->footer};
        for (int a = 0; a < area_count; a++)
            objects4height(areas[a], a == summary ? f.summary_height : static_cast<int16_t>(k_heights[a]));
        for (const Obj &o : k_objects) {
            OBJECTS4 *area = areas[o.area];
            TEXT4 *t = nullptr;
            switch (o.what) {
            case label: t = text4label(area, o.x, o.y, o.text); break;
            case region: t = text4field(area, o.x, o.y, d4field(data_, "REGION")); break;
            case city: t = text4field(area, o.x, o.y, d4field(data_, "CITY")); break;
            case id: t = text4field(area, o.x, o.y, d4field(data_, "ID")); break;
            case amount: t = text4field(area, o.x, o.y, d4field(data_, "AMOUNT")); break;
            case pageno: t = text4expr(area, o.x, o.y, "PAGENO()"); break;
            case count_g1: t = text4total(area, o.x, o.y, t_count1); break;
            case high_g1: t = text4total(area, o.x, o.y, t_high1); break;
            case sum_g2: t = text4total(area, o.x, o.y, t_sum2); break;
            case avg_g2: t = text4total(area, o.x, o.y, t_avg2); text4dec(t, 2); break;
            case low_g1: t = text4total(area, o.x, o.y, t_low1); break;
            case grand: t = text4total(area, o.x, o.y, t_grand); break;
            }
            if (t == nullptr)
                return nullptr;
            t->obj.w = static_cast<int16_t>(o.w);
            text4alignment(t, o.align);
            text4style(t, style4lookup(report_, o.style));
            // Group 2 is the city; the model re-arms its flag at the same point, when a city or
            // region ends.
            if (o.once)
                text4display_once(t, g[1]);
        }
        report4output(report_, 0, printer, 0);
        return report_;
    }

    Model trace_model(const Flags &f)
    {
        // The height of 10500 becomes 6300 dots. Body and Head characters are 50 and 100 dots
        // wide, from their 12 and 24 points.
        Model m{600, 600, dev(10500, 600), {{"Body", 50}, {"Head", 100}}, f};
        m.run(recs_);
        return m;
    }

    // The data file's buffer holds the stored record it is positioned on (a
    // blank one after the last).
    void expect_record_intact()
    {
        std::string stored(data_->record_width, ' ');
        // Past the last record there is nothing to read from the file, so the expected buffer
        // stays all blanks.
        if (d4recno(data_) <= d4reccount(data_)) {
            ASSERT_EQ(d4read(data_, d4recno(data_), stored.data()), 0);
        }
        EXPECT_EQ(std::string(d4record(data_), data_->record_width), stored);
    }

    TempDir           dir_;
    VESK4             vesk_{};
    DATA4            *data_ = nullptr;
    RELATE4          *root_ = nullptr;
    REPORT4          *report_ = nullptr;
    std::vector<Rec>  recs_;
    E4MESSAGE_HOOK    previous_ = nullptr;
};

struct Case {
    const char *name;
    Flags flags;
    // Compared with the model rather than the engine: it makes sure that a change to the data or
    // heights does not quietly leave one of the two summary branches untested.
    bool summary_breaks;  // the summary does not fit after the last footer
};

// Takes a plain function pointer, so the lambdas in k_cases must not capture anything. Flags that
// are not touched keep their defaults.
Flags with(void (*change)(Flags &))
{
    Flags f;
    change(f);
    return f;
}

const Case k_cases[] = {
    {"region on a new page, repeated", Flags{}, true},
    {"city footer in the page footer's place",
     with([](Flags &f) { f.swap_footer[1] = 1; }), false},
    {"region header in the page header's place",
     with([](Flags &f) {
         // The swap alone starts a page for each region, so reset_page is switched off to show
         // that it is not needed. The repeated city header tests the order of repeated headers as
         // well.
         f.swap_header[0] = 1;
         f.reset_page[0] = 0;
         f.repeat_header[1] = 1;
     }),
     true},
    {"no breaks asked, summary fits",
     with([](Flags &f) {
         f.reset_page[0] = 0;
         f.repeat_header[0] = 0;
         f.summary_height = 300;
     }),
     false},
};

TEST_F(ReportRun, TraceFollowsThePageRules)
{
    for (const Case &c : k_cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(build(c.flags, "trace:run.trace"), nullptr);
        ASSERT_EQ(report4do(report_), 0);
        EXPECT_EQ(e4code(&vesk_), 0);
        Model m = trace_model(c.flags);
        // Guards against a run so short that the break rules would hardly be exercised.
        ASSERT_GT(m.page_ends.size(), 3u);
        // A summary that does not fit after the last footer begins a page.
        EXPECT_EQ(m.summary_on_new_page, c.summary_breaks) << m.y_before_summary << " " << m.limit;
        expect_lines(m.trace(), lines_of(read_whole_file("run.trace")));
        // The page number function reads 1 ... N: every page number shown
        // (page header and page footer) is its page's, and every page shows one.
        std::vector<bool> shown(m.page_ends.size() + 1, false);
        for (const std::string &line : lines_of(read_whole_file("run.trace"))) {
            std::vector<std::string> col;
            std::istringstream in(line);
            for (std::string part; std::getline(in, part, '\t');)
                col.push_back(part);
            // The page numbers stand at 6000 and 7000 layout units, which are 3600 and 4200 dots.
            // No other Body object starts there. Where a group area replaces the page header or
            // the page footer, the other one still shows the number.
            if (col.size() == 5 && (col[1] == "3600" || col[1] == "4200") && col[3] == "Body") {
                EXPECT_EQ(col[4], col[0]);
                shown[std::stoul(col[0])] = true;
            }
        }
        // Entry 0 is skipped because pages are numbered from 1.
        EXPECT_EQ(std::count(shown.begin() + 1, shown.end(), true), static_cast<long>(m.page_ends.size()));
        expect_record_intact();
        // The 0 keeps the relation, which the next case builds its report on. Clearing report_
        // lets build() start afresh and keeps TearDown from freeing the report again.
        report4free(report_, 0, 0);
        report_ = nullptr;
    }
}

TEST_F(ReportRun, TextOutputIsTheGridOfEachPage)
{
    Flags f;
    ASSERT_NE(build(f, "text:run.txt"), nullptr);
    ASSERT_EQ(report4do(report_), 0);
    // Cells of 1/10 in by 1/6 in, every character one cell.
    Model m{10, 6, dev(10500, 6), {{"Body", 1}, {"Head", 1}}, f};
    m.run(recs_);
    const std::string got = read_whole_file("run.txt");
    // One form feed per page, checked first, so a wrong page count is reported even when the line
    // comparison stops early.
    EXPECT_EQ(std::count(got.begin(), got.end(), '\f'), static_cast<long>(m.page_ends.size()));
    expect_lines(lines_of(m.text_pages(80, dev(10500, 6))), lines_of(got));
}

// With use_styles, each run of cells of one style is written between its
// style's codes; a page size from report4page_size is the grid's.
TEST_F(ReportRun, TextOutputSendsStyleCodes)
{
    Flags f;
    ASSERT_NE(build(f, "text:styles.txt"), nullptr);
    STYLE4 *head = style4lookup(report_, "Head");
    // The literals are split because E and F are hex digits: "\x1bE" would be read as one long
    // escape instead of an escape character and a letter.
    ASSERT_EQ(style4codes(head, "\x1b" "E", 2, "\x1b" "F", 2), 0);
    report4output(report_, 0, "text:styles.txt", 1);
    report4page_size(report_, 90, 70);
    ASSERT_EQ(report4do(report_), 0);
    // The page size is kept in the driver settings, not in this report alone, so it is put back
    // and its flag cleared for the tests that follow.
    report4page_size(report_, 80, 25);
    driver4()->size_set = 0;
    const std::string got = read_whole_file("styles.txt");
    // Top margin and title are three rows each, hence three line ends before and after the title.
    // The prefix is 6 + 12 + 6 + 2 + 4 + 2 = 32 bytes and ends with the code after "Page".
    EXPECT_EQ(got.compare(0, 32, "\r\n\r\n\r\nSales report\r\n\r\n\r\n\x1b" "EPage\x1b" "F"), 0) << got.substr(0, 50);
    Model m{10, 6, 70, {{"Body", 1}, {"Head", 1}}, f};
    m.run(recs_);
    EXPECT_EQ(std::count(got.begin(), got.end(), '\f'), static_cast<long>(m.page_ends.size()));
}

// The preview's hook answers Close Window at the first page, which a city
// footer breaks: the run stops there, the pages so far remain, and the data
// file shows the relation's current record again.
TEST_F(ReportRun, ClosedPreviewStopsAtOnceAndRestoresRecords)
{
    Flags f;
    f.swap_footer[1] = 1;
    ASSERT_NE(build(f, "unused"), nullptr);
    report4output(report_, 1, "view", 0);
    g_trace_name = "preview.trace";
    surface4override(trace_for_preview);
    struct Seen {
        int calls = 0;
        int32_t page = 0;
    } seen;
    report4preview_hook(
        report_,
        [](REPORT4 *, int32_t page, const char *, void *user) -> int16_t {
            auto *s = static_cast<Seen *>(user);
            s->calls++;
            s->page = page;
            // The hook's answer ends up in report_command, checked below, while report4do still
            // returns 0: closing the preview is not an error.
            return -1;
        },
        &seen);
    ASSERT_EQ(report4do(report_), 0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.page, 1);
    EXPECT_EQ(report_->report_command, -1);
    const std::vector<std::string> got = lines_of(read_whole_file("preview.trace"));
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), "page 1");
    Model m = trace_model(f);
    std::vector<std::string> want = m.trace();
    // Cuts the model's trace just after the "page 1" line; the + 1 keeps that line itself.
    want.resize(std::find(want.begin(), want.end(), "page 1") - want.begin() + 1);
    expect_lines(want, got);
    expect_record_intact();
    EXPECT_EQ(report_->hWnd, 0u);
    EXPECT_EQ(report_->hDC, nullptr);

    // Without a hook every page is followed by Next Page.
    report4preview_hook(report_, nullptr, nullptr);
    // The same report runs again with the same override, and the trace file now holds all the
    // pages, so an early close leaves nothing behind that stops a later run.
    ASSERT_EQ(report4do(report_), 0);
    expect_lines(m.trace(), lines_of(read_whole_file("preview.trace")));
}

// A device that refuses the first page: -1 with "On New Frame", no output
// left, the record intact.
TEST_F(ReportRun, RefusedPageFailsTheRunAndLeavesNoFile)
{
    Flags f;
    f.swap_footer[1] = 1;
    ASSERT_NE(build(f, "unused"), nullptr);
    surface4override(failing_first_page);
    EXPECT_EQ(report4do(report_), -1);
    EXPECT_EQ(e4code(&vesk_), err4result);
    // Clears the error the test expected, before the further checks and TearDown use the same
    // VESK4.
    e4set(&vesk_, 0);
    EXPECT_EQ(TestDevice::aborted, 1);
    EXPECT_EQ(TestDevice::ended, 0);
    expect_record_intact();
}

// The print job's Cancel button during the run: the document is aborted and
// no file remains; the result is the one reached (0).
TEST_F(ReportRun, CancelledPrintLeavesNoFile)
{
    Flags f;
    ASSERT_NE(build(f, "trace:cancel.trace"), nullptr);
    report4preview_hook(report_, nullptr, nullptr);
    // The cancel window's button is pressed as the first page ends.
    struct Press {
        static surface4 *make(REPORT4 *r, std::string *)
        {
            struct Canceller : TestDevice {
                REPORT4 *report;
                explicit Canceller(REPORT4 *rep) : TestDevice(1000), report(rep) {}
                int16_t end_page() override
                {
                    // Posted as a message rather than acted on directly, so the run itself has to
                    // pick it up. The page still ends normally, which separates a cancel from a
                    // refused page.
                    window4post(report->hWndCancel, wm4command, report4id_cancel, 0);
                    return TestDevice::end_page();
                }
            };
            return new Canceller(r);
        }
    };
    surface4override(Press::make);
    EXPECT_EQ(report4do(report_), 0);
    EXPECT_EQ(report_->report_command, -1);
    EXPECT_EQ(TestDevice::aborted, 1);
    EXPECT_EQ(TestDevice::ended, 0);
    expect_record_intact();
}

// A slave look-up that fails with relate4terminate stops the walk: 90, and
// the end of the report is still shown.
TEST_F(ReportRun, RelationStopEndsTheRunWith90)
{
    static const FIELD4INFO fields[] = {{"REGION", 'C', 6, 0}, {"NAME", 'C', 10, 0}, {nullptr, 0, 0, 0}};
    static const TAG4INFO tags[] = {{"REGION", "REGION", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    DATA4 *names = d4create(&vesk_, "names", fields, tags);
    ASSERT_NE(names, nullptr);
    // WEST is left out on purpose. Regions come in the order EAST, NORTH, WEST, so the first 200
    // records find their match and the first WEST record stops the walk.
    for (const char *r : {"EAST", "NORTH"}) {
        d4append_start(names, 0);
        d4blank(names);
        f4assign(d4field(names, "REGION"), r);
        f4assign(d4field(names, "NAME"), r);
        ASSERT_EQ(d4append(names), 0);
    }
    RELATE4 *slave = relate4create_slave(root_, names, "REGION", d4tag(names, "REGION"));
    ASSERT_NE(slave, nullptr);
    relate4error_action(slave, relate4terminate);
    vesk_.relate_error = 0;
    Flags f;
    ASSERT_NE(build(f, "trace:stop.trace"), nullptr);
    EXPECT_EQ(report4do(report_), 90);
    const std::string got = read_whole_file("stop.trace");
    EXPECT_NE(got.find("\tGrand total\n"), std::string::npos);
    // Detail lines (the id, right-aligned before x 300) of the two regions
    // the walk reached.
    int details = 0;
    for (const std::string &line : lines_of(got)) {
        std::istringstream in(line);
        std::string page, x, y, style;
        // The id ends at 300 dots, so it starts at 150 for three digits and at 50 for "1,000". The
        // strict bounds leave out Body text at 0, such as the labels, and the city header, which
        // starts at 300.
        if (std::getline(in, page, '\t') && std::getline(in, x, '\t') && std::getline(in, y, '\t') &&
            std::getline(in, style, '\t') && style == "Body" && std::stoi(x) > 0 && std::stoi(x) < 300)
            details++;
    }
    EXPECT_EQ(details, 200);
    expect_record_intact();
}

TEST_F(ReportRun, EmptyRelationGives3AndOneEmptyPage)
{
    static const FIELD4INFO fields[] = {{"REGION", 'C', 6, 0}, {nullptr, 0, 0, 0}};
    DATA4 *empty = d4create(&vesk_, "empty", fields, nullptr);
    ASSERT_NE(empty, nullptr);
    // A second relation beside the fixture's: it is freed with its report at the end of the test,
    // while report_ stays null and TearDown frees root_.
    RELATE4 *root = relate4init(empty);
    REPORT4 *r = report4init(root);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(style4default_create(r), 0);
    GROUP4 *g = group4create(r);
    text4label(&g->header, 0, 0, "never");
    report4output(r, 0, "trace:empty.trace", 0);
    EXPECT_EQ(report4do(r), 3);
    // Neither the group header nor any other text appears, yet the page is ended and the file is
    // completed.
    EXPECT_EQ(read_whole_file("empty.trace"), "page 1\n");
    report4free(r, 1, 0);
}

TEST_F(ReportRun, AreaTooLargeFailsBeforeAnyPage)
{
    Flags f;
    ASSERT_NE(build(f, "trace:large.trace"), nullptr);
    // 10000 is 6000 dots, more than the 5550 between the top at 300 and the limit at 5850, so this
    // footer could not fit even on a fresh page.
    objects4height(&static_cast<GROUP4 *>(l4first(&report_->groups))->footer, 10000);
    EXPECT_EQ(report4do(report_), -1);
    EXPECT_EQ(e4code(&vesk_), err4report);
    e4set(&vesk_, 0);
    EXPECT_FALSE(file_exists("large.trace"));
    expect_record_intact();
}

// Two runs give the same pages (page numbers restart; the report's page_no
// keeps counting); a longer group expression between runs gets a value
// buffer of its length.
TEST_F(ReportRun, RunsTwiceAlike)
{
    Flags f;
    ASSERT_NE(build(f, "trace:twice.trace"), nullptr);
    ASSERT_EQ(report4do(report_), 0);
    const std::string first = read_whole_file("twice.trace");
    const int32_t pages = report_->page_no;
    ASSERT_EQ(report4do(report_), 0);
    EXPECT_EQ(read_whole_file("twice.trace"), first);
    EXPECT_EQ(report_->page_no, 2 * pages);

    GROUP4 *g1 = static_cast<GROUP4 *>(l4first(&report_->groups));
    EXPECT_EQ(g1->value_len, 6);
    // The ten added blanks are the same for every record, so the groups break in the same places
    // and the trace must not change, while the value grows from 6 to 16 characters.
    ASSERT_EQ(group4expr(g1, "REGION+'          '"), 0);
    // A new expression drops the old buffer at once; the next run provides one of the new length.
    EXPECT_EQ(g1->value, nullptr);
    ASSERT_EQ(report4do(report_), 0);
    EXPECT_EQ(g1->value_len, 16);
    EXPECT_EQ(read_whole_file("twice.trace"), first);
}

// Without groups: the title, the page header, the summary with totals over
// every record, the page footer at the limit.
TEST_F(ReportRun, WithoutGroupsTotalsCoverEveryRecord)
{
    report_ = report4init(root_);
    ASSERT_NE(report_, nullptr);
    ASSERT_EQ(style4default_create(report_), 0);
    TOTAL4 *sum = total4create(report_, "SUM", "AMOUNT", total4sum);
    TOTAL4 *count = total4create(report_, "N", "AMOUNT", total4count);
    OBJECTS4 *areas[] = {&report_->title, &report_->page_header, &report_->summary, &report_->page_footer};
    const char *labels[] = {"T", "H", "S", "F"};
    for (int i = 0; i < 4; i++) {
        objects4height(areas[i], 250);
        text4label(areas[i], 0, 0, labels[i]);
    }
    // Left alignment makes the starting column independent of the number's length: 1000 and 2000
    // units are 600 and 1200 dots.
    text4alignment(text4total(&report_->summary, 1000, 0, sum), text4left);
    text4alignment(text4total(&report_->summary, 2000, 0, count), text4left);
    report4output(report_, 0, "trace:nogroups.trace", 0);
    ASSERT_EQ(report4do(report_), 0);
    long long total = 0;
    for (const Rec &r : recs_)
        total += r.amount;
    // Top margin 166 (100 dots), areas 150 dots, the limit 6300 - 150 - 100.
    const std::vector<std::string> want = {
        "1\t0\t100\tPlainText\tT",
        "1\t0\t250\tPlainText\tH",
        "1\t0\t400\tPlainText\tS",
        "1\t600\t400\tPlainText\t" + commas(total),
        "1\t1200\t400\tPlainText\t300",
        "1\t0\t6050\tPlainText\tF",
        "page 1",
    };
    expect_lines(want, lines_of(read_whole_file("nogroups.trace")));
}

// Text reaches the trace as UTF-8: Windows-1252, or code page 437 for a
// font of the OEM character set.
TEST_F(ReportRun, TraceTextIsUtf8ByCharacterSet)
{
    report_ = report4init(root_);
    ASSERT_NE(report_, nullptr);
    LOGFONT4 lf;
    font4stock(&lf);
    STYLE4 *plain = style4create(report_, "Plain", &lf);
    // Changed after the first style is made, so the same two bytes are shown once in each
    // character set. Both bytes are above 0x7f, where the two code pages differ.
    lf.lfCharSet = 255;
    STYLE4 *oem = style4create(report_, "Oem", &lf);
    objects4height(&report_->title, 500);
    text4style(text4label(&report_->title, 0, 0, "\xe9\x80"), plain);
    text4style(text4label(&report_->title, 1000, 0, "\xe9\x80"), oem);
    report4output(report_, 0, "trace:utf8.trace", 0);
    ASSERT_EQ(report4do(report_), 0);
    const std::vector<std::string> got = lines_of(read_whole_file("utf8.trace"));
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], "1\t0\t100\tPlain\t\u00e9\u20ac");
    EXPECT_EQ(got[1], "1\t600\t100\tOem\t\u0398\u00c7");
}

// The printer name, or without one QUENTA5_PRINTER, chooses the output;
// a run leaves only its finished file.
TEST_F(ReportRun, DestinationByName)
{
    report_ = report4init(root_);
    ASSERT_NE(report_, nullptr);
    ASSERT_EQ(style4default_create(report_), 0);
    objects4height(&report_->title, 500);
    text4label(&report_->title, 0, 0, "Hello");
    // A null or empty printer name falls back to the environment, and env is null for the rows
    // that name their output. The text rows start with one line end because the default top margin
    // of 166 is one row at 6 to the inch.
    struct Row {
        const char *printer;
        const char *env;
        const char *file;
        const char *starts;
    } rows[] = {
        {"trace:a.trace", nullptr, "a.trace", "1\t0\t100\tPlainText\tHello\n"},
        {"text:a.txt", nullptr, "a.txt", "\r\nHello\r\n\f"},
        {nullptr, "trace:env.trace", "env.trace", "1\t"},
        {"", "text:env.txt", "env.txt", "\r\nHello"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.file);
        if (row.env != nullptr)
            setenv("QUENTA5_PRINTER", row.env, 1);
        else
            unsetenv("QUENTA5_PRINTER");
        report4output(report_, 0, row.printer, 0);
        ASSERT_EQ(report4do(report_), 0);
        const std::string got = read_whole_file(row.file);
        EXPECT_EQ(got.compare(0, strlen(row.starts), row.starts), 0) << got;
    }
    unsetenv("QUENTA5_PRINTER");
    size_t files = 0;
    // A leftover temporary file adds 100 instead of 1, so the sum cannot come out as 6 by one file
    // too many making up for one too few.
    for (auto &e : std::filesystem::directory_iterator(dir_.path()))
        files += e.path().string().find("q5tmp") == std::string::npos ? 1 : 100;
    EXPECT_EQ(files, 6u);  // the four outputs, the table and its index; no temporary file

    // A queue name in a build without queues fails as the start of the job.
    report4output(report_, 0, "office-laser", 0);
    EXPECT_EQ(report4do(report_), -1);
    EXPECT_EQ(e4code(&vesk_), err4result);
    e4set(&vesk_, 0);

    // Without QUENTA5_PAPER the paper is letter. The sizes are in thousandths of an inch, so the
    // 210 mm width of A4 is 8268.
    const paper4 letter = paper4current();
    EXPECT_EQ(letter.width, 8500);
    EXPECT_EQ(letter.height, 11000);
    EXPECT_EQ(letter.margin, 250);
    setenv("QUENTA5_PAPER", "A4", 1);
    const paper4 a4 = paper4current();
    EXPECT_EQ(a4.width, 8268);
    EXPECT_EQ(a4.height, 11693);
    unsetenv("QUENTA5_PAPER");
}

}  // namespace
