/*
 * Pins down readWholeNumber's two grammars as tables of text and expected value. Settings refuses
 * anything outside the signed 32-bit range, allows a sign only before decimal digits and never
 * with a hex prefix. Answer also takes leading spaces (not tabs) and a sign before a hex prefix.
 */
#include "platform/whole_number.h"

#include <gtest/gtest.h>

#include <limits>

#include <QString>

#include "tests/support/text.h"

using namespace tervalo;
using namespace tervalo::test;

TEST(WholeNumber, SettingsGrammar) {
    const struct {
        const char* text;
        // nullopt marks text the grammar must refuse.
        std::optional<std::int32_t> value;
    } rows[] = {
        {"0", 0},
        {"0012", 12},
        {"+7", 7},
        {"-5", -5},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"$1F", 31},
        {"x1f", 31},
        {"X1f", 31},
        {"0x1F", 31},
        {"0XaB", 171},
        {"$7FFFFFFF", std::numeric_limits<std::int32_t>::max()},
        {"$80000000", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"", std::nullopt},
        {"12a", std::nullopt},
        {"1 2", std::nullopt},
        {"1F", std::nullopt},
        {"-$1F", std::nullopt},
        {"$-1", std::nullopt},
        {"0x0x1", std::nullopt},
        {"١٢", std::nullopt},  // digits of another script
    };
    for (const auto& r : rows) {
        EXPECT_EQ(readWholeNumber(QString::fromUtf8(r.text), NumberGrammar::Settings), r.value) << r.text;
    }
}

TEST(WholeNumber, AnswerGrammar) {
    const struct {
        const char* text;
        // Refusals are read as 0 through value_or below, so a row expecting 0 stands for a refusal
        // here.
        std::int32_t expected;
    } rows[] = {
        {"5", 5},
        {"  12", 12},
        {"+7", 7},
        {"-5", -5},
        {"$1F", 31},
        {"x1f", 31},
        {"0x10", 16},
        {"0X10", 16},
        {"-$10", -16},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 0},
        {"$80000000", 0},
        {"99999999999999999999", 0},
        {"", 0},
        {"  ", 0},
        {"1 ", 0},
        {"1,5", 0},
        {"1.0", 0},
        {"abc", 0},
        {"$", 0},
        {"0x", 0},
        {"-", 0},
        {"\t1", 0},
        {"true", 0},
        {"$G", 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(readWholeNumber(s(r.text), NumberGrammar::Answer).value_or(0), r.expected) << r.text;
}
