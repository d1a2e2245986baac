// Reading fields: a FIELD4 names `len` bytes at `offset` of its table's
// record buffer (unterminated text). These are the innermost calls of every
// program that reads a table: nothing here allocates (except f4str growing
// the shared field buffer once), and nothing depends on the locale.
//
// Given a null field, the readers return their failure value: null for
// pointers, -1 for the integer results (0 for f4true and f4len), 0.0 for
// f4double.
#include <string.h>

#include "d4dataint.h"

namespace {

bool usable(const FIELD4 *f)
{
    return f != nullptr && f->data != nullptr && f->data->record != nullptr;
}

const char *bytes(const FIELD4 *f) { return f->data->record + f->offset; }

// The numeric readers look at a limited number of characters, so the
// leading blanks of a wide right-justified field are passed over first.
struct Text {
    const char *p;
    int16_t n;
};

Text number_text(const FIELD4 *f)
{
    const char *p = bytes(f);
    uint32_t n = f->len;
    while (n > 0 && *p == ' ') {
        p++;
        n--;
    }
    return {p, static_cast<int16_t>(n > INT16_MAX ? INT16_MAX : n)};
}

// Date operations work on eight characters: a D field of another width is
// copied into (or out of) an eight-byte temporary, blank-padded.
void date_bytes(const FIELD4 *f, char out[8])
{
    const uint32_t n = f->len < 8 ? f->len : 8;
    memcpy(out, bytes(f), n);
    memset(out + n, ' ', 8 - n);
}

}  // namespace

extern "C" {

char *f4ptr(FIELD4 *field)
{
    if (!usable(field))
        return nullptr;
    return field->data->record + field->offset;
}

// When the shared buffer cannot grow (err4memory is reported), the result is
// an empty string rather than a copy that would not fit (one process-wide
// byte, not locked: one thread per process drives the engine).
char *f4str(FIELD4 *field)
{
    static char empty[1];
    if (!usable(field))
        return nullptr;
    VESK4 *vesk = field->data->vesk;
    const uint32_t len = field->len;
    const bool room =
        vesk != nullptr && len + 1 <= UINT16_MAX &&
        (len < vesk->buf_len ||
         (u4alloc_again(vesk, &vesk->field_buffer, &vesk->buf_len, static_cast<uint16_t>(len + 1)) == 0 &&
          vesk->field_buffer != nullptr));
    if (!room) {
        empty[0] = '\0';
        return empty;
    }
    vesk->field_buffer[len] = '\0';
    memcpy(vesk->field_buffer, bytes(field), len);
    return vesk->field_buffer;
}

uint16_t f4ncpy(FIELD4 *field, char *mem_ptr, uint16_t mem_len)
{
    if (!usable(field) || mem_ptr == nullptr || mem_len == 0)
        return 0;
    const uint16_t n = field->len < mem_len - 1 ? field->len : static_cast<uint16_t>(mem_len - 1);
    memcpy(mem_ptr, bytes(field), n);
    mem_ptr[n] = '\0';
    return n;
}

// The first byte, as an unsigned character value (0 for a field of width 0).
int16_t f4char(FIELD4 *field)
{
    if (!usable(field))
        return -1;
    if (field->len == 0)
        return 0;
    return static_cast<unsigned char>(bytes(field)[0]);
}

int16_t f4true(FIELD4 *field)
{
    if (!usable(field) || field->len == 0)
        return 0;
    const char c = c4ascii_upper(bytes(field)[0]);
    return c == 'Y' || c == 'T' ? 1 : 0;
}

int16_t f4int(FIELD4 *field)
{
    if (!usable(field))
        return -1;
    if (field->data->vesk != nullptr && field->data->vesk->error_code < 0)
        return -1;
    const Text t = number_text(field);
    return c4atoi(t.p, t.n);
}

int32_t f4long(FIELD4 *field)
{
    if (!usable(field))
        return -1;
    if (field->type == 'D') {
        char d[8];
        date_bytes(field, d);
        return date4long(d);
    }
    const Text t = number_text(field);
    return c4atol(t.p, t.n);
}

double f4double(FIELD4 *field)
{
    if (!usable(field))
        return 0.0;
    if (field->type == 'D') {
        char d[8];
        date_bytes(field, d);
        return static_cast<double>(date4long(d));
    }
    const Text t = number_text(field);
    return c4atod(t.p, t.n);
}

int16_t f4double2(FIELD4 *field, double *result)
{
    if (!usable(field) || result == nullptr)
        return -1;
    *result = f4double(field);
    return 0;
}

// ---------------------------------------------------------- describing --

DATA4 *f4data(FIELD4 *field)
{
    return field != nullptr ? field->data : nullptr;
}

int16_t f4decimals(FIELD4 *field)
{
    return field != nullptr ? field->dec : -1;
}

uint16_t f4len(FIELD4 *field)
{
    return field != nullptr ? field->len : 0;
}

const char *f4name(FIELD4 *field)
{
    return field != nullptr ? field->name : nullptr;
}

int16_t f4type(FIELD4 *field)
{
    if (field == nullptr)
        return -1;
    return field->type == 'F' ? static_cast<int16_t>('N') : field->type;
}

}  // extern "C"
