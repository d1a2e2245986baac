// File-name pieces: extension, directory part, name without path.
//
// Both '/' and '\' separate directories; ':' marks a drive only as the second
// character ("C:"). The extension begins at the last '.' of the last path
// component, so a '.' in a directory name ("./cust", "my.dir/cust") is not an
// extension. The case of a name is never changed: an added or replaced
// extension is written in upper case when the name's letters are all capitals
// ("CUST" -> "CUST.DBF") and in lower case otherwise ("cust", "Cust" ->
// ".dbf"). A result that does not fit its buffer is refused, never cut short:
// a shortened name could name another file.

#include "d4all.h"

#include <cstring>
#include <string_view>

namespace {

constexpr bool is_sep(char c) { return c == '/' || c == '\\'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

struct Parts {
    size_t base;  // start of the last path component
    size_t ext;   // position of the extension's '.', or the length when none
};

constexpr Parts split(std::string_view s)
{
    size_t base = 0;
    for (size_t i = 0; i < s.size(); i++) {
        if (is_sep(s[i]))
            base = i + 1;
        else if (i == 1 && s[i] == ':')
            base = 2;
    }
    size_t ext = s.size();
    for (size_t i = s.size(); i > base; i--) {
        if (s[i - 1] == '.') {
            ext = i - 1;
            break;
        }
    }
    return {base, ext};
}

static_assert(split("data\\cust").base == 5 && split("data\\cust").ext == 9);
static_assert(split("./cust").ext == 6 && split("c:my.dir/cust").ext == 13);
static_assert(split("C:FILE.DBF").base == 2 && split("C:FILE.DBF").ext == 6);

// True when the text has at least one letter and no small letter.
constexpr bool all_capitals(std::string_view s)
{
    bool letter = false;
    for (char c : s) {
        if (is_lower(c))
            return false;
        letter = letter || is_upper(c);
    }
    return letter;
}

}  // namespace

extern "C" {

int16_t u4name_ext(char *name, int16_t len_result, const char *new_ext, int16_t do_replace)
{
    if (name == nullptr || new_ext == nullptr || len_result <= 0)
        return -1;
    const size_t cap = static_cast<size_t>(len_result);
    const size_t len = strnlen(name, cap);
    if (len == cap)  // not terminated inside its buffer
        return -1;
    const std::string_view s(name, len);
    const Parts parts = split(s);
    const bool has_ext = parts.ext < len;
    if (has_ext && do_replace == 0)
        return 0;

    if (*new_ext == '.')
        new_ext++;
    const size_t ext_len = strnlen(new_ext, 3);
    const size_t at = has_ext ? parts.ext : len;
    if (at + 1 + ext_len + 1 > cap)
        return -1;
    const bool upper = all_capitals(s.substr(parts.base, at - parts.base));
    name[at] = '.';
    for (size_t i = 0; i < ext_len; i++) {
        char c = new_ext[i];
        if (upper && is_lower(c))
            c = static_cast<char>(c - 'a' + 'A');
        else if (!upper && is_upper(c))
            c = static_cast<char>(c - 'A' + 'a');
        name[at + 1 + i] = c;
    }
    name[at + 1 + ext_len] = '\0';
    return 0;
}

int16_t u4name_piece(char *result, int16_t len_result, const char *from, int16_t give_path,
                     int16_t give_ext)
{
    if (result == nullptr || len_result <= 0)
        return -1;
    if (from == nullptr) {
        result[0] = '\0';
        return -1;
    }
    const std::string_view s(from);
    const Parts parts = split(s);
    const size_t begin = give_path ? 0 : parts.base;
    const size_t end = give_ext ? s.size() : parts.ext;
    const size_t n = end - begin;
    if (n + 1 > static_cast<size_t>(len_result)) {
        result[0] = '\0';
        return -1;
    }
    std::memmove(result, from + begin, n);
    result[n] = '\0';
    return 0;
}

int16_t u4name_path(char *result, int16_t len_result, const char *from)
{
    if (result == nullptr || len_result <= 0)
        return -1;
    if (from == nullptr) {
        result[0] = '\0';
        return -1;
    }
    const size_t n = split(from).base;
    if (n + 1 > static_cast<size_t>(len_result)) {
        result[0] = '\0';
        return -1;
    }
    std::memmove(result, from, n);
    result[n] = '\0';
    return static_cast<int16_t>(n);
}

int16_t u4name_ret_ext(char *result, int16_t len_result, const char *from)
{
    if (result == nullptr || from == nullptr || len_result < 0)
        return -1;
    const std::string_view s(from);
    const Parts parts = split(s);
    const size_t n = parts.ext < s.size() ? s.size() - parts.ext - 1 : 0;
    if (n > static_cast<size_t>(len_result))
        return -1;
    std::memcpy(result, from + parts.ext + (n > 0 ? 1 : 0), n);
    return static_cast<int16_t>(n);
}

// Builds drive, directory and file name into buf. The directory is taken from
// the root ("DATA" gives "\DATA"). Separators added are '/' when the
// directory or the file name uses '/', else '\'. When the whole name does not
// fit, buf is left empty.
void u4name_make(char *buf, int16_t buf_len, const char *default_drive,
                 const char *default_directory, const char *file_name)
{
    if (buf == nullptr || buf_len <= 0)
        return;
    buf[0] = '\0';
    if (file_name == nullptr)
        return;
    const std::string_view drive = default_drive ? default_drive : "";
    std::string_view dir = default_directory ? default_directory : "";
    std::string_view file = file_name;
    const char sep =
        (dir.find('/') != std::string_view::npos || file.find('/') != std::string_view::npos)
            ? '/'
            : '\\';

    const size_t cap = static_cast<size_t>(buf_len);
    size_t pos = 0;
    bool fits = true;
    auto append = [&](std::string_view t) {
        if (!fits || pos + t.size() + 1 > cap) {
            fits = false;
            return;
        }
        std::memcpy(buf + pos, t.data(), t.size());
        pos += t.size();
    };

    const bool file_has_drive = file.size() >= 2 && file[1] == ':';
    if (!file_has_drive && drive.size() == 2)
        append(drive);
    if ((file.empty() || !is_sep(file[0])) && !dir.empty()) {
        if (is_sep(dir[0]))
            dir.remove_prefix(1);
        append(std::string_view(&sep, 1));
        append(dir);
    }
    if (pos > 0) {
        if (!is_sep(buf[pos - 1]))
            append(std::string_view(&sep, 1));
        if (!file.empty() && is_sep(file[0]))
            file.remove_prefix(1);
    }
    append(file);
    buf[fits ? pos : 0] = '\0';
}

}  // extern "C"
