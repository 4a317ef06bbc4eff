// The drill's outer wall on its own: with the statement guard switched off (a seam of the tests,
// no option of the program), forged archives run in the drill's server as its contained account,
// and the server refuses every reach beyond the drill's database.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "archive/zip_writer.h"
#include "platform/failure.h"
#include "platform/run_system.h"
#include "restore/archive_load.h"
#include "restore/drill.h"
#include "tests/support/files.h"

using namespace tervalo;

namespace {

// Puts the guard back however the test ends.
struct GuardOff {
    GuardOff() { seams::guardStatements = false; }
    ~GuardOff() { seams::guardStatements = true; }
    GuardOff(const GuardOff&) = delete;
    GuardOff& operator=(const GuardOff&) = delete;
};

TEST(ContainedDrill, TheServerAloneRefusesWhatTheGuardWouldHave) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Reachable and writable by anyone (sticky, as /tmp): only the server's rights keep the files
    // below out.
    ::chmod(QFile::encodeName(dir.path()).constData(), 01777);
    const QString outside = dir.path() + QStringLiteral("/fora");
    struct Row {
        const char* what;
        QString sql;
    };
    const Row rows[] = {
        {"a global log file, after a copied sql_mode",
         QStringLiteral(
             "SET @m=@@group_concat_max_len; SET sql_mode=@m;\nSET GLOBAL general_log_file='%1.log';\n"
             "SET GLOBAL general_log=1;\n")
             .arg(outside)},
        {"a file written", QStringLiteral("SELECT 'echo x' INTO OUTFILE '%1.sh';\n").arg(outside)},
        {"another database", QStringLiteral("CREATE DATABASE outro;\n")},
        {"another database's table", QStringLiteral("CREATE TABLE mysql.intruso (a int);\n")},
        {"an account", QStringLiteral("CREATE USER intruso@localhost;\n")},
        {"the binary log off", QStringLiteral("SET SESSION sql_log_bin=0;\n")},
        {"a trigger that sets a global",
         QStringLiteral("CREATE TABLE t (a int);\nCREATE TRIGGER g BEFORE INSERT ON t FOR EACH ROW SET "
                        "@@global.init_connect='x';\nINSERT INTO t VALUES (1);\n")},
        {"a routine with another definer",
         QStringLiteral("CREATE DEFINER=`root`@`localhost` PROCEDURE p() SET @@global.init_connect='x';\n")},
    };
    const GuardOff off;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString dump = dir.filePath(QStringLiteral("forjado.sql"));
        const QString zip = dir.filePath(QStringLiteral("forjado.zip"));
        test::writeBytes(dump, row.sql.toUtf8());
        QFile::remove(zip);
        ASSERT_TRUE(Zip(dump, zip));
        RestoreRequest request;
        request.archive = zip;
        request.mode = DrillAlone{};
        request.scratchFolder = dir.path();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = -1;
        try {
            PosixRunSystem system;
            status = drillInOwnServer(request, openArchive(zip), system);
        } catch (const std::exception& e) {
            ADD_FAILURE() << messageOf(e).toStdString();
        }
        testing::internal::GetCapturedStdout();
        const QString err = QString::fromStdString(testing::internal::GetCapturedStderr());
        EXPECT_EQ(status, kRestoreFailed);
        EXPECT_TRUE(err.contains(QStringLiteral("denied"), Qt::CaseInsensitive)) << err.toStdString();
        EXPECT_FALSE(QFile::exists(outside + QStringLiteral(".log")));
        EXPECT_FALSE(QFile::exists(outside + QStringLiteral(".sh")));
    }
    // Nothing of the drills is left beside the archive.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("tervalo-ensaio-*")}, QDir::AllEntries),
              QStringList());
}

}  // namespace
