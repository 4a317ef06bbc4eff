/*
 * Tests the backup folder's state file and the metrics files built from it. Runs and drills are
 * stored with recordRun and recordDrill and read back whole with readFolderState. A missing or
 * damaged file reads as an empty FolderState, and the next write replaces it. Two threads writing
 * at once must not lose each other's latest change. The metrics cases check how file names and
 * label values are escaped, and which gauges each program's file carries.
 */
#include "backup/folder_state.h"

#include <gtest/gtest.h>

#include <thread>

#include <QDir>
#include <QTemporaryDir>

#include "backup/folder_metrics.h"
#include "tests/support/files.h"

namespace tervalo {
namespace {

// The wall-clock text is marked as UTC, so the same text always gives the same instant whatever
// the machine's time zone, and records compare equal after a round trip.
QDateTime at(const char* text) {
    QDateTime moment = QDateTime::fromString(QString::fromUtf8(text), Qt::ISODate);
    moment.setTimeSpec(Qt::UTC);
    return moment;
}

// A run that wrote no archive: it has no size and no row count, only its first failure. The
// duration of 190000 ms matches the 3 min 10 s between the start and the end.
BackupRecord failedRun() {
    return BackupRecord{.started = at("2026-12-13T02:00:00"),
                        .ended = at("2026-12-13T02:03:10"),
                        .written = false,
                        .archiveName = QStringLiteral("Padaria_42_20261213.zip"),
                        .archiveSize = std::nullopt,
                        .rows = std::nullopt,
                        .durationMs = 190000,
                        .firstFailure = QStringLiteral("Erro ao gerar backup mysql dump... Erro: código 2")};
}

TEST(FolderState, WhatIsRecordedReadsBackAndAFailedRunKeepsTheLastSuccess) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString backup = folder.path() + QStringLiteral("/backup");  // made by the first write
    // The success is the failed run moved a day earlier, with an archive of 1 MiB and 123456 rows
    // and its failure text cleared.
    BackupRecord success = failedRun();
    success.started = at("2026-12-12T02:00:00");
    success.written = true;
    success.archiveSize = 1048576;
    success.rows = 123456;
    success.firstFailure.clear();
    recordRun(backup, success);
    recordRun(backup, failedRun());
    const DrillRecord drill{.moment = at("2026-12-13T05:00:00"),
                            .passed = false,
                            .archiveName = success.archiveName,
                            .restoreMs = 30250,
                            .reason = QStringLiteral("linha\ncom controle")};
    recordDrill(backup, drill);

    const FolderState state = readFolderState(backup);
    // The first run is the earlier start, so recording the failed run later does not move it.
    EXPECT_EQ(state.firstRun, success.started);
    EXPECT_EQ(state.lastRun, failedRun());
    EXPECT_EQ(state.lastSuccess, success);
    ASSERT_TRUE(state.lastDrill.has_value());
    // The newline in the stored reason comes back as a space.
    EXPECT_EQ(state.lastDrill->reason, QStringLiteral("linha com controle"));  // one line
    // The only drill failed, so no passed drill is known.
    EXPECT_FALSE(state.lastPassedDrill.has_value());
    EXPECT_EQ(test::modeOf(backup + u'/' + kFolderStateFile), 0600);
    EXPECT_EQ(QDir(backup).entryList(QDir::Files | QDir::Hidden),
              (QStringList{kFolderStateFile, kFolderStateLockFile}));  // no temporary file left
}

TEST(FolderState, AMissingOrDamagedFileKnowsNothingAndTheNextWriteReplacesIt) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString backup = folder.path();
    // Both a folder with no state file and a folder that does not exist read as nothing known.
    EXPECT_EQ(readFolderState(backup), FolderState{});
    EXPECT_EQ(readFolderState(backup + QStringLiteral("/absent")), FolderState{});

    // The damaged files are: an empty file, text that is not JSON, JSON cut short, an unknown
    // format 2, a first_run that is not a timestamp, a duplicated key, passed given as a number,
    // and a control character inside a string.
    const char* damaged[] = {
        "",
        "not json",
        "{\"format\":1,\"last_run\":[",
        "{\"format\":2,\"first_run\":\"\"}",
        "{\"format\":1,\"first_run\":\"ontem\"}",
        "{\"format\":1,\"first_run\":\"\",\"first_run\":\"\"}",
        "{\"format\":1,\"first_run\":\"\",\"last_drill\":{\"moment\":\"\",\"passed\":1,\"archive\":\"\","
        "\"restore_ms\":0,\"reason\":\"\"}}",
        "{\"format\":1,\"first_run\":\"\",\"no_backup_alert\":{\"newest_archive\":\"a\\u0001b\",\"filed\":"
        "\"\"}}",
    };
    for (const char* bytes : damaged) {
        SCOPED_TRACE(bytes);
        test::writeBytes(backup + u'/' + kFolderStateFile, bytes);
        EXPECT_EQ(readFolderState(backup), FolderState{});
    }
    recordRun(backup, failedRun());
    EXPECT_EQ(readFolderState(backup).lastRun, failedRun());
}

// One thread records 30 runs while this one records 30 drills in the same folder. The last run and
// the last drill must both be from round 30, so neither writer may overwrite the other's latest
// record.
TEST(FolderState, ConcurrentUpdatesKeepBothChanges) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    constexpr int kRounds = 30;
    std::thread runs([&] {
        for (int i = 1; i <= kRounds; ++i) {
            BackupRecord run = failedRun();
            run.durationMs = std::uint64_t(i);
            recordRun(folder.path(), run);
        }
    });
    for (int i = 1; i <= kRounds; ++i)
        recordDrill(folder.path(), DrillRecord{.moment = at("2026-12-13T05:00:00"),
                                               .passed = true,
                                               .archiveName = QStringLiteral("a.zip"),
                                               .restoreMs = std::uint64_t(i),
                                               .reason = QString()});
    runs.join();
    const FolderState state = readFolderState(folder.path());
    // Every drill here passes, so the last passed drill must also be set.
    ASSERT_TRUE(state.lastRun && state.lastDrill && state.lastPassedDrill);
    EXPECT_EQ(state.lastRun->durationMs, std::uint64_t(kRounds));
    EXPECT_EQ(state.lastDrill->restoreMs, std::uint64_t(kRounds));
}

// "/srv/erp 1/" loses its outer slashes, the inner slash becomes '-', and the blank becomes _20.
// In "/opt/Pão_a/", ã becomes its UTF-8 bytes _c3_a3 and the underscore itself becomes _5f. Only
// the restore file carries "restore_". Label values get backslash, quote and newline escaped, and
// the code is added as a second label.
TEST(Metrics, FileNamesAndLabelsAreEscaped) {
    EXPECT_EQ(metricsFileName(MetricsProgram::Backup, QStringLiteral("/srv/erp 1/")),
              QStringLiteral("tervalo_srv-erp_201.prom"));
    EXPECT_EQ(metricsFileName(MetricsProgram::Restore, QStringLiteral("/opt/Pão_a/")),
              QStringLiteral("tervalo_restore_opt-P_c3_a3o_5fa.prom"));
    const QByteArray text =
        metricsText({{QStringLiteral("tervalo_outbox_tickets"), QStringLiteral("Tickets waiting."), 2}},
                    QStringLiteral("A\\B \"C\"\nD"), 42);
    EXPECT_EQ(text, QByteArray("# HELP tervalo_outbox_tickets Tickets waiting.\n"
                               "# TYPE tervalo_outbox_tickets gauge\n"
                               "tervalo_outbox_tickets{company=\"A\\\\B \\\"C\\\"\\nD\",code=\"42\"} 2\n"));
}

// Only a passed drill of 1500 ms is known. The backup file therefore gets just the outbox gauge,
// and the drill file gets the two drill gauges.
TEST(Metrics, EachProgramsFileHoldsOnlyItsOwnMetrics) {
    FolderSummary summary;
    summary.state.lastPassedDrill = DrillRecord{.moment = at("2026-12-13T05:00:00"),
                                                .passed = true,
                                                .archiveName = QStringLiteral("a.zip"),
                                                .restoreMs = 1500,
                                                .reason = QString()};
    QStringList backup;
    for (const Gauge& gauge : backupGauges(summary)) backup << gauge.name;
    EXPECT_EQ(backup, QStringList{QStringLiteral("tervalo_outbox_tickets")});  // nothing else known
    QStringList drill;
    for (const Gauge& gauge : drillGauges(summary.state)) drill << gauge.name;
    EXPECT_EQ(drill, (QStringList{QStringLiteral("tervalo_drill_last_success_timestamp_seconds"),
                                  QStringLiteral("tervalo_drill_last_restore_seconds")}));
}

}  // namespace
}  // namespace tervalo
