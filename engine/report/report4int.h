/* Internal declarations of the report module (not installed). */
#ifndef REPORT4INT_H
#define REPORT4INT_H

#include "d4int.h"
#include "r4report.h"

/* ----------------------------------------------------------- font layer --
 * A FONT4 keeps the LOGFONT it was made from and the face fontconfig
 * matched for it; it is realised at a size for each surface it is measured
 * (or drawn) on. A surface is given by its device units per inch: 1000 for
 * the layout's thousandths of an inch, the dots per inch of a page. */
FONT4  *font4create(const LOGFONT4 *lf);
void    font4free(FONT4 *font);
const LOGFONT4 *font4logfont(const FONT4 *font);
/* The em size in device units (lfHeight < 0: -lfHeight; 0: 12 points;
 * > 0: the cell height, ascent plus descent). */
double  font4em(FONT4 *font, int32_t units_per_inch);
int16_t font4metrics(FONT4 *font, int32_t units_per_inch, TEXTMETRIC4 *metrics);
/* The advance width of `len` bytes in device units (0 for none), or -1. The
 * text is 8-bit as the engine keeps it: Windows-1252, or code page 437 when
 * the font asks for the OEM character set (lfCharSet 255); a NUL ends it. */
int32_t font4text_width(FONT4 *font, int32_t units_per_inch, const char *text, int32_t len);
/* The cairo face of the font, for drawing (owned by the font). */
typedef struct _cairo_font_face cairo_font_face_t;
cairo_font_face_t *font4face(FONT4 *font);
/* The file the matched face comes from (for messages and tests), or "". */
const char *font4file(const FONT4 *font);

/* --------------------------------------------------------------- report -- */

/* The root data file a report's expressions are parsed against. */
DATA4  *report4data(REPORT4 *report);
/* The root node of the report's relation. */
RELATE4 *report4root(REPORT4 *report);
/* Is the area one of the report's (fixed or of a group)? */
int16_t objects4is_header(const OBJECTS4 *area);
/* An owned copy of text (n bytes and a NUL), or null (reported). */
char   *report4dup(VESK4 *vesk, const char *text, size_t n);
/* Grows the report's text buffer to hold n bytes; 0 or -1. */
int16_t report4text_room(REPORT4 *report, size_t n);

/* Writes v with the object's number rules into out (capacity out_size);
 * returns the full length the number has (the part written is cut at
 * out_size). */
int32_t text4format(const TEXT4 *text, const REPORT4 *report, double v, char *out, size_t out_size);

/* The label made unique for saving: the group's label, or a counter when
 * an earlier group of the report has it already (written into label). */
void    group4unique_label(GROUP4 *group);

/* Reset values of a total. */
#define TOTAL4_LOW_START   1.7e308
#define TOTAL4_HIGH_START -1.7e308

#endif
