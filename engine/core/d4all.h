/* Quenta5: embedded engine for dBASE tables (DBF), memo files (DBT) and
 * production indexes (MDX).
 *
 * This is the one header an application includes. It declares every exported
 * function with C linkage and every public structure; it compiles as C and as
 * C++. Each function is exported under its lower-case name and under the same
 * name in upper case (d4open and D4OPEN are the same code).
 */
#ifndef D4ALL_H
#define D4ALL_H

#include "d4base.h"
#include "file4.h"
#include "d4data.h"
#include "expr4.h"
#include "s4sort.h"
#include "i4index.h"
#include "f4flag.h"
#include "r4relate.h"
#include "r4report.h"

#endif
