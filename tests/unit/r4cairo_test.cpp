// The cairo surfaces of report output, driven through the surface interface:
// PDF and PostScript print jobs (read back with poppler's pdftotext and
// pdfinfo), the preview's PNG pages (their pixels read back through cairo),
// the temporary file of a job, and a CUPS queue that does not exist.
#include <cairo.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "q5run.h"
#include "q5test.h"
#include "r4surface.h"
#include "report4int.h"

namespace {

// A style as the page logic leaves it for a device: the font made with
// lfHeight -(points x dpi / 72).
struct TestStyle {
    STYLE4 style{};
    TestStyle(const char *face, int points, int dpi, uint8_t charset = 0, uint8_t pitch = 0x31)
    {
        snprintf(style.name, sizeof style.name, "%s", face);
        style.lf.lfHeight = static_cast<int16_t>(-(points * dpi / 72));
        style.lf.lfWeight = 400;
        style.lf.lfCharSet = charset;
        style.lf.lfPitchAndFamily = pitch;
        snprintf(style.lf.lfFaceName, sizeof style.lf.lfFaceName, "%s", face);
        style.hFont = font4create(&style.lf);
    }
    ~TestStyle() { font4free(style.hFont); }
    TestStyle(const TestStyle &) = delete;
    TestStyle &operator=(const TestStyle &) = delete;
    const STYLE4 *get() const { return &style; }
};

std::string pdftext(const std::string &file, const char *options = "")
{
    return run_command(std::string("pdftotext -enc UTF-8 ") + options + " '" + file + "' - 2>&1");
}

// A line "Key: value" of pdfinfo's output.
std::string pdfinfo(const std::string &file, const std::string &key)
{
    const std::string out = run_command("pdfinfo '" + file + "' 2>&1");
    const size_t at = out.find(key + ":");
    if (at == std::string::npos)
        return "(no " + key + " in: " + out + ")";
    size_t b = out.find_first_not_of(' ', at + key.size() + 1);
    return out.substr(b, out.find('\n', b) - b);
}

std::vector<std::string> files_in(const std::filesystem::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The advance of UTF-8 text in a font at em size `em`, measured by cairo.
double cairo_width(FONT4 *font, double em, const char *utf8)
{
    cairo_matrix_t size, ctm;
    cairo_matrix_init_scale(&size, em, em);
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t *options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_scaled_font_t *scaled = cairo_scaled_font_create(font4face(font), &size, &ctm, options);
    cairo_text_extents_t ext;
    cairo_scaled_font_text_extents(scaled, utf8, &ext);
    cairo_scaled_font_destroy(scaled);
    cairo_font_options_destroy(options);
    return ext.x_advance;
}

class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name)
    {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char *name_;
    bool        had_ = false;
    std::string old_;
};

using SurfacePtr = std::unique_ptr<surface4>;

// Text widths take the engine's 8-bit text: Windows-1252, or code page 437
// for a font of the OEM character set.
TEST(ReportFonts, WidthsOfEightBitTextFollowTheFontsCharacterSet)
{
    TestStyle sans("Arial", 12, 1000, 0, 0x22);
    TestStyle oem("Arial", 12, 1000, 255, 0x22);
    ASSERT_NE(sans.style.hFont, nullptr);
    ASSERT_NE(oem.style.hFont, nullptr);
    const double em = font4em(sans.style.hFont, 1000);
    const struct {
        const STYLE4 *style;
        const char   *bytes;
        const char   *utf8;
    } cases[] = {
        {sans.get(), "\x80", "\u20ac"},           // euro sign
        {sans.get(), "\x93quoted\x94", "\u201cquoted\u201d"},
        {sans.get(), "Stra\xdf" "e", "Stra\u00dfe"},
        {oem.get(), "\xc4\xc4\xb3", "\u2500\u2500\u2502"},  // box drawing
        {oem.get(), "\x82t\x82", "\u00e9t\u00e9"},
    };
    for (const auto &c : cases) {
        const int32_t w = font4text_width(c.style->hFont, 1000, c.bytes, static_cast<int32_t>(strlen(c.bytes)));
        EXPECT_NEAR(w, cairo_width(c.style->hFont, em, c.utf8), 0.6) << c.utf8;
    }
    // A NUL ends the text; no text is 0 wide.
    EXPECT_EQ(font4text_width(sans.style.hFont, 1000, "ab\0cd", 5), font4text_width(sans.style.hFont, 1000, "ab", 2));
    EXPECT_EQ(font4text_width(sans.style.hFont, 1000, "", 0), 0);
    EXPECT_EQ(font4text_width(sans.style.hFont, 1000, "a", -1), -1);
}

// The print device: 600 dots per inch, the printable area of the paper, no
// colour. The preview: the same page at 96 dots per inch, in colour.
TEST(ReportSurfaces, DevicesOfPrintAndPreview)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string why;
    const struct {
        const char *paper;
        int32_t     width, height, mm;  // printable page at 600 dpi
    } papers[] = {{nullptr, 4800, 6300, 266}, {"a4", 4661, 6716, 284}};
    for (const auto &p : papers) {
        std::unique_ptr<ScopedEnv> env;
        if (p.paper != nullptr)
            env = std::make_unique<ScopedEnv>("QUENTA5_PAPER", p.paper);
        else
            unsetenv("QUENTA5_PAPER");
        for (int kind = 0; kind < 3; kind++) {
            SurfacePtr s(kind == 0   ? surface4pdf("d.pdf", &why)
                         : kind == 1 ? surface4postscript("d.ps", &why)
                                     : surface4preview("d", &why));
            ASSERT_NE(s, nullptr) << why;
            const int32_t dpi = kind == 2 ? 96 : 600;
            EXPECT_EQ(s->dpi_x, dpi);
            EXPECT_EQ(s->dpi_y, dpi);
            EXPECT_NEAR(s->page_width, p.width * dpi / 600.0, 1);
            EXPECT_NEAR(s->page_height, p.height * dpi / 600.0, 1);
            EXPECT_EQ(s->page_height_mm, p.mm);
            EXPECT_EQ(s->draws_colour, kind == 2);
            s->abort_doc();
        }
    }
    EXPECT_TRUE(files_in(dir.path()).empty());

    // Metrics and widths are those of the font layer at the device's size.
    SurfacePtr pdf(surface4pdf("m.pdf", &why));
    ASSERT_NE(pdf, nullptr) << why;
    TestStyle mono("Courier New", 12, 600);
    TEXTMETRIC4 tm, expected;
    ASSERT_EQ(pdf->metrics(mono.get(), &tm), 0);
    ASSERT_EQ(font4metrics(mono.style.hFont, 600, &expected), 0);
    EXPECT_EQ(tm.tmHeight, expected.tmHeight);
    EXPECT_EQ(tm.tmAscent, expected.tmAscent);
    EXPECT_EQ(tm.tmAveCharWidth, 60);  // 0.6 em of 100 dots
    EXPECT_EQ(pdf->text_width(mono.get(), "WWWW", 4), 240);
    EXPECT_EQ(pdf->text_width(mono.get(), "W", -1), -1);
    pdf->abort_doc();
}

// PDF: the text comes back through pdftotext as UTF-8 (Windows-1252 and
// code page 437), pages and paper as pdfinfo reads them, the text where it
// was put, and the file appears only when the job ends.
TEST(ReportSurfaces, PdfTextPagesAndPaper)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    unsetenv("QUENTA5_PAPER");
    TestStyle mono("Courier New", 12, 600);
    TestStyle oem("Courier New", 12, 600, 255);
    TestStyle serif("Times New Roman", 10, 600, 0, 0x12);
    std::string why;
    SurfacePtr s(surface4pdf("out.pdf", &why));
    ASSERT_NE(s, nullptr) << why;
    ASSERT_EQ(s->start_doc("Brevio"), 0);
    EXPECT_EQ(s->draw_text(mono.get(), 600, 1200, "Caf\xe9 \x80 12 Stra\xdf" "e", 16, 0), 0);
    EXPECT_EQ(s->draw_text(oem.get(), 0, 2400, "\xda\xc4\xbf \x82l\x8a" "ve \x9c", 11, 0), 0);
    EXPECT_EQ(s->draw_text(serif.get(), 0, 0, "Top left", 8, 0), 0);
    EXPECT_EQ(s->draw_text(mono.get(), 0, 0, "ignored", -1, 0), -1);
    // While the job runs only its temporary file exists, beside the target.
    std::vector<std::string> during = files_in(dir.path());
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].rfind("out.pdf.~q5", 0), 0u) << during[0];
    ASSERT_EQ(s->end_page(), 0);
    EXPECT_EQ(s->draw_text(mono.get(), 0, 0, "Page two", 8, 0), 0);
    ASSERT_EQ(s->end_page(), 0);
    ASSERT_EQ(s->end_doc(), 0);  // no blank third page after the last end_page
    EXPECT_EQ(s->end_doc(), -1);
    s.reset();
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"out.pdf"});

    EXPECT_EQ(pdfinfo("out.pdf", "Pages"), "2");
    EXPECT_EQ(pdfinfo("out.pdf", "Page size"), "612 x 792 pts (letter)");
    EXPECT_EQ(pdfinfo("out.pdf", "Title"), "Brevio");
    const std::string text = pdftext("out.pdf", "-layout");
    EXPECT_NE(text.find("Caf\u00e9 \u20ac 12 Stra\u00dfe"), std::string::npos) << text;
    EXPECT_NE(text.find("\u250c\u2500\u2510 \u00e9l\u00e8ve \u00a3"), std::string::npos) << text;
    EXPECT_NE(text.find("Top left"), std::string::npos) << text;
    EXPECT_NE(text.find("\fPage two"), std::string::npos) << text;

    // Positions: device (0, 0) is the printable area's corner, 0.25 in in;
    // (600, 1200) is 1 in right of it and 2 in down (a 12-point line).
    const std::string boxes = pdftext("out.pdf", "-bbox -f 1 -l 1");
    auto box_of = [&](const std::string &word, double *x, double *y) {
        const size_t at = boxes.find(">" + word + "<");
        ASSERT_NE(at, std::string::npos) << boxes;
        const size_t start = boxes.rfind("<word", at);
        ASSERT_EQ(sscanf(boxes.c_str() + start, "<word xMin=\"%lf\" yMin=\"%lf\"", x, y), 2);
    };
    double x, y;
    box_of("Top", &x, &y);
    EXPECT_NEAR(x, 18.0, 1.0);
    EXPECT_NEAR(y, 18.0, 1.5);
    box_of("Caf\u00e9", &x, &y);
    EXPECT_NEAR(x, 18.0 + 72.0, 1.0);
    EXPECT_NEAR(y, 18.0 + 144.0, 1.5);

    // A4, and a job with nothing drawn still has its one page.
    ScopedEnv a4("QUENTA5_PAPER", "a4");
    s.reset(surface4pdf("a4.pdf", &why));
    ASSERT_NE(s, nullptr) << why;
    ASSERT_EQ(s->start_doc("empty"), 0);
    ASSERT_EQ(s->end_doc(), 0);
    EXPECT_EQ(pdfinfo("a4.pdf", "Pages"), "1");
    EXPECT_EQ(pdfinfo("a4.pdf", "Page size").rfind("595.", 0), 0u) << pdfinfo("a4.pdf", "Page size");
    EXPECT_NE(pdfinfo("a4.pdf", "Page size").find("(A4)"), std::string::npos) << pdfinfo("a4.pdf", "Page size");
}

// A cancelled or failed job leaves nothing: neither the file nor its
// temporary; an earlier file of that name stays as it was. A folder that
// cannot be written gives no surface, with the reason.
TEST(ReportSurfaces, AbortAndFailureLeaveNoFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    TestStyle mono("Courier New", 12, 600);
    std::string why;
    for (int kind = 0; kind < 2; kind++) {
        const char *name = kind == 0 ? "gone.pdf" : "gone.ps";
        SurfacePtr s(kind == 0 ? surface4pdf(name, &why) : surface4postscript(name, &why));
        ASSERT_NE(s, nullptr) << why;
        ASSERT_EQ(s->start_doc("x"), 0);
        s->draw_text(mono.get(), 0, 0, "page one", 8, 0);
        ASSERT_EQ(s->end_page(), 0);
        s->abort_doc();
        EXPECT_EQ(s->end_doc(), -1);
        EXPECT_EQ(s->end_page(), -1);
        EXPECT_TRUE(files_in(dir.path()).empty());
    }
    // Destroyed without an end: aborted too; the earlier file stays.
    write_whole_file("kept.pdf", "earlier");
    {
        SurfacePtr s(surface4pdf("kept.pdf", &why));
        ASSERT_NE(s, nullptr) << why;
        s->start_doc("x");
        s->draw_text(mono.get(), 0, 0, "never", 5, 0);
    }
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"kept.pdf"});
    EXPECT_EQ(read_whole_file("kept.pdf"), "earlier");

    // A job whose writes fail (the file may not grow past 4 KB) fails at
    // its end and leaves nothing either.
    {
        struct rlimit old_limit;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_limit;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        for (int kind = 0; kind < 2; kind++) {
            SurfacePtr s(kind == 0 ? surface4pdf("full.pdf", &why) : surface4postscript("full.ps", &why));
            ASSERT_NE(s, nullptr) << why;
            ASSERT_EQ(s->start_doc("x"), 0);
            int16_t rc = 0;
            for (int page = 0; page < 20 && rc == 0; page++) {
                for (int line = 0; line < 60; line++)
                    s->draw_text(mono.get(), 0, line * 100, "a line of text that fills the page", 34, 0);
                rc = s->end_page();
            }
            if (rc == 0)
                rc = s->end_doc();
            else
                s->abort_doc();
            EXPECT_EQ(rc, -1);
        }
        setrlimit(RLIMIT_FSIZE, &old_limit);
        signal(SIGXFSZ, old_handler);
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"kept.pdf"});
    }

    why.clear();
    EXPECT_EQ(surface4pdf("no-such-folder/x.pdf", &why), nullptr);
    EXPECT_NE(why.find("no-such-folder/x.pdf"), std::string::npos) << why;
    why.clear();
    EXPECT_EQ(surface4postscript("", &why), nullptr);
    EXPECT_FALSE(why.empty());
    // A preview into a folder that is not there fails at its first page.
    SurfacePtr pv(surface4preview("no-such-folder/p", &why));
    ASSERT_NE(pv, nullptr) << why;
    EXPECT_EQ(pv->end_page(), -1);
    EXPECT_STREQ(pv->page_file(), "");
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"kept.pdf"});
}

TEST(ReportSurfaces, PostScriptIsAPostScriptFile)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    unsetenv("QUENTA5_PAPER");
    TestStyle mono("Courier New", 12, 600);
    std::string why;
    SurfacePtr s(surface4postscript("out.ps", &why));
    ASSERT_NE(s, nullptr) << why;
    ASSERT_EQ(s->start_doc("Brevio"), 0);
    s->draw_text(mono.get(), 0, 0, "one", 3, 0);
    ASSERT_EQ(s->end_page(), 0);
    s->draw_text(mono.get(), 0, 0, "two", 3, 0);
    ASSERT_EQ(s->end_page(), 0);
    ASSERT_EQ(s->end_doc(), 0);
    const std::string ps = read_whole_file("out.ps");
    EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0", 0), 0u) << ps.substr(0, 40);
    EXPECT_NE(ps.find("%%Title: Brevio"), std::string::npos);
    EXPECT_NE(ps.find("%%Pages: 2"), std::string::npos);
    EXPECT_NE(ps.find("%%DocumentMedia: "), std::string::npos);
    EXPECT_NE(ps.find(" 612 792 "), std::string::npos);
    EXPECT_NE(ps.find("%%EOF"), std::string::npos);
}

// The pixels of a PNG page: its size and how many are not white, and
// whether one of them is mostly red.
struct PngPage {
    int  width = 0, height = 0;
    long inked = 0;
    bool red = false;
    long inked_in(int x0, int y0, int x1, int y1) const
    {
        long n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                n += (pixels[static_cast<size_t>(y) * width + x] & 0xffffff) != 0xffffff;
        return n;
    }
    std::vector<uint32_t> pixels;
};

PngPage read_png(const std::string &file)
{
    PngPage page;
    cairo_surface_t *s = cairo_image_surface_create_from_png(file.c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        cairo_surface_flush(s);
        page.width = cairo_image_surface_get_width(s);
        page.height = cairo_image_surface_get_height(s);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char *data = cairo_image_surface_get_data(s);
        for (int y = 0; y < page.height; y++) {
            const auto *row = reinterpret_cast<const uint32_t *>(data + static_cast<size_t>(y) * stride);
            for (int x = 0; x < page.width; x++) {
                const uint32_t px = row[x] & 0xffffff;
                page.pixels.push_back(px);
                if (px != 0xffffff) {
                    page.inked++;
                    const int r = (px >> 16) & 0xff, g = (px >> 8) & 0xff, b = px & 0xff;
                    if (r > 150 && g < 100 && b < 100)
                        page.red = true;
                }
            }
        }
    }
    cairo_surface_destroy(s);
    return page;
}

// Preview: each page a PNG of the sheet at 96 dpi, white, with the text in
// its colour where it was put; end_doc writes the last page unless end_page
// has just done so.
TEST(ReportSurfaces, PreviewPagesArePngFiles)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    unsetenv("QUENTA5_PAPER");
    TestStyle mono("Courier New", 12, 96);
    std::string why;
    SurfacePtr s(surface4preview("pv", &why));
    ASSERT_NE(s, nullptr) << why;
    EXPECT_STREQ(s->page_file(), "");
    ASSERT_EQ(s->start_doc("Brevio"), 0);
    EXPECT_EQ(s->draw_text(mono.get(), 96, 192, "Caf\xe9 \x80", 6, RGB(220, 0, 0)), 0);
    ASSERT_EQ(s->end_page(), 0);
    EXPECT_STREQ(s->page_file(), "pv-001.png");
    s->draw_text(mono.get(), 0, 0, "two", 3, 0);
    ASSERT_EQ(s->end_page(), 0);
    EXPECT_STREQ(s->page_file(), "pv-002.png");
    ASSERT_EQ(s->end_doc(), 0);
    s.reset(surface4preview("last", &why));
    ASSERT_NE(s, nullptr) << why;
    s->start_doc("x");
    s->draw_text(mono.get(), 0, 0, "only page", 9, 0);
    ASSERT_EQ(s->end_doc(), 0);
    EXPECT_STREQ(s->page_file(), "last-001.png");
    s.reset();
    EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"last-001.png", "pv-001.png", "pv-002.png"}));

    const PngPage one = read_png("pv-001.png");
    EXPECT_EQ(one.width, 816);  // 8.5 x 11 in at 96 dpi: the printed sheet's proportions
    EXPECT_EQ(one.height, 1056);
    EXPECT_GT(one.inked, 100);
    EXPECT_TRUE(one.red);
    // The ink is in the text's box: 1 in + the margin right, 2 in + the margin down.
    EXPECT_EQ(one.inked_in(120, 216, 120 + 6 * 12, 216 + 20), one.inked);
    const PngPage two = read_png("pv-002.png");
    EXPECT_GT(two.inked, 0);
    EXPECT_FALSE(two.red);  // colour 0 is black
    EXPECT_EQ(two.inked_in(24, 24, 24 + 40, 24 + 20), two.inked);
}

// A queue that does not exist is refused at once, with the reason, and
// leaves no file; so is a queue when the library has no CUPS.
TEST(ReportSurfaces, MissingQueueFailsCleanly)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ScopedEnv tmp("TMPDIR", dir.path().c_str());
    std::string why;
    EXPECT_EQ(surface4cups("q5-no-such-queue", &why), nullptr);
    EXPECT_NE(why.find("q5-no-such-queue"), std::string::npos) << why;
    why.clear();
    EXPECT_EQ(surface4cups("", &why), nullptr);
    EXPECT_FALSE(why.empty());
    EXPECT_TRUE(files_in(dir.path()).empty());
}

}  // namespace
