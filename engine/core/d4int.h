/* Internal declarations shared by the engine's modules (not installed). */
#ifndef D4INT_H
#define D4INT_H

#include "d4all.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Uncapped zero-filled allocation for internal tables whose size grew only
 * because pointers are 8 bytes (field tables, cache tables). Freed with u4free. */
void *u4alloc_large(VESK4 *vesk, size_t n);

/* Pools remember the settings object of their first creator; a settings object
 * being torn down is forgotten so that no pool keeps a dangling pointer. */
void mem4forget_vesk(VESK4 *vesk);

/* What the modules above the core do for it. The core calls none of them
 * directly: each module installs its entry here when it first has work of
 * this kind (the file layer when a cache starts, the data layer when a table
 * opens, the expression module when its shared state is first allocated); a
 * hook left null means there is nothing to do. Process-wide, like all shared
 * state of the engine: one thread per process drives the engine.
 *   cache_suspend, cache_start  the block cache (d4opt_suspend, d4opt_start):
 *                               memory recovery and teardown;
 *   close_all                   closing every table of a settings object
 *                               (d4close_all), at teardown;
 *   shared_release              releasing the expression work buffer and
 *                               evaluation state, shared by every settings
 *                               object, when the last one is torn down;
 *   relate_bitmaps              releasing a relation's query bitmaps for the
 *                               sort engine's memory recovery (relation
 *                               module): with `once`, only when they were
 *                               not released before, returning 1 when they
 *                               were released now. */
typedef struct D4HOOKS_st {
    int16_t (*cache_suspend)(VESK4 *vesk);
    int16_t (*cache_start)(VESK4 *vesk);
    int16_t (*close_all)(VESK4 *vesk);
    void (*shared_release)(void);
    int16_t (*relate_bitmaps)(struct RELATE4_st *relate, int16_t once);
} D4HOOKS;
extern D4HOOKS d4hooks;

/* Internal invariants. Q5_ASSERT(cond) checks a precondition of the
 * engine's own code (never the contents of a file: bad bytes on disk are
 * reported as errors). Checked in debug and sanitizer builds (Q5_INVARIANTS);
 * a failure prints the condition and its place and aborts. The release build
 * compiles the check out without evaluating the condition. */
#if !defined(NDEBUG) && !defined(Q5_INVARIANTS)
#define Q5_INVARIANTS 1
#endif
void e4assert_failed(const char *cond, const char *file, int line);
#ifdef Q5_INVARIANTS
#define Q5_ASSERT(cond) ((cond) ? (void)0 : e4assert_failed(#cond, __FILE__, __LINE__))
#else
#define Q5_ASSERT(cond) ((void)sizeof((cond) ? 1 : 0))
#endif

#ifdef __cplusplus
}

/* a-z to A-Z; every other byte stays (names, types and pictures are ASCII). */
constexpr char c4ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/* How e4code_save puts the saved error code back when it ends. */
enum class e4restore : unsigned char {
    unless_set,    /* the saved code, unless the clean-up left a code of its own */
    keep_failure,  /* a saved failure wins; otherwise as unless_set */
    always,        /* the saved code, whatever the clean-up left */
};

/* Clean-up work runs with the error code saved and cleared (a negative code
 * would make every operation refuse at once) and the code restored at the
 * end of the scope, as `how` says. */
class e4code_save {
public:
    e4code_save(VESK4 *vesk, e4restore how) : vesk_(vesk), saved_(vesk->error_code), how_(how)
    {
        vesk->error_code = 0;
    }
    ~e4code_save()
    {
        const int16_t now = vesk_->error_code;
        if (how_ == e4restore::always || now == 0 || (how_ == e4restore::keep_failure && saved_ < 0))
            vesk_->error_code = saved_;
    }
    /* The code in force when the scope began. */
    int16_t saved() const { return saved_; }
    e4code_save(const e4code_save &) = delete;
    e4code_save &operator=(const e4code_save &) = delete;

private:
    VESK4    *vesk_;
    int16_t   saved_;
    e4restore how_;
};
#endif

#endif
