/* The longest file name the engine handles (not installed).
 *
 * Every buffer that holds a file name (tables, memo files, indexes, the
 * platform layer's converted names) has this many bytes, terminator
 * included: the platform's PATH_MAX. A name that does not fit is refused
 * with an error naming it; it is never cut short, since a shortened name
 * could name another file. */
#ifndef U4PATH_H
#define U4PATH_H

#include <limits.h>

#define U4PATH_MAX PATH_MAX

#endif
