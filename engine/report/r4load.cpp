// Loading a report file. Every count, length, kind and name read from the
// file is checked before it is used: a file that does not follow the layout
// is refused with an error, never read past or trusted for an allocation.
// The data and index files it names are found (or opened) first and the
// relation rebuilt; the report follows, then its styles, groups, named
// calculations (parsed in two passes once they all exist), the group
// expressions, and every area with its objects.
#include <string.h>

#include <new>

#include "f4platform.h"
#include "r4file.h"
#include "report4int.h"
#include "u4le.h"
#include "u4path.h"

namespace {

namespace f = r4file;

// Rebuilds a report from a sequential file, with one loader object carrying the open file, the
// read position, the partly built relation and report, and lists of what was opened on the way.
// The readers run in a fixed order because each starts where the last one stopped, and later parts
// look up styles, groups, totals and tables by name in what earlier parts created. A reader
// returns false to stop the load, and report4retrieve then has cleanup undo the work. On success
// the report passes to the caller and the files stay open.
constexpr const char *k_too_long = "Internal buffer too small while retrieving report";

// Reads a signed little-endian number at a byte offset, whatever the alignment: the bytes FE FF
// give -2.
int16_t get16(const unsigned char *rec, int at)
{
    return static_cast<int16_t>(u4le16_get(rec + at));
}

// Files the loader opened itself: only these are closed when it fails.
struct opened {
    void  **items = nullptr;
    int32_t n = 0, cap = 0;
    bool add(void *p)
    {
        // The array grows 8, 16, 32 and so on. If the larger one cannot be allocated, the old
        // array and its count stay as they were, so cleanup can still close what was listed.
        if (n == cap) {
            const int32_t fresh_cap = cap == 0 ? 8 : cap * 2;
            auto **fresh = static_cast<void **>(u4alloc_large(nullptr, sizeof(void *) * static_cast<size_t>(fresh_cap)));
            if (fresh == nullptr)
                return false;
            if (n > 0)
                memcpy(fresh, items, sizeof(void *) * static_cast<size_t>(n));
            u4free(items);
            items = fresh;
            cap = fresh_cap;
        }
        items[n++] = p;
        return true;
    }
    bool has(const void *p) const
    {
        for (int32_t i = 0; i < n; i++)
            if (items[i] == p)
                return true;
        return false;
    }
    // Frees the list only, not the files it names. After a successful load those files must stay
    // open for the report.
    ~opened() { u4free(items); }
};

// A calculation read from the file with the source text it is parsed from.
struct calc_entry {
    // Becomes null when the calculation is dropped, which makes the next parsing pass skip the
    // entry.
    EXPR4CALC *calc;
    // Owned by the entry. The first parsing pass frees it and sets it to null, and report4retrieve
    // frees what is left after a load that stopped earlier.
    char      *text;
};

// The state of one load, shared by all the readers. Its root and report pointers mean ownership:
// cleanup frees whatever they still hold, so they are set to null once the finished report is
// handed over.
struct loader {
    VESK4        *vesk;
    // Zero accepts only files that are already open, a positive value uses an open data file or
    // else opens it, and a negative value opens the data file without looking for an open one.
    int16_t       open_files;
    const char   *file_name;
    char          folder[U4PATH_MAX];  // the report file's folder, "" for the current one
    FILE4         file;
    bool          file_open = false;
    FILE4SEQ_READ seq;
    char          buffer[2048];
    RELATE4      *root = nullptr;
    REPORT4      *report = nullptr;
    opened        data_opened;
    opened        index_opened;
    opened        data_used;           // the data file of every node so far
    calc_entry   *calcs = nullptr;
    int32_t       n_calcs = 0;
    char        **group_text = nullptr;
    int32_t       n_groups = 0;

    // Succeeds only when all n bytes arrive and no failure is recorded. It reads nothing while the
    // error code is negative, so a code that is meant to be ignored has to be cleared before the
    // next read.
    bool bytes(void *p, size_t n)
    {
        if (vesk->error_code < 0)
            return false;
        return file4seq_read(&seq, p, static_cast<uint16_t>(n)) == n && vesk->error_code >= 0;
    }
    bool i16(int16_t *v)
    {
        unsigned char b[2];
        if (!bytes(b, 2))
            return false;
        *v = static_cast<int16_t>(u4le16_get(b));
        return true;
    }
    // A string item of at most `limit` bytes into buf (limit + 1 bytes);
    // the byte after the text is read and replaced by a NUL.
    bool str(char *buf, int16_t limit)
    {
        int16_t len;
        if (!i16(&len))
            return false;
        // The length comes from the file, so it is checked before it sizes the read into buf. With
        // a limit of 10, a length of 10 reads 11 bytes and fills the buffer exactly.
        if (len < 0 || len > limit) {
            e4describe(vesk, err4result, k_too_long, nullptr, nullptr);
            return false;
        }
        if (!bytes(buf, static_cast<size_t>(len) + 1))
            return false;
        buf[len] = '\0';
        return true;
    }
    // A code item: its own length (0 ... 511) decides; a new buffer of
    // length + 1 bytes, zero-filled, holds the codes.
    bool codes(char **out, int16_t *out_len)
    {
        int16_t len;
        if (!i16(&len))
            return false;
        if (len < 0 || len > f::long_limit) {
            e4describe(vesk, err4result, k_too_long, nullptr, nullptr);
            return false;
        }
        // The whole item is read into a local buffer before any allocation, so the file position
        // is past it even when the copy cannot be made and the next read still starts in the right
        // place.
        char buf[f::long_limit + 1];
        if (!bytes(buf, static_cast<size_t>(len) + 1))
            return false;
        *out = nullptr;
        *out_len = 0;
        if (len == 0)
            return true;
        char *copy = static_cast<char *>(u4alloc(len + 1));
        if (copy == nullptr)
            return true;  // the style goes without these codes
        memcpy(copy, buf, static_cast<size_t>(len));
        *out = copy;
        *out_len = len;
        return true;
    }
    // Adds the general message only when no failure is recorded yet, so a more exact error from a
    // lower reader is kept.
    void fail_read(const char *what)
    {
        if (vesk->error_code >= 0)
            e4describe(vesk, err4report, what, nullptr, nullptr);
    }
};

// A name from the file as this system spells it: '\' becomes '/', a drive
// letter is dropped.
void normalise(char *name)
{
    // The two parts overlap, hence memmove. C:\DATA\A.DBF ends up as /DATA/A.DBF, and C:A.DBF as
    // A.DBF.
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':')
        memmove(name, name + 2, strlen(name + 2) + 1);
    for (char *p = name; *p != '\0'; p++)
        if (*p == '\\')
            *p = '/';
}

// Returns a pointer into name, not a copy. A name without a separator comes back whole, and one
// that ends in a separator gives an empty string.
const char *base_name(const char *name)
{
    const char *base = name;
    for (const char *p = name; *p != '\0'; p++)
        if (*p == '/' || *p == '\\' || *p == ':')
            base = p + 1;
    return base;
}

// Where a stored file name is found: as stored (relative to the current
// directory), else by its base name in the report file's folder (case-
// insensitively in both places). Falls back to the name as stored.
void resolve(const loader &l, const char *stored, char *out, size_t out_len)
{
    const size_t n = strnlen(stored, out_len - 1);
    memcpy(out, stored, n);
    out[n] = '\0';
    normalise(out);
    if (f4p_exists(out) || l.folder[0] == '\0')
        return;
    char other[U4PATH_MAX];
    other[0] = '\0';
    // The folder keeps its final '/', so the base name can follow directly. With the folder reps/,
    // a stored C:\DATA\A.DBF is tried as /DATA/A.DBF and then as reps/A.DBF.
    u4ncat(other, l.folder, sizeof other);
    u4ncat(other, base_name(out), sizeof other);
    if (f4p_exists(other)) {
        memcpy(out, other, strnlen(other, out_len - 1));
        out[strnlen(other, out_len - 1)] = '\0';
    }
}

// The alias a data file of this name is open under: the base name without
// its extension.
void alias_of(const char *name, char *alias, size_t alias_len)
{
    const char *base = base_name(name);
    size_t n = 0;
    // Stops at the first dot, not the last: /data/cust.dbf gives cust, and a.b.dbf gives a. An
    // alias too long for the buffer is cut.
    while (base[n] != '\0' && base[n] != '.' && n + 1 < alias_len)
        n++;
    memcpy(alias, base, n);
    alias[n] = '\0';
}

// Reads one node per turn, parents before their children. For each node come the file name, a
// fixed record, the index names, an optional tag name, the master expression for every node but
// the first, and a step that tells where the next node hangs.
bool read_relation(loader &l)
{
    VESK4 *vesk = l.vesk;
    RELATE4 *master = nullptr;
    for (;;) {
        char stored[f::short_limit + 1];
        if (!l.str(stored, f::short_limit)) {
            l.fail_read("Unable to Retrieve Relation Information");
            return false;
        }
        char name[U4PATH_MAX];
        resolve(l, stored, name, sizeof name);
        DATA4 *data = nullptr;
        if (l.open_files >= 0) {
            char alias[U4PATH_MAX];
            alias_of(name, alias, sizeof alias);
            data = d4data(vesk, alias);
            if (data == nullptr && l.open_files == 0) {
                e4describe(vesk, err4result, "Could not locate File:", stored, nullptr);
                return false;
            }
        }
        if (data == nullptr) {
            data = d4open(vesk, name);
            if (data == nullptr) {
                vesk->error_code = 0;
                e4describe(vesk, err4report, "Unable to Open Data File", stored, nullptr);
                return false;
            }
            // The file is listed as soon as it is open, so any later failure closes it. If it
            // cannot be listed, cleanup would not know of it, so it is closed here.
            if (!l.data_opened.add(data)) {
                d4close(data);
                return false;
            }
        }
        // One table serves one node: a relation that names a file twice
        // cannot position both nodes.
        if (l.data_used.has(data)) {
            e4describe(vesk, err4report, "Unable to Open Data File", stored, "(named twice in the relation)");
            return false;
        }
        if (!l.data_used.add(data))
            return false;

        unsigned char rec[f::relate::size];
        int16_t n_index;
        if (!l.bytes(rec, sizeof rec) || !l.i16(&n_index) || n_index < 0) {
            l.fail_read("Unable to Retrieve Relation Information");
            return false;
        }
        char last_index[f::short_limit + 1];
        last_index[0] = '\0';
        for (int16_t i = 0; i < n_index; i++) {
            char stored_index[f::short_limit + 1];
            if (!l.str(stored_index, f::short_limit)) {
                l.fail_read("Unable to Retrieve Relation Information");
                return false;
            }
            // Kept only for the message about a missing tag, which names the last index read.
            memcpy(last_index, stored_index, sizeof last_index);
            char index_name[U4PATH_MAX];
            resolve(l, stored_index, index_name, sizeof index_name);
            // The index may already be open under the resolved name or under the name as stored,
            // so both are tried before it is opened.
            if (d4index(data, index_name) != nullptr || d4index(data, stored_index) != nullptr)
                continue;
            if (l.open_files == 0) {
                e4describe(vesk, err4result, "Could not locate File:", stored_index, nullptr);
                return false;
            }
            INDEX4 *index = i4open(data, index_name);
            if (index == nullptr) {
                vesk->error_code = 0;
                e4describe(vesk, err4report, "Index File Not Found", stored_index, nullptr);
                return false;
            }
            // Only an index added to a data file that was open before the load is listed. For a
            // data file the loader opened itself, cleanup calls just d4close.
            if (!l.data_opened.has(data) && !l.index_opened.add(index)) {
                i4close(index);
                return false;
            }
        }
        TAG4 *tag = nullptr;
        // The stored value serves only as a flag: when it is not zero, a tag name follows in the
        // file. The same holds for the total, reset group and date format values in later records.
        if (u4le32_get(rec + f::relate::data_tag) != 0) {
            char tag_name[f::short_limit + 1];
            if (!l.str(tag_name, f::short_limit)) {
                l.fail_read("Unable to Retrieve Relation Information");
                return false;
            }
            tag = d4tag(data, tag_name);
            if (tag == nullptr) {
                vesk->error_code = 0;
                e4describe(vesk, err4result, "Tag expression is missing.", last_index[0] ? last_index : nullptr,
                           tag_name);
                return false;
            }
        }
        RELATE4 *node;
        // The first node becomes the root. It has no master, so the file holds no master
        // expression for it and none is read.
        if (l.root == nullptr) {
            node = relate4init(data);
            if (node == nullptr)
                return false;
            l.root = node;
            node->data_tag = tag;
            d4tag_select(data, tag);
        } else {
            char master_expr[f::short_limit + 1];
            if (!l.str(master_expr, f::short_limit)) {
                l.fail_read("Unable to Retrieve Relation Information");
                return false;
            }
            node = relate4create_slave(master, data, master_expr, tag);
            if (node == nullptr) {
                if (vesk->error_code >= 0)
                    e4describe(vesk, err4relate, "Unable to Retrieve Relation Information", master_expr, nullptr);
                return false;
            }
        }
        // Kinds outside their tables fall back to the defaults; a match
        // length is never longer than the key.
        const int16_t action = get16(rec, f::relate::error_action);
        node->error_action = action >= relate4blank && action <= relate4terminate ? action : relate4blank;
        const int16_t type = get16(rec, f::relate::relation_type);
        node->relation_type = type >= relate4exact && type <= relate4approx ? type : relate4exact;
        const int16_t match = get16(rec, f::relate::match_len);
        // The root has no master expression and takes the stored length as it is. For a slave, a
        // length that relate4match_len refuses is replaced by asking for -1.
        if (node->master_expr == nullptr)
            node->match_len = match;
        else if (relate4match_len(node, match) < 0)
            relate4match_len(node, -1);
        // A code left by the settings above must not end the load, since the next read would
        // refuse to run while it is negative.
        vesk->error_code = 0;

        int16_t step;
        // A step of 2 ends the relation, and so does a step that cannot be read.
        if (!l.i16(&step) || step == 2) {
            vesk->error_code = 0;
            return true;
        }
        master = node;
        // A step of 1 skips the loop, so the next node becomes a child of this one. A step of 0
        // climbs once and makes it a sibling, and -1 climbs twice and makes it a sibling of this
        // node's master. Climbing past the root is refused.
        for (int32_t code = step; code <= 0; code++) {
            master = master->master;
            if (master == nullptr) {
                e4describe(vesk, err4report, "Unable to Retrieve Relation Information", "(a step leaves the tree)",
                           nullptr);
                return false;
            }
        }
    }
}

bool read_styles(loader &l, const unsigned char *rec)
{
    VESK4 *vesk = l.vesk;
    const int16_t n = get16(rec, f::report::styles_n);
    if (n < 0) {
        l.fail_read("Unable to Retrieve Style Information");
        return false;
    }
    for (int16_t i = 0; i < n; i++) {
        unsigned char s[f::style::size];
        if (!l.bytes(s, sizeof s)) {
            l.fail_read("Unable to Retrieve Style Information");
            return false;
        }
        char name[f::style::name_len];
        memcpy(name, s + f::style::name, sizeof name);
        // The name fills a fixed field that may hold no NUL, so the last byte is forced to one
        // before the name is used as a string. The face name below gets the same treatment.
        name[sizeof name - 1] = '\0';
        LOGFONT4 lf;
        memset(&lf, 0, sizeof lf);
        lf.lfHeight = get16(s, f::style::lf_height);
        lf.lfWidth = get16(s, f::style::lf_width);
        lf.lfEscapement = get16(s, f::style::lf_escapement);
        lf.lfOrientation = get16(s, f::style::lf_orientation);
        lf.lfWeight = get16(s, f::style::lf_weight);
        lf.lfItalic = s[f::style::lf_italic];
        lf.lfUnderline = s[f::style::lf_underline];
        lf.lfStrikeOut = s[f::style::lf_strike_out];
        lf.lfCharSet = s[f::style::lf_char_set];
        lf.lfOutPrecision = s[f::style::lf_out_precision];
        lf.lfClipPrecision = s[f::style::lf_clip_precision];
        lf.lfQuality = s[f::style::lf_quality];
        lf.lfPitchAndFamily = s[f::style::lf_pitch_and_family];
        memcpy(lf.lfFaceName, s + f::style::lf_face_name, sizeof lf.lfFaceName);
        lf.lfFaceName[sizeof lf.lfFaceName - 1] = '\0';
        STYLE4 *style = style4create(l.report, name, &lf);
        if (style == nullptr)
            return false;
        style->color = u4le32_get(s + f::style::color);
        style->iptsize = get16(s, f::style::iptsize);
        // The length in the record only tells whether a code item follows. The item carries its
        // own length, and that is the one codes checks and uses.
        if (get16(s, f::style::codes_before_len) > 0 &&
            !l.codes(&style->codes_before, &style->codes_before_len)) {
            l.fail_read("Unable to Retrieve Style Information");
            return false;
        }
        if (get16(s, f::style::codes_after_len) > 0 && !l.codes(&style->codes_after, &style->codes_after_len)) {
            l.fail_read("Unable to Retrieve Style Information");
            return false;
        }
    }
    // After the last style comes the name of the selected one. A name that matches no style leaves
    // none selected and does not fail the load.
    char def[f::long_limit + 1];
    if (!l.str(def, f::long_limit)) {
        l.fail_read("Unable to Retrieve Style Information");
        return false;
    }
    if (STYLE4 *style = style4lookup(l.report, def))
        l.report->styles.selected = style;
    else
        l.report->styles.selected = nullptr;
    (void)vesk;
    return true;
}

// Copies the settings out of the report record, which is read once and also supplies the style and
// group counts. The output handle is set to a fixed value, not taken from the file.
void take_settings(REPORT4 *r, const unsigned char *rec)
{
    report4display(r, get16(rec, f::report::to_screen));
    r->leading_zero = static_cast<char>(rec[f::report::leading_zero]);
    r->hide_info = get16(rec, f::report::hide_info);
    r->units = get16(rec, f::report::units);
    r->sensitivity_x = get16(rec, f::report::sensitivity_x);
    r->sensitivity_y = get16(rec, f::report::sensitivity_y);
    r->sensitivity_adjust = get16(rec, f::report::sensitivity_adjust);
    r->margin_top = get16(rec, f::report::margin_top);
    r->margin_bottom = get16(rec, f::report::margin_bottom);
    r->margin_left = get16(rec, f::report::margin_left);
    r->report_width = get16(rec, f::report::report_width);
    r->margin_right = get16(rec, f::report::margin_right);
    r->decimal_point = static_cast<char>(rec[f::report::decimal_point]);
    r->thousand_separator = static_cast<char>(rec[f::report::thousand_separator]);
    r->currency_sym = static_cast<char>(rec[f::report::currency_sym]);
    r->use_styles = get16(rec, f::report::use_styles);
    r->swidth = get16(rec, f::report::swidth);
    r->sheight = get16(rec, f::report::sheight);
    r->output_handle = 1;
}

// Creates the groups in file order, which gives them their positions. Their expression texts are
// only kept here, because they may name calculations that are read later.
bool read_groups(loader &l, const unsigned char *rec)
{
    const int16_t n = get16(rec, f::report::groups_n);
    if (n < 0) {
        l.fail_read("Unable to Retrieve Group Information");
        return false;
    }
    // One slot more than the count, so a report without groups still asks for a block that is not
    // empty and a null result can only mean failure.
    l.group_text = static_cast<char **>(u4alloc_large(l.vesk, sizeof(char *) * (static_cast<size_t>(n) + 1)));
    if (l.group_text == nullptr)
        return false;
    for (int16_t i = 0; i < n; i++) {
        GROUP4 *g = group4create(l.report);
        if (g == nullptr)
            return false;
        unsigned char grec[f::group::size];
        if (!l.bytes(grec, sizeof grec)) {
            l.fail_read("Unable to Retrieve Group Information");
            return false;
        }
        memcpy(g->label, grec + f::group::label, sizeof g->label);
        g->label[sizeof g->label - 1] = '\0';
        // The area offsets are relative to an area record, and the group record holds one for the
        // header and one for the footer, so the two offsets are added.
        g->header.height = get16(grec, f::group::header + f::area::height);
        g->footer.height = get16(grec, f::group::footer + f::area::height);
        g->reset_page = get16(grec, f::group::reset_page);
        g->swap_footer = get16(grec, f::group::swap_footer);
        g->repeat_header = get16(grec, f::group::repeat_header);
        g->swap_header = get16(grec, f::group::swap_header);
        char text[f::long_limit + 1];
        if (!l.str(text, f::long_limit)) {
            l.fail_read("Unable to Retrieve Group Information");
            return false;
        }
        // Counted before the copy is made, so the final clean-up in report4retrieve visits this
        // slot too, and visits none that the loop did not reach.
        l.n_groups = i + 1;
        if (text[0] != '\0' && (l.group_text[i] = report4dup(l.vesk, text, strlen(text))) == nullptr)
            return false;
    }
    return true;
}

// Creates every calculation under its name before any real text is parsed, so an expression may
// refer to one that comes later in the file. Groups must already exist, because a total looks up
// its reset group by label.
bool read_calcs(loader &l)
{
    VESK4 *vesk = l.vesk;
    DATA4 *data = report4data(l.report);
    int16_t n;
    if (!l.i16(&n) || n < 0) {
        l.fail_read("Unable to Retrieve Calculation Information");
        return false;
    }
    l.calcs = static_cast<calc_entry *>(u4alloc_large(vesk, sizeof(calc_entry) * (static_cast<size_t>(n) + 1)));
    if (l.calcs == nullptr)
        return false;
    for (int16_t i = 0; i < n; i++) {
        unsigned char crec[f::calc::size];
        if (!l.bytes(crec, sizeof crec)) {
            l.fail_read("Unable to Retrieve Calculation Information");
            return false;
        }
        char name[f::calc::name_len];
        memcpy(name, crec + f::calc::name, sizeof name);
        name[sizeof name - 1] = '\0';
        // Each calculation holds a placeholder of its own until its text is
        // parsed, once every calculation exists.
        EXPR4 *placeholder = expr4parse(data, "1");
        if (placeholder == nullptr)
            return false;
        EXPR4CALC *calc = nullptr;
        if (u4le32_get(crec + f::calc::total) != 0) {
            unsigned char trec[f::total::size];
            if (!l.bytes(trec, sizeof trec)) {
                expr4free(placeholder);
                l.fail_read("Unable to Retrieve Total Information");
                return false;
            }
            // On success the placeholder belongs to the total's calculation, so the failure paths
            // after this point no longer free it. Until then each of them has to.
            TOTAL4 *total = total4create_total(l.report, name, placeholder, get16(trec, f::total::total_type));
            if (total == nullptr) {
                expr4free(placeholder);
                return false;
            }
            calc = total->calc_ptr;
            char label[f::short_limit + 1];
            if (!l.str(label, f::short_limit)) {
                l.fail_read("Unable to Locate Reset Group");
                return false;
            }
            // An empty label means the total has no reset group. A label that names no group fails
            // the load.
            if (label[0] != '\0') {
                GROUP4 *g = group4lookup(l.report, label);
                if (g == nullptr) {
                    e4describe(vesk, err4report, "Group Not Found while Retrieving Report", label, nullptr);
                    return false;
                }
                total->reset_level = g;
            }
        } else {
            calc = expr4calc_create(vesk, placeholder, name);
            if (calc == nullptr) {
                expr4free(placeholder);
                return false;
            }
        }
        // The entry is counted with a null text before the text is read, so a failed read leaves
        // nothing undefined for the code that frees the texts.
        l.calcs[l.n_calcs].calc = calc;
        l.calcs[l.n_calcs].text = nullptr;
        l.n_calcs++;
        char text[f::long_limit + 1];
        if (!l.str(text, f::long_limit)) {
            l.fail_read("Unable to Retrieve Calculation Information");
            return false;
        }
        if ((l.calcs[l.n_calcs - 1].text = report4dup(vesk, text, strlen(text))) == nullptr)
            return false;
    }
    return true;
}

// Parses each calculation read from the file (from its kept text the first
// time, from its own source the second) and lets the result replace its
// expression. A calculation whose text does not parse is dropped.
bool parse_calcs(loader &l, bool second)
{
    VESK4 *vesk = l.vesk;
    DATA4 *data = report4data(l.report);
    const int16_t noted = vesk->error_code;
    for (int32_t i = 0; i < l.n_calcs; i++) {
        calc_entry &e = l.calcs[i];
        if (e.calc == nullptr)
            continue;
        char source[f::long_limit + 1];
        const char *text = e.text;
        // The first pass has already freed the kept text, so the second takes its text from the
        // expression itself, cut to the longest length the file format allows.
        if (second && e.calc->expr != nullptr) {
            const char *own = expr4source(e.calc->expr);
            const size_t n = strnlen(own, f::long_limit);
            memcpy(source, own, n);
            source[n] = '\0';
            text = source;
        }
        EXPR4 *fresh = text != nullptr && text[0] != '\0' ? expr4parse(data, text) : nullptr;
        u4free(e.text);
        e.text = nullptr;
        if (fresh == nullptr) {
            expr4calc_delete(e.calc);
            e.calc = nullptr;
            // A text that does not parse costs only its own calculation, so the error is cleared
            // if there was none at entry. Running out of memory stays recorded and makes the pass
            // fail when its code is negative.
            if (noted == 0 && vesk->error_code != err4memory)
                vesk->error_code = 0;
            continue;
        }
        // The new expression is in place before the old one is freed, so the calculation never
        // points at freed memory.
        EXPR4 *old = e.calc->expr;
        e.calc->expr = fresh;
        e.calc->cur_result_pos = 0;
        expr4free(old);
        expr4calc_massage(e.calc);
    }
    return vesk->error_code >= 0;
}

// Compares without regard to ASCII case. Both names must end together, so NAME does not match
// NAMES. Fields are numbered from 1, and null means that no field has the name.
FIELD4 *find_field(DATA4 *data, const char *name)
{
    for (int16_t j = 1; j <= d4num_fields(data); j++) {
        FIELD4 *field = d4field_j(data, j);
        const char *a = field->name;
        const char *b = name;
        while (*a != '\0' && c4ascii_upper(*a) == c4ascii_upper(*b)) {
            a++;
            b++;
        }
        if (*a == '\0' && *b == '\0')
            return field;
    }
    return nullptr;
}

// Reads one object and adds it to the area. An object whose total or field no longer exists is
// left out, but everything stored for it is still read, so the next object starts at the right
// byte.
bool read_object(loader &l, OBJECTS4 *area)
{
    VESK4 *vesk = l.vesk;
    unsigned char rec[f::text::size];
    unsigned char srec[f::style::size];
    int16_t len, dec;
    // The two numbers after the records are read only to get past them. The object's width and
    // decimals are taken from the text record.
    if (!l.bytes(rec, sizeof rec) || !l.bytes(srec, sizeof srec) || !l.i16(&len) || !l.i16(&dec)) {
        l.fail_read("Unable to Retrieve Text Object Information");
        return false;
    }
    const int16_t kind = get16(rec, f::text::object_type);
    const int16_t x = get16(rec, f::text::x);
    const int16_t y = get16(rec, f::text::y);
    char content[f::short_limit + 1];
    TEXT4 *t = nullptr;
    // The kind decides how many strings follow, one for most kinds and two for a field. An unknown
    // kind therefore cannot be skipped and ends the load.
    switch (kind) {
    case obj4expr:
    case obj4label:
    case obj4total:
        if (!l.str(content, f::short_limit)) {
            l.fail_read("Unable to Retrieve Text Object Information");
            return false;
        }
        if (kind == obj4expr)
            t = text4expr(area, x, y, content);
        else if (kind == obj4label)
            t = text4label(area, x, y, content);
        else if (TOTAL4 *total = total4lookup(l.report, content))
            t = text4total(area, x, y, total);
        break;
    case obj4field: {
        if (!l.str(content, f::short_limit)) {
            l.fail_read("Unable to Retrieve Text Object Information");
            return false;
        }
        DATA4 *data = d4data(vesk, content);
        // A table that is not open fails the load, while a field missing from an open table only
        // drops the object.
        if (data == nullptr) {
            e4describe(vesk, err4result, "Database not found", content, nullptr);
            return false;
        }
        char field_name[f::short_limit + 1];
        if (!l.str(field_name, f::short_limit)) {
            l.fail_read("Unable to Retrieve Text Object Information");
            return false;
        }
        if (FIELD4 *field = find_field(data, field_name))
            t = text4field(area, x, y, field);
        break;
    }
    default:
        l.fail_read("Unable to Retrieve Text Object Information");
        return false;
    }
    if (vesk->error_code < 0)
        return false;
    if (t != nullptr) {
        char style_name[f::style::name_len];
        memcpy(style_name, srec + f::style::name, sizeof style_name);
        style_name[sizeof style_name - 1] = '\0';
        // If the report has no style of this name, the object keeps the style it was created with.
        if (STYLE4 *style = style4lookup(l.report, style_name))
            t->style = style;
        t->alignment = get16(rec, f::text::alignment);
        t->len_max = get16(rec, f::text::len_max);
        t->obj.w = get16(rec, f::text::w);
        t->dec = get16(rec, f::text::dec);
        t->use_brackets = static_cast<char>(rec[f::text::use_brackets]);
        t->display_zero = static_cast<char>(rec[f::text::display_zero]);
        t->numeric_type = get16(rec, f::text::numeric_type);
        t->obj.display_status = get16(rec, f::text::display_status);
    }
    if (u4le32_get(rec + f::text::reset_group) != 0) {
        // The label is read even when the object was left out, and so is the date picture below.
        // Skipping them would shift every later read.
        char label[f::short_limit + 1];
        if (!l.str(label, f::short_limit)) {
            l.fail_read("Unable to Retrieve Text Object Information");
            return false;
        }
        if (t != nullptr)
            t->reset_group = group4lookup(l.report, label);
    }
    if (u4le32_get(rec + f::text::date_format) != 0) {
        char picture[f::short_limit + 1];
        if (!l.str(picture, f::short_limit)) {
            l.fail_read("Unable to Retrieve Text Object Information");
            return false;
        }
        if (t != nullptr && text4date_format(t, picture) < 0)
            return false;
    }
    return true;
}

bool read_area(loader &l, OBJECTS4 *area, const char *what, const char *label)
{
    unsigned char rec[f::area::size];
    bool ok = l.bytes(rec, sizeof rec);
    int16_t n = ok ? get16(rec, f::area::n_link) : 0;
    if (ok && n < 0)
        ok = false;
    if (ok) {
        // Replaces the height that read_groups set for a group's header or footer. For the page,
        // title and summary areas this is the first height taken from the file.
        area->height = get16(rec, f::area::height);
        for (int16_t i = 0; ok && i < n; i++)
            ok = read_object(l, area);
    }
    if (!ok) {
        // Clears the code of the inner failure, so the error reported is the one that names the
        // area and, for a group, its label.
        l.vesk->error_code = 0;
        e4describe(l.vesk, err4report, "Unable to Retrieve Objects Information", what, label);
    }
    return ok;
}

bool read_areas(loader &l)
{
    REPORT4 *r = l.report;
    for (void *p = l4first(&r->groups); p != nullptr; p = l4next(&r->groups, p)) {
        auto *g = static_cast<GROUP4 *>(p);
        if (!read_area(l, &g->header, "Header", g->label) || !read_area(l, &g->footer, "Footer", g->label))
            return false;
    }
    // The areas lie in the file in this order, after the header and footer of each group. The &&
    // chain keeps the order and stops at the first failure.
    return read_area(l, &r->page_header, "Page Header", nullptr) &&
           read_area(l, &r->page_footer, "Page Footer", nullptr) && read_area(l, &r->title, "Title Area", nullptr) &&
           read_area(l, &r->summary, "Summary Area", nullptr);
}

// Runs the readers in file order and builds the report on the relation's root. On failure it frees
// nothing itself but leaves root and report in the loader for cleanup.
bool read_report(loader &l, int16_t saved_auto_open)
{
    VESK4 *vesk = l.vesk;
    if (!read_relation(l))
        return false;
    if (l.root == nullptr)
        return false;
    l.report = report4init(l.root);
    if (l.report == nullptr)
        return false;
    // The report was created while auto_open was switched off for the load, so the caller's own
    // setting is handed over here.
    l.report->saved_auto_open = saved_auto_open;
    unsigned char rec[f::report::size];
    if (!l.bytes(rec, sizeof rec)) {
        l.fail_read("Unable to Retrieve Report Information");
        return false;
    }
    if (!read_styles(l, rec))
        return false;
    take_settings(l.report, rec);
    if (!read_groups(l, rec) || !read_calcs(l))
        return false;
    if (!parse_calcs(l, false) || !parse_calcs(l, true))
        return false;
    // Group expressions may use the calculations and totals.
    int32_t i = 0;
    for (void *p = l4first(&l.report->groups); p != nullptr && i < l.n_groups; p = l4next(&l.report->groups, p), i++) {
        // A group expression that fails to parse is given up without failing the load. The error
        // is cleared so that the areas can still be read.
        if (l.group_text[i] != nullptr && group4expr(static_cast<GROUP4 *>(p), l.group_text[i]) < 0)
            vesk->error_code = 0;
    }
    if (!read_areas(l))
        return false;
    char text[f::long_limit + 1];
    // The query, the sort expression and the report name end the file in that order. Each is tried
    // only if the one before it could be read, so a file may stop before any of them.
    if (l.str(text, f::long_limit)) {
        if (text[0] != '\0')
            relate4query_set(l.root, text);
        if (l.str(text, f::long_limit)) {
            if (text[0] != '\0')
                relate4sort_set(l.root, text);
            if (l.str(text, f::long_limit)) {
                char *copy = report4dup(vesk, text, strlen(text));
                if (copy == nullptr)
                    return false;
                u4free(l.report->report_name);
                l.report->report_name = copy;
            }
        }
    }
    // A short read at the optional end leaves no error behind.
    if (vesk->error_code > 0)
        vesk->error_code = 0;
    // Cleared before the close, so cleanup does not close the file a second time if the close
    // reports an error.
    l.file_open = false;
    if (file4close(&l.file) < 0)
        return false;
    return vesk->error_code >= 0;
}

// Undoes a failed load. Only files listed as opened by the loader are closed, so those the caller
// had open before stay open.
void cleanup(loader &l)
{
    VESK4 *vesk = l.vesk;
    e4code_save keep(vesk, e4restore::keep_failure);
    // Once a report exists it is freed through report4free, and relate4free is called only when
    // the load stopped with a bare relation.
    if (l.report != nullptr)
        report4free(l.report, 1, 0);
    else if (l.root != nullptr)
        relate4free(l.root, 0);
    l.report = nullptr;
    l.root = nullptr;
    // Indexes are closed before data files, and each list from its end, the reverse of the order
    // of opening.
    for (int32_t i = l.index_opened.n; i-- > 0;)
        i4close(static_cast<INDEX4 *>(l.index_opened.items[i]));
    for (int32_t i = l.data_opened.n; i-- > 0;)
        d4close(static_cast<DATA4 *>(l.data_opened.items[i]));
    if (l.file_open)
        file4close(&l.file);
    l.file_open = false;
}

}  // namespace

extern "C" {

// Returns the loaded report, or null. An empty or overlong name, a file that cannot be opened and
// one shorter than two bytes give null without an error message from this function.
REPORT4 *report4retrieve(VESK4 *vesk, const char *file_name, int16_t open_files)
{
    if (vesk == nullptr || file_name == nullptr || vesk->error_code < 0)
        return nullptr;
    if (vesk->num_reports != 0) {
        e4describe(vesk, err4report, "Only one report can be loaded at a time", nullptr, nullptr);
        return nullptr;
    }
    auto *l = static_cast<loader *>(u4alloc_large(vesk, sizeof(loader)));
    if (l == nullptr)
        return nullptr;
    // The object is built in raw memory, so its destructor has to be called by hand before the
    // memory is freed.
    new (l) loader{};
    l->vesk = vesk;
    l->open_files = open_files;
    l->file_name = file_name;

    char name[U4PATH_MAX];
    const size_t n = strnlen(file_name, sizeof name);
    REPORT4 *result = nullptr;
    // Five spare bytes leave room for a dot, REP and the NUL. The test also proves that the name
    // ended within the limit, so copying n + 1 bytes includes its NUL.
    if (n + 5 <= sizeof name && n > 0) {
        memcpy(name, file_name, n + 1);
        u4name_ext(name, static_cast<int16_t>(sizeof name), "REP", 0);
        memcpy(l->folder, name, strlen(name) + 1);
        normalise(l->folder);
        // Cuts after the last '/', which stays: C:\REPS\SALES.REP gives /REPS/. A bare file name
        // gives an empty folder, and resolve then tries no second place.
        char *cut = strrchr(l->folder, '/');
        if (cut != nullptr)
            cut[1] = '\0';
        else
            l->folder[0] = '\0';
        // A report file is only read: it may be a read-only file.
        const int16_t saved_read_only = vesk->read_only;
        vesk->read_only = 1;
        const int16_t opened_rc = file4open(&l->file, vesk, name, 1);
        vesk->read_only = saved_read_only;
        if (opened_rc != 0) {
            vesk->error_code = 0;
        } else {
            l->file_open = true;
            file4seq_read_init(&l->seq, &l->file, 0, l->buffer, sizeof l->buffer);
            // The two bytes are tested by bits, not for fixed values. The first needs at least one
            // bit of 0xA5, so 0x01 passes and 0x5A fails. The second needs bit 0x10, so 0x3F
            // passes and 0x0F fails.
            unsigned char sig[2];
            if (file4seq_read(&l->seq, sig, 2) != 2) {
                vesk->error_code = 0;
            } else if ((sig[0] & 0xA5) == 0 || (sig[1] & 0x10) == 0) {
                e4describe(vesk, err4result, "This file is not a Brevio report file.", nullptr, nullptr);
            } else {
                const int16_t saved_auto_open = vesk->auto_open, saved_create = vesk->create_error,
                              saved_expr = vesk->expr_error, saved_tag = vesk->tag_name_error;
                // These four settings are off only while the report is read. They are put back on
                // success and on failure alike, before cleanup runs.
                vesk->auto_open = 0;
                vesk->create_error = 0;
                vesk->expr_error = 0;
                vesk->tag_name_error = 0;
                if (read_report(*l, saved_auto_open)) {
                    result = l->report;
                    // Nulling both pointers passes ownership of the report and its relation to the
                    // caller.
                    l->report = nullptr;
                    l->root = nullptr;
                }
                vesk->auto_open = saved_auto_open;
                vesk->create_error = saved_create;
                vesk->expr_error = saved_expr;
                vesk->tag_name_error = saved_tag;
            }
        }
    }
    if (result == nullptr)
        cleanup(*l);
    // Runs after success and failure alike. Texts that were already parsed are null by now, so
    // what remains comes from a load that stopped before the first parsing pass was done.
    for (int32_t i = 0; l->calcs != nullptr && i < l->n_calcs; i++)
        u4free(l->calcs[i].text);
    u4free(l->calcs);
    for (int32_t i = 0; l->group_text != nullptr && i < l->n_groups; i++)
        u4free(l->group_text[i]);
    u4free(l->group_text);
    l->~loader();
    u4free(l);
    return result;
}

}  // extern "C"
