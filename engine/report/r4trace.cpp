// The trace surface: fixed metrics at 600 dots per inch and one line per
// text drawn (page number, x, y, style name and the text as UTF-8, separated
// by tabs), with a line "page N" at the end of each page. A style of P
// points is round(P x 600 / 72) dots high, its ascent 80 % of that, and
// every character is half as wide as the font is high; the stock font is
// 12 points. Page layout is checked exactly through it, without fonts.
#include <new>

#include "r4output.h"
#include "report4int.h"

namespace {

constexpr int32_t k_dpi = 600;

class trace4 final : public surface4 {
public:
    explicit trace4(const char *path) : target_(path)
    {
        const paper4 paper = paper4current();
        dpi_x = k_dpi;
        dpi_y = k_dpi;
        page_width = lp4to_dp(paper.width - 2 * paper.margin, k_dpi);
        page_height = lp4to_dp(paper.height - 2 * paper.margin, k_dpi);
        page_height_mm = static_cast<int32_t>((paper.height - 2 * paper.margin) * 254 / 10000);
    }

    int16_t start_doc(const char *) override
    {
        page_ = 1;
        return out_.open(target_.c_str(), nullptr) ? 0 : -1;
    }
    int16_t end_page() override
    {
        if (out_.file == nullptr || fprintf(out_.file, "page %d\n", static_cast<int>(page_)) < 0)
            return -1;
        page_++;
        return 0;
    }
    int16_t end_doc() override { return out_.commit() ? 0 : -1; }
    void    abort_doc() override { out_.discard(); }

    int16_t metrics(const STYLE4 *style, TEXTMETRIC4 *tm) override
    {
        const int32_t h = height(style);
        *tm = TEXTMETRIC4{};
        tm->tmHeight = dp4clamp(h);
        tm->tmAscent = dp4clamp((h * 4 + 2) / 5);
        tm->tmDescent = dp4clamp(h - tm->tmAscent);
        tm->tmAveCharWidth = dp4clamp(h / 2);
        tm->tmMaxCharWidth = tm->tmAveCharWidth;
        tm->tmWeight = static_cast<int16_t>(style != nullptr && style->lf.lfWeight > 0 ? style->lf.lfWeight : 400);
        return 0;
    }
    int32_t text_width(const STYLE4 *style, const char *, int32_t len) override
    {
        return static_cast<int32_t>(static_cast<int64_t>(len) * height(style) / 2);
    }
    int16_t draw_text(const STYLE4 *style, int32_t x, int32_t y, const char *text, int32_t len,
                      uint32_t) override
    {
        if (out_.file == nullptr)
            return -1;
        line_.clear();
        charset4utf8(text, len > 0 ? static_cast<size_t>(len) : 0, charset4is_oem(style), &line_);
        return fprintf(out_.file, "%d\t%d\t%d\t%s\t%s\n", static_cast<int>(page_), static_cast<int>(x),
                       static_cast<int>(y), style != nullptr ? style->name : "", line_.c_str()) < 0
                   ? -1
                   : 0;
    }

private:
    // The font's height in dots as the page logic realised it for 600 dots
    // per inch (lfHeight -round(P x 600 / 72)); the stock font: 12 points.
    static int32_t height(const STYLE4 *style)
    {
        const int16_t h = style != nullptr ? style->lf.lfHeight : 0;
        if (h < 0)
            return -static_cast<int32_t>(h);
        if (h > 0)
            return h;
        return (12 * k_dpi + 36) / 72;
    }

    std::string target_;
    file4swap   out_;
    int32_t     page_ = 1;
    std::string line_;
};

}  // namespace

surface4 *surface4trace(const char *path, std::string *why)
{
    if (path == nullptr || path[0] == '\0') {
        if (why != nullptr)
            *why = "no trace file named";
        return nullptr;
    }
    surface4 *s = new (std::nothrow) trace4(path);
    if (s == nullptr && why != nullptr)
        *why = "out of memory";
    return s;
}
