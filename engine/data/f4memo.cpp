// Memo field operations: the text of an M or G field of the current record,
// read from and written to the table's memo file (m4memo.cpp).
//
// The returned text is terminated and owned by the field; it stays valid
// until the next memo call on the same field or f4memo_free. It is read
// again whenever the record or the field's block number changed.
//
// Called on a field of another type, the memo operations act on the field's
// own bytes, as f4str, f4ptr, f4ncpy, f4len and f4assign_n do.
//
// Writing is immediate: an assignment appends the new text to the memo file
// at once and puts its block number into the record, which is then marked
// changed; f4memo_flush therefore has nothing left to write.
#include <string.h>

#include "m4memo.h"

namespace {

bool usable(const FIELD4 *f)
{
    return f != nullptr && f->data != nullptr && f->data->record != nullptr &&
           f->data->vesk != nullptr;
}

// A memo field of a table whose memo file is not open.
int16_t not_open(FIELD4 *f)
{
    return e4describe(f->data->vesk, err4parameter, "Memo file is not open", "Field Name:",
                      f->name);
}

MEMO4 *ready(FIELD4 *f)
{
    if (f->memo == nullptr || f->data->fields_memo == nullptr) {
        not_open(f);
        return nullptr;
    }
    return f->memo;
}

// A writable empty text for failures (callers may write its terminator);
// one process-wide byte, not locked: one thread per process drives the engine.
char *empty_text()
{
    static char empty[1];
    empty[0] = '\0';
    return empty;
}

char *loaded_text(FIELD4 *f)
{
    MEMO4 *m = ready(f);
    if (m == nullptr || memo4load(f) != 0 || m->buf == nullptr)
        return empty_text();
    return m->buf + m->off;
}

}  // namespace

extern "C" {

const char *f4memo_str(FIELD4 *field)
{
    if (!usable(field))
        return nullptr;
    if (!f4is_memo(field))
        return f4str(field);
    return loaded_text(field);
}

char *f4memo_ptr(FIELD4 *field)
{
    if (!usable(field))
        return nullptr;
    if (!f4is_memo(field))
        return f4ptr(field);
    return loaded_text(field);
}

uint32_t f4memo_len(FIELD4 *field)
{
    if (!usable(field))
        return 0;
    if (!f4is_memo(field))
        return f4len(field);
    MEMO4 *m = ready(field);
    if (m == nullptr || memo4load(field) != 0)
        return 0;
    return m->len;
}

uint32_t f4memo_ncpy(FIELD4 *field, char *mem_ptr, uint32_t len)
{
    if (!usable(field) || mem_ptr == nullptr || len == 0)
        return 0;
    if (!f4is_memo(field))
        return f4ncpy(field, mem_ptr, len > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(len));
    MEMO4 *m = ready(field);
    if (m == nullptr || memo4load(field) != 0) {
        mem_ptr[0] = '\0';
        return 0;
    }
    const uint32_t n = m->len < len - 1 ? m->len : len - 1;
    if (n > 0)
        memcpy(mem_ptr, m->buf + m->off, n);
    mem_ptr[n] = '\0';
    return n;
}

int16_t f4memo_assign(FIELD4 *field, const char *ptr)
{
    if (!usable(field) || ptr == nullptr)
        return -1;
    if (field->data->vesk->error_code < 0)
        return -1;
    const size_t n = strlen(ptr);
    if (n > UINT32_MAX)
        return e4(field->data->vesk, err4parameter, "Memo text too long");
    return f4memo_assign_n(field, ptr, static_cast<uint32_t>(n));
}

int16_t f4memo_assign_n(FIELD4 *field, const char *ptr, uint32_t ptr_len)
{
    if (!usable(field) || ptr == nullptr)
        return -1;
    if (field->data->vesk->error_code < 0)
        return -1;
    if (!f4is_memo(field)) {
        f4assign_n(field, ptr, ptr_len > UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(ptr_len));
        return 0;
    }
    if (ready(field) == nullptr)
        return err4parameter;
    return memo4write(field, ptr, ptr_len, ptr_len);
}

// Cuts the current memo to `len` bytes or extends it with blanks, and writes
// the result as a new memo (as f4memo_assign_n would); an unchanged length
// writes nothing. The width of a field of another type is fixed: 0.
int16_t f4memo_set_len(FIELD4 *field, uint32_t len)
{
    if (!usable(field))
        return -1;
    if (field->data->vesk->error_code < 0)
        return -1;
    if (!f4is_memo(field))
        return 0;
    MEMO4 *m = ready(field);
    if (m == nullptr)
        return err4parameter;
    const int16_t rc = memo4load(field);
    if (rc != 0)
        return rc;
    if (len == m->len)
        return 0;
    const uint32_t keep = len < m->len ? len : m->len;
    return memo4write(field, keep > 0 ? m->buf + m->off : nullptr, keep, len);
}

int16_t f4memo_flush(FIELD4 *field)
{
    return usable(field) ? 0 : -1;
}

void f4memo_free(FIELD4 *field)
{
    if (field == nullptr || !f4is_memo(field))
        return;
    memo4free_text(field->memo);
}

}  // extern "C"
