#include "backup/retention.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "backup/archive_name.h"
#include "platform/failure.h"
#include "tests/support/text.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

const QString kCompany = s("Padaria São João Ltda.");  // prefix PadariaSaoJoaoLtda
const QDate kToday(2024, 3, 15);
const QString kWritten = s("PadariaSaoJoaoLtda_1234_20240315.zip");

// The archives of one company and code for these dates.
QStringList archivesOn(const QString& company, std::int32_t code, const std::vector<QDate>& dates) {
    QStringList names;
    for (const QDate& date : dates) names.append(archiveName(company, code, date.toString(s("yyyyMMdd"))));
    return names;
}

TEST(Retention, WhichArchivesGo) {
    struct Row {
        QString name;
        bool deleted;
        std::int32_t code = 1234;
        QString company = kCompany;
    };
    // Today 2024-03-15, keep 3 days: 2024-03-12 is the oldest date kept. Three archives dated in
    // the future stand beside each name, so that the newest-three rule keeps none of the rows.
    const std::vector<Row> rows = {
        {s("PadariaSaoJoaoLtda_1234_20240311.zip"), true},
        {s("PadariaSaoJoaoLtda_1234_20230101.zip"), true},
        {s("PadariaSaoJoaoLtda_1234_19991231.zip"), true},
        {s("PadariaSaoJoaoLtda_1234_20240312.zip"), false},  // exactly 3 days before
        {s("PadariaSaoJoaoLtda_1234_20240314.zip"), false},
        {kWritten, false},
        {s("PadariaSaoJoaoLtda_1234_20240601.zip"), false},  // dated after today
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
        const QStringList future =
            archivesOn(r.company, r.code, {QDate(2025, 1, 1), QDate(2025, 1, 2), QDate(2025, 1, 3)});
        EXPECT_EQ(archivesToPrune(QStringList{r.name} + future, r.company, r.code, kToday, {3}, written),
                  r.deleted ? QStringList{r.name} : QStringList{})
            << r.name.toStdString();
    }

    // No rule set, and a run that wrote no archive: nothing goes.
    const QStringList old = {s("PadariaSaoJoaoLtda_1234_20000101.zip"),
                             s("PadariaSaoJoaoLtda_1234_20000102.zip")};
    EXPECT_EQ(archivesToPrune(old, kCompany, 1234, kToday, {1}, kWritten), old.mid(0, 1));
    for (const int n : {0, -1}) {
        EXPECT_TRUE(archivesToPrune(old, kCompany, 1234, kToday, {n, n, n}, kWritten).isEmpty()) << n;
    }
    EXPECT_TRUE(archivesToPrune(old, kCompany, 1234, kToday, {1, 1, 1}, QString()).isEmpty());
    // Whatever the rules, the archive just written stays.
    EXPECT_TRUE(
        archivesToPrune({kWritten}, kCompany, 1234, kToday.addYears(5), {1, 1, 1}, kWritten).isEmpty());
}

TEST(Retention, AClockAYearAheadLeavesTheNewestDays) {
    // Twelve daily archives, then a run whose clock says a year later.
    std::vector<QDate> dates;
    for (int day = 0; day < 12; ++day) dates.push_back(QDate(2024, 3, 4).addDays(day));
    const QStringList earlier = archivesOn(kCompany, 1234, dates);
    const QDate wrongToday(2025, 3, 15);
    const QString written = archiveName(kCompany, 1234, s("20250315"));
    const struct {
        int days;
        qsizetype deleted;
    } rows[] = {{1, 11}, {5, 7}, {12, 0}, {30, 0}};
    for (const auto& r : rows) {
        EXPECT_EQ(
            archivesToPrune(earlier + QStringList{written}, kCompany, 1234, wrongToday, {r.days}, written),
            earlier.mid(0, r.deleted))
            << r.days;
    }
}

TEST(Retention, WeeksAndMonthsKeepTheNewestOfEach) {
    // Today is Tuesday 2024-12-31: its week runs from Monday 2024-12-30 to Sunday 2025-01-05.
    const QDate today(2024, 12, 31);
    const QString written = archiveName(kCompany, 1234, s("20241231"));
    std::vector<QDate> everyDay;
    for (QDate d(2024, 1, 1); d < today; d = d.addDays(1)) everyDay.push_back(d);
    const std::vector<QDate> fewDays = {QDate(2024, 1, 10), QDate(2024, 1, 11), QDate(2024, 6, 5),
                                        QDate(2024, 9, 17), QDate(2024, 9, 18)};
    const struct {
        const char* what;
        const std::vector<QDate>& dates;
        RetentionRules rules;
        std::vector<QDate> kept;
    } rows[] = {
        // This week's newest is the new archive, so Monday 2024-12-30 goes; then three Sundays.
        {"4 weeks", everyDay, {0, 4, 0}, {QDate(2024, 12, 29), QDate(2024, 12, 22), QDate(2024, 12, 15)}},
        {"3 months", everyDay, {0, 0, 3}, {QDate(2024, 11, 30), QDate(2024, 10, 31)}},
        {"12 months",
         everyDay,
         {0, 0, 12},
         {QDate(2024, 1, 31), QDate(2024, 2, 29), QDate(2024, 3, 31), QDate(2024, 4, 30), QDate(2024, 5, 31),
          QDate(2024, 6, 30), QDate(2024, 7, 31), QDate(2024, 8, 31), QDate(2024, 9, 30), QDate(2024, 10, 31),
          QDate(2024, 11, 30)}},
        {"3 days, 2 weeks, 2 months",
         everyDay,
         {3, 2, 2},
         {QDate(2024, 12, 30), QDate(2024, 12, 29), QDate(2024, 12, 28), QDate(2024, 11, 30)}},
        // Only weeks and months that hold an archive count.
        {"3 weeks, sparse", fewDays, {0, 3, 0}, {QDate(2024, 9, 18), QDate(2024, 6, 5)}},
        {"2 months, sparse", fewDays, {0, 0, 2}, {QDate(2024, 9, 18)}},
        {"10 weeks, sparse",
         fewDays,
         {0, 10, 0},
         {QDate(2024, 9, 18), QDate(2024, 6, 5), QDate(2024, 1, 11)}},
    };
    for (const auto& r : rows) {
        const QStringList earlier = archivesOn(kCompany, 1234, r.dates);
        QStringList expected;
        for (const QString& name : archivesOn(kCompany, 1234, r.dates)) {
            if (!archivesOn(kCompany, 1234, r.kept).contains(name)) expected.append(name);
        }
        EXPECT_EQ(archivesToPrune(earlier + QStringList{written}, kCompany, 1234, today, r.rules, written),
                  expected)
            << r.what;
    }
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
    // One day: the newest earlier archive (2024-03-10) stays by count, the older ones go.
    const QStringList removed = pruneArchives(top.filePath(s("backup")), kCompany, 1234, kToday, {1},
                                              kWritten, [&](const QString& line) { log.append(line); });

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
    EXPECT_TRUE(pruneArchives(top.filePath(s("backup")), kCompany, 1234, kToday, {1}, kWritten,
                              [&](const QString& line) { log.append(line); })
                    .isEmpty());
    EXPECT_TRUE(log.isEmpty());

    // A folder that cannot be listed is a failure, never a silent pass.
    try {
        pruneArchives(top.filePath(s("nenhuma")), kCompany, 1234, kToday, {1}, kWritten, {});
        ADD_FAILURE() << "no failure";
    } catch (const Failure& failure) {
        EXPECT_TRUE(
            failure.message().startsWith(s("Não foi possível listar a pasta ") + top.filePath(s("nenhuma"))))
            << failure.message().toStdString();
    }
}

}  // namespace
