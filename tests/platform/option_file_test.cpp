/*
 * Builds option-file text for each password with clientOptionFileText and writes it as client.cnf
 * in a temporary folder. The my_print_defaults tool then reads the "client" group back from that
 * file. Each case passes only when the tool exits with 0 and prints a single --password= line
 * holding the same UTF-8 bytes.
 */
#include "platform/option_file.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/support/files.h"

using namespace tervalo;

// MariaDB's own option-file reader must give every password back exactly.
TEST(OptionFile, GivesThePasswordBackUnchanged) {
    // The test is skipped rather than failed when the tool is not on PATH, so it runs only where a
    // MariaDB client is installed.
    const QString reader = QStandardPaths::findExecutable(QStringLiteral("my_print_defaults"));
    if (reader.isEmpty()) GTEST_SKIP() << "my_print_defaults not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("client.cnf"));
    // Each entry tests something an option-file reader may treat specially: blanks at the ends,
    // quotes of either kind, backslash escapes, a trailing backslash, comment characters, shell
    // metacharacters, non-ASCII letters and control characters.
    const QString passwords[] = {
        QStringLiteral("simples"),
        QStringLiteral("  blanks around  "),
        QStringLiteral("\"quoted\""),
        QStringLiteral("'single'"),
        QStringLiteral("back\\slash \\n not a newline"),
        QStringLiteral("ends with a backslash\\"),
        QStringLiteral("\\\""),
        QStringLiteral("#not a comment ; nor this"),
        QStringLiteral("&|<>^%PATH%!$HOME`x`"),
        QStringLiteral("acentuação ç"),
        QStringLiteral("tab\there\r\nnew line"),
        QStringLiteral("\""),
    };
    for (const QString& password : passwords) {
        SCOPED_TRACE(password.toStdString());
        test::writeBytes(file, clientOptionFileText(password));
        QProcess p;
        p.start(reader, {QStringLiteral("--defaults-file=") + file, QStringLiteral("client")});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0);
        // The expected output ends in exactly one newline, so an extra option line or any changed
        // byte fails the comparison.
        EXPECT_EQ(p.readAllStandardOutput(), QByteArray("--password=") + password.toUtf8() + '\n');
    }
}
