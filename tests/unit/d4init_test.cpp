// The settings object: defaults, teardown and the fixed answers.
#include <gtest/gtest.h>

#include <string.h>

#include "d4int.h"
#include "e4int.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

// Checks how a settings object starts, ends and answers simple queries. d4init fills the VESK4
// with defaults, tests then attach buffers, a memory pool or an open table to it, and d4init_undo
// has to release them and return the error code in force. The defaults test fills the object with
// 0x5A beforehand, so a checked member that d4init leaves alone shows a wrong value. Attaching
// belongs between the two calls, and the same object may go through them again.
TEST(Settings, Defaults)
{
    VESK4 vesk;
    memset(&vesk, 0x5A, sizeof(vesk));
    d4init(&vesk);
    EXPECT_STREQ(vesk.date_format, "MM/DD/YY");
    EXPECT_EQ(vesk.mem_start_max, 983040u);
    struct { int value, expected; const char *name; } fields[] = {
        {vesk.optimize_write, -1, "optimize_write"}, {vesk.has_opt, 0, "has_opt"},
        {vesk.do_opt, 1, "do_opt"}, {vesk.mode, 0, "mode"},
        {vesk.default_unique_error, 25, "default_unique_error"},
        {vesk.mem_size_block, 1024, "mem_size_block"}, {vesk.mem_size_sort_pool, 61440, "mem_size_sort_pool"},
        {vesk.mem_size_sort_buffer, 4096, "mem_size_sort_buffer"}, {vesk.mem_size_buffer, 16384, "mem_size_buffer"},
        {vesk.mem_size_memo, 512, "mem_size_memo"}, {vesk.mem_size_memo_expr, 1024, "mem_size_memo_expr"},
        {vesk.mem_expand_block, 10, "mem_expand_block"}, {vesk.mem_expand_data, 5, "mem_expand_data"},
        {vesk.mem_expand_index, 5, "mem_expand_index"}, {vesk.mem_expand_tag, 10, "mem_expand_tag"},
        {vesk.mem_start_data, 5, "mem_start_data"}, {vesk.mem_start_block, 10, "mem_start_block"},
        {vesk.mem_start_index, 5, "mem_start_index"}, {vesk.mem_start_tag, 10, "mem_start_tag"},
        {vesk.mem_start_buffer, 0, "mem_start_buffer"}, {vesk.auto_open, 1, "auto_open"},
        {vesk.create_error, 1, "create_error"}, {vesk.exclusive, 0, "exclusive"},
        {vesk.expr_error, 1, "expr_error"}, {vesk.field_name_error, 1, "field_name_error"},
        {vesk.go_error, 1, "go_error"}, {vesk.open_error, 1, "open_error"},
        {vesk.optimize, -1, "optimize"}, {vesk.read_lock, 0, "read_lock"}, {vesk.read_only, 0, "read_only"},
        {vesk.relate_error, 1, "relate_error"}, {vesk.safety, 1, "safety"}, {vesk.skip_error, 1, "skip_error"},
        {vesk.tag_name_error, 1, "tag_name_error"}, {vesk.lock_attempts, -1, "lock_attempts"},
        {vesk.error_code, 0, "error_code"}, {vesk.bitmap_disable, 0, "bitmap_disable"},
        {vesk.do_index_verify, 1, "do_index_verify"}, {vesk.opt.num_buffers, 0, "opt.num_buffers"},
    };
    for (auto &f : fields)
        EXPECT_EQ(f.value, f.expected) << f.name;
    EXPECT_EQ(vesk.data_list.last, nullptr);
    EXPECT_EQ(vesk.field_buffer, nullptr);
    EXPECT_EQ(vesk.data_memory, nullptr);
    // This byte held 0x5A before d4init, so a zero here shows that the clearing reaches this far
    // into the array.
    EXPECT_EQ(vesk.saved_key[109], 0);
    d4init_undo(&vesk);
}

TEST(Settings, TeardownKeepsTheErrorCodeAndReleasesBuffers)
{
    VESK4 vesk;
    d4init(&vesk);
    MessageCapture capture;
    // The call gets the addresses of both the pointer and its length member, so the two change
    // together; teardown has to reset both, as the checks below require.
    ASSERT_EQ(u4alloc_again(&vesk, &vesk.field_buffer, &vesk.buf_len, 64), 0);
    ASSERT_EQ(u4alloc_again(&vesk, &vesk.stored_key, &vesk.stored_key_len, 32), 0);
    ASSERT_NE(mem4create_alloc(&vesk, &vesk.data_memory, 5, 200, 5, 0), nullptr);
    e4set(&vesk, err4read);
    EXPECT_EQ(d4close_all(&vesk), -1);  // runs, and reports the code in force
    EXPECT_EQ(d4init_undo(&vesk), err4read);
    EXPECT_EQ(vesk.error_code, err4read);
    EXPECT_EQ(vesk.field_buffer, nullptr);
    EXPECT_EQ(vesk.buf_len, 0);
    EXPECT_EQ(vesk.stored_key, nullptr);
    EXPECT_EQ(vesk.stored_key_len, 0);
    EXPECT_EQ(vesk.data_memory, nullptr);
    // Neither setting the code with e4set nor tearing down while it is in force may produce a
    // message.
    EXPECT_EQ(capture.count(), 0u);

    d4init(&vesk);  // may be initialised again
    EXPECT_EQ(d4close_all(&vesk), 0);
    EXPECT_EQ(d4init_undo(&vesk), 0);
}

// The core reaches the cache, the tables and the expression state only
// through the hooks the modules above install; teardown must still write a
// record held only in the cache, close the table and release the
// expression work buffer.
TEST(Settings, TeardownReachesTheLayersAbove)
{
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    VESK4 vesk;
    d4init(&vesk);
    const FIELD4INFO fields[] = {{"NAME", 'C', 10, 0}, {nullptr, 0, 0, 0}};
    DATA4 *d4 = d4create(&vesk, "people", fields, nullptr);
    ASSERT_NE(d4, nullptr);
    ASSERT_EQ(d4opt_start(&vesk), 0);
    ASSERT_EQ(d4optimize(d4, 1), 0);
    ASSERT_EQ(d4optimize_write(d4, 1), 0);
    EXPECT_NE(d4hooks.cache_suspend, nullptr);
    EXPECT_NE(d4hooks.close_all, nullptr);
    ASSERT_EQ(d4append_blank(d4), 0);
    // No call after this one asks for the record to be written, so the name has to reach the file
    // by the time d4init_undo returns.
    f4assign(d4field(d4, "NAME"), "Ada");
    EXPR4 *e = expr4parse(d4, "TRIM(NAME)");
    ASSERT_NE(e, nullptr);
    expr4free(e);
    // Freeing the expression leaves the shared work buffer allocated; it goes only with the
    // teardown below.
    EXPECT_NE(expr4buf, nullptr);
    EXPECT_NE(d4hooks.shared_release, nullptr);

    EXPECT_EQ(d4init_undo(&vesk), 0);
    EXPECT_EQ(vesk.data_list.n_link, 0);
    EXPECT_EQ(vesk.opt.num_buffers, 0);
    EXPECT_EQ(expr4buf, nullptr);  // the last settings object is gone
    const std::string bytes = read_whole_file("people.dbf");
    // The sum is 32 bytes of header, 32 for the one field, 1 byte ending the field list and 11 for
    // the record, 76 in all. It has to be an assertion because the checks below index into the
    // string.
    ASSERT_GE(bytes.size(), 32u + 32u + 1u + 11u);
    EXPECT_EQ(bytes[4], 1);  // one record
    // The record begins with a blank deletion flag, followed by the name padded to its 10
    // characters.
    EXPECT_EQ(bytes.substr(32 + 32 + 1, 11), " Ada       ");
}

TEST(Settings, NullObjectsAndFixedAnswers)
{
    d4init(nullptr);
    EXPECT_EQ(d4init_undo(nullptr), -1);
    EXPECT_EQ(d4close_all(nullptr), -1);
    EXPECT_EQ(d4data(nullptr, "X"), nullptr);
    EXPECT_EQ(u4switch(), 0x00046024);
    VESK4 vesk;
    d4init(&vesk);
    EXPECT_EQ(d4data(&vesk, "CUSTOMER"), nullptr);
    EXPECT_EQ(d4data(&vesk, nullptr), nullptr);
    d4init_undo(&vesk);
}

}  // namespace
