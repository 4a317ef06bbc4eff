#pragma once

#include <cstdint>
#include <optional>

#include <QStringView>

namespace tervalo {

// The two ways the program reads a whole number from text.
enum class NumberGrammar {
    // The settings' numbers (ERP.INI, the server file's port): decimal digits after an optional
    // sign, or hexadecimal digits after "$", "x", "X", "0x" or "0X"; nothing before or after.
    Settings,
    // The ticket service's answer: leading blanks, an optional sign, then decimal digits or
    // hexadecimal ones after "$", "x", "X", "0x" or "0X", to the end of the text.
    Answer,
};

// The number, or nothing when the text does not follow the grammar or leaves signed 32 bits.
std::optional<std::int32_t> readWholeNumber(QStringView text, NumberGrammar grammar);

}  // namespace tervalo
