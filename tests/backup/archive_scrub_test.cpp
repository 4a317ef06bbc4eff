/*
 * Tests the rereading of kept archives. rereadArchive must find damage without changing a file.
 * scrubbedArchives and tonightsShare split the kept archives over a 31-night cycle, and
 * readScrubPending and writeScrubPending carry unfinished names from one night to the next.
 * scrubArchives spends a time budget, measured on the FakeSystem clock, and obeys its stop signal.
 * Old archives come from writeOldArchive and are harmed with flipDataByte or by editing files, and
 * each test works in its own temporary folder.
 */
#include "backup/archive_scrub.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "archive/archive_reader.h"
#include "backup/archive_name.h"
#include "backup/retention.h"
#include "tests/backup/old_archives.h"
#include "tests/support/files.h"
#include "tests/support/run_fakes.h"
#include "tests/support/text.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

// The company and code go through archiveName, so these names match what a run writes and what
// retention and the scrub treat as the company's own archives.
const QString kCompany = s("Padaria São João");
constexpr std::int32_t kCode = 1234;

// Name of the archive a run dated `date` writes, with the date in yyyyMMdd form.
QString nightly(const QDate& date) {
    return archiveName(kCompany, kCode, date.toString(s("yyyyMMdd")));
}

// Every row builds an old archive, may harm it, and rereads it. ArchiveDamaged is expected exactly
// for the harmed rows, and the file's bytes must not change in either case.
TEST(ArchiveScrub, RereadFindsWhatAFailingDiskDid) {
    struct Row {
        const char* label;
        Manifest manifest;
        // Null for the good rows; it is tested before it is called.
        std::function<void(const QString& path)> harm;
        bool damaged;
    };
    // Removes the last 40 bytes, so the archive ends early.
    const auto cutShort = [](const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.resize(file.size() - 40));
    };
    // The entry and its records agree, but the manifest describes another dump.
    const auto otherManifest = [](const QString& path) {
        // Reads the archive's own manifest from its comment, changes it, and rewrites the archive
        // at the same path with a dump whose comment is the changed manifest.
        std::optional<ArchiveManifest> manifest = parseManifest(ArchiveReader(path).comment());
        ASSERT_TRUE(manifest.has_value());
        // XOR with 1 flips only the lowest bit, so the stored CRC can never equal the real one.
        manifest->dumpCrc32 ^= 1u;
        QTemporaryDir work;
        const QString dump = work.path() + s("/backup.sql");
        writeBytes(dump, variedDump(0));
        ZipOptions options;
        options.threads = 1;
        // Ignores both arguments and always returns the altered manifest, so the archive's entry
        // is sound but its manifest disagrees with it.
        options.comment = [&](std::uint64_t, std::uint32_t) { return manifestJson(*manifest); };
        Zip(dump, path, options);
    };
    const std::vector<Row> rows = {
        {"good, with its manifest", Manifest::With, nullptr, false},
        {"good, of a version without manifests", Manifest::Without, nullptr, false},
        {"byte flipped", Manifest::With, flipDataByte, true},
        {"byte flipped, without a manifest", Manifest::Without, flipDataByte, true},
        {"cut short", Manifest::With, cutShort, true},
        {"manifest of another dump", Manifest::With, otherManifest, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        QTemporaryDir dir;
        const QString path = dir.path() + s("/old.zip");
        writeOldArchive(path, row.manifest);
        if (row.harm) row.harm(path);
        const QByteArray before = readBytes(path);
        // Counts calls of the progress callback. A good reread must call it at least twice: once
        // at the opening and once per block read.
        int checks = 0;
        const auto reread = [&] { rereadArchive(path, [&] { ++checks; }); };
        if (row.damaged) {
            EXPECT_THROW(reread(), ArchiveDamaged);
        } else {
            EXPECT_NO_THROW(reread());
            EXPECT_GE(checks, 2);
        }
        // Checked for every row: rereading is read-only even when it throws.
        EXPECT_EQ(readBytes(path), before);
    }
}

// Archives come and go as a nightly run with MANTER_DIAS=7 and MANTER_MESES=12 keeps them, beside
// two undo archives: whatever stands in the folder for 31 consecutive nights comes up on one of them.
TEST(ArchiveScrub, EveryKeptArchiveComesUpOnceInAny31Nights) {
    const QDate first(2024, 1, 1);
    // 400 nights is more than a year, so monthly archives come and go as well as daily ones.
    const int nights = 400;
    const QStringList undo = {s("erp_antes_da_restauracao_20231120_101500.zip"),
                              s("erp_antes_da_restauracao_20240620_235959.zip")};
    std::map<QString, std::set<int>> present, due;
    for (int night = 0; night < nights; ++night) {
        const QDate tonight = first.addDays(night);
        // Each night's folder holds a text file, a dump, tonight's archive, the 400 previous
        // nightly archives and the two undo archives. Pruning then trims this to what retention
        // keeps.
        QStringList files = {s("leia-me.txt"), s("backup.sql"), nightly(tonight)};
        for (int day = 1; day <= 400; ++day) files << nightly(tonight.addDays(-day));
        files << undo;
        const QStringList gone =
            archivesToPrune(files, kCompany, kCode, tonight, RetentionRules{7, 0, 12}, nightly(tonight));
        for (const QString& name : gone) files.removeAll(name);
        // Only names that survive pruning are offered, and tonight's name is passed so the new
        // archive can be set apart.
        const std::vector<KeptArchive> kept = scrubbedArchives(files, kCompany, kCode, nightly(tonight));
        // present records each night an archive stood in the folder, and due records each night it
        // was in tonight's share.
        for (const KeptArchive& archive : kept) present[archive.name].insert(night);
        for (const QString& name : tonightsShare(kept, {}, tonight)) due[name].insert(night);
        // Tonight's archive was just written, so it is never in the share.
        EXPECT_FALSE(tonightsShare(kept, {}, tonight).contains(nightly(tonight)));
    }
    // Guards the loop below: an undo archive and an old month-end archive were kept at some point,
    // so both kinds are tested.
    EXPECT_TRUE(present.count(undo[0]) && present.count(nightly(QDate(2023, 6, 30))));
    for (const auto& [name, nightsPresent] : present) {
        for (const int night : nightsPresent) {
            bool whole = true;
            // Stops as soon as a night is missing or falls past the simulated 400. For example, an
            // archive present on nights 10 through 40 passes, and it must then be due on some
            // night from 10 to 40.
            for (int n = night; n < night + 31 && whole; ++n)
                whole = n < nights && nightsPresent.count(n) > 0;
            if (!whole) continue;
            // The first night on or after `night` on which the archive was due.
            const auto next = due[name].lower_bound(night);
            ASSERT_TRUE(next != due[name].end() && *next < night + 31)
                << name.toStdString() << " from night " << night;
        }
    }
}

// Pending names come first, in their order, if they are still kept and not already listed. Here
// -40 and the path name are not kept and are dropped, and the second -2 is a duplicate. -31 is
// already listed, and -62 is then added as tonight's own slot (62 = 2 × 31). -3 and -2 are not due
// by date.
TEST(ArchiveScrub, PendingNamesComeFirstOnceAndOnlyWhileKept) {
    const QDate tonight(2024, 3, 15);
    const std::vector<KeptArchive> kept = {
        {nightly(tonight.addDays(-31)), tonight.addDays(-31)},
        {nightly(tonight.addDays(-62)), tonight.addDays(-62)},
        {nightly(tonight.addDays(-3)), tonight.addDays(-3)},
        {nightly(tonight.addDays(-2)), tonight.addDays(-2)},
    };
    const QStringList pending = {nightly(tonight.addDays(-2)), s("../../etc/passwd"),
                                 nightly(tonight.addDays(-40)), nightly(tonight.addDays(-31)),
                                 nightly(tonight.addDays(-2))};
    EXPECT_EQ(tonightsShare(kept, pending, tonight),
              (QStringList{nightly(tonight.addDays(-2)), nightly(tonight.addDays(-31)),
                           nightly(tonight.addDays(-62))}));
}

TEST(ArchiveScrub, NightsThatWroteNoArchiveAreMadeUp) {
    const QDate tonight(2024, 3, 15);
    // Days 32 to 62 are 31 archives, one for each position in the cycle, so every night made up
    // finds exactly one archive.
    std::vector<KeptArchive> kept;  // one on each night of the cycle
    for (int day = 32; day <= 62; ++day)
        kept.push_back({nightly(tonight.addDays(-day)), tonight.addDays(-day)});
    struct Row {
        QDate lastRun;
        qsizetype due;
    };
    // An invalid date, the same night or a future date count only tonight. Three days back makes
    // up nights -2 and -1 plus tonight, which gives 3. 400 days back is capped at the whole cycle
    // of 31.
    const std::vector<Row> rows = {
        {QDate(), 1},
        {tonight.addDays(-1), 1},
        {tonight.addDays(-3), 3},
        {tonight, 1},
        {tonight.addDays(5), 1},  // a clock put back
        {tonight.addDays(-30), 30},
        {tonight.addDays(-400), 31},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.lastRun.toString(Qt::ISODate).toStdString());
        const QStringList share = tonightsShare(kept, {}, tonight, row.lastRun);
        EXPECT_EQ(share.size(), row.due);
        // Day 62 is tonight's own slot, so it is in every share.
        EXPECT_TRUE(share.contains(nightly(tonight.addDays(-62))));
    }
}

// A list that is missing or cannot be the scrub's own means starting over, never a failure.
TEST(ArchiveScrub, PendingListIsWrittenWholeAndADamagedOneIsIgnored) {
    QTemporaryDir dir;
    const QString folder = dir.path() + s("/backup/");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The list sits directly in the backup folder, under kScrubPendingFile.
    const QString list = folder + QString::fromLatin1(kScrubPendingFile);
    const QStringList names = {s("Padaria_1234_20240101.zip"),
                               s("erp_antes_da_restauracao_20240101_000000.zip")};

    // No file yet reads as an empty list.
    EXPECT_TRUE(readScrubPending(folder).isEmpty());
    writeScrubPending(folder, names);
    EXPECT_EQ(readScrubPending(folder), names);
    EXPECT_EQ(modeOf(list), 0600);
    // Hidden files are listed too, so a temporary file left beside the list would show here.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
              QStringList{QString::fromLatin1(kScrubPendingFile)});
    // Writing an empty list removes the file. Writing it again with no file present must not
    // throw.
    writeScrubPending(folder, {});
    EXPECT_FALSE(QFileInfo::exists(list));
    EXPECT_NO_THROW(writeScrubPending(folder, {}));

    // 100 KiB of 'x' cannot be a list the scrub wrote, so it reads as empty.
    writeBytes(list, QByteArray(qsizetype{100} * 1024, 'x'));
    EXPECT_TRUE(readScrubPending(folder).isEmpty());
    QFile::remove(list);
    // A directory at the list's path also reads as empty rather than failing.
    ASSERT_TRUE(QDir().mkpath(list));
    EXPECT_TRUE(readScrubPending(folder).isEmpty());
}

// Four old archives with manifests, old0 to old3, each built from its own variant `i`. `share`
// lists them in that order and is the order scrubArchives is given.
class ScrubFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path() + s("/");
        for (int i = 0; i < 4; ++i) {
            share << s("old%1.zip").arg(i);
            writeOldArchive(folder + share.last(), Manifest::With, i);
        }
    }
    // Reasons for damaged archives are collected through the callback, and each reason must name
    // its archive.
    ScrubOutcome scrub(std::int64_t budgetMs) {
        return scrubArchives(folder, share, budgetMs, system, [&](const QString& name, const QString& why) {
            damaged << name;
            ASSERT_TRUE(why.contains(name)) << why.toStdString();
        });
    }

    QTemporaryDir dir;
    QString folder;
    QStringList share;
    QStringList damaged;
    FakeSystem system;
};

// With budget 1500 and 1000 ms per check, old0 starts with nothing spent and is read to its end
// even though it passes the budget. Before old1 the budget is spent, so the last three wait. A
// budget of 0 begins nothing. With the clock held still, a 1 ms budget reaches all four.
TEST_F(ScrubFolder, BudgetIsLookedAtBeforeEachArchive) {
    // Every check takes a second: the first archive is begun with the budget untouched and read to
    // its end; the rest wait, in their order.
    system.onCheck = [&] { system.clockMs += 1000; };
    ScrubOutcome outcome = scrub(1500);
    EXPECT_EQ(outcome.reread, 1);
    EXPECT_EQ(outcome.notReached, share.mid(1));
    EXPECT_EQ(scrub(0).notReached, share);
    system.onCheck = nullptr;
    outcome = scrub(1);
    EXPECT_EQ(outcome.reread, 4);
    EXPECT_TRUE(outcome.notReached.isEmpty());
    EXPECT_TRUE(damaged.isEmpty());
}

// old1 is flipped, old2 removed and old3 made unreadable. A removed archive is not counted as
// reread, and it is not reported as damaged either.
TEST_F(ScrubFolder, DamagedUnreadableAndGoneArchives) {
    flipDataByte(folder + share[1]);
    ASSERT_TRUE(QFile::remove(folder + share[2]));
    ASSERT_TRUE(QFile(folder + share[3]).setPermissions(QFileDevice::Permissions()));
    const QByteArray flipped = readBytes(folder + share[1]);
    const ScrubOutcome outcome = scrub(1);
    EXPECT_EQ(outcome.reread, 3);
    QStringList expected = {share[1]};
    if (::geteuid() != 0) expected << share[3];  // root reads it all the same
    EXPECT_EQ(damaged, expected);
    // The damaged archive is left exactly as found.
    EXPECT_EQ(readBytes(folder + share[1]), flipped);
}

TEST_F(ScrubFolder, AStopEndsItAtOnce) {
    // The signal comes in the middle of the second archive.
    system.stopAtCheck = 4;
    // The stop leaves scrubArchives as Interrupted. No further check runs and no damage is
    // reported.
    EXPECT_THROW(scrub(1), Interrupted);
    EXPECT_EQ(system.checks, 4);
    EXPECT_TRUE(damaged.isEmpty());
}

}  // namespace
