// Creating index files: the bytes of the header, the tag table with its name
// tree and the tag headers; block sizes; every refusal made before a file
// exists; the production flag and field markers in the table; keys of every
// type read back in order after reopening; and failures at every write,
// size change and commit, which leave no file behind and a table that opens.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "c4bcd.h"
#include "d4all.h"
#include "f4platform.h"
#include "i4int.h"
#include "q5capture.h"
#include "q5test.h"

namespace {

const FIELD4INFO fields[] = {{"NAME", 'C', 10, 0},
                             {"AMOUNT", 'N', 8, 2},
                             {"BORN", 'D', 8, 0},
                             {"PAID", 'L', 1, 0},
                             {"WIDE", 'C', 101, 0},
                             {nullptr, 0, 0, 0}};

unsigned byte_at(const std::string &s, size_t i) { return static_cast<unsigned char>(s.at(i)); }
uint32_t le16(const std::string &s, size_t i) { return byte_at(s, i) | byte_at(s, i + 1) << 8; }
uint32_t le32(const std::string &s, size_t i) { return le16(s, i) | le16(s, i + 2) << 16; }

struct Row {
    std::string name, amount, born;
    char paid;
};

// Rows with repeated names and amounts, some blank dates, in no order.
std::vector<Row> rows(int n)
{
    std::vector<Row> out;
    for (int i = 1; i <= n; i++) {
        const int k = (i * 7919) % 97;
        char amount[16], born[16];
        snprintf(amount, sizeof amount, "%.2f", (k - 40) * 12.25);
        if (i % 11 == 0)
            born[0] = '\0';
        else
            snprintf(born, sizeof born, "%04d%02d%02d", 1950 + k % 60, 1 + k % 12, 1 + k % 28);
        out.push_back({"N" + std::to_string(k % 37), amount, born, (i % 3) ? 'T' : 'F'});
    }
    return out;
}

// The day number of a date, 1970-01-01 being 2440588.
double julian(const std::string &ymd)
{
    if (ymd.empty())
        return 1.0E100;
    int y = std::stoi(ymd.substr(0, 4)), m = std::stoi(ymd.substr(4, 2)), d = std::stoi(ymd.substr(6, 2));
    y -= m <= 2;
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097.0 + doe - 719468 + 2440588;
}

std::string key_of(char type, const Row &r)
{
    if (type == 'C') {
        std::string k = r.name;
        k.resize(10, ' ');
        return k;
    }
    if (type == 'N') {
        std::string text = r.amount;
        text.insert(0, 8 - text.size(), ' ');
        std::string k(12, '\0');
        c4bcd_from_a(k.data(), text.data(), 8);
        return k;
    }
    const double d = julian(r.born);
    std::string k(8, '\0');
    memcpy(k.data(), &d, 8);
    return k;
}

using Keys = std::vector<std::pair<std::string, int32_t>>;

// What a tag over `rs` holds: keys in tag order, equal keys by record number.
Keys expected(const std::vector<Row> &rs, char type, bool descending = false, bool unique = false,
              bool (*keep)(const Row &) = nullptr)
{
    T4CMP_FUNC cmp = type == 'C' ? u4memcmp : type == 'N' ? c4bcd_cmp : t4cmp_doub;
    Keys out;
    for (size_t i = 0; i < rs.size(); i++)
        if (keep == nullptr || keep(rs[i]))
            out.push_back({key_of(type, rs[i]), static_cast<int32_t>(i + 1)});
    const uint16_t len = static_cast<uint16_t>(out.empty() ? 0 : out[0].first.size());
    std::stable_sort(out.begin(), out.end(), [&](const auto &a, const auto &b) {
        const int c = cmp(a.first.data(), b.first.data(), len);
        return descending ? c > 0 : c < 0;
    });
    if (unique)
        out.erase(std::unique(out.begin(), out.end(),
                              [&](const auto &a, const auto &b) { return cmp(a.first.data(), b.first.data(), len) == 0; }),
                  out.end());
    return out;
}

// The tag's keys in order, walked by the engine.
Keys walk(TAG4 *t4)
{
    Keys out;
    if (t4top(t4) != 0)
        return {{"walk failed", -1}};
    while (!t4eof(t4)) {
        out.push_back({std::string(t4key(t4), static_cast<size_t>(t4->header.key_len)), t4recno(t4)});
        if (t4skip(t4, 1) != 1)
            break;
    }
    return out;
}

struct I4Create : ::testing::Test {
    TempDir dir;
    MessageCapture capture;
    VESK4 vesk;
    DATA4 *d4 = nullptr;
    std::vector<Row> data;

    void SetUp() override
    {
        ASSERT_TRUE(dir.ok());
        d4init(&vesk);
        f4seam_reset();
    }
    void TearDown() override
    {
        f4seam_reset();
        e4set(&vesk, 0);
        d4init_undo(&vesk);
    }
    // The table T.DBF with `n` rows and no index.
    void make(int n, const TAG4INFO *tags = nullptr)
    {
        data = rows(n);
        d4 = d4create(&vesk, "T", fields, nullptr);
        ASSERT_NE(d4, nullptr);
        for (const Row &r : data) {
            ASSERT_EQ(d4append_start(d4, 0), 0);
            d4blank(d4);
            f4assign(d4field(d4, "NAME"), r.name.c_str());
            f4assign_double(d4field(d4, "AMOUNT"), std::stod(r.amount));
            f4assign(d4field(d4, "BORN"), r.born.c_str());
            f4assign_char(d4field(d4, "PAID"), r.paid);
            ASSERT_EQ(d4append(d4), 0);
        }
        if (tags != nullptr) {
            ASSERT_NE(i4create(d4, nullptr, tags), nullptr);
        }
    }
    void reopen()
    {
        ASSERT_EQ(d4close(d4), 0);
        d4 = d4open(&vesk, "T");
        ASSERT_NE(d4, nullptr);
    }
    TAG4 *tag(const char *name)
    {
        INDEX4 *i4 = static_cast<INDEX4 *>(l4first(&d4->indexes));
        return i4 != nullptr ? i4tag(i4, name) : nullptr;
    }
};

const TAG4INFO three[] = {{"BYNAME", "NAME", nullptr, 0, 0},
                          {"AMT", "AMOUNT", nullptr, 0, 1},
                          {"born", "BORN", "PAID", 0, 0},
                          {nullptr, nullptr, nullptr, 0, 0}};

// ------------------------------------------------------------- layout --

TEST_F(I4Create, NoTagsWritesOnlyTheHeaderArea)
{
    make(3);
    const TAG4INFO none[] = {{nullptr, nullptr, nullptr, 0, 0}};
    // Another writer's language byte beside the flag stays as it is.
    const unsigned char lang = 0x57;
    ASSERT_EQ(file4write(&d4->file, 29, &lang, 1), 0);
    INDEX4 *i4 = i4create(d4, nullptr, none);
    ASSERT_NE(i4, nullptr);
    EXPECT_EQ(i4->tags.n_link, 0);
    ASSERT_EQ(d4close(d4), 0);
    const std::string f = read_whole_file("T.MDX");
    ASSERT_EQ(f.size(), 2048u);
    EXPECT_EQ(byte_at(f, 0), 2u);
    EXPECT_EQ(std::string(f.data() + 4, 2), std::string("T\0", 2));
    EXPECT_EQ(le16(f, 20), 2u);
    EXPECT_EQ(le16(f, 22), 1024u);
    EXPECT_EQ(byte_at(f, 24), 1u);
    EXPECT_EQ(byte_at(f, 25), 48u);
    EXPECT_EQ(le16(f, 26), 32u);
    EXPECT_EQ(le32(f, 28), 0u);
    EXPECT_EQ(le32(f, 32), 4u);
    EXPECT_EQ(le32(f, 36), 0u);
    EXPECT_EQ(std::string(f.data() + 1, 3), std::string(f.data() + 44, 3));
    for (size_t i = 48; i < 2048; i++)
        ASSERT_EQ(byte_at(f, i), i == 529 ? 1u : 0u) << i;
    const std::string t = read_whole_file("T.DBF");
    EXPECT_EQ(byte_at(t, 28), 1u);
    EXPECT_EQ(byte_at(t, 29), 0x57u);
    d4 = d4open(&vesk, "T");
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4->indexes.n_link, 1);
}

TEST_F(I4Create, TagTableNameTreeAndTagHeaders)
{
    const TAG4INFO tags[] = {{"MIDDLE", "NAME", nullptr, 0, 0},
                             {"zeta", "AMOUNT", nullptr, err4unique, 1},
                             {"ALPHA", "BORN", "PAID .AND. AMOUNT > 0", 0, 0},
                             {"BETA", "UPPER(NAME)+DTOS(BORN)", nullptr, 0, 0},
                             {nullptr, nullptr, nullptr, 0, 0}};
    make(40, tags);
    ASSERT_EQ(d4close(d4), 0);
    d4 = nullptr;
    const std::string f = read_whole_file("T.MDX");
    EXPECT_EQ(le32(f, 28), 4u);
    struct Slot {
        const char *name;
        uint32_t pos;
        unsigned left, right, parent;
        char type;
    } slots[] = {{"MIDDLE", 4, 3, 2, 0, 'C'}, {"ZETA", 6, 0, 0, 1, 'N'},
                 {"ALPHA", 8, 0, 4, 1, 'D'},  {"BETA", 10, 0, 0, 3, 'C'}};
    for (int i = 0; i < 4; i++) {
        const size_t s = 544 + 32 * i;
        SCOPED_TRACE(slots[i].name);
        EXPECT_EQ(le32(f, s), slots[i].pos);
        std::string name(f.data() + s + 4, 10);
        EXPECT_EQ(name, slots[i].name + std::string(10 - strlen(slots[i].name), '\0'));
        EXPECT_EQ(le16(f, s + 14), 0x1000u);
        EXPECT_EQ(byte_at(f, s + 16), slots[i].left);
        EXPECT_EQ(byte_at(f, s + 17), slots[i].right);
        EXPECT_EQ(byte_at(f, s + 18), slots[i].parent);
        EXPECT_EQ(byte_at(f, s + 19), 2u);
        EXPECT_EQ(byte_at(f, s + 20), static_cast<unsigned>(slots[i].type));
    }
    for (size_t i = 544 + 32 * 4; i < 2048; i++)
        ASSERT_EQ(byte_at(f, i), 0u);

    struct Head {
        unsigned type_code;
        char type;
        unsigned key_len, keys_max, group_len, unique;
        const char *expr, *filter;
    } heads[] = {{0x10, 'C', 10, 63, 16, 0, "NAME", nullptr},
                 {0x58, 'N', 12, 63, 16, 0x4000, "AMOUNT", nullptr},
                 {0x10, 'D', 8, 84, 12, 0, "BORN", "PAID .AND. AMOUNT > 0"},
                 {0x10, 'C', 18, 42, 24, 0, "UPPER(NAME)+DTOS(BORN)", nullptr}};
    for (int i = 0; i < 4; i++) {
        const size_t h = 512 * slots[i].pos;
        SCOPED_TRACE(slots[i].name);
        EXPECT_GE(le32(f, h), 12u);  // root after the tag headers
        EXPECT_EQ(byte_at(f, h + 8), heads[i].type_code);
        EXPECT_EQ(byte_at(f, h + 9), static_cast<unsigned>(heads[i].type));
        EXPECT_EQ(le16(f, h + 12), heads[i].key_len);
        EXPECT_EQ(le16(f, h + 14), heads[i].keys_max);
        EXPECT_EQ(le16(f, h + 18), heads[i].group_len);
        EXPECT_EQ(byte_at(f, h + 20), 1u);  // one build
        EXPECT_EQ(le16(f, h + 22), heads[i].unique);
        EXPECT_EQ(std::string(f.data() + h + 24), heads[i].expr);
        EXPECT_EQ(byte_at(f, h + 245), heads[i].filter ? 1u : 0u);
        EXPECT_EQ(byte_at(f, h + 246), heads[i].filter ? 1u : 0u);
        EXPECT_EQ(std::string(f.data() + h + 762), heads[i].filter ? heads[i].filter : "");
    }
    // The first key block follows the last tag header.
    EXPECT_EQ(le32(f, 32) * 512, f.size());
    EXPECT_EQ(le32(f, 512 * 4), 12u);
}

TEST_F(I4Create, BlockSizeFromTheSettingInWholeChunks)
{
    make(200);
    struct {
        uint16_t setting;
        unsigned chunks;
    } cases[] = {{0, 2}, {511, 2}, {1023, 2}, {1024, 2}, {1536, 3}, {2048, 4},
                 {4096, 8}, {16383, 31}, {16384, 32}, {20000, 32}, {65535, 32}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        vesk.mem_size_block = c.setting;
        const std::string name = "B" + std::to_string(c.setting);
        INDEX4 *i4 = i4create(d4, name.c_str(), three);
        ASSERT_NE(i4, nullptr);
        EXPECT_EQ(i4->header.block_chunks, static_cast<int16_t>(c.chunks));
        ASSERT_EQ(i4close(i4), 0);
        const std::string f = read_whole_file(name + ".MDX");
        EXPECT_EQ(le16(f, 20), c.chunks);
        EXPECT_EQ(le16(f, 22), 512 * c.chunks);
        EXPECT_EQ(byte_at(f, 24), 0u);  // a named index
        EXPECT_EQ(le32(f, 544 + 32), 4 + c.chunks);
        EXPECT_EQ((f.size() - 2048) % (512 * c.chunks), 0u);
        i4 = i4open(d4, name.c_str());
        ASSERT_NE(i4, nullptr);
        EXPECT_EQ(walk(i4tag(i4, "BYNAME")), expected(data, 'C'));
        EXPECT_EQ(walk(i4tag(i4, "AMT")), expected(data, 'N', true));
        EXPECT_EQ(walk(i4tag(i4, "BORN")), expected(data, 'D', false, false, [](const Row &r) { return r.paid == 'T'; }));
        ASSERT_EQ(i4close(i4), 0);
    }
}

// --------------------------------------------------------- refusals --

TEST_F(I4Create, RefusalsBeforeAnyFileExists)
{
    make(5);
    std::vector<std::string> names;
    std::vector<TAG4INFO> many;
    for (int i = 0; i < 48; i++)
        names.push_back("T" + std::to_string(i));
    for (int i = 0; i < 48; i++)
        many.push_back({names[i].c_str(), "NAME", nullptr, 0, 0});
    many.push_back({nullptr, nullptr, nullptr, 0, 0});
    const std::string long_expr = "NAME+" + std::string(216, ' ');  // 221 characters
    const std::string long_filter = "PAID" + std::string(217, ' ');
    struct {
        const char *what;
        std::vector<TAG4INFO> tags;
        int16_t code;
    } cases[] = {
        {"48 tags", many, err4parameter},
        {"empty name", {{"", "NAME", nullptr, 0, 0}, {}}, err4parameter},
        {"blank name", {{"   ", "NAME", nullptr, 0, 0}, {}}, err4parameter},
        {"names equal after cutting", {{"CUSTOMERNAME", "NAME", nullptr, 0, 0}, {"customernaX", "NAME", nullptr, 0, 0}, {}},
         err4parameter},
        {"no expression", {{"A", nullptr, nullptr, 0, 0}, {}}, err4parameter},
        {"blank expression", {{"A", "  ", nullptr, 0, 0}, {}}, err4parameter},
        {"expression of 221", {{"A", long_expr.c_str(), nullptr, 0, 0}, {}}, err4parameter},
        {"filter of 221", {{"A", "NAME", long_filter.c_str(), 0, 0}, {}}, err4parameter},
        {"key of 101 bytes", {{"A", "WIDE", nullptr, 0, 0}, {}}, err4parameter},
        {"key of 0 bytes", {{"A", "SUBSTR(NAME,1,0)", nullptr, 0, 0}, {}}, err4parameter},
        {"logical key", {{"A", "PAID", nullptr, 0, 0}, {}}, err4info},
        {"filter not logical", {{"A", "NAME", "AMOUNT", 0, 0}, {}}, err4parameter},
        {"bad expression", {{"A", "NAME+", nullptr, 0, 0}, {}}, 0},
        {"bad filter", {{"A", "NAME", "PAID .AND.", 0, 0}, {}}, 0},
        {"unknown field", {{"A", "NOSUCH", nullptr, 0, 0}, {}}, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        e4set(&vesk, 0);
        capture.messages().clear();
        c.tags.back() = {nullptr, nullptr, nullptr, 0, 0};
        EXPECT_EQ(i4create(d4, "X", c.tags.data()), nullptr);
        if (c.code != 0)
            EXPECT_EQ(vesk.error_code, c.code);
        else
            EXPECT_LT(vesk.error_code, 0);
        EXPECT_EQ(capture.count(), 1u);
        EXPECT_FALSE(file_exists("X.MDX"));
        EXPECT_EQ(d4->indexes.n_link, 0);
    }
    e4set(&vesk, 0);
    // A pending error, null arguments.
    e4set(&vesk, -1);
    EXPECT_EQ(i4create(d4, "X", three), nullptr);
    e4set(&vesk, 0);
    EXPECT_EQ(i4create(nullptr, "X", three), nullptr);
    EXPECT_EQ(i4create(d4, "X", nullptr), nullptr);
    EXPECT_FALSE(file_exists("X.MDX"));
    // 47 tags are fine, and a name is cut to 10 characters.
    many[47] = {nullptr, nullptr, nullptr, 0, 0};
    many[0].name = "CUSTOMERNAME";
    INDEX4 *i4 = i4create(d4, "X", many.data());
    ASSERT_NE(i4, nullptr);
    EXPECT_EQ(i4->tags.n_link, 47);
    EXPECT_STREQ(t4alias(static_cast<TAG4 *>(l4first(&i4->tags))), "CUSTOMERNA");
    EXPECT_NE(i4tag(i4, "customername"), nullptr);
    ASSERT_EQ(i4close(i4), 0);
    i4 = i4open(d4, "X");
    ASSERT_NE(i4, nullptr);
    EXPECT_EQ(i4->tags.n_link, 47);
}

TEST_F(I4Create, AnIndexOpenOnTheTableIsNotOverwritten)
{
    make(30, three);
    vesk.safety = 0;
    const std::string before = read_whole_file("T.MDX");
    EXPECT_EQ(i4create(d4, nullptr, three), nullptr);
    EXPECT_EQ(vesk.error_code, err4parameter);
    e4set(&vesk, 0);
    EXPECT_EQ(i4create(d4, "t.idx", three), nullptr);  // the same file by another spelling
    e4set(&vesk, 0);
    EXPECT_EQ(read_whole_file("T.MDX"), before);
    EXPECT_EQ(walk(tag("BYNAME")), expected(data, 'C'));
    // Under safety an existing file is refused by the file layer.
    vesk.safety = 1;
    vesk.create_error = 0;
    ASSERT_EQ(i4close(static_cast<INDEX4 *>(l4first(&d4->indexes))), 0);
    EXPECT_EQ(i4create(d4, nullptr, three), nullptr);
    EXPECT_EQ(vesk.error_code, ret4no_create);
    EXPECT_EQ(read_whole_file("T.MDX"), before);
}

// ---------------------------------------------- unique and failures --

TEST_F(I4Create, AUniqueRefusalLeavesNoFileAndARetryIsNotBlocked)
{
    make(30);
    const std::string table = read_whole_file("T.DBF");
    for (int16_t how : {int16_t(ret4unique), int16_t(err4unique)}) {
        SCOPED_TRACE(how);
        const TAG4INFO tags[] = {{"U", "NAME", nullptr, how, 0}, {nullptr, nullptr, nullptr, 0, 0}};
        EXPECT_EQ(i4create(d4, nullptr, tags), nullptr);
        EXPECT_EQ(vesk.error_code, how);
        e4set(&vesk, 0);
        EXPECT_FALSE(file_exists("T.MDX"));
        EXPECT_EQ(read_whole_file("T.DBF"), table);
        EXPECT_EQ(d4->indexes.n_link, 0);
    }
    // With any other value the duplicates are dropped; the lowest record
    // number of each key stays.
    for (int16_t how : {int16_t(ret4unique_continue), int16_t(1), int16_t(-1)}) {
        SCOPED_TRACE(how);
        vesk.safety = 0;
        const TAG4INFO tags[] = {{"U", "NAME", nullptr, how, 0}, {"V", "AMOUNT", nullptr, how, 1},
                                 {nullptr, nullptr, nullptr, 0, 0}};
        INDEX4 *i4 = i4create(d4, "U", tags);
        ASSERT_NE(i4, nullptr);
        EXPECT_EQ(t4unique(i4tag(i4, "U")), ret4unique_continue);
        EXPECT_EQ(walk(i4tag(i4, "U")), expected(data, 'C', false, true));
        EXPECT_EQ(walk(i4tag(i4, "V")), expected(data, 'N', true, true));
        ASSERT_EQ(i4close(i4), 0);
    }
}

TEST_F(I4Create, FailedWritesSizeChangesAndCommitsLeaveNoIndex)
{
    make(400);
    vesk.mem_size_block = 1024;
    ASSERT_EQ(d4close(d4), 0);
    const std::string table = read_whole_file("T.DBF");
    for (F4OP op : {F4OP_WRITE, F4OP_SIZE, F4OP_COMMIT}) {
        bool succeeded = false;
        for (int n = 1; n < 200 && !succeeded; n++) {
            SCOPED_TRACE(std::to_string(op) + " #" + std::to_string(n));
            write_whole_file("T.DBF", table);
            std::remove("T.MDX");
            d4 = d4open(&vesk, "T");
            ASSERT_NE(d4, nullptr);
            f4seam_reset();
            f4seam_fail(op, n, EIO);
            INDEX4 *i4 = i4create(d4, nullptr, three);
            f4seam_reset();
            if (i4 != nullptr) {
                succeeded = true;
            } else {
                EXPECT_LT(vesk.error_code, 0);
                e4set(&vesk, 0);
                EXPECT_FALSE(file_exists("T.MDX"));
                EXPECT_EQ(d4->indexes.n_link, 0);
            }
            ASSERT_EQ(d4close(d4), 0);
            // The table opens; its flag announces an index only when there is one.
            EXPECT_EQ(byte_at(read_whole_file("T.DBF"), 28), succeeded ? 1u : 0u);
            d4 = d4open(&vesk, "T");
            ASSERT_NE(d4, nullptr);
            if (succeeded) {
                EXPECT_EQ(walk(tag("BYNAME")), expected(data, 'C'));
                EXPECT_EQ(walk(tag("AMT")), expected(data, 'N', true));
            }
            ASSERT_EQ(d4close(d4), 0);
            d4 = nullptr;
        }
        EXPECT_TRUE(succeeded);
    }
}

// ------------------------------------------------- table and keys --

TEST_F(I4Create, ProductionFlagAndFieldMarkers)
{
    make(20);
    const TAG4INFO tags[] = {{"A", "name", nullptr, 0, 0},
                             {"B", "UPPER(NAME)", nullptr, 0, 0},
                             {"C", "BORN ", nullptr, 0, 0},
                             {nullptr, nullptr, nullptr, 0, 0}};
    INDEX4 *named = i4create(d4, "OTHER", tags);
    ASSERT_NE(named, nullptr);
    std::string t = read_whole_file("T.DBF");
    EXPECT_EQ(byte_at(t, 28), 0u);
    for (int j = 1; j <= 5; j++)
        EXPECT_EQ(byte_at(t, 32 * j + 31), 0u) << j;
    ASSERT_NE(i4create(d4, nullptr, tags), nullptr);
    t = read_whole_file("T.DBF");
    EXPECT_EQ(byte_at(t, 28), 1u);
    const unsigned marks[] = {1, 0, 1, 0, 0};  // NAME, AMOUNT, BORN, PAID, WIDE
    for (int j = 1; j <= 5; j++)
        EXPECT_EQ(byte_at(t, 32 * j + 31), marks[j - 1]) << j;
    EXPECT_EQ(d4->indexes.n_link, 2);
    EXPECT_EQ(d4index(d4, "OTHER"), named);
    reopen();
    EXPECT_EQ(d4->indexes.n_link, 1);  // only the production index opens by itself
    EXPECT_EQ(walk(tag("A")), expected(data, 'C'));
}

TEST_F(I4Create, KeysOfEveryKindReadBackInOrder)
{
    const TAG4INFO tags[] = {{"C", "NAME", nullptr, 0, 0},
                             {"CD", "NAME", nullptr, 0, 1},
                             {"N", "AMOUNT", nullptr, 0, 0},
                             {"ND", "AMOUNT", nullptr, 0, 1},
                             {"D", "BORN", nullptr, 0, 0},
                             {"DD", "BORN", nullptr, 0, 1},
                             {"CU", "NAME", nullptr, ret4unique_continue, 0},
                             {"NF", "AMOUNT", "PAID", 0, 0},
                             {"NONE", "NAME", ".F.", 0, 0},
                             {nullptr, nullptr, nullptr, 0, 0}};
    make(1500, tags);
    reopen();
    auto paid = [](const Row &r) { return r.paid == 'T'; };
    EXPECT_EQ(walk(tag("C")), expected(data, 'C'));
    EXPECT_EQ(walk(tag("CD")), expected(data, 'C', true));
    EXPECT_EQ(walk(tag("N")), expected(data, 'N'));
    EXPECT_EQ(walk(tag("ND")), expected(data, 'N', true));
    EXPECT_EQ(walk(tag("D")), expected(data, 'D'));
    EXPECT_EQ(walk(tag("DD")), expected(data, 'D', true));
    EXPECT_EQ(walk(tag("CU")), expected(data, 'C', false, true));
    EXPECT_EQ(walk(tag("NF")), expected(data, 'N', false, false, paid));
    EXPECT_TRUE(walk(tag("NONE")).empty());
    // A filter that rejects every record: one empty leaf, header byte 246 0.
    TAG4 *none = tag("NONE");
    const std::string f = read_whole_file("T.MDX");
    const size_t h = static_cast<size_t>(none->header_offset);
    EXPECT_EQ(byte_at(f, h + 245), 1u);
    EXPECT_EQ(byte_at(f, h + 246), 0u);
    EXPECT_EQ(le16(f, 512 * le32(f, h)), 0u);
    EXPECT_EQ(byte_at(f, static_cast<size_t>(tag("NF")->header_offset) + 246), 1u);
    // Descriptions as given back.
    TAG4INFO *info = i4tag_info(static_cast<INDEX4 *>(l4first(&d4->indexes)));
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info[1].name, "CD");
    EXPECT_EQ(info[1].descending, ret4descending);
    EXPECT_STREQ(info[7].filter, "PAID");
    u4free(info);
}

TEST_F(I4Create, TableCreationWithTags)
{
    const TAG4INFO tags[] = {{"NAME", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    d4 = d4create(&vesk, "NEW", fields, tags);
    ASSERT_NE(d4, nullptr);
    EXPECT_EQ(d4->indexes.n_link, 1);
    EXPECT_EQ(d4->has_mdx, 1);
    ASSERT_EQ(d4close(d4), 0);
    d4 = d4open(&vesk, "NEW");
    ASSERT_NE(d4, nullptr);
    ASSERT_EQ(d4->indexes.n_link, 1);
    EXPECT_TRUE(walk(i4tag(static_cast<INDEX4 *>(l4first(&d4->indexes)), "NAME")).empty());
    ASSERT_EQ(d4close(d4), 0);
    // A refused tag list leaves no index.
    vesk.safety = 0;
    std::remove("NEW.MDX");
    const TAG4INFO bad[] = {{"", "NAME", nullptr, 0, 0}, {nullptr, nullptr, nullptr, 0, 0}};
    EXPECT_EQ(d4create(&vesk, "NEW", fields, bad), nullptr);
    EXPECT_EQ(vesk.error_code, err4parameter);
    EXPECT_FALSE(file_exists("NEW.MDX"));
    d4 = nullptr;
}

}  // namespace
