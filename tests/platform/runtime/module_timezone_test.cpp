/*
 * Covers module handles and their paths, conversion between UTC and local time, and the FILETIME
 * form of a date. The module test loads a sample library and follows it from handle to export and
 * from export address back to handle, then tries names that must fail. The zone tests depend on
 * the process-wide TZ variable, which a scope object sets and restores, so they cannot run beside
 * other threads that read the environment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "platform/codepage.h"
#include "platform/kernel.h"
#include "platform/module.h"
#include "platform/timezone.h"

TEST(Module, PathsAndLookups) {
    char exe[4096];
    DWORD n = GetModuleFileNameA(nullptr, exe, sizeof exe);
    ASSERT_GT(n, 0u);
    EXPECT_NE(std::string(exe).find("platform_runtime_tests"), std::string::npos);
    char tiny[4];
    // On truncation the result is the buffer size, not the length needed: three characters and the
    // NUL fill the four bytes.
    EXPECT_EQ(GetModuleFileNameA(nullptr, tiny, 4), 4u);  // cut, NUL-terminated
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(tiny[3], 0);

    HMODULE lib = LoadLibraryA(ZEV_SAMPLE_COUNTER);
    ASSERT_NE(lib, nullptr);
    char path[4096];
    ASSERT_GT(GetModuleFileNameA(lib, path, sizeof path), 0u);
    EXPECT_NE(std::string(path).find("libzev_sample_counter.so"), std::string::npos);
    FARPROC entry = GetProcAddress(lib, "DllGetClassObject");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(ModuleFromAddress(reinterpret_cast<const void*>(entry)), lib);
    WCHAR wide[4096];
    ASSERT_GT(GetModuleFileNameW(lib, wide, 4096), 0u);
    // The narrow path is UTF-8, so converting the wide one must give the same bytes.
    EXPECT_EQ(Utf16ToUtf8(wide), std::string(path));
    EXPECT_EQ(GetProcAddress(lib, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(lib));

    EXPECT_EQ(LoadLibraryA("/nonexistent/lib.so"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA("crypt32.dll"), nullptr);  // no such system library here
    HMODULE kernel = LoadLibraryA("KERNEL32.DLL");
    ASSERT_NE(kernel, nullptr);
    // A system module hands out the platform's own functions, so the address equals the one linked
    // here. A name it does not offer gives null, as below.
    EXPECT_EQ(GetProcAddress(kernel, "SystemTimeToTzSpecificLocalTime"),
              reinterpret_cast<FARPROC>(&SystemTimeToTzSpecificLocalTime));
    EXPECT_EQ(GetProcAddress(kernel, "CreateProcessW"), nullptr);
    FreeLibrary(kernel);
}

namespace {

// Pins TZ for one test and puts the old value back.
class ZoneScope {
  public:
    explicit ZoneScope(const char* tz) {
        // The old value is copied because setenv may invalidate the pointer from getenv.
        if (const char* old = getenv("TZ")) m_old = old, m_had = true;
        setenv("TZ", tz, 1);
        // Makes the C library take up the changed TZ at once.
        tzset();
    }
    ~ZoneScope() {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    std::string m_old;
    // Tells an unset TZ from one set to an empty string, which the C library treats differently.
    bool m_had = false;
};

SYSTEMTIME At(WORD y, WORD mo, WORD d, WORD h, WORD mi) {
    // The third member is the day of the week, left at 0; the day of the month comes fourth.
    return {y, mo, 0, d, h, mi, 0, 0};
}

}  // namespace

TEST(TimeZone, TheRuleInForceOnThatDate) {
    ZoneScope zone("Europe/Berlin");
    struct Case {
        SYSTEMTIME utc;
        WORD localHour;
        WORD localDay;
    };
    const Case cases[] = {
        {At(2021, 1, 15, 12, 0), 13, 15},  // winter: UTC+1
        {At(2021, 7, 15, 12, 0), 14, 15},  // summer: UTC+2
        {At(2021, 12, 31, 23, 30), 0, 1},  // across the year
        {At(1950, 7, 1, 12, 0), 13, 1},    // no daylight saving then
    };
    for (const Case& c : cases) {
        SYSTEMTIME local{};
        ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &c.utc, &local));
        EXPECT_EQ(local.wHour, c.localHour) << c.utc.wYear << "-" << c.utc.wMonth;
        EXPECT_EQ(local.wDay, c.localDay);
        // The way back must restore the UTC day as well: 1 January 00:30 in Berlin returns to 31
        // December 23:30.
        SYSTEMTIME back{};
        ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &local, &back));
        EXPECT_EQ(back.wHour, c.utc.wHour);
        EXPECT_EQ(back.wDay, c.utc.wDay);
    }
    // 2021-10-31 02:30 happens twice: read as the first (daylight) one, 00:30 UTC.
    SYSTEMTIME ambiguous = At(2021, 10, 31, 2, 30), utc{};
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &ambiguous, &utc));
    EXPECT_EQ(utc.wHour, 0);
    // 2021-03-28 02:30 does not exist: read as standard time, 01:30 UTC (03:30 local).
    SYSTEMTIME gap = At(2021, 3, 28, 2, 30);
    ASSERT_TRUE(TzSpecificLocalTimeToSystemTime(nullptr, &gap, &utc));
    EXPECT_EQ(utc.wHour, 1);
    EXPECT_EQ(utc.wMinute, 30);

    SYSTEMTIME bad = At(2021, 2, 30, 0, 0), out;
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &bad, &out));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // An explicit zone is refused even for a date that converted above with a null zone.
    TIME_ZONE_INFORMATION tzi{};
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(&tzi, &cases[0].utc, &out));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(TimeZone, FileTimes) {
    SYSTEMTIME st = {2000, 1, 0, 1, 0, 0, 0, 250};
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
    // Counts 100 ns steps from 1601-01-01. 2000-01-01 is 145731 days later, times 864000000000 per
    // day, and 250 ms add 2500000.
    ULONGLONG ticks = (ULONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    EXPECT_EQ(ticks, 125911584000000000ULL + 2500000ULL);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, 2000);
    EXPECT_EQ(back.wDayOfWeek, 6);  // a Saturday
    EXPECT_EQ(back.wMilliseconds, 250);
    // One day before the FILETIME epoch, so there is no value to give.
    SYSTEMTIME early = {1600, 12, 0, 31, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToFileTime(&early, &ft));
    SYSTEMTIME now{};
    GetSystemTime(&now);
    EXPECT_GE(now.wYear, 2024);
}
