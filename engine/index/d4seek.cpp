// Seeking in tag order: a search text (d4seek) or a number (d4seek_double)
// is turned into a key of the default tag's type, the tag is positioned on
// the first key equal to it or the next greater one, and that record is
// loaded.
//
// A character tag compares only as many bytes as the text has (a prefix
// seek); numeric and date tags compare whole keys. The key is built in a
// buffer on the stack: a seek allocates nothing.
#include <string.h>

#include "d4dataint.h"
#include "i4int.h"

namespace {

// The tail shared by both seeks: the tag has been positioned by t4seek with
// result `found`.
int16_t seek_result(DATA4 *d4, TAG4 *t4, int16_t found)
{
    if (found < 0)
        return -1;
    if (t4eof(t4))
        return d4go_eof(d4);
    const int16_t rc = d4go_tag_record(d4, t4);
    return rc != 0 ? rc : found;
}

}  // namespace

extern "C" {

int16_t t4seek_key(TAG4 *t4, const char *search, char *key)
{
    const size_t text_len = strlen(search);
    const int16_t key_len = t4->header.key_len;
    memset(key, 0, I4KEY_MAX + 8);
    if (t4->header.type == 'C') {
        const int16_t len = text_len < static_cast<size_t>(key_len) ? static_cast<int16_t>(text_len) : key_len;
        t4->stok(key, search, len);
        return len;
    }
    const int16_t in_len = text_len < INT16_MAX ? static_cast<int16_t>(text_len) : INT16_MAX;
    t4->stok(key, search, in_len);
    return key_len;
}

int16_t d4seek(DATA4 *d4, const char *search)
{
    if (d4 == nullptr || search == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    TAG4 *t4 = d4tag_default(d4);
    if (t4 == nullptr)
        return ret4no_tag;
    int16_t rc = d4update_record(d4, 1);
    if (rc != 0)
        return rc;
    if (t4version_check(t4, 1) < 0)
        return -1;

    char key[I4KEY_MAX + 8];
    const int16_t len = t4seek_key(t4, search, key);
    rc = t4seek(t4, key, len);
    return seek_result(d4, t4, rc);
}

int16_t d4seek_double(DATA4 *d4, double value)
{
    if (d4 == nullptr)
        return -1;
    VESK4 *vesk = d4->vesk;
    if (vesk->error_code < 0)
        return -1;
    TAG4 *t4 = d4tag_default(d4);
    if (t4 == nullptr)
        return ret4no_tag;
    // A character key has no conversion from a number.
    if (t4->dtok == nullptr || t4->header.type == 'C')
        return e4describe(vesk, err4parameter, "d4seek_double(): character tag", t4->alias, nullptr);
    int16_t rc = d4update_record(d4, 1);
    if (rc != 0)
        return rc;
    if (t4version_check(t4, 1) < 0)
        return -1;

    char key[I4KEY_MAX + 8];
    memset(key, 0, sizeof key);
    t4->dtok(key, value);
    rc = t4seek(t4, key, t4->header.key_len);
    return seek_result(d4, t4, rc);
}

}  // extern "C"
