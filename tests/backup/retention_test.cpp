#include "backup/retention.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "backup/archive_name.h"

using namespace tervalo;

namespace {

QString s(const char* utf8) {
    return QString::fromUtf8(utf8);
}

const QString kCompany = s("Padaria São João Ltda.");  // prefix PadariaSaoJoaoLtda
const QDate kToday(2024, 3, 15);
const QString kWritten = s("PadariaSaoJoaoLtda_1234_20240315.zip");

TEST(Retention, WhichArchivesGo) {
    struct Row {
        QString name;
        bool deleted;
        std::int32_t code = 1234;
        QString company = kCompany;
    };
    // Today 2024-03-15, keep 30 days: 2024-02-14 is the oldest date kept.
    const std::vector<Row> rows = {
        {s("PadariaSaoJoaoLtda_1234_20240213.zip"), true},
        {s("PadariaSaoJoaoLtda_1234_20230101.zip"), true},
        {s("PadariaSaoJoaoLtda_1234_19991231.zip"), true},
        {s("PadariaSaoJoaoLtda_1234_20240214.zip"), false},  // exactly 30 days before
        {s("PadariaSaoJoaoLtda_1234_20240314.zip"), false},
        {kWritten, false},
        {s("PadariaSaoJoaoLtda_1234_20250101.zip"), false},  // dated after today
        {s("PadariaSaoJoaoLtda_1234_20230230.zip"), false},  // no such date
        {s("PadariaSaoJoaoLtda_1234_2023010.zip"), false},
        {s("PadariaSaoJoaoLtda_1234_202301011.zip"), false},
        {s("PadariaSaoJoaoLtda_1234_2023-01-.zip"), false},
        {s("PadariaSaoJoaoLtda_1234_20230101.ZIP"), false},
        {s("PadariaSaoJoaoLtda_1234_20230101.zip.tmp-Ab12Cd"), false},
        {s("PadariaSaoJoaoLtda_1234_20230101.zip.bak"), false},
        {s("PadariaSaoJoaoLtda_1234_20230101_.zip"), false},
        {s("PadariaSaoJoaoLtda_12345_20230101.zip"), false},  // other customer codes
        {s("PadariaSaoJoaoLtda_123_20230101.zip"), false},
        {s("PadariaSaoJoaoLtda_-1234_20230101.zip"), false},
        {s("OutraEmpresa_1234_20230101.zip"), false},  // other companies
        {s("xPadariaSaoJoaoLtda_1234_20230101.zip"), false},
        {s("PadariaSaoJoaoLtd_1234_20230101.zip"), false},
        {s("backup.sql"), false},
        {s("Loja_-5_20230101.zip"), true, -5, s("Loja")},  // a negative code
        {s("Loja_5_20230101.zip"), false, -5, s("Loja")},
        {s("_7_20230101.zip"), true, 7, QString()},  // no company name
        {s("Loja_7_20230101.zip"), false, 7, QString()},
        // a cut company name: only the first 20 characters stand in the name
        {s("PadariaSaoJoaoLtdaFi_1_20230101.zip"), true, 1, s("Padaria São João Ltda. - Filial 2º")},
    };
    for (const Row& r : rows) {
        const QString written = archiveName(r.company, r.code, s("20240315"));
        EXPECT_EQ(archivesToPrune({r.name}, r.company, r.code, kToday, 30, written),
                  r.deleted ? QStringList{r.name} : QStringList{})
            << r.name.toStdString();
    }

    // Days not set, and a run that wrote no archive: nothing goes.
    const QStringList old = {s("PadariaSaoJoaoLtda_1234_20000101.zip")};
    EXPECT_EQ(archivesToPrune(old, kCompany, 1234, kToday, 1, kWritten), old);
    for (const int days : {0, -1})
        EXPECT_TRUE(archivesToPrune(old, kCompany, 1234, kToday, days, kWritten).isEmpty()) << days;
    EXPECT_TRUE(archivesToPrune(old, kCompany, 1234, kToday, 30, QString()).isEmpty());
    // Whatever N, the archive just written stays.
    EXPECT_TRUE(archivesToPrune({kWritten}, kCompany, 1234, kToday.addYears(5), 1, kWritten).isEmpty());
}

TEST(Retention, DeletesOnlyOldArchivesInTheBackupFolder) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QDir top(root.path());
    ASSERT_TRUE(top.mkpath(s("backup/PadariaSaoJoaoLtda_1234_20200101.zip")));  // a folder of that name
    ASSERT_TRUE(top.mkpath(s("backup/antigos")));
    const QStringList files = {
        s("backup/PadariaSaoJoaoLtda_1234_20240101.zip"),
        s("backup/PadariaSaoJoaoLtda_1234_20230615.zip"),
        s("backup/PadariaSaoJoaoLtda_1234_20240310.zip"),
        s("backup/") + kWritten,
        s("backup/PadariaSaoJoaoLtda_99_20230615.zip"),
        s("backup/antigos/PadariaSaoJoaoLtda_1234_20230101.zip"),
        s("PadariaSaoJoaoLtda_1234_20230101.zip"),  // beside backup/, not in it
    };
    for (const QString& name : files) {
        QFile file(top.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PK");
    }
    // A link named like an old archive: neither it nor what it points to is touched.
    ASSERT_EQ(
        ::symlink(
            QFile::encodeName(top.filePath(s("PadariaSaoJoaoLtda_1234_20230101.zip"))).constData(),
            QFile::encodeName(top.filePath(s("backup/PadariaSaoJoaoLtda_1234_20221231.zip"))).constData()),
        0);

    QStringList log;
    const QStringList removed = pruneArchives(top.filePath(s("backup")), kCompany, 1234, kToday, 30, kWritten,
                                              [&](const QString& line) { log.append(line); });

    const QStringList gone = {s("PadariaSaoJoaoLtda_1234_20230615.zip"),
                              s("PadariaSaoJoaoLtda_1234_20240101.zip")};
    EXPECT_EQ(removed, gone);
    EXPECT_EQ(log, (QStringList{s("Removendo backup antigo: PadariaSaoJoaoLtda_1234_20230615.zip"),
                                s("Removendo backup antigo: PadariaSaoJoaoLtda_1234_20240101.zip")}));
    for (const QString& name : files)
        EXPECT_EQ(QFileInfo::exists(top.filePath(name)), !gone.contains(QFileInfo(name).fileName()))
            << name.toStdString();
    EXPECT_TRUE(QFileInfo(top.filePath(s("backup/PadariaSaoJoaoLtda_1234_20200101.zip"))).isDir());
    EXPECT_TRUE(QFileInfo(top.filePath(s("backup/PadariaSaoJoaoLtda_1234_20221231.zip"))).isSymLink());

    // Nothing left to remove: no line.
    log.clear();
    EXPECT_TRUE(pruneArchives(top.filePath(s("backup")), kCompany, 1234, kToday, 30, kWritten,
                              [&](const QString& line) { log.append(line); })
                    .isEmpty());
    EXPECT_TRUE(log.isEmpty());
}

}  // namespace
