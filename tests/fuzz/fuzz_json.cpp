// Reads arbitrary bytes as the ticket service's answer: the indented re-layout in the charsets an
// answer may name, the reading of the ticket code from it, and both JSON readers on the raw text.
// A Failure is the expected answer to bad input; anything else escaping is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "platform/failure.h"
#include "platform/whole_number.h"
#include "tests/fuzz/fuzz_check.h"
#include "tickets/json_value.h"
#include "tickets/ticket_client.h"

namespace {

template <typename Read>
void expectFailureOnly(Read read) {
    try {
        read();
    } catch (const tervalo::Failure&) {
    }
}

}  // namespace

using tervalo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const char* charset : {"", "ISO-8859-1", "UTF-16LE"}) {
        const QString text = tervalo::relayoutJson(body, QByteArray(charset));
        if (text.isEmpty()) continue;
        // What the re-layout writes is one JSON value again, and writing it out once more changes nothing.
        check(tervalo::relayoutJson(text.toUtf8(), QByteArray()) == text, "re-layout is not stable");
        expectFailureOnly([&] { (void)tervalo::interpretTicketAnswer(text); });
    }

    const QString raw = QString::fromUtf8(body);
    expectFailureOnly([&] { (void)tervalo::getValor(QStringLiteral("status"), raw); });
    (void)tervalo::getValor2(QStringLiteral("dados"), QStringLiteral("msg"), raw, false);
    (void)tervalo::getValor2(QStringLiteral("dados"), QString(), raw, true);
    (void)tervalo::readWholeNumber(raw, tervalo::NumberGrammar::Answer);
    return 0;
}
