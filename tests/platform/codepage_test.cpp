#include "platform/codepage.h"

#include <gtest/gtest.h>

using namespace tervalo;

TEST(Codepage, BestFitTextToBytes) {
    struct Row {
        char16_t unit;
        unsigned char byte;
    };
    const Row rows[] = {
        {u'A', 0x41},   {0x00E7, 0xE7},  // ç
        {0x20AC, 0x80},                  // euro sign
        {0x2019, 0x92},                  // right single quotation mark
        {0x0102, 0x41},                  // Ă: best fit to A
        {0xFF21, 0x41},                  // fullwidth A
        {0x4E2D, '?'},                   // outside the code page
        {0x2116, '?'},                   // numero sign has no look-alike
    };
    for (const Row& r : rows) {
        EXPECT_EQ(static_cast<unsigned char>(codepage::toAnsiByte(r.unit)), r.byte)
            << std::hex << int(r.unit);
    }
}

TEST(Codepage, EveryByteRoundTrips) {
    for (int b = 0; b < 256; ++b) {
        const char byte = static_cast<char>(b);
        EXPECT_EQ(codepage::toAnsiByte(codepage::fromAnsiByte(byte)), byte) << b;
    }
    EXPECT_EQ(codepage::fromAnsi(QByteArray("S\xe3o", 3)), QStringLiteral("S\u00e3o"));
    EXPECT_EQ(codepage::toAnsi(u"S\u00e3o \u4e2d"), QByteArray("S\xe3o ?", 5));
}
