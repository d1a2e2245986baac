// The report source-code generator's text rules: one escaper for every text
// written into the generated function, and the identifier rules that keep
// the names it declares valid and unique.
#include <stdio.h>
#include <string.h>

#include "r4gen.h"
#include "report4int.h"

size_t gen4lit_byte(unsigned char c, char *out)
{
    if (c == '\\' || c == '"' || c == '\'' || c == '?') {
        out[0] = '\\';
        out[1] = static_cast<char>(c);
        return 2;
    }
    if (c < 0x20 || c >= 0x7F) {
        out[0] = '\\';
        out[1] = static_cast<char>('0' + ((c >> 6) & 7));
        out[2] = static_cast<char>('0' + ((c >> 3) & 7));
        out[3] = static_cast<char>('0' + (c & 7));
        return 4;
    }
    out[0] = static_cast<char>(c);
    return 1;
}

size_t gen4lit(const char *text, size_t n, char *out, size_t out_size)
{
    size_t at = 0;
    for (size_t i = 0; i < n && at + gen4lit_max < out_size; i++)
        at += gen4lit_byte(static_cast<unsigned char>(text[i]), out + at);
    if (out_size > 0)
        out[at] = '\0';
    return at;
}

namespace {

// C (up to C23) and C++ (up to C++20) keywords and alternative tokens, the
// names the compilers predefine as macros in their GNU modes, the
// lower-case object names of the standard headers the engine's header
// brings in, and the names the generated function uses itself.
constexpr const char *refused_words[] = {
    "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break", "case", "catch",
    "char", "char16_t", "char32_t", "char8_t", "class", "co_await", "co_return", "co_yield", "compl", "concept",
    "const", "const_cast", "consteval", "constexpr", "constinit", "continue", "decltype", "default", "delete",
    "do", "double", "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for",
    "fortran", "friend", "goto", "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not",
    "not_eq", "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
    "reinterpret_cast", "requires", "restrict", "return", "short", "signed", "sizeof", "static",
    "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local", "throw", "true",
    "try", "typedef", "typeid", "typename", "typeof", "typeof_unqual", "union", "unsigned", "using", "virtual",
    "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
    // predefined by gcc and clang outside the strict modes
    "linux", "unix", "i386",
    // the standard headers
    "errno", "stdin", "stdout", "stderr", "assert", "offsetof", "memset", "main", "environ",
    // the generated function's own
    "vesk", "open_files", "report",
};

// Numbered variables of the generated function: the prefix and any digits.
constexpr const char *numbered[] = {"textexpr", "label", "texttotal", "group", "exprgroup"};

bool refused_by_form(const char *id)
{
    const size_t n = strlen(id);
    if (n == 0 || id[0] == '_' || (id[0] >= '0' && id[0] <= '9'))
        return true;
    // The engine's names: letters, then the digit 4 (d4open, text4center).
    size_t i = 0;
    while (id[i] >= 'a' && id[i] <= 'z')
        i++;
    if (i > 0 && id[i] == '4')
        return true;
    // Type names of the system's headers end in _t.
    if (n >= 2 && id[n - 2] == '_' && id[n - 1] == 't')
        return true;
    for (const char *w : refused_words)
        if (strcmp(w, id) == 0)
            return true;
    for (const char *p : numbered) {
        const size_t k = strlen(p);
        if (n > k && strncmp(id, p, k) == 0 && strspn(id + k, "0123456789") == n - k)
            return true;
    }
    return false;
}

bool taken(const GEN4NAMES *set, const char *id)
{
    for (int32_t i = 0; i < set->n; i++)
        if (strcmp(set->names[i], id) == 0)
            return true;
    return false;
}

}  // namespace

void gen4names_free(GEN4NAMES *set)
{
    for (int32_t i = 0; i < set->n; i++)
        u4free(set->names[i]);
    u4free(set->names);
    *set = GEN4NAMES{};
}

bool gen4names_refused(const GEN4NAMES *set, const char *id)
{
    return refused_by_form(id) || taken(set, id);
}

bool gen4names_take(GEN4NAMES *set, const char *id)
{
    if (set->n == set->cap) {
        const int32_t cap = set->cap == 0 ? 32 : set->cap * 2;
        auto **grown = static_cast<char **>(u4alloc(static_cast<int32_t>(sizeof(char *)) * cap));
        if (grown == nullptr) {
            set->failed = 1;
            return false;
        }
        if (set->n > 0)
            memcpy(grown, set->names, sizeof(char *) * static_cast<size_t>(set->n));
        u4free(set->names);
        set->names = grown;
        set->cap = cap;
    }
    const size_t len = strlen(id);
    auto *copy = static_cast<char *>(u4alloc(static_cast<int32_t>(len + 1)));
    if (copy == nullptr) {
        set->failed = 1;
        return false;
    }
    memcpy(copy, id, len + 1);
    set->names[set->n++] = copy;
    return true;
}

void gen4ident(const char *name, char stop, char *out, size_t out_size)
{
    size_t at = 0;
    for (const char *p = name != nullptr ? name : ""; *p != '\0' && at + 1 < out_size; p++) {
        char c = *p;
        if (stop != 0 && c == stop)
            break;
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            c = '_';
        out[at++] = c;
    }
    out[at] = '\0';
}

namespace {

constexpr size_t form_max = 200;  // longest identifier the chooser builds

void form_of(char *out, const char *form, const char *base, const char *suffix)
{
    snprintf(out, form_max, "%s%s%s", form, base, suffix);
}

}  // namespace

void gen4names_choose(GEN4NAMES *set, const char *base, const char *prefix, const char *const *forms,
                      int n_forms, char *out, size_t out_size)
{
    // Room for the longest form, a prefix and a suffix inside form_max.
    char b[form_max];
    snprintf(b, sizeof b, "%.120s", base);
    char id[form_max];
    bool bad = false;
    for (int f = 0; f < n_forms && !bad; f++) {
        form_of(id, forms[f], b, "");
        bad = refused_by_form(id);
    }
    if (bad) {
        char with[form_max];
        snprintf(with, sizeof with, "%s%s", prefix, b);
        memcpy(b, with, strlen(with) + 1);
    }
    char suffix[16] = "";
    for (int32_t k = 2;; k++) {
        bool free_all = true;
        for (int f = 0; f < n_forms && free_all; f++) {
            form_of(id, forms[f], b, suffix);
            free_all = !gen4names_refused(set, id);
        }
        if (free_all || k > 1000000)
            break;
        snprintf(suffix, sizeof suffix, "_%d", static_cast<int>(k));
    }
    for (int f = 0; f < n_forms; f++) {
        form_of(id, forms[f], b, suffix);
        gen4names_take(set, id);
    }
    snprintf(out, out_size, "%s%s", b, suffix);
}
