/*
 * Parses a whole number by one of two grammars. Leading blanks are skipped only for Answer. Next
 * comes an optional sign, then a hex prefix found by hexPrefixLength, except for a signed Settings
 * number. The digits are then added up in 64 bits and checked against the signed 32-bit range
 * after each one.
 */
#include "platform/whole_number.h"

namespace tervalo {

namespace {

// The length of a hexadecimal prefix at the start of text: 1 for "$", "x" or "X", 2 for "0x"
// or "0X", 0 for none.
qsizetype hexPrefixLength(QStringView text) {
    if (text.isEmpty()) return 0;
    const QChar first = text.front();
    if (first == u'$' || first == u'x' || first == u'X') return 1;
    // A lone "0" has size 1 and no prefix, so it reads as decimal zero.
    if (text.size() >= 2 && first == u'0' && (text[1] == u'x' || text[1] == u'X')) return 2;
    return 0;
}

}  // namespace

std::optional<std::int32_t> readWholeNumber(QStringView text, NumberGrammar grammar) {
    if (grammar == NumberGrammar::Answer) {
        while (!text.isEmpty() && text.front() == u' ') text = text.sliced(1);
    }
    bool negative = false;
    const bool signed_ = !text.isEmpty() && (text.front() == u'+' || text.front() == u'-');
    if (signed_) {
        negative = text.front() == u'-';
        text = text.sliced(1);
    }
    int base = 10;
    // A settings number takes a sign only before decimal digits.
    if (!signed_ || grammar == NumberGrammar::Answer) {
        if (const qsizetype prefix = hexPrefixLength(text)) {
            base = 16;
            text = text.sliced(prefix);
        }
    }
    // Empty text, or a sign or prefix with no digits after it, reads as no number.
    if (text.isEmpty()) return std::nullopt;

    // A negative number may reach 2^31, so "-2147483648" gives the 32-bit minimum, while
    // "2147483648" is refused. Checking after each digit keeps the value below limit × 16 + 16, so
    // the 64-bit sum never overflows.
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        int digit;
        if (u >= u'0' && u <= u'9') {
            digit = u - u'0';
        } else if (base == 16 && u >= u'a' && u <= u'f') {
            digit = u - u'a' + 10;
        } else if (base == 16 && u >= u'A' && u <= u'F') {
            digit = u - u'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

}  // namespace tervalo
