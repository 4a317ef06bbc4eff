/*
 * Tests how a systemd unit's ending (result, code and status) becomes the phrase written into a
 * ticket, and which instance unit names are accepted. Outside text is reduced to word characters
 * and cut in length before it reaches the phrase.
 */
#include "backup/unit_failure.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/text.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

// How systemd's MONITOR_* values read in the ticket, including values no systemd sends.
TEST(UnitFailure, EndingInWords) {
    struct Row {
        UnitEnding ending;
        QString words;
    };
    const std::vector<Row> rows = {
        {{s("timeout"), s("killed"), s("TERM")}, s("excedeu o tempo limite")},
        {{s("signal"), s("killed"), s("KILL")}, s("foi encerrado pelo sinal SIGKILL")},
        {{s("core-dump"), s("dumped"), s("SEGV")}, s("foi encerrado pelo sinal SIGSEGV")},
        {{s("signal"), s("killed"), s("9")}, s("foi encerrado pelo sinal 9")},
        {{s("signal"), s("killed"), {}}, s("foi encerrado por um sinal")},
        {{s("exit-code"), s("exited"), s("1")}, s("terminou com o status 1")},
        {{s("oom-kill"), s("killed"), s("KILL")}, s("foi encerrado por falta de memória")},
        {{s("watchdog"), {}, {}}, s("terminou com o resultado \"watchdog\"")},
        {{{}, {}, {}}, s("terminou sem resultado informado")},
        // Outside text never reaches the ticket as it is: only systemd's word characters.
        {{s("x\n\"; rm -rf /"), {}, {}}, s("terminou com o resultado \"x????rm?-rf??\"")},
        {{s("signal"), s("killed"), s("KILL\r\nX")}, s("foi encerrado pelo sinal SIGKILL??X")},
        {{s("exit-code"), s("exited"), QString(200, u'7')}, s("terminou com o status ") + QString(64, u'7')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ending.result.toStdString());
        EXPECT_EQ(unitEndingText(row.ending), row.words);
    }
}

// Names with blanks, accents and a literal \x2d escape pass. A name is refused when it is empty,
// holds a newline or an escape character, lacks the .service suffix, names a path, has the suffix
// in other case, or runs over 250 characters.
TEST(UnitFailure, UnitNames) {
    // As an ExecStart= line hands %i over: its escapes undone.
    for (const QString& good : {s("tervalo@opt-Sistema.service"), s("tervalo@tmp-Pasta do sistema.service"),
                                s("tervalo@srv-São João.service"), s("tervalo@x\\x2dy.service")})
        EXPECT_EQ(unitNameProblem(good), std::nullopt) << good.toStdString();
    for (const QString& bad : {QString(), s("tervalo@opt.service\nX"), s("tervalo@\x1b[31m.service"),
                               s("tervalo@opt-Sistema"), s("../etc/passwd.service"), s("tervalo@a.Service"),
                               s("tervalo@") + QString(250, u'a') + s(".service")})
        EXPECT_NE(unitNameProblem(bad), std::nullopt) << bad.toStdString();
}

}  // namespace
