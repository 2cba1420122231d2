// How a count field of the client prompt becomes a number of form rows.
#include "schedule/ScheduleArguments.h"

#include <gtest/gtest.h>

TEST(SourceCountFromField, WholeNumbersCountAndEverythingElseIsZero) {
    const struct {
        QString field;
        int expected;
    } cases[] = {
        {"2", 2},
        {"+3", 3},
        {"007", 7},
        {"", 0},
        {"abc", 0},
        {"-1", 0},
        {"0", 0},
        {"-0", 0},
        {"1.5", 0},
        {"2x", 0},
        {"0x10", 0},
        {"1e2", 0},
        {"+", 0},
        {"-", 0},
        {"2 3", 0},
        {"\u0663", 0}, // an Arabic-Indic three is not a digit here
        {"200", 200},
        // Past any real fleet a count is capped at the most rows a form shows.
        {"201", maxSourceRowsPerType},
        {"9223372036854775807", maxSourceRowsPerType},
        {"99999999999999999999", 0}, // too large for a 64-bit integer
        {"-99999999999999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sourceCountFromField(c.field), c.expected) << c.field.toStdString();
}
