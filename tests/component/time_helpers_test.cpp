/*
 * Checks the time conversions against worked calendar values: tm records to seconds and back,
 * SYSTEMTIME fields, UTC to local time and back, and the halves of 64-bit numbers. Tables of cases
 * feed the functions, and results are compared field by field or as text. The conversions work in
 * place, so a loop copies a record first when it needs the input again. Tests that depend on a
 * time zone set it with ScopedTz before they convert anything.
 */
#include "component/TimeHelpers.h"

#include "component/LocalZone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/harness/scoped_tz.h"

namespace {

// Takes the calendar year and a month from 1, and stores them in tm's own counting. Fields are not
// checked, so a test can build dates that need normalising: month 13 becomes tm_mon 12.
std::tm Tm(int year, int mon1, int day, int hour = 0, int min = 0, int sec = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = mon1 - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    return tm;
}

using zev::harness::ScopedTz;

SYSTEMTIME St(int y, int m, int d, int h, int mi, int s) {
    SYSTEMTIME st{};
    st.wYear = WORD(y), st.wMonth = WORD(m), st.wDay = WORD(d);
    st.wHour = WORD(h), st.wMinute = WORD(mi), st.wSecond = WORD(s);
    return st;
}

// 48 bytes are enough for any record: six WORD fields of up to five digits and five separators
// make 35 characters plus the terminator.
std::string Text(const SYSTEMTIME& st) {
    char b[48];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", st.wYear, st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond);
    return b;
}

TEST(TmToUnixTime, KnownInstantsAndRange) {
    struct Case {
        std::tm in;
        long long seconds;
    } cases[] = {
        {Tm(1970, 1, 1), 0},
        {Tm(2038, 1, 19, 3, 14, 7), 2147483647LL},
        // Past the 32-bit limit the value keeps counting.
        {Tm(2038, 1, 19, 3, 14, 8), 2147483648LL},
        {Tm(2099, 1, 28, 11, 30), 4073283000LL},
        {Tm(9999, 12, 31, 23, 59, 59), 253402300799LL},
        {Tm(10000, 1, 1), -1},
        {Tm(1969, 12, 31, 23, 59, 59), -1},
        {Tm(1900, 1, 1), -1},
    };
    // The argument is the table's own record, and the call may rewrite it, so the loop variable is
    // not const. The result -1 stands for every date outside 1970 to 9999.
    for (auto& c : cases) EXPECT_EQ(TmToUnixTime(&c.in), c.seconds) << c.in.tm_year;
}

// Here -1 is a real answer, one second before 1970, so success is returned apart from the seconds.
TEST(TmToCalendarSeconds, EveryDateAnOleDateHolds) {
    struct Case {
        std::tm in;
        bool held;
        long long seconds;
    } cases[] = {
        {Tm(1970, 1, 1), true, 0},
        {Tm(1969, 12, 31, 23, 59, 59), true, -1},
        {Tm(1800, 5, 4), true, -5354035200LL},
        {Tm(100, 1, 1), true, -59011459200LL},
        {Tm(9999, 12, 31, 23, 59, 59), true, 253402300799LL},
        {Tm(99, 12, 31, 23, 59, 59), false, 0},
        {Tm(10000, 1, 1), false, 0},
    };
    for (auto& c : cases) {
        // 12345 is a marker: a refused date must leave the output as it was.
        LONGLONG seconds = 12345;
        EXPECT_EQ(TmToCalendarSeconds(&c.in, &seconds), c.held) << c.in.tm_year;
        EXPECT_EQ(seconds, c.held ? c.seconds : 12345) << c.in.tm_year;
    }
    // Days carried over a month end are normalised as TmToUnixTime does.
    std::tm tm = Tm(1899, 12, 32);
    // 32 December 1899 is 1 January 1900, which tm writes as year 0, month 0, day 1.
    LONGLONG seconds = 0;
    ASSERT_TRUE(TmToCalendarSeconds(&tm, &seconds));
    EXPECT_EQ(tm.tm_year, 0);
    EXPECT_EQ(tm.tm_mon, 0);
    EXPECT_EQ(tm.tm_mday, 1);
}

TEST(TmToUnixTime, NormalisesTheRecord) {
    struct Case {
        std::tm in;
        int year, mon1, day, hour, min, sec;
    } cases[] = {
        {Tm(2001, 2, 29), 2001, 3, 1, 0, 0, 0},
        {Tm(2000, 2, 29), 2000, 2, 29, 0, 0, 0},
        {Tm(2100, 2, 29), 2100, 3, 1, 0, 0, 0},
        {Tm(2019, 1, 1, 0, 0, 3600), 2019, 1, 1, 1, 0, 0},
        {Tm(2019, 1, 1, 0, 0, -1), 2018, 12, 31, 23, 59, 59},
        {Tm(2019, 13, 1), 2020, 1, 1, 0, 0, 0},
        {Tm(2019, 3, 0), 2019, 2, 28, 0, 0, 0},
        {Tm(1960, 1, 5000), 1973, 9, 8, 0, 0, 0},
    };
    for (auto& c : cases) {
        // The return value is left aside, since this test is about the fields written back. Day
        // 5000 of January 1960 is 4999 days after the 1st; the 4749 days of 1960 to 1972 leave
        // 250, which is 8 September 1973.
        TmToUnixTime(&c.in);
        EXPECT_EQ(c.in.tm_year + 1900, c.year);
        EXPECT_EQ(c.in.tm_mon + 1, c.mon1);
        EXPECT_EQ(c.in.tm_mday, c.day);
        EXPECT_EQ(c.in.tm_hour, c.hour);
        EXPECT_EQ(c.in.tm_min, c.min);
        EXPECT_EQ(c.in.tm_sec, c.sec);
    }
    std::tm a = Tm(2019, 1, 1, 0, 0, 3600), b = Tm(2019, 1, 1, 1);
    EXPECT_EQ(TmToUnixTime(&a), TmToUnixTime(&b));
    std::tm w = Tm(2019, 3, 14);
    TmToUnixTime(&w);
    EXPECT_EQ(w.tm_wday, 4);  // a Thursday
    // tm_yday counts from 0: 31 days of January, 28 of February and 13 of March make 72.
    EXPECT_EQ(w.tm_yday, 72);
}

TEST(TmToUnixTime, ExtremeFieldsStayBounded) {
    std::tm tm = Tm(2019, 1, 1);
    tm.tm_mday = 2147483647;
    EXPECT_EQ(TmToUnixTime(&tm), -1);
    tm = Tm(2019, 1, 1);
    // The smallest int is written as a difference because 2147483648 does not fit in an int
    // literal.
    tm.tm_sec = -2147483647 - 1;
    tm.tm_min = 2147483647;
    tm.tm_year = 2147483647;
    EXPECT_EQ(TmToUnixTime(&tm), -1);
}

TEST(TimeRecords, CopyFieldsAndKeepTheRest) {
    SYSTEMTIME st{};
    // 9 is not a weekday, so finding it again shows that the copy left the field alone.
    st.wDayOfWeek = 9, st.wMilliseconds = 123;
    std::tm tm = Tm(2019, 3, 14, 10, 5, 33);
    TmToSystemTime(&st, &tm);
    EXPECT_EQ(Text(st), "2019-03-14 10:05:33");
    EXPECT_EQ(st.wDayOfWeek, 9);
    EXPECT_EQ(st.wMilliseconds, 123);
    std::tm back{};
    back.tm_wday = 5;
    SystemTimeToTm(&back, &st);
    EXPECT_EQ(back.tm_year, 119);
    EXPECT_EQ(back.tm_mon, 2);
    EXPECT_EQ(back.tm_wday, 5);
}

TEST(LocalTime, FollowsTheRuleOfEachDate) {
    ScopedTz tz("Europe/Berlin");
    struct Case {
        SYSTEMTIME utc;
        const char* local;
    } cases[] = {
        {St(2019, 1, 15, 12, 0, 0), "2019-01-15 13:00:00"},
        {St(2019, 7, 15, 12, 0, 0), "2019-07-15 14:00:00"},
        {St(2019, 12, 31, 23, 30, 0), "2020-01-01 00:30:00"},
        {St(2050, 7, 1, 0, 0, 0), "2050-07-01 02:00:00"},
    };
    for (auto& c : cases) {
        // Converting a copy keeps c.utc intact for the comparison after the way back.
        SYSTEMTIME t = c.utc;
        ASSERT_TRUE(UtcToLocalTime(&t));
        EXPECT_EQ(Text(t), c.local);
        ASSERT_TRUE(LocalToUtcTime(&t));
        EXPECT_EQ(Text(t), Text(c.utc));
    }
    // A skipped local hour reads with the offset before the change; a repeated one as its
    // first (daylight) occurrence.
    SYSTEMTIME gap = St(2019, 3, 31, 2, 30, 0);
    // On this day clocks jump from 02:00 to 03:00, so 02:30 does not exist. With the winter offset
    // of one hour it becomes 01:30 UTC.
    ASSERT_TRUE(LocalToUtcTime(&gap));
    EXPECT_EQ(Text(gap), "2019-03-31 01:30:00");
    SYSTEMTIME twice = St(2019, 10, 27, 2, 30, 0);
    // 02:30 happens twice on this day. The first time is still summer time, two hours ahead, hence
    // 00:30 UTC.
    ASSERT_TRUE(LocalToUtcTime(&twice));
    EXPECT_EQ(Text(twice), "2019-10-27 00:30:00");
}

TEST(LocalTime, DatesBeforeTheZoneRulesKeepTheEarliestOffset) {
    // Berlin's local mean time was 53:28 ahead of UTC; New York's 4:56:02 behind.
    struct Case {
        const char* zone;
        SYSTEMTIME local;
        const char* utc;
    } cases[] = {
        {"Europe/Berlin", St(1601, 1, 1, 0, 0, 0), "1600-12-31 23:06:32"},
        {"Europe/Berlin", St(1500, 6, 1, 12, 0, 0), "1500-06-01 11:06:32"},
        {"Europe/Berlin", St(100, 1, 1, 0, 0, 0), "0099-12-31 23:06:32"},
        {"America/New_York", St(1066, 10, 14, 20, 0, 0), "1066-10-15 00:56:02"},
        {"UTC", St(1500, 6, 1, 12, 0, 0), "1500-06-01 12:00:00"},
    };
    for (auto& c : cases) {
        ScopedTz tz(c.zone);
        SYSTEMTIME t = c.local;
        // Midnight in Berlin less 53:28 is 23:06:32 on the day before; 20:00 in New York plus
        // 4:56:02 is 00:56:02 on the next day.
        ASSERT_TRUE(LocalToUtcTimeAnyYear(&t)) << c.zone;
        EXPECT_EQ(Text(t), c.utc) << c.zone;
        ASSERT_TRUE(UtcToLocalTimeAnyYear(&t)) << c.zone;
        EXPECT_EQ(Text(t), Text(c.local)) << c.zone;
    }
    ScopedTz tz("Europe/Berlin");
    // Month 0 and day 0 name no date, so both directions refuse the record and leave it unchanged.
    SYSTEMTIME zero{};
    EXPECT_FALSE(UtcToLocalTimeAnyYear(&zero));
    EXPECT_FALSE(LocalToUtcTimeAnyYear(&zero));
    EXPECT_EQ(zero.wYear, 0);
}

TEST(LocalTime, RefusesRecordsItCannotRead) {
    ScopedTz tz("UTC");
    SYSTEMTIME zero{};
    EXPECT_FALSE(UtcToLocalTime(&zero));
    EXPECT_FALSE(LocalToUtcTime(&zero));
    EXPECT_EQ(zero.wYear, 0);
    SYSTEMTIME t = St(2019, 3, 14, 10, 5, 33);
    ASSERT_TRUE(UtcToLocalTime(&t));
    EXPECT_EQ(Text(t), "2019-03-14 10:05:33");
}

TEST(LocalTime, WithoutTheZoneFunctionsTimesStayUtc) {
    ScopedTz tz("Europe/Berlin");
    TimeZoneFunctions& f = BindTimeZoneFunctions();
    const TimeZoneFunctions saved = f;
    // f refers to the shared table of functions, so emptying it affects later conversions in the
    // whole process until saved is put back. The checks in between are EXPECTs, which do not leave
    // the test early and skip that.
    f = TimeZoneFunctions{};
    SYSTEMTIME t = St(2019, 7, 15, 12, 0, 0);
    EXPECT_FALSE(UtcToLocalTime(&t));
    EXPECT_FALSE(LocalToUtcTime(&t));
    EXPECT_EQ(Text(t), "2019-07-15 12:00:00");
    f = saved;
    EXPECT_TRUE(UtcToLocalTime(&t));
    EXPECT_EQ(Text(t), "2019-07-15 14:00:00");
}

TEST(Int64Words, SplitAndJoin) {
    // The low half comes first: 5 + 1 * 4294967296 = 4294967301. It counts as unsigned, so a low
    // half of -1 under a high half of 0 gives 4294967295 and not -1.
    EXPECT_EQ(MakeInt64(5, 1), 4294967301LL);
    EXPECT_EQ(MakeInt64(-1, 0), 4294967295LL);
    EXPECT_EQ(MakeInt64(-1, -1), -1LL);
    EXPECT_EQ(LowWord32(4294967301LL), 5);
    EXPECT_EQ(HighWord32(4294967301LL), 1);
    EXPECT_EQ(LowWord32(0xFFFFFFFFLL), -1);
    EXPECT_EQ(HiPart(7, 9), 9);
    EXPECT_EQ(LoPart(7, 9), 7);
}

}  // namespace

namespace {

TEST(UnixTimeToTm, InvertsTmToUnixTime) {
    for (long long t : {0LL, 951782400LL, 2147483647LL, 2147483648LL, 4073283000LL, 253402300799LL,
                        -1LL, -86401LL}) {
        std::tm tm{};
        UnixTimeToTm(t, &tm);
        std::tm ref{};
        const std::time_t tt = static_cast<std::time_t>(t);
        // The C library's own conversion serves as the reference, including weekday and day of the
        // year.
        gmtime_r(&tt, &ref);
        EXPECT_EQ(tm.tm_year, ref.tm_year) << t;
        EXPECT_EQ(tm.tm_mon, ref.tm_mon) << t;
        EXPECT_EQ(tm.tm_mday, ref.tm_mday) << t;
        EXPECT_EQ(tm.tm_hour, ref.tm_hour) << t;
        EXPECT_EQ(tm.tm_min, ref.tm_min) << t;
        EXPECT_EQ(tm.tm_sec, ref.tm_sec) << t;
        EXPECT_EQ(tm.tm_wday, ref.tm_wday) << t;
        EXPECT_EQ(tm.tm_yday, ref.tm_yday) << t;
        // TmToUnixTime answers -1 for dates before 1970, so a value such as -86401 cannot make the
        // trip back.
        if (t >= 0) {
            EXPECT_EQ(TmToUnixTime(&tm), t);
        }
    }
}

}  // namespace
