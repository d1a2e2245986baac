// Plain-text output of a whole run: each page is a grid of character cells
// (1/10 in wide, 1/6 in high; every font one cell), kept until the page is
// complete and then written in row order through the character-cell driver
// (objects are not drawn in reading order), with the style codes when
// use_styles is set, and a form feed after the page. Trailing blanks of a
// line are not written. Text is written as UTF-8.
#include <string.h>

#include <new>

#include "r4output.h"
#include "report4int.h"

namespace {

// Collects the text of a page in a grid of cells and writes it out row by row when the page ends.
// surface4text builds the object and must have alloc_rows succeed before anything is drawn. After
// start_doc has opened the output, draw_text only fills cells, end_page sends them through emit
// and clears them, and end_doc commits the file without emitting, so a page reaches it only
// through end_page. Cells keep pointers to styles, which must therefore stay valid until their
// page has ended. The character-cell driver's state is shared with other users, so emit borrows it
// and puts it back.
struct cell4 {
    const STYLE4 *style;
    char          c;
    char          used;
};

class textgrid4 final : public surface4 {
public:
    textgrid4(const char *path, int16_t use_styles) : target_(path), use_styles_(use_styles)
    {
        dpi_x = 10;
        dpi_y = 6;
        const driver4state *d = driver4();
        const paper4 paper = paper4current();
        // A size set in the driver takes the place of the paper size. The grid's dimensions are
        // fixed here and must not change later, since allocation, clearing and freeing all rely on
        // them.
        if (d->size_set) {
            cols_ = d->p_width;
            rows_ = d->p_height;
        } else {
            cols_ = lp4to_dp(paper.width - 2 * paper.margin, 10);
            rows_ = lp4to_dp(paper.height - 2 * paper.margin, 6);
        }
        page_width = cols_;
        page_height = rows_;
        // A row is 25.4 / 6 mm high, written as 254 / 60 to stay in integers: 63 rows give 266 mm.
        page_height_mm = static_cast<int32_t>(static_cast<int64_t>(rows_) * 254 / 60);
    }
    ~textgrid4() override { free_rows(); }

    bool alloc_rows()
    {
        // The limit of 4000 columns matches the run buffer in emit and keeps the int16_t casts
        // there in range; raise them together.
        if (cols_ <= 0 || rows_ <= 0 || cols_ > 4000 || rows_ > 4000)
            return false;
        grid_ = static_cast<cell4 **>(u4alloc(static_cast<int32_t>(sizeof(cell4 *) * rows_)));
        if (grid_ == nullptr)
            return false;
        for (int32_t r = 0; r < rows_; r++)
            if ((grid_[r] = static_cast<cell4 *>(u4alloc(static_cast<int32_t>(sizeof(cell4) * cols_)))) == nullptr)
                return false;
        return true;
    }

    int16_t start_doc(const char *) override { return out_.open(target_.c_str(), nullptr) ? 0 : -1; }
    int16_t end_page() override
    {
        if (out_.file == nullptr)
            return -1;
        const int16_t rc = emit();
        // Cleared even when emit failed, so that nothing of this page shows up on the next one.
        for (int32_t r = 0; r < rows_; r++)
            memset(grid_[r], 0, sizeof(cell4) * static_cast<size_t>(cols_));
        return rc;
    }
    int16_t end_doc() override { return out_.commit() ? 0 : -1; }
    void    abort_doc() override { out_.discard(); }

    int16_t metrics(const STYLE4 *, TEXTMETRIC4 *tm) override
    {
        *tm = TEXTMETRIC4{};
        tm->tmHeight = 1;
        tm->tmAscent = 1;
        tm->tmAveCharWidth = 1;
        tm->tmMaxCharWidth = 1;
        tm->tmWeight = 400;
        return 0;
    }
    // One byte of the engine's 8-bit text takes one cell, whatever the font.
    int32_t text_width(const STYLE4 *, const char *, int32_t len) override { return len; }
    int16_t draw_text(const STYLE4 *style, int32_t x, int32_t y, const char *text, int32_t len,
                      uint32_t) override
    {
        // Text outside the page is clipped without an error, here by row and below by column.
        if (y < 0 || y >= rows_)
            return 0;
        for (int32_t i = 0; i < len; i++) {
            // The sum is made in 64 bits so that a large x cannot overflow.
            const int64_t col = static_cast<int64_t>(x) + i;
            // Text starting left of the page goes on, as its later characters may still be
            // visible: at x = -2 the third one lands in column 0.
            if (col < 0)
                continue;
            if (col >= cols_)
                break;
            // A later text replaces what is in the cell, and a blank does so too.
            grid_[y][col] = cell4{style, text[i], 1};
        }
        return 0;
    }

private:
    // The page through the driver, row by row, one write per run of cells
    // of one style.
    int16_t emit()
    {
        driver4state *d = driver4();
        // The whole state is copied before anything is changed, because the settings below are
        // meant for this page only.
        const driver4state saved = *d;
        driver4redirect(out_.file);
        d->output_code = 0;
        d->use_styles = use_styles_;
        d->p_width = dp4clamp(cols_);
        d->p_height = dp4clamp(rows_);
        // Each page starts at the top left, whatever position the driver was left in.
        d->cx = 0;
        d->cline = 0;
        int16_t rc = 0;
        bool any = false;
        std::string utf8;
        char bytes[4000];
        for (int32_t r = 0; r < rows_; r++) {
            const cell4 *row = grid_[r];
            int32_t end = cols_;
            // Cells never drawn and drawn blanks are both trimmed at the end of a row; blanks
            // before the last visible character stay.
            while (end > 0 && (!row[end - 1].used || row[end - 1].c == ' '))
                end--;
            for (int32_t c = 0; c < end;) {
                // Gaps are not written as blanks: the next run carries its own start column.
                if (!row[c].used) {
                    c++;
                    continue;
                }
                const int32_t start = c;
                const STYLE4 *style = row[c].style;
                bool ascii = true;
                // A run ends at a gap or where the style pointer changes, so one pair of style
                // codes encloses it.
                while (c < end && row[c].used && row[c].style == style) {
                    bytes[c - start] = row[c].c;
                    ascii = ascii && static_cast<unsigned char>(row[c].c) < 0x80;
                    c++;
                }
                const int32_t n = c - start;
                const char *before = style != nullptr ? style->codes_before : nullptr;
                const char *after = style != nullptr ? style->codes_after : nullptr;
                const int16_t before_len = style != nullptr && before != nullptr ? style->codes_before_len : 0;
                const int16_t after_len = style != nullptr && after != nullptr ? style->codes_after_len : 0;
                if (ascii) {
                    rc |= report4driver_write(static_cast<int16_t>(start), static_cast<int16_t>(r), bytes,
                                              static_cast<int16_t>(n), before, before_len, after, after_len);
                } else {
                    // Converted text has more bytes than cells, so both counts are passed: an
                    // accented letter and a digit fill 2 cells but can take 3 bytes.
                    utf8.clear();
                    charset4utf8(bytes, static_cast<size_t>(n), charset4is_oem(style), &utf8);
                    rc |= driver4write_cells(static_cast<int16_t>(start), static_cast<int16_t>(r), utf8.data(),
                                             static_cast<int32_t>(utf8.size()), n, before, before_len, after,
                                             after_len);
                }
                any = true;
            }
        }
        // Ends the last line only if something was written; an empty page is a form feed alone.
        if (any)
            rc |= driver4raw("\r\n", 2);
        rc |= driver4raw("\f", 1);
        driver4redirect(nullptr);
        *d = saved;
        // Failures are gathered in rc without stopping, so the driver state is restored on every
        // path before the result is returned.
        return rc != 0 ? -1 : 0;
    }

    void free_rows()
    {
        if (grid_ == nullptr)
            return;
        for (int32_t r = 0; r < rows_; r++)
            u4free(grid_[r]);
        u4free(grid_);
        grid_ = nullptr;
    }

    std::string target_;
    int16_t     use_styles_;
    int32_t     cols_ = 0;
    int32_t     rows_ = 0;
    cell4     **grid_ = nullptr;
    file4swap   out_;
};

}  // namespace

// The caller owns the surface returned. `why` may be null, in which case the reason is dropped.
surface4 *surface4text(const char *path, int16_t use_styles, std::string *why)
{
    if (path == nullptr || path[0] == '\0') {
        if (why != nullptr)
            *why = "no text file named";
        return nullptr;
    }
    auto *s = new (std::nothrow) textgrid4(path, use_styles);
    // Allocation is a separate step because the constructor has no result to report failure with;
    // an unusable size ends here as well.
    if (s == nullptr || !s->alloc_rows()) {
        delete s;
        if (why != nullptr)
            *why = "the page does not fit in memory";
        return nullptr;
    }
    return s;
}
