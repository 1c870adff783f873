/*
 * Checks number formatting in two languages from one table, where a row holds a formatter choice,
 * its input and the exact text expected in English and in Spanish. The parameterised test sends
 * the row through apply twice, once inside each LanguageScope, so one input is judged under both
 * settings. The rows concentrate on signs, ties and the level threshold. Expected text is compared
 * whole, so a plain hyphen in place of the minus character fails.
 */
#include <gtest/gtest.h>

#include "support/LanguageScope.h"

namespace
{
// Wrapped in CharPointer_UTF8 because juce::String's plain char constructor expects ASCII.
const juce::String minus (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
const juce::String dash (juce::CharPointer_UTF8 ("\xe2\x80\x94"));

enum class Fn { number, level, signedNumber };

struct FormatCase
{
    // Also becomes the test's name suffix through the lambda at the end of the table, so it must
    // be unique and hold only letters, digits or underscores.
    const char* name;
    Fn fn;
    double value;
    // Has no effect for Fn::level, because apply passes that formatter the value alone.
    int decimals;
    juce::String english;
    juce::String spanish;
};

// Failure messages name the case rather than dumping its bytes.
void PrintTo (const FormatCase& c, std::ostream* os)
{
    *os << c.name;
}

juce::String apply (const FormatCase& c)
{
    switch (c.fn)
    {
        case Fn::number: return formatNumber (c.value, c.decimals);
        case Fn::level: return formatLevel (c.value);
        case Fn::signedNumber: return formatSigned (c.value, c.decimals);
    }
    // Reached only if fn holds none of the enumerators.
    return {};
}

class Formatting : public ::testing::TestWithParam<FormatCase> {};
} // namespace

TEST_P (Formatting, EnglishAndSpanish)
{
    const auto& c = GetParam();
    {
        // The braces end this scope before the Spanish one begins; apply must run inside, as the
        // language is expected to shape its result.
        olvo::test::LanguageScope english (true);
        EXPECT_EQ (apply (c), c.english);
    }
    {
        olvo::test::LanguageScope spanish (false);
        EXPECT_EQ (apply (c), c.spanish);
    }
}

// Ties are judged on the stored double. 2.5 is exact, so it goes to the even "2", but 0.05 is
// stored slightly above one twentieth and therefore gives "+0.1" at one decimal.
INSTANTIATE_TEST_SUITE_P (
    Table, Formatting,
    ::testing::Values (
        FormatCase { "NoNegativeZero", Fn::number, -0.04, 1, "0.0", "0,0" },
        FormatCase { "UnicodeMinus", Fn::number, -3.5, 1, minus + "3.5", minus + "3,5" },
        FormatCase { "TwoDecimals", Fn::number, 12.5, 2, "12.50", "12,50" },
        FormatCase { "TieToEvenDown", Fn::number, 2.5, 0, "2", "2" },
        FormatCase { "TieToEvenUp", Fn::number, 3.5, 0, "4", "4" },
        FormatCase { "NegativeIntegerTie", Fn::number, -2.5, 0, minus + "2", minus + "2" },
        FormatCase { "JustBelowHalfUnit", Fn::number, -0.0049, 2, "0.00", "0,00" },
        FormatCase { "HalfUnitKeepsSign", Fn::number, -0.05, 1, minus + "0.1", minus + "0,1" },
        // Values that round (ties to even) to zero show no sign at all.
        FormatCase { "NegativeHalfRoundsToZero", Fn::number, -0.5, 0, "0", "0" },
        FormatCase { "NegativeOneAndAHalfRoundsToTwo", Fn::number, -1.5, 0, minus + "2", minus + "2" },
        FormatCase { "LevelAbsent", Fn::level, -100.0, 1, dash, dash },
        FormatCase { "LevelAtThreshold", Fn::level, -99.9, 1, dash, dash },
        FormatCase { "LevelJustAbove", Fn::level, -99.8, 1, minus + "99.8", minus + "99,8" },
        FormatCase { "SignedPositive", Fn::signedNumber, 2.0, 1, "+2.0", "+2,0" },
        FormatCase { "SignedZero", Fn::signedNumber, 0.0, 1, "0.0", "0,0" },
        FormatCase { "SignedTinyPositive", Fn::signedNumber, 0.04, 1, "0.0", "0,0" },
        FormatCase { "SignedNegative", Fn::signedNumber, -6.25, 2, minus + "6.25", minus + "6,25" },
        FormatCase { "SignedHalfRoundsToZero", Fn::signedNumber, 0.5, 0, "0", "0" },
        FormatCase { "SignedNegativeHalfRoundsToZero", Fn::signedNumber, -0.5, 0, "0", "0" },
        FormatCase { "SignedOneAndAHalfRoundsToTwo", Fn::signedNumber, 1.5, 0, "+2", "+2" },
        FormatCase { "SignedHalfUnitRoundsUp", Fn::signedNumber, 0.05, 1, "+0.1", "+0,1" }),
    [] (const auto& info) { return std::string (info.param.name); });
