/* A master/detail walk with a query: every customer with each of their
 * orders over 100, in customer-name order.
 *
 * Build against an installed library:
 *     cc relations.c $(pkg-config --cflags --libs quenta5)
 *
 * A relation links tables into a tree. Its root (the master) is walked
 * record by record, in the order of its selected tag; for each master record
 * every slave is positioned on its matching records, found by evaluating an
 * expression over the master's record and looking the value up in a tag of
 * the slave. A scan slave contributes every matching record, so the walk
 * delivers one combination per (customer, order) pair. */
#include <stdio.h>

#include "d4all.h" /* installed as <quenta5/d4all.h> */

static const FIELD4INFO customer_fields[] = {
    {"ID", 'N', 4, 0}, {"NAME", 'C', 16, 0}, {"CITY", 'C', 12, 0}, {NULL, 0, 0, 0}};
static const TAG4INFO customer_tags[] = {{"NAME", "UPPER(NAME)", NULL, 0, 0}, {NULL, NULL, NULL, 0, 0}};

static const FIELD4INFO order_fields[] = {
    {"CUST_ID", 'N', 4, 0}, {"ORDER_NO", 'N', 6, 0}, {"AMOUNT", 'N', 9, 2}, {NULL, 0, 0, 0}};
static const TAG4INFO order_tags[] = {{"CUST_ID", "CUST_ID", NULL, 0, 0}, {NULL, NULL, NULL, 0, 0}};

static void add_customer(DATA4 *d4, int id, const char *name, const char *city)
{
    d4append_start(d4, 0);
    d4blank(d4);
    f4assign_long(d4field(d4, "ID"), id);
    f4assign(d4field(d4, "NAME"), name);
    f4assign(d4field(d4, "CITY"), city);
    d4append(d4);
}

static void add_order(DATA4 *d4, int cust_id, int order_no, double amount)
{
    d4append_start(d4, 0);
    d4blank(d4);
    f4assign_long(d4field(d4, "CUST_ID"), cust_id);
    f4assign_long(d4field(d4, "ORDER_NO"), order_no);
    f4assign_double(d4field(d4, "AMOUNT"), amount);
    d4append(d4);
}

int main(void)
{
    VESK4 vesk;
    d4init(&vesk);
    vesk.safety = 0; /* the example may run twice in one folder */

    DATA4 *customer = d4create(&vesk, "customer", customer_fields, customer_tags);
    DATA4 *orders = d4create(&vesk, "orders", order_fields, order_tags);
    if (customer == NULL || orders == NULL)
        return 1; /* the reason was shown through the message hook */
    add_customer(customer, 1, "Morgan", "Leeds");
    add_customer(customer, 2, "Alvarez", "Porto");
    add_customer(customer, 3, "Chen", "Dundee");
    add_order(orders, 2, 1001, 250.00);
    add_order(orders, 1, 1002, 80.50);
    add_order(orders, 2, 1003, 19.99);
    add_order(orders, 1, 1004, 410.00);
    add_order(orders, 2, 1005, 120.00);

    /* The master walks in name order; orders are found by the master's ID
     * in the CUST_ID tag, every one of them (a scan). */
    d4tag_select(customer, d4tag(customer, "NAME"));
    RELATE4 *root = relate4init(customer);
    RELATE4 *detail = relate4create_slave(root, orders, "ID", d4tag(orders, "CUST_ID"));
    if (root == NULL || detail == NULL)
        return 1;
    relate4type(detail, relate4scan);
    /* Fields of any table of the relation, by its alias. */
    relate4query_set(root, "ORDERS->AMOUNT > 100");

    printf("%-10s %-8s %8s %10s\n", "customer", "city", "order", "amount");
    /* f4ptr gives a field's own bytes (f4str's text lasts until the next call). */
    FIELD4 *name = d4field(customer, "NAME"), *city = d4field(customer, "CITY");
    for (int16_t rc = relate4top(root); rc == 0; rc = relate4skip(root, 1))
        printf("%-10.10s %-8.8s %8ld %10.2f\n", f4ptr(name), f4ptr(city),
               (long)f4long(d4field(orders, "ORDER_NO")), f4double(d4field(orders, "AMOUNT")));

    relate4free(root, 0); /* the tables stay open... */
    d4close_all(&vesk);   /* ...until here */
    return d4init_undo(&vesk);
}
