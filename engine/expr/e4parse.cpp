// The expression parser: operator precedence over a scanner and a small
// operator stack, postfix entries built in the shared work buffer, then type
// resolution and the layout of every intermediate result (e4massage).
//
// Expressions come from users, index files and report files, so every limit
// is checked: the text (32,767 bytes), the entries (32,767), the operator
// stack (64), the constant area (512 bytes), the operand slots (19) and the
// work space (32,767 bytes). Recursion is bounded by the operator stack.
#include <string.h>

#include "e4int.h"

namespace {

// The range test is plain ASCII and independent of the locale, so bytes above 127 never count as
// digits.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Describes the error only while expr_error is set, but returns -1 either way, so a caller can
// fail with "return report(...)". With expr_error off, a failed parse is visible only through the
// return value.
int16_t report(E4PARSE *p, int16_t code, const char *d1, const char *d2 = nullptr,
               const char *d3 = nullptr)
{
    if (p->vesk->expr_error)
        e4describe(p->vesk, code, d1, d2, d3);
    return -1;
}

// Overflow of a limit is always reported, whatever expr_error says.
int16_t report_overflow(VESK4 *vesk)
{
    e4(vesk, err4overflow, nullptr);
    return -1;
}

const char *source_of(E4PARSE *p) { return p->expr.source; }

// Entries are addressed through expr4buf afresh on each use, because expr4buf_grow may move the
// buffer. A pointer taken from here must not be held across e4function_add.
E4INFO *entries() { return reinterpret_cast<E4INFO *>(expr4buf); }

E4INFO *last_entry(E4PARSE *p)
{
    // Null when no entry has been built yet, which fold_constant has to test before it looks at
    // the row.
    return p->expr.info_n > 0 ? entries() + p->expr.info_n - 1 : nullptr;
}

int16_t parse_expr(E4PARSE *p);
int16_t parse_value(E4PARSE *p);

// Pops the operator on top of the stack into an entry, with one operand more
// for every E4OP_ONE_MORE marker beneath it.
int16_t op_to_expr(E4PARSE *p)
{
    const int16_t op = s4stack_pop(&p->op);
    // .NOT. lies just below the operator rows (14 against 15), so it needs its own exception. The
    // markers and the value of an empty stack are negative and are refused here.
    if (op < E4FIRST_OPERATOR || op > E4LAST_OPERATOR) {
        if (op != E4NOT)
            return report(p, err4result, nullptr);
    }
    E4INFO *info = e4function_add(&p->expr, op);
    if (info == nullptr)
        return -1;
    // e4function_add starts a row with a variable operand count at 2, and each marker adds one.
    // For a .OR. b .OR. c the stack holds one marker below .OR., so a single entry with 3 operands
    // results.
    while (s4stack_cur(&p->op) == E4OP_ONE_MORE) {
        s4stack_pop(&p->op);
        info->num_parms++;
    }
    return 0;
}

// Reads the operator after an operand and steps over it. The end of the text, ')' and ',' give
// E4OP_END and are left unread, because the caller decides whether they are allowed there.
int16_t get_operator(E4PARSE *p, int16_t *op)
{
    s4scan_range(&p->scan, 1, ' ');
    const char c = s4scan_char(&p->scan);
    if (c == '\0' || c == ')' || c == ',') {
        *op = E4OP_END;
        return 0;
    }
    // No length is passed, so the lookup matches a prefix of the remaining text and the first
    // matching row wins. That is why >= (row 35) has to stand before > (row 41) in the table, and
    // <= before <.
    const int16_t row = e4lookup(p->scan.ptr + p->scan.pos, -1, E4FIRST_OPERATOR, E4LAST_OPERATOR);
    if (row < 0)
        return report(p, err4operator, source_of(p));
    p->scan.pos = static_cast<int16_t>(p->scan.pos + v4functions[row].name_len);
    *op = row;
    return 0;
}

// Parses operand, operator, operand and so on, holding back operators until their right operand is
// complete. On success the entries are in postfix order, and the operator stack is back at the
// open bracket marker or empty. The scanner stands on the ')', ',' or end that stopped it.
int16_t parse_expr(E4PARSE *p)
{
    for (;;) {
        if (parse_value(p) < 0)
            return -1;
        int16_t op;
        if (get_operator(p, &op) < 0)
            return -1;
        // No operator follows, so everything held back since the nearest open bracket becomes
        // entries, the innermost first. The bracket marker itself stays for the caller that pushed
        // it, which keeps an argument from consuming operators outside its call.
        if (op == E4OP_END) {
            for (;;) {
                const int16_t top = s4stack_cur(&p->op);
                if (top == E4OP_BRACKET || top == E4OP_EMPTY)
                    return 0;
                if (op_to_expr(p) < 0)
                    return -1;
            }
        }
        for (;;) {
            const int16_t top = s4stack_cur(&p->op);
            if (top < 0)
                break;
            // Only a strictly higher priority leaves the stacked operator waiting. Equal
            // priorities emit it first, which makes operators group from the left: a - b - c
            // becomes a b - c -.
            if (v4functions[op].priority > v4functions[top].priority)
                break;
            // A repeat of an operator with a variable operand count is not emitted yet. Its
            // stacked row is exchanged for a marker and the row is pushed again above it, so the
            // whole chain ends as one entry.
            if (top == op && v4functions[op].num_parms < 0) {
                s4stack_pop(&p->op);
                if (s4stack_push_int(&p->op, E4OP_ONE_MORE) < 0)
                    return -1;
                break;
            }
            if (op_to_expr(p) < 0)
                return -1;
        }
        if (s4stack_push_int(&p->op, op) < 0)
            return -1;
    }
}

// Adds an entry whose i1 is the offset of its bytes in the constant area and whose len is their
// number. After one double, the text 'AB' gets i1 = 8 and len = 2.
int16_t add_constant(E4PARSE *p, int16_t row, const void *bytes, int16_t len)
{
    E4INFO *info = e4function_add(&p->expr, row);
    if (info == nullptr)
        return -1;
    info->i1 = p->constants.pos;
    info->len = len;
    return s4stack_push_str(&p->constants, bytes, len);
}

// A folded argument: the last entry must be a numeric constant; its value,
// truncated toward zero and held within 16 bits, is taken and the entry
// (and its bytes at the end of the constant area) removed.
int16_t fold_constant(E4PARSE *p, int32_t *value)
{
    // Only a literal qualifies: with 1+2 as the argument the last entry is the addition, and the
    // call is refused. A signed number such as -3 is scanned as one literal and is accepted.
    E4INFO *info = last_entry(p);
    if (info == nullptr || info->function_i != E4DOUBLE)
        return report(p, err4constant_parameter, source_of(p));
    double d;
    // Constants are packed without alignment, a double may follow a text of odd length, so the
    // value is copied out and not read through a cast pointer.
    memcpy(&d, p->constants.ptr + info->i1, sizeof(d));
    // NaN is the one value unequal to itself. It is caught first because converting it to an
    // integer is undefined, as it would be for values outside the range tested below.
    if (!(d == d))
        *value = 0;
    else if (d >= 32767.0)
        *value = 32767;
    else if (d <= -32768.0)
        *value = -32768;
    else
        *value = static_cast<int32_t>(d);
    if (info->i1 + 8 == p->constants.pos)
        p->constants.pos = info->i1;
    e4function_pop(&p->expr);
    return 0;
}

int16_t wrong_count(E4PARSE *p, const char *name)
{
    return report(p, err4parameter_count, source_of(p), "Function", name);
}

// Called with the scanner on the '(' after the name. Parses the arguments as ordinary expressions,
// then turns those that must be constants into fields of the entry, so that only the remaining
// operands are left for evaluation.
int16_t parse_function(E4PARSE *p, const char *start, int16_t len)
{
    // The name must match in full length here, and the built-in functions are searched first: a
    // named calculation with the name of a built-in function cannot be reached.
    int16_t row = e4lookup(start, len, E4FIRST_FUNCTION, E4FUNCTION_COUNT);
    EXPR4CALC *calc = nullptr;
    char name[20];
    if (row >= 0) {
        u4ncpy(name, v4functions[row].name, sizeof(name));
    } else {
        calc = expr4calc_lookup(p->vesk, start, static_cast<uint16_t>(len));
        if (calc == nullptr)
            return report(p, err4function, source_of(p));
        // A calculation cannot refer to itself: its evaluation would never end.
        if (calc == expr4parsing_calc || calc->expr == nullptr)
            return report_overflow(p->vesk);
        // A calculation with a total attached is compiled as a reference to that total, otherwise
        // as a call of its expression.
        row = calc->total != nullptr ? E4TOTAL : E4CALC_FUNCTION;
        u4ncpy(name, calc->name, sizeof(name));
    }

    // The marker shields operators waiting outside the call: parse_expr stops emitting when it
    // meets it. It stays in place over all arguments and is popped after the closing bracket.
    if (s4stack_push_int(&p->op, E4OP_BRACKET) < 0)
        return -1;
    p->scan.pos++;  // the '('
    int32_t n_args = 0;
    s4scan_range(&p->scan, 1, ' ');
    for (;;) {
        const char c = s4scan_char(&p->scan);
        if (c == '\0')
            return report(p, err4right_bracket, source_of(p));
        if (c == ')') {
            p->scan.pos++;
            break;
        }
        // Each argument appends its own entries behind those of the previous one, so the entries
        // of the last argument are the last in the list. The folding below depends on that order.
        if (parse_expr(p) < 0)
            return -1;
        n_args++;
        s4scan_range(&p->scan, 1, ' ');
        const char next = s4scan_char(&p->scan);
        if (next == ')') {
            p->scan.pos++;
            break;
        }
        if (next != ',')
            return report(p, err4comma_bracket, source_of(p));
        p->scan.pos++;
    }
    s4stack_pop(&p->op);

    int32_t result_len = 0;
    int32_t i1 = 0;
    if (row == E4STR) {
        if (n_args < 1 || n_args > 3)
            return wrong_count(p, name);
        int32_t width = 10;
        int32_t dec = 0;
        // Constants are folded from the last argument backwards, because fold_constant can only
        // take the last entry: first the decimals, then the width.
        if (n_args == 3 && fold_constant(p, &dec) < 0)
            return -1;
        if (n_args >= 2 && fold_constant(p, &width) < 0)
            return -1;
        if (width < 0)
            width = 10;
        // Keeps two positions of the width free of decimals. STR(x,5,4) gives 5 <= 5 and so 3
        // decimals; STR(x,1) gives -1, which the next test raises to 0.
        if (width <= dec + 1)
            dec = width - 2;
        if (dec < 0)
            dec = 0;
        result_len = width;
        i1 = dec;
        n_args = 1;
    } else if (row == E4SUBSTR) {
        // SUBSTR(c, start) is the rest of the text from start.
        if (n_args < 2 || n_args > 3)
            return wrong_count(p, name);
        // Without a third argument the length is set to the largest possible one, and text_length
        // later cuts it to what is left of the operand.
        result_len = E4EVAL_MAX;
        if (n_args == 3 && fold_constant(p, &result_len) < 0)
            return -1;
        int32_t first = 0;
        if (fold_constant(p, &first) < 0)
            return -1;
        // The start is counted from 1 in the source but stored as an offset from 0: SUBSTR(c,3,2)
        // is kept as i1 = 2 and len = 2. A start of 0 gives -1 and is raised to 0 below.
        i1 = first - 1;
        n_args = 1;
    } else if (row == E4LEFT) {
        if (n_args != 2)
            return wrong_count(p, name);
        // i1 stays 0 for LEFT, so text_length can treat it as a SUBSTR from the first character.
        if (fold_constant(p, &result_len) < 0)
            return -1;
        n_args = 1;
    }
    if (result_len < 0)
        result_len = 0;
    if (i1 < 0)
        i1 = 0;

    if (p->vesk->error_code < 0)
        return -1;
    // For the functions with folded constants n_args is already 1 here, so the table is compared
    // with the operands left for evaluation. A negative count in the table accepts any number.
    if (v4functions[row].num_parms >= 0 && n_args != v4functions[row].num_parms)
        return wrong_count(p, name);

    E4INFO *info = e4function_add(&p->expr, row);
    if (info == nullptr)
        return -1;
    info->i1 = static_cast<int16_t>(i1);
    info->len = static_cast<int16_t>(result_len);
    info->num_parms = static_cast<int16_t>(n_args);
    // The entry keeps a bare pointer to the calculation or its total, not a copy.
    if (row == E4CALC_FUNCTION)
        info->p1 = calc;
    else if (row == E4TOTAL)
        info->p1 = calc->total;
    return 0;
}

// Handles FIELD and ALIAS->FIELD. The scanner stands behind the first name and any blanks after
// it. Without an alias the field is looked up in the data file the expression is parsed for.
int16_t parse_field(E4PARSE *p, const char *start, int16_t len)
{
    DATA4 *data = p->expr.data;
    const char *field_name = start;
    int32_t field_len = len;
    // Both characters are tested before anything is consumed, since a '-' without '>' is the
    // subtraction that get_operator has to find next.
    if (s4scan_char(&p->scan) == '-' && p->scan.pos + 1 < p->scan.len &&
        p->scan.ptr[p->scan.pos + 1] == '>') {
        char alias[11];
        // An alias is cut to 10 characters before the lookup, whereas a field name longer than 10
        // is refused below.
        const int16_t n = len < 10 ? len : 10;
        memcpy(alias, start, static_cast<size_t>(n));
        alias[n] = '\0';
        data = d4data(p->vesk, alias);
        if (data == nullptr)
            return report(p, err4data_name, alias, source_of(p));
        p->scan.pos = static_cast<int16_t>(p->scan.pos + 2);
        field_name = p->scan.ptr + p->scan.pos;
        while (p->scan.pos < p->scan.len && u4name_char(static_cast<unsigned char>(s4scan_char(&p->scan))))
            p->scan.pos++;
        field_len = static_cast<int32_t>(p->scan.ptr + p->scan.pos - field_name);
    }
    // The limit protects the 11-byte buffer below. A length of 0 arises when no name character
    // follows the "->" directly.
    if (field_len > 10 || field_len == 0)
        return report(p, err4value, source_of(p));
    char name[11];
    memcpy(name, field_name, static_cast<size_t>(field_len));
    name[field_len] = '\0';
    FIELD4 *field = d4field(data, name);
    if (field == nullptr)
        return -1;
    // Date and numeric fields start in the form that yields their text. choose_row switches the
    // entry to the double form once an operator or function asks for a number.
    int16_t row;
    switch (field->type) {
    case 'C': row = E4FIELD_STR; break;
    case 'D': row = E4FIELD_DATE_S; break;
    case 'N':
    case 'F': row = E4FIELD_NUM_S; break;
    case 'L': row = E4FIELD_LOG; break;
    default: return report(p, err4sub_type, "Memo Field");
    }
    // The length is stored in 16 bits and the value has to fit the work buffer, so a longer field
    // cannot take part in an expression.
    if (field->len > E4EVAL_MAX)
        return report_overflow(p->vesk);
    E4INFO *info = e4function_add(&p->expr, row);
    if (info == nullptr)
        return -1;
    info->field_ptr = field;
    // The address of the record member is stored, not its value, so an evaluation sees whatever
    // the member holds at that time. The data file therefore has to outlive the expression.
    info->p1 = &data->record;
    info->i1 = static_cast<int16_t>(field->offset);
    info->len = static_cast<int16_t>(field->len);
    return 0;
}

// Parses one operand: a bracketed expression, a logical constant, a .NOT. with its operand, a
// number, a quoted text, a function call or a field. On success the operand's entries have been
// appended and the scanner stands behind it.
int16_t parse_value(E4PARSE *p)
{
    if (p->vesk->error_code < 0)
        return -1;
    S4SCAN *s = &p->scan;
    s4scan_range(s, ' ', ' ');
    const char c = s4scan_char(s);

    if (c == '(') {
        s->pos++;
        // Each open bracket holds two bytes of the operator stack until it is closed, so deep
        // nesting fails at this push before the recursion can grow further.
        if (s4stack_push_int(&p->op, E4OP_BRACKET) < 0)
            return -1;
        if (parse_expr(p) < 0)
            return -1;
        s4scan_range(s, 1, ' ');
        if (s4scan_char(s) != ')')
            return report(p, err4right_bracket, source_of(p));
        s->pos++;
        s4stack_pop(&p->op);
        return 0;
    }

    if (c == '.') {
        // A point can also begin a number such as .5. When no logical word matches, nothing has
        // been consumed and the number branch below takes over.
        const int16_t row = e4lookup(s->ptr + s->pos, -1, E4FIRST_LOG, E4LAST_LOG);
        if (row >= 0) {
            s->pos = static_cast<int16_t>(s->pos + v4functions[row].name_len);
            if (row == E4NOT) {
                // The .NOT. is pushed once its operand is parsed: every
                // pending one must still find room, which bounds the depth.
                if (p->op.pos + 2 * (p->pending_not + 1) > p->op.len) {
                    if (p->vesk->expr_error)
                        e4(p->vesk, err4memory, nullptr);
                    return -1;
                }
                p->pending_not++;
                const int16_t rc = parse_value(p);
                p->pending_not--;
                if (rc < 0)
                    return -1;
                // Being pushed after its operand, .NOT. meets the next operator in parse_expr like
                // any other: one of higher priority takes the operand first, otherwise .NOT. is
                // emitted at once.
                return s4stack_push_int(&p->op, E4NOT);
            }
            return e4function_add(&p->expr, row) != nullptr ? 0 : -1;
        }
    }

    if (is_digit(c) || c == '-' || c == '+' || c == '.') {
        const int16_t start = s->pos;
        s->pos++;
        for (;;) {
            const char d = s4scan_char(s);
            if (is_digit(d)) {
                s->pos++;
            } else if (d == '.') {
                // A point inside a number may belong to a following .NOT., .OR. or .AND.: in
                // 5.OR.x the number ends after the 5 and the operator stays whole.
                if (e4lookup(s->ptr + s->pos, -1, E4NOT, E4AND) >= 0)
                    break;
                s->pos++;
            } else {
                break;
            }
        }
        const double value = c4atod(s->ptr + start, static_cast<int16_t>(s->pos - start));
        return add_constant(p, E4DOUBLE, &value, static_cast<int16_t>(sizeof(value)));
    }

    if (c == '\'' || c == '"') {
        s->pos++;
        const int16_t start = s->pos;
        // The text ends at the next quote of the same kind. The other kind may occur inside it,
        // and there is no escape. Two quotes in a row give a constant of length 0.
        const int16_t n = s4scan_search(s, c);
        if (s->pos >= s->len)
            return report(p, err4unterminated, source_of(p));
        s->pos++;
        return add_constant(p, E4STRING, s->ptr + start, n);
    }

    if (c != '\0' && u4name_char(static_cast<unsigned char>(c))) {
        const int16_t start = s->pos;
        while (s->pos < s->len && u4name_char(static_cast<unsigned char>(s4scan_char(s))))
            s->pos++;
        const int16_t len = static_cast<int16_t>(s->pos - start);
        // Blanks may stand between a name and its '(' or "->". Skipping them here also places the
        // scanner where parse_field looks for the arrow.
        s4scan_range(s, 1, ' ');
        if (s4scan_char(s) == '(')
            return parse_function(p, s->ptr + start, len);
        return parse_field(p, s->ptr + start, len);
    }

    return report(p, err4value, source_of(p));
}

// ------------------------------------------------------------ e4massage --

struct slot {
    // C is text and L logical. D and N are dates and numbers in text form, d and n the same held
    // as an 8-byte double.
    char type;
    int32_t len;
    int32_t producer;     // entry that produced the value
    // Entries that make up the value, its own and those of all its operands.
    int32_t num_entries;
    int32_t start;        // position in the work buffer
    // Greater than start + len for a short D or N value, which keeps 8 bytes reserved in case it
    // is switched to a double.
    int32_t next;         // where the slot after this one starts
};

bool copies_operands(int16_t row)
{
    switch (row) {
    case E4CONCATENATE:
    case E4CONCAT_TWO:
    case E4SUBSTR:
    case E4UPPER:
    case E4TRIM:
    case E4LTRIM:
    case E4LEFT:
        return true;
    default:
        return false;
    }
}

int16_t push_date_format(E4PARSE *p, E4INFO *info, int32_t *length)
{
    // The format is copied into the constant area, so the expression keeps the one in force when
    // it was parsed. The ending zero is stored too but not counted: MM/DD/YY takes 9 bytes and
    // gives length 8.
    char picture[sizeof(p->vesk->date_format)];
    const size_t n = strnlen(p->vesk->date_format, sizeof(picture) - 1);
    memcpy(picture, p->vesk->date_format, n);
    picture[n] = '\0';
    info->i1 = p->constants.pos;
    if (s4stack_push_str(&p->constants, picture, static_cast<int16_t>(n + 1)) < 0)
        return -1;
    *length = static_cast<int32_t>(n);
    return 0;
}

// The operand slots and running totals of one massage pass.
struct massage {
    // The pass plays through an evaluation without values: each slot stands for one result that
    // would lie in the work buffer at that moment.
    E4PARSE *p;
    slot slots[E4SLOTS];
    int n_slots;
    int32_t len_eval;  // end of the furthest result in the work buffer
    bool saw_trim;     // a trimmed text (TRIM, LTRIM, a text calculation) came before
};

// The first function-table row of this entry's code whose parameter types
// match its operands `ops` (a date or numeric field is read as a double
// where one is wanted, and its producer switched to the double form). The
// entry's function_i becomes that row; 0, or the failure reported.
int16_t choose_row(massage *m, E4INFO *info, slot *ops, int n)
{
    E4PARSE *p = m->p;
    const E4FUNCTIONS *f = &v4functions[info->function_i];
    int16_t r = info->function_i;
    for (;;) {
        const E4FUNCTIONS *fr = &v4functions[r];
        // The variants of an operation are neighbouring rows with the same code. Leaving that
        // group means no variant accepts these operand types.
        if (fr->code != f->code)
            return report(p, err4sub_type, source_of(p));
        bool match = true;
        for (int k = 0; k < n && match; k++) {
            const char want = fr->num_parms < 0 ? fr->type[0] : fr->type[k];
            const char have = ops[k].type;
            if (have == want)
                continue;
            // Only an entry that still reads the field's text can be switched. For any other
            // producer of a D or N value the row does not match.
            const int16_t producer = entries()[ops[k].producer].function_i;
            if ((have == 'D' && want == 'd' && producer == E4FIELD_DATE_S) ||
                (have == 'N' && want == 'n' && producer == E4FIELD_NUM_S))
                continue;
            match = false;
        }
        if (match)
            break;
        r++;
    }
    // Producers are changed only after a row has matched completely, so a candidate that fails at
    // a later operand leaves no trace. The slot's len becomes 8, while the entry's own len remains
    // the field's length.
    const E4FUNCTIONS *fr = &v4functions[r];
    for (int k = 0; k < n; k++) {
        const char want = fr->num_parms < 0 ? fr->type[0] : fr->type[k];
        E4INFO *producer = entries() + ops[k].producer;
        if (ops[k].type == 'D' && want == 'd') {
            producer->function_i = E4FIELD_DATE_D;
            ops[k].type = 'd';
            ops[k].len = 8;
        } else if (ops[k].type == 'N' && want == 'n') {
            producer->function_i = E4FIELD_NUM_D;
            ops[k].type = 'n';
            ops[k].len = 8;
        }
    }
    info->function_i = r;
    return 0;
}

// Routines that work on their operand in place get the field's bytes copied
// into the work buffer, never a pointer into the record; a concatenation
// after a trimmed text takes the form that handles the trimmed length.
void copy_operands(massage *m, E4INFO *info, const slot *ops, int n)
{
    if (!copies_operands(info->function_i))
        return;
    for (int k = 0; k < n; k++) {
        E4INFO *producer = entries() + ops[k].producer;
        if (producer->function_i == E4FIELD_STR)
            producer->function_i = E4FIELD_STR_COPY;
    }
    // This comes after the copying because E4CONCAT_TRIM is not among the rows of copies_operands;
    // switching earlier would leave field operands uncopied.
    if (info->function_i == E4CONCATENATE && m->saw_trim)
        info->function_i = E4CONCAT_TRIM;
}

// The operand lengths of an entry (0 for an operand it does not have).
struct operand_lens {
    // Taken after choose_row, so an operand switched to a double counts as 8 and not as its field
    // length.
    int32_t len1, len2, len3;
};

// The length of a character result, with the values its routine is given.
int16_t text_length(massage *m, E4INFO *info, operand_lens ops, int32_t *length)
{
    E4PARSE *p = m->p;
    EXPR4 *e = &p->expr;
    switch (info->function_i) {
    case E4FIELD_STR:
    case E4FIELD_STR_COPY:
        *length = info->field_ptr->len;
        break;
    case E4CONCATENATE:
    case E4CONCAT_TRIM:
    case E4CONCAT_TWO:
        // i1 tells the routine where the second text begins. A text slot's successor starts
        // directly behind it, so the operands already adjoin: lengths 10 and 2 give i1 = 10 and a
        // result of 12.
        info->i1 = static_cast<int16_t>(ops.len1);
        *length = ops.len1 + ops.len2;
        break;
    case E4DEL:
        *length = 1;
        info->p1 = &e->data->record;
        break;
    case E4SUBSTR:
    case E4LEFT: {
        int32_t from = info->i1;
        if (from < 0)
            from = 0;
        // A start beyond the text gives an empty result. For SUBSTR('ABC',9) the offset 8 becomes
        // 3 and the length 0; SUBSTR('ABCDEF',3,10) keeps offset 2 and is cut to 4.
        if (from > ops.len1)
            from = ops.len1;
        info->i1 = static_cast<int16_t>(from);
        *length = ops.len1 - from;
        if (info->len < *length)
            *length = info->len < 0 ? 0 : info->len;
        break;
    }
    case E4TIME:
        *length = 8;
        break;
    case E4UPPER:
        *length = ops.len1;
        break;
    case E4TRIM:
    case E4LTRIM:
        *length = ops.len1;
        m->saw_trim = true;
        e->has_trim = 1;
        break;
    case E4DTOS:
    case E4DTOS_DOUB:
        *length = 8;
        break;
    case E4DTOC:
    case E4DTOC_DOUB:
        if (push_date_format(p, info, length) < 0)
            return -1;
        break;
    case E4IIF:
        // The result has one fixed length whichever branch is taken. IIF(x,'YES','NO') is refused,
        // 'NO ' with a blank is accepted.
        if (ops.len2 != ops.len3)
            return report(p, err4iif_length, source_of(p));
        *length = ops.len2;
        break;
    default:
        break;
    }
    return 0;
}

// The length of the entry's result of type `type`, with the values its
// routine is given; 0, or the failure reported.
int16_t result_length(massage *m, E4INFO *info, char type, int n, operand_lens ops, int32_t *length)
{
    E4PARSE *p = m->p;
    EXPR4 *e = &p->expr;
    // The length set during parsing stands unless a case below replaces it; constants and STR rely
    // on this.
    const int16_t row = info->function_i;
    *length = info->len;
    // The calculation was compiled on its own, so its type and lengths are taken from its
    // expression. A text result counts as trimmed, and the figures this layout is based on are
    // recorded in the entry.
    if (row == E4CALC_FUNCTION) {
        const EXPR4CALC *calc = static_cast<EXPR4CALC *>(info->p1);
        *length = calc->expr->len;
        if (type == 'C') {
            m->saw_trim = true;
            e->has_trim = 1;
        }
        info->calc_space = calc->expr->len_eval;
        info->calc_len = calc->expr->len;
        info->calc_type = calc->expr->type;
        return 0;
    }
    switch (type) {
    case 'C':
        return text_length(m, info, ops, length);
    case 'D':
        *length = 8;
        break;
    case 'N':
        *length = info->field_ptr != nullptr ? info->field_ptr->len : info->len;
        break;
    case 'd':
    case 'n':
        *length = 8;
        if (row == E4CTOD) {
            int32_t ignored;
            // The routine needs the format to read its operand, but the length of the format says
            // nothing about the result, which is a double.
            if (push_date_format(p, info, &ignored) < 0)
                return -1;
        } else if (row == E4RECCOUNT || row == E4RECNO) {
            info->p1 = e->data;
        }
        break;
    case 'L':
        *length = 2;
        if (row == E4DELETED) {
            info->p1 = &e->data->record;
        } else if (row != E4FIELD_LOG && n >= 2) {
            // Comparisons get the shorter of the two lengths. For > and < on texts p1 carries 1 or
            // 0, not an address: whether the left (or for <, the right) operand is longer. 'ABC' >
            // 'AB' gives i1 = 2 and p1 = 1.
            info->i1 = static_cast<int16_t>(ops.len1 < ops.len2 ? ops.len1 : ops.len2);
            if (row == E4GREATER)
                info->p1 = reinterpret_cast<void *>(static_cast<uintptr_t>(ops.len1 > ops.len2));
            else if (row == E4LESS)
                info->p1 = reinterpret_cast<void *>(static_cast<uintptr_t>(ops.len1 < ops.len2));
        }
        break;
    default:
        return report(p, err4result, nullptr);
    }
    return 0;
}

// Places the result of entry `i` at `start` of the work buffer and pushes
// its slot: the space it writes is its result, a named calculation's whole
// evaluation, or 8 bytes for a field that may be read as a double in place.
int16_t place_result(massage *m, int32_t i, char type, int32_t start, int32_t length, int32_t num_entries)
{
    E4INFO *info = entries() + i;
    int32_t space = info->function_i == E4CALC_FUNCTION ? static_cast<EXPR4CALC *>(info->p1)->expr->len_eval
                                                        : length;
    if ((type == 'N' || type == 'D') && space < 8)
        space = 8;
    // Tested in 32 bits before the values are narrowed to 16 below. The bound is one short of the
    // maximum because massage_finish adds a byte to the total.
    if (length < 0 || length > E4EVAL_MAX || space < 0 || start + space > E4EVAL_MAX - 1)
        return report_overflow(m->p->vesk);
    if (start + space > m->len_eval)
        m->len_eval = start + space;
    info->result_pos = static_cast<int16_t>(start);
    info->len = static_cast<int16_t>(length);
    info->num_entries = static_cast<int16_t>(num_entries);

    // The next value may start right behind the result, even inside the space a named calculation
    // used while it ran, because only its result is still needed then.
    int32_t next = start + length;
    if ((type == 'N' || type == 'D') && length < 8)
        next = start + 8;
    // The last slot is never filled: the push that would make 20 is refused, leaving at most 19 in
    // use.
    if (m->n_slots + 1 >= E4SLOTS)
        return report_overflow(m->p->vesk);
    m->slots[m->n_slots++] = slot{type, length, i, num_entries, start, next};
    return 0;
}

// One entry of the postfix list: its operands are the last slots; they are
// replaced by the slot of its result.
int16_t massage_entry(massage *m, int32_t i)
{
    E4PARSE *p = m->p;
    E4INFO *info = entries() + i;
    const E4FUNCTIONS *f = &v4functions[info->function_i];
    const int n = info->num_parms;
    if (f->num_parms > 0 && f->num_parms != n)
        return report(p, err4parameter_count, source_of(p));
    // Guards the subtraction below: an entry can never take more operands than there are results
    // waiting.
    if (n < 0 || n > m->n_slots)
        return report(p, err4result, nullptr);
    slot *ops = m->slots + (m->n_slots - n);

    if (n > 0) {
        const int16_t rc = choose_row(m, info, ops, n);
        if (rc < 0)
            return rc;
    }
    copy_operands(m, info, ops, n);

    // The result overwrites the first operand; an entry without operands goes behind the last
    // waiting result. For a field of 10 plus a text of 2, the operands start at 0 and 10 and the
    // sum at 0 again.
    const int32_t start = n > 0 ? ops[0].start : (m->n_slots == 0 ? 0 : m->slots[m->n_slots - 1].next);
    const operand_lens lens{n > 0 ? ops[0].len : 0, n > 1 ? ops[1].len : 0, n > 2 ? ops[2].len : 0};
    int32_t num_entries = 1;
    for (int k = 0; k < n; k++)
        num_entries += ops[k].num_entries;
    // Start, lengths and entry counts have been read by now, because place_result writes the new
    // slot over the first operand's.
    m->n_slots -= n;

    // The type is read only after the row has been chosen, since variants of one operation may
    // return different types.
    const char type = info->function_i == E4CALC_FUNCTION
                          ? static_cast<char>(static_cast<EXPR4CALC *>(info->p1)->expr->type)
                          : v4functions[info->function_i].return_type;
    int32_t length = 0;
    const int16_t rc = result_length(m, info, type, n, lens, &length);
    if (rc < 0)
        return rc;
    return place_result(m, i, type, start, length, num_entries);
}

// The whole expression: the routines of its entries, the room its
// evaluation takes, its type and length, and room for a key of it.
int16_t massage_finish(massage *m)
{
    E4PARSE *p = m->p;
    EXPR4 *e = &p->expr;
    // Exactly one result must be left; an empty list leaves none.
    if (m->n_slots != 1)
        return report(p, err4result, nullptr);
    // The routines are set last because a later entry can still change the row of an earlier one,
    // as when a field is switched to its double or copied form.
    for (int32_t i = 0; i < e->info_n; i++) {
        E4INFO *info = entries() + i;
        info->function = v4functions[info->function_i].function_ptr;
    }
    const int32_t len_eval = m->len_eval + 1;
    if (expr4buf_grow(p->vesk, static_cast<uint32_t>(len_eval)) < 0)
        return -1;
    // Read again after the growth above, which may have moved the entries.
    e->info = entries();
    e->len_eval = static_cast<int16_t>(len_eval);
    e->len = static_cast<int16_t>(m->slots[0].len);
    e->type = m->slots[0].type;

    // The key room depends on the type, not always on the result's length: a number takes 12 bytes
    // here although its double has 8. Texts and logical values use their own length.
    int32_t key_len;
    switch (e->type) {
    case 'D':
    case 'd': key_len = 8; break;
    case 'N':
    case 'n': key_len = 12; break;
    default: key_len = e->len; break;
    }
    if (u4alloc_again(p->vesk, &p->vesk->stored_key, &p->vesk->stored_key_len,
                      static_cast<uint16_t>(key_len + 1)) < 0)
        return -1;
    return 0;
}

}  // namespace

extern "C" {

// Must run after all entries are built and before they are copied out, as it changes them in place
// in the work buffer. On failure they are left half resolved and cannot be used.
int16_t e4massage(E4PARSE *p)
{
    massage m;
    m.p = p;
    m.n_slots = 0;
    m.len_eval = 0;
    m.saw_trim = false;
    for (int32_t i = 0; i < p->expr.info_n; i++) {
        const int16_t rc = massage_entry(&m, i);
        if (rc < 0)
            return rc;
    }
    return massage_finish(&m);
}

// ------------------------------------------------------------- scanner --

void s4scan_init(S4SCAN *s, const char *text)
{
    // The scanner refers to the text without copying it, so the text must stay valid during the
    // parse. The cap keeps the length within 16 bits.
    s->ptr = text;
    s->pos = 0;
    s->len = static_cast<int16_t>(strnlen(text, E4TEXT_MAX));
}

char s4scan_char(S4SCAN *s)
{
    // Past the end a zero is returned, which cannot occur within the text, so callers can test for
    // the end without a bounds check.
    return s->pos < s->len ? s->ptr[s->pos] : '\0';
}

int16_t s4scan_range(S4SCAN *s, int16_t lo, int16_t hi)
{
    int16_t count = 0;
    while (s->pos < s->len) {
        // Bytes above 127 become negative, so a range starting at 1 excludes them: skipping 1 to '
        // ' takes control characters and blanks but never accented letters.
        const int c = static_cast<signed char>(s->ptr[s->pos]);
        if (c < lo || c > hi)
            break;
        s->pos++;
        count++;
    }
    return count;
}

// Stops on the character without consuming it and returns the number of bytes passed. If it is
// missing, the position equals the length, which is how the caller detects it.
int16_t s4scan_search(S4SCAN *s, char c)
{
    int16_t count = 0;
    while (s->pos < s->len && s->ptr[s->pos] != c) {
        s->pos++;
        count++;
    }
    return count;
}

// --------------------------------------------------------------- stacks --

int16_t s4stack_push_str(S4STACK *s, const void *bytes, int16_t len)
{
    // The sum is formed in 32 bits so it cannot wrap. A refused push leaves the stack as it was.
    if (len < 0 || static_cast<int32_t>(s->pos) + len > s->len) {
        if (s->vesk != nullptr && s->vesk->expr_error)
            e4(s->vesk, err4memory, nullptr);
        return -1;
    }
    memcpy(s->ptr + s->pos, bytes, static_cast<size_t>(len));
    s->pos = static_cast<int16_t>(s->pos + len);
    return 0;
}

int16_t s4stack_push_int(S4STACK *s, int16_t value)
{
    // Operators and markers take two bytes each, which is where the 64 entries of the 128-byte
    // stack come from.
    return s4stack_push_str(s, &value, static_cast<int16_t>(sizeof(value)));
}

int16_t s4stack_cur(S4STACK *s)
{
    // An empty stack is reported as a value below all rows, so loops in the parser end on it
    // without a separate test.
    if (s->pos < 2)
        return E4OP_EMPTY;
    int16_t value;
    memcpy(&value, s->ptr + s->pos - 2, sizeof(value));
    return value;
}

// Popping an empty stack changes nothing and returns E4OP_EMPTY, which op_to_expr refuses as an
// operator.
int16_t s4stack_pop(S4STACK *s)
{
    const int16_t value = s4stack_cur(s);
    if (s->pos >= 2)
        s->pos = static_cast<int16_t>(s->pos - 2);
    return value;
}

// -------------------------------------------------------------- entries --

E4INFO *e4function_add(EXPR4 *e, int16_t row)
{
    if (e->info_n >= E4ENTRIES_MAX) {
        report_overflow(e->vesk);
        return nullptr;
    }
    const uint32_t need = (static_cast<uint32_t>(e->info_n) + 1) * sizeof(E4INFO);
    // Growth keeps the existing entries but may move them, so the returned pointer holds only
    // until the next entry is added.
    if (expr4buf_grow(e->vesk, need) < 0)
        return nullptr;
    E4INFO *info = reinterpret_cast<E4INFO *>(expr4buf) + e->info_n;
    // The buffer is reused and may contain old results. Clearing matters: result_length takes a
    // null field_ptr to mean that the entry is not a field.
    memset(info, 0, sizeof(*info));
    info->function_i = row;
    const int8_t parms = v4functions[row].num_parms;
    // A variable operand count starts at the minimum of two, and op_to_expr or parse_function sets
    // the real number.
    info->num_parms = parms < 0 ? 2 : parms;
    info->function = v4functions[row].function_ptr;
    e->info_n++;
    return info;
}

void e4function_pop(EXPR4 *e)
{
    if (e->info_n > 0)
        e->info_n--;
}

// Returns the first row from start_i to end_i, both included, whose name matches regardless of
// case, or -1. With a negative str_len the name need only begin the text; otherwise the lengths
// must agree as well.
int16_t e4lookup(const char *str, int16_t str_len, int16_t start_i, int16_t end_i)
{
    if (str == nullptr)
        return -1;
    // At most 8 characters are compared. The ninth byte stays zero and ends the text for c4upper.
    char buf[9] = {};
    const int limit = str_len < 0 ? 8 : (str_len < 8 ? str_len : 8);
    for (int n = 0; n < limit && str[n] != '\0'; n++)
        buf[n] = str[n];
    c4upper(buf);
    if (start_i < 0)
        start_i = 0;
    // Order in the table decides between names that begin alike. The search also ends at a row
    // with a negative code, so an end_i that is too large does no harm.
    for (int i = start_i; i <= end_i && i <= E4FUNCTION_COUNT; i++) {
        const E4FUNCTIONS *row = &v4functions[i];
        if (row->code < 0)
            break;
        if (row->name == nullptr || row->name[0] != buf[0])
            continue;
        if (str_len >= 0 && str_len != row->name_len)
            continue;
        if (memcmp(buf, row->name, row->name_len) == 0)
            return static_cast<int16_t>(i);
    }
    return -1;
}

}  // extern "C"

namespace {

// Compiles the text into one self-contained block, or returns null. The entries are built and laid
// out in the shared work buffer, so they have to be copied out before another parse or evaluation
// uses it.
EXPR4 *parse(DATA4 *data, const char *source, bool lenient)
{
    if (data == nullptr || source == nullptr || data->vesk == nullptr)
        return nullptr;
    VESK4 *vesk = data->vesk;
    if (vesk->error_code < 0)
        return nullptr;
    // One byte more than the limit is examined, so a text that is too long can be told from one of
    // exactly 32,767 bytes without reading to its end.
    const size_t text_len = strnlen(source, E4TEXT_MAX + 1);
    if (text_len > E4TEXT_MAX) {
        report_overflow(vesk);
        return nullptr;
    }

    E4PARSE p;
    memset(&p, 0, sizeof(p));
    char constant_area[E4CONSTANTS_LEN];
    char op_area[E4OP_STACK_LEN];
    p.expr.data = data;
    p.expr.source = const_cast<char *>(source);
    p.expr.vesk = vesk;
    p.vesk = vesk;
    p.lenient = lenient ? 1 : 0;
    p.constants = S4STACK{constant_area, 0, E4CONSTANTS_LEN, 0, vesk};
    p.op = S4STACK{op_area, 0, E4OP_STACK_LEN, 0, vesk};
    s4scan_init(&p.scan, source);

    if (parse_expr(&p) < 0)
        return nullptr;
    if (s4stack_cur(&p.op) != E4OP_EMPTY) {
        report(&p, err4incomplete, source);
        return nullptr;
    }
    if (!lenient) {
        // parse_expr also stops at a ')' or ',' that belongs to no open bracket. The strict form
        // refuses "A) B" here, the lenient one compiles A.
        s4scan_range(&p.scan, 1, ' ');
        if (p.scan.pos < p.scan.len) {
            report(&p, err4incomplete, source);
            return nullptr;
        }
    }
    p.expr.info = entries();
    if (e4massage(&p) < 0)
        return nullptr;

    const size_t info_size = static_cast<size_t>(p.expr.info_n) * sizeof(E4INFO);
    // One allocation holds the header, the entries, the whole constant area and the source with
    // its ending zero, in this order, so they all share one lifetime.
    const size_t size = sizeof(EXPR4) + info_size + E4CONSTANTS_LEN + text_len + 1;
    auto *e = static_cast<EXPR4 *>(u4alloc_large(vesk, size));
    if (e == nullptr) {
        e4(vesk, err4memory, nullptr);
        return nullptr;
    }
    *e = p.expr;
    // The copied header still points at the work buffer and the caller's text. These pointers are
    // moved into the new block before anything is copied there.
    e->info = reinterpret_cast<E4INFO *>(e + 1);
    e->constants = reinterpret_cast<char *>(e->info) + info_size;
    e->source = e->constants + E4CONSTANTS_LEN;
    memcpy(e->info, expr4buf, info_size);
    // Only the used part of the constant area is copied, although all 512 bytes are reserved.
    memcpy(e->constants, constant_area, static_cast<size_t>(p.constants.pos));
    memcpy(e->source, source, text_len);
    e->source[text_len] = '\0';
    return e;
}

}  // namespace

extern "C" {

EXPR4 *expr4parse(DATA4 *data, const char *source)
{
    return parse(data, source, false);
}

EXPR4 *expr4parse_lenient(DATA4 *data, const char *source)
{
    return parse(data, source, true);
}

}  // extern "C"
