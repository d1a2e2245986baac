/* The drawing surface of report output (internal, not installed).
 *
 * The page logic (report4do and the calls it makes) draws on a surface4
 * and never knows which one: a PDF or PostScript print job, the preview's
 * PNG pages, the character-cell grid of "text:" output or the trace with
 * fixed metrics. A surface works in device units: dots of its own
 * resolution, y growing downward from the top of the printable area. The
 * page logic converts layout units (thousandths of an inch) with dpi_x and
 * dpi_y.
 *
 * Texts reach a surface as the engine keeps them: 8-bit Windows-1252, or
 * code page 437 for a style whose font asks for the OEM character set. A
 * surface converts them to UTF-8 where its output needs it. */
#ifndef R4SURFACE_H
#define R4SURFACE_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "report4int.h"

/* Paper: US Letter unless QUENTA5_PAPER=a4, with 0.25 in unprintable margins
 * on every side. Sizes in thousandths of an inch. */
struct paper4 {
    int32_t width;       /* the whole sheet */
    int32_t height;
    int32_t margin;      /* unprintable, on each side */
};
paper4 paper4current(void);

class surface4 {
public:
    virtual ~surface4() = default;

    /* Device: dots per inch each way, the printable page in dots (the
     * classic HORZRES and VERTRES) and its height in millimetres (VERTSIZE). */
    int32_t dpi_x = 0;
    int32_t dpi_y = 0;
    int32_t page_width = 0;
    int32_t page_height = 0;
    int32_t page_height_mm = 0;
    /* Whether draw_text honours a colour (the preview does; print does not). */
    bool    draws_colour = false;

    /* A print job: start the document, end a page (the page just drawn is
     * complete and a new empty one begins), end the document (the output
     * is then in place), or abort it (nothing of the job remains). Each
     * returns 0, or -1 when the device refuses; the caller reports it. */
    virtual int16_t start_doc(const char *doc_name) = 0;
    virtual int16_t end_page() = 0;
    virtual int16_t end_doc() = 0;
    virtual void    abort_doc() = 0;

    /* The metrics of a style's font as realised on this device (the style's
     * hFont has been recreated for dpi_y by the page logic). 0 or -1. */
    virtual int16_t metrics(const STYLE4 *style, TEXTMETRIC4 *tm) = 0;
    /* The advance width of len bytes of text in the style's font, in dots. */
    virtual int32_t text_width(const STYLE4 *style, const char *text, int32_t len) = 0;
    /* Draws len bytes of text with its top left corner at (x, y), in the
     * style's font; colour is RGB (red in the low byte) and is used only
     * where draws_colour is set. 0 or -1. */
    virtual int16_t draw_text(const STYLE4 *style, int32_t x, int32_t y, const char *text,
                              int32_t len, uint32_t colour) = 0;

    /* The file of the page that end_page last completed, for the preview
     * hook ("" where a surface writes no page files). */
    virtual const char *page_file() const { return ""; }
};

/* Surfaces by kind. Each returns a surface ready for start_doc, or null
 * with the reason in `why` (the caller reports it). The path is where the
 * finished output goes; while the job runs it is written under a temporary
 * name in the same folder and renamed into place by end_doc. */
surface4 *surface4pdf(const char *path, std::string *why);
surface4 *surface4postscript(const char *path, std::string *why);
/* Preview: pages at 96 dots per inch, each written by end_page (and by
 * end_doc for the last one) as NAME-001.png, NAME-002.png, ... */
surface4 *surface4preview(const char *name, std::string *why);
/* A CUPS queue: the job is a PDF handed to the queue at end_doc. Null with
 * a reason when the library is built without CUPS. */
surface4 *surface4cups(const char *queue, std::string *why);
/* Character cells: 1/10 in wide, 1/6 in high, every font one cell; each
 * page is written at end_page in row order through the character-cell
 * driver, with the style codes when use_styles is set, then a form feed. */
surface4 *surface4text(const char *path, int16_t use_styles, std::string *why);
/* Fixed metrics at 600 dots per inch; one line per text drawn. */
surface4 *surface4trace(const char *path, std::string *why);

/* Where a run's output goes, from the printer name and the output code:
 * the destination rules of report output (".pdf", "pdf:", ".ps", "ps:",
 * "text:", "trace:", a queue name; no name: QUENTA5_PRINTER, else
 * "report.pdf"). to_screen selects the preview, named by the driver's
 * output device (default "preview"). */
surface4 *surface4for_report(REPORT4 *report, std::string *why);

/* Text of the engine's 8-bit character sets as UTF-8, appended to out.
 * oem: code page 437 (a font with the OEM character set, 255), else
 * Windows-1252 (its five undefined bytes become U+FFFD). */
void     charset4utf8(const char *text, size_t len, bool oem, std::string *out);
/* Is the style's font one of the OEM character set? */
bool     charset4is_oem(const STYLE4 *style);

#endif
