/*
 * Tests programFolder, which takes a TERVALO_PASTA value and the executable's folder and gives
 * either a path ending in a slash or an error text. The test creates a folder and a plain file
 * under a temporary base. It then makes the base the working directory so relative values resolve
 * there, and restores the previous one at the end.
 */
#include "platform/program_folder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace tervalo {
namespace {

TEST(ProgramFolder, TervaloPastaOrTheExecutablesFolder) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // canonicalPath resolves any links in the temporary path, so the expected strings match the
    // resolved paths programFolder gives.
    const QString base = QDir(tmp.path()).canonicalPath();
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/Pasta do sistema")));
    QFile file(base + QStringLiteral("/ERP.INI"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(base));

    struct Row {
        QString pasta;
        QString path;
        QString error;
    };
    const QString exe = QStringLiteral("/usr/bin");
    // An empty value falls back to the executable's folder with a slash added. An existing folder
    // gets exactly one trailing slash, and "/" stays "/". A missing name or a plain file gives an
    // error naming the absolute path.
    const std::vector<Row> rows = {
        {QString(), QStringLiteral("/usr/bin/"), QString()},
        {base + QStringLiteral("/Pasta do sistema"), base + QStringLiteral("/Pasta do sistema/"), QString()},
        {base + QStringLiteral("/Pasta do sistema/"), base + QStringLiteral("/Pasta do sistema/"), QString()},
        // Relative to the working directory, cleaned.
        {QStringLiteral("./Pasta do sistema/../Pasta do sistema"),
         base + QStringLiteral("/Pasta do sistema/"), QString()},
        {QStringLiteral("/"), QStringLiteral("/"), QString()},
        {QStringLiteral("Sistema"), QString(),
         QStringLiteral("TERVALO_PASTA: a pasta \"%1/Sistema\" não existe.").arg(base)},
        {QStringLiteral("ERP.INI"), QString(),
         QStringLiteral("TERVALO_PASTA: \"%1/ERP.INI\" não é uma pasta.").arg(base)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pasta.toStdString());
        const ProgramFolder folder = programFolder(row.pasta, exe);
        EXPECT_EQ(folder.path, row.path);
        EXPECT_EQ(folder.error, row.error);
    }
    // The working directory is process-wide, so it is put back for the tests that run after this
    // one.
    QDir::setCurrent(previous);
}

}  // namespace
}  // namespace tervalo
