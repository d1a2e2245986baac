// Error reporting: the message table, the layout of error and fatal messages,
// the process-wide message and fatal hooks, and the error-code accessors.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "d4int.h"

namespace {

struct error_data_st {
    int16_t error_num;
    const char *error_data;
};

// Scanned in this order; the first equal code wins.
constexpr error_data_st e4error_data[] = {
    {err4create, "Creating File"},
    {err4open, "Opening File"},
    {err4read, "Reading File"},
    {err4seek, "Seeking to File Position"},
    {err4write, "Writing to File"},
    {err4close, "Closing File"},
    {err4remove, "Removing File"},
    {err4lock, "Locking File"},
    {err4unlock, "Unlocking File"},
    {err4length, "Determining File Length"},
    {err4length_set, "Setting File Length"},
    {err4rename, "Renaming File"},
    {err4not_data, "File is not a Data File"},
    {err4record_length, "Record Length is too Large"},
    {err4field_name, "Unrecognized Field Name"},
    {err4field_type, "Unrecognized Field Type"},
    {err4index_file, "Not a Correct Index File"},
    {err4tag_entry, "Tag Entry Missing"},
    {err4unique, "Unique Key Error"},
    {err4tag_name, "Tag Name not Found"},
    {err4comma_bracket, "Comma or Bracket Expected"},
    {err4incomplete, "Expression not Complete"},
    {err4data_name, "Data File Name not Located"},
    {err4iif_length, "IIF() Needs Parameters of Same Length"},
    {err4constant_parameter, "SUBSTR() and STR() need Constant Parameters"},
    {err4parameter_count, "Number of Parameters is Wrong"},
    {err4overflow, "Overflow while Evaluating Expression"},
    {err4right_bracket, "Right Bracket Missing"},
    {err4sub_type, "Sub-expression Type is Wrong"},
    {err4function, "Unrecognized Function"},
    {err4operator, "Unrecognized Operator"},
    {err4value, "Unrecognized Value"},
    {err4unterminated, "Unterminated String"},
    {err4opt, "Optimization Error"},
    {err4opt_remove, "Optimization Removal Failure"},
    {err4opt_flush, "Optimization File Flushing Failure"},
    {err4relate, "Relation Error"},
    {err4slave_missing, "Matching Slave Record Not Located"},
    {err4report, "Report Error"},
    {err4memory, "Out of Memory"},
    {err4info, "Unexpected Information"},
    {err4parameter, "Unexpected Parameter"},
    {err4result, "Unexpected Result"},
    {0, nullptr},
};

constexpr size_t text_max = 256;  // working text, plus its terminator

int16_t default_message(const char *title, const char *text, uint16_t)
{
    fprintf(stderr, "%s\n%s", title, text);
    fflush(stderr);
    return 1;
}

void default_fatal(const char *title, const char *text)
{
    fprintf(stderr, "%s\n%s\n", title, text);
    fflush(stderr);
}

// The message and fatal hooks are process-wide and not locked: one thread per process drives the engine.
E4MESSAGE_HOOK message_hook = default_message;
E4FATAL_HOOK fatal_hook = default_fatal;

// A bounded text builder over the working buffer.
struct message_text {
    char buf[text_max + 1];
    size_t len = 0;

    void add(const char *s, size_t n)
    {
        if (n > text_max - len)
            n = text_max - len;
        memcpy(buf + len, s, n);
        len += n;
        buf[len] = '\0';
    }
    void add(const char *s) { add(s, strlen(s)); }
    void add_line(const char *s)
    {
        add(s);
        add("\n", 1);
    }
    void add_code(int16_t code)
    {
        char digits[4];
        c4ltoa45(code, digits, 4);
        add(digits, 4);
        add("\n", 1);
    }
};

// Message text is shown as it is: Linux names and data are already in the
// character set the user sees, so the OEM-to-ANSI step is the identity.

__attribute__((noreturn)) void fatal_exit(const char *title, const char *text)
{
    fatal_hook(title, text);
    abort();
}

}  // namespace

extern "C" {

E4MESSAGE_HOOK e4hook_message(E4MESSAGE_HOOK hook)
{
    E4MESSAGE_HOOK previous = message_hook;
    message_hook = hook != nullptr ? hook : default_message;
    return previous;
}

E4FATAL_HOOK e4hook_fatal(E4FATAL_HOOK hook)
{
    E4FATAL_HOOK previous = fatal_hook;
    fatal_hook = hook != nullptr ? hook : default_fatal;
    return previous;
}

const char *e4text(int16_t code)
{
    for (const error_data_st *row = e4error_data; row->error_num != 0; ++row)
        if (row->error_num == code)
            return row->error_data;
    return nullptr;
}

int16_t e4describe(VESK4 *vesk, int16_t code, const char *desc1, const char *desc2, const char *desc3)
{
    if (vesk != nullptr)
        vesk->error_code = code;

    message_text text;
    text.add("Error");
    text.add(" #: ");
    text.add_code(code);
    if (const char *message = e4text(code))
        text.add_line(message);
    const char *descs[3] = {desc1, desc2, desc3};
    for (const char *desc : descs) {
        if (desc == nullptr)
            break;
        if (text.len + strlen(desc) + 3 > text_max)
            break;
        text.add_line(desc);
    }

    uint16_t style = e4style_stop;
    if (code == err4memory)
        style |= e4style_system_modal;
    if (message_hook("VESK ERROR", text.buf, style) == 0)
        fatal_exit("VESK ERROR", "Memory Error");
    return code;
}

int16_t e4(VESK4 *vesk, int16_t code, const char *desc)
{
    return e4describe(vesk, code, desc, nullptr, nullptr);
}

void e4severe(int16_t code, const char *desc)
{
    message_text text;
    text.add("\r\n\r\nSevere Error Number");
    text.add(" #: ");
    text.add_code(code);
    if (const char *message = e4text(code))
        text.add_line(message);
    if (desc != nullptr && text.len + strlen(desc) + 4 <= text_max)
        text.add_line(desc);
    message_hook("VESK SEVERE ERROR", text.buf, e4style_stop);
    fatal_exit("VESK SEVERE ERROR", text.buf);
}

void e4exit(VESK4 *)
{
    fatal_exit("VESK ERROR", "EXITING APPLICATION");
}

void e4exit_test(VESK4 *vesk)
{
    if (vesk != nullptr && vesk->error_code < 0)
        e4exit(vesk);
}

int16_t e4code(VESK4 *vesk)
{
    return vesk != nullptr ? vesk->error_code : -1;
}

int16_t e4set(VESK4 *vesk, int16_t new_err_code)
{
    if (vesk == nullptr)
        return -1;
    int16_t previous = vesk->error_code;
    vesk->error_code = new_err_code;
    return previous;
}

// A broken invariant of the engine's own code (Q5_ASSERT): not a condition
// of the files or the caller, so there is nothing to report and go on with.
void e4assert_failed(const char *cond, const char *file, int line)
{
    fprintf(stderr, "Quenta5 invariant failed: %s (%s:%d)\n", cond, file, line);
    fflush(stderr);
    abort();
}

}  // extern "C"
