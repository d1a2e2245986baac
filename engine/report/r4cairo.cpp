// The cairo surfaces of report output: PDF and PostScript print jobs and the
// preview's PNG pages.
//
// A print job works like a printer at 600 dots per inch: cairo's points are
// scaled to dots and the origin is moved to the top left corner of the
// printable area, a quarter of an inch in from the sheet's edges. The sheet
// is the paper of the run (US Letter or A4). The preview draws the same
// printable page at 96 dots per inch on a white sheet of the paper's size,
// so that preview and print break pages alike.
//
// Text is drawn through the style's face (cairo-ft) at the size its font has
// on the device, its top left corner at the given point (the baseline one
// ascent below), converted from the engine's 8-bit character set to UTF-8 so
// that a PDF's text can be extracted again. Widths and metrics come from the
// font layer, measured without hinting, as the text is drawn.
//
// The output file is written under a temporary name in the target's folder
// and renamed into place when the job ends; an aborted or failed job removes
// it, so no file of the job remains.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <new>

#include <cairo-pdf.h>
#include <cairo-ps.h>
#include <cairo.h>

#include "r4surface.h"
#include "u4path.h"

namespace {

constexpr int32_t k_print_dpi = 600;
constexpr int32_t k_preview_dpi = 96;

// Thousandths of an inch as dots of a resolution, rounded; 32-bit safe.
int32_t dots(int32_t thousandths, int32_t dpi)
{
    const int64_t v = (static_cast<int64_t>(thousandths) * dpi + 500) / 1000;
    return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

// The paper of the run: US Letter, or A4 when QUENTA5_PAPER says so.
paper4 run_paper()
{
    return paper4current();
}

// ------------------------------------------------------------ output file

// The file a job writes: a temporary one beside the target, renamed into
// place by commit() and removed by drop().
struct out4file {
    char  target[U4PATH_MAX];
    char  temp[U4PATH_MAX + 16];
    FILE *fp = nullptr;
    bool  failed = false;   // a write failed: the job fails
    bool  discard = false;  // the job is aborted: what cairo still writes goes nowhere

    out4file() { target[0] = temp[0] = '\0'; }
    ~out4file() { drop(); }
    out4file(const out4file &) = delete;
    out4file &operator=(const out4file &) = delete;

    // Creates the temporary file for `path`; false with the reason.
    bool open(const char *path, std::string *why)
    {
        const size_t n = strlen(path);
        if (n == 0 || n >= sizeof target) {
            if (why != nullptr)
                *why = n == 0 ? "no output file name" : "the output file name is too long";
            return false;
        }
        memcpy(target, path, n + 1);
        // A name of its own in the same folder, made like mkstemp's but with
        // the permissions a new file of the process gets.
        static const char k_digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        static std::atomic<uint32_t> counter{0};
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32);
        for (int attempt = 0; attempt < 100; attempt++) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull + ++counter;
            char suffix[7];
            uint64_t r = seed >> 16;
            for (int i = 0; i < 6; i++, r /= 36)
                suffix[i] = k_digits[r % 36];
            suffix[6] = '\0';
            snprintf(temp, sizeof temp, "%s.~q5%s", target, suffix);
            const int fd = ::open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                break;
            }
            fp = fdopen(fd, "wb");
            if (fp == nullptr) {
                ::close(fd);
                unlink(temp);
                break;
            }
            return true;
        }
        if (why != nullptr)
            *why = std::string("cannot write ") + target + ": " + strerror(errno);
        temp[0] = '\0';
        return false;
    }

    static cairo_status_t write(void *closure, const unsigned char *data, unsigned int length)
    {
        auto *f = static_cast<out4file *>(closure);
        if (f->discard)
            return CAIRO_STATUS_SUCCESS;
        if (f->fp == nullptr || f->failed || fwrite(data, 1, length, f->fp) != length) {
            f->failed = true;
            return CAIRO_STATUS_WRITE_ERROR;
        }
        return CAIRO_STATUS_SUCCESS;
    }

    // Closes the file (on the disk first when `sync`) and puts it in place
    // of the target; false (and the temporary removed) when any of it failed.
    bool commit(bool sync)
    {
        if (fp == nullptr)
            return false;
        bool ok = !failed && fflush(fp) == 0 && (!sync || fsync(fileno(fp)) == 0);
        ok = fclose(fp) == 0 && ok;
        fp = nullptr;
        if (ok && rename(temp, target) == 0) {
            temp[0] = '\0';
            return true;
        }
        unlink(temp);
        temp[0] = '\0';
        return false;
    }

    // Closes and removes the temporary file.
    void drop()
    {
        if (fp != nullptr) {
            fclose(fp);
            fp = nullptr;
        }
        if (temp[0] != '\0') {
            unlink(temp);
            temp[0] = '\0';
        }
    }
};

// -------------------------------------------------------------- the page

// A cairo page in device units: the drawing and measuring every cairo
// surface shares.
class cairo4page : public surface4 {
public:
    ~cairo4page() override
    {
        if (cr_ != nullptr)
            cairo_destroy(cr_);
        if (surface_ != nullptr)
            cairo_surface_destroy(surface_);
    }

    int16_t metrics(const STYLE4 *style, TEXTMETRIC4 *tm) override
    {
        if (style == nullptr || tm == nullptr)
            return -1;
        return font4metrics(style->hFont, dpi_y, tm);
    }

    int32_t text_width(const STYLE4 *style, const char *text, int32_t len) override
    {
        if (style == nullptr)
            return -1;
        return font4text_width(style->hFont, dpi_x, text, len);
    }

    int16_t draw_text(const STYLE4 *style, int32_t x, int32_t y, const char *text, int32_t len,
                      uint32_t colour) override
    {
        if (cr_ == nullptr || style == nullptr || style->hFont == nullptr || text == nullptr || len < 0)
            return -1;
        const size_t n = strnlen(text, static_cast<size_t>(len));
        if (n == 0)
            return 0;
        TEXTMETRIC4 tm;
        if (font4metrics(style->hFont, dpi_y, &tm) != 0)
            return -1;
        utf8_.clear();
        charset4utf8(text, n, charset4is_oem(style), &utf8_);
        if (draws_colour)
            cairo_set_source_rgb(cr_, (colour & 0xff) / 255.0, ((colour >> 8) & 0xff) / 255.0,
                                 ((colour >> 16) & 0xff) / 255.0);
        else
            cairo_set_source_rgb(cr_, 0, 0, 0);
        cairo_set_font_face(cr_, font4face(style->hFont));
        cairo_set_font_size(cr_, font4em(style->hFont, dpi_y));
        cairo_move_to(cr_, x, static_cast<double>(y) + tm.tmAscent);
        cairo_show_text(cr_, utf8_.c_str());
        drawn_ = true;
        return cairo_status(cr_) == CAIRO_STATUS_SUCCESS ? 0 : -1;
    }

protected:
    // The device of a page at `dpi` on the run's paper.
    void set_device(int32_t dpi, const paper4 &paper)
    {
        dpi_x = dpi_y = dpi;
        page_width = dots(paper.width - 2 * paper.margin, dpi);
        page_height = dots(paper.height - 2 * paper.margin, dpi);
        page_height_mm = static_cast<int32_t>((static_cast<int64_t>(paper.height - 2 * paper.margin) * 254) / 10000);
        margin_ = dots(paper.margin, dpi);
    }

    // Starts drawing on surface_: scale (device units per cairo unit) and
    // the origin at the printable area's top left corner.
    bool begin_drawing(double scale)
    {
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS)
            return false;
        cr_ = cairo_create(surface_);
        if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS)
            return false;
        cairo_scale(cr_, scale, scale);
        cairo_translate(cr_, margin_, margin_);
        // Glyphs advance as the font layer measures them.
        cairo_font_options_t *options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_set_font_options(cr_, options);
        cairo_font_options_destroy(options);
        return true;
    }

    cairo_surface_t *surface_ = nullptr;
    cairo_t         *cr_ = nullptr;
    int32_t          margin_ = 0;   // device units
    bool             drawn_ = false;  // drawn on since the page began
    std::string      utf8_;           // the text being drawn, reused
};

// -------------------------------------------------------------- print job

enum class job4kind { pdf, postscript };

class cairo4job final : public cairo4page {
public:
    bool open(job4kind kind, const char *path, std::string *why)
    {
        kind_ = kind;
        const paper4 paper = run_paper();
        set_device(k_print_dpi, paper);
        draws_colour = false;
        if (!out_.open(path, why))
            return false;
        const double w = paper.width * 72.0 / 1000.0;
        const double h = paper.height * 72.0 / 1000.0;
        surface_ = kind == job4kind::pdf ? cairo_pdf_surface_create_for_stream(out4file::write, &out_, w, h)
                                         : cairo_ps_surface_create_for_stream(out4file::write, &out_, w, h);
        if (!begin_drawing(72.0 / k_print_dpi)) {
            if (why != nullptr)
                *why = std::string("cannot make the page: ") + cairo_status_to_string(cairo_surface_status(surface_));
            out_.drop();
            return false;
        }
        return true;
    }

    ~cairo4job() override
    {
        if (!ended_)
            abort_doc();
    }

    int16_t start_doc(const char *doc_name) override
    {
        if (ended_ || started_)
            return -1;
        started_ = true;
        std::string title;
        if (doc_name != nullptr)
            charset4utf8(doc_name, strnlen(doc_name, 200), false, &title);
        if (kind_ == job4kind::pdf) {
            cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, title.c_str());
            cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATOR, "Quenta5");
        } else {
            for (char &c : title)
                if (c == '\n' || c == '\r')
                    c = ' ';
            cairo_ps_surface_dsc_comment(surface_, ("%%Title: " + title).c_str());
            cairo_ps_surface_dsc_comment(surface_, "%%Creator: Quenta5");
        }
        return ok() ? 0 : -1;
    }

    int16_t end_page() override
    {
        if (ended_)
            return -1;
        cairo_show_page(cr_);
        drawn_ = false;
        return ok() ? 0 : -1;
    }

    int16_t end_doc() override
    {
        if (ended_)
            return -1;
        ended_ = true;
        // cairo ends the last page when it has been drawn on (or is the
        // only one), so an end_page just before adds no blank page.
        cairo_surface_finish(surface_);
        const bool good = ok();
        if (!good) {
            out_.drop();
            return -1;
        }
        return out_.commit(true) ? 0 : -1;
    }

    void abort_doc() override
    {
        if (ended_)
            return;
        ended_ = true;
        out_.discard = true;
        cairo_surface_finish(surface_);
        out_.drop();
    }

private:
    bool ok() const
    {
        return !out_.failed && cairo_status(cr_) == CAIRO_STATUS_SUCCESS &&
               cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
    }

    job4kind kind_ = job4kind::pdf;
    out4file out_;
    bool     started_ = false;
    bool     ended_ = false;
};

surface4 *make_job(job4kind kind, const char *path, std::string *why)
{
    if (path == nullptr) {
        if (why != nullptr)
            *why = "no output file name";
        return nullptr;
    }
    auto *job = new (std::nothrow) cairo4job;
    if (job == nullptr)
        return nullptr;
    if (!job->open(kind, path, why)) {
        delete job;
        return nullptr;
    }
    return job;
}

// ---------------------------------------------------------------- preview

class cairo4preview final : public cairo4page {
public:
    bool open(const char *name, std::string *why)
    {
        const size_t n = name != nullptr ? strlen(name) : 0;
        if (n == 0 || n + 16 >= sizeof page_file_) {
            if (why != nullptr)
                *why = n == 0 ? "no preview name" : "the preview name is too long";
            return false;
        }
        memcpy(name_, name, n + 1);
        const paper4 paper = run_paper();
        set_device(k_preview_dpi, paper);
        draws_colour = true;
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, dots(paper.width, k_preview_dpi),
                                              dots(paper.height, k_preview_dpi));
        if (!begin_drawing(1.0)) {
            if (why != nullptr)
                *why = std::string("cannot make the preview page: ") +
                       cairo_status_to_string(cairo_surface_status(surface_));
            return false;
        }
        clear();
        return true;
    }

    int16_t start_doc(const char *) override { return ended_ ? -1 : 0; }

    int16_t end_page() override
    {
        if (ended_)
            return -1;
        const int16_t rc = write_page();
        clear();
        return rc;
    }

    int16_t end_doc() override
    {
        if (ended_)
            return -1;
        ended_ = true;
        // The last page, unless an end_page has just written it.
        if (drawn_ || pages_ == 0)
            return write_page();
        return 0;
    }

    void abort_doc() override { ended_ = true; }

    const char *page_file() const override { return page_file_; }

private:
    void clear()
    {
        cairo_save(cr_);
        cairo_identity_matrix(cr_);
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_paint(cr_);
        cairo_restore(cr_);
        drawn_ = false;
    }

    int16_t write_page()
    {
        char path[sizeof page_file_];
        snprintf(path, sizeof path, "%s-%03d.png", name_, pages_ + 1);
        out4file out;
        if (!out.open(path, nullptr))
            return -1;
        cairo_surface_flush(surface_);
        if (cairo_surface_write_to_png_stream(surface_, out4file::write, &out) != CAIRO_STATUS_SUCCESS ||
            !out.commit(false))
            return -1;
        pages_++;
        memcpy(page_file_, path, sizeof path);
        return 0;
    }

    char    name_[U4PATH_MAX];
    char    page_file_[U4PATH_MAX + 16] = "";
    int32_t pages_ = 0;
    bool    ended_ = false;
};

}  // namespace

surface4 *surface4pdf(const char *path, std::string *why)
{
    return make_job(job4kind::pdf, path, why);
}

surface4 *surface4postscript(const char *path, std::string *why)
{
    return make_job(job4kind::postscript, path, why);
}

surface4 *surface4preview(const char *name, std::string *why)
{
    auto *preview = new (std::nothrow) cairo4preview;
    if (preview == nullptr)
        return nullptr;
    if (!preview->open(name, why)) {
        delete preview;
        return nullptr;
    }
    return preview;
}
