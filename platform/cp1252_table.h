#pragma once

#include <cstddef>
#include <cstdint>

namespace tervalo::cp1252 {

struct UnitToByte {
    char16_t unit;
    std::uint8_t byte;
};

// Byte to UTF-16 code unit, for all 256 bytes.
extern const char16_t kByteToUnit[256];
// UTF-16 code unit to byte, sorted by unit; units not listed become '?'.
extern const UnitToByte kUnitToByte[];
extern const std::size_t kUnitToByteCount;

}  // namespace tervalo::cp1252
