// The character-cell driver (positions, writes, its two streams), the text
// form of printer codes, and the window procedures' report_command changes,
// each as a table of cases.
#include <gtest/gtest.h>

#include <string>

#include "q5test.h"
#include "r4output.h"
#include "report4int.h"

namespace {

std::string g_sink;

void to_string_sink(const char *bytes, int32_t len, void *user)
{
    static_cast<std::string *>(user)->append(bytes, static_cast<size_t>(len));
}

// The driver on the screen stream into g_sink, page 20 x 5, at (0, 0).
class Driver : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = *driver4();
        g_sink.clear();
        report4driver_sink(to_string_sink, &g_sink);
        driver4state *d = driver4();
        d->output_code = 1;
        d->use_styles = 1;
        d->p_width = 20;
        d->p_height = 5;
        report4driver_init(nullptr, 1, nullptr);
    }
    void TearDown() override
    {
        report4driver_sink(nullptr, nullptr);
        report4driver_init_undo();
        *driver4() = saved_;
    }
    driver4state saved_{};
};

TEST_F(Driver, PositionMovesOnlyForwardWithinThePage)
{
    struct Step {
        int16_t x, y;
        int16_t rc;
        const char *written;  // by this step
    } steps[] = {
        {3, 0, 0, "   "},
        {2, 0, -1, ""},        // backward on the line
        {3, 0, 0, ""},         // where it stands
        {1, 2, 0, "\r\n\r\n "},
        {0, 1, -1, ""},        // an earlier line
        {21, 2, -1, ""},       // beyond the width
        {0, 6, -1, ""},        // beyond the height
        {-1, 3, -1, ""},       // negative
        {4, -1, -1, ""},
        {20, 5, 0, "\r\n\r\n\r\n                    "},  // the far corner
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << s.x << "," << s.y);
        g_sink.clear();
        EXPECT_EQ(report4position(s.x, s.y), s.rc);
        EXPECT_EQ(g_sink, s.written);
    }
    EXPECT_EQ(driver4()->cline, 5);
    EXPECT_EQ(driver4()->cx, 20);
}

TEST_F(Driver, BlanksGoOutInPiecesOfAtMost80)
{
    driver4()->p_width = 200;
    int pieces = 0;
    report4driver_sink(
        [](const char *, int32_t len, void *user) {
            EXPECT_LE(len, 80);
            ++*static_cast<int *>(user);
        },
        &pieces);
    EXPECT_EQ(report4position(170, 0), 0);
    EXPECT_EQ(pieces, 3);
}

TEST_F(Driver, WriteCutsAtTheWidthAndAdvancesByTheFullLength)
{
    struct Case {
        int16_t output_code, use_styles;
        int16_t x, y;
        const char *text;
        int16_t len;
        int16_t rc;
        const char *written;
        int16_t cx_after;
    } cases[] = {
        {1, 1, 2, 0, "abc", 3, 0, "  abc", 5},                  // screen: never codes
        {1, 1, 18, 0, "abcdef", 6, 0, "                  ab", 24},  // cut at 20, cx + 6
        {1, 1, 0, 0, "abc", -1, -1, "", 0},                      // negative length
        {1, 1, -2, 0, "abc", 3, -1, "", 0},                      // negative position
        {0, 1, 1, 1, "ab", 2, 0, "\r\n <ab>", 3},                // device stream with codes
        {0, 0, 1, 1, "ab", 2, 0, "\r\n ab", 3},                  // use_styles off: text only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        report4driver_init_undo();
        driver4state *d = driver4();
        d->output_code = c.output_code;
        d->use_styles = c.use_styles;
        strcpy(d->output_device, "device.txt");
        report4driver_init(nullptr, c.output_code, nullptr);
        g_sink.clear();
        EXPECT_EQ(report4driver_write(c.x, c.y, c.text, c.len, "<", 1, ">", 1), c.rc);
        EXPECT_EQ(d->cx, c.cx_after);
        report4driver_init_undo();
        const std::string out = c.output_code == 1 ? g_sink : read_whole_file("device.txt");
        EXPECT_EQ(out, c.written);
        // The device stream is the named file, the screen stream the sink:
        // nothing of one goes to the other.
        if (c.output_code == 1)
            EXPECT_FALSE(file_exists("device.txt"));
        else
            EXPECT_EQ(g_sink, "");
    }
}

TEST(PrinterCodes, ParseTheTextForm)
{
    struct Case {
        const char *text;
        int16_t count;
        std::string bytes;
    } cases[] = {
        {"\\x1B", 10, std::string("\x1b")},
        {"\\x1b", 10, std::string("\x1b")},
        {"\\X0a", 10, std::string("\n")},
        {"\\027", 10, std::string("\x1b")},
        {"\\x1", 10, std::string("\\x1")},        // the look-ahead stops at the end
        {"\\", 10, std::string("\\")},            // a trailing backslash
        {"\\x", 10, std::string("\\x")},
        {"\\12", 10, std::string("\\12")},
        {"\\999", 10, std::string(1, static_cast<char>(999 & 0xff))},  // the low byte
        {"\\x1BE\\x1B(s3B", 10, std::string("\x1b" "E\x1b(s3B")},
        {"abc\\xZZ", 10, std::string("abc\\xZZ")},
        {"\\x1B\\x1B\\x1B", 2, std::string("\x1b\x1b")},  // at most count bytes
        {"abc", 0, std::string()},
        {"", 5, std::string()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char codes[16];
        memset(codes, '#', sizeof codes);
        const int16_t n = report4parse_sstring(c.text, codes, c.count);
        EXPECT_EQ(std::string(codes, n > 0 ? static_cast<size_t>(n) : 0), c.bytes);
        EXPECT_EQ(codes[n], '#');  // nothing written past what is counted
    }
}

TEST(PrinterCodes, UnparseAndHex)
{
    struct Case {
        std::string bytes;
        const char *text;
    } cases[] = {
        {std::string("\x9b"), "\\x9B"},
        {std::string("\x1b" "E"), "\\x1B\\x45"},
        {std::string(1, '\0'), "\\x00"},
        {std::string("\xff"), "\\xFF"},
        {std::string(), ""},
    };
    for (const Case &c : cases) {
        const int16_t n = static_cast<int16_t>(c.bytes.size());
        std::string out(4 * c.bytes.size() + 2, '#');
        report4unparse_sstring(c.bytes.data(), out.data(), n);
        EXPECT_EQ(out.substr(0, 4 * n), c.text);
        EXPECT_EQ(out[4 * n], '\0');
        EXPECT_EQ(out[4 * n + 1], '#');  // 4n + 1 bytes and no more
        // And back again.
        char codes[8];
        EXPECT_EQ(report4parse_sstring(out.c_str(), codes, 8), n);
        EXPECT_EQ(std::string(codes, static_cast<size_t>(n)), c.bytes);
    }
    char hex[3] = {0, 0, '#'};
    report4to_hex('\x0a', hex);
    EXPECT_EQ(std::string(hex, 3), "0A#");
}

// The driver's settings through report4output and report4page_size.
TEST(ReportOutputSettings, OutputAndPageSize)
{
    TempDir dir;
    VESK4 vesk{};
    d4init(&vesk);
    static const FIELD4INFO fields[] = {{"A", 'C', 4, 0}, {nullptr, 0, 0, 0}};
    DATA4 *data = d4create(&vesk, "t", fields, nullptr);
    ASSERT_NE(data, nullptr);
    REPORT4 *r = report4init(relate4init(data));
    ASSERT_NE(r, nullptr);
    const driver4state saved = *driver4();

    report4output(r, 1, "view", 1);
    EXPECT_EQ(r->to_screen, 1);
    EXPECT_EQ(driver4()->output_code, 1);
    EXPECT_STREQ(r->printer_name, "view");
    EXPECT_STREQ(driver4()->output_device, "view");
    EXPECT_EQ(r->use_styles, 1);
    EXPECT_EQ(driver4()->use_styles, 1);
    report4output(r, 7, nullptr, 0);
    EXPECT_EQ(r->to_screen, 0);
    EXPECT_EQ(driver4()->output_code, 0);
    EXPECT_EQ(r->printer_name, nullptr);
    EXPECT_STREQ(driver4()->output_device, "view");  // kept when none is given
    // A long name is cut to 255 characters in the driver.
    const std::string longname(400, 'n');
    report4output(r, 0, longname.c_str(), 0);
    EXPECT_EQ(strlen(driver4()->output_device), 255u);
    EXPECT_EQ(strlen(r->printer_name), 400u);
    report4output(nullptr, 1, "x", 1);  // ignored

    struct Size {
        int16_t w, h;
        int16_t want_w, want_h;
    } sizes[] = {{132, 66, 132, 66}, {-1, 10, 132, 66}, {10, -1, 132, 66}, {0, 0, 0, 0}};
    for (const Size &s : sizes) {
        report4page_size(r, s.w, s.h);
        EXPECT_EQ(r->swidth, s.want_w);
        EXPECT_EQ(r->sheight, s.want_h);
        EXPECT_EQ(driver4()->p_width, s.want_w);
        EXPECT_EQ(driver4()->p_height, s.want_h);
    }
    report4output_handle(r, 4);
    EXPECT_EQ(r->output_handle, 4);
    *driver4() = saved;
    report4free(r, 1, 1);
    d4init_undo(&vesk);
}

// Next Page, Close Window, Escape, closing, Cancel: each message and the
// report_command it leaves; unknown windows and messages change nothing.
TEST(ReportWindows, CommandsOfTheWindowProcedures)
{
    REPORT4 report{};
    const uintptr_t preview = window4open(&report, window4output);
    const uintptr_t cancel = window4open(&report, window4cancel);
    const uintptr_t status = window4open(&report, window4counter);
    struct Case {
        int32_t (*proc)(uintptr_t, uint32_t, uintptr_t, intptr_t);
        uintptr_t hwnd;
        uint32_t msg;
        uintptr_t wparam;
        int16_t want;
    } cases[] = {
        {report4output_proc, preview, wm4command, report4id_next, 1},
        {report4output_proc, preview, wm4command, report4id_close, -1},
        {report4output_proc, preview, wm4keydown, vk4escape, -1},
        {report4output_proc, preview, wm4keydown, 'A', 0},
        {report4output_proc, preview, wm4close, 0, -1},
        {report4output_proc, preview, wm4paint, 0, 0},
        {report4output_proc, cancel, wm4command, report4id_next, 0},  // not the preview
        {report4cancel_proc, cancel, wm4command, report4id_cancel, -1},
        {report4cancel_proc, cancel, wm4paint, 0, 0},
        {countproc, status, wm4command, report4id_cancel, -1},
        {countproc, status, wm4command, report4id_next, 0},
        {report4output_proc, 9999, wm4close, 0, 0},  // no such window
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.msg << " " << c.wparam);
        report.report_command = 0;
        EXPECT_EQ(c.proc(c.hwnd, c.msg, c.wparam, 0), 0);
        EXPECT_EQ(report.report_command, c.want);
    }
    // Posted messages are handled by the loop; a waiting preview without a
    // hook gets Next Page (the loop does not wait).
    report.report_command = 1;
    ASSERT_EQ(window4post(cancel, wm4command, report4id_cancel, 0), 0);
    report4message_loop(nullptr);
    EXPECT_EQ(report.report_command, -1);
    report.hWnd = preview;
    report.report_command = 0;
    report4message_loop(&report);
    EXPECT_EQ(report.report_command, 1);
    EXPECT_EQ(report4abort_proc(0, 0), 1);
    report4register_classes(&report);
    EXPECT_EQ(report.is_registered, 1);
    window4close(preview);
    window4close(cancel);
    window4close(status);
    report.report_command = 0;
    EXPECT_EQ(report4output_proc(preview, wm4close, 0, 0), 0);
    EXPECT_EQ(report.report_command, 0);
}

}  // namespace

namespace {

// Device arithmetic is done in 32 bits and saturated where a 16-bit field
// keeps it.
TEST(ReportDeviceUnits, ConvertedIn32BitsAndSaturated)
{
    struct Case {
        int32_t layout, dpi, dev;
    } cases[] = {
        {1000, 600, 600}, {333, 600, 200}, {166, 600, 100}, {250, 6, 2}, {-250, 6, -2},
        {32767, 600, 19660}, {32767, 2400, 78641},  // beyond 16 bits, still exact
    };
    for (const Case &c : cases)
        EXPECT_EQ(lp4to_dp(c.layout, c.dpi), c.dev) << c.layout << " at " << c.dpi;
    EXPECT_EQ(dp4clamp(78641), 32767);
    EXPECT_EQ(dp4clamp(-40000), -32768);
    EXPECT_EQ(dp4clamp(-5), -5);

    // A style's height for a device: -(points x dpi / 72), rounded; 0 points
    // is 12; a size too large for lfHeight saturates instead of wrapping.
    struct Font {
        int16_t points;
        int32_t dpi;
        int16_t height;
    } fonts[] = {{0, 600, -100}, {12, 96, -16}, {10, 600, -83}, {11, 96, -15}, {12, 6, -1}, {32767, 600, -32768}};
    for (const Font &f : fonts) {
        STYLE4 style{};
        font4stock(&style.lf);
        style.iptsize = f.points;
        EXPECT_EQ(style4recreate(&style, f.dpi), 0);
        EXPECT_EQ(style.lf.lfHeight, f.height) << f.points << " points at " << f.dpi;
        font4free(style.hFont);
    }
}

}  // namespace
