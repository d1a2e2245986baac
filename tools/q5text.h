// Text helpers of the q5 tool: code-page conversion to and from UTF-8,
// display widths, CSV reading and writing, and trimming.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "q5codepage.h"

namespace q5 {

// The encodings that text can be converted from or to. The three code pages are single-byte: bytes
// below 0x80 are ASCII and the upper 128 go through a table from high_half. For utf8, to_utf8 and
// from_utf8 copy the text unchanged.
enum class Encoding { cp1252, cp437, cp850, utf8 };

// The default case covers cp1252, so a new enumerator without its own case here would also be
// reported as "cp1252".
inline const char *encoding_name(Encoding e)
{
    switch (e) {
    case Encoding::cp437:
        return "cp437";
    case Encoding::cp850:
        return "cp850";
    case Encoding::utf8:
        return "utf-8";
    default:
        return "cp1252";
    }
}

// The code page a table's language-driver byte (header byte 29) names; the
// bytes q5 does not know, and 0, read as Windows-1252.
inline Encoding encoding_of_language(uint8_t byte)
{
    switch (byte) {
    case 0x01:
        return Encoding::cp437;
    case 0x02:
    case 0x10:  // cp850 International
        return Encoding::cp850;
    default:
        return Encoding::cp1252;
    }
}

// Display text only; decoding goes by encoding_of_language. The notes "(read as Windows-1252)" for
// pages 852, 866, 1250 and 1251 reflect its default case, so giving one of them its own Encoding
// means changing the text here too.
inline const char *language_name(uint8_t byte)
{
    switch (byte) {
    case 0x00:
        return "none (read as Windows-1252)";
    case 0x01:
        return "DOS USA, code page 437";
    case 0x02:
        return "DOS International, code page 850";
    case 0x03:
        return "Windows ANSI, code page 1252";
    case 0x57:
        return "ANSI, code page 1252";
    case 0x64:
        return "Eastern European DOS, code page 852 (read as Windows-1252)";
    case 0x65:
        return "Russian DOS, code page 866 (read as Windows-1252)";
    case 0xC8:
        return "Eastern European Windows, code page 1250 (read as Windows-1252)";
    case 0xC9:
        return "Russian Windows, code page 1251 (read as Windows-1252)";
    default:
        return "not known to q5 (read as Windows-1252)";
    }
}

// Table of code points for bytes 0x80 to 0xFF, indexed by byte minus 0x80. Encoding::utf8 would
// fall through to the cp1252 table, so to_utf8 and from_utf8 return before calling this for UTF-8.
inline const uint16_t *high_half(Encoding e)
{
    switch (e) {
    case Encoding::cp437:
        return cp437_high;
    case Encoding::cp850:
        return cp850_high;
    default:
        return cp1252_high;
    }
}

// Appends one code point in one to four bytes: the lead byte carries the length and the top bits,
// each later byte six more bits. U+20AC takes the three-byte branch and gives E2 82 AC.
inline void put_utf8(std::string &out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Next code point of UTF-8 text from position i (advanced); malformed bytes
// give U+FFFD one byte at a time.
inline uint32_t next_utf8(std::string_view s, size_t &i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // n is the number of continuation bytes the lead byte announces, or -1 if it cannot start a
    // character. The caller must ensure i < s.size(), since s[i] is read unchecked.
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n == 0) {
        ++i;
        return c;
    }
    // The last continuation byte sits at i + n, so that index must lie inside the text; a
    // character cut off at the end counts as malformed.
    if (n < 0 || i + size_t(n) >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    // Keeps the lead byte's payload bits, then the loop shifts in six bits per byte. For E2 82 AC,
    // cp goes 0x2, 0x82, 0x20AC.
    uint32_t cp = n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((d & 0xC0) != 0x80) {
            // Moves past the lead byte only, so the byte that broke the sequence is read again as
            // a possible start of its own.
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    i += size_t(n) + 1;
    return cp;
}

// Table bytes into UTF-8.
inline std::string to_utf8(std::string_view bytes, Encoding e)
{
    if (e == Encoding::utf8)
        return std::string(bytes);
    const uint16_t *high = high_half(e);
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x80)
            out += ch;
        else
            put_utf8(out, high[c - 0x80]);
    }
    return out;
}

// UTF-8 into table bytes; a character the code page lacks becomes '?'.
inline std::string from_utf8(std::string_view text, Encoding e)
{
    if (e == Encoding::utf8)
        return std::string(text);
    // Reverse tables live for the whole run and are shared by all calls; each is filled the first
    // time its encoding is used, an empty map meaning not yet built.
    static std::map<Encoding, std::map<uint32_t, char>> reverse;
    auto &map = reverse[e];
    if (map.empty()) {
        const uint16_t *high = high_half(e);
        // emplace keeps an existing entry, so if two bytes stood for the same code point the lower
        // byte would be written.
        for (int k = 0; k < 128; ++k)
            map.emplace(high[k], char(0x80 + k));
    }
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const uint32_t cp = next_utf8(text, i);
        if (cp < 0x80) {
            out += char(cp);
            continue;
        }
        auto it = map.find(cp);
        out += it != map.end() ? it->second : '?';
    }
    return out;
}

// Code points of UTF-8 text (its width in a terminal, near enough).
inline size_t display_width(std::string_view s)
{
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// The first `width` code points of s.
inline std::string cut_width(std::string_view s, size_t width)
{
    size_t n = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Stops at the start of the character after the last one wanted, not as soon as n
            // reaches width, so that the last character keeps its continuation bytes. For C3 A9 61
            // and width 1 the cut falls after two bytes.
            if (n == width)
                break;
            ++n;
        }
    }
    return std::string(s.substr(0, i));
}

// Drops trailing spaces and NUL bytes only; tabs and line breaks stay.
inline std::string trim_right(std::string_view s)
{
    size_t n = s.size();
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0'))
        --n;
    return std::string(s.substr(0, n));
}

inline std::string trim(std::string_view s)
{
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\0'))
        ++b;
    return trim_right(s.substr(b));
}

// Changes a to z only and ignores the locale; bytes from 0x80 up pass unchanged, so multi-byte
// UTF-8 characters stay whole.
inline std::string upper_ascii(std::string s)
{
    for (char &c : s)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return s;
}

inline std::string lower_ascii(std::string s)
{
    for (char &c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

inline std::vector<std::string> split(std::string_view s, char sep)
{
    // Starts with one empty piece, so the result is never empty: "" gives one empty string, and
    // "a,,b" split at ',' gives "a", "" and "b".
    std::vector<std::string> out(1);
    for (char c : s) {
        if (c == sep)
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// One CSV field, quoted when it must be (RFC 4180).
inline std::string csv_field(std::string_view s)
{
    // A leading or trailing space also forces quotes, though csv_parse would keep such spaces
    // without them.
    bool quote = s.find_first_of(",\"\r\n") != std::string_view::npos ||
                 (!s.empty() && (s.front() == ' ' || s.back() == ' '));
    if (!quote)
        return std::string(s);
    std::string out = "\"";
    for (char c : s) {
        // Doubles an inner quote, so a"b is written as "a""b"; csv_parse turns the pair back into
        // one.
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

// Reads CSV text (RFC 4180: quoted fields may hold commas, quotes doubled and
// line breaks; CRLF or LF line ends). A byte-order mark at the start is
// skipped. False when a quoted field is not closed.
inline bool csv_parse(std::string_view text, std::vector<std::vector<std::string>> &rows)
{
    size_t i = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        i = 3;
    std::vector<std::string> row;
    std::string field;
    // field_started records that the current row has begun even if field and row are both still
    // empty, as after an opening quote.
    bool in_quotes = false, field_started = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (in_quotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else {
                field += c;
            }
            continue;
        }
        // A quote opens a quoted section only while the field is empty; later in a field it is an
        // ordinary character, so a"b is read as it stands.
        if (c == '"' && field.empty()) {
            in_quotes = true;
            field_started = true;
        } else if (c == ',') {
            row.push_back(std::move(field));
            // A moved-from string has an unspecified value, so it is cleared before being filled
            // again; the same goes for row below.
            field.clear();
            field_started = true;
        } else if (c == '\r' || c == '\n') {
            // Takes CRLF as one line end; a lone CR or LF also ends the row. A blank line gives a
            // row with one empty field.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            row.push_back(std::move(field));
            field.clear();
            rows.push_back(std::move(row));
            row.clear();
            field_started = false;
        } else {
            field += c;
            field_started = true;
        }
    }
    // Rows completed before the unclosed quote have already been appended to rows and stay there.
    if (in_quotes)
        return false;
    // Stores a last row that has no line end. After a final line break all three conditions are
    // false, so no extra row appears, while a text of just "" in quotes still gives one row with
    // one empty field.
    if (field_started || !field.empty() || !row.empty()) {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return true;
}

}  // namespace q5
