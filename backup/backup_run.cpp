/*
 * Runs one nightly backup through the window, the statement runner, the dump runner and the ticket
 * client. executarbackup marks the run in sistema_configuracao, calls steps, and clears the mark
 * on every way out. steps dumps the database to a file, compresses it into the day's archive in
 * backup/, compares that archive with the earlier one, removes the dump, prunes, starts the
 * uploader and re-reads older archives. The steps share members that earlier steps set and later
 * ones read (manifest_, masterData_, logOrigin_, archiveWritten_, archiveStepMs_, lastRun_), so
 * their order in steps matters.
 */
#include "backup/backup_run.h"

#include <cstdint>
#include <exception>
#include <utility>

#include <QFileInfo>

#include "archive/zip_writer.h"
#include "backup/archive_name.h"
#include "backup/archive_scrub.h"
#include "backup/dump_archive.h"
#include "backup/retention.h"
#include "backup/run_ticket.h"
#include "backup/run_window.h"
#include "backup/shrink_alarm.h"
#include "dump/binlog_coordinates.h"
#include "platform/failure.h"
#include "platform/folder_listing.h"
#include "platform/private_files.h"
#include "platform/program_folder.h"
#include "platform/progress_line.h"
#include "platform/stop_signals.h"
#include "tickets/ticket_client.h"

namespace tervalo {

// Set when a run starts, and reset by kStatusN on every way out of executarbackup.
const QString BackupRun::kStatusS = QStringLiteral("update sistema_configuracao set gerando_backup = \"S\"");
// Executed only by recordArchive, once the archive is complete.
const QString BackupRun::kStamp = QStringLiteral(
    "update sistema_configuracao    set data_backup = current_date(),        hora_backup = current_time() ");
const QString BackupRun::kSnapshotCoordinates = QStringLiteral("SHOW STATUS LIKE 'binlog_snapshot_file'");
// Gives 1 when the current user holds RELOAD and at least one of the listed monitoring rights; the
// grantee is rebuilt as 'user'@'host' from CURRENT_USER() to match the form information_schema
// uses. With no rows the sums are NULL, which never reads as 1.
const QString BackupRun::kCoordinateRights = QStringLiteral(
    "SELECT SUM(PRIVILEGE_TYPE = 'RELOAD') > 0 AND "
    "SUM(PRIVILEGE_TYPE IN ('REPLICATION CLIENT', 'BINLOG MONITOR', 'SUPER')) > 0 "
    "FROM information_schema.USER_PRIVILEGES WHERE GRANTEE = CONCAT('''', "
    "SUBSTRING_INDEX(CURRENT_USER(), '@', 1), '''@''', SUBSTRING_INDEX(CURRENT_USER(), '@', -1), '''')");
// Four fields joined by '|': server id, GTID domain, binlog format and the UTC time to
// milliseconds, which recordLogOrigin splits apart again.
const QString BackupRun::kLogOrigin =
    QStringLiteral("SELECT CONCAT_WS('|', @@server_id, @@gtid_domain_id, @@binlog_format, UTC_TIMESTAMP(3))");
const QString BackupRun::kStatusN = QStringLiteral("update sistema_configuracao set gerando_backup = \"N\"");

namespace {

const QString kTituloDump = QStringLiteral("ERRO AO GERAR BACKUP AUTOMATICO");
const QString kTituloZip = QStringLiteral("ERRO AO COMPACTAR BACKUP");
const QString kTituloCleanup = QStringLiteral("ERRO AO GERAR BACKUP");
const QString kTituloReducao = QStringLiteral("BACKUP MENOR QUE O ANTERIOR");
const QString kTituloDanificado = QStringLiteral("BACKUP ANTIGO DANIFICADO");
const QString kPontoIndisponivel = QStringLiteral("Ponto no tempo indisponível: ");

// True only for a regular file, reached through a link when there is one.
bool fileExists(const QString& path) {
    return QFileInfo(path).isFile();
}

// Whether anything stands at path, a dangling symbolic link included.
bool entryExists(const QString& path) {
    const QFileInfo entry(path);
    return entry.exists() || entry.isSymLink();
}

// Removes what stands at path (a link itself, never its target), ignoring a failure: the clean-up
// step reports one.
void removeQuietly(const QString& path) {
    try {
        removeFile(path);
    } catch (const Failure&) {
    }
}

}  // namespace

// Keeps the window responsive and turns a pending stop into Interrupted between steps.
void BackupRun::pump() {
    window_.pumpMessages();
    system_.checkStop();
}

BackupRun::BackupRun(RunWindow& window, StatementRunner& qaux, TicketClient& tickets, DumpRunner& dumper,
                     RunSystem& system, RunTuning tuning)
    : window_(window),
      qaux_(qaux),
      tickets_(tickets),
      dumper_(dumper),
      system_(system),
      tuning_(std::move(tuning)) {}

void BackupRun::ticket(const Configuration& configuration, const QString& titulo, const QString& descricao) {
    // Builds the ticket text with runTicket and files it; a failure to file it goes up to the
    // caller, and some callers catch it.
    tickets_.gravaChamado(runTicket(configuration, titulo, descricao));
}

void BackupRun::executarbackup(const Configuration& configuration) {
    // Reset first so that a second run on the same object does not report an earlier run's
    // archive.
    archiveWritten_ = false;
    window_.disableConfirm();
    try {
        steps(configuration);
    } catch (const Interrupted&) {
        // A stop signal: what the dump left goes; an earlier archive of the day stays, since the
        // archive writer replaces it only when the new one is complete.
        removeQuietly(dumpFilePath(configuration._diretorio));
        // Runs after the dump is removed, so a failure to clear the flag still leaves no dump
        // behind.
        qaux_.execute(kStatusN);
        throw;
    } catch (...) {
        // The flag goes back on every way out; should that fail too, its failure is the one reported.
        qaux_.execute(kStatusN);
        throw;
    }
    qaux_.execute(kStatusN);
}

// Order matters: the earlier dump goes before the new one is written, the manifest starts before
// the dump fills it, recordArchive takes lastRun_ before the scrub that needs it, and the dump is
// removed whether or not the archive was written.
void BackupRun::steps(const Configuration& configuration) {
    qaux_.execute(kStatusS);
    const QString backupFolder = configuration._diretorio + QStringLiteral("backup/");
    prepareBackupFolder(backupFolder);
    const Paths paths = pathsFor(configuration, backupFolder);
    announcePaths(paths);
    removeEarlierDump(paths.origem);
    announceEarlierArchive(paths.destino);
    startManifest();
    // A failed dump is never waited for, measured or archived.
    if (dump(configuration, paths.origem)) {
        readCoordinates(paths.origem);
        waitForDumpFile(paths.origem);
        compress(configuration, paths);
        if (archiveWritten_) compareWithEarlier(configuration, paths);
    }
    removeDump(configuration, paths.origem);
    recordArchive(configuration, paths);
    startUploader();
    scrubKeptArchives(configuration, paths);
    finish();
}

void BackupRun::prepareBackupFolder(const QString& backupFolder) {
    // A new folder has no leftovers to remove, so the method returns once it tries to create it; a
    // failure to create it is left for the later steps to meet.
    if (!QFileInfo(backupFolder).isDir()) {
        // The backups hold the whole database: only this user may enter the folder.
        try {
            makePrivateFolder(backupFolder);
        } catch (const Failure&) {
        }
        window_.appendLogLine(QStringLiteral("Criando diretório backup"));
        return;
    }
    // What a run killed while compressing left (a partial copy of the database) goes now, under
    // the lock that keeps any other run's compression out.
    try {
        // A failure here is logged and the run goes on.
        removeInterruptedArchives(backupFolder, [this](const QString& line) { window_.appendLogLine(line); });
    } catch (const std::exception& e) {
        window_.appendLogLine(QStringLiteral("Erro ao remover arquivo temporário: ") + messageOf(e));
    }
}

BackupRun::Paths BackupRun::pathsFor(const Configuration& configuration, const QString& backupFolder) {
    Paths paths;
    paths.backupFolder = backupFolder;
    // The run's one date: the archive name, pruning, the comparison and the scrub all use it.
    paths.date = system_.today();
    paths.archiveName = archiveName(configuration.fantasia, configuration._clientecomunicado,
                                    paths.date.toString(QStringLiteral("yyyyMMdd")));
    paths.destino = backupFolder + paths.archiveName;
    paths.origem = dumpFilePath(configuration._diretorio);
    return paths;
}

void BackupRun::announcePaths(const Paths& paths) {
    window_.appendLogLine(QStringLiteral("Origem: ") + paths.origem);
    window_.appendLogLine(QStringLiteral("Destino: ") + paths.destino);
    window_.advanceProgress();
    pump();
}

void BackupRun::removeEarlierDump(const QString& origem) {
    window_.appendLogLine(QStringLiteral("Verificando se existe o arquivo ") + origem +
                          QStringLiteral("..."));
    // A dangling link also counts, and the link itself is removed.
    if (entryExists(origem)) {
        removeQuietly(origem);
        window_.appendLogLine(QStringLiteral("Apagando backup anterior"));
    }
    window_.advanceProgress();
    pump();
}

void BackupRun::announceEarlierArchive(const QString& destino) {
    // An archive of the same name stays until the new one is complete: Zip renames over it.
    window_.appendLogLine(QStringLiteral("Verificando se existe destino: ") + destino);
    if (fileExists(destino)) window_.appendLogLine(QStringLiteral("Apagando destino: ") + destino);
    window_.advanceProgress();
    pump();
}

void BackupRun::startManifest() {
    // Begun before the dump, which adds to it; the database name and server version stay empty
    // when their queries fail.
    manifest_ = beginManifest();
    // What the server says of itself is worth having, never worth a failed run.
    try {
        manifest_.database = qaux_.queryValue(QStringLiteral("SELECT DATABASE()"));
        manifest_.serverVersion = qaux_.queryValue(QStringLiteral("SELECT VERSION()"));
    } catch (const Failure&) {
    }
}

DumpOptions BackupRun::dumpOptions(const Configuration& configuration) {
    // A stall limit in the tuning takes the place of the configured one.
    DumpOptions options{configuration.transacaoUnica,
                        tuning_.stallSeconds.value_or(configuration.limiteParadoSegundos)};
    // Cleared on every call, so readCoordinates acts only on this run's choice.
    masterData_ = false;
    const QString withoutProgramObjects = programObjectsProblem(qaux_);
    // An empty problem text means the program objects go into the dump; otherwise the text is
    // logged and they stay out.
    options.programObjects = withoutProgramObjects.isEmpty();
    if (!options.programObjects) window_.appendLogLine(withoutProgramObjects);
    // Each check below that fails logs its reason after kPontoIndisponivel and returns with
    // point-in-time off, and the dump still runs.
    if (!configuration.pontoNoTempo) return options;
    QString logBin;
    try {
        logBin = qaux_.queryValue(QStringLiteral("SELECT @@log_bin"));
    } catch (const Failure& f) {
        window_.appendLogLine(kPontoIndisponivel + f.message());
        return options;
    }
    if (logBin != QStringLiteral("1")) {
        window_.appendLogLine(kPontoIndisponivel +
                              QStringLiteral("o servidor não grava logs binários (log_bin desligado)"));
        return options;
    }
    if (const QString problem = coordinatesProblem(); !problem.isEmpty()) {
        window_.appendLogLine(kPontoIndisponivel + problem);
        return options;
    }
    // One snapshot; MariaDB gives its coordinates without a global lock, other servers under a brief one.
    options.singleTransaction = true;
    options.masterData = true;
    // Remembered for readCoordinates, which reads the coordinates back from the dump file.
    masterData_ = true;
    recordLogOrigin();
    return options;
}

void BackupRun::recordLogOrigin() {
    // Reset first, so a failed or malformed answer leaves every field empty.
    logOrigin_ = BinlogCoordinates{};
    QString answer;
    try {
        answer = qaux_.queryValue(kLogOrigin);
    } catch (const Failure&) {
        return;  // the coordinates alone still serve; the restore then checks less
    }
    const QStringList fields = answer.split(u'|');
    // An answer of any other shape is ignored whole.
    if (fields.size() != 4) return;
    bool idOk = false;
    bool domainOk = false;
    const uint id = fields[0].toUInt(&idOk);
    const uint domain = fields[1].toUInt(&domainOk);
    // Each field is kept only when it parses, apart from the others.
    if (idOk) logOrigin_.serverId = id;
    if (domainOk) logOrigin_.gtidDomain = domain;
    if (validBinlogFormat(fields[2])) logOrigin_.format = fields[2];
    QDateTime clock = QDateTime::fromString(fields[3], QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // UTC_TIMESTAMP carries no zone in its text, so the parsed time is marked UTC before it is
    // formatted; a time that cannot be parsed leaves snapshotUtc empty.
    clock.setTimeSpec(Qt::UTC);
    if (clock.isValid()) logOrigin_.snapshotUtc = snapshotText(clock);
    // The warning needs a known format; an empty one, from a failed query, gives no warning.
    if (!logOrigin_.format.isEmpty() && logOrigin_.format != QStringLiteral("ROW"))
        window_.appendLogLine(
            QStringLiteral("Ponto no tempo: o servidor grava os logs binários no formato %1; mudanças feitas "
                           "com outro banco padrão (USE outro; UPDATE banco.tabela ...) não serão "
                           "reaplicadas numa restauração até um momento. Para tê-las, use "
                           "binlog_format=ROW na configuração do servidor.")
                .arg(logOrigin_.format));
}

QString BackupRun::coordinatesProblem() {
    try {
        // Returns empty text for no problem: visible snapshot coordinates are enough, otherwise
        // the rights query must give 1; a query failure returns its own message.
        if (!qaux_.queryValue(kSnapshotCoordinates).isEmpty()) return {};
        if (qaux_.queryValue(kCoordinateRights) == QStringLiteral("1")) return {};
    } catch (const Failure& f) {
        return f.message();
    }
    return QStringLiteral(
        "o usuário do banco não tem os direitos RELOAD e REPLICATION CLIENT, com que "
        "o mysqldump lê as coordenadas dos logs binários neste servidor");
}

void BackupRun::readCoordinates(const QString& origem) {
    // Only a dump run with masterData has coordinates to read.
    if (!masterData_) return;
    try {
        manifest_.binlog = readDumpBinlogCoordinates(origem);
        if (manifest_.binlog) {
            // The coordinates read from the dump get the server details that recordLogOrigin took
            // before it.
            manifest_.binlog->serverId = logOrigin_.serverId;
            manifest_.binlog->gtidDomain = logOrigin_.gtidDomain;
            manifest_.binlog->format = logOrigin_.format;
            manifest_.binlog->snapshotUtc = logOrigin_.snapshotUtc;
        }
    } catch (const Failure&) {
        // A dump whose coordinates cannot be read is still archived, without them.
        manifest_.binlog.reset();
    }
    if (!manifest_.binlog)
        window_.appendLogLine(kPontoIndisponivel +
                              QStringLiteral("o dump não trouxe as coordenadas dos logs binários"));
}

bool BackupRun::dump(const Configuration& configuration, const QString& origem) {
    // dumpOptions runs outside the try, so what it throws ends the run instead of counting as a
    // failed dump.
    const DumpOptions options = dumpOptions(configuration);
    try {
        window_.appendLogLine(QStringLiteral("Executando backup dump mysql..."));
        dumpChecked(dumper_, origem, options, manifest_);
        return true;
    } catch (const std::exception& e) {
        const QString message = messageOf(e);
        window_.appendLogLine(QStringLiteral("Erro ao gerar backup mysql dump... Erro: ") + message);
        ticket(configuration, kTituloDump,
               QStringLiteral("Atenção! Tervalo automático da ") + configuration.fantasia +
                   QStringLiteral(" não gerou backup corretamente, verifique! Erro: ") + message);
        // False makes steps skip the wait, the compression and the comparison and go straight to
        // removing the dump.
        return false;
    }
}

void BackupRun::waitForDumpFile(const QString& origem) {
    int FileHandle = 0;
    // Polls until openShared gives a handle above zero or kMaxWaitPasses passes are spent; every
    // pass sleeps kWaitPauseMs, the successful one included, and the method goes on even when the
    // file never opened.
    for (int pass = 0; FileHandle < 1 && pass < kMaxWaitPasses; ++pass) {
        pump();
        window_.appendLogLine(QStringLiteral("Localizar arquivo aberto backup.sql..."));
        window_.advanceProgress();
        FileHandle = system_.openShared(origem);
        system_.sleepMs(kWaitPauseMs);
    }
    // The handle only tested that the file could be opened; it is closed at once.
    if (FileHandle > 0) system_.closeHandle(FileHandle);
    window_.advanceProgress();
    pump();
}

void BackupRun::compress(const Configuration& configuration, const Paths& paths) {
    try {
        window_.appendLogLine(QStringLiteral("Verificando tamanho do arquivo..."));
        const qint64 dumpSize = system_.fileSize(paths.origem);
        // The Failure thrown below is caught by this method's own handler, which files the
        // compression ticket as well and leaves archiveWritten_ false.
        if (dumpSize < kSmallestDump) {
            ticket(configuration, kTituloDump,
                   QStringLiteral("Atenção! Tervalo automático da ") + configuration.fantasia +
                       QStringLiteral(
                           " não gerou backup corretamente, pois o arquivo está menor que o esperado."));
            window_.appendLogLine(QStringLiteral(
                "Seu computador não está adequado para gerar backup do sistema pois o arquivo está "
                "menor que o esperado.\n\rEntre em contato com o suporte."));
            throw Failure(QStringLiteral("Operation aborted"));
        }
        window_.appendLogLine(QStringLiteral("Executar compactação com zip...."));
        // A person at a terminal sees the compression go; a stop signal ends it, and the archive
        // writer then leaves no temporary file.
        ProgressLine progress(QStringLiteral("Compactando"), std::uint64_t(dumpSize),
                              ProgressLine::WhenNotTerminal::Silent);
        ZipOptions options;
        options.threads = tuning_.threads;
        // The total is ignored: the progress line already has the dump size.
        options.progress = [&](std::uint64_t read, std::uint64_t) { progress.update(read); };
        options.checkStop = [this] { system_.checkStop(); };
        options.notice = [this](const QString& line) { window_.appendLogLine(line); };
        // Only a finished archive step sets archiveStepMs_, from which scrubKeptArchives derives
        // its budget.
        const std::int64_t started = system_.monotonicMs();
        archiveWithManifest(paths.origem, paths.destino, options, manifest_);
        archiveStepMs_ = system_.monotonicMs() - started;
        progress.finish();
        // Set only after archiveWithManifest returns, so every failure above leaves the run
        // unrecorded.
        archiveWritten_ = true;
        archivePath_ = paths.destino;
    } catch (const std::exception& e) {
        const QString message = messageOf(e);
        ticket(configuration, kTituloZip,
               QStringLiteral("Erro ao compactar backup da ") + configuration.fantasia +
                   QStringLiteral("Erro: ") + message);
        window_.appendLogLine(QStringLiteral("Erro ao compactar backup:") + message);
    }
    // Progress advances whether the compression succeeded or not.
    window_.advanceProgress();
    pump();
}

void BackupRun::compareWithEarlier(const Configuration& configuration, const Paths& paths) {
    // A percentage of zero or less turns the comparison off.
    if (configuration.alertaReducaoPercentual <= 0) return;
    std::optional<EarlierArchive> earlier;
    try {
        earlier = newestEarlierManifest(paths.backupFolder, configuration.fantasia,
                                        configuration._clientecomunicado, paths.date);
    } catch (const std::exception&) {
        // Without a readable earlier manifest there is nothing to compare, and the run goes on.
        return;
    }
    if (!earlier) return;
    const ShrinkFindings found =
        compareDumps(earlier->manifest, manifest_, configuration.alertaReducaoPercentual);
    if (!found.any()) return;
    QString descricao = QStringLiteral("Atenção! O backup de hoje da ") + configuration.fantasia +
                        QStringLiteral(" (") + paths.archiveName +
                        QStringLiteral(") é menor que o anterior (") + earlier->name + QStringLiteral(").");
    // The size line appears only when compareDumps measured a percentage, the table line only when
    // tables went.
    if (found.percent) {
        const QString line =
            QStringLiteral("Backup de hoje tem %1% do tamanho do anterior").arg(*found.percent);
        window_.appendLogLine(line);
        descricao += QStringLiteral(" %1: dump de %2 bytes, o anterior tinha %3 bytes.")
                         .arg(line)
                         .arg(manifest_.dumpSize)
                         .arg(earlier->manifest.dumpSize);
    }
    if (!found.goneTables.isEmpty()) {
        const QString line = QStringLiteral("Tabelas vazias ou ausentes no backup de hoje: ") +
                             found.goneTables.join(QStringLiteral(", "));
        window_.appendLogLine(line);
        descricao += QLatin1Char(' ') + line;
    }
    // The archive is written and good: a ticket that cannot be filed (its failure says so, and the
    // outbox keeps it when it may be sent later) costs the run nothing.
    try {
        ticket(configuration, kTituloReducao, descricao);
    } catch (const Failure& f) {
        window_.appendLogLine(f.message());
    }
}

void BackupRun::removeDump(const Configuration& configuration, const QString& origem) {
    try {
        // Runs after a failed dump too, so no partial dump stays beside the archives.
        if (entryExists(origem)) {
            removeFile(origem);
            window_.appendLogLine(QStringLiteral("Excluíndo arquivo ") + origem);
        }
    } catch (const std::exception& e) {
        const QString message = messageOf(e);
        // A failure to remove the dump files a ticket, but the run still records its archive.
        ticket(configuration, kTituloCleanup, QStringLiteral("Erro ao gerar backup:") + message);
        window_.appendLogLine(QStringLiteral("Erro ao exccluir arquivo: ") + message);
    }
    window_.advanceProgress();
    pump();
}

void BackupRun::recordArchive(const Configuration& configuration, const Paths& paths) {
    // Only a run that wrote its archive records a backup date and time.
    if (!archiveWritten_) return;
    qaux_.execute(kStamp);
    // Kept for scrubKeptArchives, which runs after the uploader starts.
    lastRun_ = lastRunBefore(configuration, paths);
    const RetentionRules retention{configuration.manterDias, configuration.manterSemanas,
                                   configuration.manterMeses};
    const auto log = [this](const QString& line) { window_.appendLogLine(line); };
    // A deletion that fails is reported, but never costs the good run its success.
    if (retention.any()) {
        try {
            pruneArchives(paths.backupFolder, configuration.fantasia, configuration._clientecomunicado,
                          paths.date, retention, paths.archiveName, log);
        } catch (const std::exception& e) {
            window_.appendLogLine(QStringLiteral("Erro ao remover backup antigo: ") + messageOf(e));
        }
    }
    // The archived binary logs go with the archives whose replay needed them.
    try {
        pruneArchivedLogs(paths.backupFolder, configuration.fantasia, configuration._clientecomunicado, log);
    } catch (const std::exception& e) {
        window_.appendLogLine(QStringLiteral("Erro ao remover log binário arquivado: ") + messageOf(e));
    }
}

QDate BackupRun::lastRunBefore(const Configuration& configuration, const Paths& paths) {
    // The newest earlier archive is the last night that wrote one, before pruning may take it.
    try {
        // The first name earlierArchives gives supplies the date; no earlier archive, or any
        // failure, gives an invalid date, which tonightsShare reads as tonight alone.
        const QStringList earlier =
            earlierArchives(listRegularFiles(paths.backupFolder), configuration.fantasia,
                            configuration._clientecomunicado, paths.date);
        if (!earlier.isEmpty())
            return ownArchiveDate(earlier.first(), configuration.fantasia, configuration._clientecomunicado)
                .value_or(QDate());
    } catch (const std::exception&) {
    }
    return {};
}

void BackupRun::startUploader() {
    // The uploader runs only when its file lies in the current directory and uploaderProblem finds
    // nothing against it.
    const QString uploader = system_.currentDirectory() + QStringLiteral("/Remetex.exe");
    if (!fileExists(uploader)) return;
    const QString problem = system_.uploaderProblem(uploader);
    if (!problem.isEmpty()) {
        window_.appendLogLine(QStringLiteral("Remetex.exe ignorado: ") + problem);
        return;
    }
    // Never started once a stop was asked.
    system_.checkStop();
    system_.startUploader(uploader);
}

void BackupRun::scrubKeptArchives(const Configuration& configuration, const Paths& paths) {
    // Without tonight's archive there is no step time to budget from, so nothing is scrubbed and
    // the pending list stays as it is.
    if (!archiveWritten_) return;
    // Kept within its share of the night, so that a large backup folder never doubles the run;
    // rounded up, so that a small database's archive step of a few milliseconds still leaves one.
    const std::int64_t budgetMs = (archiveStepMs_ * kScrubBudgetPercent + 99) / 100;
    ScrubOutcome outcome;
    try {
        const std::vector<KeptArchive> archives =
            scrubbedArchives(listRegularFiles(paths.backupFolder), configuration.fantasia,
                             configuration._clientecomunicado, paths.archiveName);
        // The pending list is read before the scrub and rewritten after it, so the names read
        // tonight leave the file.
        const QStringList share =
            tonightsShare(archives, readScrubPending(paths.backupFolder), paths.date, lastRun_);
        outcome = scrubArchives(
            paths.backupFolder, share, budgetMs, system_,
            [&](const QString& name, const QString& why) { reportDamagedArchive(configuration, name, why); });
        writeScrubPending(paths.backupFolder, outcome.notReached);
    } catch (const std::exception& e) {
        // Any std::exception from listing, scrubbing or saving the list is logged in place of the
        // summary, and the run still finishes.
        window_.appendLogLine(QStringLiteral("Erro ao reler backups antigos: ") + messageOf(e));
        return;
    }
    QString line = QStringLiteral("Backups antigos relidos: %1").arg(outcome.reread);
    // Example: 5 archives read and 2 left give "Backups antigos relidos: 5 (2 para a próxima
    // noite)".
    if (!outcome.notReached.isEmpty())
        line += QStringLiteral(" (%1 para a próxima noite)").arg(outcome.notReached.size());
    window_.appendLogLine(line);
}

void BackupRun::reportDamagedArchive(const Configuration& configuration, const QString& name,
                                     const QString& why) {
    // Logged before the ticket, so the line stays even when the ticket fails.
    window_.appendLogLine(QStringLiteral("Backup antigo danificado: ") + name + QStringLiteral(": ") + why);
    // The archive stays as it is, for whoever looks at it; a ticket that cannot be filed costs the
    // run nothing (the outbox keeps it when it may be sent later).
    try {
        ticket(configuration, kTituloDanificado,
               QStringLiteral("Atenção! O backup antigo ") + name + QStringLiteral(" da ") +
                   configuration.fantasia +
                   QStringLiteral(" está danificado e não serve para restaurar, verifique! O arquivo foi "
                                  "mantido na pasta backup. Erro: ") +
                   why);
    } catch (const Failure& f) {
        window_.appendLogLine(f.message());
    }
}

void BackupRun::finish() {
    // The bar restarts at 0 of 3 for the closing message, then advances once.
    window_.setProgressPosition(0);
    window_.setProgressMaximum(3);
    pump();

    window_.appendLogLine(QString());
    window_.appendLogLine(QString());
    window_.appendLogLine(QString());
    window_.appendLogLine(archiveWritten_ ? QStringLiteral("Backup realizado com sucesso!")
                                          : QStringLiteral("Backup não realizado!"));
    window_.appendLogLine(QString());

    window_.advanceProgress();
    pump();

    // Closing the window ends what the run shows; executarbackup then clears the flag.
    window_.closeWindow();
}

}  // namespace tervalo
