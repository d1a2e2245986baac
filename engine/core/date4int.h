/* Calendar helpers behind the date4 routines (internal to the engine).
 * Day numbers are Julian day numbers of the proleptic Gregorian calendar. */
#ifndef DATE4INT_H
#define DATE4INT_H

#include <stdint.h>

/* Day number of 9999-12-31, the last date a date field can hold. */
#define DATE4DAY_MAX 5373484
/* The day number date4format_mdx gives for the blank date: it sorts after
 * every real date (and is the key of a blank date field in an index). */
#define DATE4BLANK_MDX 1.0E100

/* Day of the year (1-366) of a date, or -1 when the year is negative, the
 * month is not 1-12 or the day is not within the month. */
int16_t c4Julian(int32_t year, int32_t month, int32_t day);

/* Month and day of day `days` of `year`: 0, or -1 (both 0) when `days` is
 * not within the year. */
int16_t c4mon_dy(int32_t year, int32_t days, int16_t *month_ptr, int16_t *day_ptr);

/* The days before year `yr`, counted from the start of year 1:
 * (yr-1)*365 + (yr-1)/4 + (yr-1)/400 - (yr-1)/100, divisions truncating. */
int32_t c4ytoj(int32_t yr);

#endif
