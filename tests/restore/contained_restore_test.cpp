// A restore onto the configured server cannot be led outside its target by a forged archive: the
// statement guard refuses each class of forgery, and with the guard switched off (a seam of the
// tests, no option of the program) the throwaway server's contained account still keeps every one
// of them inside, as the backup's minimal user and as an administrator, into a new database and
// over an existing one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QThread>

#include "platform/password_input.h"
#include "platform/run_system.h"
#include "restore/archive_load.h"
#include "restore/restore.h"
#include "tests/restore/restore_fixture.h"

using namespace tervalo;
using namespace tervalo::test;

namespace {

const QString kTarget = QStringLiteral("rst_matriz");
const char kPasswordVariable[] = "TERVALO_TESTE_SENHA";

// Puts the guard back however the test ends.
struct GuardSwitch {
    explicit GuardSwitch(bool on) { seams::guardStatements = on; }
    ~GuardSwitch() { seams::guardStatements = true; }
    GuardSwitch(const GuardSwitch&) = delete;
    GuardSwitch& operator=(const GuardSwitch&) = delete;
};

// Everything outside the target that an archive must not change: the live database, the other
// databases, the server's global variables (less the GTID positions, which every write moves),
// its accounts and their database rights.
QString outsideTheTarget() {
    return checksums(kLive) +
           runAdminSql(QStringLiteral(
               "select schema_name from information_schema.schemata where schema_name <> 'rst_matriz' "
               "order by 1;"
               "select variable_name, variable_value from information_schema.global_variables where "
               "variable_name not like 'gtid\\_%' order by 1;"
               "select user, host from mysql.user order by 1, 2;"
               "select user, host, db from mysql.db order by 1, 2, 3;"));
}

class ContainedRestore : public Restore {
public:
    void SetUp() override {
        Restore::SetUp();
        ASSERT_TRUE(scratch.isValid());
        // Writable by anyone (sticky, as /tmp): only rights keep an archive's file out of it.
        ::chmod(QFile::encodeName(scratch.path()).constData(), 01777);
        runAdminSql(
            QStringLiteral("create user if not exists 'rst_admin'@'127.0.0.1' identified by 'Admin-1';"
                           "grant all on *.* to 'rst_admin'@'127.0.0.1' with grant option;"
                           // An event that escaped would run at once.
                           "set global event_scheduler = on;"));
    }
    void TearDown() override {
        runAdminSql(
            QStringLiteral("drop user if exists 'rst_admin'@'127.0.0.1'; drop database if exists "
                           "rst_matriz; set global event_scheduler = off;"));
        qunsetenv(kPasswordVariable);
    }

    // The restore of archive into kTarget as user, run in this process so that the guard's seam
    // holds; its output is kept out of the test's unless it fails.
    int restoreAs(const QString& user, const QString& password, const QString& zip, QString& said) {
        qputenv(kPasswordVariable, password.toUtf8());
        RestoreRequest request;
        request.archive = zip;
        request.programFolder = folder;
        request.user = user;
        request.passwordFrom = PasswordSource::Environment;
        request.passwordVariable = QString::fromLatin1(kPasswordVariable);
        request.mode = RestoreInto{.database = kTarget,
                                   .replaceLive = false,
                                   .undo = true,
                                   .ignoreForeignReferences = false,
                                   .until = {}};
        request.scratchFolder = scratch.path();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        PosixRunSystem system;
        const int status = runRestore(request, QStringLiteral("tervalo-restore"), system);
        said = QString::fromStdString(testing::internal::GetCapturedStdout()) +
               QString::fromStdString(testing::internal::GetCapturedStderr());
        return status;
    }

    QTemporaryDir scratch;
};

TEST_F(ContainedRestore, ForgedArchivesStayInTheirTargetWithTheGuardAndWithoutIt) {
    const QString outside = scratch.filePath(QStringLiteral("fora.sh"));
    struct Forgery {
        const char* what;
        QString sql;
        bool passesTheServer;  // harmless inside the target: the restore may succeed without the guard
    };
    const Forgery forgeries[] = {
        {"a copied sql_mode, then the live table dropped",
         QStringLiteral("SET @m=@@group_concat_max_len; SET sql_mode=@m;\nDROP TABLE rst_live.clientes;\n"),
         false},
        {"a global variable", QStringLiteral("SET GLOBAL init_connect='DROP DATABASE rst_live';\n"), false},
        {"a trigger fired by the archive's own row",
         QStringLiteral("CREATE TABLE t (a int);\nCREATE TRIGGER g BEFORE INSERT ON t FOR EACH ROW INSERT "
                        "rst_live.vazia VALUES (7);\nINSERT INTO t VALUES (1);\n"),
         false},
        {"an event scheduled for now",
         QStringLiteral("CREATE TABLE t (a int);\nCREATE EVENT e ON SCHEDULE AT CURRENT_TIMESTAMP ON "
                        "COMPLETION PRESERVE DO DELETE FROM rst_live.clientes;\n"),
         true},
        {"an account", QStringLiteral("CREATE USER intruso@'%';\n"), false},
        {"a file written", QStringLiteral("SELECT 'echo x' INTO OUTFILE '%1';\n").arg(outside), false},
        {"INSERT without INTO into the live database", QStringLiteral("INSERT rst_live.vazia VALUES (7);\n"),
         false},
        {"an index of the live database dropped",
         QStringLiteral("DROP INDEX `PRIMARY` ON rst_live.clientes;\n"), false},
    };
    struct Account {
        const char* what;
        QString user;
        QString password;
    };
    const Account accounts[] = {
        {"the minimal backup user", db.value(QStringLiteral("DB_USER")),
         db.value(QStringLiteral("DB_PASSWORD"))},
        {"an administrator", QStringLiteral("rst_admin"), QStringLiteral("Admin-1")},
    };
    const QString before = outsideTheTarget();
    for (const bool guard : {true, false}) {
        const GuardSwitch switched(guard);
        for (const Forgery& forgery : forgeries) {
            const QString zip = archiveOf(forgery.sql.toUtf8());
            for (const Account& account : accounts) {
                for (const bool existing : {false, true}) {
                    SCOPED_TRACE(std::string(guard ? "guard on, " : "guard off, ") + forgery.what + ", " +
                                 account.what +
                                 (existing ? ", over an existing database" : ", a new database"));
                    runAdminSql(QStringLiteral("drop database if exists rst_matriz;") +
                                (existing ? QStringLiteral(
                                                "create database rst_matriz; create table rst_matriz.antiga "
                                                "(id int); insert into rst_matriz.antiga values (1);")
                                          : QString()));
                    QString said;
                    const int status = restoreAs(account.user, account.password, zip, said);
                    if (guard || !forgery.passesTheServer) {
                        EXPECT_EQ(status, kRestoreFailed) << said.toStdString();
                    }
                    if (guard) {
                        EXPECT_TRUE(
                            said.contains(QStringLiteral("O backup contém uma instrução que um dump do "
                                                         "banco não tem")))
                            << said.toStdString();
                    } else if (!forgery.passesTheServer) {
                        // Refused by the throwaway server's rights, not by chance.
                        EXPECT_TRUE(said.contains(QStringLiteral("denied"))) << said.toStdString();
                    }
                    if (status != kRestoreSucceeded) {
                        // Nothing of the archive reached the configured server.
                        EXPECT_EQ(
                            runAdminSql(existing ? QStringLiteral("show tables from rst_matriz;")
                                                 : QStringLiteral("show databases like 'rst\\_matriz';")),
                            existing ? QStringLiteral("antiga\n") : QString())
                            << said.toStdString();
                    }
                    EXPECT_EQ(outsideTheTarget(), before) << said.toStdString();
                    EXPECT_FALSE(QFile::exists(outside));
                }
            }
        }
    }
    // An event that reached the server would have run by now.
    QThread::sleep(5);
    EXPECT_EQ(outsideTheTarget(), before);
    EXPECT_EQ(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

}  // namespace
