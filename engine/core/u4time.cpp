// Today's date in header form and the one-second wait.

#include "d4all.h"

#include <cerrno>
#include <ctime>

extern "C" {

// Three bytes: year - 1900, month 1-12, day 1-31 (the form of the dates in
// data-file and index-file headers). The year byte is taken modulo 256.
void u4yymmdd(char *yymmdd)
{
    if (yymmdd == nullptr)
        return;
    // Every append writes the date into the header: the calendar is worked
    // out once a second, not for each record.
    thread_local time_t last = static_cast<time_t>(-1);
    thread_local char last_date[3];
    const time_t now = time(nullptr);
    if (now != last) {
        struct tm tm_now;
        if (localtime_r(&now, &tm_now) == nullptr)
            return;
        last_date[0] = static_cast<char>(static_cast<unsigned char>(tm_now.tm_year & 0xff));
        last_date[1] = static_cast<char>(tm_now.tm_mon + 1);
        last_date[2] = static_cast<char>(tm_now.tm_mday);
        last = now;
    }
    yymmdd[0] = last_date[0];
    yymmdd[1] = last_date[1];
    yymmdd[2] = last_date[2];
}

// Waits until the seconds counter of time() moves on: sleeps to the next
// second boundary of the real-time clock, then in short steps should time()
// (which may read a coarser clock) not have moved yet.
void u4delay_sec(void)
{
    const time_t start = time(nullptr);
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
        const struct timespec boundary = {now.tv_sec + 1, 0};
        while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &boundary, nullptr) == EINTR) {
        }
    }
    const struct timespec step = {0, 2000000};  // 2 ms
    while (time(nullptr) == start)
        nanosleep(&step, nullptr);
}

}  // extern "C"
