/* Quenta5 engine core: integer conventions, error and return codes, pools
 * and the settings object VESK4, with the core routines (settings, errors,
 * memory, lists, conversions, names, dates). The list types are in l4list.h;
 * the block cache's state, which the settings object embeds, belongs to the
 * file layer (o4cache.h).
 * Included through d4all.h. */
#ifndef D4BASE_H
#define D4BASE_H

#include <stddef.h>
#include <stdint.h>

#include "l4list.h"
#include "o4cache.h"  /* the block cache's state, embedded in the settings object */

#ifdef __cplusplus
extern "C" {
#endif

/* Every exported function is declared with Q5_EXPORT on the line that names it;
 * the build reads these declarations to produce the export list (both cases). */
#if defined(Q5_BUILDING_LIBRARY)
#define Q5_EXPORT __attribute__((visibility("default")))
#else
#define Q5_EXPORT
#endif
/* Exported data (no upper-case alias). */
#define Q5_EXPORT_DATA Q5_EXPORT

#define Q5_NORETURN __attribute__((noreturn))

/* ---------------------------------------------------------------- codes -- */

#define err4close              -10
#define err4create             -20
#define err4length             -30
#define err4length_set         -40
#define err4lock               -50
#define err4open               -60
#define err4read               -70
#define err4remove             -80
#define err4rename             -90
#define err4seek              -100
#define err4unlock            -110
#define err4write             -120
#define err4not_data          -200
#define err4field_name        -210
#define err4field_type        -220
#define err4record_length     -230
#define err4tag_entry         -300
#define err4index_file        -310
#define err4tag_name          -330
#define err4unique            -340
#define err4comma_bracket     -400
#define err4incomplete        -410
#define err4data_name         -420
#define err4iif_length        -422
#define err4constant_parameter -425
#define err4parameter_count   -430
#define err4overflow          -440
#define err4right_bracket     -450
#define err4sub_type          -460
#define err4function          -470
#define err4operator          -480
#define err4value             -490
#define err4unterminated      -500
#define err4opt               -610
#define err4opt_remove        -620
#define err4opt_flush         -630
#define err4slave_missing     -710
#define err4relate            -720
#define err4report            -810
#define err4info              -910
#define err4memory            -920
#define err4parameter         -930
#define err4result            -950

#define ret4success             0
#define ret4after               2
#define ret4eof                 3
#define ret4bof                 4
#define ret4entry               5
#define ret4descending         10
#define ret4unique             20
#define ret4unique_continue    25
#define ret4filter_out         40
#define ret4filter_keep        45
#define ret4no_create          60
#define ret4no_open            70
#define ret4no_tag             80
#define ret4terminate          90
#define ret4skip              101

/* Style bits handed to the message hook (the message-box flags). */
#define e4style_stop          0x0010
#define e4style_system_modal  0x1000

struct VESK4_st;
struct FILE4_st;
struct DATA4_st;

/* A pool of fixed-size units; pools of one unit size are shared process-wide. */
typedef struct MEM4_st {
    LINK4            link;
    LIST4            chunks;
    LIST4            pieces;
    struct VESK4_st *vesk;
    int16_t          unit_start;
    uint16_t         unit_size;
    int16_t          unit_expand;
    int16_t          n_repeat;   /* creators sharing the pool; -1 private */
    int16_t          n_used;
} MEM4;

/* One chunk of a pool: its link, then count * unit_size bytes of units. */
typedef struct Y4CHUNK_st {
    LINK4 link;
} Y4CHUNK;

/* ------------------------------------------------------ settings object -- */

/* VESK4.commit_mode */
#define commit4write 0
#define commit4flush 1
#define commit4never 2

typedef struct VESK4_st {
    int16_t   optimize_write;
    OPT4      opt;
    int16_t   has_opt;
    int16_t   do_opt;
    uint8_t   mode;
    uintptr_t hWnd;
    uintptr_t hInst;
    LIST4     data_list;
    int16_t   default_unique_error;
    char      date_format[19];
    uint16_t  mem_size_block;
    uint16_t  mem_size_sort_pool;
    uint16_t  mem_size_sort_buffer;
    uint16_t  mem_size_buffer;
    uint16_t  mem_size_memo;
    uint16_t  mem_size_memo_expr;
    int16_t   mem_expand_block;
    int16_t   mem_expand_data;
    int16_t   mem_expand_index;
    int16_t   mem_expand_tag;
    uint16_t  mem_start_data;
    uint16_t  mem_start_block;
    uint16_t  mem_start_index;
    uint16_t  mem_start_tag;
    uint16_t  mem_start_buffer;
    uint32_t  mem_start_max;
    int16_t   auto_open;
    int16_t   create_error;
    int16_t   exclusive;
    int16_t   expr_error;
    int16_t   field_name_error;
    int16_t   go_error;
    int16_t   open_error;
    int16_t   optimize;
    int16_t   read_lock;
    int16_t   read_only;
    int16_t   relate_error;
    int16_t   safety;
    int16_t   skip_error;
    int16_t   tag_name_error;
    int16_t   lock_attempts;
    MEM4     *index_memory;
    MEM4     *data_memory;
    MEM4     *tag_memory;
    MEM4     *calc_memory;
    MEM4     *bitmap_memory;
    LIST4     calc_list;
    MEM4     *total_memory;
    LIST4     total_list;
    int16_t   num_reports;
    int16_t   error_code;
    int16_t   debug_int;
    int16_t   pageno;
    char     *field_buffer;
    uint16_t  buf_len;
    char     *stored_key;
    uint16_t  stored_key_len;
    char      saved_key[110];
    int16_t   bitmap_disable;
    int16_t   do_index_verify;
    /* Beyond the classic layout. 1 (default): an index found left mid-change
     * by a process that stopped is rebuilt when it opens for writing; 0: it
     * opens refusing its tags, with a message, until d4reindex rebuilds it. */
    int16_t   auto_repair;
    /* When written bytes are committed to the disk (fdatasync): commit4write
     * (default) every write the block cache does not hold, as it returns, and
     * every flush; commit4flush only at d4flush, d4close and the other
     * flushes; commit4never never (the system writes back in its own time).
     * A table rewritten into a new file (pack, zap) is committed before it
     * replaces the old one whatever the setting. */
    int16_t   commit_mode;
    /* How d4create writes a table with memo fields. 0 (default): a dBASE IV
     * memo table (version byte 0x8B) with a dBASE IV memo file, whose block
     * size is mem_size_memo; 1: a dBASE III memo table (0x83) with a
     * dBASE III memo file (512-byte blocks, texts ended by 1A 1A), which the
     * readers that know only dBASE III memo files open too. */
    int16_t   create_memo_dbase3;
    /* The language-driver byte (header byte 29) d4create writes: 0 (default)
     * names no code page; 0x03 marks Windows-1252 text (the engine's own
     * collation), so that other readers decode it. Only the low 8 bits are
     * written. */
    int16_t   create_language;
} VESK4;

typedef struct DATA4_st DATA4;

/* ------------------------------------------------------------- settings -- */

/* Sets every switch and size of the settings object to its default and clears its error; allocates
 * nothing (pools and buffers come on first use). */
Q5_EXPORT void     d4init(VESK4 *vesk);
/* Suspends the block cache, closes every open table (d4close_all) and releases the settings
 * object's pools and buffers: 0, or the first negative code of those steps. */
Q5_EXPORT int16_t  d4init_undo(VESK4 *vesk);
/* The open table whose alias is `alias` (compared in upper case, at most 10 characters), or null. */
Q5_EXPORT DATA4   *d4data(VESK4 *vesk, const char *alias);
/* The build configuration of the library as a constant (0x00046024). */
Q5_EXPORT int32_t  u4switch(void);

/* --------------------------------------------------------------- errors -- */

/* The message hook shows an error message; it returns nonzero when the
 * message was shown, 0 when it could not be. The fatal hook shows the text of
 * a fatal error; the process then aborts whatever the hook does. Installing a
 * null hook restores the default (standard error). Each returns the previous. */
typedef int16_t (*E4MESSAGE_HOOK)(const char *title, const char *text, uint16_t style);
typedef void (*E4FATAL_HOOK)(const char *title, const char *text);
/* Installs the routine that shows error messages (null: the default, standard error); returns the
 * previous one. */
Q5_EXPORT E4MESSAGE_HOOK e4hook_message(E4MESSAGE_HOOK hook);
/* Installs the routine that shows fatal errors before the process aborts (null: the default);
 * returns the previous one. */
Q5_EXPORT E4FATAL_HOOK   e4hook_fatal(E4FATAL_HOOK hook);

/* Records the failure `code` in vesk->error_code (vesk may be null) and shows the message: "Error
 * #:" with the code, the code's text, then the descriptions, one a line, up to the first null.
 * Returns `code`. */
Q5_EXPORT int16_t     e4describe(VESK4 *vesk, int16_t code, const char *desc1,
                                 const char *desc2, const char *desc3);
/* e4describe with one description. */
Q5_EXPORT int16_t     e4(VESK4 *vesk, int16_t code, const char *desc);
/* Shows a fatal message (VESK SEVERE ERROR) for `code` and ends the process; does not return. */
Q5_EXPORT void        e4severe(int16_t code, const char *desc) Q5_NORETURN;
/* Ends the process with the fatal text EXITING APPLICATION; does not return. */
Q5_EXPORT void        e4exit(VESK4 *vesk) Q5_NORETURN;
/* e4exit when vesk->error_code is negative; otherwise nothing. */
Q5_EXPORT void        e4exit_test(VESK4 *vesk);
/* vesk->error_code: 0, a positive result code, or the negative error code in force. */
Q5_EXPORT int16_t     e4code(VESK4 *vesk);
/* Stores `new_err_code` in vesk->error_code and returns the previous value; e4set(vesk, 0) clears
 * an error. */
Q5_EXPORT int16_t     e4set(VESK4 *vesk, int16_t new_err_code);
/* The message text of an error code, or null when the code has none. */
Q5_EXPORT const char *e4text(int16_t code);

/* --------------------------------------------------- memory and lists -- */

/* A zero-filled block of `n` bytes, or null (also for more than 65,535 bytes). Freed with u4free. */
Q5_EXPORT void   *u4alloc(int32_t n);
/* Frees a block from u4alloc and its family; null is ignored. */
Q5_EXPORT void    u4free(void *ptr);
/* u4alloc; when it fails, suspends the block cache, tries again and restarts the cache. Null when
 * memory stays short (no message). */
Q5_EXPORT void   *u4alloc_free(VESK4 *vesk, int32_t n);
/* u4alloc_free, reporting err4memory (-920) when it gives null. */
Q5_EXPORT void   *u4alloc_er(VESK4 *vesk, int32_t n);
/* Grows *ptr (of *len bytes) to `new_len` zero-filled bytes, keeping its contents; nothing when it
 * is large enough. 0, or err4memory (reported; the old buffer stays). */
Q5_EXPORT int16_t u4alloc_again(VESK4 *vesk, char **ptr, uint16_t *len, uint16_t new_len);

/* Empties the process-wide registry of pools (called when the library is loaded). */
Q5_EXPORT void     mem4init(void);
/* A pool of `unit_size`-byte units, `start` units at first and `expand` more each time it runs
 * out; pools of one size are shared unless `is_temp`. Null (err4memory reported when vesk is not
 * null) when memory is short. */
Q5_EXPORT MEM4    *mem4create(VESK4 *vesk, int16_t start, uint16_t unit_size, int16_t expand,
                              int16_t is_temp);
/* mem4create without a settings object. */
Q5_EXPORT MEM4    *mem4type(int16_t start, uint16_t unit_size, int16_t expand, int16_t is_temp);
/* Creates *pool when it is null (mem4create), then gives one unit of it (mem4alloc2); null on
 * failure. */
Q5_EXPORT void    *mem4create_alloc(VESK4 *vesk, MEM4 **pool, int16_t start, uint16_t unit_size,
                                    int16_t expand, int16_t is_temp);
/* One zero-filled unit of the pool, or null. */
Q5_EXPORT void    *mem4alloc(MEM4 *pool);
/* One zero-filled unit of the pool, or null (err4memory reported through vesk when it is not
 * null). */
Q5_EXPORT void    *mem4alloc2(MEM4 *pool, VESK4 *vesk);
/* Allocates one chunk of units for the pool and puts its units on the free list: the chunk, or
 * null. */
Q5_EXPORT Y4CHUNK *mem4alloc_chunk(MEM4 *pool);
/* Returns a unit to its pool; null arguments are ignored. */
Q5_EXPORT void     mem4free(MEM4 *pool, void *unit);
/* Drops one creator's share of the pool; the last share frees its chunks. */
Q5_EXPORT void     mem4release(MEM4 *pool);
/* Frees every chunk of every pool and empties the registry. */
Q5_EXPORT void     mem4reset(void);

/* List members are passed as pointers to their LINK4. */
Q5_EXPORT void    l4add(LIST4 *list, void *item);
/* Inserts `item` after `anchor` (it becomes the last member when `anchor` was). */
Q5_EXPORT void    l4add_after(LIST4 *list, void *anchor, void *item);
/* Inserts `item` before `anchor` (before the first member, it becomes the first). */
Q5_EXPORT void    l4add_before(LIST4 *list, void *anchor, void *item);
/* The first member, or null for an empty list. */
Q5_EXPORT void   *l4first(const LIST4 *list);
/* The last member, or null for an empty list. */
Q5_EXPORT void   *l4last(const LIST4 *list);
/* The member after `link` (null after the last; the first when `link` is null). */
Q5_EXPORT void   *l4next(const LIST4 *list, const void *link);
/* The member before `link` (null before the first; the last when `link` is null). */
Q5_EXPORT void   *l4prev(const LIST4 *list, const void *link);
/* Removes and returns the last member (null for an empty list). */
Q5_EXPORT void   *l4pop(LIST4 *list);
/* Unlinks `item` from the list; null is ignored. */
Q5_EXPORT void    l4remove(LIST4 *list, void *item);
/* 1 when `item` is a member of the list, else 0. */
Q5_EXPORT int16_t l4seek(const LIST4 *list, const void *item);

/* ---------------------------------------------------------- conversions -- */

/* The collating weights of the 256 byte values (index keys, comparisons). */
Q5_EXPORT_DATA extern const unsigned char v4map[256];

/* The number in the first `len_str` characters (at most 49) by strtod's rules: leading blanks
 * skipped, stops at the first unusable character, 0 for no digits; the locale is never consulted. */
Q5_EXPORT double   c4atod(const char *str, int16_t len_str);
/* The integer in the first `len_str` characters (at most 127) by atoi's rules. */
Q5_EXPORT int16_t  c4atoi(const char *str, int16_t len_str);
/* The 32-bit integer in the first `len_str` characters (at most 127) by atol's rules. */
Q5_EXPORT int32_t  c4atol(const char *str, int16_t len_str);
/* Writes `l_val` right-justified into exactly |num| characters (zero-filled for a negative `num`);
 * '*'s when it does not fit. Not terminated. */
Q5_EXPORT void     c4ltoa45(int32_t l_val, char *ptr, int16_t num);
/* Writes `doub_val` right-justified into exactly `len` characters with `dec` decimals, halves
 * rounded away from zero; '*'s when it does not fit or is not finite. Not terminated. */
Q5_EXPORT void     c4dtoa45(double doub_val, char *out_buffer, int16_t len, int16_t dec);
/* Rearranges the characters of `from`, laid out by the picture `t_from`, into the layout of the
 * picture `t_to` (as in "CCYYMMDD" to "MM/DD/YY"). */
Q5_EXPORT void     c4encode(char *to, const char *from, const char *t_to, const char *t_from);
/* Terminates `str` within its `n_ch`-byte buffer and removes its trailing blanks. */
Q5_EXPORT void     c4trim_n(char *str, int16_t n_ch);
/* Converts a terminated string to lower case in place (Windows-1252 letters too). */
Q5_EXPORT void     c4lower(char *str);
/* Converts a terminated string to upper case in place (Windows-1252 letters too). */
Q5_EXPORT void     c4upper(char *str);
/* floor(log2 l) for l >= 1; 0 for 0 and 1. */
Q5_EXPORT int16_t  c4calc_type(uint32_t l);
/* Copies at most len - 1 characters of `from` and terminates `to`; returns the number copied (len
 * >= 1). */
Q5_EXPORT uint16_t u4ncpy(char *to, const char *from, uint16_t len);
/* Compares `len` bytes through the collating weights v4map: -1, 0 or 1. */
Q5_EXPORT int16_t  u4memcmp(const void *s1, const void *s2, uint16_t len);
/* 1 when the pointers are equal, else 0. */
Q5_EXPORT int16_t  u4ptr_equal(const void *p1, const void *p2);
/* Today's local date in three bytes: year - 1900, month, day (the form of the file headers). */
Q5_EXPORT void     u4yymmdd(char *yymmdd);
/* Waits until the clock's seconds move on (at most a second). */
Q5_EXPORT void     u4delay_sec(void);

/* ---------------------------------------------------------------- names -- */

/* 1 for the characters allowed in the engine's object names (letters, digits, &, @, _), else 0. */
Q5_EXPORT int16_t u4name_char(unsigned char ch);
/* The name functions return 0, or -1 when the result does not fit its buffer
 * (the result is then left unchanged, or empty where noted). */
Q5_EXPORT int16_t u4name_ext(char *name, int16_t len_result, const char *new_ext, int16_t do_replace);
/* The name without its directory (unless `give_path`) and without its extension (unless
 * `give_ext`), into `result`. */
Q5_EXPORT int16_t u4name_piece(char *result, int16_t len_result, const char *from, int16_t give_path,
                               int16_t give_ext);
/* The directory part of `from` (with its closing separator; empty when it has none), into
 * `result`. */
Q5_EXPORT int16_t u4name_path(char *result, int16_t len_result, const char *from);
/* The extension of `from` (without the dot; empty when it has none), into `result`. */
Q5_EXPORT int16_t u4name_ret_ext(char *result, int16_t len_result, const char *from);
/* A full file name in `buf`: `file_name` with the default drive and directory put before it where
 * it has none. */
Q5_EXPORT void    u4name_make(char *buf, int16_t buf_len, const char *default_drive,
                              const char *default_directory, const char *file_name);

/* ---------------------------------------------------------------- dates -- */

/* The day number of a CCYYMMDD date; 0 for a blank date, -1 for an invalid one. */
Q5_EXPORT int32_t     date4long(const char *date_ptr);
/* Writes the date of day number `ldate` as CCYYMMDD; eight blanks when `ldate` <= 0. */
Q5_EXPORT void        date4assign(char *date_ptr, int32_t ldate);
/* The day number of a CCYYMMDD date as a double, as date keys hold it: 1.0E100 for a blank date,
 * -1.0 for an invalid one. */
Q5_EXPORT double      date4format_mdx(const char *date_ptr);
/* date4format_mdx into *doub_ptr; returns 0. */
Q5_EXPORT int16_t     date4format_mdx2(const char *date_ptr, double *doub_ptr);
/* Formats a CCYYMMDD date through a picture (CC, YY, MM, DD, MMM... month names) into a terminated
 * string as long as the picture. */
Q5_EXPORT void        date4format(const char *date_ptr, char *result, const char *picture);
/* Reads a date laid out by a picture from `date_data` and writes it as CCYYMMDD (blanks when it is
 * not a date). */
Q5_EXPORT void        date4init(char *date_ptr, const char *date_data, const char *picture);
/* The year of a CCYYMMDD date (its first four characters as a number). */
Q5_EXPORT int16_t     date4year(const char *date_ptr);
/* The month of a CCYYMMDD date (characters 5 and 6). */
Q5_EXPORT int16_t     date4month(const char *date_ptr);
/* The day of a CCYYMMDD date (characters 7 and 8). */
Q5_EXPORT int16_t     date4day(const char *date_ptr);
/* The day of the week, 1 Sunday to 7 Saturday; 0 for an invalid date. */
Q5_EXPORT int16_t     date4dow(const char *date_ptr);
/* The name of the date's weekday ("" for an invalid date). */
Q5_EXPORT const char *date4cdow(const char *date_ptr);
/* The name of the date's month ("" for a month outside 1 to 12). */
Q5_EXPORT const char *date4cmonth(const char *date_ptr);
/* Today's local date as CCYYMMDD (not terminated). */
Q5_EXPORT void        date4today(char *date_ptr);
/* The local time as eight characters HH:MM:SS (not terminated). */
Q5_EXPORT void        date4time_now(char *time_data);

#ifdef __cplusplus
}
#endif

#endif
