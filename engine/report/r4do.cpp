// Running a report: setting up the output, the record loop that shows group
// headers and footers, page breaks with repeated headers, the end of the
// report with the summary, and ending the job.
//
// Footers are shown with the previous record's values: the data files'
// record buffers and the relation nodes' old_record buffers change contents
// (through a buffer, never by exchanging pointers) and always change back
// before the run returns, whichever way it ends.
//
// Each page, the last one included, is completed by the surface's end_page;
// end_doc then only finishes the job.
#include <string.h>

#include "m4memo.h"
#include "r4output.h"
#include "report4int.h"

namespace {

struct run4 {
    REPORT4  *report;
    VESK4    *vesk;
    RELATE4  *root;
    surface4 *s = nullptr;
    int32_t   top = 0;     // T: the top margin in device units
    int32_t   limit = 0;   // L: no area but the page footer passes it
    bool      header_shown = false;
    GROUP4   *changed = nullptr;
    char     *swap = nullptr;  // one record of the widest data file
    bool      swapped = false;
};

GROUP4 *first_group(REPORT4 *report)
{
    return static_cast<GROUP4 *>(l4first(&report->groups));
}

GROUP4 *next_group(REPORT4 *report, GROUP4 *group)
{
    return static_cast<GROUP4 *>(l4next(&report->groups, group));
}

GROUP4 *prev_group(REPORT4 *report, GROUP4 *group)
{
    return static_cast<GROUP4 *>(l4prev(&report->groups, group));
}

void set_y(REPORT4 *report, int32_t y)
{
    report->y = dp4clamp(y);
}

template <typename F>
void each_node(RELATE4 *root, F f)
{
    for (RELATE4 *r = root; r != nullptr;) {
        if (r->data != nullptr)
            f(r);
        if (relate4next(&r) == 2)
            break;
    }
}

// Each node's old_record for this run, and the exchange buffer. Buffers of
// an earlier run are given back first.
int16_t records_alloc(run4 &run)
{
    int16_t rc = 0;
    uint16_t widest = 0;
    each_node(run.root, [&](RELATE4 *r) {
        u4free(r->old_record);
        r->old_record = static_cast<char *>(u4alloc_er(run.vesk, r->data->record_width + 1));
        if (r->old_record == nullptr)
            rc = -1;
        if (r->data->record_width > widest)
            widest = r->data->record_width;
    });
    if (rc == 0 && (run.swap = static_cast<char *>(u4alloc_er(run.vesk, widest + 1))) == nullptr)
        rc = -1;
    return rc;
}

void records_copy(run4 &run)
{
    each_node(run.root, [](RELATE4 *r) { memcpy(r->old_record, r->data->record, r->data->record_width); });
}

// The data files show the other record of each pair; their memo texts are
// read again when asked for.
void records_swap(run4 &run)
{
    each_node(run.root, [&run](RELATE4 *r) {
        DATA4 *d = r->data;
        memcpy(run.swap, d->record, d->record_width);
        memcpy(d->record, r->old_record, d->record_width);
        memcpy(r->old_record, run.swap, d->record_width);
        for (int16_t j = 0; j < d->n_fields; j++)
            if (d->fields[j].memo != nullptr)
                d->fields[j].memo->loaded = 0;
    });
    run.swapped = !run.swapped;
}

void records_restore(run4 &run)
{
    if (run.swapped)
        records_swap(run);
}

// A page break: the page footer at the limit, then a new page. True when the
// run goes on; *failed when the device refused the page.
bool page_break(run4 &run, bool show_footer, bool *failed)
{
    REPORT4 *report = run.report;
    if (show_footer) {
        set_y(report, run.limit);
        objects4display(&report->page_footer);
    }
    if (report4new_page(report, dp4clamp(run.top)) < 0) {
        *failed = true;
        return false;
    }
    return report->report_command >= 0;
}

// A group's header where y stands, or on a new page. False: the run stops.
bool show_header(run4 &run, GROUP4 *group, bool *failed)
{
    REPORT4 *report = run.report;
    const bool new_page = group->header.height_dev + report->y > run.limit ||
                          (group->reset_page && (group->position != 1 || run.header_shown)) ||
                          group->swap_header;
    if (new_page) {
        if (!page_break(run, true, failed))
            return false;
        if (!group->swap_header) {
            objects4display(&report->page_header);
            report4display_repeat_headers(report, group);
            objects4display(&group->header);
        } else {
            objects4display(&group->header);
            report4display_repeat_headers(report, group);
        }
    } else {
        objects4display(&group->header);
    }
    run.header_shown = true;
    return true;
}

// A group's footer where y stands, or at the page's foot and then a new
// page. False: the run stops.
bool show_footer(run4 &run, GROUP4 *group, bool *failed)
{
    REPORT4 *report = run.report;
    if (group->footer.height_dev + report->y - 1 > run.limit || group->swap_footer) {
        if (!group->swap_footer) {
            if (!page_break(run, true, failed))
                return false;
        } else {
            set_y(report, run.limit + report->page_footer.height_dev - group->footer.height_dev);
            objects4display(&group->footer);
            if (!page_break(run, false, failed))
                return false;
        }
        if (!group->swap_header)
            objects4display(&report->page_header);
        report4display_repeat_headers(report, group);
        if (!group->swap_footer)
            objects4display(&group->footer);
    } else {
        objects4display(&group->footer);
    }
    return true;
}

void rearm_display_once(run4 &run)
{
    GROUP4 *changed = run.changed;
    for (GROUP4 *g = changed; g != nullptr; g = next_group(run.report, g)) {
        OBJECTS4 *areas[2] = {&g->header, &g->footer};
        for (OBJECTS4 *area : areas) {
            for (void *p = l4first(&area->list); p != nullptr; p = l4next(&area->list, p)) {
                auto *text = static_cast<TEXT4 *>(p);
                if (text->obj.display_status == 1 && text->reset_group != nullptr &&
                    text->reset_group->position >= changed->position)
                    text->obj.display_status = 2;
            }
        }
    }
}

void totals_update(VESK4 *vesk, GROUP4 *reset)
{
    for (void *p = l4first(&vesk->total_list); p != nullptr; p = l4next(&vesk->total_list, p))
        total4value_update(static_cast<TOTAL4 *>(p), reset);
}

// The record loop: the run's result (0 at the relation's end or on a
// cancel; 90 or a negative relation result; -1 when the device refused a
// page).
int16_t record_loop(run4 &run)
{
    REPORT4 *report = run.report;
    GROUP4 *reset = nullptr;
    int16_t result = 0;
    for (;;) {
        report4message_loop(report);
        if (report->report_command < 0)
            return result;
        totals_update(run.vesk, reset);
        reset = nullptr;
        bool failed = false;
        for (GROUP4 *g = run.changed; g != nullptr; g = next_group(report, g))
            if (!show_header(run, g, &failed))
                break;
        if (failed)
            return -1;
        if (report->report_command < 0)
            return result;

        records_copy(run);
        int16_t rc = relate4skip(run.root, 1);
        if (rc == 90 || rc < 0)
            return rc;
        while (rc == 0) {
            if (l4first(&report->groups) != nullptr) {
                run.changed = report4calc_first_change_group(report);
                if (run.changed != nullptr)
                    break;
            }
            totals_update(run.vesk, nullptr);
            records_copy(run);
            rc = relate4skip(run.root, 1);
            if (rc == 90 || rc < 0)
                return rc;
        }
        if (rc != 0)
            run.changed = nullptr;  // the relation has ended: every group closes
        reset = run.changed;
        if (run.changed == nullptr)
            run.changed = first_group(report);

        records_swap(run);
        bool footer_failed = false;
        bool stopped = false;
        for (GROUP4 *g = static_cast<GROUP4 *>(l4last(&report->groups)); g != nullptr; g = prev_group(report, g)) {
            if (!show_footer(run, g, &footer_failed)) {
                stopped = true;
                break;
            }
            if (g == run.changed)
                break;
        }
        if (run.changed != nullptr)
            rearm_display_once(run);
        if (footer_failed)
            return -1;
        if (!stopped)
            report4message_loop(report);
        if (stopped || report->report_command < 0)
            return result;
        records_restore(run);
        if (rc != 0)
            return result;
    }
}

// The end of the report: footers a relation stop left open, the summary,
// the last page footer. -1 when the device refused a page.
int16_t end_of_report(run4 &run)
{
    REPORT4 *report = run.report;
    GROUP4 *first = first_group(report);
    bool failed = false;
    if (run.changed != first) {
        GROUP4 *g = run.changed != nullptr ? prev_group(report, run.changed)
                                           : static_cast<GROUP4 *>(l4last(&report->groups));
        for (; g != nullptr; g = prev_group(report, g))
            if (!show_footer(run, g, &failed))
                return failed ? -1 : 0;
    }
    if (report->summary.height_dev + report->y - 1 > run.limit) {
        if (!page_break(run, true, &failed))
            return failed ? -1 : 0;
        objects4display(&report->page_header);
    }
    objects4display(&report->summary);
    set_y(report, run.limit);
    objects4display(&report->page_footer);
    return 0;
}

// Ending the job: the last page and the document, or nothing of it when the
// run failed or (printing) was cancelled; the windows go; the fonts are
// those of the screen again. -1 when the device refused the end.
int16_t end_job(run4 &run, bool failed)
{
    REPORT4 *report = run.report;
    DC4 *dc = report->hDC;
    int16_t rc = 0;
    if (dc != nullptr && dc->started) {
        surface4 *s = dc->surface;
        if (report->to_screen) {
            if (!failed && report->report_command >= 0)
                report4new_page(report, 0);
            if (failed)
                s->abort_doc();
            else
                s->end_doc();
        } else if (failed || report->report_command < 0) {
            s->abort_doc();
        } else if (s->end_page() < 0) {
            e4describe(run.vesk, err4result, "On New Frame", nullptr, nullptr);
            s->abort_doc();
            rc = -1;
        } else if (report->report_command < 0) {
            s->abort_doc();
        } else if (s->end_doc() < 0) {
            e4describe(run.vesk, err4result, "Ending Document", nullptr, nullptr);
            rc = -1;
        }
        dc->started = 0;
    }
    report4dc_free(report);
    window4close(report->hWnd);
    window4close(report->hWndCancel);
    report->hWnd = 0;
    report->hWndCancel = 0;
    report->hDCdisplay = 0;
    report->hBitMap = 0;
    fonts4recreate(report, 96);
    return rc;
}

// Shows a message box titled "Error" (the preview's set-up failures).
void message_box(const char *text)
{
    E4MESSAGE_HOOK hook = e4hook_message(nullptr);
    e4hook_message(hook);
    hook("Error", text, 0);
}

// The preview or the print job, started: 0, or -1 (cleaned up).
int16_t setup(run4 &run)
{
    REPORT4 *report = run.report;
    std::string why;
    if (report->to_screen) {
        report4dc_free(report);
        report->hDC = dc4open(report, true, &why);
        report->hWnd = report->hDC != nullptr ? window4open(report, window4output) : 0;
        if (report->hDC == nullptr || report->hWnd == 0) {
            message_box("Could not create output window");
            report4dc_free(report);
            return -1;
        }
        report->hDCdisplay = report->hWnd;
        report->hBitMap = report->hWnd;
        if (report->hDC->surface->start_doc(report->report_name != nullptr ? report->report_name : "Brevio") < 0) {
            message_box("Could not create a bitmap");
            end_job(run, true);
            return -1;
        }
        report->hDC->started = 1;
        return 0;
    }
    if (report->hDC == nullptr)
        report->hDC = dc4open(report, false, &why);
    if (report->hDC == nullptr || report->hDC->surface->start_doc("Brevio") < 0) {
        e4describe(run.vesk, err4result, "Starting Print Document", why.empty() ? nullptr : why.c_str(), nullptr);
        report4dc_free(report);
        fonts4recreate(report, 96);
        return -1;
    }
    report->hDC->started = 1;
    report->hWndCancel = window4open(report, window4cancel);
    return 0;
}

}  // namespace

extern "C" {

int16_t report4do(REPORT4 *report)
{
    if (report == nullptr || report->vesk == nullptr)
        return -1;
    run4 run{report, report->vesk, report4root(report)};
    if (run.root == nullptr)
        return -1;
    driver4state *driver = driver4();
    report4driver_init(report, driver->output_code, driver->output_device);
    relate4skip_enable(run.root, 1);
    report4register_classes(report);
    window4command(report, 1);

    if (setup(run) < 0) {
        report4driver_init_undo();
        return -1;
    }
    run.s = report->hDC->surface;
    dc4mapping(report->hDC);

    int16_t result = 0;
    bool done = false;
    auto finish = [&](bool failed) {
        records_restore(run);
        if (end_job(run, failed) < 0 && result == 0)
            result = -1;
        u4free(run.swap);
        run.swap = nullptr;
        report4driver_init_undo();
        done = true;
    };

    if (records_alloc(run) < 0) {
        result = -1;
        finish(true);
        return result;
    }
    report4object_rects(report);
    const int32_t bottom = lp4to_dp(report->margin_bottom, run.s->dpi_y);
    run.top = lp4to_dp(report->margin_top, run.s->dpi_y);
    run.limit = run.s->page_height - report->page_footer.height_dev - bottom;
    set_y(report, run.top);

    const int16_t top_rc = relate4top(run.root);
    if (top_rc != 0) {
        result = top_rc;
        finish(top_rc < 0);
        return result;
    }
    if (report4group_values(report) < 0) {
        result = -1;
        finish(true);
        return result;
    }
    if (!report4areas_fit(report, run.limit)) {
        result = -1;
        finish(true);
        e4describe(run.vesk, err4report, "A Header or Footer area is too large for the display.",
                   "Try resizing the areas and displaying again.", nullptr);
        return result;
    }
    fonts4recreate(report, run.s->dpi_y);

    run.vesk->pageno = 1;
    objects4display(&report->title);
    objects4display(&report->page_header);
    run.changed = first_group(report);
    run.header_shown = false;
    for (void *p = l4first(&run.vesk->total_list); p != nullptr; p = l4next(&run.vesk->total_list, p))
        total4value_reset(static_cast<TOTAL4 *>(p));

    result = record_loop(run);
    records_restore(run);
    if (result >= 0 && report->report_command >= 0)
        result = end_of_report(run) < 0 ? -1 : result;
    if (!done)
        finish(result < 0);
    return result;
}

}  // extern "C"
