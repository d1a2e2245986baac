// The report source-code generator: writes a report out as the C source of
// one function that rebuilds it through the engine's calls (the relation,
// the report, its calculations, styles, areas, groups and text objects, and
// the choice of output). Every text of the report goes into the source
// through one literal escaper and every name through the identifier rules
// of r4gen.h, so a report file from outside cannot change what the
// generated function does.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "r4gen.h"
#include "report4int.h"
#include "u4path.h"

namespace {

constexpr size_t id_len = 208;  // an identifier with its prefixes and suffix

// What an identifier was chosen for: a node (a: the RELATE4), an index of a
// node (a: node, b: INDEX4), the tag of a node in one index (b: INDEX4, kind
// 't'), a style (a: STYLE4) or a named calculation (a: EXPR4CALC).
struct name_entry {
    // Both pointers serve as keys that find compares; nothing is read through them.
    const void *a;
    const void *b;
    char        kind;
    char        id[id_len];
};

// A deferred text4display_once line: the object's variable and the group
// (its number), written once every group exists.
struct deferred_once {
    char    var[24];
    int32_t group;
    int16_t status;  // a display status to set afterwards, or -1
};

// All state of one report4program run. Names are chosen first and then only looked up, while text
// goes straight through `seq` to the file.
struct gen {
    REPORT4       *report = nullptr;
    VESK4         *vesk = nullptr;
    int16_t        mode = 0;
    FILE4SEQ_WRITE seq{};
    GEN4NAMES      names{};
    name_entry    *entries = nullptr;
    int32_t        n_entries = 0, cap_entries = 0;
    deferred_once *deferred = nullptr;
    int32_t        n_deferred = 0, cap_deferred = 0;
    // Set by add and defer, which carry on without the entry. report4program looks at it after the
    // names are chosen and again once the source is written.
    bool           short_of_memory = false;
    // Declared and created text objects, per kind.
    int32_t        decl_expr = 0, decl_label = 0, decl_total = 0;
    // Both sets number objects from 0 per kind. An area without height may be declared yet give no
    // statements, so the made counts do not pass the declared ones and each variable used has its
    // declaration.
    int32_t        made_expr = 0, made_label = 0, made_total = 0;
    char           func[id_len] = "";

    // Runs on every return from report4program after `g` is set up. It does not flush `seq`, which
    // has to happen while the file is still open.
    ~gen()
    {
        gen4names_free(&names);
        u4free(entries);
        u4free(deferred);
    }

    // ------------------------------------------------------------- writing
    void put(const char *s) { putn(s, strlen(s)); }
    // The length of one write is 16-bit, so longer text goes in pieces: 70000 bytes as 32768,
    // 32768 and 4464.
    void putn(const char *s, size_t n)
    {
        while (n > 0) {
            const uint16_t part = n > 32768 ? 32768 : static_cast<uint16_t>(n);
            file4seq_write(&seq, s, part);
            s += part;
            n -= part;
        }
    }
    void nl() { put("\r\n"); }
    // Output beyond 1023 bytes is cut, so this is for numbers and bounded identifiers; texts of
    // the report go through lit, which has no such limit. The attribute counts from 2 because
    // `this` is the first argument.
    void fmt(const char *f, ...) __attribute__((format(printf, 2, 3)))
    {
        char buf[1024];
        va_list ap;
        va_start(ap, f);
        const int n = vsnprintf(buf, sizeof buf, f, ap);
        va_end(ap);
        // vsnprintf returns the length it would have needed, which can exceed what is in the
        // buffer.
        if (n > 0)
            putn(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
    }
    // A text as a C string literal, quotes included.
    void lit(const char *s, size_t n)
    {
        char buf[256];
        size_t at = 0;
        put("\"");
        for (size_t i = 0; i < n; i++) {
            // The buffer is written out while there is still room for one more escape of full
            // length, so that an escape is not split by the end of the buffer.
            if (at + gen4lit_max > sizeof buf) {
                putn(buf, at);
                at = 0;
            }
            at += gen4lit_byte(static_cast<unsigned char>(s[i]), buf + at);
        }
        putn(buf, at);
        put("\"");
    }
    void lit(const char *s) { lit(s != nullptr ? s : "", s != nullptr ? strlen(s) : 0); }
    // A byte as a C character literal.
    void chr(char c)
    {
        char buf[gen4lit_max + 3] = "'";
        size_t at = 1;
        // A NUL is written here as '\0' and does not go through gen4lit_byte.
        if (c == '\0') {
            buf[at++] = '\\';
            buf[at++] = '0';
        } else {
            at += gen4lit_byte(static_cast<unsigned char>(c), buf + at);
        }
        buf[at++] = '\'';
        putn(buf, at);
    }
    // Printer codes as a string literal of hexadecimal escapes, one a byte.
    void codes(const char *c, int16_t n)
    {
        put("\"");
        // Printable bytes are escaped too, because a hexadecimal escape in C runs on as long as
        // hex digits follow: \x1B and a plain E would read as one escape, \x1BE. Written as
        // \x1B\x45, each ends at the next backslash.
        for (int16_t i = 0; c != nullptr && i < n; i++)
            fmt("\\x%02X", static_cast<unsigned char>(c[i]));
        put("\"");
    }

    // --------------------------------------------------------------- names
    const char *add(const void *a, const void *b, char kind, const char *base, const char *prefix,
                    const char *const *forms, int n_forms)
    {
        // The array starts at 16 entries and doubles when full: 16, 32, 64. The old one is freed
        // only after the copy, so a failed allocation keeps the names already chosen.
        if (n_entries == cap_entries) {
            const int32_t cap = cap_entries == 0 ? 16 : cap_entries * 2;
            auto *grown = static_cast<name_entry *>(u4alloc(static_cast<int32_t>(sizeof(name_entry)) * cap));
            if (grown == nullptr) {
                short_of_memory = true;
                // An empty string and not null, so that choose_names can go on formatting with it.
                // report4program then stops before any file is created.
                return "";
            }
            if (n_entries > 0)
                memcpy(grown, entries, sizeof(name_entry) * static_cast<size_t>(n_entries));
            u4free(entries);
            entries = grown;
            cap_entries = cap;
        }
        name_entry &e = entries[n_entries++];
        e.a = a;
        e.b = b;
        e.kind = kind;
        gen4names_choose(&names, base, prefix, forms, n_forms, e.id, sizeof e.id);
        // The name lives in `entries`, which moves when a later add has to grow it, so the pointer
        // must be used before the next add. Once choose_names is done nothing is added, and
        // pointers from find stay good.
        return e.id;
    }
    // Gives null when there is no such entry. Nodes and their indexes each have one, so their
    // names are printed directly; a 't' entry exists only for the index holding the node's tag,
    // and callers test for it.
    const char *find(const void *a, const void *b, char kind) const
    {
        for (int32_t i = 0; i < n_entries; i++)
            if (entries[i].a == a && entries[i].b == b && entries[i].kind == kind)
                return entries[i].id;
        return nullptr;
    }
    // The variable name is copied, because the caller's buffer is reused for the next object.
    void defer(const char *var, int32_t group, int16_t status)
    {
        if (n_deferred == cap_deferred) {
            const int32_t cap = cap_deferred == 0 ? 8 : cap_deferred * 2;
            auto *grown = static_cast<deferred_once *>(u4alloc(static_cast<int32_t>(sizeof(deferred_once)) * cap));
            if (grown == nullptr) {
                short_of_memory = true;
                return;
            }
            if (n_deferred > 0)
                memcpy(grown, deferred, sizeof(deferred_once) * static_cast<size_t>(n_deferred));
            u4free(deferred);
            deferred = grown;
            cap_deferred = cap;
        }
        deferred_once &d = deferred[n_deferred++];
        snprintf(d.var, sizeof d.var, "%s", var);
        d.group = group;
        d.status = status;
    }
};

// The part of a path after its last colon, backslash or slash.
const char *file_part(const char *path)
{
    if (path == nullptr)
        return "";
    const char *tail = path;
    // "C:\DATA\CUST.DBF" gives "CUST.DBF". All three separators count on every platform, and a
    // path ending in one gives an empty name.
    for (const char *p = path; *p != '\0'; p++)
        if (*p == ':' || *p == '\\' || *p == '/')
            tail = p + 1;
    return tail;
}

// The nodes of the relation in walk order, each visited by fn(node).
template <typename F>
void each_node(RELATE4 *root, F fn)
{
    // relate4next moves `r` itself, and its result says whether to go on. The node is handed to fn
    // before the step, so the root is visited even when it is alone.
    for (RELATE4 *r = root; r != nullptr;) {
        fn(r);
        const int16_t step = relate4next(&r);
        if (step == 2 || step < -1000)
            break;
    }
}

// The tag a node walks or looks up by: for the root the data file's
// selected tag when it has one (as a saved report keeps it).
TAG4 *node_tag(RELATE4 *node)
{
    // Only a node without a master looks at the selected tag. choose_names and relation_statements
    // both ask here, so that the tag named is also the tag looked up.
    if (node->master == nullptr && d4tag_selected(node->data) != nullptr)
        return d4tag_selected(node->data);
    return node->data_tag;
}

template <typename F>
void each_index(RELATE4 *node, F fn)
{
    for (void *p = l4first(&node->data->indexes); p != nullptr; p = l4next(&node->data->indexes, p))
        fn(static_cast<INDEX4 *>(p));
}

template <typename F>
void each_calc(VESK4 *vesk, F fn)
{
    for (void *p = l4first(&vesk->calc_list); p != nullptr; p = l4next(&vesk->calc_list, p))
        fn(static_cast<EXPR4CALC *>(p));
}

// The position in the report's list, counted from 0, is also the number in the generated variable:
// the third group is group2. A group not in the list gives -1.
int32_t group_number(REPORT4 *report, const GROUP4 *group)
{
    int32_t k = 0;
    for (void *p = l4first(&report->groups); p != nullptr; p = l4next(&report->groups, p), k++)
        if (p == group)
            return k;
    return -1;
}

// The data variable a calculation's expression is written against, or null
// when its data file is not one of the relation's.
const char *calc_data(gen &g, RELATE4 *root, EXPR4CALC *calc)
{
    if (calc->expr == nullptr)
        return nullptr;
    const char *var = nullptr;
    each_node(root, [&](RELATE4 *node) {
        // The walk cannot be stopped from inside, so the null test keeps the first match when
        // several nodes share a data file.
        if (var == nullptr && node->data == calc->expr->data)
            var = g.find(node, nullptr, 'd');
    });
    return var;
}

// Settles all names before a line is written, since the declarations at the top of the source
// already need them.
void choose_names(gen &g, RELATE4 *root)
{
    // Each list holds the prefixes a chosen name is written with: a data file appears plain and
    // with "rel", a calculation plain and with "exp", an index only with "ind". A prefix added to
    // the generated text belongs here too.
    static const char *const data_forms[] = {"", "rel"};
    static const char *const index_forms[] = {"ind"};
    static const char *const tag_forms[] = {"tag"};
    static const char *const plain_forms[] = {""};
    static const char *const calc_forms[] = {"", "exp"};
    // The function's own name is taken first, ahead of the names chosen for variables.
    gen4names_take(&g.names, g.func);
    char base[id_len];
    each_node(root, [&](RELATE4 *node) {
        gen4ident(file_part(node->data->file.name), '.', base, sizeof base);
        g.add(node, nullptr, 'd', base, "data_", data_forms, 2);
        TAG4 *tag = node_tag(node);
        each_index(node, [&](INDEX4 *index) {
            gen4ident(file_part(index->file.name), '.', base, sizeof base);
            const char *ivar = g.add(node, index, 'i', base, "index_", index_forms, 1);
            // Only the index that owns the node's tag gets a tag name, so a node has at most one
            // tag variable.
            if (tag != nullptr && tag->index == index) {
                char alias[24];
                gen4ident(tag->alias, '.', alias, sizeof alias);
                // The index name is cut at 150 characters so that the alias, at most 23, and the
                // terminator fit in `base`, which is 208 bytes long.
                snprintf(base, sizeof base, "%.150s%s", ivar, alias);
                g.add(node, index, 't', base, "", tag_forms, 1);
            }
        });
    });
    for (void *p = l4first(&g.report->styles); p != nullptr; p = l4next(&g.report->styles, p)) {
        gen4ident(static_cast<STYLE4 *>(p)->name, 0, base, sizeof base);
        g.add(p, nullptr, 's', base, "style_", plain_forms, 1);
    }
    each_calc(g.vesk, [&](EXPR4CALC *calc) {
        gen4ident(calc->name, 0, base, sizeof base);
        g.add(calc, nullptr, 'c', base, "calc_", calc_forms, 2);
    });
}

// ----------------------------------------------------------- declarations

void declare_objects(gen &g, OBJECTS4 *area)
{
    for (void *p = l4first(&area->list); p != nullptr; p = l4next(&area->list, p)) {
        switch (static_cast<TEXT4 *>(p)->obj.object_type) {
        case obj4expr: g.fmt("   TEXT4 *textexpr%d;", static_cast<int>(g.decl_expr++)); break;
        case obj4label: g.fmt("   TEXT4 *label%d;", static_cast<int>(g.decl_label++)); break;
        case obj4total: g.fmt("   TEXT4 *texttotal%d;", static_cast<int>(g.decl_total++)); break;
        // Continues the loop and not just the switch, so no line end is written either.
        default: continue;  // field objects are not declared
        }
        g.nl();
    }
}

// Puts all variables ahead of the first statement, as older C requires. Areas are walked in the
// order fixed_areas and group_statements use, header before footer in each group.
void declarations(gen &g, RELATE4 *root)
{
    each_node(root, [&](RELATE4 *node) {
        const char *dvar = g.find(node, nullptr, 'd');
        g.fmt("   DATA4 *%s ;", dvar);
        g.nl();
        g.fmt("   RELATE4 *rel%s ;", dvar);
        g.nl();
        each_index(node, [&](INDEX4 *index) {
            g.fmt("   INDEX4 *ind%s ;", g.find(node, index, 'i'));
            g.nl();
            if (const char *tvar = g.find(node, index, 't')) {
                g.fmt("   TAG4 *tag%s ;", tvar);
                g.nl();
            }
        });
    });
    // Mode 1 generates Windows fonts only, mode 2 both fonts and printer codes with S4WINDOWS
    // deciding at compile time, and mode 0 printer codes only. style_statements follows the same
    // three cases.
    if (g.mode == 1) {
        g.put("   LOGFONT lpLogFont;");
        g.nl();
    } else if (g.mode == 2) {
        g.put("   #ifdef S4WINDOWS");
        g.nl();
        g.put("      LOGFONT lpLogFont;");
        g.nl();
        g.put("   #endif");
        g.nl();
    }
    for (void *p = l4first(&g.report->styles); p != nullptr; p = l4next(&g.report->styles, p)) {
        g.fmt("   STYLE4 *%s ;", g.find(p, nullptr, 's'));
        g.nl();
    }
    REPORT4 *r = g.report;
    declare_objects(g, &r->page_header);
    declare_objects(g, &r->page_footer);
    declare_objects(g, &r->title);
    declare_objects(g, &r->summary);
    int32_t k = 0;
    for (void *p = l4first(&r->groups); p != nullptr; p = l4next(&r->groups, p), k++) {
        auto *group = static_cast<GROUP4 *>(p);
        g.fmt("   GROUP4 *group%d;", static_cast<int>(k));
        g.nl();
        if (group->expr != nullptr) {
            g.fmt("   EXPR4 *exprgroup%d;", static_cast<int>(k));
            g.nl();
        }
        declare_objects(g, &group->header);
        declare_objects(g, &group->footer);
    }
    each_calc(g.vesk, [&](EXPR4CALC *calc) {
        const char *cvar = g.find(calc, nullptr, 'c');
        // The type has to agree with calc_statements, which assigns from total4create for a total
        // and from expr4calc_create otherwise.
        g.fmt("   %s%s;", calc->total != nullptr ? "TOTAL4 *" : "EXPR4CALC *", cvar);
        g.nl();
        g.fmt("   EXPR4 *exp%s;", cvar);
        g.nl();
    });
    g.put("   REPORT4 *report ;");
    g.nl();
    g.nl();
    g.nl();
    g.put("   vesk->auto_open = 0;");
    g.nl();
}

// ------------------------------------------------------------- statements

void relation_statements(gen &g, RELATE4 *root)
{
    // A first walk opens the data files and selects the tags, and a second one builds the
    // relation. They are separate because a relate4create_slave line uses a data variable and its
    // selected tag, which have to be set by then.
    each_node(root, [&](RELATE4 *node) {
        const char *dvar = g.find(node, nullptr, 'd');
        // With open_files set the generated function opens the file by name; otherwise it finds
        // data that is already open by its alias. Indexes are opened only in the first case, but
        // tags are looked up in both.
        g.put("   if( open_files )");
        g.nl();
        g.fmt("      %s = d4open(vesk,", dvar);
        g.lit(node->data->file.name);
        g.put(");");
        g.nl();
        g.put("   else");
        g.nl();
        g.fmt("      %s = d4data( vesk,", dvar);
        g.lit(d4alias(node->data));
        g.put(");");
        g.nl();
        g.nl();
        g.fmt("   if( %s == NULL ) return 0;", dvar);
        g.nl();
        g.nl();
        TAG4 *tag = node_tag(node);
        each_index(node, [&](INDEX4 *index) {
            const char *ivar = g.find(node, index, 'i');
            g.put("   if( open_files )");
            g.nl();
            g.put("   {");
            g.nl();
            g.fmt("      ind%s = i4open( %s, ", ivar, dvar);
            g.lit(index->file.name);
            g.put(" ) ;");
            g.nl();
            g.fmt("      if(ind%s == NULL) return 0;", ivar);
            g.nl();
            g.put("   }");
            g.nl();
            g.nl();
            // A name found here also means that `tag` is not null: choose_names adds the entry
            // only for a tag of this index. So its alias can be read without a test.
            if (const char *tvar = g.find(node, index, 't')) {
                g.fmt("   tag%s = d4tag( %s,", tvar, dvar);
                g.lit(tag->alias);
                g.put(" ) ;");
                g.nl();
                g.fmt("   if( tag%s == NULL ) return 0;", tvar);
                g.nl();
                // This selection is what d4tag_selected reads when the slave is created further
                // down.
                g.fmt("    d4tag_select( %s, tag%s ) ;", dvar, tvar);
                g.nl();
            }
        });
        g.nl();
    });
    g.nl();
    // Ends as the variable of the last node walked, against which the query and sort lines are
    // written. The root is always visited, so it is set by then.
    const char *last = nullptr;
    each_node(root, [&](RELATE4 *node) {
        const char *dvar = g.find(node, nullptr, 'd');
        last = dvar;
        if (node->master == nullptr) {
            g.fmt("   rel%s = relate4init(%s);", dvar, dvar);
            g.nl();
        } else {
            // The generated line reads the master's variable, so it relies on the walk reaching a
            // master before its slaves.
            g.fmt("   rel%s = relate4create_slave(rel%s,%s,", dvar, g.find(node->master, nullptr, 'd'), dvar);
            g.lit(node->master_expr != nullptr ? expr4source(node->master_expr) : "");
            g.fmt(",d4tag_selected(%s));", dvar);
            g.nl();
            // A node without an expression counts as character type and so gets a relate4match_len
            // line; numeric types get none.
            const int16_t type = node->master_expr != nullptr ? expr4type(node->master_expr) : 'C';
            if (type != 'N' && type != 'n') {
                g.fmt("   relate4match_len(rel%s,%d);", dvar, node->match_len);
                g.nl();
            }
        }
        // The exact type gives no line. A value that is neither exact nor scan is written as
        // relate4approx.
        if (node->relation_type != relate4exact) {
            g.fmt("   relate4type(rel%s,%s);", dvar,
                  node->relation_type == relate4scan ? "relate4scan" : "relate4approx");
            g.nl();
        }
        if (node->error_action != relate4blank) {
            g.fmt("   relate4error_action(rel%s,%s);", dvar,
                  node->error_action == relate4skip_rec ? "relate4skip_rec" : "relate4terminate");
            g.nl();
        }
        g.nl();
    });
    RELATION4 *relation = root->relation;
    if (relation != nullptr && relation->expr_source != nullptr) {
        g.fmt("   relate4query_set(rel%s,", last);
        g.lit(relation->expr_source);
        g.put(");");
        g.nl();
    }
    if (relation != nullptr && relation->sort_source != nullptr) {
        g.fmt("   relate4sort_set(rel%s,", last);
        g.lit(relation->sort_source);
        g.put(");");
        g.nl();
    }
}

// Gives the constant's name as source text. A sum, and any value not listed, comes out as
// total4sum.
const char *total_kind(int16_t type)
{
    switch (type) {
    case total4lowest: return "total4lowest";
    case total4highest: return "total4highest";
    case total4count: return "total4count";
    case total4average: return "total4average";
    default: return "total4sum";
    }
}

// A calculation over a data file outside the relation has no variable to be
// parsed against: it is left out, with a comment, and its variable is null.
void calc_statements(gen &g, RELATE4 *root)
{
    each_calc(g.vesk, [&](EXPR4CALC *calc) {
        const char *cvar = g.find(calc, nullptr, 'c');
        const char *dvar = calc_data(g, root, calc);
        if (dvar == nullptr) {
            // Only the chosen identifier goes into the comment. The calculation's name or
            // expression could contain the characters that end a comment, with the rest then read
            // as code.
            g.fmt("   /* %s: its expression is over a data file outside the relation */", cvar);
            g.nl();
            // The variable still exists because declarations has written it; a text4total line
            // that names it passes NULL. reset_levels skips these calculations.
            g.fmt("   %s = NULL;", cvar);
            g.nl();
            return;
        }
        const char *source = expr4source(calc->expr);
        g.fmt("   exp%s = expr4parse(%s,", cvar, dvar);
        g.lit(source);
        g.put(");");
        g.nl();
        // A plain calculation is built on the parsed expression, so that one is not freed in the
        // generated source.
        if (calc->total != nullptr) {
            g.fmt("   %s = total4create(report,", cvar);
            g.lit(calc->name);
            g.put(",");
            g.lit(source);
            g.fmt(",%s);", total_kind(calc->total->total_type));
            g.nl();
            // total4create parses the text itself.
            g.fmt("   expr4free(exp%s);", cvar);
            g.nl();
        } else {
            g.fmt("   %s = expr4calc_create( report->vesk, exp%s,", cvar, cvar);
            g.lit(calc->name);
            g.put(" );");
            g.nl();
        }
    });
    g.nl();
    g.nl();
}

// In mode 2 each style gets two style4create calls, one on either side of an #else, and the
// compiler of the generated source keeps one of them.
void style_statements(gen &g)
{
    bool first = true;
    for (void *p = l4first(&g.report->styles); p != nullptr; p = l4next(&g.report->styles, p)) {
        auto *style = static_cast<STYLE4 *>(p);
        const char *svar = g.find(p, nullptr, 's');
        if (g.mode != 0) {
            if (g.mode == 2) {
                g.put("   #ifdef S4WINDOWS");
                g.nl();
            }
            // One lpLogFont serves all styles and only members that are not zero are assigned
            // below. Without the memset, a bold or italic setting would carry over from the style
            // before.
            g.put("   memset( &lpLogFont, 0, sizeof(LOGFONT));");
            g.nl();
            const LOGFONT4 &lf = style->lf;
            const struct {
                const char *name;
                int         value;
                bool        shorts;
            } members[] = {{"lfHeight", lf.lfHeight, true},
                           {"lfWidth", lf.lfWidth, true},
                           {"lfEscapement", lf.lfEscapement, true},
                           {"lfOrientation", lf.lfOrientation, true},
                           {"lfWeight", lf.lfWeight, true},
                           {"lfItalic", lf.lfItalic, false},
                           {"lfUnderline", lf.lfUnderline, false},
                           {"lfStrikeOut", lf.lfStrikeOut, false},
                           {"lfCharSet", lf.lfCharSet, false},
                           {"lfOutPrecision", lf.lfOutPrecision, false},
                           {"lfClipPrecision", lf.lfClipPrecision, false},
                           {"lfQuality", lf.lfQuality, false},
                           {"lfPitchAndFamily", lf.lfPitchAndFamily, false}};
            for (const auto &m : members) {
                if (m.value != 0) {
                    g.fmt("   lpLogFont.%s = (%s)%d;", m.name, m.shorts ? "short" : "BYTE", m.value);
                    g.nl();
                }
            }
            // A face name may fill its array without a terminator, so its length is measured
            // within the array and passed to lit.
            const size_t face = strnlen(lf.lfFaceName, sizeof lf.lfFaceName);
            if (face > 0) {
                g.put("   u4ncpy(lpLogFont.lfFaceName,");
                g.lit(lf.lfFaceName, face);
                g.put(",32);");
                g.nl();
            }
            g.fmt("   %s = style4create(report,", svar);
            g.lit(style->name, strnlen(style->name, sizeof style->name));
            g.put(",&lpLogFont);");
            g.nl();
            g.fmt("   %s->iptsize = %d;", svar, style->iptsize);
            g.nl();
            g.put("   #ifdef S4WINDOWS");
            g.nl();
            // Red is in the low byte: a color of 0xFF8040 is written as RGB(64,128,255).
            g.fmt("   %s->color = RGB(%u,%u,%u);", svar, static_cast<unsigned>(style->color & 0xff),
                  static_cast<unsigned>((style->color >> 8) & 0xff), static_cast<unsigned>((style->color >> 16) & 0xff));
            g.nl();
            g.put("   #endif");
            g.nl();
            g.nl();
            if (g.mode == 2) {
                // Belongs to the #ifdef written at the top of the style, since the inner one
                // around the color has just been closed.
                g.put("   #else");
                g.nl();
            }
        }
        if (g.mode != 1) {
            // A null pointer or a negative length counts as 0, so the length written always agrees
            // with the number of escapes in the literal.
            const int16_t before = style->codes_before != nullptr && style->codes_before_len > 0 ? style->codes_before_len : 0;
            const int16_t after = style->codes_after != nullptr && style->codes_after_len > 0 ? style->codes_after_len : 0;
            g.fmt("   %s = style4create(report,", svar);
            g.lit(style->name, strnlen(style->name, sizeof style->name));
            g.put(",");
            g.codes(style->codes_before, before);
            g.fmt(",%d,", before);
            g.codes(style->codes_after, after);
            g.fmt(",%d);", after);
            g.nl();
            if (g.mode == 2) {
                g.put("   #endif");
                g.nl();
            }
        }
        // The first style becomes the default as soon as it exists; a different selected style
        // replaces it after the loop, when all style variables are set.
        if (first) {
            g.fmt("   style4default_set(report,%s);", svar);
            g.nl();
            first = false;
        }
    }
    // A default other than the first style.
    void *selected = g.report->styles.selected;
    if (selected != nullptr && selected != l4first(&g.report->styles)) {
        // A selected style that is not in the list has no variable, and the first style then stays
        // the default.
        if (const char *svar = g.find(selected, nullptr, 's')) {
            g.fmt("   style4default_set(report,%s);", svar);
            g.nl();
        }
    }
    g.nl();
}

// The statements of one area's objects. `created` is the number of groups
// whose variables are set at this point; a display-once line for a later
// group is written after the groups.
void object_statements(gen &g, OBJECTS4 *area, const char *area_expr, int32_t created)
{
    REPORT4 *r = g.report;
    for (void *p = l4first(&area->list); p != nullptr; p = l4next(&area->list, p)) {
        auto *t = static_cast<TEXT4 *>(p);
        // The longest name, "texttotal" with a ten-digit number, takes 20 bytes with its
        // terminator.
        char var[24];
        const int x = t->obj.x, y = t->obj.y;
        switch (t->obj.object_type) {
        case obj4expr:
            snprintf(var, sizeof var, "textexpr%d", static_cast<int>(g.made_expr++));
            g.fmt("   %s = text4expr(&%s,%d,%d,", var, area_expr, x, y);
            g.lit(t->expr != nullptr ? expr4source(t->expr) : "");
            g.put(");");
            break;
        case obj4label:
            snprintf(var, sizeof var, "label%d", static_cast<int>(g.made_label++));
            g.fmt("   %s = text4label(&%s,%d,%d,", var, area_expr, x, y);
            g.lit(t->ptr);
            g.put(");");
            break;
        case obj4total: {
            snprintf(var, sizeof var, "texttotal%d", static_cast<int>(g.made_total++));
            // The total's calculation is looked up by pointer. A text without a total, or one
            // whose calculation has no name entry, is written with NULL.
            const char *cvar = t->total != nullptr ? g.find(t->total->calc_ptr, nullptr, 'c') : nullptr;
            g.fmt("   %s = text4total(&%s,%d,%d,%s );", var, area_expr, x, y, cvar != nullptr ? cvar : "NULL");
            break;
        }
        default:
            continue;  // a field object gives no lines
        }
        g.nl();
        // text4display_once leaves the status at 2 (3 without a group); any
        // other status is set after it.
        const int32_t k = t->reset_group != nullptr ? group_number(r, t->reset_group) : -1;
        // -1 means that no status line is needed. With a group and status 2, or no group and
        // status 3, nothing is written; status 1 differs from both and gives a line.
        const int16_t status = t->obj.display_status != (k >= 0 ? 2 : 3) ? t->obj.display_status : -1;
        // The fixed areas pass 0, so even group0 is deferred there. The areas of group1 pass 2:
        // group0 and group1 are named at once, while group2 waits. The status waits too, because
        // text4display_once would overwrite it.
        if (k >= created) {
            g.defer(var, k, status);
        } else {
            if (k >= 0) {
                g.fmt("   text4display_once(%s,group%d);", var, static_cast<int>(k));
                g.nl();
            }
            if (status >= 0) {
                g.fmt("   %s->obj.display_status = %d;", var, status);
                g.nl();
            }
        }
        if (t->date_format != nullptr) {
            g.fmt("   text4date_format(%s,", var);
            g.lit(t->date_format);
            g.put(");");
            g.nl();
        }
        if (t->alignment != 0) {
            g.fmt("   text4alignment(%s,%s);", var, t->alignment == text4center ? "text4center" : "text4right");
            g.nl();
            g.fmt("   text4dec(%s,%d);", var, t->dec);
            g.nl();
        }
        // As with the other settings here, a line is written only when the value differs from the
        // one that needs none, which for this member is 1.
        if (t->display_zero != 1) {
            g.fmt("   text4display_zero(%s,%d);", var, t->display_zero);
            g.nl();
        }
        if (t->len_max != 0) {
            g.fmt("   text4len_max(%s,%d);", var, t->len_max);
            g.nl();
        }
        if (t->use_brackets != 0) {
            g.fmt("   text4use_brackets(%s,%d);", var, t->use_brackets);
            g.nl();
        }
        g.fmt("   text4width(%s,%d);", var, t->len);
        g.nl();
        if (t->numeric_type != 0) {
            g.fmt("   text4numeric(%s,%s);", var,
                  t->numeric_type == text4exponent ? "text4exponent"
                  : t->numeric_type == text4dollar ? "text4dollar"
                                                   : "text4percent");
            g.nl();
        }
        if (t->style != nullptr) {
            // A style that is not in the report's list has no variable, so the object gets no
            // text4style line.
            if (const char *svar = g.find(t->style, nullptr, 's')) {
                g.fmt("   text4style(%s,%s);", var, svar);
                g.nl();
            }
        }
        if (t->obj.w != 0) {
            g.fmt("   %s->obj.w = %d;", var, t->obj.w);
            g.nl();
        }
    }
}

// No group variable is set yet at this point, hence the 0 passed as the number of groups. An area
// without height is left out together with its objects.
void fixed_areas(gen &g)
{
    REPORT4 *r = g.report;
    if (r->page_header.height > 0) {
        g.fmt("   objects4height(&report->page_header,%d);", r->page_header.height);
        g.nl();
        object_statements(g, &r->page_header, "report->page_header", 0);
    }
    if (r->page_footer.height > 0) {
        g.fmt("   objects4height(&report->page_footer,%d);", r->page_footer.height);
        g.nl();
        object_statements(g, &r->page_footer, "report->page_footer", 0);
    }
    if (r->title.height > 0) {
        g.nl();
        g.fmt("   objects4height(&report->title,%d);\n", r->title.height);
        object_statements(g, &r->title, "report->title", 0);
    }
    // Unlike the other three areas, the summary is written whatever its height.
    g.fmt("   objects4height(&report->summary,%d);", r->summary.height);
    g.nl();
    object_statements(g, &r->summary, "report->summary", 0);
    g.nl();
    g.nl();
}

// Creates the groups in list order, which is what makes groupN the group that group_number calls
// N.
void group_statements(gen &g)
{
    REPORT4 *r = g.report;
    int32_t k = 0;
    for (void *p = l4first(&r->groups); p != nullptr; p = l4next(&r->groups, p), k++) {
        auto *group = static_cast<GROUP4 *>(p);
        const int n = static_cast<int>(k);
        g.nl();
        g.fmt("   group%d = group4create(report);", n);
        g.nl();
        // The label names the group in a saved report; a new group's is " ".
        const size_t label = strnlen(group->label, sizeof group->label);
        if (!(label == 1 && group->label[0] == ' ')) {
            g.fmt("   group4name_set(group%d,", n);
            g.lit(group->label, label);
            g.put(");");
            g.nl();
        }
        if (group->expr != nullptr) {
            g.fmt("   group4expr(group%d,", n);
            g.lit(expr4source(group->expr));
            g.put(");");
            g.nl();
        }
        const struct {
            const char *name;
            int16_t     value;
        } flags[] = {{"swap_header", group->swap_header},
                     {"repeat_header", group->repeat_header},
                     {"swap_footer", group->swap_footer},
                     {"reset_page", group->reset_page}};
        for (const auto &f : flags) {
            if (f.value != 0) {
                g.fmt("group%d->%s = %d;", n, f.name, f.value);
                g.nl();
            }
        }
        g.nl();
        char area[40];
        if (group->header.height > 0) {
            g.fmt("   objects4height(&group%d->header,%d);", n, group->header.height);
            g.nl();
            snprintf(area, sizeof area, "group%d->header", n);
            // The group's own variable was assigned above, so it counts as created: for k = 0 one
            // group is usable.
            object_statements(g, &group->header, area, k + 1);
        } else if (group->header.height == 0) {
            // A new group's header has a height of its own.
            g.fmt("   objects4height(&group%d->header,0);", n);
            g.nl();
        }
        if (group->footer.height > 0) {
            g.fmt("   objects4height(&group%d->footer,%d);", n, group->footer.height);
            g.nl();
            snprintf(area, sizeof area, "group%d->footer", n);
            object_statements(g, &group->footer, area, k + 1);
        }
        g.nl();
    }
}

// Runs after group_statements because these lines name group variables, and a total or a text may
// refer to a group created later than itself.
void reset_levels(gen &g, RELATE4 *root)
{
    each_calc(g.vesk, [&](EXPR4CALC *calc) {
        // A calculation that calc_statements left out has a null variable and must not be passed
        // to total4reset_level.
        if (calc->total == nullptr || calc_data(g, root, calc) == nullptr)
            return;
        int32_t k = 0;
        for (void *p = l4first(&g.report->groups); p != nullptr; p = l4next(&g.report->groups, p), k++) {
            // A total whose reset level is none of the report's groups matches nothing here and
            // gets no line.
            if (calc->total->reset_level == p) {
                g.fmt("   total4reset_level(%s,group%d);", g.find(calc, nullptr, 'c'), static_cast<int>(k));
                g.nl();
            }
        }
    });
    for (int32_t i = 0; i < g.n_deferred; i++) {
        const deferred_once &d = g.deferred[i];
        g.fmt("   text4display_once(%s,group%d);", d.var, static_cast<int>(d.group));
        g.nl();
        // Written after text4display_once, which sets a status of its own.
        if (d.status >= 0) {
            g.fmt("   %s->obj.display_status = %d;", d.var, d.status);
            g.nl();
        }
    }
}

// Mode 0 sends the report to the screen at its own page size and keeps its use_styles. The Windows
// modes keep the screen or printer choice and switch styles on.
void output_statements(gen &g)
{
    REPORT4 *r = g.report;
    if (g.mode == 0) {
        g.fmt("   report4page_size(report,%d,%d);", r->swidth, r->sheight);
        g.nl();
        g.fmt("   report4output(report,1,NULL,%d);", r->use_styles);
        g.nl();
    } else if (r->printer_name != nullptr) {
        g.fmt("   report4output(report,%d,", r->to_screen);
        g.lit(r->printer_name);
        g.put(",1);");
        g.nl();
    } else {
        g.fmt("   report4output(report,%d,NULL,1);", r->to_screen);
        g.nl();
    }
}

// Fixes the order of the generated statements: relation, report, calculations, styles, areas,
// groups, resets, output. Each part uses variables assigned by the parts before it.
void write_program(gen &g, RELATE4 *root)
{
    REPORT4 *r = g.report;
    g.put("#include \"d4all.h\"");
    g.nl();
    g.nl();
    g.fmt("REPORT4 *%s( VESK4 *vesk, int open_files )", g.func);
    g.nl();
    g.put("{");
    g.nl();
    declarations(g, root);
    relation_statements(g, root);
    g.nl();
    g.fmt("   report = report4init(rel%s);", g.find(root, nullptr, 'd'));
    g.nl();
    g.nl();
    g.fmt("   report->margin_top = %d;", r->margin_top);
    g.nl();
    g.fmt("   report->margin_bottom = %d;", r->margin_bottom);
    g.nl();
    g.fmt("   report->margin_left = %d;", r->margin_left);
    g.nl();
    g.fmt("   report->margin_right = %d;", r->margin_right);
    g.nl();
    g.fmt("   report->report_width = %d;", r->report_width);
    g.nl();
    // The symbols go through chr because one of them may be a quote, a backslash or NUL.
    if (r->decimal_point != '.' || r->thousand_separator != ',') {
        g.put("   report4symbols_numeric(report,");
        g.chr(r->thousand_separator);
        g.put(",");
        g.chr(r->decimal_point);
        g.put(");");
        g.nl();
    }
    if (r->currency_sym != '$') {
        g.put("   report4currency(report,");
        g.chr(r->currency_sym);
        g.put(");");
        g.nl();
    }
    g.fmt("   report->leading_zero = %d;", r->leading_zero ? 1 : 0);
    g.nl();
    // The layout editor's settings and the output handle, where they are
    // not those of a new report.
    const struct {
        const char *name;
        int16_t     value, initial;
    } settings[] = {{"hide_info", r->hide_info, 0},
                    {"units", r->units, units4points},
                    {"sensitivity_x", r->sensitivity_x, 0},
                    {"sensitivity_y", r->sensitivity_y, 0},
                    {"sensitivity_adjust", r->sensitivity_adjust, 0},
                    {"output_handle", r->output_handle, 1}};
    for (const auto &s : settings) {
        if (s.value != s.initial) {
            g.fmt("   report->%s = %d;", s.name, s.value);
            g.nl();
        }
    }
    g.nl();
    // Calculations and styles come before the areas, whose text4total and text4style lines take
    // their variables.
    calc_statements(g, root);
    g.nl();
    style_statements(g);
    fixed_areas(g);
    group_statements(g);
    reset_levels(g, root);
    output_statements(g);
    g.nl();
    g.put("   return(report);");
    g.nl();
    g.put("}");
    g.nl();
}

}  // namespace

extern "C" {

// Returns 0 when the source is written and -1 otherwise. Names are chosen before the file is
// created, so running out of memory there leaves the disk untouched.
int16_t report4program(REPORT4 *report, const char *file_name, const char *funcname, int16_t for_wind)
{
    if (report == nullptr || file_name == nullptr || funcname == nullptr || report->relate == nullptr ||
        for_wind < 0 || for_wind > 2)
        return -1;
    VESK4 *vesk = report->vesk;
    if (vesk->error_code < 0)
        return -1;
    RELATE4 *root = report4root(report);
    gen g;
    g.report = report;
    g.vesk = vesk;
    g.mode = for_wind;
    // The function's name keeps its case; anything else becomes '_'.
    size_t at = 0;
    // At most 199 characters are kept. With the seven of "report_", which may still be put in
    // front below, and the terminator, that makes 207 of the 208 bytes.
    for (const char *p = funcname; *p != '\0' && at + 1 < sizeof g.func - 8; p++) {
        const char c = *p;
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        // A name has to begin with a letter, and anything else gets the prefix first: "2sales-x"
        // becomes "report_2sales_x".
        if (at == 0 && !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            memcpy(g.func, "report_", 7);
            at = 7;
        }
        g.func[at++] = ok ? c : '_';
    }
    // Reached only for an empty name, since any first character stores at least one byte.
    if (at == 0) {
        memcpy(g.func, "report_program", 14);
        at = 14;
    }
    g.func[at] = '\0';
    if (gen4names_refused(&g.names, g.func)) {
        // A second buffer is needed because snprintf may not read from the array it writes to.
        char with[sizeof g.func];
        snprintf(with, sizeof with, "report_%s", g.func);
        memcpy(g.func, with, sizeof with);
    }
    choose_names(g, root);
    if (g.short_of_memory || g.names.failed) {
        e4describe(vesk, err4report, "Unable to Allocate Memory", nullptr, nullptr);
        return -1;
    }

    char name[U4PATH_MAX];
    const size_t n = strnlen(file_name, sizeof name);
    // Room is needed for ".C" and the terminator: "sales" has n = 5 and takes 8 bytes. An empty
    // name is refused as well.
    if (n == 0 || n + 3 > sizeof name)
        return -1;
    memcpy(name, file_name, n + 1);
    u4name_ext(name, static_cast<int16_t>(sizeof name), "C", 0);
    FILE4 file;
    vesk->safety = 0;
    const int16_t rc = file4create(&file, vesk, name, 1);
    // Set back before the result is looked at, so that it holds on the failure path too.
    vesk->safety = 1;
    if (rc != 0) {
        // Cleared because a negative code left in `vesk` would make the next call to this function
        // return -1 at its first check.
        vesk->error_code = 0;
        return -1;
    }
    // Has to stay alive until the flush, as `seq` writes through it.
    char buffer[2048];
    file4seq_write_init(&g.seq, &file, 0, buffer, sizeof buffer);
    write_program(g, root);
    // Has to come before the close, or the text still in the buffer would be lost.
    file4seq_write_flush(&g.seq);
    file4close(&file);
    // defer can run out of memory while the source is being written. The file then exists but
    // lacks some display-once lines, and the -1 tells the caller so.
    return g.short_of_memory ? -1 : 0;
}

}  // extern "C"
