/* A tour of the Quenta5 engine through its public C interface.
 * Run it in an empty directory: it creates its files there. */
#include <stdio.h>
#include <string.h>

#include "d4all.h"

/* The hook that tour_errors installs for engine messages. It prints the title and style, then
   splits the text at its newlines: "a\nb" gives two rows, and an empty text gives none. Nobody is
   asked anything; the answer is a fixed 1. */
static int16_t show_message(const char *title, const char *text, uint16_t style)
{
    printf("  [message box \"%s\", style 0x%04x]\n", title, (unsigned)style);
    for (const char *line = text; *line != '\0';) {
        const char *end = strchr(line, '\n');
        size_t len = end != NULL ? (size_t)(end - line) : strlen(line);
        printf("  | %.*s\n", (int)len, line);
        /* The newline is stepped over only when one was found. On the last line the pointer stops
           at the NUL, which ends the loop; one more step would read past the text. */
        line += len + (end != NULL ? 1 : 0);
    }
    return 1;
}

static void section(const char *title)
{
    printf("\n== %s\n", title);
}

static void tour_conversions(void)
{
    section("Numbers in fixed-width fields");
    char buf[32];
    /* The cases are chosen for their edges: 2.5 with no decimals is a rounding tie, and 123456 has
       six digits for a field of four. */
    struct { double value; int16_t len, dec; } nums[] = {
        {3.14159, 8, 2}, {-1.5, 6, 1}, {2.5, 4, 0}, {123456.0, 4, 0},
    };
    for (size_t i = 0; i < sizeof nums / sizeof nums[0]; ++i) {
        c4dtoa45(nums[i].value, buf, nums[i].len, nums[i].dec);
        /* The precision limits the output to the field's width, so the print does not depend on a
           NUL after the digits. */
        printf("  %-10g as N(%d,%d): \"%.*s\"\n", nums[i].value, nums[i].len, nums[i].dec,
               nums[i].len, buf);
    }
    /* The negative length asks for leading zeros; tour_streams passes a positive 6 for the plain
       form. */
    c4ltoa45(42, buf, -6);
    printf("  42 zero-padded to 6:  \"%.6s\"\n", buf);
    /* 13 is the full length of the text, two blanks and the trailing xyz included, so the
       conversion itself has to deal with both ends. */
    printf("  c4atod(\"  -12.75e1xyz\") = %g\n", c4atod("  -12.75e1xyz", 13));

    section("Dates");
    char date[9] = "19950704";
    char shown[32];
    date4format(date, shown, "DD MMM CCYY");
    printf("  %s through \"DD MMM CCYY\": %s (%s), day number %ld\n", date, shown, date4cdow(date),
           (long)date4long(date));
    /* Nine zeroed bytes leave a NUL behind the eight digits of a CCYYMMDD date. */
    char parsed[9] = {0};
    date4init(parsed, "12/31/99", "MM/DD/YY");
    printf("  \"12/31/99\" read through MM/DD/YY: %.8s\n", parsed);
    /* Day numbers make date arithmetic plain addition: 20000228 plus one day is 20000229, because
       2000 is divisible by 400 and so has a February 29. */
    date4assign(parsed, date4long("20000228") + 1);
    printf("  the day after 2000-02-28: %.8s (a leap year)\n", parsed);
}

/* Writes 500 lines of 7 bytes and 10 more bytes, 3510 in all. That is more than the 2048-byte
   window holds, so the writer has to empty it along the way. One line is then read back by its
   offset. */
static void tour_streams(VESK4 *vesk)
{
    section("Files and sequential streams");
    FILE4 file;
    vesk->safety = 0;
    if (file4create(&file, vesk, "tour.tmp", 1) != 0)
        return;
    char window[2048];
    FILE4SEQ_WRITE writer;
    file4seq_write_init(&writer, &file, 0, window, sizeof window);
    for (int i = 1; i <= 500; ++i) {
        char line[16];
        c4ltoa45(i, line, 6);
        /* The newline takes the place right after the six characters, and exactly 7 bytes are
           written with no NUL. This fixed line length is what makes the seek below possible. */
        line[6] = '\n';
        file4seq_write(&writer, line, 7);
    }
    file4seq_write_repeat(&writer, 10, '=');
    /* The tail of the data may still sit in the window. It must be flushed before the file's
       length is asked and before the reader starts on the same file. */
    file4seq_write_flush(&writer);
    printf("  wrote %ld bytes through a 2 KB window\n", (long)file4len(&file));

    FILE4SEQ_READ reader;
    char rbuf[4096];
    char line[8];
    file4seq_read_init(&reader, &file, 7 * 99, rbuf, sizeof rbuf);
    file4seq_read(&reader, line, 7);
    printf("  line 100 read back: \"%.6s\"\n", line);
    file4close(&file);
    u4remove("tour.tmp");
}

/* Prints the current record without moving the table, so the caller positions it first with d4go.
   Field numbers run from 1 to d4num_fields. */
static void show_record(DATA4 *d4)
{
    printf("  record %ld%s:", (long)d4recno(d4), d4deleted(d4) ? " (deleted)" : "");
    for (int16_t j = 1; j <= d4num_fields(d4); ++j) {
        FIELD4 *f = d4field_j(d4, j);
        /* A memo's text is fetched by its own calls, since it can be longer than the field. It is
           cut at 20 characters, with dots added when more follows: the memo of Bob shows as "a
           memo text much lon...". */
        if (f4type(f) == 'M')
            printf(" %s=\"%.20s%s\"", f4name(f), f4memo_str(f), f4memo_len(f) > 20 ? "..." : "");
        else
            printf(" %s=\"%s\"", f4name(f), f4str(f));
    }
    printf("\n");
}

/* Creates the people table and leaves its files in the directory. tour_expressions and tour_errors
   open it later, and the first of them relies on record 2 being deleted here. */
static void tour_tables(VESK4 *vesk)
{
    section("Tables: create, append, read by number, change");
    /* The entry with a null name ends the list; no count is passed to d4create. */
    static const FIELD4INFO fields[] = {
        {"NAME", 'C', 20, 0}, {"AMOUNT", 'N', 10, 2}, {"RATE", 'F', 8, 3}, {"BORN", 'D', 8, 0},
        {"ACTIVE", 'L', 1, 0}, {"NOTES", 'M', 10, 0}, {NULL, 0, 0, 0},
    };
    vesk->safety = 0;
    DATA4 *d4 = d4create(vesk, "people", fields, NULL);
    if (d4 == NULL)
        return;
    FIELD4 *name = d4field(d4, "name"), *amount = d4field(d4, "AMOUNT"), *rate = d4field(d4, "RATE");
    FIELD4 *born = d4field(d4, "BORN"), *active = d4field(d4, "ACTIVE"), *notes = d4field(d4, "NOTES");
    /* Carol carries the edge values: 1000000.00 fills the ten places of AMOUNT exactly, the date
       is blank, the logical is unknown and the memo is empty. */
    static const struct { const char *name; double amount; const char *born; char active; const char *notes; } rows[] = {
        {"Alice", 12.5, "19900131", 'T', "first memo"},
        {"Bob", -3.25, "19851201", 'F', "a memo text much longer than the ten characters of its field"},
        {"Carol", 1000000.0, "        ", '?', ""},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        /* A new record is built between d4append_start and d4append. Blanking it first keeps old
           contents out of the fields, and the assignments change the record in memory until
           d4append adds it to the table. */
        d4append_start(d4, 0);
        d4blank(d4);
        f4assign(name, rows[i].name);
        f4assign_double(amount, rows[i].amount);
        /* For Carol this is 142857.143 with three decimals, ten characters for a field of eight,
           so the row also shows what the engine does with a number that does not fit. */
        f4assign_double(rate, rows[i].amount / 7.0);
        f4assign(born, rows[i].born);
        f4assign_char(active, rows[i].active);
        f4memo_assign(notes, rows[i].notes);
        d4append(d4);
    }
    printf("  %ld records of %ld bytes; version byte 0x%02X\n", (long)d4reccount(d4),
           (long)d4record_width(d4), (unsigned)d4->version);
    for (int32_t rec = 1; rec <= d4reccount(d4); ++rec) {
        d4go(d4, rec);
        show_record(d4);
    }
    d4go(d4, 2);
    /* Adding 1 to the day number turns 1985-12-01 into 1985-12-02. */
    f4assign_long(born, date4long("19851201") + 1);
    d4delete(d4);
    d4go(d4, 1);  /* moving on writes the changed record */
    d4go(d4, 2);
    printf("  after changing record 2:\n");
    show_record(d4);
    /* Closed before the file is read with plain stdio: under the block cache, written blocks may
       reach the file only at a flush or the close. */
    d4close(d4);

    unsigned char header[32];
    FILE *f = fopen("people.dbf", "rb");
    /* A missing or short file skips the dump, so no uninitialised header bytes are printed. */
    if (f != NULL && fread(header, 1, sizeof header, f) == sizeof header) {
        printf("  header bytes of people.dbf:\n   ");
        for (int i = 0; i < 32; ++i)
            printf(" %02X%s", header[i], i == 15 ? "\n   " : "");
        /* The numbers are stored low byte first, so they are put together by hand and the result
           does not depend on the machine's byte order. Two bytes of the count are enough for three
           records. The record length is 58: one byte for the deletion mark plus 20+10+8+8+1+10 for
           the fields. */
        printf("\n  (version, date YY MM DD, count %u, header length %u, record length %u)\n",
               header[4] | header[5] << 8, header[8] | header[9] << 8, header[10] | header[11] << 8);
    }
    if (f != NULL)
        fclose(f);
}

/* Evaluates a filter, a key and a text line for the records tour_tables left behind. Parsed
   expressions work on the table's current record, so d4go comes before the evaluations in the
   loop. */
static void tour_expressions(VESK4 *vesk)
{
    section("Expressions over the table");
    DATA4 *d4 = d4open(vesk, "people");
    if (d4 == NULL)
        return;
    EXPR4 *filter = expr4parse(d4, "AMOUNT > 0 .AND. .NOT. DELETED()");
    /* Both parts have a fixed width, 20 characters of name and 8 of date, so the dates line up in
       the key whatever the length of the name. */
    EXPR4 *key = expr4parse(d4, "UPPER(NAME)+DTOS(BORN)");
    /* NET has to exist before the next expression is parsed, because that one calls NET() by name.
       The parsed expression is handed over here and goes with expr4calc_delete. */
    EXPR4CALC *net = expr4calc_create(vesk, expr4parse(d4, "AMOUNT*0.8"), "NET");
    /* For Alice, 12.5 * 0.8 gives 10.00, and 30 days after 1990-01-31 is 1990-03-02. */
    EXPR4 *line = expr4parse(d4, "TRIM(NAME)+' nets '+LTRIM(STR(NET(),10,2))+' by '+DTOC(BORN+30)");
    if (filter == NULL || key == NULL || net == NULL || line == NULL)
        return;
    printf("  filter \"%s\", key \"%s\"\n", expr4source(filter), expr4source(key));
    for (int32_t rec = 1; rec <= d4reccount(d4); ++rec) {
        char *result;
        d4go(d4, rec);
        /* Records 1 and 3 pass. Record 2 fails on both conditions: its amount is -3.25 and it is
           marked deleted. */
        int16_t passes = expr4true(filter);
        /* The length is the return value and the text comes back through result. The same pointer
           serves the next evaluation, so the key is printed before expr4vary is called. */
        int16_t len = expr4key(key, &result);
        printf("  record %ld: filter %s, key \"%.*s\"", (long)rec, passes ? "true " : "false", len, result);
        len = expr4vary(line, &result);
        printf(", \"%.*s\"\n", len, result);
    }
    expr4free(filter);
    expr4free(key);
    /* The line goes before the NET calculation it refers to, and the table is closed last because
       the expressions were parsed against it. */
    expr4free(line);
    expr4calc_delete(net);
    d4close(d4);
}

/* Prints the names in the order of a tag. The tag stays selected and the table is left past its
   last entry, so callers select and position again afterwards. An empty tag prints just its label. */
static void walk_tag(DATA4 *d4, const char *tag, FIELD4 *name)
{
    d4tag_select(d4, d4tag(d4, tag));
    printf("  %-7s:", tag);
    for (int16_t rc = d4top(d4); rc == 0; rc = d4skip(d4, 1))
        printf(" %.6s", f4str(name));
    printf("\n");
}

/* Builds a table with its tags, reopens it, and checks that seeks, a changed key and a deletion
   show up in the tag orders. */
static void tour_indexes(VESK4 *vesk)
{
    section("A production index: three tags, kept current on every write");
    static const FIELD4INFO fields[] = {
        {"NAME", 'C', 6, 0}, {"AMOUNT", 'N', 7, 2}, {"BORN", 'D', 8, 0}, {NULL, 0, 0, 0}};
    static const TAG4INFO tags[] = {
        {"NAME", "NAME", NULL, ret4unique_continue, 0}, /* unique */
        {"AMOUNT", "AMOUNT", NULL, 0, 1},              /* descending */
        {"BORN", "BORN", ".NOT. DELETED()", 0, 0},     /* filtered */
        {NULL, NULL, NULL, 0, 0}};
    DATA4 *d4 = d4create(vesk, "tour", fields, tags);
    if (d4 == NULL)
        return;
    FIELD4 *name = d4field(d4, "NAME"), *amount = d4field(d4, "AMOUNT"), *born = d4field(d4, "BORN");
    static const char *names[] = {"SMITH", "JONES", "BROWN", "ADAMS"};
    static const char *dates[] = {"19900105", "19851231", "20000229", "19700101"};
    /* The amounts come out as 10.50, 21.00, 31.50 and 42.00, so the descending AMOUNT tag lists
       the names from ADAMS back to SMITH. */
    for (int i = 0; i < 4; i++) {
        d4append_start(d4, 0);
        f4assign(name, names[i]);
        f4assign_double(amount, 10.5 * (i + 1));
        f4assign(born, dates[i]);
        d4append(d4);
    }
    d4close(d4);

    d4 = d4open(vesk, "tour"); /* the production index opens with the table */
    if (d4 == NULL)
        return;
    /* The field pointers taken before the close belonged to the old DATA4, so the name is looked
       up again. */
    name = d4field(d4, "NAME");
    /* The description is an array ended by a null name. It is the caller's to release, with
       u4free. */
    TAG4INFO *info = i4tag_info(d4index(d4, "tour"));
    for (TAG4INFO *t = info; t != NULL && t->name != NULL; ++t)
        printf("  tag %-7s key %-7s%s%s%s%s\n", t->name, t->expression, t->filter ? " filter " : "",
               t->filter ? t->filter : "", t->unique ? " unique" : "", t->descending ? " descending" : "");
    u4free(info);
    walk_tag(d4, "NAME", name);
    walk_tag(d4, "AMOUNT", name);
    walk_tag(d4, "BORN", name);
    d4tag_select(d4, d4tag(d4, "NAME"));
    /* A partial key: "JO" is the start of JONES. One skip forward in NAME order then leads to
       SMITH. */
    int16_t rc = d4seek(d4, "JO");
    printf("  seek \"JO\" in NAME: %d, on %s\n", rc, f4str(name));
    rc = d4skip(d4, 1);
    printf("  skip 1: %d, on %s\n", rc, f4str(name));
    d4tag_select(d4, d4tag(d4, "AMOUNT"));
    /* 21.00 is 10.5 * 2, the amount of JONES. The rename and the deletion below act on the record
       this seek lands on. */
    rc = d4seek_double(d4, 21.0);
    printf("  seek 21.00 in AMOUNT: %d, on %s\n", rc, f4str(name));
    f4assign(name, "ZED"); /* a new key: the order follows */
    d4delete(d4);          /* and the record leaves the filtered tag */
    d4skip(d4, 0);         /* moving writes the record and its keys */
    printf("  after renaming JONES to ZED and deleting it:\n");
    /* NAME has no filter, so the deleted record is still listed, now last as ZED. BORN leaves it
       out and keeps ADAMS, SMITH and BROWN. */
    walk_tag(d4, "NAME", name);
    walk_tag(d4, "BORN", name);
    printf("  index check: %d (0: every tag matches the table)\n", d4check(d4));
    d4close(d4);
}

/* One row of the customer/orders/items walk. */
static void show_combination(DATA4 *customer, DATA4 *orders, DATA4 *items)
{
    /* Reads whatever record the three tables stand on, so it is called right after a relation step
       has placed them together. The precisions bound the f4ptr texts to the columns. */
    printf("  %-8.8s %6ld  %-10.10s %3ld x %7.2f\n", f4ptr(d4field(customer, "NAME")),
           (long)f4long(d4field(orders, "ORDER_NO")), f4ptr(d4field(items, "ITEM")),
           (long)f4long(d4field(items, "QTY")), f4double(d4field(items, "PRICE")));
}

/* Appends one row from name and value pairs given as text, numbers included. The first two pairs
   are required; a null name leaves out the third or fourth, and fields not named stay blank. */
static void add_row(DATA4 *d4, const char *f1, const char *v1, const char *f2, const char *v2, const char *f3,
                    const char *v3, const char *f4, const char *v4)
{
    d4append_start(d4, 0);
    d4blank(d4);
    f4assign(d4field(d4, f1), v1);
    f4assign(d4field(d4, f2), v2);
    if (f3 != NULL)
        f4assign(d4field(d4, f3), v3);
    if (f4 != NULL)
        f4assign(d4field(d4, f4), v4);
    d4append(d4);
}

/* Walks the relation once and tells how many combinations it delivered and
 * how many records it read from the table. */
static void count_walk(RELATE4 *root, DATA4 *d4, const char *how)
{
    /* The counter is not reset but compared before and after. Being unsigned, the difference stays
       right even if the counter wraps during the walk. */
    uint32_t before = d4->records_read;
    long delivered = 0;
    for (int16_t rc = relate4top(root); rc == 0; rc = relate4skip(root, 1))
        delivered++;
    printf("  %-26s %4ld records delivered, %5lu records read\n", how, delivered,
           (unsigned long)(d4->records_read - before));
}

/* Runs one query twice, with and without the tags, to compare the number of records read. Both
   walks must deliver the same combinations. */
static void tour_query_from_tags(VESK4 *vesk)
{
    section("Queries answered from tags");
    static const FIELD4INFO fields[] = {
        {"ID", 'N', 5, 0}, {"CITY", 'C', 8, 0}, {"AMOUNT", 'N', 6, 0}, {NULL, 0, 0, 0}};
    static const TAG4INFO tags[] = {
        {"CITY", "CITY", NULL, 0, 0}, {"AMOUNT", "AMOUNT", NULL, 0, 0}, {NULL, NULL, NULL, 0, 0}};
    static const char *cities[] = {"OSLO", "LIMA", "PERTH", "DAKAR", "QUITO"};
    DATA4 *sales = d4create(vesk, "rsales", fields, tags);
    if (sales == NULL)
        return;
    char id[8], amount[8];
    /* OSLO falls on multiples of 5, whose amounts are multiples of 5 too: i = 5 gives 39595 % 1000
       = 595. Of these, the 19 values from 905 to 995 exceed 900 and come five times each, so the
       query delivers 95 records. */
    for (int i = 1; i <= 5000; i++) {
        snprintf(id, sizeof id, "%d", i);
        snprintf(amount, sizeof amount, "%d", (i * 7919) % 1000);
        add_row(sales, "ID", id, "CITY", cities[i % 5], "AMOUNT", amount, NULL, NULL);
    }
    /* Both conditions compare a tag's expression with a constant: the CITY
     * and AMOUNT tags mark the records that can qualify in a bit array, and
     * the walk reads only those. */
    RELATE4 *root = relate4init(sales);
    if (root == NULL)
        return;
    const char *query = "CITY = 'OSLO' .AND. AMOUNT > 900";
    relate4query_set(root, query);
    printf("  query %s over %ld records:\n", query, (long)d4reccount(sales));
    count_walk(root, sales, "answered from the tags:");
    vesk->bitmap_disable = 1; /* the same walk, every record tested */
    count_walk(root, sales, "with bitmap_disable 1:");
    /* The switch belongs to the shared VESK4, so it is put back for the tours that follow. */
    vesk->bitmap_disable = 0;
    relate4free(root, 1);
}

/* Creates three tables, links them and walks the combinations in several ways. The tables stay on
   disk, and tour_report opens them again. */
static void tour_relations(VESK4 *vesk)
{
    section("Relations: customers, their orders and the orders' items");
    static const FIELD4INFO customer_fields[] = {{"ID", 'N', 4, 0}, {"NAME", 'C', 10, 0}, {NULL, 0, 0, 0}};
    static const TAG4INFO customer_tags[] = {{"NAME", "NAME", NULL, 0, 0}, {NULL, NULL, NULL, 0, 0}};
    static const FIELD4INFO order_fields[] = {
        {"ORDER_NO", 'N', 6, 0}, {"CUST_ID", 'N', 4, 0}, {NULL, 0, 0, 0}};
    static const TAG4INFO order_tags[] = {{"CUST_ID", "CUST_ID", NULL, 0, 0}, {NULL, NULL, NULL, 0, 0}};
    static const FIELD4INFO item_fields[] = {
        {"ORDER_NO", 'N', 6, 0}, {"ITEM", 'C', 10, 0}, {"QTY", 'N', 3, 0}, {"PRICE", 'N', 7, 2}, {NULL, 0, 0, 0}};
    static const TAG4INFO item_tags[] = {{"ORDER_NO", "ORDER_NO", NULL, 0, 0}, {NULL, NULL, NULL, 0, 0}};

    DATA4 *customer = d4create(vesk, "rcust", customer_fields, customer_tags);
    DATA4 *orders = d4create(vesk, "rorders", order_fields, order_tags);
    DATA4 *items = d4create(vesk, "ritems", item_fields, item_tags);
    if (customer == NULL || orders == NULL || items == NULL)
        return;
    add_row(customer, "ID", "1", "NAME", "Morgan", NULL, NULL, NULL, NULL);
    add_row(customer, "ID", "2", "NAME", "Alvarez", NULL, NULL, NULL, NULL);
    add_row(customer, "ID", "3", "NAME", "Chen", NULL, NULL, NULL, NULL);
    add_row(orders, "ORDER_NO", "501", "CUST_ID", "2", NULL, NULL, NULL, NULL);
    add_row(orders, "ORDER_NO", "502", "CUST_ID", "1", NULL, NULL, NULL, NULL);
    add_row(orders, "ORDER_NO", "503", "CUST_ID", "2", NULL, NULL, NULL, NULL);
    add_row(items, "ORDER_NO", "501", "ITEM", "lamp", "QTY", "2", "PRICE", "19.90");
    add_row(items, "ORDER_NO", "501", "ITEM", "bulb", "QTY", "10", "PRICE", "1.25");
    add_row(items, "ORDER_NO", "502", "ITEM", "desk", "QTY", "1", "PRICE", "240.00");
    add_row(items, "ORDER_NO", "503", "ITEM", "chair", "QTY", "4", "PRICE", "55.00");
    add_row(items, "ORDER_NO", "502", "ITEM", "shelf", "QTY", "2", "PRICE", "35.50");

    /* customer (in NAME order) -> every order of the customer -> every item
     * of the order; a customer without orders comes once, with blanks. */
    d4tag_select(customer, d4tag(customer, "NAME"));
    RELATE4 *root = relate4init(customer);
    /* The expression is evaluated on the master and looked up in the slave's tag: the ID of a
       customer in CUST_ID, then the ORDER_NO of an order in the items' tag. The fields on both
       sides have the same width. */
    RELATE4 *by_order = relate4create_slave(root, orders, "ID", d4tag(orders, "CUST_ID"));
    RELATE4 *by_item = relate4create_slave(by_order, items, "ORDER_NO", d4tag(items, "ORDER_NO"));
    if (root == NULL || by_order == NULL || by_item == NULL)
        return;
    /* A scan delivers all the matching slave records, not just one, so a customer with two orders
       appears with both. */
    relate4type(by_order, relate4scan);
    relate4type(by_item, relate4scan);
    relate4skip_enable(root, 1); /* backwards too */

    printf("  every combination, forwards:\n");
    /* Six rows: lamp, bulb and chair for Alvarez, one blank row for Chen, then desk and shelf for
       Morgan. */
    for (int16_t rc = relate4top(root); rc == 0; rc = relate4skip(root, 1))
        show_combination(customer, orders, items);
    printf("  and backwards:\n");
    for (int16_t rc = relate4bottom(root); rc == 0; rc = relate4skip(root, -1))
        show_combination(customer, orders, items);

    /* Fields outside the root table need their table's name in front. The condition drops the
       single desk and Chen's blank row, leaving lamp, bulb, chair and shelf. */
    relate4query_set(root, "RITEMS->QTY >= 2");
    printf("  only items bought two or more at a time (query RITEMS->QTY >= 2):\n");
    for (int16_t rc = relate4top(root); rc == 0; rc = relate4skip(root, 1))
        show_combination(customer, orders, items);

    /* The sort compares text, so STR pads the totals to eight places to keep them in numeric
       order: 12.50, 39.80, 71.00, 220.00. Unpadded, 220.00 would come before 39.80. The query
       stays in force. */
    relate4sort_set(root, "STR(RITEMS->QTY * RITEMS->PRICE, 8, 2)");
    printf("  the same, sorted by the line's total, then walked back from the end:\n");
    for (int16_t rc = relate4top(root); rc == 0; rc = relate4skip(root, 1))
        show_combination(customer, orders, items);
    printf("  ...\n");
    for (int16_t rc = relate4bottom(root); rc == 0; rc = relate4skip(root, -1))
        show_combination(customer, orders, items);
    relate4free(root, 1); /* closes the three tables */
    tour_query_from_tags(vesk);
}

/* Prints a text file as it is, indented; a form feed shows as a line of its own. */
static void show_text_file(const char *name)
{
    FILE *f = fopen(name, "rb");
    if (f == NULL)
        return;
    char line[512];
    /* A line longer than the buffer arrives in pieces, and each piece is printed as a row of its
       own. */
    while (fgets(line, sizeof line, f) != NULL) {
        size_t n = strcspn(line, "\r\n");
        line[n] = '\0';
        /* Splits the line at its form feeds: "a\fb" prints a, then the page rule, and leaves b for
           the print below. The rest is moved to the front with memmove because the two ranges
           overlap, and the extra byte is the NUL. */
        for (char *ff; (ff = strchr(line, '\f')) != NULL;) {
            *ff = '\0';
            if (line[0] != '\0')
                printf("  | %s\n", line);
            printf("  |---------------------------------------- (form feed: next page)\n");
            memmove(line, ff + 1, strlen(ff + 1) + 1);
        }
        /* n is the length from before the split, so a line that held nothing but a form feed still
           gets an empty row here, while a line that was empty from the start is skipped. */
        if (line[0] != '\0' || n > 0)
            printf("  | %s\n", line);
    }
    fclose(f);
}

/* The size in bytes, found by seeking to the end, or -1 when the file cannot be opened. */
static long file_size(const char *name)
{
    FILE *f = fopen(name, "rb");
    if (f == NULL)
        return -1;
    fseek(f, 0, SEEK_END);
    long n = ftell(f);
    fclose(f);
    return n;
}

/* A style of the report: a LOGFONT face at a point size. */
static STYLE4 *report_style(REPORT4 *report, const char *name, const char *face, int16_t points, int16_t weight,
                            uint8_t pitch_and_family)
{
    /* The stock font fills the whole structure first, so the members not set below have defined
       values. */
    LOGFONT lf;
    font4stock(&lf);
    snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", face);
    lf.lfWeight = weight;
    lf.lfPitchAndFamily = pitch_and_family;
    STYLE4 *style = style4create(report, name, &lf);
    /* The size is given in points on the style itself, not through the font's height. A style that
       could not be created is returned as null. */
    if (style != NULL)
        style->iptsize = points;
    return style;
}

/* The preview's user: shown page 1, closes the window. */
static int16_t first_page_only(REPORT4 *report, int32_t page_no, const char *png_path, void *user)
{
    (void)report;
    (void)user;
    /* The negative return ends the preview after this page; report and user are there because the
       hook's signature has them. */
    printf("  preview page %ld is %s; closing the preview\n", (long)page_no, png_path);
    return -1;
}

/* Adds rows to the tables of tour_relations, lays out one report and runs it three times with
   different outputs. It depends on those tables existing and on the IDs and order numbers already
   used in them. */
static void tour_report(VESK4 *vesk)
{
    section("A report: customers, their orders and the items, to PDF, PNG and text");
    DATA4 *customer = d4open(vesk, "rcust");
    DATA4 *orders = d4open(vesk, "rorders");
    DATA4 *items = d4open(vesk, "ritems");
    if (customer == NULL || orders == NULL || items == NULL)
        return;
    /* More customers and orders than the walk above had, so that the
     * report fills more than a page. */
    static const char *names[] = {"Okafor", "Lindqvist", "Nakamura", "Dubois", "Kowalski", "Haddad",
                                  "Rossi", "Petrov", "Santos", "Weber", "Brennan", "Ferreira"};
    static const struct { const char *item, *price; } goods[] = {
        {"lamp", "19.90"},  {"bulb", "1.25"},  {"desk", "240.00"},  {"chair", "55.00"},
        {"shelf", "35.50"}, {"cable", "4.75"}, {"monitor", "189.00"}, {"keyboard", "39.90"},
        {"mouse", "14.50"}, {"notebook", "2.40"}, {"pen set", "8.95"}, {"stapler", "12.30"}};
    char id[12], order_no[12], qty[12];
    /* Orders 501 to 503 are taken. The loop makes 24 more, 504 to 527, which keeps clear of the
       540 used for Chen. */
    int next_order = 504;
    for (int c = 0; c < 12; c++) {
        snprintf(id, sizeof id, "%d", c + 4);
        add_row(customer, "ID", id, "NAME", names[c], NULL, NULL, NULL, NULL);
        for (int o = 0; o < 1 + c % 3; o++, next_order++) {
            snprintf(order_no, sizeof order_no, "%d", next_order);
            add_row(orders, "ORDER_NO", order_no, "CUST_ID", id, NULL, NULL, NULL, NULL);
            for (int i = 0; i < 2 + (c + o) % 3; i++) {
                /* Within an order i runs to 3 at most, and 7 * i modulo 12 gives 0, 7, 2, 9, so no
                   article comes twice. For c = 1, o = 1, i = 2 the sum is 22 and g is 10, the pen
                   set. */
                int g = (c * 5 + o * 3 + i * 7) % 12;
                snprintf(qty, sizeof qty, "%d", 1 + (c + i) % 6);
                add_row(items, "ORDER_NO", order_no, "ITEM", goods[g].item, "QTY", qty, "PRICE", goods[g].price);
            }
        }
    }
    /* Chen, who had no order, orders at last. */
    add_row(orders, "ORDER_NO", "540", "CUST_ID", "3", NULL, NULL, NULL, NULL);
    add_row(items, "ORDER_NO", "540", "ITEM", "desk", "QTY", "1", "PRICE", "240.00");
    /* The relation of the walk above: customer in NAME order -> orders -> items. */
    d4tag_select(customer, d4tag(customer, "NAME"));
    RELATE4 *root = relate4init(customer);
    RELATE4 *by_order = relate4create_slave(root, orders, "ID", d4tag(orders, "CUST_ID"));
    RELATE4 *by_item = relate4create_slave(by_order, items, "ORDER_NO", d4tag(items, "ORDER_NO"));
    if (root == NULL || by_order == NULL || by_item == NULL)
        return;
    relate4type(by_order, relate4scan);
    relate4type(by_item, relate4scan);

    REPORT4 *report = report4init(root);
    if (report == NULL)
        return;
    style4default_create(report);
    STYLE4 *title = report_style(report, "Title", "Arial", 16, 700, 0x22);
    STYLE4 *caption = report_style(report, "Caption", "Arial", 10, 700, 0x22);
    STYLE4 *body = report_style(report, "Body", "Arial", 10, 400, 0x22);
    STYLE4 *strong = report_style(report, "Strong", "Arial", 10, 700, 0x22);
    STYLE4 *small = report_style(report, "Small", "Arial", 8, 400, 0x22);
    style4color(title, RGB(0x1f, 0x3a, 0x68));
    style4color(caption, RGB(0x1f, 0x3a, 0x68));
    /* The detail texts are given no style of their own and rely on this default. */
    style4default_set(report, body);

    /* A group per customer (its header names the customer, its footer
     * totals the customer's items), a group per order, and the detail line
     * (a group without an expression) for every item. */
    GROUP4 *by_customer = group4create(report);
    group4name_set(by_customer, "CUSTOMER");
    /* A group ends when its expression changes, so the relation must deliver a customer's rows
       together; the NAME order does that. Groups are created from the outermost to the innermost. */
    group4expr(by_customer, "RCUST->NAME");
    by_customer->repeat_header = 1; /* the name again at the top of a new page */
    GROUP4 *by_order_no = group4create(report);
    group4name_set(by_order_no, "ORDER");
    group4expr(by_order_no, "STR(RORDERS->ORDER_NO,6)");
    GROUP4 *detail = group4create(report);
    group4name_set(detail, "ITEM");

    TOTAL4 *customer_sum = total4create(report, "CUST_SUM", "RITEMS->QTY*RITEMS->PRICE", total4sum);
    /* Starts the sum again for each customer. For Morgan it reaches 240.00 + 71.00 = 311.00. The
       two grand totals get no reset level and run through the whole report. */
    total4reset_level(customer_sum, by_customer);
    /* Adds up quantities, not rows: one desk and two shelves make 3. */
    TOTAL4 *item_count = total4create(report, "CUST_ITEMS", "RITEMS->QTY", total4sum);
    total4reset_level(item_count, by_customer);
    TOTAL4 *grand = total4create(report, "GRAND", "RITEMS->QTY*RITEMS->PRICE", total4sum);
    TOTAL4 *all_items = total4create(report, "ALL_ITEMS", "RITEMS->QTY", total4sum);

    /* Positions and sizes are in thousandths of an inch, so this area is 0.45 inch high. */
    objects4height(&report->title, 450);
    text4style(text4label(&report->title, 0, 0, "Orders by customer"), title);
    text4style(text4label(&report->title, 0, 280, "Every customer in name order, with the items of each order"), small);

    objects4height(&report->page_header, 330);
    text4style(text4label(&report->page_header, 0, 60, "Customer"), caption);
    text4style(text4label(&report->page_header, 1800, 60, "Order"), caption);
    text4style(text4label(&report->page_header, 2900, 60, "Item"), caption);
    TEXT4 *t;
    text4alignment(t = text4label(&report->page_header, 4300, 60, "Qty"), text4right);
    text4style(t, caption);
    /* Right alignment works against the object's width: the label ends at 4300 + 500 = 4800. The
       quantities and their totals use the same position and width, so a change here has to be made
       there as well. */
    t->obj.w = 500;
    text4alignment(t = text4label(&report->page_header, 5300, 60, "Price"), text4right);
    text4style(t, caption);
    t->obj.w = 900;
    text4alignment(t = text4label(&report->page_header, 6500, 60, "Amount"), text4right);
    text4style(t, caption);
    /* 6500 + 1100 puts the right edge at 7600, which the page number in the footer shares with
       6600 + 1000. */
    t->obj.w = 1100;

    objects4height(&by_customer->header, 220);
    text4style(text4expr(&by_customer->header, 0, 0, "RCUST->NAME"), strong);
    /* No height, so the order group takes no room on the page; its number is printed in the detail
       line instead. */
    objects4height(&by_order_no->header, 0);
    objects4height(&detail->header, 200);
    /* The order number on the first item of each order only. */
    text4display_once(text4expr(&detail->header, 1800, 0, "LTRIM(STR(RORDERS->ORDER_NO,6))"), by_order_no);
    text4expr(&detail->header, 2900, 0, "RITEMS->ITEM");
    t = text4field(&detail->header, 4300, 0, d4field(items, "QTY"));
    t->obj.w = 500;
    t = text4field(&detail->header, 5300, 0, d4field(items, "PRICE"));
    t->obj.w = 900;
    t = text4expr(&detail->header, 6500, 0, "RITEMS->QTY*RITEMS->PRICE");
    /* The product is a calculated value without a field's decimals to go by, so two are set here:
       2 * 19.90 prints as 39.80. */
    text4dec(t, 2);
    t->obj.w = 1100;

    objects4height(&by_customer->footer, 330);
    text4style(text4label(&by_customer->footer, 2900, 0, "Customer total"), strong);
    t = text4total(&by_customer->footer, 4300, 0, item_count);
    text4dec(t, 0);
    t->obj.w = 500;
    text4style(t, strong);
    t = text4total(&by_customer->footer, 6500, 0, customer_sum);
    text4dec(t, 2);
    t->obj.w = 1100;
    text4style(t, strong);

    objects4height(&report->summary, 400);
    text4style(text4label(&report->summary, 2900, 100, "Grand total"), strong);
    t = text4total(&report->summary, 4300, 100, all_items);
    text4dec(t, 0);
    t->obj.w = 500;
    text4style(t, strong);
    t = text4total(&report->summary, 6500, 100, grand);
    text4dec(t, 2);
    text4numeric(t, text4dollar);
    t->obj.w = 1100;
    text4style(t, strong);

    objects4height(&report->page_footer, 300);
    text4style(text4expr(&report->page_footer, 0, 100, "'Quenta5 demo - '+DTOC(DATE())"), small);
    text4alignment(t = text4expr(&report->page_footer, 6600, 100, "'Page '+LTRIM(STR(PAGENO(),4))"), text4right);
    t->obj.w = 1000;
    text4style(t, small);

    /* Output code 0 prints: the name ending in .pdf makes it a PDF file. */
    report4output(report, 0, "report.pdf", 0);
    /* The page count is read from the VESK4 right after this run, before the next report4do starts
       on the same report. */
    int16_t rc = report4do(report);
    printf("  printed to report.pdf: report4do %d, %ld pages, %ld bytes\n", rc, (long)vesk->pageno,
           file_size("report.pdf"));
    /* Output code 1 is the preview: PNG pages named after the device, the
     * hook asked after each one (here it looks at page 1 and closes). */
    report4output(report, 1, "report-preview", 0);
    report4preview_hook(report, first_page_only, NULL);
    /* The hook closes the preview after page 1, so the size of that page's file is the one
       reported. */
    rc = report4do(report);
    printf("  previewed: report4do %d, report-preview-001.png (%ld bytes)\n", rc,
           file_size("report-preview-001.png"));
    /* "text:" puts the pages into character cells, a form feed after each. */
    report4output(report, 0, "text:report.txt", 0);
    rc = report4do(report);
    printf("  as text to report.txt (report4do %d):\n", rc);
    show_text_file("report.txt");
    report4free(report, 1, 1);
}

/* Provokes a parse error and a failed open to show the message hook and the error code. The hook,
   the code and open_error are shared state and are put back before returning. */
static void tour_errors(VESK4 *vesk)
{
    section("Errors go through the message hook");
    E4MESSAGE_HOOK previous = e4hook_message(show_message);
    DATA4 *d4 = d4open(vesk, "people");
    if (d4 != NULL) {
        /* The closing parenthesis is left out on purpose to make the parse fail. */
        EXPR4 *bad = expr4parse(d4, "UPPER(NAME");
        printf("  expr4parse returned %s, error code %d\n", bad == NULL ? "null" : "an expression", e4code(vesk));
        /* Cleared so that the code printed after file4open comes from that call and not from the
           parse. */
        e4set(vesk, 0);
        d4close(d4);
    }
    FILE4 file;
    int16_t rc = file4open(&file, vesk, "no-such-table.dbf", 0);
    printf("  file4open returned %d, error code %d\n", rc, e4code(vesk));
    e4set(vesk, 0);
    /* With this flag at 0 a failed open is told by the return value alone, without a message. */
    vesk->open_error = 0;
    rc = file4open(&file, vesk, "no-such-table.dbf", 0);
    printf("  with open_error 0: returned %d silently\n", rc);
    vesk->open_error = 1;
    e4set(vesk, 0);
    e4hook_message(previous);
}

/* The order of the tours matters: tour_tables makes the table that the expressions and errors
   tours open, and tour_relations makes those of the report. The streams tour runs before the block
   cache is started. */
int main(void)
{
    VESK4 vesk;
    d4init(&vesk);
    printf("Quenta5 tour (build configuration 0x%08lx)\n", (unsigned long)u4switch());

    tour_conversions();
    tour_streams(&vesk);

    /* From here on tables and indexes go through the block cache, with write
     * buffering: written blocks reach the files merged, at flush and close. */
    vesk.mem_start_max = 4u << 20;
    /* The memory limit must be set before this call; 4 << 20 is 4194304 bytes. If the cache does
       not start, the line is not printed and the tours run all the same. */
    if (d4opt_start(&vesk) == 0)
        printf("\n(block cache started: %d buffers of %lu bytes, %lu-byte blocks)\n", vesk.opt.num_buffers,
               (unsigned long)vesk.opt.buffer_size, (unsigned long)vesk.opt.block_size);
    tour_tables(&vesk);
    tour_expressions(&vesk);
    tour_indexes(&vesk);
    tour_relations(&vesk);
    tour_report(&vesk);
    tour_errors(&vesk);

    /* Also closes tables that a tour left open by returning early, before d4init_undo takes the
       VESK4 down. */
    d4close_all(&vesk);
    int16_t rc = d4init_undo(&vesk);
    printf("\ndone (error code %d)\n", rc);
    /* Only a negative code makes the program fail; a positive one still exits with 0. */
    return rc < 0 ? 1 : 0;
}
