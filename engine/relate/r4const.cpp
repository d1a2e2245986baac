// Query constants (CONST4): their bytes in the compiled query's buffer, the
// comparisons the bitmap tree merges constraints with, and not-equal lists.
#include <string.h>

#include "e4int.h"
#include "r4log.h"

namespace {

// Each constant is an offset and a length into the one buffer log->buf rather than a pointer,
// because growing that buffer can move it. const4get and const4duplicate append bytes through
// const4mem_alloc, and the comparisons find them again through const4return. map->type, which
// const4get sets, decides whether two constants are compared as text bytes or as doubles. The
// not-equal list copies offset and length but not the bytes, so its entries need the same buffer
// to stay alive.
double as_double(L4LOGICAL *log, CONST4 *c)
{
    double d = 0.0;
    // A constant can start at any offset, such as 3 after a three-byte text, so the double is
    // copied out rather than read in place. One shorter than a double counts as 0.0.
    if (c->len >= sizeof d)
        memcpy(&d, const4return(log, c), sizeof d);
    return d;
}

bool is_text(int16_t type) { return type == r4str || type == r4num; }
bool is_number(int16_t type) { return type == r4num_doub || type == r4date_doub; }

}  // namespace

int16_t const4compare(CONST4 *p1, CONST4 *p2, BITMAP4 *map)
{
    if (is_text(map->type)) {
        // Only the shared length is compared, so "AB" against "ABC" gives 0 here, while const4less
        // gives 1 for the same pair.
        const uint16_t n = p1->len < p2->len ? p1->len : p2->len;
        const int16_t c = u4memcmp(const4return(map->log, p1), const4return(map->log, p2), n);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    const double a = as_double(map->log, p1), b = as_double(map->log, p2);
    return a < b ? -1 : (a > b ? 1 : 0);
}

extern "C" {

// The returned address holds only until the next const4mem_alloc, which may move the buffer.
char *const4return(L4LOGICAL *log, CONST4 *con)
{
    if (log == nullptr || con == nullptr || log->buf == nullptr)
        return nullptr;
    return log->buf + con->offset;
}

int16_t const4mem_alloc(L4LOGICAL *log, uint16_t len)
{
    if (log == nullptr || log->vesk == nullptr || log->vesk->error_code < 0)
        return -1;
    // Added in 32 bits so that the sum cannot wrap: 65530 + 10 gives 65540, above the 16-bit limit
    // of 65535, and is refused with buf_pos unchanged.
    const uint32_t want = static_cast<uint32_t>(log->buf_pos) + len;
    if (want > 0xFFFFu)
        return -1;
    if (u4alloc_again(log->vesk, &log->buf, &log->buf_len, static_cast<uint16_t>(want)) < 0)
        return -1;
    log->buf_pos = static_cast<uint16_t>(want);
    return 0;
}

int16_t const4get(CONST4 *con, BITMAP4 *map, L4LOGICAL *log, int16_t pos)
{
    if (con == nullptr || map == nullptr || log == nullptr || log->expr == nullptr)
        return -1;
    EXPR4 *e = log->expr;
    if (pos < 0 || pos >= e->info_n)
        return -1;
    void *result = nullptr;
    if (expr4execute(e, pos, &result) < 0 || result == nullptr)
        return -1;
    const E4INFO *info = e->info + pos;
    if (info->len <= 0)
        return -1;
    const auto len = static_cast<uint16_t>(info->len);
    // Taken before the allocation advances buf_pos: with buf_pos at 24 and an 8-byte result, this
    // constant sits at 24 and the next starts at 32.
    const uint16_t offset = log->buf_pos;
    // The result lies in the expression work buffer, which the constant
    // buffer's growth leaves alone.
    if (const4mem_alloc(log, len) < 0)
        return -1;
    memcpy(log->buf + offset, result, len);
    con->offset = offset;
    con->len = len;
    map->type = v4functions[info->function_i].return_type;
    return 0;
}

int16_t const4duplicate(CONST4 *to, CONST4 *from, L4LOGICAL *log)
{
    if (to == nullptr || from == nullptr || log == nullptr)
        return -1;
    if (from->len == 0) {
        const4clear(to);
        return 0;
    }
    const uint16_t offset = log->buf_pos;
    // The source is kept as an offset and turned into an address only after the allocation, since
    // growth may move the buffer.
    const uint16_t len = from->len, src = from->offset;
    if (const4mem_alloc(log, len) < 0)
        return -1;
    memmove(log->buf + offset, log->buf + src, len);
    to->offset = offset;
    to->len = len;
    return 0;
}

int16_t const4less(CONST4 *p1, CONST4 *p2, BITMAP4 *map)
{
    if (is_text(map->type)) {
        const char *a = const4return(map->log, p1), *b = const4return(map->log, p2);
        // A proper prefix sorts first: "AB" against "ABC" ties on two bytes, and <= accepts the
        // tie. Equal texts go to the strict test below and give 0.
        if (p1->len < p2->len)
            return u4memcmp(a, b, p1->len) <= 0 ? 1 : 0;
        return u4memcmp(a, b, p2->len) < 0 ? 1 : 0;
    }
    if (is_number(map->type))
        return as_double(map->log, p1) < as_double(map->log, p2) ? 1 : 0;
    e4severe(err4info, "const4less() - invalid type");
}

int16_t const4less_eq(CONST4 *p1, CONST4 *p2, BITMAP4 *map)
{
    if (is_text(map->type)) {
        const char *a = const4return(map->log, p1), *b = const4return(map->log, p2);
        // Equal lengths belong in this branch, so identical texts give 1, while "ABC" against "AB"
        // ties on two bytes below and gives 0.
        if (p2->len >= p1->len)
            return u4memcmp(a, b, p1->len) <= 0 ? 1 : 0;
        return u4memcmp(a, b, p2->len) < 0 ? 1 : 0;
    }
    if (is_number(map->type))
        return as_double(map->log, p1) <= as_double(map->log, p2) ? 1 : 0;
    e4severe(err4info, "const4less_eq() - invalid type");
}

// The order of the arguments matters for text: only p2's length is compared, so "ABC" as p1 equals
// "AB" as p2, but not the other way round.
int16_t const4eq(CONST4 *p1, CONST4 *p2, BITMAP4 *map)
{
    if (p1->len < p2->len)
        return 0;
    if (is_text(map->type))
        return u4memcmp(const4return(map->log, p1), const4return(map->log, p2), p2->len) == 0 ? 1 : 0;
    return as_double(map->log, p1) == as_double(map->log, p2) ? 1 : 0;
}

// con ends up cleared both when its value is added and when the list already holds it; an empty
// con is ignored.
void const4add_ne(BITMAP4 *map, CONST4 *con)
{
    if (map == nullptr || con == nullptr || con->len == 0)
        return;
    for (auto *c = static_cast<CONST4 *>(l4first(&map->ne)); c != nullptr;
         c = static_cast<CONST4 *>(l4next(&map->ne, c)))
        if (c->len == con->len && const4eq(c, con, map)) {
            const4clear(con);
            return;
        }
    auto *copy = static_cast<CONST4 *>(u4alloc(static_cast<int32_t>(sizeof(CONST4))));
    if (copy == nullptr)
        return;  // the caller sees con still set and keeps it
    memset(copy, 0, sizeof *copy);
    copy->offset = con->offset;
    copy->len = con->len;
    l4add(&map->ne, copy);
    const4clear(con);
}

void const4delete_ne(LIST4 *list, CONST4 *con)
{
    if (list == nullptr || con == nullptr)
        return;
    l4remove(list, con);
    u4free(con);
}

}  // extern "C"
