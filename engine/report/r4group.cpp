// Break groups and running totals. Totals live in the settings object (its
// total pool and total_list) and hold their name and expression through a
// named calculation.
#include <stdio.h>
#include <string.h>

#include "report4int.h"

namespace {

// Numbers a report's break groups from 1 in list order and uses those positions to decide when a
// running total starts again. Groups are found by label, totals by the name of their calculation.
// A total and its calculation are created together and point at each other, and each update
// evaluates the calculation's expression and adds the value to the sum, count, low and high. The
// caller sets the reset group separately, and passes the group that changed with each update.
void renumber(REPORT4 *report)
{
    int16_t pos = 1;
    for (void *p = l4first(&report->groups); p != nullptr; p = l4next(&report->groups, p))
        static_cast<GROUP4 *>(p)->position = pos++;
}

bool all_blank(const char *text)
{
    for (; *text != '\0'; text++)
        if (*text != ' ')
            return false;
    return true;
}

}  // namespace

// Replaces a label that another group earlier in the list already has with a counter right-aligned
// in 11 characters, trying 1, 2, 3 and so on until the lookup finds no group or this one.
void group4unique_label(GROUP4 *group)
{
    REPORT4 *report = group->report;
    for (int counter = 1;; counter++) {
        GROUP4 *first = group4lookup(report, group->label);
        if (first == nullptr || first == group)
            return;
        snprintf(group->label, sizeof group->label, "%11d", counter);
    }
}

extern "C" {

GROUP4 *group4create(REPORT4 *report)
{
    if (report == nullptr)
        return nullptr;
    VESK4 *vesk = report->vesk;
    if (vesk->error_code < 0)
        return nullptr;
    auto *group = static_cast<GROUP4 *>(u4alloc(static_cast<int32_t>(sizeof(GROUP4))));
    if (group == nullptr) {
        e4describe(vesk, err4report, "Unable to Allocate Memory For Group", nullptr, nullptr);
        return nullptr;
    }
    l4add(&report->groups, group);
    objectsort4init(&group->header, report, group);
    objectsort4init(&group->footer, report, group);
    group->label[0] = ' ';
    group->label[1] = '\0';
    group->report = report;
    renumber(report);
    return group;
}

int16_t group4expr(GROUP4 *group, const char *expr)
{
    if (group == nullptr || group->report == nullptr)
        return -1;
    if (expr == nullptr || all_blank(expr)) {
        expr4free(group->expr);
        group->expr = nullptr;
        u4free(group->value);
        group->value = nullptr;
        group->value_len = 0;
        return 0;
    }
    // The new text is parsed before anything is released, so a text that does not parse leaves the
    // group with its old expression and stored value.
    EXPR4 *fresh = expr4parse(report4data(group->report), expr);
    if (fresh == nullptr)
        return -1;
    expr4free(group->expr);
    group->expr = fresh;
    // The stored value belongs to the old expression (and has its length).
    u4free(group->value);
    group->value = nullptr;
    group->value_len = 0;
    return 0;
}

GROUP4 *group4lookup(REPORT4 *report, const char *name)
{
    if (report == nullptr || name == nullptr)
        return nullptr;
    for (void *p = l4first(&report->groups); p != nullptr; p = l4next(&report->groups, p)) {
        auto *group = static_cast<GROUP4 *>(p);
        // The length test accepts only names that fit the label with their NUL, so a name too long
        // to be stored whole finds nothing.
        if (strncmp(group->label, name, sizeof group->label) == 0 && strlen(name) < sizeof group->label)
            return group;
    }
    return nullptr;
}

int16_t group4name_set(GROUP4 *group, const char *name)
{
    if (group == nullptr || name == nullptr)
        return 0;
    const size_t n = strnlen(name, sizeof group->label - 1);
    memcpy(group->label, name, n);
    group->label[n] = '\0';
    return static_cast<int16_t>(n);
}

TOTAL4 *total4create(REPORT4 *report, const char *name, const char *expr, int16_t total_type)
{
    if (report == nullptr || name == nullptr || expr == nullptr || report->vesk->error_code < 0)
        return nullptr;
    EXPR4 *parsed = expr4parse(report4data(report), expr);
    if (parsed == nullptr) {
        report->vesk->error_code = 0;
        return nullptr;
    }
    TOTAL4 *total = total4create_total(report, name, parsed, total_type);
    if (total == nullptr)
        expr4free(parsed);
    return total;
}

// Takes over expr only on success. When it returns null the expression still belongs to the
// caller, which has to free it, as total4create does.
TOTAL4 *total4create_total(REPORT4 *report, const char *name, EXPR4 *expr, int16_t total_type)
{
    if (report == nullptr || name == nullptr || expr == nullptr)
        return nullptr;
    VESK4 *vesk = report->vesk;
    if (vesk->error_code < 0)
        return nullptr;
    auto *total = static_cast<TOTAL4 *>(mem4create_alloc(vesk, &vesk->total_memory, 5,
                                                         static_cast<uint16_t>(sizeof(TOTAL4)), 5, 0));
    if (total == nullptr) {
        vesk->error_code = 0;
        e4describe(vesk, err4report, "Unable to Allocate Memory for Total", nullptr, nullptr);
        return nullptr;
    }
    memset(total, 0, sizeof *total);
    EXPR4CALC *calc = expr4calc_create(vesk, expr, name);
    if (calc == nullptr) {
        mem4free(vesk->total_memory, total);
        return nullptr;
    }
    calc->total = total;
    total->calc_ptr = calc;
    // Only the low byte is kept, and it is read as signed: 0x0102 becomes 2 and 0x00FF becomes -1.
    total->total_type = static_cast<int16_t>(static_cast<int8_t>(total_type & 0xff));
    total->report = report;
    total4value_reset(total);
    l4add(&vesk->total_list, total);
    return total;
}

TOTAL4 *total4lookup(REPORT4 *report, const char *name)
{
    if (report == nullptr || name == nullptr)
        return nullptr;
    VESK4 *vesk = report->vesk;
    for (void *p = l4first(&vesk->total_list); p != nullptr; p = l4next(&vesk->total_list, p)) {
        auto *total = static_cast<TOTAL4 *>(p);
        if (total->calc_ptr != nullptr && strcmp(total->calc_ptr->name, name) == 0)
            return total;
    }
    return nullptr;
}

void total4reset_level(TOTAL4 *total, GROUP4 *group)
{
    if (total != nullptr)
        total->reset_level = group;
}

void total4value_reset(TOTAL4 *total)
{
    if (total == nullptr)
        return;
    // Low and high need start values of their own: a low that began at 0 would stay 0 through the
    // values 5 and 7.
    total->low = TOTAL4_LOW_START;
    total->high = TOTAL4_HIGH_START;
    total->total = 0.0;
    total->count = 0;
}

void total4value_update(TOTAL4 *total, GROUP4 *changed)
{
    if (total == nullptr || total->calc_ptr == nullptr || total->calc_ptr->expr == nullptr)
        return;
    // The reset comes before the new value is added, so the record that opens a group counts
    // towards that group. With a reset group at position 2, a change at position 1 or 2 resets the
    // total and a change at 3 does not.
    if (total->reset_level != nullptr && changed != nullptr &&
        changed->position <= total->reset_level->position)
        total4value_reset(total);
    const double v = expr4double(total->calc_ptr->expr);
    total->total += v;
    total->count += 1;
    if (v < total->low)
        total->low = v;
    if (v > total->high)
        total->high = v;
}

}  // extern "C"
