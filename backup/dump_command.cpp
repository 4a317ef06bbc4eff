#include "backup/dump_command.h"

#include <cerrno>
#include <chrono>
#include <cstdint>

#include <QFile>
#include <QFileInfo>

#include "platform/child_process.h"
#include "platform/client_arguments.h"
#include "platform/failure.h"
#include "platform/option_file.h"
#include "platform/private_files.h"
#include "platform/progress_line.h"
#include "platform/stop_signals.h"

namespace tervalo {

namespace {

// Enough for the closing comment and any blank lines after it; a huge dump is never read whole.
constexpr qint64 kTailBytes = 4096;

// Enough for the header comment and the line before it.
constexpr qint64 kHeadBytes = 4096;

// How often the running dump is looked at: its end, a stop signal, its file's growth.
constexpr int kWatchIntervalMs = 100;

// How long mysqldump is given to end on SIGTERM (a stop signal) before SIGKILL.
constexpr std::chrono::seconds kDumpStopGrace{10};

const QString kProgram = QStringLiteral("mysqldump");

[[noreturn]] void notStarted(const QString& error) {
    SpawnResult result;
    result.error = error;
    throw Failure(describeEnd(kProgram, result));
}

}  // namespace

QString dumpFilePath(const QString& programFolder) {
    return programFolder + QStringLiteral("backup/backup.sql");
}

QStringList buildDumpCommand(const ConnectionSettings& settings, const QString& optionFile,
                             const QString& socketPath, const DumpOptions& options) {
    QStringList arguments =
        clientArguments(QStringLiteral("mysqldump"), settings, optionFile, ClientRoute{socketPath});
    arguments << QStringLiteral("--comments");
    if (options.singleTransaction) arguments << QStringLiteral("--single-transaction");
    if (options.masterData) arguments << QStringLiteral("--master-data=2");
    // Triggers are mysqldump's default, named anyway so that no option file takes them away.
    if (options.programObjects)
        arguments << QStringLiteral("--routines") << QStringLiteral("--events")
                  << QStringLiteral("--triggers");
    return arguments << QStringLiteral("--verbose") << QStringLiteral("--extended-insert")
                     << settings.database;
}

// Empty when allowed, otherwise the rights missing (never NULL: CONCAT_WS skips the NULLs). GRANTEE
// stands for the account the server matched, as information_schema spells it ('user'@'host'); a
// schema privilege's TABLE_SCHEMA may be a pattern (`erp\_%`), hence LIKE. On MariaDB 10.11 SHOW
// CREATE PROCEDURE and FUNCTION answer the routine's definer or a reader of mysql.proc, and SHOW
// EVENTS needs EVENT on the database.
const QString kProgramObjectRights =
    QStringLiteral(
        "SELECT CONCAT_WS(' e ', IF("
        "EXISTS (SELECT 1 FROM information_schema.USER_PRIVILEGES WHERE GRANTEE = @GRANTEE "
        "AND PRIVILEGE_TYPE = 'SELECT') OR "
        "EXISTS (SELECT 1 FROM information_schema.SCHEMA_PRIVILEGES WHERE GRANTEE = @GRANTEE "
        "AND PRIVILEGE_TYPE = 'SELECT' AND 'mysql' LIKE TABLE_SCHEMA) OR "
        "EXISTS (SELECT 1 FROM information_schema.TABLE_PRIVILEGES WHERE GRANTEE = @GRANTEE "
        "AND PRIVILEGE_TYPE = 'SELECT' AND TABLE_SCHEMA = 'mysql' AND TABLE_NAME = 'proc') OR "
        "NOT EXISTS (SELECT 1 FROM information_schema.ROUTINES WHERE ROUTINE_SCHEMA = DATABASE() "
        "AND DEFINER <> CURRENT_USER()), NULL, 'SELECT em mysql.proc'), IF("
        "EXISTS (SELECT 1 FROM information_schema.USER_PRIVILEGES WHERE GRANTEE = @GRANTEE "
        "AND PRIVILEGE_TYPE = 'EVENT') OR "
        "EXISTS (SELECT 1 FROM information_schema.SCHEMA_PRIVILEGES WHERE GRANTEE = @GRANTEE "
        "AND PRIVILEGE_TYPE = 'EVENT' AND DATABASE() LIKE TABLE_SCHEMA), NULL, "
        "CONCAT('EVENT no banco `', DATABASE(), '`')))")
        .replace(QStringLiteral("@GRANTEE"),
                 QStringLiteral("CONCAT('''', SUBSTRING_INDEX(CURRENT_USER(), '@', 1), '''@''', "
                                "SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''')"));

QString programObjectsProblem(StatementRunner& qaux) {
    const QString heading = QStringLiteral("Procedimentos e eventos fora do backup: ");
    try {
        const QString missing = qaux.queryValue(kProgramObjectRights);
        if (missing.isEmpty()) return {};
        const QString user = qaux.queryValue(QStringLiteral("SELECT CURRENT_USER()"));
        const bool both = missing.startsWith(QStringLiteral("SELECT em mysql.proc e "));
        return heading +
               QStringLiteral("o usuário %1 não tem %2 %3.")
                   .arg(user, both ? QStringLiteral("os direitos") : QStringLiteral("o direito"), missing);
    } catch (const Failure& f) {
        return heading + f.message();
    }
}

void MysqldumpRunner::runDump(const QString& dumpFile, const DumpOptions& options) {
    ChildProcess mysqldump;
    start(mysqldump, dumpFile, options);
    watch(mysqldump, dumpFile, options);
    const QString end = describeEnd(kProgram, mysqldump.result());
    if (!end.isEmpty()) throw Failure(end);
}

void MysqldumpRunner::start(ChildProcess& mysqldump, const QString& dumpFile, const DumpOptions& options) {
    const ConnectionSettings& settings = erp_.settings();
    // The database name is mysqldump's only positional argument: one that begins with a hyphen
    // would be read as an option, so it is refused rather than passed.
    if (settings.database.startsWith(QLatin1Char('-')))
        notStarted(QStringLiteral("o nome do banco de dados não pode começar com hífen: ") +
                   settings.database);
    try {
        removeFile(dumpFile);
    } catch (const Failure& f) {
        notStarted(f.message());
    }

    ChildOptions child;
    child.output = ChildOptions::Output::File;
    child.outputFile = dumpFile;
    startClient(
        mysqldump, kProgram, settings.password,
        [&](bool withOptionFile) {
            return buildDumpCommand(settings, withOptionFile ? optionFilePath() : QString(),
                                    erp_.socketPath(), options);
        },
        child);
}

void MysqldumpRunner::watch(ChildProcess& mysqldump, const QString& dumpFile, const DumpOptions& options) {
    // Watched rather than waited for: a stop signal ends it, and so does a dump file that no longer
    // grows (a server that stopped answering keeps mysqldump waiting forever).
    ProgressLine progress(QStringLiteral("Gerando dump"), 0, ProgressLine::WhenNotTerminal::Silent);
    std::int64_t lastGrowth = system_.monotonicMs();
    const std::int64_t stallMs = std::int64_t(options.stallSeconds) * 1000;
    qint64 size = 0;
    try {
        while (!mysqldump.poll()) {
            system_.sleepMs(kWatchIntervalMs);
            system_.checkStop();
            const QFileInfo file(dumpFile);
            if (file.exists() && file.size() != size) {
                size = file.size();
                lastGrowth = system_.monotonicMs();
                progress.update(std::uint64_t(size));
            }
            if (stallMs > 0 && system_.monotonicMs() - lastGrowth >= stallMs) {
                mysqldump.stop(std::chrono::milliseconds(0));
                throw Failure(QStringLiteral("O mysqldump parou de responder há %1 minutos")
                                  .arg((options.stallSeconds + 59) / 60));
            }
        }
    } catch (const Interrupted&) {
        mysqldump.stop(kDumpStopGrace);
        throw;
    }
    progress.finish();
}

bool dumpLooksComplete(const QString& dumpFile) {
    QFile file(dumpFile);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const qint64 size = file.size();
    const qint64 start = size > kTailBytes ? size - kTailBytes : 0;
    if (!file.seek(start)) return false;
    const QByteArray tail = file.read(kTailBytes);
    if (tail.size() != size - start) return false;

    qsizetype end = tail.size();
    while (end > 0) {
        const qsizetype newline = tail.lastIndexOf('\n', end - 1);
        const QByteArray line = tail.mid(newline + 1, end - newline - 1);
        if (!line.trimmed().isEmpty()) {
            // A line that began before the tail is longer than any closing comment.
            if (newline < 0 && start > 0) return false;
            return line.startsWith("-- Dump completed");
        }
        if (newline < 0) break;
        end = newline;
    }
    return false;
}

QString dumpClientLine(const QString& dumpFile) {
    QFile file(dumpFile);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return dumpClientLineOf(file.read(kHeadBytes));
}

QString dumpClientLineOf(const QByteArray& head) {
    qsizetype start = 0;
    // Only whole lines: one cut off by the head's end is not read.
    for (qsizetype end = head.indexOf('\n'); end >= 0; start = end + 1, end = head.indexOf('\n', start)) {
        const QByteArray line = head.mid(start, end - start);
        // mysqldump's first line since the clients that know --sandbox: "/*M!999999\- enable the
        // sandbox mode */".
        if (line.startsWith("/*M!999999")) continue;
        if (!line.startsWith("-- ")) break;
        return QString::fromUtf8(line.mid(3)).trimmed();
    }
    return QString();
}

}  // namespace tervalo
