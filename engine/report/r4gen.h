// The report source-code generator's text rules (internal): how texts are
// written as C literals, and how the names of data files, styles and
// calculations become identifiers of the generated function that are valid,
// unique and unable to change what the function does.
#ifndef R4GEN_H
#define R4GEN_H

#include <stddef.h>
#include <stdint.h>

// The longest escape one byte can need ("\ooo").
constexpr size_t gen4lit_max = 4;

// Writes the escaped form of one byte inside a C string or character literal
// into out (room for gen4lit_max bytes): a backslash before \ " ' and ?
// (no trigraph can form), a three-digit octal escape for every byte below
// 0x20 and from 0x7F (no hexadecimal escape runs on into the next byte), the
// byte itself otherwise. Returns the number of bytes written.
size_t gen4lit_byte(unsigned char c, char *out);

// Writes the escaped bytes of text[0..n) into out, which holds out_size
// bytes (at least 4n + 1); terminated. Returns the length written.
size_t gen4lit(const char *text, size_t n, char *out, size_t out_size);

// A set of identifiers taken in one generated function. Owned blocks
// (u4alloc); gen4names_free releases them.
struct GEN4NAMES {
    char   **names;
    int32_t  n;
    int32_t  cap;
    int16_t  failed; // an allocation failed: names are still made, none kept
};

void gen4names_free(GEN4NAMES *set);
// Is the identifier taken, or not allowed at all (a C or C++ keyword, a name
// of the engine's form such as d4open or text4center, a name the generated
// function uses for its own variables)?
bool gen4names_refused(const GEN4NAMES *set, const char *id);
// Marks the identifier taken; false when memory is short.
bool gen4names_take(GEN4NAMES *set, const char *id);

// The identifier part made from a name: A-Z lower-cased, every byte outside
// [a-z0-9_] replaced by '_', at most out_size - 1 bytes. `stop` (or 0) cuts
// the name at its first such byte (the full stop of a file name).
void gen4ident(const char *name, char stop, char *out, size_t out_size);

// Chooses the base of a family of identifiers: `forms` gives the prefixes put
// before the base ("" for the base alone, "rel" for relcust), and the base is
// accepted when every form is free. A base of which a form is not allowed at
// all (it starts with a digit or '_', is a keyword, has the engine's form)
// first gets `prefix` before it; one of which a form is taken gets a suffix
// _2, _3 ... Every form is then taken. The base chosen goes into out.
void gen4names_choose(GEN4NAMES *set, const char *base, const char *prefix, const char *const *forms,
                      int n_forms, char *out, size_t out_size);

#endif
