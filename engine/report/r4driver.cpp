// The character-cell output driver (plain text for devices addressed in
// character cells) and the text form of printer codes. The driver's state is
// one set for the whole library. Its screen stream (output code 1) is
// standard output unless a sink is registered; its device stream is the
// file named by the device name, opened on the first write and closed by
// report4driver_init_undo. Standard input is never written.
#include <string.h>

#include "r4output.h"
#include "report4int.h"

namespace {

driver4state state = {0, 0, 80, 25, 0, 0, 0, {0}};
FILE        *device_file = nullptr;
// Remembers a failed fopen, so that later writes return -1 at once instead of trying the file
// again for each piece of text. report4driver_init_undo clears it.
bool         device_failed = false;
// While set, this stream takes all output ahead of the sink, standard output and the device file,
// whatever the output code. The driver does not close it.
FILE        *redirect_file = nullptr;
REPORT4SINK  sink = nullptr;
void        *sink_user = nullptr;

// Gives -1 for anything but a hexadecimal digit, the terminating NUL included, which lets
// report4parse_sstring test p[2] and then p[3] without passing the end.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

driver4state *driver4(void)
{
    return &state;
}

void driver4redirect(FILE *file)
{
    redirect_file = file;
}

// Picks the destination in a fixed order: redirect file, then sink or standard output for output
// code 1, then the device file. It leaves cx and cline alone, so the caller has to keep the
// position in step with what it sends.
int16_t driver4raw(const char *bytes, int32_t len)
{
    if (len <= 0)
        return 0;
    if (redirect_file != nullptr)
        return fwrite(bytes, 1, static_cast<size_t>(len), redirect_file) == static_cast<size_t>(len) ? 0 : -1;
    if (state.output_code == 1) {
        if (sink != nullptr) {
            sink(bytes, len, sink_user);
            return 0;
        }
        return fwrite(bytes, 1, static_cast<size_t>(len), stdout) == static_cast<size_t>(len) ? 0 : -1;
    }
    if (device_file == nullptr) {
        if (device_failed || state.output_device[0] == '\0')
            return -1;
        // Append mode keeps what was written before report4driver_init_undo closed the file; a
        // reopened device continues after it.
        device_file = fopen(state.output_device, "ab");
        if (device_file == nullptr) {
            device_failed = true;
            return -1;
        }
    }
    return fwrite(bytes, 1, static_cast<size_t>(len), device_file) == static_cast<size_t>(len) ? 0 : -1;
}

// `len` counts bytes and `cells` counts columns, which differ for multi-byte text. report4position
// runs first to fill up to (x, y), and then the start codes, text and end codes follow.
int16_t driver4write_cells(int16_t x, int16_t y, const char *text, int32_t len, int32_t cells,
                           const char *start, int16_t start_len, const char *end, int16_t end_len)
{
    if (len < 0 || cells < 0 || start_len < 0 || end_len < 0 || (len > 0 && text == nullptr))
        return -1;
    if (report4position(x, y) < 0)
        return -1;
    int32_t shown = len;
    // With p_width 80, x 75 and 10 one-byte cells, 5 bytes are written, while cx still moves by
    // the full 10.
    if (static_cast<int32_t>(x) + cells > state.p_width)
        shown = cells == len ? state.p_width - x : len;  // multi-byte text is cut by its writer
    int16_t rc = 0;
    const bool codes = state.output_code != 1 && state.use_styles != 0;
    // Results are or-ed together, so a failed piece does not stop the later ones: the end codes
    // still go out after a failed text.
    if (codes && start_len > 0 && start != nullptr)
        rc |= driver4raw(start, start_len);
    rc |= driver4raw(text, shown);
    if (codes && end_len > 0 && end != nullptr)
        rc |= driver4raw(end, end_len);
    const int32_t cx = state.cx + cells;
    state.cx = dp4clamp(cx);
    return rc != 0 ? -1 : 0;
}

extern "C" {

int16_t report4position(int16_t x, int16_t y)
{
    if (x < 0 || y < 0 || x > state.p_width || y > state.p_height || y < state.cline ||
        (y == state.cline && x < state.cx))
        return -1;
    int16_t rc = 0;
    while (state.cline < y) {
        rc |= driver4raw("\r\n", 2);
        state.cline++;
        state.cx = 0;
    }
    static const char blanks[80] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    while (state.cx < x) {
        // The array holds 80 blanks, so a gap of 200 columns goes out as 80, 80 and 40.
        const int16_t piece = x - state.cx > 80 ? 80 : static_cast<int16_t>(x - state.cx);
        rc |= driver4raw(blanks, piece);
        state.cx = static_cast<int16_t>(state.cx + piece);
    }
    return rc != 0 ? -1 : 0;
}

int16_t report4driver_write(int16_t x, int16_t y, const char *text, int16_t len, const char *start,
                            int16_t start_len, const char *end, int16_t end_len)
{
    return driver4write_cells(x, y, text, len, len, start, start_len, end, end_len);
}

// Without this reset, report4position would refuse the first lines of a report that follows
// another.
int16_t report4driver_init(REPORT4 *, int16_t, const char *)
{
    state.cx = 0;
    state.cline = 0;
    return 0;
}

void report4driver_init_undo(void)
{
    if (device_file != nullptr)
        fclose(device_file);
    device_file = nullptr;
    device_failed = false;
}

int16_t report4driver_new_page(void)
{
    return 0;
}

void report4driver_sink(REPORT4SINK fn, void *user)
{
    sink = fn;
    sink_user = user;
}

void report4output(REPORT4 *report, int16_t output_code, const char *device, int16_t use_styles)
{
    if (report == nullptr)
        return;
    report4printer(report, device);
    if (device != nullptr) {
        const size_t n = strnlen(device, sizeof state.output_device - 1);
        // With "out1" open and "out" asked for, the first three bytes agree but the fourth is '1'
        // and not NUL, so the file is closed. The same name again keeps the stream open.
        if (device_file != nullptr && (strncmp(state.output_device, device, n) != 0 || state.output_device[n] != 0))
            report4driver_init_undo();
        memcpy(state.output_device, device, n);
        state.output_device[n] = '\0';
    }
    report->to_screen = output_code == 1 ? 1 : 0;
    state.output_code = output_code == 1 ? 1 : 0;
    report->use_styles = use_styles;
    state.use_styles = use_styles;
}

// The size also goes into the driver's single state, so a call for one report changes the limits
// report4position applies to whatever is printed next.
void report4page_size(REPORT4 *report, int16_t width, int16_t height)
{
    if (report == nullptr || width < 0 || height < 0)
        return;
    report->swidth = width;
    report->sheight = height;
    state.p_width = width;
    state.p_height = height;
    state.size_set = 1;
}

void report4output_handle(REPORT4 *report, int16_t handle)
{
    if (report != nullptr)
        report->output_handle = handle;
}

void report4to_hex(char byte, char *out)
{
    static const char digits[] = "0123456789ABCDEF";
    // A plain char may be negative and would index before the table. As unsigned, 0xE9 gives 14
    // and 9, hence "E9".
    const auto b = static_cast<unsigned char>(byte);
    out[0] = digits[b >> 4];
    out[1] = digits[b & 0x0f];
}

// `text` must hold 4 * count + 1 bytes: two codes give eight characters and the terminator.
void report4unparse_sstring(const char *bytes, char *text, int16_t count)
{
    if (text == nullptr)
        return;
    int32_t o = 0;
    for (int16_t i = 0; bytes != nullptr && i < count; i++) {
        text[o++] = '\\';
        text[o++] = 'x';
        report4to_hex(bytes[i], text + o);
        o += 2;
    }
    text[o] = '\0';
}

// Returns the number of bytes stored and adds no terminator, since a code may itself be zero. Text
// beyond `count` codes is left unread.
int16_t report4parse_sstring(const char *text, char *codes, int16_t count)
{
    if (text == nullptr || codes == nullptr)
        return 0;
    int16_t n = 0;
    const char *p = text;
    while (n < count && *p != '\0') {
        // Each look-ahead stops at the first character that does not fit,
        // so it never reads past the terminator.
        if (p[0] == '\\' && (p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) >= 0 && hex_value(p[3]) >= 0) {
            codes[n++] = static_cast<char>(hex_value(p[2]) * 16 + hex_value(p[3]));
            p += 4;
        } else if (p[0] == '\\' && is_digit(p[1]) && is_digit(p[2]) && is_digit(p[3])) {
            // The three digits are decimal, not octal: \027 gives 27, the same byte as \x1B.
            const int v = (p[1] - '0') * 100 + (p[2] - '0') * 10 + (p[3] - '0');
            codes[n++] = static_cast<char>(v & 0xff);  // above 255: the low byte
            p += 4;
        } else {
            // A backslash that starts no complete escape is copied as an ordinary character.
            codes[n++] = *p++;
        }
    }
    return n;
}

}  // extern "C"
