/*
 * Checks conversion between SYSTEMTIME and the OLE DATE, a double that counts days from 1899-12-30
 * with the time of day as its fraction. Known pairs are tested both ways, then a coarse sweep of
 * the range goes out and back, then invalid fields, range edges and rounding are tried. Dates
 * before the epoch need the most care, since their fraction does not run along the number line.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/oledate.h"

namespace {
SYSTEMTIME Make(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0) {
    return SYSTEMTIME{y, mo, 0, d, h, mi, s, 0};
}
}  // namespace

TEST(OleDate, KnownValuesBothWays) {
    struct Case {
        SYSTEMTIME st;
        DATE date;
        WORD dayOfWeek;
    };
    const Case cases[] = {
        {Make(1899, 12, 30), 0.0, 6},
        {Make(1899, 12, 30, 6), 0.25, 6},
        {Make(1899, 12, 29, 6), -1.25, 5},  // before the epoch the fraction counts forward
        {Make(1900, 1, 1), 2.0, 1},
        {Make(1970, 1, 1), 25569.0, 4},
        {Make(2000, 2, 29, 12), 36585.5, 2},
        {Make(100, 1, 1), -657434.0, 5},
        {Make(9999, 12, 31, 23, 59, 59), 2958465.0 + 86399.0 / 86400.0, 5},
    };
    for (const Case& c : cases) {
        SYSTEMTIME in = c.st;
        // A starting value no case expects, so the 0.0 case passes only if the result was really
        // written.
        DATE d = -1;
        ASSERT_TRUE(SystemTimeToVariantTime(&in, &d)) << c.date;
        EXPECT_NEAR(d, c.date, 1e-9);
        SYSTEMTIME out{};
        ASSERT_TRUE(VariantTimeToSystemTime(c.date, &out)) << c.date;
        EXPECT_EQ(out.wYear, c.st.wYear);
        EXPECT_EQ(out.wMonth, c.st.wMonth);
        EXPECT_EQ(out.wDay, c.st.wDay);
        EXPECT_EQ(out.wHour, c.st.wHour);
        EXPECT_EQ(out.wMinute, c.st.wMinute);
        EXPECT_EQ(out.wSecond, c.st.wSecond);
        // The input's day of the week is 0 throughout, so this one must be worked out from the
        // date.
        EXPECT_EQ(out.wDayOfWeek, c.dayOfWeek) << c.date;
    }
}

TEST(OleDate, RoundTripToTheSecondOverTheRange) {
    // Every 7919th day and an odd second count, from year 100 to 9999.
    for (long day = -657434; day <= 2958465; day += 7919) {
        for (long secs : {0L, 1L, 43199L, 86399L}) {
            // Before the epoch the fraction is subtracted to move later in the day: day -1 at
            // 43199 s is about -1.49999, 29 December 11:59:59. Adding it would give about
            // -0.50001, which has whole part 0 and means 30 December.
            DATE d = day >= 0 ? day + secs / 86400.0 : day - secs / 86400.0;
            SYSTEMTIME st{};
            ASSERT_TRUE(VariantTimeToSystemTime(d, &st)) << d;
            DATE back = 0;
            ASSERT_TRUE(SystemTimeToVariantTime(&st, &back)) << d;
            EXPECT_NEAR(back, d, 0.5 / 86400.0) << d;
        }
    }
}

TEST(OleDate, InvalidRecordsAndRangeEdges) {
    SYSTEMTIME zero{};
    DATE d = 123;
    EXPECT_FALSE(SystemTimeToVariantTime(&zero, &d));
    // Each record breaks one field: the year range, 29 February outside a leap year, month 13, 31
    // April, hour 24, minute 60, second 60.
    const SYSTEMTIME bad[] = {Make(99, 12, 31),        Make(10000, 1, 1),
                              Make(2001, 2, 29),       Make(2000, 13, 1),
                              Make(2000, 4, 31),       Make(2000, 1, 1, 24),
                              Make(2000, 1, 1, 0, 60), Make(2000, 1, 1, 0, 0, 60)};
    for (SYSTEMTIME st : bad) EXPECT_FALSE(SystemTimeToVariantTime(&st, &d)) << st.wYear;

    SYSTEMTIME st;
    EXPECT_FALSE(VariantTimeToSystemTime(2958466.0, &st));
    EXPECT_FALSE(VariantTimeToSystemTime(-657435.0, &st));
    // NaN compares false with both limits, so a plain "below or above" range test would let it
    // through.
    EXPECT_FALSE(VariantTimeToSystemTime(NAN, &st));
    // 23:59:59.6 rounds to the next midnight.
    ASSERT_TRUE(VariantTimeToSystemTime(1.0 + 86399.6 / 86400.0, &st));
    EXPECT_EQ(st.wDay, 1);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wYear, 1900);
    EXPECT_EQ(st.wHour, 0);
    // ... but not past the last day.
    EXPECT_FALSE(VariantTimeToSystemTime(2958465.0 + 86399.6 / 86400.0, &st));
}
