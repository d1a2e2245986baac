/* Quenta5 reports: the report model (REPORT4 with its four fixed areas,
 * break groups, text objects, totals and styles), the rules by which a text
 * object turns a value into the characters it shows, and report files (the
 * binary layout with the signature bytes A5 10). A report owns one relation
 * (r4relate.h) and is filled from its records; its expressions are parsed
 * against the relation's root table. Included through d4all.h.
 *
 * Positions and sizes of the layout are thousandths of an inch, y growing
 * downward from the top of an area. Fonts are kept as LOGFONT descriptions
 * and realised through fontconfig and FreeType when they are measured. */
#ifndef R4REPORT_H
#define R4REPORT_H

#include "d4base.h"
#include "file4.h"
#include "d4data.h"
#include "expr4.h"
#include "s4sort.h"
#include "i4index.h"
#include "f4flag.h"
#include "r4relate.h"

#ifndef Q5_NO_WINDOWS_NAMES
/* memset, which report programs written for the graphical output call. */
#include <string.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Object kinds (object_type). */
#define obj4expr  0 /* text computed from a dBASE expression */
#define obj4label 1 /* fixed text */
#define obj4field 2 /* the contents of one field */
#define obj4total 3 /* the current value of a TOTAL4 */

/* Alignment. */
#define text4left   0
#define text4center 1
#define text4right  2

/* Number forms (numeric_type). */
#define text4number   0 /* thousands separators */
#define text4exponent 1 /* mantissa and decimal exponent */
#define text4dollar   2 /* currency symbol in front */
#define text4percent  3 /* value x 100 followed by "%" */

/* The unit a layout-editing front end shows (units); the engine computes
 * nothing from it. */
Q5_EXPORT_DATA extern const int16_t units4points;
Q5_EXPORT_DATA extern const int16_t units4inches;
Q5_EXPORT_DATA extern const int16_t units4cent;

/* The output buffer text4conv_double needs: the longest number it writes
 * (1.7e308 with 30 decimals, separators, sign and symbols) fits. */
#define TEXT4CONV_LEN 480

/* -------------------------------------------------------------- fonts --
 * A logical font description as a classic Windows GDI keeps it, byte for
 * byte what a report file stores (50 bytes). lfHeight < 0: the character
 * height (em size) in device units; > 0: the cell height (ascent + descent);
 * 0: the default size, 12 points. lfWeight 400 is normal, 700 bold. The face
 * name is matched through fontconfig ("Courier New", "Arial" and "Times New
 * Roman" find their metric-compatible Liberation faces). */
typedef struct LOGFONT4_st {
    int16_t lfHeight;
    int16_t lfWidth;
    int16_t lfEscapement;
    int16_t lfOrientation;
    int16_t lfWeight;
    uint8_t lfItalic;
    uint8_t lfUnderline;
    uint8_t lfStrikeOut;
    uint8_t lfCharSet;
    uint8_t lfOutPrecision;
    uint8_t lfClipPrecision;
    uint8_t lfQuality;
    uint8_t lfPitchAndFamily;
    char    lfFaceName[32];
} LOGFONT4;

/* The metrics a font gives on a surface, as a classic GDI reports them:
 * ascent and descent from the face's OS/2 (Windows) metrics, tmHeight their
 * sum, tmAveCharWidth the advance of 'x'. Device units. */
typedef struct TEXTMETRIC4_st {
    int16_t tmHeight;
    int16_t tmAscent;
    int16_t tmDescent;
    int16_t tmInternalLeading;
    int16_t tmExternalLeading;
    int16_t tmAveCharWidth;
    int16_t tmMaxCharWidth;
    int16_t tmWeight;
} TEXTMETRIC4;

/* The names report programs written for Windows use (LOGFONT lf; RGB(r,g,b);
 * (BYTE) casts). Define Q5_NO_WINDOWS_NAMES to leave them out. */
#ifndef Q5_NO_WINDOWS_NAMES
typedef LOGFONT4 LOGFONT;
typedef TEXTMETRIC4 TEXTMETRIC;
#ifndef BYTE
typedef uint8_t BYTE;
#endif
#ifndef RGB
#define RGB(r, g, b) ((uint32_t)(uint8_t)(r) | ((uint32_t)(uint8_t)(g) << 8) | ((uint32_t)(uint8_t)(b) << 16))
#endif
#endif

/* The font behind a style's handle: its description and the face fontconfig
 * matched for it. Opaque. */
typedef struct FONT4_st FONT4;
/* A drawing surface of the output layer (the device context). Opaque. */
typedef struct DC4_st DC4;

struct REPORT4_st;
struct GROUP4_st;
struct STYLE4_st;

/* The preview's user (report4preview_hook): asked after each preview page
 * with the page's number in the run (1 for the first) and the PNG file the
 * page was written to ("" where none was written); answers 1 (Next Page) or
 * -1 (Close Window: the run stops). */
typedef int16_t (*REPORT4PREVIEW)(struct REPORT4_st *report, int32_t page_no, const char *png_path,
                                  void *user);

/* ------------------------------------------------------------- the model */

/* One layout area (band). */
typedef struct OBJECTS4_st {
    LIST4              list;       /* TEXT4 objects in the order added */
    struct GROUP4_st  *group;      /* owning group; null for the fixed areas */
    int16_t            height;     /* thousandths of an inch */
    int16_t            height_dev; /* device units (output layer) */
    struct REPORT4_st *report;
    uintptr_t          hWnd;       /* front-end windows; 0 when there are none */
    uintptr_t          hWndInfo;
} OBJECTS4;

/* A rectangle in device units. */
typedef struct RECT4_st {
    int16_t left, top, right, bottom;
} RECT4;

/* The header of every layout object. */
typedef struct OBJ4_st {
    LINK4     link;
    int16_t   object_type;    /* obj4expr ... obj4total */
    int16_t   x, y;           /* top left corner inside the area */
    int16_t   w;              /* width; 0: as wide as the text */
    RECT4     r;              /* device rectangle (output layer) */
    int16_t   display_status; /* 3 always, 2 next time only, 1 suppressed */
    OBJECTS4 *list;           /* owning area */
    uintptr_t hWnd;           /* front-end window; 0 for none */
    int16_t   is_selected;
} OBJ4;

/* A text object; begins with its OBJ4 header. Exactly one of expr, field,
 * ptr and total is set, by kind. */
typedef struct TEXT4_st {
    OBJ4              obj;
    struct STYLE4_st *style;
    int16_t           len_max;      /* nonzero: the text is cut to this many characters */
    int16_t           len;          /* length in characters */
    int16_t           dec;          /* decimals of numeric output */
    int16_t           alignment;
    int16_t           numeric_type;
    char              use_brackets; /* negative numbers in brackets */
    char              display_zero; /* 0: exactly 0.0 shows nothing */
    char             *date_format;  /* owned picture or null */
    EXPR4            *expr;         /* owned (kind 0) */
    FIELD4           *field;        /* kind 2 */
    char             *ptr;          /* owned label text (kind 1) */
    TOTAL4           *total;        /* kind 3 */
    struct GROUP4_st *reset_group;  /* its change re-arms a display-once object */
} TEXT4;

/* A list node referring to an object owned elsewhere. */
typedef struct OBJ4PTR_st {
    LINK4 link;
    OBJ4 *ptr;
} OBJ4PTR;

/* A break group. */
typedef struct GROUP4_st {
    LINK4              link;
    struct REPORT4_st *report;
    EXPR4             *expr;          /* owned, or null: changes on every record */
    char              *value;         /* owned: the expression's previous value */
    int16_t            value_len;
    int16_t            position;      /* 1-based place in the report's groups */
    OBJECTS4           header;
    int16_t            swap_header;
    int16_t            repeat_header;
    OBJECTS4           footer;
    int16_t            swap_footer;
    int16_t            reset_page;
    char               label[12];     /* at most 11 characters, terminated */
} GROUP4;

/* A named font and colour. */
typedef struct STYLE4_st {
    LINK4     link;
    char      name[20];          /* at most 19 characters, terminated */
    FONT4    *hFont;             /* owned */
    LOGFONT4  lf;
    uint32_t  color;             /* RGB, red in the low byte */
    int16_t   iptsize;           /* point size: output recreates the font with lfHeight
                                    -(iptsize x dots per inch / 72), so 0 (as the
                                    stock style has it) gives the default 12 points */
    int16_t   codes_before_len;
    int16_t   codes_after_len;
    char     *codes_before;      /* owned printer codes (character output) */
    char     *codes_after;
} STYLE4;

/* The report. */
typedef struct REPORT4_st {
    VESK4     *vesk;
    RELATE4   *relate;            /* the root of the relation it runs over */
    MEM4      *text_memory;
    MEM4      *style_memory;
    LIST4      groups;            /* outermost break first */
    LIST4      styles;            /* selected: the current default style */
    STYLE4    *def_style;         /* the stock "PlainText" style, or null */
    OBJECTS4   page_header;
    OBJECTS4   page_footer;
    OBJECTS4   title;
    OBJECTS4   summary;
    int32_t    page_no;
    int32_t    rec_no;
    int16_t    y;
    int16_t    in_new_page;
    int16_t    first;
    char      *printer_name;      /* owned */
    char      *report_name;       /* owned: the file name as last saved or loaded */
    DC4       *hDC;
    int16_t    margin_top;
    int16_t    margin_bottom;
    int16_t    margin_left;
    int16_t    report_width;
    int16_t    margin_right;
    char       decimal_point;
    char       thousand_separator; /* 0: none */
    char       currency_sym;
    char       leading_zero;
    uintptr_t  hBitMap;
    uintptr_t  hWnd;
    uintptr_t  hDCdisplay;
    int16_t    report_command;
    uintptr_t  hWndParent;
    int16_t    to_screen;
    int16_t    is_registered;
    int16_t    hide_info;
    int16_t    sensitivity_x;
    int16_t    sensitivity_y;
    int16_t    sensitivity_adjust;
    int16_t    units;
    int16_t    sheight;
    int16_t    swidth;
    int16_t    cline;
    int16_t    cx;
    int16_t    output_handle;
    int16_t    use_styles;
    /* Beyond the classic layout. */
    int16_t    saved_auto_open;   /* the settings' auto_open at report4init */
    char      *text_buffer;       /* owned: the displayed text of the last object */
    uint16_t   text_buffer_len;
    REPORT4PREVIEW preview_hook;  /* asked after each preview page; null: Next Page */
    void      *preview_user;
    uintptr_t  hWndCancel;        /* the print job's cancel window while printing */
    int32_t    preview_page;      /* the preview page waiting for the user */
} REPORT4;

/* --------------------------------------------------------------- report */

/* Only one report per settings object (-810 otherwise). The settings'
 * auto_open is off while the report exists and back to its earlier value
 * after report4free. */
Q5_EXPORT REPORT4 *report4init(RELATE4 *relate);
/* Tears the report down. Every named calculation of the settings object is
 * deleted with it (the application's own as well): expressions compiled
 * against them must not be evaluated afterwards. */
Q5_EXPORT void     report4free(REPORT4 *report, int16_t free_relate, int16_t close_files);
/* Sets the currency symbol (low byte of `symbol`); returns it (0 to 255),
 * or 0 for a null report. */
Q5_EXPORT int16_t  report4currency(REPORT4 *report, int16_t symbol);
/* Sets the thousands separator (0: none) and the decimal point, low byte of
 * each. 1, or 0 for a null report. */
Q5_EXPORT int16_t  report4symbols_numeric(REPORT4 *report, int16_t thousand_separator,
                                          int16_t decimal_point);
/* Nonzero: a number with no integer digits gets a "0" before its decimal
 * point. */
Q5_EXPORT void     report4leading_zero(REPORT4 *report, int16_t flag);
/* Records the front end's parent window (hWndParent); the engine uses none. */
Q5_EXPORT void     report4parent(REPORT4 *report, uintptr_t hWnd);
/* A flag >= 0 replaces to_screen; returns the previous value, or -1 for a
 * null report. */
Q5_EXPORT int16_t  report4display(REPORT4 *report, int16_t flag);
/* Sets the output device name (a copy; null clears it). 0, or -1 for a null
 * report or no memory (the error code is then cleared again). */
Q5_EXPORT int16_t  report4printer(REPORT4 *report, const char *name);
/* The default layout: one line per record, a column per field. 0 or -1. */
Q5_EXPORT int16_t  report4layout(REPORT4 *report);
/* Appends source to target (of `size` bytes), keeping it terminated. */
Q5_EXPORT uint16_t u4ncat(char *target, const char *source, uint16_t size);

/* ---------------------------------------------------- areas and objects */

/* Sets the area's report and group (null for a fixed area); a group's
 * header gets the height 333. */
Q5_EXPORT void      objectsort4init(OBJECTS4 *area, REPORT4 *report, GROUP4 *group);
/* A height >= 0 replaces the area's; returns the previous one, or -1 for a
 * null area. */
Q5_EXPORT int16_t   objects4height(OBJECTS4 *area, int16_t height);
/* objects4first, objects4next: the areas in report order: page header, page
 * footer, title, summary, then each group's header and footer, outermost
 * group first. Null after the last. */
Q5_EXPORT OBJECTS4 *objects4first(REPORT4 *report);
Q5_EXPORT OBJECTS4 *objects4next(OBJECTS4 *area);
/* obj4first, obj4next: every object of the report, area by area in that
 * order and in the order added within an area. Null after the last. */
Q5_EXPORT OBJ4     *obj4first(REPORT4 *report);
Q5_EXPORT OBJ4     *obj4next(OBJ4 *obj);
/* Frees every object of the area (obj4free). */
Q5_EXPORT void      objects4purge(OBJECTS4 *area);
/* Unlinks the object from its area and frees it with its date picture and
 * its expression or label text. */
Q5_EXPORT void      obj4free(OBJ4 *obj);

/* --------------------------------------------------------- text objects */

/* A blank object appended to the area at (x, y): left-aligned, always shown,
 * zero shown, in the report's current default style. Null while an error is
 * in force, or when memory is short (-810). */
Q5_EXPORT TEXT4  *text4create(OBJECTS4 *area, int16_t x, int16_t y);
/* An expression object, parsed against the root table (null when it does not
 * parse; the parse error is cleared). Numbers are right-aligned; len is the
 * result's length, for dates that of the settings' date picture. */
Q5_EXPORT TEXT4  *text4expr(OBJECTS4 *area, int16_t x, int16_t y, const char *expr);
/* A field object: len and dec are the field's, numbers right-aligned. Null
 * for a null field or on failure. */
Q5_EXPORT TEXT4  *text4field(OBJECTS4 *area, int16_t x, int16_t y, FIELD4 *field);
/* A label showing a copy of `text` (len its length). Null on failure. */
Q5_EXPORT TEXT4  *text4label(OBJECTS4 *area, int16_t x, int16_t y, const char *text);
/* A total object, right-aligned, len the length of the total's expression.
 * Null for a null total or on failure. */
Q5_EXPORT TEXT4  *text4total(OBJECTS4 *area, int16_t x, int16_t y, TOTAL4 *total);
/* text4alignment (text4left ...), text4numeric (text4number ...),
 * text4len_max, text4dec, text4use_brackets, text4display_zero: set the
 * member of that name; a null text is ignored. */
Q5_EXPORT void    text4alignment(TEXT4 *text, int16_t alignment);
Q5_EXPORT void    text4numeric(TEXT4 *text, int16_t numeric_type);
Q5_EXPORT void    text4len_max(TEXT4 *text, int16_t len_max);
Q5_EXPORT void    text4dec(TEXT4 *text, int16_t dec);
Q5_EXPORT void    text4use_brackets(TEXT4 *text, int16_t flag);
Q5_EXPORT void    text4display_zero(TEXT4 *text, int16_t flag);
/* The object's own date picture (a copy; null: the settings' picture
 * again). 0, or -1 for a null text or no memory. */
Q5_EXPORT int16_t text4date_format(TEXT4 *text, const char *picture);
/* A style that is not null replaces the object's; returns the previous one
 * (null for a null text). */
Q5_EXPORT STYLE4 *text4style(TEXT4 *text, STYLE4 *style);
/* Sets len, the width in characters (w is left as it is); returns the
 * previous len, or -1 for a null text. */
Q5_EXPORT int16_t text4width(TEXT4 *text, int16_t width);
/* With a group: shown once, and again after that group changes
 * (display_status 2); null: shown always (3). */
Q5_EXPORT void    text4display_once(TEXT4 *text, GROUP4 *group);
/* Recomputes len from the content: an expression's result (dates: the
 * picture's length; numbers with room for separators, decimals and symbol),
 * the field's length, the label's length, 8 for a total. */
Q5_EXPORT void    text4len_set(TEXT4 *text);
/* The width in layout units: w when > 0, else len_max (when nonzero) or len
 * times tmAveCharWidth; len is recomputed first as by text4len_set, except
 * that a label keeps its len. 0 for a null text. */
Q5_EXPORT int16_t text4width_estimate(TEXT4 *text, const TEXTMETRIC4 *metrics);
/* Writes v as the object shows numbers into out, which must hold
 * TEXT4CONV_LEN bytes (not terminated); returns the length. */
Q5_EXPORT int16_t text4conv_double(TEXT4 *text, double v, char *out);
/* The same into a buffer of out_size bytes: the text is cut to fit. */
Q5_EXPORT int16_t text4conv_double_n(TEXT4 *text, double v, char *out, uint16_t out_size);
/* The characters the object shows for the current record: *out points at
 * them (terminated; valid until the next call for this report). The length,
 * or -1. */
Q5_EXPORT int32_t text4display_text(TEXT4 *text, const char **out);

/* --------------------------------------------------------------- groups */

/* A new innermost group: label " ", no expression (it changes on every
 * record), header height 333. Null while an error is in force, or on no
 * memory (-810). */
Q5_EXPORT GROUP4 *group4create(REPORT4 *report);
/* The break expression, parsed against the root table; null or blank text
 * clears it. 0, or -1 when it does not parse (the previous one stays). */
Q5_EXPORT int16_t group4expr(GROUP4 *group, const char *expr);
/* The first group whose label equals name exactly (case counts), or null. */
Q5_EXPORT GROUP4 *group4lookup(REPORT4 *report, const char *name);
/* Copies at most 11 characters of name into the label; returns how many
 * (0 for a null group or name). Labels are not checked for uniqueness. */
Q5_EXPORT int16_t group4name_set(GROUP4 *group, const char *name);

/* --------------------------------------------------------------- totals */

/* Parses expr against the root table and makes the total from it
 * (total4create_total). Null on failure; a parse error is cleared. */
Q5_EXPORT TOTAL4 *total4create(REPORT4 *report, const char *name, const char *expr, int16_t total_type);
/* A total of kind total_type (total4lowest ...): a named calculation `name`
 * (upper case) that takes over expr, at the reset values, in the settings'
 * total list. Null on failure (-810 when memory is short; expr stays the
 * caller's then). */
Q5_EXPORT TOTAL4 *total4create_total(REPORT4 *report, const char *name, EXPR4 *expr, int16_t total_type);
/* The first total whose calculation name equals name exactly (those names
 * are kept in upper case), or null. */
Q5_EXPORT TOTAL4 *total4lookup(REPORT4 *report, const char *name);
/* The group at whose change, or an outer group's, the total restarts; null:
 * it never restarts. */
Q5_EXPORT void    total4reset_level(TOTAL4 *total, GROUP4 *group);
/* The reset values: low 1.7e308, high -1.7e308, total 0.0, count 0. */
Q5_EXPORT void    total4value_reset(TOTAL4 *total);
/* Adds the expression's value for the current record to total, count, low
 * and high; first resets when `changed` (the outermost group that changed,
 * or null) is at or outside the reset level. */
Q5_EXPORT void    total4value_update(TOTAL4 *total, GROUP4 *changed);

/* --------------------------------------------------------------- styles */

/* A style named `name` (at most 19 characters) with a copy of lf and its
 * font realised; the current default when there is none yet. Null while an
 * error is in force, or on failure (-810 no memory, -950 no font). */
Q5_EXPORT STYLE4 *style4create(REPORT4 *report, const char *name, const LOGFONT4 *lf);
/* When the report has no style yet: "PlainText" from the stock font
 * (font4stock), made def_style and the current default. 0 (also when styles
 * exist), or -1. */
Q5_EXPORT int16_t style4default_create(REPORT4 *report);
/* A style that is not null becomes the current default; returns the
 * previous one (null for a null report). */
Q5_EXPORT STYLE4 *style4default_set(REPORT4 *report, STYLE4 *style);
/* The first style whose name equals name exactly (case counts), or null. */
Q5_EXPORT STYLE4 *style4lookup(REPORT4 *report, const char *name);
/* A colour other than 0 replaces the style's; 0 leaves it unchanged. */
Q5_EXPORT void    style4color(STYLE4 *style, uint32_t color);
/* Sets the printer codes sent before and after text of the style in
 * character output (copies; len 0 clears). 0 or -1. */
Q5_EXPORT int16_t style4codes(STYLE4 *style, const char *before, int16_t before_len,
                              const char *after, int16_t after_len);

/* ---------------------------------------------------------------- fonts */

/* The stock font: 12 points, monospace ("Courier New", lfHeight 0). */
Q5_EXPORT void    font4stock(LOGFONT4 *lf);
/* Metrics of the style's font on a surface of `units_per_inch` device
 * units per inch (1000 for the layout's thousandths of an inch). 0 or -1. */
Q5_EXPORT int16_t style4metrics(STYLE4 *style, int16_t units_per_inch, TEXTMETRIC4 *metrics);

/* ---------------------------------------------------------- report files */

/* Saves the report (extension REP added when the name has none). Written
 * under a temporary name in the same folder and renamed into place, so a
 * failed save leaves any earlier file as it was. With the settings' safety
 * switch set an existing file is refused. 0, or a negative code. */
Q5_EXPORT int16_t  report4save(REPORT4 *report, const char *file_name);
/* Loads a report. open_files > 0: data files open under the same alias are
 * used, others opened; 0: only open files are used; < 0: every data file is
 * opened anew. A failed load closes only what it opened itself. */
Q5_EXPORT REPORT4 *report4retrieve(VESK4 *vesk, const char *file_name, int16_t open_files);

/* --------------------------------------------------------- report output --
 * A run walks the report's relation and puts the areas on pages of a
 * drawing surface chosen by the printer name (report4printer, report4output):
 * a name ending in ".pdf" or "pdf:PATH" writes a PDF file, ".ps" or
 * "ps:PATH" PostScript, "text:PATH" plain text in character cells,
 * "trace:PATH" one line per text drawn; another name is a print queue; no
 * name: the environment variable QUENTA5_PRINTER, else "report.pdf". The
 * preview (output code 1) writes each page as NAME-001.png, NAME-002.png, ...
 * and asks the preview hook after each page. There is no window system: the
 * window procedures below are called by the library's own dispatcher (and
 * may be called by an application) with these messages and identifiers. */
#define wm4close          0x0010
#define wm4paint          0x000F
#define wm4keydown        0x0100
#define wm4command        0x0111
#define wm4hscroll        0x0114
#define vk4escape         0x1B
#define report4id_next    100 /* the preview's Next Page command */
#define report4id_close   101 /* the preview's Close Window command */
#define report4id_cancel  2   /* the Cancel button of the cancel and status windows */

/* Where the character-cell driver's screen stream goes instead of standard
 * output (report4driver_sink). */
typedef void (*REPORT4SINK)(const char *bytes, int32_t len, void *user);

/* Runs the report over its relation onto the output chosen by the printer
 * name (or the preview). 0 when it ran to the end (also when cancelled or
 * closed), -1 on a failure, the relation's result when it has no first
 * record (3) or stops (90), or a negative relation result. Every data file's
 * record buffer holds the relation's current record again afterwards. */
Q5_EXPORT int16_t report4do(REPORT4 *report);
/* Output code 1: the preview (to_screen 1); any other: the printer. The
 * device name (null: none) becomes the printer name and the character
 * driver's device (at most 255 characters kept); use_styles is set in the
 * report and the driver. A null report is ignored. */
Q5_EXPORT void    report4output(REPORT4 *report, int16_t output_code, const char *device, int16_t use_styles);
/* The page size of character output in cells (swidth, sheight and the
 * driver's); a negative width or height leaves both unchanged. */
Q5_EXPORT void    report4page_size(REPORT4 *report, int16_t width, int16_t height);
/* Sets output_handle. */
Q5_EXPORT void    report4output_handle(REPORT4 *report, int16_t handle);
/* Frees the report's device context and opens the printer's (the output the
 * printer name names) as hDC: the handle, or null when it cannot be had. */
Q5_EXPORT DC4    *report4dc_get(REPORT4 *report);
/* Deletes hDC (a job in progress on it is abandoned) and clears it. 0. */
Q5_EXPORT int16_t report4dc_free(REPORT4 *report);
/* The height of hDC's page in thousandths of an inch (millimetres x
 * 39.370078, truncated); 0 without a device context. */
Q5_EXPORT int16_t report4dc_page_height(REPORT4 *report);
/* Sets the layout mapping (thousandths of an inch, y downward) on the device
 * context: 0, or -1 for a null one. */
Q5_EXPORT int16_t dc4mapping(DC4 *dc);
/* Ends the current page and starts the next, with y (and cline) at `top`
 * (device units); the preview waits for Next Page or Close Window. 0, or -1
 * when the device refuses the page (err4result, "On New Frame"). */
Q5_EXPORT int16_t report4new_page(REPORT4 *report, int16_t top);
/* Shows, in list order, the header of every group before `group` whose
 * repeat_header is set. 0. */
Q5_EXPORT int16_t report4display_repeat_headers(REPORT4 *report, GROUP4 *group);
/* The outermost group whose value changed at the current record (a group
 * without an expression always changes); every group's value is stored.
 * Null when none changed or a value buffer cannot be had. */
Q5_EXPORT GROUP4 *report4calc_first_change_group(REPORT4 *report);
/* Draws every object of the area at the report's y, then moves y down by the
 * area's device height. 0. */
Q5_EXPORT int16_t objects4display(OBJECTS4 *area);
/* Draws one object at its device rectangle moved down by `offset` (a
 * display-once object only when armed). 0. */
Q5_EXPORT int16_t obj4display(OBJ4 *obj, REPORT4 *report, int16_t offset);
/* Handles every waiting window message. With a report whose preview page
 * waits (report_command 0), the preview hook answers for the user (without
 * a hook: Next Page); it never waits for input that cannot come. */
Q5_EXPORT void    report4message_loop(REPORT4 *report);
/* The print job's abort procedure: handles waiting messages and answers 1
 * (go on); cancelling works through report_command. */
Q5_EXPORT int16_t report4abort_proc(uintptr_t hdc, int16_t code);
/* Records that the output window classes are registered (is_registered). */
Q5_EXPORT void    report4register_classes(REPORT4 *report);
/* report4output_proc: the preview window's procedure. wm4command with
 * report4id_next sets report_command to 1, with report4id_close to -1; the
 * Escape key (wm4keydown, vk4escape) and wm4close set -1; wm4hscroll moves
 * the horizontal scroll position. Unknown windows and other messages: 0. */
Q5_EXPORT int32_t report4output_proc(uintptr_t hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam);
/* The print job's cancel window: any wm4command sets report_command to -1. */
Q5_EXPORT int32_t report4cancel_proc(uintptr_t hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam);
/* A status window (whose parent is a report's window): wm4command with
 * report4id_cancel sets that report's report_command to -1. */
Q5_EXPORT int32_t countproc(uintptr_t hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam);
/* Converts the text form of printer codes into at most `count` bytes of
 * `codes`: backslash, "x" or "X" and two hexadecimal digits give that byte;
 * backslash and three decimal digits give that value (above 255: its low
 * byte); any other character is copied. Stops at the end of the text. The
 * number of bytes produced. */
Q5_EXPORT int16_t report4parse_sstring(const char *text, char *codes, int16_t count);
/* Writes `count` bytes as backslash, "x" and two upper-case hexadecimal
 * digits each, then a NUL: `text` must hold 4 x count + 1 bytes. */
Q5_EXPORT void    report4unparse_sstring(const char *bytes, char *text, int16_t count);
/* Writes the byte as two upper-case hexadecimal digits (not terminated). */
Q5_EXPORT void    report4to_hex(char byte, char *out);
/* report4driver_init: the character-cell driver starts at column and line 0.
 * report4driver_init_undo closes the driver's device file (stream 0);
 * report4driver_new_page does nothing. 0 where a result is given. */
Q5_EXPORT int16_t report4driver_init(REPORT4 *report, int16_t output_code, const char *device);
Q5_EXPORT void    report4driver_init_undo(void);
Q5_EXPORT int16_t report4driver_new_page(void);
/* Writes len bytes at character position (x, y) (report4position first),
 * cut so as not to pass the page width; with use_styles (and not to the
 * screen) between the start and end codes. The column advances by the full
 * length. Output code 1 writes to standard output (or the sink), any other
 * to the file named by the device. 0, or -1 (a refused position, a negative
 * argument, or output that cannot be written). */
Q5_EXPORT int16_t report4driver_write(int16_t x, int16_t y, const char *text, int16_t len, const char *start,
                                      int16_t start_len, const char *end, int16_t end_len);
/* Moves the character output position forward to (x, y) with line ends and
 * blanks: 0, or -1 when x or y is negative or beyond the page size, or the
 * position lies before the current one. */
Q5_EXPORT int16_t report4position(int16_t x, int16_t y);
/* The character driver's screen stream goes to fn (null: standard output
 * again). */
Q5_EXPORT void    report4driver_sink(REPORT4SINK fn, void *user);
/* Sets the report's preview hook (null: every page is followed by Next
 * Page). */
Q5_EXPORT void    report4preview_hook(REPORT4 *report, REPORT4PREVIEW fn, void *user);

/* ---------------------------------------------------- source generator --
 * report4program writes a report out as the C source of one function,
 * REPORT4 *name(VESK4 *vesk, int open_files), that rebuilds it through the
 * calls of this header. The source compiles as C and as C++. Programs
 * written for character output create their styles from printer codes
 * (style4create with six arguments, below); programs for the graphical
 * output from LOGFONT descriptions; programs for both choose by S4WINDOWS,
 * which this header defines unless Q5_NO_WINDOWS_NAMES is set. */

/* A style named `name` in the stock font (font4stock) that sends the
 * before_len bytes of `before` ahead of its text and the after_len bytes of
 * `after` behind it in character output (0 to 511 each; codes may hold NUL
 * bytes). Null on failure, as style4create. */
Q5_EXPORT STYLE4 *style4create_codes(REPORT4 *report, const char *name, const char *before, int16_t before_len,
                                     const char *after, int16_t after_len);

/* style4create with three arguments (report, name, LOGFONT) or with six
 * (report, name, codes before, their count, codes after, their count, as
 * style4create_codes). */
#define Q5_STYLE4_CREATE_PICK(a1, a2, a3, a4, a5, a6, fn, ...) fn
#define style4create(...) \
    Q5_STYLE4_CREATE_PICK(__VA_ARGS__, style4create_codes, , , style4create, , )(__VA_ARGS__)

#if !defined(Q5_NO_WINDOWS_NAMES) && !defined(S4WINDOWS)
#define S4WINDOWS 1
#endif

/* Writes the program: file_name gets the extension C (in the case of its
 * base) when it has none, an existing file is replaced, and the settings'
 * safety switch is 1 afterwards. for_wind 0: character output (styles from
 * printer codes, the page size, the character driver); 1: graphical output
 * (styles from fonts, preview or printer); 2: both, chosen by S4WINDOWS.
 * Every text of the report is written as an escaped C literal; names become
 * identifiers of [a-z0-9_] made unique, groups are group0, group1 ... in
 * list order. Field objects give no lines, and objects of areas of height 0
 * (but the summary's) none either. A calculation over a data file outside
 * the relation is left out (its variable is null). The report is not
 * changed. 0, or -1 when the file could not be created (the error code is
 * cleared), the mode is not 0 to 2, memory is short, or an error is in
 * force. */
Q5_EXPORT int16_t report4program(REPORT4 *report, const char *file_name, const char *funcname, int16_t for_wind);

#ifdef __cplusplus
}
#endif

#endif
