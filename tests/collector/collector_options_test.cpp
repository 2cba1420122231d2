// The collector's command line: the forms QCommandLineParser would also take
// are refused, and the first problem in argument order is the one reported.
#include "collector/CollectorOptions.h"

#include <gtest/gtest.h>

// Cases come in pairs that swap the order of two problems, so the expected message follows
// argument order and not the kind of problem: with "--timeout 0 --fast cfg" the timeout is
// reported, while with "--fast --timeout 0 cfg" the unknown option is.
TEST(CollectorOptions, RefusesWhatIsNotSpeltOutWholeAndReportsTheFirstProblem) {
    const struct {
        const char* name;
        QStringList args;
        QString error;
    } cases[] = {
        {"value after =", {"cfg", "--timeout=5"}, "unknown option --timeout=5"},
        {"flag with a value", {"cfg", "--print=1"}, "unknown option --print=1"},
        {"long name with one dash", {"cfg", "-print"}, "unknown option -print"},
        {"help with one dash", {"cfg", "-help"}, "unknown option -help"},
        {"short flags together", {"cfg", "-hv"}, "unknown option -hv"},
        {"end of options", {"cfg", "--", "x"}, "unknown option --"},
        {"empty value", {"cfg", "--timeout", ""}, "--timeout needs a value"},
        {"value missing at the end", {"cfg", "--retries"}, "--retries needs a value"},
        {"bad value before an unknown option",
         {"--timeout", "0", "--fast", "cfg"},
         "--timeout needs seconds between 0.05 and 600"},
        {"unknown option before a bad value",
         {"--fast", "--timeout", "0", "cfg"},
         "unknown option --fast"},
        {"second file before a bad value",
         {"a", "b", "--parallel", "0"},
         "only one configuration file can be given"},
        {"bad value before a second file",
         {"a", "--parallel", "0", "b"},
         "--parallel needs a number from 1 to 64"},
        {"first of two bad values",
         {"cfg", "--retries", "11", "--parallel", "0"},
         "--retries needs a number from 0 to 10"},
        {"an earlier bad value of a repeated option",
         {"cfg", "--retries", "11", "--retries", "1"},
         "--retries needs a number from 0 to 10"},
        {"no file", {"--print"}, "the configuration file is missing"},
        {"empty words name no file", {"", ""}, "the configuration file is missing"},
    };
    // Only the error text is compared; the case name goes into the failure message so that a
    // mismatch shows which argument list failed.
    for (const auto& c : cases)
        EXPECT_EQ(parseCollectorOptions(c.args).error, c.error) << c.name;
}

TEST(CollectorOptions, TakesValuesAsGivenAndTheLastOfARepeatedOption) {
    // Traced: "" names no file, "--print" is taken as the value of --debug-dir so print stays
    // false, "-" becomes the configuration path, and the second --timeout replaces the first, 2.5
    // s giving 2500 ms. "-h" on its own sets help, unlike "-hv".
    const ParsedOptions parsed = parseCollectorOptions(
        {"", "--debug-dir", "--print", "--timeout", "1", "-", "--timeout", "2.5", "-h"});
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.configPath, "-");
    EXPECT_EQ(parsed.options.debugDir, "--print") << "a value may look like an option";
    EXPECT_FALSE(parsed.options.print);
    EXPECT_EQ(parsed.options.stepTimeoutMs, 2500);
    EXPECT_TRUE(parsed.options.help);

    // --help is honoured when it comes before the first problem, not after it.
    EXPECT_TRUE(parseCollectorOptions({"--help", "--fast"}).options.help);
    // --fast is the first problem here, so the --help after it is not honoured; the next line
    // checks the same when a bad value comes first.
    EXPECT_FALSE(parseCollectorOptions({"--fast", "--help"}).options.help);
    EXPECT_FALSE(parseCollectorOptions({"--parallel", "0", "--help"}).options.help);
}
