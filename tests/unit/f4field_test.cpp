// Field access: reading and assigning every field type in the record buffer.
//
// The tables here are built in memory (no file), so that widths no created
// table would have (a D field of 5 bytes, a C field of 40,000) can be tried;
// a guard of known bytes after the record catches writes past a field.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "d4dataint.h"
#include "q5capture.h"

namespace {

// Describes one field for HandTable to lay out. The length is 32 bits wide here, but the
// constructor narrows it to the 16 bits of FIELD4, so a test can ask for at most 65,535.
struct FieldDef {
    const char *name;
    char type;
    uint32_t len;
    int dec;
};

// A stray write is noticed if it changes the terminator or one of these sixteen bytes; one that
// lands farther out goes unseen.
constexpr size_t k_guard = 16;

// A table of one record held in memory.
class HandTable {
public:
    // Lays the fields one after another from byte 1, because byte 0 of a DBF record is the
    // deletion flag. Fields of 10, 12 and 10 bytes get offsets 1, 11 and 23, and the record is 33
    // bytes wide.
    explicit HandTable(std::initializer_list<FieldDef> defs)
    {
        d4init(&vesk);
        uint32_t width = 1;
        for (const FieldDef &s : defs) {
            // Zeroing comes first because strncpy writes no terminator for a name of ten or more
            // characters; name bytes past the tenth keep their zero.
            FIELD4 f{};
            strncpy(f.name, s.name, 10);
            f.type = s.type;
            f.len = static_cast<uint16_t>(s.len);
            f.dec = static_cast<int16_t>(s.dec);
            f.offset = static_cast<uint16_t>(width);
            width += s.len;
            fields.push_back(f);
        }
        // The storage holds the record, one zero byte and the guard, in that order. Everything
        // starts as '#', then the record part is blanked, so a new table has blank fields.
        storage.assign(width + 1 + k_guard, '#');
        memset(storage.data(), ' ', width);
        storage[width] = '\0';
        data.vesk = &vesk;
        data.record = storage.data();
        data.record_width = static_cast<uint16_t>(width);
        data.rec_num = 1;
        data.n_fields = static_cast<int16_t>(fields.size());
        // This pointer is taken after the last push_back, since a growing vector moves its
        // elements. The same holds for the record pointer and the storage.
        data.fields = fields.data();
        for (FIELD4 &f : fields)
            f.data = &data;
        width_ = width;
    }
    ~HandTable() { d4init_undo(&vesk); }
    // A copy would hold pointers into the first object's vectors, and its fields would still lead
    // to the first object's DATA4, so copying is ruled out.
    HandTable(const HandTable &) = delete;
    HandTable &operator=(const HandTable &) = delete;

    // Counts from 0, unlike d4field_j, which counts from 1. The pointer stays valid for the life
    // of the table because the vector no longer grows.
    FIELD4 *f(size_t i) { return &fields[i]; }
    // Builds the string from the field's length, not from a terminator, so zero bytes and trailing
    // blanks take part in comparisons.
    std::string bytes(size_t i) const
    {
        const FIELD4 &fd = fields[i];
        return std::string(storage.data() + fd.offset, fd.len);
    }
    // Writes straight into the storage, so record_changed is left alone and a later check of that
    // flag speaks for the calls under test. The assertion ends this helper only, not the test that
    // called it.
    void set(size_t i, const std::string &text)
    {
        const FIELD4 &fd = fields[i];
        ASSERT_EQ(text.size(), fd.len) << "test data must fill the field";
        memcpy(storage.data() + fd.offset, text.data(), fd.len);
    }
    // For a record of 6 bytes this looks for the zero at byte 6 and for '#' in bytes 7 to 22.
    bool guard_intact() const
    {
        for (size_t i = 0; i < k_guard; i++)
            if (storage[width_ + 1 + i] != '#')
                return false;
        return storage[width_] == '\0';
    }

    VESK4 vesk{};
    DATA4 data{};

private:
    std::vector<FIELD4> fields;
    std::vector<char> storage;
    // Keeps the full 32-bit width, which record_width cannot: one field of 65,535 bytes gives
    // 65,536 here and 0 in 16 bits. The guard is found through this value.
    uint32_t width_ = 0;
};

// ------------------------------------------------------------ reading --

TEST(FieldRead, StrIsTerminatedCopyInSharedBuffer)
{
    HandTable t({{"WIDE", 'C', 300, 0}, {"SHORT", 'C', 4, 0}});
    std::string wide(300, 'w');
    // The marked ends reveal a copy that is shifted or loses its last byte.
    wide[0] = 'A';
    wide[299] = 'Z';
    t.set(0, wide);
    t.set(1, "abcd");
    const char *s = f4str(t.f(0));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(strlen(s), 300u);
    EXPECT_EQ(std::string(s), wide);
    // The wide text has to be compared before this call, because s points into the buffer that is
    // now overwritten.
    const char *s2 = f4str(t.f(1));
    EXPECT_EQ(s2, s) << "the next call reuses the same buffer";
    EXPECT_STREQ(s2, "abcd");
    // The wide field needs its 300 characters and a terminator.
    EXPECT_GE(t.vesk.buf_len, 301u);
    EXPECT_FALSE(t.data.record_changed);
}

// A field too wide for the 16-bit buffer length gives an empty string, never
// a copy beyond the buffer.
TEST(FieldRead, StrThatCannotGrowIsEmpty)
{
    HandTable t({{"HUGE", 'C', 65535, 0}});
    // The text and its terminator would need 65,536 bytes, one more than a 16-bit length can
    // state.
    const char *s = f4str(t.f(0));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "");
    EXPECT_TRUE(t.guard_intact());
}

TEST(FieldRead, Ncpy)
{
    HandTable t({{"TEN", 'C', 10, 0}});
    t.set(0, "0123456789");
    // The size given includes the terminator, so the copy is the smaller of the field length and
    // size minus one: 10 gives 9 characters, 11 gives all ten, and 1 leaves room for the
    // terminator alone.
    struct { uint16_t buf; uint16_t copied; const char *text; } cases[] = {
        {10, 9, "012345678"}, {11, 10, "0123456789"}, {40, 10, "0123456789"}, {1, 0, ""}, {2, 1, "0"},
    };
    for (auto &c : cases) {
        char buf[64];
        memset(buf, '?', sizeof buf);
        EXPECT_EQ(f4ncpy(t.f(0), buf, c.buf), c.copied) << c.buf;
        EXPECT_STREQ(buf, c.text) << c.buf;
        EXPECT_EQ(buf[c.buf], '?') << "wrote past the buffer of " << c.buf;
    }
    // With size 0 there is no room even for a terminator, so the byte must stay as it is.
    char untouched = '?';
    EXPECT_EQ(f4ncpy(t.f(0), &untouched, 0), 0u);
    EXPECT_EQ(untouched, '?');
}

TEST(FieldRead, TrueAndChar)
{
    HandTable t({{"FLAG", 'L', 1, 0}});
    struct { const char *text; int16_t truth; } cases[] = {
        {"t", 1}, {"T", 1}, {"y", 1}, {"Y", 1}, {"F", 0}, {" ", 0}, {"1", 0}, {"n", 0}, {"?", 0},
    };
    for (auto &c : cases) {
        t.set(0, c.text);
        EXPECT_EQ(f4true(t.f(0)), c.truth) << c.text;
        EXPECT_EQ(f4char(t.f(0)), static_cast<unsigned char>(c.text[0]));
    }
    t.set(0, "\xE9");
    EXPECT_EQ(f4char(t.f(0)), 0xE9) << "bytes above 127 are not negative";
}

TEST(FieldRead, Numbers)
{
    HandTable t({{"N", 'N', 10, 2}, {"WIDE", 'N', 200, 0}, {"D", 'D', 8, 0}, {"C", 'C', 6, 0}});
    // Fractions are dropped towards zero, f4int stops at 32767 where f4long still gives 1000000,
    // blanks and asterisks read as 0, and reading ends at the first character that is no part of a
    // number.
    struct { const char *text; int16_t i; int32_t l; double d; } cases[] = {
        {"     12.50", 12, 12, 12.5},   {"     -3.25", -3, -3, -3.25},   {"1000000.00", 32767, 1000000, 1e6},
        {"          ", 0, 0, 0.0},      {"**********", 0, 0, 0.0},       {"  12abc   ", 12, 12, 12.0},
    };
    for (auto &c : cases) {
        t.set(0, c.text);
        EXPECT_EQ(f4int(t.f(0)), c.i) << c.text;
        EXPECT_EQ(f4long(t.f(0)), c.l) << c.text;
        EXPECT_DOUBLE_EQ(f4double(t.f(0)), c.d) << c.text;
        // No row expects -99, so a call that stores nothing is noticed.
        double r = -99;
        EXPECT_EQ(f4double2(t.f(0), &r), 0);
        EXPECT_DOUBLE_EQ(r, c.d);
    }
    // A number at the right end of a wide field is found past the leading blanks.
    t.set(1, std::string(197, ' ') + "-42");
    // The 197 blanks and the three characters of "-42" fill the 200 bytes.
    EXPECT_EQ(f4long(t.f(1)), -42);
    EXPECT_EQ(f4int(t.f(1)), -42);
    EXPECT_DOUBLE_EQ(f4double(t.f(1)), -42.0);
    // Dates read as day numbers.
    struct { const char *text; int32_t day; } dates[] = {
        {"20000101", 2451545}, {"        ", 0}, {"19990229", -1}, {"20000229", 2451604},
    };
    // 2451545 is the Julian day of 1 January 2000, and 29 February follows 59 days later. A blank
    // date gives 0, while an impossible one gives -1, as 1999 was no leap year.
    for (auto &d : dates) {
        t.set(2, d.text);
        EXPECT_EQ(f4long(t.f(2)), d.day) << d.text;
        EXPECT_DOUBLE_EQ(f4double(t.f(2)), d.day) << d.text;
    }
    t.set(3, "  77  ");
    EXPECT_EQ(f4long(t.f(3)), 77);
}

TEST(FieldRead, Describing)
{
    HandTable t({{"AMOUNT", 'N', 10, 2}, {"RATE", 'F', 12, 4}, {"NOTES", 'M', 10, 0}});
    EXPECT_EQ(f4type(t.f(0)), 'N');
    EXPECT_EQ(f4type(t.f(1)), 'N') << "F is reported as N";
    EXPECT_EQ(f4type(t.f(2)), 'M');
    EXPECT_EQ(f4decimals(t.f(1)), 4);
    EXPECT_EQ(f4len(t.f(1)), 12u);
    EXPECT_STREQ(f4name(t.f(0)), "AMOUNT");
    EXPECT_EQ(f4data(t.f(2)), &t.data);
    // AMOUNT takes bytes 1 to 10, so RATE begins at byte 11.
    EXPECT_EQ(f4ptr(t.f(1)), t.data.record + 11);
    EXPECT_FALSE(t.data.record_changed) << "f4ptr does not mark the record";
    // The address is the same as from f4ptr, but asking for it this way marks the record as
    // changed, before anything is written through it.
    EXPECT_EQ(f4assign_ptr(t.f(1)), t.data.record + 11);
    EXPECT_TRUE(t.data.record_changed);
}

// ---------------------------------------------------------- assigning --

struct AssignCase {
    const char *what;
    FieldDef field;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*assign)(FIELD4 *);
    // Must supply at least as many characters as the field is long, since the test reads that many
    // and does not stop at a zero byte.
    const char *expected;
};

TEST(FieldAssign, Table)
{
    // Numbers are right-justified, and a value that does not fit fills the field with asterisks.
    // -2.5 becomes -3, so halves round away from zero. Long and double values go into a D field as
    // day numbers, with the fraction dropped, but f4assign_int writes its plain digits there.
    const AssignCase cases[] = {
        {"text cut", {"C", 'C', 5, 0}, [](FIELD4 *f) { f4assign(f, "ABCDEFGH"); }, "ABCDE"},
        {"text padded", {"C", 'C', 5, 0}, [](FIELD4 *f) { f4assign(f, "AB"); }, "AB   "},
        {"text n", {"C", 'C', 5, 0}, [](FIELD4 *f) { f4assign_n(f, "XYZ\0Q", 5); }, "XYZ\0Q"},
        {"blank", {"C", 'C', 3, 0}, [](FIELD4 *f) { f4blank(f); }, "   "},
        {"char", {"L", 'L', 1, 0}, [](FIELD4 *f) { f4assign_char(f, 'T'); }, "T"},
        {"char wide", {"C", 'C', 4, 0}, [](FIELD4 *f) { f4assign_char(f, 'x'); }, "x   "},
        {"long", {"N", 'N', 5, 0}, [](FIELD4 *f) { f4assign_long(f, 42); }, "   42"},
        {"long dec", {"N", 'N', 6, 2}, [](FIELD4 *f) { f4assign_long(f, 42); }, " 42.00"},
        {"long overflow", {"N", 'N', 5, 0}, [](FIELD4 *f) { f4assign_long(f, 123456); }, "*****"},
        {"long negative", {"N", 'N', 5, 0}, [](FIELD4 *f) { f4assign_long(f, -42); }, "  -42"},
        {"int dec", {"N", 'N', 4, 1}, [](FIELD4 *f) { f4assign_int(f, 5); }, " 5.0"},
        {"int", {"N", 'N', 3, 0}, [](FIELD4 *f) { f4assign_int(f, -7); }, " -7"},
        {"double", {"N", 'N', 6, 2}, [](FIELD4 *f) { f4assign_double(f, 3.14159); }, "  3.14"},
        {"double half", {"N", 'N', 4, 0}, [](FIELD4 *f) { f4assign_double(f, -2.5); }, "  -3"},
        {"double float", {"F", 'F', 8, 3}, [](FIELD4 *f) { f4assign_double(f, 0.5); }, "   0.500"},
        {"nan", {"N", 'N', 5, 1}, [](FIELD4 *f) { f4assign_double(f, NAN); }, "*****"},
        {"inf", {"N", 'N', 5, 0}, [](FIELD4 *f) { f4assign_double(f, INFINITY); }, "*****"},
        {"-inf", {"F", 'F', 5, 0}, [](FIELD4 *f) { f4assign_double(f, -INFINITY); }, "*****"},
        {"date long", {"D", 'D', 8, 0}, [](FIELD4 *f) { f4assign_long(f, 2451545); }, "20000101"},
        {"date long 0", {"D", 'D', 8, 0}, [](FIELD4 *f) { f4assign_long(f, 0); }, "        "},
        {"date double", {"D", 'D', 8, 0}, [](FIELD4 *f) { f4assign_double(f, 2451545.99); }, "20000101"},
        {"date double neg", {"D", 'D', 8, 0}, [](FIELD4 *f) { f4assign_double(f, -3.5); }, "        "},
        {"date nan", {"D", 'D', 8, 0}, [](FIELD4 *f) { f4assign_double(f, NAN); }, "********"},
        {"date huge", {"D", 'D', 8, 0}, [](FIELD4 *f) { f4assign_double(f, 1e12); }, "********"},
        {"int into date", {"D", 'D', 8, 0}, [](FIELD4 *f) { f4assign_int(f, 12); }, "      12"},
    };
    for (const AssignCase &c : cases) {
        // A new table for each row starts blank and unmarked, so the bytes and the changed flag
        // can come only from that row's call.
        HandTable t({c.field});
        c.assign(t.f(0));
        const std::string expected(c.expected, c.field.len);
        EXPECT_EQ(t.bytes(0), expected) << c.what;
        EXPECT_TRUE(t.data.record_changed) << c.what;
        EXPECT_TRUE(t.guard_intact()) << c.what;
    }
}

// A D field of another width: only its own bytes are written and read.
TEST(FieldAssign, DateFieldOfOtherWidths)
{
    HandTable t({{"D5", 'D', 5, 0}, {"D10", 'D', 10, 0}, {"D8", 'D', 8, 0}});
    // The date text has eight characters and five fit. Writing all of it would put "101" into D10,
    // the next field.
    f4assign_long(t.f(0), 2451545);
    EXPECT_EQ(t.bytes(0), "20000");
    EXPECT_EQ(t.bytes(1), std::string(10, ' ')) << "the next field is untouched";
    f4assign_long(t.f(1), 2451545);
    EXPECT_EQ(t.bytes(1), "20000101  ");
    EXPECT_EQ(t.bytes(2), std::string(8, ' '));
    EXPECT_EQ(f4long(t.f(1)), 2451545);
    EXPECT_EQ(f4long(t.f(0)), -1) << "'20000' padded with blanks is no date";
    f4assign_double(t.f(0), 2451545);
    EXPECT_EQ(t.bytes(0), "20000");

    // The last field of the record: nothing may land beyond the record.
    HandTable last({{"C", 'C', 2, 0}, {"D3", 'D', 3, 0}});
    // D3 ends the record at byte 5. Eight characters from byte 3 would run over the terminator and
    // four guard bytes, up to byte 10.
    f4assign_long(last.f(1), 2451545);
    f4assign_double(last.f(1), 2451545);
    EXPECT_EQ(last.bytes(1), "200");
    EXPECT_TRUE(last.guard_intact());

    t.set(2, "19950704");
    // Between D fields the characters are copied, cut or padded to the target's width, with no way
    // round by day numbers: the short target gets "19950", which is no date.
    f4assign_field(t.f(0), t.f(2));
    EXPECT_EQ(t.bytes(0), "19950");
    f4assign_field(t.f(1), t.f(2));
    EXPECT_EQ(t.bytes(1), "19950704  ");
    f4assign_field(t.f(2), t.f(0));
    EXPECT_EQ(t.bytes(2), "19950   ");
    EXPECT_TRUE(t.guard_intact());
}

// Numbers need a width the 16-bit number writers can take; a wider field is
// filled with '*'.
TEST(FieldAssign, NumbersInFieldsWiderThan32767)
{
    HandTable t({{"BIG", 'C', 40000, 0}, {"AFTER", 'C', 4, 0}});
    const std::string stars(40000, '*');
    f4assign_long(t.f(0), 42);
    EXPECT_EQ(t.bytes(0), stars);
    // Blanking between the calls makes each number writer fill the field itself; otherwise the
    // stars of the call before would satisfy the check.
    f4blank(t.f(0));
    f4assign_int(t.f(0), 7);
    EXPECT_EQ(t.bytes(0), stars);
    f4blank(t.f(0));
    f4assign_double(t.f(0), 1.5);
    EXPECT_EQ(t.bytes(0), stars);
    EXPECT_EQ(t.bytes(1), "    ");
    EXPECT_TRUE(t.guard_intact());
    // Text still goes in as text.
    f4assign(t.f(0), "hello");
    EXPECT_EQ(t.bytes(0).substr(0, 6), "hello ");
    // Unlike the field of 65,535 bytes, this one and its terminator need 40,001 bytes, which a
    // 16-bit length can hold.
    EXPECT_EQ(strlen(f4str(t.f(0))), 40000u);

    // 32767 is the last width that still takes a number: 32,765 blanks and the two digits.
    HandTable edge({{"N", 'C', 32767, 0}});
    f4assign_long(edge.f(0), 42);
    EXPECT_EQ(edge.bytes(0), std::string(32765, ' ') + "42");
}

TEST(FieldAssign, FieldToField)
{
    HandTable t({{"N5", 'N', 5, 0},
                 {"N82", 'N', 8, 2},
                 {"C3", 'C', 3, 0},
                 {"N5B", 'N', 5, 0},
                 {"L", 'L', 1, 0},
                 {"L2", 'L', 3, 0},
                 {"M", 'M', 10, 0},
                 {"D", 'D', 8, 0},
                 {"C12", 'C', 12, 0}});
    t.set(0, "   42");
    // The decimals differ, so the value is read and written anew: 42 in 8 bytes with 2 decimals is
    // "   42.00".
    f4assign_field(t.f(1), t.f(0));
    EXPECT_EQ(t.bytes(1), "   42.00");
    f4assign_field(t.f(2), t.f(0));
    // The first three of the source's five bytes are blanks, and the digits are cut off.
    EXPECT_EQ(t.bytes(2), "   ") << "C takes the source bytes as text";
    f4assign_field(t.f(8), t.f(1));
    EXPECT_EQ(t.bytes(8), "   42.00    ");
    t.set(0, "  -17");
    f4assign_field(t.f(3), t.f(0));
    EXPECT_EQ(t.bytes(3), "  -17") << "same width and decimals: bytes copied";
    f4assign_field(t.f(0), t.f(1));
    EXPECT_EQ(t.bytes(0), "   42");

    t.set(4, "T");
    // The dots show whether bytes after the first are touched.
    t.set(5, "F..");
    f4assign_field(t.f(5), t.f(4));
    EXPECT_EQ(t.bytes(5), "T..") << "only the first byte of L";
    // The earlier copies marked the record, so the flag is cleared here to prove that the refused
    // ones below leave it alone.
    t.data.record_changed = 0;
    f4assign_field(t.f(4), t.f(2));
    EXPECT_EQ(t.bytes(4), "T") << "L from another type: nothing";
    f4assign_field(t.f(6), t.f(2));
    EXPECT_EQ(t.bytes(6), std::string(10, ' ')) << "M target: nothing";
    f4assign_field(t.f(7), t.f(8));
    EXPECT_EQ(t.bytes(7), std::string(8, ' ')) << "D from C: nothing";
    EXPECT_FALSE(t.data.record_changed);
}

// Copies whose source and target overlap (the same field, a shifted view of
// it, or overlapping slices) must move the bytes, not smear them.
TEST(FieldAssign, OverlappingCopies)
{
    HandTable t({{"C8", 'C', 8, 0}});
    t.set(0, "abcdefgh");
    f4assign_field(t.f(0), t.f(0));
    EXPECT_EQ(t.bytes(0), "abcdefgh");
    // The source is the last six bytes of the target itself. The padding has to come after the
    // move, because the two bytes it blanks hold the source's "gh".
    f4assign_n(t.f(0), f4ptr(t.f(0)) + 2, 6);
    EXPECT_EQ(t.bytes(0), "cdefgh  ");

    HandTable n({{"N6", 'N', 6, 1}});
    n.set(0, "  12.5");
    f4assign_field(n.f(0), n.f(0));
    EXPECT_EQ(n.bytes(0), "  12.5");

    // Two descriptors over overlapping bytes (as a damaged header could give).
    HandTable o({{"A", 'C', 10, 0}});
    // These descriptors are copies that share the table's record; moving their offsets gives two
    // six-byte windows, two bytes apart.
    FIELD4 to = *o.f(0), from = *o.f(0);
    to.offset = 1;
    to.len = 6;
    from.offset = 3;
    from.len = 6;
    o.set(0, "0123456789");
    // The target covers characters 0 to 5 and the source 2 to 7, so "234567" lands in front of the
    // untouched "6789".
    f4assign_field(&to, &from);
    EXPECT_EQ(o.bytes(0), "2345676789");
    to.type = from.type = 'N';
    o.set(0, "0123456789");
    // Now the bytes move up, the direction in which a copy from the front would read what it has
    // just written and give "01010101" instead of "01012345".
    f4assign_field(&from, &to);
    EXPECT_EQ(o.bytes(0), "0101234589");
}

// While an error is in force the conversions do nothing; the plain text
// assignments still act.
TEST(FieldAssign, ErrorInForce)
{
    HandTable t({{"N", 'N', 4, 0}, {"C", 'C', 4, 0}, {"L", 'L', 1, 0}});
    t.set(0, "   1");
    t.set(1, "abcd");
    t.set(2, "F");
    t.vesk.error_code = err4read;
    f4assign_int(t.f(0), 5);
    f4assign_long(t.f(0), 5);
    f4assign_double(t.f(0), 5);
    f4assign_char(t.f(2), 'T');
    f4assign_field(t.f(0), t.f(1));
    EXPECT_EQ(t.bytes(0), "   1");
    EXPECT_EQ(t.bytes(2), "F");
    EXPECT_FALSE(t.data.record_changed);
    // The two readers differ here: f4int answers -1 while an error is pending, but f4long still
    // reads the field.
    EXPECT_EQ(f4int(t.f(0)), -1);
    EXPECT_EQ(f4long(t.f(0)), 1);
    f4assign(t.f(1), "xy");
    EXPECT_EQ(t.bytes(1), "xy  ");
    f4blank(t.f(2));
    EXPECT_EQ(t.bytes(2), " ");
    // One character is given and the field has four, so the rest is padded with blanks.
    f4assign_n(t.f(0), "9", 1);
    EXPECT_EQ(t.bytes(0), "9   ");
    EXPECT_TRUE(t.data.record_changed);
    EXPECT_EQ(t.vesk.error_code, err4read);
    t.vesk.error_code = 0;
}

// Every entry point given a null field (or null text) returns its failure
// value and touches nothing.
TEST(FieldNull, EveryEntryPoint)
{
    char buf[4] = "abc";
    double r = 7;
    // Calls that return pointers give null and those that return lengths give 0. Of the others,
    // f4true and f4double give 0, which a caller cannot tell from a real value; the rest give -1.
    EXPECT_EQ(f4ptr(nullptr), nullptr);
    EXPECT_EQ(f4str(nullptr), nullptr);
    EXPECT_EQ(f4ncpy(nullptr, buf, 4), 0u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(f4char(nullptr), -1);
    EXPECT_EQ(f4true(nullptr), 0);
    EXPECT_EQ(f4int(nullptr), -1);
    EXPECT_EQ(f4long(nullptr), -1);
    EXPECT_EQ(f4double(nullptr), 0.0);
    EXPECT_EQ(f4double2(nullptr, &r), -1);
    EXPECT_EQ(r, 7);
    EXPECT_EQ(f4assign_ptr(nullptr), nullptr);
    f4blank(nullptr);
    f4assign(nullptr, "x");
    f4assign_n(nullptr, "x", 1);
    f4assign_char(nullptr, 'x');
    f4assign_int(nullptr, 1);
    f4assign_long(nullptr, 1);
    f4assign_double(nullptr, 1);
    f4assign_field(nullptr, nullptr);
    EXPECT_EQ(f4data(nullptr), nullptr);
    EXPECT_EQ(f4decimals(nullptr), -1);
    EXPECT_EQ(f4len(nullptr), 0u);
    EXPECT_EQ(f4name(nullptr), nullptr);
    EXPECT_EQ(f4type(nullptr), -1);

    HandTable t({{"C", 'C', 3, 0}});
    t.set(0, "abc");
    // From here the field is valid and the text, source or destination is null, with the field's
    // bytes as the witness.
    f4assign(t.f(0), nullptr);
    f4assign_n(t.f(0), nullptr, 2);
    f4assign_field(t.f(0), nullptr);
    f4assign_field(nullptr, t.f(0));
    EXPECT_EQ(f4double2(t.f(0), nullptr), -1);
    EXPECT_EQ(f4ncpy(t.f(0), nullptr, 3), 0u);
    EXPECT_EQ(t.bytes(0), "abc");
    EXPECT_FALSE(t.data.record_changed);
}

}  // namespace
