/* Report output inside the report module (not installed): the device
 * context behind a report's hDC, device-unit arithmetic, the headless
 * window table and message queue, and the character driver's internals. */
#ifndef R4OUTPUT_H
#define R4OUTPUT_H

#include <stdio.h>

#include <string>

#include "r4surface.h"

/* The device context: the surface a run draws on, and how far its job has
 * come. */
struct DC4_st {
    surface4 *surface;
    int16_t   mapping;  /* the layout mapping is set */
    int16_t   started;  /* start_doc succeeded; the job is open */
};

/* Opens the device context for the report's output: the preview when
 * `screen`, else the printer the printer name names. Null with the reason
 * in `why`. */
DC4    *dc4open(REPORT4 *report, bool screen, std::string *why);
/* Abandons an open job and frees the device context. */
void    dc4close(DC4 *dc);

/* Tests may put their own surface in place of the destination's: while
 * set, every device context of a run comes from `make` (null from it: the
 * run fails as for a destination that cannot be had). */
typedef surface4 *(*SURFACE4MAKE)(REPORT4 *report, std::string *why);
void    surface4override(SURFACE4MAKE make);
/* The destination of the printer name (or QUENTA5_PRINTER, else
 * "report.pdf"). */
surface4 *surface4for_printer(REPORT4 *report, std::string *why);

/* Layout units (thousandths of an inch) to device units at dpi, rounded to
 * the nearest, computed in 32 bits; and saturation into 16 bits. */
int32_t lp4to_dp(int32_t v, int32_t dpi);
int16_t dp4clamp(int32_t v);

/* ---------------------------------------------------------- windows --
 * Windows are entries of a process-wide table: a handle, its kind and the
 * report whose run it belongs to. */
enum window4kind : int16_t { window4output = 1, window4cancel = 2, window4counter = 3 };
uintptr_t window4open(REPORT4 *report, window4kind kind);
/* Every change of a run's report_command: 1 running (start, Next Page), 0
 * a preview page waits, -1 cancelled or closed. */
void      window4command(REPORT4 *report, int16_t value);
void      window4close(uintptr_t hwnd);
REPORT4  *window4report(uintptr_t hwnd, window4kind kind);
/* Queues a message for report4message_loop to dispatch. 0, or -1 when the
 * queue is full. */
int16_t   window4post(uintptr_t hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam);

/* ----------------------------------------------------- character driver */
struct driver4state {
    int16_t output_code;
    int16_t use_styles;
    int16_t p_width;
    int16_t p_height;
    int16_t size_set;   /* report4page_size gave the page size */
    int16_t cx;
    int16_t cline;
    char    output_device[256];
};
driver4state *driver4(void);
/* While set, driver output goes to this file whatever the output code
 * (the text surface's page output); null: back to the streams. */
void    driver4redirect(FILE *file);
/* Raw bytes to the current stream: 0 or -1. */
int16_t driver4raw(const char *bytes, int32_t len);
/* report4driver_write for text whose `cells` characters take `len` bytes
 * (UTF-8): the column advances by `cells`. */
int16_t driver4write_cells(int16_t x, int16_t y, const char *text, int32_t len, int32_t cells,
                           const char *start, int16_t start_len, const char *end, int16_t end_len);

/* The pieces of a run (r4page.cpp): every object's device rectangle and
 * every area's device height; whether every area fits above the limit
 * (device units); every group's value at the first record (0 or -1); every
 * style's font recreated for dpi (0, or -1 after the first failure). */
void    report4object_rects(REPORT4 *report);
bool    report4areas_fit(REPORT4 *report, int32_t limit);
int16_t report4group_values(REPORT4 *report);
int16_t fonts4recreate(REPORT4 *report, int32_t dpi);

/* The style's font recreated for dpi (lfHeight -iptsize x dpi / 72 rounded;
 * iptsize 0: 12 points). 0, or -1 (reported: "Error Creating Font"). */
int16_t style4recreate(STYLE4 *style, int32_t dpi);

/* A file written under a temporary name in its folder and renamed into
 * place when it is complete (the trace and text surfaces). */
struct file4swap {
    std::string target;
    std::string temp;
    FILE       *file = nullptr;
    bool open(const char *path, std::string *why);
    bool commit();   /* close and rename: true when in place */
    void discard();  /* close and remove */
    ~file4swap() { discard(); }
};

#endif
