// q5: looks inside dBASE tables and works on them from the shell, through
// the library's public interface only.
//
//   q5 info TABLE                       header, fields, memo file, tags
//   q5 dump TABLE [options]             records as a table, CSV, JSON or JSON lines
//   q5 seek TABLE TAG KEY...            the records a key finds
//   q5 eval TABLE EXPR                  an expression's value for each record
//   q5 check | reindex | pack TABLE     the index check, rebuilding, packing
//   q5 zap TABLE --yes                  removes every record
//   q5 create TABLE --field ... [--tag ...]
//   q5 index TABLE --tag ...            adds tags to the production index
//   q5 import CSV TABLE [--schema ...]
//   q5 export TABLE OUT.csv | --sqlite OUT.db | --format sql [OUT.sql]
//
// Exit status: 0 success, 1 failure (a message on standard error names the
// file and the reason), 2 a command line that cannot be used.
#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "d4all.h"
#include "q5text.h"

#ifndef Q5_VERSION
// Fallback text for --version when the build does not define Q5_VERSION itself.
#define Q5_VERSION "unknown"
#endif

namespace q5 {
namespace {

// ------------------------------------------------------------ failures --

// A failure that ends the command with exit status 1 (or 2 for usage).
struct Failure {
    // Whole message for standard error; main puts "q5: " before it and a newline after it, so the
    // text carries neither.
    std::string what;
    int status = 1;
};

// What the engine said about its last failures, one message after another.
std::string engine_messages;

// Hook that Session installs with e4hook_message. It adds to engine_messages instead of printing,
// so the engine's explanation can later stand below q5's own sentence. A null text adds nothing.
int16_t collect_message(const char *, const char *text, uint16_t)
{
    if (text == nullptr)
        return 1;
    std::string t(text);
    std::string out;
    for (const std::string &line : split(t, '\n')) {
        // Lines ending in CR LF lose the CR here, and lines left empty are dropped. Each remaining
        // line is indented by two spaces, so "a\r\n\r\nb" becomes "  a\n  b\n".
        std::string l = line;
        while (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (!l.empty())
            out += "  " + l + "\n";
    }
    engine_messages += out;
    return 1;
}

// Ends the command by throwing; nothing after a call to it runs, which is why callers use pointers
// and values after their check without an else. Text the engine has gathered since the last
// clearing is put below the given sentence.
[[noreturn]] void fail(const std::string &what)
{
    std::string text = what;
    if (!engine_messages.empty()) {
        text += "\n" + engine_messages;
        // Each collected message ends in a newline, and main writes one of its own after the text,
        // so without this trimming the output would end in a blank line.
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
    }
    // Emptied before the throw because cmd_import catches a Failure and goes on calling the
    // engine; the messages are already part of the text by now.
    engine_messages.clear();
    throw Failure{text, 1};
}

// For arguments that cannot be used. Unlike fail(), it leaves out what the engine said, since the
// mistake is on the command line, and it gives exit status 2.
[[noreturn]] void usage(const std::string &what)
{
    throw Failure{what, 2};
}

// ------------------------------------------------------------ progress --

// A bar on standard error for long work, drawn only when standard error is
// a terminal and --quiet was not given; redrawn at most ten times a second.
class Progress {
public:
    // Whether to draw is decided once, here. A total of zero also disables the bar, which keeps
    // step() from dividing by zero.
    Progress(bool enabled, std::string label, long total)
        : enabled_(enabled && isatty(2) != 0 && total > 0), label_(std::move(label)), total_(total)
    {
    }
    // Erases the bar when a failure unwinds the stack too, so that main's message starts on an
    // empty terminal line.
    ~Progress() { finish(); }
    // Takes the absolute count done so far, not an increment. It must not exceed the total: beyond
    // it, width - filled would be negative and turn into a huge string length.
    void step(long done)
    {
        if (!enabled_)
            return;
        const auto now = std::chrono::steady_clock::now();
        // The time limit does not hold for the last step, so a run that reaches its total shows
        // 100% even when the previous drawing was a moment ago.
        if (done < total_ && now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        const int width = 30;
        // Truncates, so the bar is full only at the total: 50 of 200 gives 0.25 * 30 = 7.5, hence
        // 7 marks and 23 spaces beside 25%.
        const int filled = int(double(done) / double(total_) * width);
        std::fprintf(stderr, "\r%s [%s%s] %3d%% %ld/%ld", label_.c_str(), std::string(size_t(filled), '#').c_str(),
                     std::string(size_t(width - filled), ' ').c_str(), int(100.0 * double(done) / double(total_)),
                     done, total_);
        std::fflush(stderr);
        drawn_ = true;
    }
    // May be called more than once: drawn_ makes a second call, such as the one from the
    // destructor, do nothing. The escape sequence returns to the start of the line and erases to
    // its end.
    void finish()
    {
        if (drawn_)
            std::fprintf(stderr, "\r\033[K");
        drawn_ = false;
    }

private:
    bool enabled_;
    std::string label_;
    long total_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

// A line on standard error while one engine call does long work that
// reports no progress of its own (reindex, pack).
class Busy {
public:
    // The text is flushed because it has no newline and the engine call that follows may run for a
    // long time. It stays until the object goes out of scope, so the scope must end before a
    // summary is printed.
    Busy(bool enabled, const std::string &what) : enabled_(enabled && isatty(2) != 0)
    {
        if (enabled_) {
            std::fprintf(stderr, "%s ...", what.c_str());
            std::fflush(stderr);
        }
    }
    ~Busy()
    {
        if (enabled_)
            std::fprintf(stderr, "\r\033[K");
    }

private:
    bool enabled_;
};

// ------------------------------------------------------------- session --

// One settings object with its tables; everything is closed at the end.
struct Session {
    VESK4 vesk;
    // A reading session opens tables read-only and shared; a writing one asks for exclusive use,
    // as needed by commands that rebuild or renumber a whole table. The hook goes in first, so
    // that messages from the setup and from the first open are collected as well.
    explicit Session(bool read_only)
    {
        e4hook_message(&collect_message);
        d4init(&vesk);
        vesk.read_only = read_only ? 1 : 0;
        vesk.exclusive = read_only ? 0 : 1;
        // With these two at zero an unknown tag or field name is left to the caller; find_tag and
        // find_field turn it into a message of their own.
        vesk.tag_name_error = 0;
        vesk.field_name_error = 0;
    }
    // Tables are closed before the settings object they refer to is undone. Pointers to tables,
    // fields and tags are invalid after this, so whatever holds them has to be declared after the
    // Session or be finished with earlier. Results of closing are not looked at here, which is why
    // commands that write call d4close themselves.
    ~Session()
    {
        d4close_all(&vesk);
        d4init_undo(&vesk);
    }
    // A copy would close the same tables and undo the same settings a second time.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
};

// Returns a table owned by the session, never null; a failed open throws with the engine's reason
// attached.
DATA4 *open_table(Session &s, const std::string &name)
{
    DATA4 *d4 = d4open(&s.vesk, name.c_str());
    if (d4 == nullptr)
        fail(fmt::format("{}: cannot open the table", name));
    return d4;
}

// The header bytes as the file holds them (the language byte is not kept
// by the open table).
std::vector<unsigned char> header_bytes(DATA4 *d4)
{
    // The bytes start as zeros, so a position the read does not fill shows as 0. Callers index up
    // to 29, the language byte, and rely on the full 32 being there.
    std::vector<unsigned char> h(32, 0);
    file4read(&d4->file, 0, h.data(), 32);
    return h;
}

// Takes the first index in the table's list. Null means the table has no index open, and callers
// test for that before they rebuild, check or describe one.
INDEX4 *production_index(DATA4 *d4)
{
    return static_cast<INDEX4 *>(l4first(&d4->indexes));
}

// Collects the tags by passing the previous one back to d4tag_next, starting from null. The
// pointers belong to the open index and are not usable once it is closed, which matters in
// cmd_index.
std::vector<TAG4 *> tags_of(DATA4 *d4)
{
    std::vector<TAG4 *> out;
    for (TAG4 *t = d4tag_next(d4, nullptr); t != nullptr; t = d4tag_next(d4, t))
        out.push_back(t);
    return out;
}

// Looks a tag up by name and throws when there is none, with the names that do exist as a help to
// the user.
TAG4 *find_tag(DATA4 *d4, const std::string &table, const std::string &name)
{
    TAG4 *t = d4tag(d4, name.c_str());
    // The failed lookup may have left an error code and text in the engine. Both are reset,
    // because later engine calls work with the same error state and fail() would append the text
    // to the message built below.
    e4set(d4->vesk, 0);
    engine_messages.clear();
    if (t != nullptr)
        return t;
    std::string names;
    for (TAG4 *x : tags_of(d4))
        names += std::string(names.empty() ? "" : ", ") + t4alias(x);
    // The list being empty is what tells a table without tags from a mistyped name, so the two
    // cases give different explanations.
    fail(fmt::format("{}: no tag {} ({})", table, name, names.empty() ? "the table has no production index"
                                                                      : "its tags: " + names));
}

// Same pattern as find_tag: the engine's error state is reset whether or not the name was found,
// and an unknown field is reported in q5's own words. The result is never null.
FIELD4 *find_field(DATA4 *d4, const std::string &table, const std::string &name)
{
    FIELD4 *f = d4field(d4, name.c_str());
    e4set(d4->vesk, 0);
    engine_messages.clear();
    if (f == nullptr)
        fail(fmt::format("{}: no field {}", table, name));
    return f;
}

// Compiles a dBASE expression against the table's fields. The caller owns the result and releases
// it with expr4free; the expression reads the table's current record each time it is evaluated.
EXPR4 *parse_expression(DATA4 *d4, const std::string &table, const std::string &source)
{
    EXPR4 *e = expr4parse(d4, source.c_str());
    if (e == nullptr)
        fail(fmt::format("{}: the expression {} cannot be used", table, source));
    return e;
}

// -------------------------------------------------------------- values --

// One field value as q5 shows it.
struct Value {
    // The kind drives the later output: JSON and SQL write null, number and boolean without
    // quotes. CSV and the table format look only at the string, so a null comes out there as an
    // empty cell.
    enum Kind { null, text, number, boolean } kind = null;
    std::string s;  // UTF-8 text; a number's text; "T"/"F"
};

// Matches the whole version byte, not its bits; a value outside the list gets the default text and
// the table is still processed.
const char *version_meaning(unsigned v)
{
    switch (v) {
    case 0x02:
        return "FoxBASE";
    case 0x03:
        return "dBASE III/IV table without memo fields";
    case 0x04:
        return "dBASE 7 table";
    case 0x30:
    case 0x31:
        return "Visual FoxPro table";
    case 0x43:
    case 0x63:
        return "dBASE IV SQL system table";
    case 0x83:
        return "dBASE III table with a memo file";
    case 0x8B:
        return "dBASE IV table with a memo file";
    case 0x8E:
        return "dBASE IV table with an SQL table";
    case 0xCB:
        return "dBASE IV SQL table with a memo file";
    case 0xF5:
        return "FoxPro table with a memo file";
    default:
        return "not a version q5 knows";
    }
}

// An empty string is not a number here, so callers that allow an empty part, such as is_decimal,
// must test for it themselves. ASCII digits only, whatever the locale.
bool all_digits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A decimal number as dBASE and SQL write it: [-]digits[.digits].
bool is_decimal(std::string_view s)
{
    size_t i = 0;
    // A plus sign is accepted as well. Code that passes the text on to SQL has to remove it, as
    // sql_literal does, and infer_field refuses it.
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        ++i;
    const size_t dot = s.find('.', i);
    const std::string_view whole = s.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
    if (dot == std::string_view::npos)
        return all_digits(whole);
    const std::string_view frac = s.substr(dot + 1);
    // One side of the point may be empty but not both: "5." and "-.5" are numbers, "." is not. In
    // "1.2.3" the part after the first point is "2.3", which is not all digits, so it is refused.
    return (whole.empty() || all_digits(whole)) && (frac.empty() || all_digits(frac)) &&
           !(whole.empty() && frac.empty());
}

// Reads the field from the table's current record and turns its stored bytes into something
// printable. Every output format goes through it, so a change here shows in dump, seek and export
// alike. It does not move the record position.
Value field_value(FIELD4 *f, Encoding enc)
{
    Value v;
    const std::string_view raw(f4ptr(f), f4len(f));
    switch (f4type(f)) {
    case 'C':
        // A blank character field is an empty text, not a null; dBASE pads with spaces and has no
        // way to tell the two apart. Only trailing spaces go, since leading ones may be data.
        v.kind = Value::text;
        v.s = to_utf8(trim_right(raw), enc);
        break;
    case 'N':
    case 'F': {
        const std::string t = trim(raw);
        // An all-blank number is one that was never entered, so it stays null and does not become
        // 0.
        if (t.empty())
            break;
        // A field filled with asterisks, which stands for a number too wide for it, is not a
        // decimal. It is kept as text so dump can show it, while the SQL and SQLite exports test
        // the kind and write NULL.
        v.kind = is_decimal(t) ? Value::number : Value::text;
        v.s = t;
        break;
    }
    case 'D': {
        const std::string t = trim(raw);
        // Blank and all-zero dates both count as no date.
        if (t.empty() || t == "00000000")
            break;
        v.kind = Value::text;
        // Eight digits become the ISO form: "19991231" gives "1999-12-31". Anything else is shown
        // as stored, and the exports then recognise it with is_iso_date as not being a date.
        v.s = all_digits(t) && t.size() == 8 ? t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) : t;
        break;
    }
    case 'L': {
        // The four accepted letter pairs shrink to "T" and "F", which json_value and the exports
        // compare against. Any other byte, such as a space or a question mark, leaves the value
        // null.
        const char c = raw.empty() ? ' ' : raw[0];
        if (c == 'T' || c == 't' || c == 'Y' || c == 'y')
            v = {Value::boolean, "T"};
        else if (c == 'F' || c == 'f' || c == 'N' || c == 'n')
            v = {Value::boolean, "F"};
        break;
    }
    case 'M':
    case 'G': {
        const char *text = f4memo_str(f);
        v.kind = Value::text;
        // The length comes from f4memo_len, not from a terminating zero, so zero bytes inside a
        // memo survive; sql_literal drops them later because SQL text cannot hold them.
        v.s = to_utf8(std::string_view(text != nullptr ? text : "", f4memo_len(f)), enc);
        break;
    }
    default:
        v.kind = Value::text;
        v.s = to_utf8(trim(raw), enc);
    }
    return v;
}

// Maps a value to the matching JSON type. An ordered object is used by the callers, so keys keep
// the order of the fields.
nlohmann::ordered_json json_value(const Value &v)
{
    switch (v.kind) {
    case Value::null:
        return nullptr;
    case Value::boolean:
        return v.s == "T";
    case Value::number: {
        // Up to 18 characters without a point fit a 64-bit integer, whose largest value has 19
        // digits, so stoll cannot overflow here. Longer integers and numbers with decimals become
        // doubles and may lose their last digits.
        if (v.s.find('.') == std::string::npos && v.s.size() < 19)
            return std::stoll(v.s);
        return std::strtod(v.s.c_str(), nullptr);
    }
    default:
        return v.s;
    }
}

// -------------------------------------------------------- record walks --

enum class Deleted { hide, show, only };

// What walk() should visit. Nothing in it is owned: the caller frees the expression and the
// session closes the table. A null tag means record order, a null condition means no filter, and a
// negative limit means no limit.
struct Walk {
    DATA4 *d4 = nullptr;
    TAG4 *tag = nullptr;
    EXPR4 *where = nullptr;
    Deleted deleted = Deleted::hide;
    long limit = -1;
    bool quiet = false;
};

// Calls `each` on every record the walk selects, in tag or record order.
template <class F>
void walk(const Walk &w, const std::string &table, F &&each)
{
    DATA4 *d4 = w.d4;
    const long count = d4reccount(d4);
    if (count < 0)
        fail(fmt::format("{}: cannot read the record count", table));
    Progress bar(!w.quiet, "records", count);
    long seen = 0, shown = 0;
    // Handles the record the table stands on. True means go on, also for a record that was
    // skipped; false means the limit is reached and the loop must stop. The deletion mark is
    // tested first, so the condition is not evaluated for records that are hidden anyway.
    auto visit = [&]() -> bool {
        bar.step(++seen);
        const bool del = d4deleted(d4) != 0;
        if ((w.deleted == Deleted::hide && del) || (w.deleted == Deleted::only && !del))
            return true;
        if (w.where != nullptr) {
            const int rc = expr4true(w.where);
            // A condition that cannot be evaluated stops the command. Treating it as false would
            // silently leave records out of the result.
            if (rc < 0)
                fail(fmt::format("{}: the expression {} cannot be evaluated for record {}", table,
                                 expr4source(w.where), long(d4recno(d4))));
            if (rc == 0)
                return true;
        }
        // Tested after the filters and before counting, so the limit counts shown records, not
        // visited ones. With a limit of 2 the walk ends at the third match; with 0 it shows
        // nothing.
        if (w.limit >= 0 && shown >= w.limit)
            return false;
        ++shown;
        each();
        return true;
    };
    if (w.tag != nullptr) {
        // A walk by tag sees just the records that have a key in it, so a filtered tag can give
        // fewer rows than the record count and the bar may end before 100%.
        d4tag_select(d4, w.tag);
        int rc = d4top(d4);
        while (rc == 0 && !d4eof(d4)) {
            if (!visit())
                break;
            rc = d4skip(d4, 1);
        }
        // A negative return code or an error left in the settings object means the walk broke off
        // early. Without this test a damaged index would look like a short but successful result.
        if (rc < 0 || d4->vesk->error_code < 0)
            fail(fmt::format("{}: cannot walk the tag {}", table, t4alias(w.tag)));
        // Puts the table back into record order for whatever uses it next.
        d4tag_select(d4, nullptr);
    } else {
        d4tag_select(d4, nullptr);
        // Record numbers start at 1. The upper bound is the count taken at the start, so records
        // appended by another user during the walk are not visited.
        for (long rec = 1; rec <= count; ++rec) {
            if (d4go(d4, int32_t(rec)) != 0)
                fail(fmt::format("{}: cannot read record {}", table, rec));
            if (!visit())
                break;
        }
    }
}

// ------------------------------------------------------------ printing --

enum class Format { table, csv, json, jsonl };

// Case matters here, unlike for the encoding names. usage() does not return, so no value is needed
// after it.
Format parse_format(const std::string &s)
{
    if (s == "table")
        return Format::table;
    if (s == "csv")
        return Format::csv;
    if (s == "json")
        return Format::json;
    if (s == "jsonl")
        return Format::jsonl;
    usage("--format must be table, csv, json or jsonl");
}

// Collects rows and writes them in one of the formats.
class Printer {
public:
    // Writes the CSV header or the opening JSON bracket at once, so output starts even if no
    // record follows. The fields are borrowed from an open table and must stay valid until
    // finish() has run. Call order: constructor, row() for each record, finish() exactly once.
    Printer(std::FILE *out, Format format, std::vector<FIELD4 *> fields, Encoding enc, bool deleted_column)
        : out_(out), format_(format), fields_(std::move(fields)), enc_(enc), deleted_column_(deleted_column)
    {
        // Names are read from the member, not the parameter, because the parameter has just been
        // moved from.
        for (FIELD4 *f : fields_)
            names_.emplace_back(f4name(f));
        if (format_ == Format::csv) {
            std::string line;
            for (size_t k = 0; k < names_.size(); ++k)
                line += (k ? "," : "") + csv_field(names_[k]);
            // The comma is left out when there are no field columns, so the line does not begin
            // with an empty cell. row() uses the same rule, which keeps header and data aligned.
            if (deleted_column_)
                line += std::string(line.empty() ? "" : ",") + "_DELETED";
            std::fprintf(out_, "%s\r\n", line.c_str());
        } else if (format_ == Format::json) {
            std::fputs("[", out_);
        }
    }

    // Takes the values from the table's current record. CSV and JSON are written immediately; the
    // table format only stores its cells, because column widths are not known until the last row.
    void row(DATA4 *d4)
    {
        std::vector<Value> values;
        for (FIELD4 *f : fields_)
            values.push_back(field_value(f, enc_));
        const bool del = d4deleted(d4) != 0;
        switch (format_) {
        case Format::csv: {
            std::string line;
            for (size_t k = 0; k < values.size(); ++k)
                line += (k ? "," : "") + csv_field(values[k].s);
            if (deleted_column_)
                line += std::string(values.empty() ? "" : ",") + (del ? "T" : "F");
            std::fprintf(out_, "%s\r\n", line.c_str());
            break;
        }
        case Format::json:
        case Format::jsonl: {
            nlohmann::ordered_json o = nlohmann::ordered_json::object();
            for (size_t k = 0; k < values.size(); ++k)
                o[names_[k]] = json_value(values[k]);
            if (deleted_column_)
                o["_deleted"] = del;
            // Bytes that are not valid UTF-8 are replaced; by default the JSON library would throw
            // and end the dump in the middle.
            const std::string text = o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            // The comma goes before every element but the first, since it is not known whether
            // another record follows. JSON lines need no separator, just a newline.
            if (format_ == Format::json)
                std::fprintf(out_, "%s\n%s", rows_ ? "," : "", text.c_str());
            else
                std::fprintf(out_, "%s\n", text.c_str());
            break;
        }
        case Format::table: {
            std::vector<std::string> cells;
            for (const Value &v : values) {
                std::string s = v.s;
                // Line breaks and tabs inside a value would break the row apart on the screen, so
                // they become spaces. This is done for the table format alone; CSV and JSON keep
                // the text unchanged.
                for (char &c : s)
                    if (c == '\n' || c == '\r' || c == '\t')
                        c = ' ';
                // Limits a column to 40 screen columns: 39 of text and one for the ellipsis. Width
                // is measured as displayed, not in bytes, so accented text is not cut early.
                if (display_width(s) > 40)
                    s = cut_width(s, 39) + "\u2026";
                cells.push_back(std::move(s));
            }
            if (deleted_column_)
                cells.emplace_back(del ? "*" : "");
            table_rows_.push_back(std::move(cells));
            break;
        }
        }
        ++rows_;
    }

    // Must run after the last row. It closes the JSON array, and for the table format it does all
    // the printing; without it that format would write nothing.
    void finish()
    {
        // With no rows the opening bracket is followed directly by the closing one, giving "[]";
        // otherwise the closing bracket gets its own line.
        if (format_ == Format::json)
            std::fputs(rows_ ? "\n]\n" : "]\n", out_);
        if (format_ != Format::table)
            return;
        std::vector<std::string> head = names_;
        if (deleted_column_)
            head.emplace_back("DEL");
        std::vector<size_t> width;
        for (const std::string &h : head)
            width.push_back(display_width(h));
        // Every stored row has as many cells as the heading, because the same deleted_column_ flag
        // adds the last cell in both places. The index into width relies on that.
        for (const auto &r : table_rows_)
            for (size_t k = 0; k < r.size(); ++k)
                width[k] = std::max(width[k], display_width(r[k]));
        auto line = [&](const std::vector<std::string> &cells, bool header) {
            std::string s;
            for (size_t k = 0; k < cells.size(); ++k) {
                const size_t pad = width[k] - display_width(cells[k]);
                // The extra DEL column has no entry in fields_, so its index is checked before the
                // type is asked for. Numeric columns are aligned right to put their digits under
                // each other; the heading and the rule stay left.
                const bool right = !header && k < fields_.size() &&
                                   (f4type(fields_[k]) == 'N' || f4type(fields_[k]) == 'F');
                if (k)
                    s += "  ";
                s += right ? std::string(pad, ' ') + cells[k] : cells[k] + std::string(pad, ' ');
            }
            // The padding of the last column would leave spaces at the end of the line, so it is
            // trimmed.
            std::fprintf(out_, "%s\n", trim_right(s).c_str());
        };
        line(head, true);
        std::vector<std::string> rule;
        for (size_t w : width)
            rule.emplace_back(w, '-');
        line(rule, true);
        for (const auto &r : table_rows_)
            line(r, false);
        std::fprintf(out_, "(%ld record%s)\n", rows_, rows_ == 1 ? "" : "s");
    }

private:
    std::FILE *out_;
    Format format_;
    std::vector<FIELD4 *> fields_;
    std::vector<std::string> names_;
    Encoding enc_;
    bool deleted_column_;
    long rows_ = 0;
    std::vector<std::vector<std::string>> table_rows_;
};

// Without a choice by the user, the code page follows byte 29 of the table's header. A given name
// wins over it, which helps with tables whose language byte is missing or wrong.
Encoding table_encoding(DATA4 *d4, const std::string &choice)
{
    if (choice.empty())
        return encoding_of_language(header_bytes(d4)[29]);
    const std::string c = lower_ascii(choice);
    if (c == "cp1252" || c == "windows-1252")
        return Encoding::cp1252;
    if (c == "cp437")
        return Encoding::cp437;
    if (c == "cp850")
        return Encoding::cp850;
    if (c == "utf-8" || c == "utf8")
        return Encoding::utf8;
    usage("--encoding must be cp1252, cp437, cp850 or utf-8");
}

// An empty list means all fields in table order. Otherwise the order of the list decides the order
// of the columns, and a name the table lacks ends the command through find_field.
std::vector<FIELD4 *> select_fields(DATA4 *d4, const std::string &table, const std::string &list)
{
    std::vector<FIELD4 *> out;
    if (list.empty()) {
        for (int16_t j = 1; j <= d4num_fields(d4); ++j)
            out.push_back(d4field_j(d4, j));
        return out;
    }
    for (const std::string &name : split(list, ','))
        out.push_back(find_field(d4, table, trim(name)));
    return out;
}

// ---------------------------------------------- field and tag arguments --

struct FieldDef {
    std::string name;
    char type = 'C';
    uint16_t len = 0, dec = 0;
};

// Parses NAME:TYPE[:WIDTH[:DECIMALS]]. "price:n:10:2" gives PRICE, type N, width 10 and 2
// decimals. A form that cannot be read throws a usage error before the caller touches a file.
FieldDef parse_field(const std::string &arg)
{
    const auto p = split(arg, ':');
    if (p.size() < 2 || p.size() > 4 || p[0].empty() || p[1].size() != 1)
        usage(fmt::format("--field {}: write NAME:TYPE[:WIDTH[:DECIMALS]], e.g. NAME:C:20 or PRICE:N:10:2", arg));
    FieldDef f;
    f.name = upper_ascii(p[0]);
    f.type = upper_ascii(p[1])[0];
    auto number = [&](const std::string &s) -> uint16_t {
        // The length test comes before the conversion: at most five digits keeps stoul from
        // throwing on an out-of-range number. The comparison then keeps the value within 16 bits.
        if (!all_digits(s) || s.size() > 5 || std::stoul(s) > 65534)
            usage(fmt::format("--field {}: {} is not a width", arg, s));
        return uint16_t(std::stoul(s));
    };
    switch (f.type) {
    case 'C':
    case 'N':
    case 'F':
        if (p.size() < 3)
            usage(fmt::format("--field {}: type {} needs a width", arg, f.type));
        f.len = number(p[2]);
        if (p.size() == 4)
            f.dec = number(p[3]);
        break;
    case 'D':
        // Dates, logicals and memo references have a fixed width in the file, so it is set here
        // and a width in the argument has no influence.
        f.len = 8;
        break;
    case 'L':
        f.len = 1;
        break;
    case 'M':
    case 'G':
        f.len = 10;
        break;
    default:
        usage(fmt::format("--field {}: the type must be C, N, F, D, L, M or G", arg));
    }
    return f;
}

struct TagDef {
    std::string name, expression, filter;
    bool unique = false, descending = false;
};

// Splits NAME:EXPRESSION[:FILTER][:unique][:descending]. The options are taken off the end, in
// either order, and what remains after the expression is the filter. "N:NAME:AGE>3:unique" gives
// the filter AGE>3 and a unique tag.
TagDef parse_tag(const std::string &arg)
{
    auto p = split(arg, ':');
    TagDef t;
    // At least two parts are kept, so a field called UNIQUE can still be the key expression: in
    // "A:UNIQUE" the second part is the key, not an option.
    while (p.size() > 2) {
        const std::string last = lower_ascii(p.back());
        if (last == "unique")
            t.unique = true;
        else if (last == "descending")
            t.descending = true;
        else
            break;
        p.pop_back();
    }
    if (p.size() < 2 || p[0].empty() || p[1].empty())
        usage(fmt::format("--tag {}: write NAME:EXPRESSION[:FILTER][:unique][:descending]", arg));
    t.name = upper_ascii(p[0]);
    t.expression = p[1];
    // A filter may itself contain colons, for example inside a quoted string. Its pieces were
    // separated by split and are joined again with the colons restored.
    for (size_t k = 2; k < p.size(); ++k)
        t.filter += (k > 2 ? ":" : "") + p[k];
    return t;
}

// TAG4INFO rows of the tags (the strings stay owned by them).
std::vector<TAG4INFO> tag_infos(const std::vector<TagDef> &defs, int16_t unique_error)
{
    // The rows point into the strings of defs, so defs must outlive the result and must not be
    // changed or grown in between; a reallocation would leave the pointers dangling.
    std::vector<TAG4INFO> out;
    for (const TagDef &t : defs)
        out.push_back({t.name.c_str(), t.expression.c_str(), t.filter.empty() ? nullptr : t.filter.c_str(),
                       int16_t(t.unique ? unique_error : 0), uint16_t(t.descending ? ret4descending : 0)});
    // The engine gets no count; the row with a null name ends the list.
    out.push_back({nullptr, nullptr, nullptr, 0, 0});
    return out;
}

// Base 0 lets the user write decimal or hexadecimal, so "0x03" and "3" are the same byte. A
// leading zero alone means octal: "010" is 8. The name in the second parameter appears in the
// error message.
uint8_t parse_byte(const std::string &s, const char *what)
{
    char *end = nullptr;
    const unsigned long v = std::strtoul(s.c_str(), &end, 0);
    // The empty string needs its own test, because strtoul returns 0 for it with the end pointer
    // at the terminator, which looks like a valid number. Text left over after the digits is
    // refused too.
    if (s.empty() || *end != '\0' || v > 255)
        usage(fmt::format("{} must be a byte, 0 to 255 (e.g. 0x03)", what));
    return uint8_t(v);
}

struct CreateSettings {
    std::string memo_format = "dbase4";
    std::string language = "0x03";
};

// Writes the choices into the settings object, where d4create finds them. It must therefore run
// after the Session is made and before create_table. cmd_import also reads the language back to
// choose its encoding.
void apply_create_settings(VESK4 &vesk, const CreateSettings &c)
{
    const std::string m = lower_ascii(c.memo_format);
    if (m == "dbase3" || m == "iii" || m == "3")
        vesk.create_memo_dbase3 = 1;
    else if (m == "dbase4" || m == "iv" || m == "4")
        vesk.create_memo_dbase3 = 0;
    else
        usage("--memo-format must be dbase3 or dbase4");
    vesk.create_language = parse_byte(c.language, "--language");
}

// Creates the table and returns it open, owned by the session. Without tags a null list is passed,
// so no index is asked for. The info rows borrow the names in fields, which stay alive during the
// call.
DATA4 *create_table(Session &s, const std::string &table, const std::vector<FieldDef> &fields,
                    const std::vector<TagDef> &tags)
{
    std::vector<FIELD4INFO> info;
    for (const FieldDef &f : fields)
        info.push_back({f.name.c_str(), f.type, f.len, f.dec});
    info.push_back({nullptr, 0, 0, 0});
    const std::vector<TAG4INFO> ti = tag_infos(tags, ret4unique_continue);
    DATA4 *d4 = d4create(&s.vesk, table.c_str(), info.data(), tags.empty() ? nullptr : ti.data());
    if (d4 == nullptr)
        fail(fmt::format("{}: cannot create the table", table));
    return d4;
}

// ----------------------------------------------------------------- info --

std::string memo_path(DATA4 *d4)
{
    // An empty result means that the table has no memo file open; cmd_info and cmd_import use it
    // as that test.
    return d4->memo_file.file.hand >= 0 && d4->memo_file.file.name != nullptr ? d4->memo_file.file.name : "";
}

// Counts by stepping through the tag, so the time grows with its size. It moves the tag's
// position. Minus one means the first key could not be reached.
long tag_key_count(TAG4 *t)
{
    long n = 0;
    if (t4top(t) < 0)
        return -1;
    while (!t4eof(t)) {
        ++n;
        // t4skip returns how many keys it moved, so anything but 1 is the end or an error. An
        // error during the count leaves its code in the settings object, which cmd_info checks
        // before it prints.
        if (t4skip(t, 1) != 1)
            break;
    }
    return n;
}

// Gathers everything into one JSON object first and prints afterwards, so both output forms show
// the same facts and a read error gives a message instead of half a report.
int cmd_info(const std::string &table, bool as_json)
{
    Session s(true);
    DATA4 *d4 = open_table(s, table);
    const auto h = header_bytes(d4);
    nlohmann::ordered_json j;
    j["table"] = d4->file.name;
    j["version"] = h[0];
    j["version_meaning"] = version_meaning(h[0]);
    j["records"] = d4reccount(d4);
    // The header stores the year as an offset from 1900, then month and day: the bytes 124, 5, 17
    // read as 2024-05-17. They are printed as found, without checking that they form a date.
    j["updated"] = fmt::format("{:04}-{:02}-{:02}", 1900 + h[1], h[2], h[3]);
    j["header_length"] = d4->header_len;
    j["record_width"] = d4record_width(d4);
    j["language"] = h[29];
    j["language_meaning"] = language_name(h[29]);
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    std::vector<std::string> wide;
    for (int16_t k = 1; k <= d4num_fields(d4); ++k) {
        FIELD4 *f = d4field_j(d4, k);
        fields.push_back({{"name", f4name(f)},
                          {"type", std::string(1, char(f4type(f)))},
                          {"width", f4len(f)},
                          {"decimals", f4decimals(f)}});
        // Character fields wider than 255 get a note later, because other programs read such
        // widths differently.
        if (f4type(f) == 'C' && f4len(f) > 255)
            wide.emplace_back(f4name(f));
    }
    j["fields"] = fields;
    if (!wide.empty())
        j["wide_character_fields"] = wide;
    const std::string memo = memo_path(d4);
    if (!memo.empty()) {
        unsigned char mh[24] = {};
        file4read(&d4->memo_file.file, 0, mh, sizeof mh);
        // Tells the memo format by the version byte: the low three bits are 3 and bit 3 is clear.
        // 0x83 passes and is dBASE III, whose blocks are 512 bytes. 0x8B has bit 3 set, so its
        // block size is read from the memo file's header.
        const bool iii = (h[0] & 0x08) == 0 && (h[0] & 0x07) == 3;
        // Low byte first: the bytes 0x00 and 0x02 at offsets 20 and 21 give 512. A stored zero is
        // treated as 512 as well.
        unsigned block = iii ? 512 : unsigned(mh[20] | (mh[21] << 8));
        if (block == 0)
            block = 512;
        j["memo"] = {{"file", memo}, {"format", iii ? "dBASE III" : "dBASE IV"}, {"block_size", block}};
    }
    if (INDEX4 *i4 = production_index(d4)) {
        nlohmann::ordered_json tags = nlohmann::ordered_json::array();
        for (TAG4 *t : tags_of(d4)) {
            nlohmann::ordered_json tj;
            tj["name"] = t4alias(t);
            tj["key"] = expr4source(t->expr);
            if (t->filter != nullptr)
                tj["filter"] = expr4source(t->filter);
            else
                tj["filter"] = nullptr;
            tj["unique"] = t4unique(t) != 0;
            tj["descending"] = t4is_descending(t) != 0;
            tj["type"] = std::string(1, char(t4type(t)));
            tj["key_length"] = t->header.key_len;
            tj["keys"] = tag_key_count(t);
            tags.push_back(tj);
        }
        j["index"] = {{"file", i4->file.name}, {"tags", tags}};
    }
    // One test for all the reads above, since the engine keeps the error code until it is reset.
    if (s.vesk.error_code < 0)
        fail(fmt::format("{}: cannot read the table", table));
    if (as_json) {
        std::printf("%s\n", j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
        return 0;
    }
    std::printf("table      %s\n", j["table"].get<std::string>().c_str());
    std::printf("version    0x%02X  %s\n", h[0], version_meaning(h[0]));
    std::printf("records    %ld\n", long(d4reccount(d4)));
    std::printf("updated    %s\n", j["updated"].get<std::string>().c_str());
    std::printf("header     %u bytes; records of %ld bytes\n", unsigned(d4->header_len), long(d4record_width(d4)));
    std::printf("language   0x%02X  %s\n", h[29], language_name(h[29]));
    std::printf("fields     %d\n", int(d4num_fields(d4)));
    for (int16_t k = 1; k <= d4num_fields(d4); ++k) {
        FIELD4 *f = d4field_j(d4, k);
        std::printf("  %-10s %c %5u", f4name(f), char(f4type(f)), unsigned(f4len(f)));
        if (f4type(f) == 'N' || f4type(f) == 'F')
            std::printf(" %2d", int(f4decimals(f)));
        std::printf("\n");
    }
    for (const std::string &w : wide)
        std::printf("note       %s is wider than 255: the high byte of its width is in descriptor byte 17,\n"
                    "           which GDAL, LibreOffice and pgdbf do not read (they see the width modulo 256)\n"
                    "           and for which python3-dbf refuses the table\n",
                    w.c_str());
    if (j.contains("memo"))
        std::printf("memo file  %s  %s, blocks of %u bytes\n", memo.c_str(),
                    j["memo"]["format"].get<std::string>().c_str(), j["memo"]["block_size"].get<unsigned>());
    if (j.contains("index")) {
        const auto &ij = j["index"];
        std::printf("index      %s  %zu tag%s\n", ij["file"].get<std::string>().c_str(), ij["tags"].size(),
                    ij["tags"].size() == 1 ? "" : "s");
        for (const auto &t : ij["tags"]) {
            std::printf("  %-10s %s  key %s", t["name"].get<std::string>().c_str(),
                        t["type"].get<std::string>().c_str(), t["key"].get<std::string>().c_str());
            // The filter is a JSON null for a tag without one, so it must be tested before it is
            // read as a string.
            if (!t["filter"].is_null())
                std::printf("  filter %s", t["filter"].get<std::string>().c_str());
            if (t["unique"].get<bool>())
                std::printf("  unique");
            if (t["descending"].get<bool>())
                std::printf("  descending");
            std::printf("  (key length %d, %ld keys)\n", t["key_length"].get<int>(), t["keys"].get<long>());
        }
    } else {
        std::printf("index      none\n");
    }
    return 0;
}

// ----------------------------------------------------------- dump, seek --

struct DumpOptions {
    std::string format = "table", fields, where, tag, encoding;
    bool deleted = false, only_deleted = false;
    long limit = -1;
};

// Shared by the dump command and the CSV export; the stream belongs to the caller, who also checks
// it for write errors. Names, fields and the condition are resolved before the Printer is made, so
// a mistake in them is reported before a header line has been written.
int dump_to(std::FILE *out, const std::string &table, const DumpOptions &o, bool quiet)
{
    Session s(true);
    DATA4 *d4 = open_table(s, table);
    const Format format = parse_format(o.format);
    const Encoding enc = table_encoding(d4, o.encoding);
    Walk w;
    w.d4 = d4;
    w.quiet = quiet;
    w.limit = o.limit;
    // only_deleted wins over deleted. The command line already excludes giving both, and the
    // export sets just the second.
    w.deleted = o.only_deleted ? Deleted::only : o.deleted ? Deleted::show : Deleted::hide;
    if (!o.tag.empty())
        w.tag = find_tag(d4, table, o.tag);
    const std::vector<FIELD4 *> fields = select_fields(d4, table, o.fields);
    if (!o.where.empty()) {
        w.where = parse_expression(d4, table, o.where);
        // A condition must yield true or false. A numeric or character expression would compile,
        // but has no truth value for walk() to test.
        if (expr4type(w.where) != r4log) {
            expr4free(w.where);
            fail(fmt::format("{}: --where needs a logical expression; {} is not one", table, o.where));
        }
    }
    Printer p(out, format, fields, enc, w.deleted != Deleted::hide);
    walk(w, table, [&] { p.row(d4); });
    p.finish();
    if (w.where != nullptr)
        expr4free(w.where);
    return 0;
}

// Looks up several keys one after another and prints their records through a single Printer, so
// the output has one header. A key without records gives a message and status 1, but the remaining
// keys are still tried.
int cmd_seek(const std::string &table, const std::string &tag_name, const std::vector<std::string> &keys,
             const DumpOptions &o)
{
    Session s(true);
    DATA4 *d4 = open_table(s, table);
    TAG4 *t = find_tag(d4, table, tag_name);
    const Encoding enc = table_encoding(d4, o.encoding);
    Printer p(stdout, parse_format(o.format), select_fields(d4, table, o.fields), enc, o.deleted);
    int status = 0;
    d4tag_select(d4, t);
    for (const std::string &key_text : keys) {
        // The key as the tag stores it: text in the table's code page, a
        // date as CCYYMMDD, a number as written.
        std::string text = key_text;
        // Dashes are dropped so that the ISO form works: "1999-12-31" becomes "19991231".
        if (t4type(t) == 'D') {
            std::string digits;
            for (char c : text)
                if (c != '-')
                    digits += c;
            text = digits;
        } else if (t4type(t) == 'C') {
            // The shell gives UTF-8 while the index holds bytes of the table's code page; without
            // the conversion a key with an accented letter would not match.
            text = from_utf8(text, enc);
        }
        char key[I4KEY_MAX + 8] = {};
        const int16_t key_len = t->header.key_len;
        int16_t len = key_len;
        if (t4type(t) == 'C')
            len = text.size() < size_t(key_len) ? int16_t(text.size()) : key_len;
        // Converts the text to the form in which the tag stores its keys, so the loop below can
        // compare raw key bytes with the tag's own comparison function.
        t->stok(key, text.c_str(), t4type(t) == 'C' ? len : int16_t(text.size()));
        int rc = d4seek(d4, text.c_str());
        if (rc < 0)
            fail(fmt::format("{}: cannot seek {} in the tag {}", table, key_text, tag_name));
        long found = 0;
        // d4seek stops at the first matching key. Equal keys stand next to each other in the tag,
        // so stepping on until the key differs gives all the matches. A nonzero result of the seek
        // skips the loop.
        while (rc == 0 && !d4eof(d4)) {
            const char *current = t4key(t);
            if (current == nullptr || t->cmp(current, key, uint16_t(len)) != 0)
                break;
            // Deleted records keep their place in the walk but are not counted, so a key that only
            // deleted records have is reported as not found unless they were asked for.
            if (o.deleted || d4deleted(d4) == 0) {
                p.row(d4);
                ++found;
            }
            rc = d4skip(d4, 1);
            if (rc < 0)
                fail(fmt::format("{}: cannot walk the tag {}", table, tag_name));
        }
        if (found == 0) {
            std::fprintf(stderr, "q5: %s: no record has the key %s in the tag %s\n", table.c_str(),
                         key_text.c_str(), tag_name.c_str());
            status = 1;
        }
    }
    p.finish();
    return status;
}

// ----------------------------------------------------------------- eval --

int cmd_eval(const std::string &table, const std::string &source, const DumpOptions &o, bool quiet)
{
    Session s(true);
    DATA4 *d4 = open_table(s, table);
    const Encoding enc = table_encoding(d4, o.encoding);
    EXPR4 *e = parse_expression(d4, table, source);
    Walk w;
    w.d4 = d4;
    w.quiet = quiet;
    w.limit = o.limit;
    w.deleted = o.deleted ? Deleted::show : Deleted::hide;
    if (!o.tag.empty())
        w.tag = find_tag(d4, table, o.tag);
    const int type = expr4type(e);
    // Numbers and dates can come either as text or as a double. Both forms are shown to the user
    // under the same letter.
    const char shown = type == r4num_doub ? 'N' : type == r4date_doub ? 'D' : char(type);
    const char *type_name = shown == 'C' ? "character" : shown == 'N' ? "numeric" : shown == 'D' ? "date"
                                                                                                  : "logical";
    std::printf("# %s: %c (%s), length %d\n", source.c_str(), shown, type_name, int(expr4len(e)));
    walk(w, table, [&] {
        char *result = nullptr;
        // The result points to memory of the expression and is replaced by the next evaluation, so
        // it is turned into a string before the walk moves on.
        const int len = expr4vary(e, &result);
        if (len < 0 || result == nullptr)
            fail(fmt::format("{}: the expression {} cannot be evaluated for record {}", table, source,
                             long(d4recno(d4))));
        std::string value;
        switch (type) {
        case r4str:
            value = to_utf8(trim_right(std::string_view(result, size_t(len))), enc);
            break;
        case r4num:
        case r4date:
            value = trim(std::string_view(result, size_t(len)));
            break;
        case r4num_doub: {
            double d;
            // Copied out byte by byte, because the result is a plain char buffer with no promise
            // of being aligned for a double.
            std::memcpy(&d, result, sizeof d);
            value = fmt::format("{}", d);
            break;
        }
        case r4date_doub: {
            double d;
            std::memcpy(&d, result, sizeof d);
            // The double counts days, and zero stands for a blank date, which is printed as an
            // empty value. date4assign writes CCYYMMDD, and the three slices put the dashes in:
            // "19991231" gives 1999-12-31.
            if (d != 0) {
                char date[9] = {};
                date4assign(date, int32_t(d));
                value = fmt::format("{:.4}-{:.2}-{:.2}", date, date + 4, date + 6);
            }
            break;
        }
        case r4log: {
            int16_t b;
            std::memcpy(&b, result, sizeof b);
            value = b != 0 ? ".T." : ".F.";
            break;
        }
        default:
            value = std::string(result, size_t(len));
        }
        std::printf("%ld\t%s\n", long(d4recno(d4)), value.c_str());
    });
    expr4free(e);
    return 0;
}

// -------------------------------------------------- check, repair, zap --

int cmd_check(const std::string &table)
{
    Session s(true);
    DATA4 *d4 = open_table(s, table);
    if (production_index(d4) == nullptr) {
        std::printf("%s: no production index; nothing to check\n", table.c_str());
        return 0;
    }
    int bad = 0;
    for (TAG4 *t : tags_of(d4)) {
        const int rc = t4check(t);
        if (rc == 0) {
            std::printf("%-10s ok\n", t4alias(t));
        } else {
            // The messages are printed under the tag they belong to and then removed; otherwise
            // the next bad tag would repeat them.
            std::string m = engine_messages;
            engine_messages.clear();
            std::printf("%-10s NOT SOUND (%d)\n%s", t4alias(t), rc, m.c_str());
            ++bad;
            // The error code is reset so that the next check starts fresh instead of meeting the
            // error of this one.
            e4set(&s.vesk, 0);
        }
    }
    // A further check at table level, after the individual tags; it is reported under the name
    // "table".
    const int rc = d4check(d4);
    if (rc != 0) {
        std::string m = engine_messages;
        engine_messages.clear();
        std::printf("table      NOT SOUND (%d)\n%s", rc, m.c_str());
        ++bad;
        e4set(&s.vesk, 0);
    }
    if (bad != 0) {
        std::fprintf(stderr, "q5: %s: the index is not sound; q5 reindex rebuilds it\n", table.c_str());
        return 1;
    }
    std::printf("%s: sound\n", table.c_str());
    return 0;
}

// Opens the table for exclusive use, rebuilds its tags and closes it. A table without an index is
// not an error: there is nothing to do and the status is 0.
int cmd_reindex(const std::string &table, bool quiet)
{
    Session s(false);
    DATA4 *d4 = open_table(s, table);
    if (production_index(d4) == nullptr) {
        std::printf("%s: no production index; nothing to rebuild\n", table.c_str());
        return 0;
    }
    Busy busy(!quiet, "reindexing " + table);
    if (d4reindex(d4) != 0)
        fail(fmt::format("{}: cannot rebuild the index", table));
    // Closed here and not left to the Session, because closing can fail while writing out what is
    // still buffered and the destructor ignores the result.
    if (d4close(d4) != 0)
        fail(fmt::format("{}: cannot close the table", table));
    return 0;
}

// Removes the records marked as deleted for good, which gives the later records new numbers. The
// count before and after the call yields the number for the summary.
int cmd_pack(const std::string &table, bool quiet)
{
    Session s(false);
    DATA4 *d4 = open_table(s, table);
    const long before = d4reccount(d4);
    {
        // The inner block ends the status line before the summary is printed, so the two do not
        // mix on the terminal.
        Busy busy(!quiet, "packing " + table);
        if (d4pack(d4) != 0)
            fail(fmt::format("{}: cannot pack the table", table));
    }
    const long after = d4reccount(d4);
    if (d4close(d4) != 0)
        fail(fmt::format("{}: cannot close the table", table));
    if (!quiet)
        std::printf("%s: %ld records kept, %ld deleted records removed\n", table.c_str(), after, before - after);
    return 0;
}

// The missing --yes is noticed before the table is opened, so a forgotten flag changes nothing.
int cmd_zap(const std::string &table, bool yes, bool quiet)
{
    if (!yes)
        usage(fmt::format("zap removes every record of {}; add --yes to do it", table));
    Session s(false);
    DATA4 *d4 = open_table(s, table);
    const long before = d4reccount(d4);
    // The range is given by first and last record, both included. An empty table has no valid
    // range and skips the call.
    if (before > 0 && d4zap(d4, 1, int32_t(before)) != 0)
        fail(fmt::format("{}: cannot zap the table", table));
    if (d4close(d4) != 0)
        fail(fmt::format("{}: cannot close the table", table));
    if (!quiet)
        std::printf("%s: %ld records removed\n", table.c_str(), before);
    return 0;
}

// -------------------------------------------------------- create, index --

int cmd_create(const std::string &table, const std::vector<std::string> &field_specs,
               const std::vector<std::string> &tag_args, const CreateSettings &c)
{
    std::vector<FieldDef> fields;
    for (const auto &f : field_specs)
        fields.push_back(parse_field(f));
    std::vector<TagDef> tags;
    for (const auto &t : tag_args)
        tags.push_back(parse_tag(t));
    Session s(false);
    apply_create_settings(s.vesk, c);
    DATA4 *d4 = create_table(s, table, fields, tags);
    if (d4close(d4) != 0)
        fail(fmt::format("{}: cannot close the table", table));
    return 0;
}

// Adds tags by writing the whole index again. It describes the existing tags, checks the new ones
// against the open table, closes the old index and creates one with the joined list. The order
// matters: everything that can be refused is refused while the old index is untouched.
int cmd_index(const std::string &table, const std::vector<std::string> &tag_args, bool quiet)
{
    std::vector<TagDef> tags;
    Session s(false);
    DATA4 *d4 = open_table(s, table);
    // The tags the production index has already, then the new ones: the
    // index is written afresh with all of them.
    for (TAG4 *t : tags_of(d4)) {
        TagDef old;
        // Name, key and filter are copied into strings, since the tag they come from disappears
        // when the old index is closed.
        old.name = t4alias(t);
        old.expression = expr4source(t->expr);
        if (t->filter != nullptr)
            old.filter = expr4source(t->filter);
        old.unique = t4unique(t) != 0;
        old.descending = t4is_descending(t) != 0;
        tags.push_back(old);
    }
    const size_t old_count = tags.size();
    for (const auto &arg : tag_args) {
        TagDef t = parse_tag(arg);
        // New tags join the list at once, so this finds a name given twice on the command line as
        // well as one the index already has.
        for (const TagDef &o : tags)
            if (o.name == t.name)
                fail(fmt::format("{}: the production index has a tag {} already", table, t.name));
        tags.push_back(t);
    }
    // Every new key and filter must compile before the index is touched.
    for (size_t k = old_count; k < tags.size(); ++k) {
        for (const std::string *source : {&tags[k].expression, &tags[k].filter}) {
            if (source->empty())
                continue;
            EXPR4 *e = expr4parse(d4, source->c_str());
            if (e == nullptr)
                fail(fmt::format("{}: tag {}: the expression {} cannot be used", table, tags[k].name, *source));
            expr4free(e);
        }
    }
    // TagDef knows just unique or not, but a tag has one of several ways to treat a duplicate. The
    // exact codes of the old tags are saved here, while they are still open, and put back into
    // their rows below. tags_of gives the same order both times, so the positions agree.
    std::vector<int16_t> unique_errors;
    for (TAG4 *t : tags_of(d4))
        unique_errors.push_back(t4unique(t));
    // From here on tags must not change, because the rows point into its strings.
    std::vector<TAG4INFO> info = tag_infos(tags, ret4unique_continue);
    for (size_t k = 0; k < old_count; ++k)
        info[k].unique = unique_errors[k];
    Busy busy(!quiet, "indexing " + table);
    // The old index has to be closed before its file can be written again. The pointers from
    // tags_of and production_index are invalid afterwards.
    if (INDEX4 *old = production_index(d4)) {
        if (i4close(old) != 0)
            fail(fmt::format("{}: cannot close the production index", table));
    }
    s.vesk.safety = 0;  // the production index is written afresh in place
    if (i4create(d4, nullptr, info.data()) == nullptr)
        fail(fmt::format("{}: cannot create the production index", table));
    if (d4close(d4) != 0)
        fail(fmt::format("{}: cannot close the table", table));
    return 0;
}

// --------------------------------------------------------------- import --

std::string field_name_of(const std::string &header, size_t k, std::vector<std::string> &taken)
{
    std::string n;
    for (char c : upper_ascii(header))
        n += (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ? c : '_';
    // A name has to begin with a letter, so an F goes in front: "2nd name" gives F2ND_NAME, and an
    // empty third heading gives F3.
    if (n.empty() || (n[0] >= '0' && n[0] <= '9') || n[0] == '_')
        n = "F" + (n.empty() ? std::to_string(k + 1) : n);
    // Field names have at most 10 characters. Cutting can make two headings equal, so the search
    // for duplicates comes after it.
    n = n.substr(0, 10);
    std::string base = n;
    for (int i = 2; std::find(taken.begin(), taken.end(), n) != taken.end(); ++i) {
        const std::string suffix = std::to_string(i);
        // The number replaces the end of the name to stay within 10 characters. CUSTOMER_NAME and
        // CUSTOMER_NO are both cut to CUSTOMER_N; the second becomes CUSTOMER_2. Starting from
        // base each time keeps the suffixes from piling up.
        n = base.substr(0, 10 - suffix.size()) + suffix;
    }
    taken.push_back(n);
    return n;
}

// Accepts exactly YYYY-MM-DD with a month from 1 to 12 and a day from 1 to 31. infer_field uses it
// to find date columns, and the exports use it to decide between a date and NULL.
bool is_iso_date(std::string_view s)
{
    if (s.size() != 10 || s[4] != '-' || s[7] != '-')
        return false;
    const std::string digits = std::string(s.substr(0, 4)) + std::string(s.substr(5, 2)) + std::string(s.substr(8, 2));
    if (!all_digits(digits))
        return false;
    const int m = std::stoi(digits.substr(4, 2)), d = std::stoi(digits.substr(6, 2));
    return m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

// Used for guessing column types, and narrower than assign_value: a column of Y and N is inferred
// as text, but can be loaded into an L field given by --schema.
bool is_logical(const std::string &s)
{
    const std::string u = upper_ascii(s);
    return u == "T" || u == "F" || u == "TRUE" || u == "FALSE";
}

// The narrowest field that holds every value of a column.
FieldDef infer_field(const std::string &name, const std::vector<std::vector<std::string>> &rows, size_t k,
                      Encoding enc)
{
    bool any = false, numbers = true, dates = true, logicals = true;
    size_t whole = 1, decimals = 0, text = 1;
    // Row 0 is the heading and does not count.
    for (size_t r = 1; r < rows.size(); ++r) {
        const std::string v = k < rows[r].size() ? rows[r][k] : "";
        // Width is counted in bytes after conversion to the table's code page, because that is
        // what the field will hold; in UTF-8 an accented letter would count twice.
        text = std::max(text, from_utf8(v, enc).size());
        if (v.empty())
            continue;
        any = true;
        // A number with leading zeros (a code, a postcode) stays text.
        const size_t digits_at = v[0] == '-' ? 1 : 0;
        // "007" is a code and stays text, while "0" and "0.5" are numbers. A minus sign is skipped
        // before looking at the digits.
        const bool leading_zero = v.size() > digits_at + 1 && v[digits_at] == '0' && v[digits_at + 1] != '.';
        if (!is_decimal(v) || v[0] == '+' || v[0] == '.' || v.back() == '.' || leading_zero)
            numbers = false;
        else {
            const size_t dot = v.find('.');
            // The sign counts as part of the whole number, since it takes a place in the field.
            // The values 3, -12.5 and 100 give 3 places before the point and 1 after it, so the
            // field becomes N with width 5 and 1 decimal.
            whole = std::max(whole, dot == std::string::npos ? v.size() : dot);
            if (dot != std::string::npos)
                decimals = std::max(decimals, v.size() - dot - 1);
        }
        if (!is_iso_date(v))
            dates = false;
        if (!is_logical(v))
            logicals = false;
    }
    FieldDef f;
    f.name = name;
    // any keeps a column without a single value from counting as a number; it becomes a character
    // field of width 1. Numbers that need more than 20 places are kept as text.
    if (any && numbers && whole + (decimals ? decimals + 1 : 0) <= 20) {
        f.type = 'N';
        f.len = uint16_t(whole + (decimals ? decimals + 1 : 0));
        f.dec = uint16_t(decimals);
    } else if (any && dates) {
        f.type = 'D';
        f.len = 8;
    } else if (any && logicals) {
        f.type = 'L';
        f.len = 1;
    } else if (text > 254) {
        f.type = 'M';
        f.len = 10;
    } else {
        f.type = 'C';
        f.len = uint16_t(text);
    }
    return f;
}

// Assigns one CSV value to a field; false when the value does not fit it.
bool assign_value(FIELD4 *f, const std::string &v, Encoding enc)
{
    if (v.empty())
        return true;
    switch (f4type(f)) {
    case 'N':
    case 'F': {
        if (!is_decimal(v))
            return false;
        const size_t dot = v.find('.');
        const size_t have = dot == std::string::npos ? 0 : v.size() - dot - 1;
        const size_t want = size_t(f4decimals(f));
        std::string text = v;
        // The digits are copied as written, so no rounding by way of a double can occur. Missing
        // decimals are filled up: "12.5" for two decimals becomes "12.50" and stands at the right
        // end of the field after spaces.
        if (have <= want) {
            if (want > 0 && dot == std::string::npos)
                text += ".";
            text += std::string(want - have, '0');
            if (text.size() > f4len(f))
                return false;
            char *p = f4assign_ptr(f);
            std::memset(p, ' ', f4len(f));
            std::memcpy(p + f4len(f) - text.size(), text.data(), text.size());
        } else {
            f4assign_double(f, std::strtod(v.c_str(), nullptr));
        }
        return true;
    }
    case 'D': {
        std::string digits;
        for (char c : v)
            if (c != '-')
                digits += c;
        if (digits.size() != 8 || !all_digits(digits))
            return false;
        f4assign(f, digits.c_str());
        return true;
    }
    case 'L': {
        const std::string u = upper_ascii(v);
        // The accepted forms include Y, N and the dotted dBASE notation, which inference does not
        // produce but a schema may ask for.
        if (u == "T" || u == "TRUE" || u == "Y" || u == ".T.")
            f4assign_char(f, 'T');
        else if (u == "F" || u == "FALSE" || u == "N" || u == ".F.")
            f4assign_char(f, 'F');
        else
            return false;
        return true;
    }
    case 'M':
    case 'G': {
        const std::string bytes = from_utf8(v, enc);
        return f4memo_assign_n(f, bytes.data(), uint32_t(bytes.size())) == 0;
    }
    default: {
        const std::string bytes = from_utf8(v, enc);
        // Text that is too long is refused, not cut, so an import never shortens a value
        // unnoticed. The length is that of the converted bytes.
        if (bytes.size() > f4len(f))
            return false;
        f4assign_n(f, bytes.data(), uint16_t(bytes.size()));
        return true;
    }
    }
}

// Reads the whole file into memory, in binary so that line ends reach the CSV parser unchanged.
std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail(fmt::format("{}: cannot read the file: {}", path, std::strerror(errno)));
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void fill_table(DATA4 *d4, const std::string &table, const std::string &csv,
                const std::vector<std::vector<std::string>> &rows, Encoding enc, bool quiet);

// Reads and checks the whole CSV before creating the table, then fills it. The steps depend on
// each other: the settings give the encoding, the encoding gives the inferred widths, and the
// widths give the table.
int cmd_import(const std::string &csv, const std::string &table, const std::vector<std::string> &schema,
               const std::vector<std::string> &tag_args, const CreateSettings &c, bool quiet)
{
    std::vector<std::vector<std::string>> rows;
    if (!csv_parse(read_file(csv), rows))
        fail(fmt::format("{}: a quoted field is not closed", csv));
    if (rows.empty())
        fail(fmt::format("{}: no header line", csv));
    const size_t n = rows[0].size();
    // Each row must have as many cells as the heading. fill_table indexes the cells by field
    // number without a further check and relies on this.
    for (size_t r = 1; r < rows.size(); ++r)
        if (rows[r].size() != n)
            fail(fmt::format("{}: line {} has {} fields, the header {}", csv, r + 1, rows[r].size(), n));
    std::vector<TagDef> tags;
    for (const auto &t : tag_args)
        tags.push_back(parse_tag(t));
    Session s(false);
    apply_create_settings(s.vesk, c);
    // The text is stored in the code page that the language byte of the new table names, so a
    // reader following that byte gets the same characters back.
    const Encoding enc = encoding_of_language(uint8_t(s.vesk.create_language));
    std::vector<FieldDef> fields;
    if (!schema.empty()) {
        std::vector<std::string> fields_given;
        // The option may be repeated or hold a list with commas, or both. Empty pieces are
        // skipped, so a comma at the end does no harm.
        for (const auto &item : schema)
            for (const auto &one : split(item, ','))
                if (!trim(one).empty())
                    fields_given.push_back(trim(one));
        for (const auto &arg : fields_given)
            fields.push_back(parse_field(arg));
        // Fields are matched to columns by position, not by name, so the two counts must be equal.
        if (fields.size() != n)
            usage(fmt::format("--schema names {} fields; {} has {} columns", fields.size(), csv, n));
    } else {
        std::vector<std::string> taken;
        for (size_t k = 0; k < n; ++k)
            fields.push_back(infer_field(field_name_of(rows[0][k], k, taken), rows, k, enc));
    }
    DATA4 *d4 = create_table(s, table, fields, tags);
    // A failed import leaves no table behind: the files it made go again.
    std::vector<std::string> made{d4->file.name};
    if (!memo_path(d4).empty())
        made.push_back(memo_path(d4));
    if (INDEX4 *i4 = production_index(d4))
        made.emplace_back(i4->file.name);
    try {
        fill_table(d4, table, csv, rows, enc, quiet);
    } catch (const Failure &) {
        const std::string messages = engine_messages;
        // The files are closed before they are removed. The messages are set aside during this, so
        // that text from closing does not replace or join the original failure, which is thrown on
        // unchanged.
        d4close_all(&s.vesk);
        e4set(&s.vesk, 0);
        for (const std::string &name : made)
            std::remove(name.c_str());
        engine_messages = messages;
        throw;
    }
    if (!quiet)
        std::printf("%s: %zu records from %s\n", table.c_str(), rows.size() - 1, csv.c_str());
    return 0;
}

// Appends one record per CSV row and closes the table at the end. Each record goes through the
// same steps: start, blank, assign, append. A failure leaves the table open for the caller's
// cleanup.
void fill_table(DATA4 *d4, const std::string &table, const std::string &csv,
                const std::vector<std::vector<std::string>> &rows, Encoding enc, bool quiet)
{
    const size_t n = size_t(d4num_fields(d4));
    Progress bar(!quiet, "import", long(rows.size() - 1));
    for (size_t r = 1; r < rows.size(); ++r) {
        if (d4append_start(d4, 0) != 0)
            fail(fmt::format("{}: cannot append a record", table));
        // Clears the record buffer first, because assign_value skips empty cells and they would
        // otherwise keep what the buffer held before.
        d4blank(d4);
        for (size_t k = 0; k < n; ++k) {
            FIELD4 *f = d4field_j(d4, int16_t(k + 1));
            if (!assign_value(f, rows[r][k], enc))
                fail(fmt::format("{}: line {}: the value \"{}\" does not fit the field {} ({}:{})", csv, r + 1,
                                 rows[r][k], f4name(f), char(f4type(f)), f4len(f)));
        }
        if (d4append(d4) != 0)
            fail(fmt::format("{}: cannot append line {} of {}", table, r + 1, csv));
        bar.step(long(r));
    }
    // The bar is erased before closing, so a message or summary that follows has the line to
    // itself.
    bar.finish();
    if (d4close(d4) != 0)
        fail(fmt::format("{}: cannot close the table", table));
}

// --------------------------------------------------------------- export --

std::string sql_name(const std::string &s)
{
    std::string out = "\"";
    for (char c : lower_ascii(s)) {
        if (c == '"')
            out += '"';
        out += c;
    }
    return out + "\"";
}

// Chooses the column type by the width of the field. Nine digits fit a 32-bit integer and eighteen
// a 64-bit one, so N:9 gives INTEGER, N:10 BIGINT and N:20 NUMERIC(20). With decimals it is
// NUMERIC with both numbers.
std::string sql_type(FIELD4 *f)
{
    switch (f4type(f)) {
    case 'C':
        return fmt::format("VARCHAR({})", f4len(f));
    case 'N':
        if (f4decimals(f) == 0)
            return f4len(f) <= 9 ? "INTEGER" : f4len(f) <= 18 ? "BIGINT" : fmt::format("NUMERIC({})", f4len(f));
        return fmt::format("NUMERIC({},{})", f4len(f), f4decimals(f));
    case 'F':
        return "DOUBLE PRECISION";
    case 'D':
        return "DATE";
    case 'L':
        return "BOOLEAN";
    default:
        return "TEXT";
    }
}

// Writes a value as an SQL constant that fits the column type chosen by sql_type. The field is
// needed besides the value because a text in a numeric or date column must not be written as a
// string.
std::string sql_literal(FIELD4 *f, const Value &v)
{
    switch (v.kind) {
    case Value::null:
        return "NULL";
    case Value::boolean:
        return v.s == "T" ? "TRUE" : "FALSE";
    case Value::number:
        // Makes the dBASE spellings regular: "+5" becomes 5 and ".5" becomes 0.5.
        return v.s[0] == '+' ? v.s.substr(1) : v.s[0] == '.' ? "0" + v.s : v.s;
    default:
        break;
    }
    if ((f4type(f) == 'N' || f4type(f) == 'F' || f4type(f) == 'D') && !is_iso_date(v.s))
        return "NULL";  // "****" of a number that did not fit, a date that is not one
    std::string out = "'";
    for (char c : v.s) {
        // Zero bytes can occur in memos but not in an SQL script, so they are left out. Quotes are
        // doubled.
        if (c == '\0')
            continue;
        if (c == '\'')
            out += '\'';
        out += c;
    }
    return out + "'";
}

// The columns a tag's key maps to: FIELD, UPPER(FIELD), DTOS(FIELD) and
// sums of them; empty when the key is anything else.
std::vector<std::string> index_columns(DATA4 *d4, TAG4 *t)
{
    std::string src;
    for (char c : upper_ascii(expr4source(t->expr)))
        if (c != ' ')
            src += c;
    std::vector<std::string> cols;
    for (const std::string &term : split(src, '+')) {
        std::string field = term;
        bool upper = false;
        for (const char *fn : {"UPPER(", "DTOS("}) {
            const size_t l = std::strlen(fn);
            if (term.size() > l + 1 && term.compare(0, l, fn) == 0 && term.back() == ')') {
                field = term.substr(l, term.size() - l - 1);
                upper = fn[0] == 'U';
            }
        }
        // Parentheses, quotes, commas or points left over show a function or constant that is not
        // handled. The field lookup may leave an error behind, which is reset so that the export
        // goes on without it.
        if (field.find_first_of("()\"',.") != std::string::npos || d4field_number(d4, field.c_str()) < 0) {
            e4set(d4->vesk, 0);
            engine_messages.clear();
            return {};
        }
        std::string col = upper ? "upper(" + sql_name(field) + ")" : sql_name(field);
        // The direction belongs to the tag as a whole, so it is repeated for every column.
        if (t4is_descending(t))
            col += " DESC";
        cols.push_back(col);
    }
    return cols;
}

struct ExportOptions {
    std::string out, sqlite, format, name, encoding;
    bool deleted = false;
};

// The statements that make the table and its indexes.
struct Schema {
    std::string table;
    std::string create;
    std::vector<std::string> indexes;
    std::vector<FIELD4 *> fields;
};

// Builds the statements shared by the SQL and SQLite exports. The field pointers are borrowed from
// the open table and give the order in which values must be inserted. Tags that SQL cannot express
// are named on standard error and left out.
Schema schema_of(DATA4 *d4, const std::string &table, const ExportOptions &o, bool quiet)
{
    Schema s;
    s.table = sql_name(o.name.empty() ? lower_ascii(d4alias(d4)) : o.name);
    std::string cols;
    for (int16_t k = 1; k <= d4num_fields(d4); ++k) {
        FIELD4 *f = d4field_j(d4, k);
        s.fields.push_back(f);
        cols += fmt::format("{}\n  {} {}", k > 1 ? "," : "", sql_name(f4name(f)), sql_type(f));
    }
    // This column comes last, and both exports add its value after the fields.
    if (o.deleted)
        cols += fmt::format("{}\n  \"_deleted\" BOOLEAN NOT NULL", cols.empty() ? "" : ",");
    s.create = fmt::format("CREATE TABLE {} ({}\n);", s.table, cols);
    for (TAG4 *t : tags_of(d4)) {
        const std::vector<std::string> c = index_columns(d4, t);
        if (c.empty() || t->filter != nullptr) {
            if (!quiet)
                std::fprintf(stderr, "q5: %s: tag %s: %s; no index made for it\n", table.c_str(), t4alias(t),
                             t->filter != nullptr ? "a tag with a filter" : "a key that is not a list of columns");
            continue;
        }
        std::string list;
        for (const auto &x : c)
            list += (list.empty() ? "" : ", ") + x;
        // Index names share one space within an SQL database, so the table's name is put before
        // that of the tag.
        const std::string base = o.name.empty() ? lower_ascii(d4alias(d4)) : o.name;
        s.indexes.push_back(
            fmt::format("CREATE INDEX {} ON {} ({});", sql_name(base + "_" + t4alias(t)), s.table, list));
    }
    return s;
}

// Writes a script that creates the table, inserts the records and then makes the indexes, all in
// one transaction. If the walk fails, the COMMIT is not written.
int export_sql(const std::string &table, const ExportOptions &o, bool quiet)
{
    Session s(true);
    DATA4 *d4 = open_table(s, table);
    const Encoding enc = table_encoding(d4, o.encoding);
    std::FILE *out = stdout;
    // Closes the file on every way out, but holds nothing when standard output is used, which must
    // not be closed here.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> owned(nullptr, &std::fclose);
    if (!o.out.empty() && o.out != "-") {
        owned.reset(std::fopen(o.out.c_str(), "wb"));
        if (!owned)
            fail(fmt::format("{}: cannot create the file: {}", o.out, std::strerror(errno)));
        out = owned.get();
    }
    const Schema sc = schema_of(d4, table, o, quiet);
    std::fprintf(out, "BEGIN;\n%s\n", sc.create.c_str());
    Walk w;
    w.d4 = d4;
    w.quiet = quiet;
    w.deleted = o.deleted ? Deleted::show : Deleted::hide;
    walk(w, table, [&] {
        std::string values;
        for (FIELD4 *f : sc.fields)
            values += (values.empty() ? "" : ", ") + sql_literal(f, field_value(f, enc));
        if (o.deleted)
            values += std::string(values.empty() ? "" : ", ") + (d4deleted(d4) ? "TRUE" : "FALSE");
        std::fprintf(out, "INSERT INTO %s VALUES (%s);\n", sc.table.c_str(), values.c_str());
    });
    for (const auto &ix : sc.indexes)
        std::fprintf(out, "%s\n", ix.c_str());
    std::fprintf(out, "COMMIT;\n");
    // Flushing makes a full disk show up now; without it the error could first appear in fclose,
    // whose result is ignored. Standard output is flushed in main.
    if (std::ferror(out) || (owned && std::fflush(out) != 0))
        fail(fmt::format("{}: cannot write: {}", o.out.empty() ? "standard output" : o.out, std::strerror(errno)));
    return 0;
}

// Fills a new table of an SQLite database, existing or created, through one prepared INSERT.
// Everything happens in one transaction: if a step fails, the connection closes without a COMMIT
// and SQLite rolls the changes back.
int export_sqlite(const std::string &table, const ExportOptions &o, bool quiet)
{
    Session s(true);
    DATA4 *d4 = open_table(s, table);
    const Encoding enc = table_encoding(d4, o.encoding);
    const Schema sc = schema_of(d4, table, o, quiet);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(o.sqlite.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        // SQLite may hand out a connection even when opening fails, and it holds the reason. The
        // text is copied before the connection is closed.
        const std::string why = db != nullptr ? sqlite3_errmsg(db) : "no memory";
        sqlite3_close(db);
        fail(fmt::format("{}: cannot open the database: {}", o.sqlite, why));
    }
    // Declared before st_guard, so it is destroyed after it. SQLite refuses to close a connection
    // that still has unfinished statements.
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> guard(db, &sqlite3_close);
    auto exec = [&](const std::string &sql) {
        char *err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            // The message is copied into a string before it is freed, because fail() throws and
            // would leave no chance to free it later.
            const std::string why = err != nullptr ? err : sqlite3_errmsg(db);
            sqlite3_free(err);
            fail(fmt::format("{}: {}", o.sqlite, why));
        }
    };
    exec("BEGIN");
    exec(sc.create);
    std::string marks;
    // One mark for each field and one for the deletion column: two fields with --deleted give "?,
    // ?, ?".
    for (size_t k = 0; k < sc.fields.size() + (o.deleted ? 1 : 0); ++k)
        marks += k ? ", ?" : "?";
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, fmt::format("INSERT INTO {} VALUES ({})", sc.table, marks).c_str(), -1, &st,
                           nullptr) != SQLITE_OK)
        fail(fmt::format("{}: {}", o.sqlite, sqlite3_errmsg(db)));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> st_guard(st, &sqlite3_finalize);
    Walk w;
    w.d4 = d4;
    w.quiet = quiet;
    w.deleted = o.deleted ? Deleted::show : Deleted::hide;
    walk(w, table, [&] {
        // A statement that has been run must be reset before new values can be bound to it.
        sqlite3_reset(st);
        // SQLite counts its parameters from 1.
        int i = 1;
        for (FIELD4 *f : sc.fields) {
            const Value v = field_value(f, enc);
            const int t = f4type(f);
            // The same rule as in sql_literal: asterisks in a numeric field and text that is not a
            // date become NULL.
            if (v.kind == Value::null || ((t == 'N' || t == 'F') && v.kind != Value::number) ||
                (t == 'D' && !is_iso_date(v.s)))
                sqlite3_bind_null(st, i);
            else if (v.kind == Value::boolean)
                sqlite3_bind_int(st, i, v.s == "T" ? 1 : 0);
            else if (v.kind == Value::number && v.s.find('.') == std::string::npos && v.s.size() < 19)
                sqlite3_bind_int64(st, i, std::stoll(v.s));
            else if (v.kind == Value::number)
                sqlite3_bind_double(st, i, std::strtod(v.s.c_str(), nullptr));
            else
                sqlite3_bind_text(st, i, v.s.data(), int(v.s.size()), SQLITE_TRANSIENT);
            ++i;
        }
        if (o.deleted)
            sqlite3_bind_int(st, i, d4deleted(d4) ? 1 : 0);
        if (sqlite3_step(st) != SQLITE_DONE)
            fail(fmt::format("{}: record {}: {}", o.sqlite, long(d4recno(d4)), sqlite3_errmsg(db)));
    });
    for (const auto &ix : sc.indexes)
        exec(ix);
    exec("COMMIT");
    return 0;
}

// Chooses the writer: --sqlite goes to export_sqlite, the format sql to export_sql, and CSV reuses
// dump_to. Combinations that make no sense are refused before anything is opened.
int cmd_export(const std::string &table, const ExportOptions &o, bool quiet)
{
    if (!o.sqlite.empty()) {
        if (!o.format.empty() || !o.out.empty())
            usage("--sqlite writes a database; give no --format or output file with it");
        return export_sqlite(table, o, quiet);
    }
    const std::string format = o.format.empty() ? "csv" : o.format;
    if (format == "sql")
        return export_sql(table, o, quiet);
    if (format != "csv")
        usage("export writes csv, sql (--format sql) or an SQLite database (--sqlite)");
    if (o.out.empty())
        usage("export TABLE OUT.csv: name the CSV file (or - for standard output)");
    DumpOptions d;
    d.format = "csv";
    d.deleted = o.deleted;
    d.encoding = o.encoding;
    if (o.out == "-")
        return dump_to(stdout, table, d, quiet);
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> out(std::fopen(o.out.c_str(), "wb"), &std::fclose);
    if (!out)
        fail(fmt::format("{}: cannot create the file: {}", o.out, std::strerror(errno)));
    dump_to(out.get(), table, d, quiet);
    // Flushes first, so that errors from buffered data are seen by the test; the automatic fclose
    // would lose them.
    if (std::fflush(out.get()) != 0 || std::ferror(out.get()))
        fail(fmt::format("{}: cannot write: {}", o.out, std::strerror(errno)));
    return 0;
}

// ----------------------------------------------------------------- main --

int run(int argc, char **argv)
{
    CLI::App app{"q5: look inside dBASE tables (DBF, DBT, MDX) and work on them"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("q5 ") + Q5_VERSION);
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "No progress bar or summary lines");
    // Lets options of the main program stand after the subcommand, as in "q5 dump T.DBF -q".
    // Subcommands take this setting over when they are added, so it must come before them.
    app.fallthrough();

    std::string table, table2, tag, expr;
    std::vector<std::string> keys, field_specs, tag_args, schema;
    DumpOptions d;
    ExportOptions x;
    CreateSettings c;
    bool as_json = false, yes = false;

    auto *info = app.add_subcommand("info", "Header, fields, memo file and tags of a table");
    info->add_option("TABLE", table, "The table (.dbf)")->required();
    info->add_flag("--json", as_json, "Write it as JSON");

    // Options that dump and seek have in common. seek leaves out --where and --tag: its tag is an
    // argument of its own and its keys select the records.
    auto dump_options = [&](CLI::App *sub, bool tag_and_where) {
        sub->add_option("--format", d.format, "table, csv, json or jsonl")->capture_default_str();
        sub->add_option("--fields", d.fields, "Only these fields, separated by commas");
        if (tag_and_where) {
            sub->add_option("--where", d.where, "Only records for which this dBASE expression is true");
            sub->add_option("--tag", d.tag, "In the order of this tag");
        }
        sub->add_option("--encoding", d.encoding,
                        "Code page of the text: cp1252, cp437, cp850 or utf-8 (default: by the language byte)");
    };
    auto *dump = app.add_subcommand("dump", "Records in record or tag order");
    dump->add_option("TABLE", table, "The table")->required();
    dump_options(dump, true);
    auto *del = dump->add_flag("--deleted", d.deleted, "Deleted records too, with a column that marks them");
    dump->add_flag("--only-deleted", d.only_deleted, "Only the deleted records")->excludes(del);
    dump->add_option("--limit", d.limit, "At most N records");

    auto *seek = app.add_subcommand("seek", "The records a key finds in a tag");
    seek->add_option("TABLE", table, "The table")->required();
    seek->add_option("TAG", tag, "The tag")->required();
    seek->add_option("KEY", keys, "Keys: text, a number or a date (YYYY-MM-DD), as the tag's type is")->required();
    dump_options(seek, false);
    seek->add_flag("--deleted", d.deleted, "Deleted records too");

    auto *eval = app.add_subcommand("eval", "The value of a dBASE expression for each record");
    eval->add_option("TABLE", table, "The table")->required();
    eval->add_option("EXPR", expr, "The expression")->required();
    eval->add_option("--tag", d.tag, "In the order of this tag");
    eval->add_option("--limit", d.limit, "At most N records");
    eval->add_flag("--deleted", d.deleted, "Deleted records too");
    eval->add_option("--encoding", d.encoding, "Code page of the text");

    auto *check = app.add_subcommand("check", "Checks every tag against the table (exit 0 only when sound)");
    check->add_option("TABLE", table, "The table")->required();
    auto *reindex = app.add_subcommand("reindex", "Rebuilds the production index");
    reindex->add_option("TABLE", table, "The table")->required();
    auto *pack = app.add_subcommand("pack", "Removes the deleted records and rebuilds the tags");
    pack->add_option("TABLE", table, "The table")->required();
    auto *zap = app.add_subcommand("zap", "Removes every record");
    zap->add_option("TABLE", table, "The table")->required();
    zap->add_flag("--yes", yes, "Yes, remove every record");

    auto create_settings = [&](CLI::App *sub) {
        sub->add_option("--memo-format", c.memo_format,
                        "dbase4 (version 0x8B) or dbase3 (0x83, read by more tools)")
            ->capture_default_str();
        sub->add_option("--language", c.language, "The language-driver byte written (0x03: Windows-1252; 0: none)")
            ->capture_default_str();
    };
    auto *create = app.add_subcommand("create", "Creates a table, with a production index when tags are given");
    create->add_option("TABLE", table, "The new table")->required();
    create->add_option("--field", field_specs, "NAME:TYPE[:WIDTH[:DECIMALS]], e.g. NAME:C:20, PRICE:N:10:2, BORN:D")
        ->required();
    create->add_option("--tag", tag_args, "NAME:EXPRESSION[:FILTER][:unique][:descending]");
    create_settings(create);

    auto *index = app.add_subcommand("index", "Adds tags to the production index");
    index->add_option("TABLE", table, "The table")->required();
    index->add_option("--tag", tag_args, "NAME:EXPRESSION[:FILTER][:unique][:descending]")->required();

    auto *import = app.add_subcommand("import", "Makes a table of a CSV file (UTF-8, a header line first)");
    import->add_option("CSV", table2, "The CSV file")->required();
    import->add_option("TABLE", table, "The new table")->required();
    import->add_option("--schema", schema, "The fields, in column order: NAME:C:20,AGE:N:3 (default: inferred)");
    import->add_option("--tag", tag_args, "Tags of the production index");
    create_settings(import);

    auto *xport = app.add_subcommand("export", "Writes a table as CSV, as SQL statements or into SQLite");
    xport->add_option("TABLE", table, "The table")->required();
    xport->add_option("OUT", x.out, "The CSV (or SQL) file; - for standard output");
    xport->add_option("--sqlite", x.sqlite, "Into this SQLite database (a new table and its indexes)");
    xport->add_option("--format", x.format, "csv (default) or sql (CREATE TABLE and INSERT statements)");
    xport->add_option("--name", x.name, "The SQL table's name (default: the table's)");
    xport->add_flag("--deleted", x.deleted, "Deleted records too, with a column _deleted");
    xport->add_option("--encoding", x.encoding, "Code page of the text");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // --help and --version arrive here as exceptions too. exit() prints the text for them and
        // returns 0; its various other codes are all reduced to 2.
        return app.exit(e) == 0 ? 0 : 2;
    }

    if (info->parsed())
        return cmd_info(table, as_json);
    if (dump->parsed())
        return dump_to(stdout, table, d, quiet);
    if (seek->parsed())
        return cmd_seek(table, tag, keys, d);
    if (eval->parsed())
        return cmd_eval(table, expr, d, quiet);
    if (check->parsed())
        return cmd_check(table);
    if (reindex->parsed())
        return cmd_reindex(table, quiet);
    if (pack->parsed())
        return cmd_pack(table, quiet);
    if (zap->parsed())
        return cmd_zap(table, yes, quiet);
    if (create->parsed())
        return cmd_create(table, field_specs, tag_args, c);
    if (index->parsed())
        return cmd_index(table, tag_args, quiet);
    if (import->parsed())
        return cmd_import(table2, table, schema, tag_args, c, quiet);
    if (xport->parsed()) {
        x.encoding = x.encoding.empty() ? d.encoding : x.encoding;
        return cmd_export(table, x, quiet);
    }
    return 2;
}

}  // namespace
}  // namespace q5

// Turns exceptions into an exit status. By the time a handler runs, destructors have closed the
// tables and erased the progress bar. Standard output is flushed before the message is written, so
// the rows printed so far come before it.
int main(int argc, char **argv)
{
    try {
        const int rc = q5::run(argc, argv);
        std::fflush(stdout);
        return rc;
    } catch (const q5::Failure &f) {
        std::fflush(stdout);
        std::fprintf(stderr, "q5: %s\n", f.what.c_str());
        return f.status;
    } catch (const std::exception &e) {
        std::fflush(stdout);
        std::fprintf(stderr, "q5: %s\n", e.what());
        return 1;
    }
}
