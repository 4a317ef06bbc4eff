/*
 * Checks loadTextLines, which reads a file into a list of lines, and the Failure it throws when a
 * path cannot be opened. Each table row is written as exact bytes and the returned lines are
 * compared. The rows cover CR LF, LF and CR line ends, a lone LF then CR counting as two ends, and
 * a NUL that ends the text. They also cover the encoding chosen from a leading byte-order mark,
 * with Windows-1252 when there is none.
 */
#include "platform/text_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStringEncoder>
#include <QTemporaryDir>

#include "platform/failure.h"
#include "tests/support/files.h"

using namespace tervalo;

TEST(TextFile, LinesEncodingsAndTheEndOfTheText) {
    QStringEncoder le(QStringConverter::Utf16LE);
    QStringEncoder be(QStringConverter::Utf16BE);
    const QString sao = QStringLiteral("São");
    // Each row holds a name shown on failure, the file's exact bytes and the lines expected back.
    // An empty list means no lines at all, not one empty line.
    const struct {
        const char* name;
        QByteArray bytes;
        QStringList lines;
    } rows[] = {
        {"empty", QByteArray(), {}},
        {"CR LF", "a\r\nb\r\n", {QStringLiteral("a"), QStringLiteral("b")}},
        {"LF", "a\nb\n", {QStringLiteral("a"), QStringLiteral("b")}},
        {"CR", "a\rb\r", {QStringLiteral("a"), QStringLiteral("b")}},
        {"last line without an end", "a\r\nb", {QStringLiteral("a"), QStringLiteral("b")}},
        {"empty lines", "\r\n\n\r\r\nx", {QString(), QString(), QString(), QString(), QStringLiteral("x")}},
        {"LF CR is two ends", "a\n\rb", {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {"NUL ends the text", QByteArray("a\r\nb\0c\r\nd", 9), {QStringLiteral("a"), QStringLiteral("b")}},
        {"Windows-1252", "S\xe3o\r\n\x80", {sao, QStringLiteral("€")}},
        {"UTF-8 without a mark is Windows-1252", "S\xc3\xa3o", {QStringLiteral("SÃ£o")}},
        {"UTF-8 with a mark", "\xEF\xBB\xBFS\xc3\xa3o\r\nx", {sao, QStringLiteral("x")}},
        {"UTF-16 LE with a mark",
         "\xFF\xFE" + QByteArray(le.encode(QStringLiteral("São\r\nx\u4e2d"))),
         {sao, QStringLiteral("x\u4e2d")}},
        {"UTF-16 BE with a mark",
         "\xFE\xFF" + QByteArray(be.encode(QStringLiteral("São\rx"))),
         {sao, QStringLiteral("x")}},
        {"UTF-16 LE NUL",
         "\xFF\xFE" + QByteArray(le.encode(QStringLiteral("a\nb"))) + QByteArray("\0\0c\0", 4),
         {QStringLiteral("a"), QStringLiteral("b")}},
        {"mark only", "\xEF\xBB\xBF", {}},
    };
    QTemporaryDir dir;
    for (const auto& r : rows) {
        // Every row reuses one path, so writeBytes must replace the previous row's bytes for the
        // rows to stay independent.
        const QString path = dir.filePath(QStringLiteral("f.txt"));
        test::writeBytes(path, r.bytes);
        EXPECT_EQ(loadTextLines(path), r.lines) << r.name;
    }
}

TEST(TextFile, FailsWithTheFullPathAndTheSystemsDescription) {
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("SRV.CFG"));
    const QString unreadable = dir.filePath(QStringLiteral("locked.CFG"));
    test::writeBytes(unreadable, "x");
    QFile::setPermissions(unreadable, QFileDevice::WriteOwner);
    // When this open succeeds despite the permissions, the "Permission denied" row is left out,
    // since no failure could be expected for it.
    const bool root = QFile(unreadable).open(QIODevice::ReadOnly);  // root reads anything

    struct Row {
        QString path;
        QString message;
    };
    // Each expected message quotes the path as given, then the system's description. A path
    // holding a NUL must be refused as an invalid argument rather than opened as the part before
    // the NUL.
    std::vector<Row> rows = {
        {missing, QStringLiteral("Cannot open file \"%1\". No such file or directory").arg(missing)},
        {dir.path(), QStringLiteral("Cannot open file \"%1\". Is a directory").arg(dir.path())},
        {missing + QChar(u'\0') + QStringLiteral("x"),
         QStringLiteral("Cannot open file \"%1\". Invalid argument")
             .arg(missing + QChar(u'\0') + QStringLiteral("x"))},
    };
    if (!root) {
        rows.push_back(
            {unreadable, QStringLiteral("Cannot open file \"%1\". Permission denied").arg(unreadable)});
    }
    const QString saved = QDir::currentPath();
    // A relative path resolves against the current folder, so the message must name its absolute
    // form inside the temporary folder.
    QDir::setCurrent(dir.path());
    rows.push_back(
        {QStringLiteral("REL.CFG"), QStringLiteral("Cannot open file \"%1\". No such file or directory")
                                        .arg(dir.filePath(QStringLiteral("REL.CFG")))});
    for (const Row& r : rows) {
        try {
            loadTextLines(r.path);
            ADD_FAILURE() << "no failure for " << r.path.toStdString();
        } catch (const Failure& f) {
            EXPECT_EQ(f.message(), r.message);
        }
    }
    // Puts the process's folder back for the tests that follow.
    QDir::setCurrent(saved);
}
