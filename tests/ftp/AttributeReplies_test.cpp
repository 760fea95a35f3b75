// The readers of SIZE, MDTM and MLST answers and the MFMT time form.
#include "ftp/AttributeReplies.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Digits and size are read in two stages, so a number can have digits and still no size: twenty
// nines exceed the 64-bit range. 4294967301 is 2^32 + 5 and would come out as 5 if cut to 32 bits.
// The digits end at the first other character, be it a space or a dot.
TEST(AttributeReplies, ValueDigitsAndSizes) {
    struct Case {
        const char* reply;
        std::optional<std::string> digits;
        std::optional<std::int64_t> size;
    } cases[] = {
        {"213 12345\r\n", "12345", 12345},
        {"213   4294967301 bytes\r\n", "4294967301", 4294967301LL},
        {"213 20240305070809.123\r\n", "20240305070809", 20240305070809LL},
        {"213 \r\n", std::nullopt, std::nullopt},
        {"213", std::nullopt, std::nullopt},
        {"213 x12\r\n", std::nullopt, std::nullopt},
        {"213 99999999999999999999\r\n", "99999999999999999999", std::nullopt},  // too large
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto digits = FtpReplyValueDigits(c.reply);
        ASSERT_EQ(digits.has_value(), c.digits.has_value());
        // Without digits there is nothing to convert, so the size column of such rows is not
        // compared.
        if (!digits) continue;
        EXPECT_EQ(std::string(*digits), *c.digits);
        EXPECT_EQ(FtpReplySize(*digits), c.size);
    }
}

TEST(AttributeReplies, MdtmTimes) {
    struct Case {
        const char* digits;
        bool valid;
        // The zero defaults let the invalid rows leave out the fields, which are not compared for
        // them.
        WORD year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    } cases[] = {
        {"20240305070809", true, 2024, 3, 5, 7, 8, 9},
        {"202403050708091234", true, 2024, 3, 5, 7, 8, 9},  // what follows is ignored
        {"2024030507", false},                              // short
        {"20241305070809", false},                          // month 13
        {"20240230070809", false},                          // 30 February
        {"20240305250809", false},                          // hour 25
        {"20240305070860", false},                          // second 60
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        const auto t = FtpMdtmTime(c.digits);
        ASSERT_EQ(t.has_value(), c.valid);
        if (!t) continue;
        EXPECT_EQ(t->wYear, c.year);
        EXPECT_EQ(t->wMonth, c.month);
        EXPECT_EQ(t->wDay, c.day);
        EXPECT_EQ(t->wHour, c.hour);
        EXPECT_EQ(t->wMinute, c.minute);
        EXPECT_EQ(t->wSecond, c.second);
        // 25569 is the day number of 1 January 1970 in an OLE date, and 1709622489 is 2024-03-05
        // 07:08:09 in Unix seconds. One constant serves because both valid rows name that moment.
        // The tolerance is about 0.09 seconds, so an error of one second fails.
        EXPECT_NEAR(*FtpTimeToDate(*t, false), 25569.0 + 1709622489.0 / 86400.0, 1e-6);
    }
}

// The facts line is expected just as sent, with its leading space and the path, whether it stands
// on a line of its own or directly after "250-".
TEST(AttributeReplies, MlstFactsLines) {
    struct Case {
        const char* reply;
        std::optional<std::string> facts;
    } cases[] = {
        {"250-Listing /a\r\n size=1;modify=20240305070809; /a\r\n250 End.\r\n",
         " size=1;modify=20240305070809; /a"},
        {"250-modify=20240305070809;size=3; /a\r\n250 End.\r\n",
         "modify=20240305070809;size=3; /a"},
        {"250-Listing\r\n250 End.\r\n", std::nullopt},
        {"250-Listing\r\n\r\n250 End.\r\n", std::nullopt},  // an empty line is no facts line
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto facts = FtpMlstFactsLine(c.reply);
        ASSERT_EQ(facts.has_value(), c.facts.has_value());
        if (facts) {
            EXPECT_EQ(std::string(*facts), *c.facts);
        }
    }
}

TEST(AttributeReplies, CommandTimeIsZeroFilled) {
    SYSTEMTIME t{};
    t.wYear = 2024, t.wMonth = 3, t.wDay = 5, t.wHour = 7, t.wMinute = 8, t.wSecond = 9;
    EXPECT_EQ(FtpCommandTime(t), "20240305070809");
    // A three-digit year must still fill four places, or the later fields would shift and the text
    // would be shorter than 14 digits.
    t.wYear = 999;
    EXPECT_EQ(FtpCommandTime(t), "09990305070809");
    // Unix time zero falls on a whole day, which a double holds exactly, so this compares without
    // a tolerance.
    EXPECT_EQ(FtpUnixTimeToDate(0, false), 25569.0);
}

}  // namespace
