// The windows of report output without a window system: the preview
// window, the print job's cancel window and status windows are entries of a
// small table, their procedures are called by the message loop (and may be
// called by the application), and every change of a run's report_command
// is made here. While a preview page waits, the user's answer comes from
// the preview hook, or is Next Page when there is none: the loop never
// waits for input that cannot come.
#include <string.h>

#include "r4output.h"
#include "report4int.h"

namespace {

struct window4 {
    uintptr_t   handle;
    REPORT4    *report;
    window4kind kind;
    int32_t     scroll_pos;
    int32_t     scroll_max;
};

constexpr int k_windows = 16;
window4       windows[k_windows];
uintptr_t     last_handle = 0;

struct message4 {
    uintptr_t hwnd;
    uint32_t  msg;
    uintptr_t wparam;
    intptr_t  lparam;
};
constexpr int k_queue = 32;
message4      queue[k_queue];
int           queue_head = 0;
int           queue_count = 0;

window4 *find(uintptr_t hwnd, window4kind kind)
{
    if (hwnd == 0)
        return nullptr;
    for (window4 &w : windows)
        if (w.handle == hwnd && w.kind == kind)
            return &w;
    return nullptr;
}

int32_t dispatch(const message4 &m)
{
    for (window4 &w : windows) {
        if (w.handle != m.hwnd || m.hwnd == 0)
            continue;
        switch (w.kind) {
        case window4output: return report4output_proc(m.hwnd, m.msg, m.wparam, m.lparam);
        case window4cancel: return report4cancel_proc(m.hwnd, m.msg, m.wparam, m.lparam);
        case window4counter: return countproc(m.hwnd, m.msg, m.wparam, m.lparam);
        }
    }
    return 0;
}

// The user's answer to a waiting preview page.
void user_acts(REPORT4 *report)
{
    int16_t answer = 1;
    if (report->preview_hook != nullptr) {
        const char *path = "";
        if (report->hDC != nullptr && report->hDC->surface != nullptr)
            path = report->hDC->surface->page_file();
        answer = report->preview_hook(report, report->preview_page, path != nullptr ? path : "",
                                      report->preview_user);
    }
    const uintptr_t id = answer < 0 ? report4id_close : report4id_next;
    if (find(report->hWnd, window4output) != nullptr)
        report4output_proc(report->hWnd, wm4command, id, 0);
    else
        window4command(report, answer < 0 ? -1 : 1);  // no preview window to ask
}

}  // namespace

// The run states: 1 running (the start of a run, Next Page), 0 a preview
// page is complete and waits, -1 cancelled or closed.
void window4command(REPORT4 *report, int16_t value)
{
    if (report != nullptr)
        report->report_command = value;
}

uintptr_t window4open(REPORT4 *report, window4kind kind)
{
    for (window4 &w : windows) {
        if (w.handle == 0) {
            w = window4{++last_handle, report, kind, 0, 0};
            return w.handle;
        }
    }
    return 0;
}

void window4close(uintptr_t hwnd)
{
    for (window4 &w : windows)
        if (hwnd != 0 && w.handle == hwnd)
            w = window4{};
    // Messages for a window that is gone are dropped.
    for (int i = 0; i < queue_count; i++) {
        message4 &m = queue[(queue_head + i) % k_queue];
        if (m.hwnd == hwnd)
            m.hwnd = 0;
    }
}

REPORT4 *window4report(uintptr_t hwnd, window4kind kind)
{
    window4 *w = find(hwnd, kind);
    return w != nullptr ? w->report : nullptr;
}

int16_t window4post(uintptr_t hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam)
{
    if (queue_count == k_queue)
        return -1;
    queue[(queue_head + queue_count) % k_queue] = message4{hwnd, msg, wparam, lparam};
    queue_count++;
    return 0;
}

extern "C" {

void report4message_loop(REPORT4 *report)
{
    for (;;) {
        while (queue_count > 0) {
            const message4 m = queue[queue_head];
            queue_head = (queue_head + 1) % k_queue;
            queue_count--;
            dispatch(m);
        }
        if (report == nullptr || report->report_command != 0)
            return;
        user_acts(report);
    }
}

int16_t report4abort_proc(uintptr_t, int16_t)
{
    report4message_loop(nullptr);
    return 1;
}

void report4register_classes(REPORT4 *report)
{
    if (report != nullptr)
        report->is_registered = 1;
}

int32_t report4output_proc(uintptr_t hwnd, uint32_t msg, uintptr_t wparam, intptr_t lparam)
{
    window4 *w = find(hwnd, window4output);
    if (w == nullptr)
        return 0;
    switch (msg) {
    case wm4command:
        if ((wparam & 0xffff) == report4id_next)
            window4command(w->report, 1);
        else if ((wparam & 0xffff) == report4id_close)
            window4command(w->report, -1);
        return 0;
    case wm4keydown:
        if (wparam == vk4escape)
            window4command(w->report, -1);
        return 0;
    case wm4close:
        window4command(w->report, -1);
        return 0;
    case wm4hscroll: {
        // Line and page steps of an eighth and a quarter of the range.
        const int32_t line = w->scroll_max / 8 > 0 ? w->scroll_max / 8 : 1;
        const int32_t page = w->scroll_max / 4 > 0 ? w->scroll_max / 4 : 1;
        int32_t pos = w->scroll_pos;
        switch (wparam & 0xffff) {
        case 0: pos -= line; break;                                   // line left
        case 1: pos += line; break;                                   // line right
        case 2: pos -= page; break;                                   // page left
        case 3: pos += page; break;                                   // page right
        case 4: pos = static_cast<int32_t>(lparam & 0xffff); break;  // thumb position
        default: return 0;
        }
        pos = pos < 0 ? 0 : (pos > w->scroll_max ? w->scroll_max : pos);
        w->scroll_pos = pos;
        return 0;
    }
    default:
        return 0;
    }
}

int32_t report4cancel_proc(uintptr_t hwnd, uint32_t msg, uintptr_t, intptr_t)
{
    window4 *w = find(hwnd, window4cancel);
    if (w != nullptr && msg == wm4command)
        window4command(w->report, -1);
    return 0;
}

int32_t countproc(uintptr_t hwnd, uint32_t msg, uintptr_t wparam, intptr_t)
{
    // The status window's report is that of the window it belongs to.
    REPORT4 *report = nullptr;
    for (window4 &w : windows)
        if (hwnd != 0 && w.handle == hwnd)
            report = w.report;
    if (report != nullptr && msg == wm4command && (wparam & 0xffff) == report4id_cancel)
        window4command(report, -1);
    return 0;
}

void report4preview_hook(REPORT4 *report, REPORT4PREVIEW fn, void *user)
{
    if (report == nullptr)
        return;
    report->preview_hook = fn;
    report->preview_user = user;
}

}  // extern "C"
