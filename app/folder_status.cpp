/*
 * Builds the `--status` report for a backup folder and runs the status command. causesOf turns a
 * folder summary into critical causes and warnings, and the worse class present picks the exit
 * status. Each describe helper then appends its human lines and writes its JSON member through one
 * shared rapidjson writer in the same pass, so the lines and the JSON follow one order and must be
 * called in sequence. runStatus loads the configuration, summarizes the folder, optionally files
 * the "no backup" ticket and rereads state and outbox, writes metrics, and prints lines or JSON. A
 * failure before a summary exists becomes an unknown report with exit 3.
 */
#include "app/folder_status.h"

#include <cerrno>
#include <cstdio>
#include <optional>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "backup/folder_metrics.h"
#include "backup/folder_state.h"
#include "backup/run_ticket.h"
#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/mysql_connection.h"
#include "tickets/ticket_outbox.h"

namespace tervalo {

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The verdict words open the first line and fill the JSON "status"; the unknown word is also what
// unknownStatus reports.
const QString kVerdictOk = QStringLiteral("OK");
const QString kVerdictWarning = QStringLiteral("ALERTA");
const QString kVerdictCritical = QStringLiteral("CRÍTICO");
const QString kVerdictUnknown = QStringLiteral("DESCONHECIDO");
const QString kUnknown = QStringLiteral("desconhecido");

// Any code other than the three known ones, kStatusUnknown included, maps to the unknown word.
QString verdictWord(int code) {
    switch (code) {
        case kStatusOk:
            return kVerdictOk;
        case kStatusWarning:
            return kVerdictWarning;
        case kStatusCritical:
            return kVerdictCritical;
        default:
            return kVerdictUnknown;
    }
}

// A moment as the lines show it: local time, to the minute.
QString shown(const QDateTime& moment) {
    return moment.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

// Converted to UTC first, so the literal trailing Z is true whatever time spec the moment carries.
QString utcText(const QDateTime& moment) {
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

// Integer division truncates toward zero: 7199 seconds gives 1, a moment up to an hour ahead gives
// 0, and further ahead gives a negative count.
qint64 wholeHours(const QDateTime& from, const QDateTime& to) {
    return from.secsTo(to) / 3600;
}

// "1 hora", "0 horas", "27 horas".
QString hoursText(qint64 hours) {
    // Only exactly 1 takes the singular; 0 and negative counts take "horas".
    return hours == 1 ? QStringLiteral("1 hora") : QStringLiteral("%1 horas").arg(hours);
}

// One decimal with a comma as separator: 1234 ms gives "1,2" and 60000 ms gives "60,0".
QString secondsText(std::uint64_t milliseconds) {
    return QString::number(double(milliseconds) / 1000.0, 'f', 1).replace(u'.', u',');
}

void key(Writer& w, const char* name) {
    w.Key(name);
}
void text(Writer& w, const QString& value) {
    // The UTF-8 bytes are handed over with their explicit length, so the JSON string ends where
    // the QString does.
    const QByteArray utf8 = value.toUtf8();
    w.String(utf8.constData(), rapidjson::SizeType(utf8.size()));
}
void textMember(Writer& w, const char* name, const QString& value) {
    key(w, name);
    text(w, value);
}
// An invalid moment writes null, so the key is still present and the object stays well formed.
void momentMember(Writer& w, const char* name, const QDateTime& moment) {
    key(w, name);
    if (moment.isValid())
        text(w, utcText(moment));
    else
        w.Null();
}

// The moment from which the "no backup" episode counts: the newest archive's, or with none the first
// run the state knows of; invalid when nothing is known.
QDateTime lastKnownBackup(const FolderSummary& summary) {
    // front() is taken as the newest archive here and in every helper below. With archives the
    // episode counts from that archive; otherwise from the first run, then from the last run's
    // start.
    if (!summary.archives.empty()) return summary.archives.front().moment();
    if (summary.state.firstRun.isValid()) return summary.state.firstRun;
    if (summary.state.lastRun) return summary.state.lastRun->started;
    return {};
}

// What makes the verdict, critical causes first: each one also the start of a recognisable line.
struct Causes {
    // Each entry becomes one reason: joined with "; " into the verdict line and listed one by one
    // in the JSON "reasons" array.
    QStringList critical;
    QStringList warnings;
};

// Example: with alertaHoras 24 and a newest archive 30 hours old, 108000 s exceeds 86400 s, adding
// the critical cause "Último backup há 30 horas (limite: 24 horas)".
Causes causesOf(const Configuration& configuration, const FolderSummary& summary, const QDateTime& now) {
    Causes causes;
    const int limitHours = configuration.monitor.alertaHoras;
    const FolderState& state = summary.state;
    if (summary.archives.empty()) {
        causes.critical << QStringLiteral("Nenhum backup na pasta");
    } else {
        // Age is compared in seconds, so 24 h and 1 s already exceeds a 24-hour limit while the
        // text shows the truncated 24 hours.
        const qint64 ageSeconds = summary.archives.front().moment().secsTo(now);
        if (ageSeconds > qint64(limitHours) * 3600)
            causes.critical << QStringLiteral("Último backup há %1 (limite: %2)")
                                   .arg(hoursText(ageSeconds / 3600), hoursText(limitHours));
    }
    // A folder with no last-run record adds nothing here; only a known run that did not write
    // counts.
    if (state.lastRun && !state.lastRun->written)
        causes.critical << QStringLiteral("A última execução não gravou o backup");
    // A drill that both failed and is stale adds two warnings; a missing record adds just the
    // "none known" one.
    if (const std::optional<DrillRecord>& drill = state.lastDrill) {
        if (!drill->passed)
            causes.warnings << QStringLiteral("Último ensaio de restauração reprovado") +
                                   (drill->reason.isEmpty() ? QString()
                                                            : QStringLiteral(": ") + drill->reason);
        // An invalid drill moment counts as stale; with kDrillWarningDays at 8 the limit is 691200
        // seconds.
        if (!drill->moment.isValid() || drill->moment.secsTo(now) > qint64(kDrillWarningDays) * 24 * 3600)
            causes.warnings
                << QStringLiteral("Nenhum ensaio de restauração há %1 dias").arg(kDrillWarningDays);
    } else {
        causes.warnings << QStringLiteral("Nenhum ensaio de restauração conhecido");
    }
    if (summary.outboxTickets > 0)
        causes.warnings << QStringLiteral("%1 chamado(s) aguardando envio").arg(summary.outboxTickets);
    // With no follower state the binary log archive is not judged. A follower never updated, or
    // silent over kFollowerSilentSeconds (600 s), is reported stopped; otherwise its error warns
    // only while its lag is negative, so an error with a known lag adds nothing.
    if (const std::optional<binlog::FollowerState>& follower = summary.follower) {
        // The follower writes its state every few seconds while it runs.
        if (!follower->updated.isValid() || follower->updated.secsTo(now) > kFollowerSilentSeconds)
            causes.warnings << QStringLiteral("O arquivo dos logs binários parou em %1")
                                   .arg(follower->updated.isValid() ? shown(follower->updated)
                                                                    : QStringLiteral("momento desconhecido"));
        else if (!follower->lastError.isEmpty() && follower->lagSeconds < 0)
            causes.warnings << QStringLiteral("O arquivo dos logs binários falha: ") + follower->lastError;
    }
    return causes;
}

// An empty optional writes null, keeping the key when the value is unknown.
void optionalUint64(Writer& w, const char* name, std::optional<std::uint64_t> value) {
    key(w, name);
    if (value)
        w.Uint64(*value);
    else
        w.Null();
}

// The newest archive: its name, moment, age, size, whether a drill read it back, its manifest's totals.
void describeNewestArchive(Writer& w, QStringList& lines, const FolderSummary& summary,
                           const QDateTime& now) {
    // The key goes out before the branch, so both the null and the object complete it.
    key(w, "newest_archive");
    if (summary.archives.empty()) {
        lines << QStringLiteral("Último backup: nenhum");
        w.Null();
        return;
    }
    const KeptArchive& newest = summary.archives.front();
    const QDateTime moment = newest.moment();
    const qint64 hours = wholeHours(moment, now);
    const std::optional<DrillRecord>& passed = summary.state.lastPassedDrill;
    // True only when the last passed drill named this very archive; a pass on an older archive
    // leaves it false.
    const bool readBack = passed && passed->archiveName == newest.name;
    // The first arg fills %1 to %3 at once, then the chained calls fill %4 with the size and %5
    // with the read-back phrase.
    lines << QStringLiteral("Último backup: %1, de %2 (há %3), %4 bytes, %5")
                 .arg(newest.name, shown(moment), hoursText(hours))
                 .arg(newest.size)
                 .arg(readBack ? QStringLiteral("lido de volta num ensaio")
                               : QStringLiteral("não lido de volta num ensaio"));
    const std::optional<ArchiveManifest>& manifest = newest.manifest;
    // The table count is unknown when the manifest's counts were truncated, while rows and dump
    // size still come from the manifest.
    const std::optional<std::uint64_t> tables = manifest && !manifest->countsTruncated
                                                    ? std::optional<std::uint64_t>(manifest->tables.size())
                                                    : std::nullopt;
    if (manifest)
        lines << QStringLiteral("Conteúdo: %1 tabelas, %2 linhas, dump de %3 bytes")
                     .arg(tables ? QString::number(*tables) : kUnknown)
                     .arg(manifest->totalRows)
                     .arg(manifest->dumpSize);
    else
        lines << QStringLiteral("Conteúdo: desconhecido (sem manifesto)");
    // The JSON carries the same facts as the two lines, with null where the text says
    // "desconhecido".
    w.StartObject();
    textMember(w, "name", newest.name);
    momentMember(w, "moment", moment);
    key(w, "age_hours");
    w.Int64(hours);
    key(w, "size");
    w.Uint64(newest.size);
    key(w, "read_back");
    w.Bool(readBack);
    optionalUint64(w, "tables", tables);
    optionalUint64(w, "rows", manifest ? std::optional<std::uint64_t>(manifest->totalRows) : std::nullopt);
    optionalUint64(w, "dump_size",
                   manifest ? std::optional<std::uint64_t>(manifest->dumpSize) : std::nullopt);
    w.EndObject();
}

void describeLastRun(Writer& w, QStringList& lines, const FolderState& state) {
    key(w, "last_run");
    const std::optional<BackupRecord>& run = state.lastRun;
    if (!run) {
        lines << QStringLiteral("Última execução: ") + kUnknown;
        w.Null();
        return;
    }
    // A run that recorded no end is shown at its start.
    const QDateTime moment = run->ended.isValid() ? run->ended : run->started;
    const QString outcome = run->written ? QStringLiteral("gravado") : QStringLiteral("não gravado");
    lines << QStringLiteral("Última execução: %1, %2").arg(shown(moment), outcome) +
                 (run->firstFailure.isEmpty() ? QString() : QStringLiteral(", falha: ") + run->firstFailure);
    w.StartObject();
    momentMember(w, "moment", moment);
    textMember(w, "outcome", outcome);
    // Written even when empty, as "", whereas the line leaves the failure out.
    textMember(w, "first_failure", run->firstFailure);
    w.EndObject();
}

void describeLastDrill(Writer& w, QStringList& lines, const FolderState& state) {
    key(w, "last_drill");
    const std::optional<DrillRecord>& drill = state.lastDrill;
    if (!drill) {
        lines << QStringLiteral("Último ensaio: ") + kUnknown;
        w.Null();
        return;
    }
    const QString verdict = drill->passed ? QStringLiteral("aprovado") : QStringLiteral("reprovado");
    lines << QStringLiteral("Último ensaio: %1, %2, %3, Restaurado em %4 s")
                     .arg(shown(drill->moment), verdict, drill->archiveName, secondsText(drill->restoreMs)) +
                 (drill->reason.isEmpty() ? QString() : QStringLiteral(", motivo: ") + drill->reason);
    w.StartObject();
    momentMember(w, "moment", drill->moment);
    textMember(w, "verdict", verdict);
    textMember(w, "archive", drill->archiveName);
    key(w, "restore_seconds");
    // Unrounded milliseconds over 1000 here, whereas the line shows one decimal with a comma.
    w.Double(double(drill->restoreMs) / 1000.0);
    textMember(w, "reason", drill->reason);
    w.EndObject();
}

// The outbox's tickets and the window of a restore to a moment.
void describeOutboxAndWindow(Writer& w, QStringList& lines, const FolderSummary& summary,
                             const QDateTime& now) {
    // Both counts are printed even when zero, unlike the warning, which appears only for waiting
    // tickets.
    lines << QStringLiteral("Chamados aguardando envio: %1").arg(summary.outboxTickets);
    lines << QStringLiteral("Chamados ilegíveis: %1").arg(summary.unreadableTickets);
    key(w, "outbox_tickets");
    w.Int(summary.outboxTickets);
    key(w, "unreadable_tickets");
    w.Int(summary.unreadableTickets);
    key(w, "point_in_time");
    // Without a start the window is null and the line says why.
    if (!summary.pitrStart) {
        lines << QStringLiteral(
            "Restauração a um momento: indisponível (nenhum backup com coordenadas do log binário)");
        w.Null();
        return;
    }
    lines << QStringLiteral("Restauração a um momento: de %1 até agora").arg(shown(*summary.pitrStart));
    w.StartObject();
    momentMember(w, "from", *summary.pitrStart);
    // The window's end is the report's own now, as a UTC moment.
    momentMember(w, "to", now);
    w.EndObject();
}

// tervalo-binlog's archive of the binary log: up to which transaction, how far behind, its error.
void describeBinlogArchive(Writer& w, QStringList& lines, const FolderSummary& summary) {
    key(w, "binlog_archive");
    // Without follower state there is JSON null and no line at all, unlike the other sections,
    // which print an unknown line.
    if (!summary.follower) {
        w.Null();
        return;
    }
    const binlog::FollowerState& f = *summary.follower;
    // A negative lag means unknown and shows as "desconhecido"; in the JSON it becomes null.
    lines << QStringLiteral("Logs binários arquivados: até %1 (%2 posição %3), atraso %4")
                 .arg(f.lastEvent.isValid() ? shown(f.lastEvent) : QStringLiteral("nenhuma transação"),
                      f.file)
                 .arg(f.position)
                 .arg(f.lagSeconds < 0 ? QStringLiteral("desconhecido")
                                       : QStringLiteral("%1 s").arg(f.lagSeconds));
    if (!f.lastError.isEmpty())
        lines << QStringLiteral("Último erro do arquivo de logs binários: ") + f.lastError;
    w.StartObject();
    textMember(w, "file", f.file);
    key(w, "position");
    w.Uint64(f.position);
    // last_transaction and updated are left out entirely when invalid, not written as null as
    // momentMember would do.
    if (f.lastEvent.isValid()) momentMember(w, "last_transaction", f.lastEvent);
    key(w, "lag_seconds");
    if (f.lagSeconds < 0)
        w.Null();
    else
        w.Int64(f.lagSeconds);
    if (f.updated.isValid()) momentMember(w, "updated", f.updated);
    textMember(w, "last_error", f.lastError);
    w.EndObject();
}

}  // namespace

StatusReport statusReport(const Configuration& configuration, const FolderSummary& summary,
                          const QDateTime& now) {
    const Causes causes = causesOf(configuration, summary, now);
    StatusReport report;
    // Any critical cause makes 2, else any warning makes 1, else 0.
    report.exitCode = !causes.critical.isEmpty()   ? kStatusCritical
                      : !causes.warnings.isEmpty() ? kStatusWarning
                                                   : kStatusOk;
    // Critical causes come first, so the verdict line names the worst reasons before the warnings.
    const QStringList reasons = causes.critical + causes.warnings;
    const QString verdict = verdictWord(report.exitCode);
    // With no reasons there is an archive, since an empty folder is itself critical, so front()
    // exists; e.g. "OK: último backup há 5 horas".
    report.lines << verdict + QStringLiteral(": ") +
                        (reasons.isEmpty()
                             ? QStringLiteral("último backup há %1")
                                   .arg(hoursText(wholeHours(summary.archives.front().moment(), now)))
                             : reasons.join(QStringLiteral("; ")));

    // Members go out in this order: status, exit_code, reasons, alert_hours, newest_archive,
    // archives, last_run, last_drill, outbox_tickets, unreadable_tickets, point_in_time,
    // binlog_archive.
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    textMember(w, "status", verdict);
    key(w, "exit_code");
    w.Int(report.exitCode);
    key(w, "reasons");
    w.StartArray();
    for (const QString& reason : reasons) text(w, reason);
    w.EndArray();
    key(w, "alert_hours");
    w.Int(configuration.monitor.alertaHoras);
    describeNewestArchive(w, report.lines, summary, now);
    key(w, "archives");
    w.Uint64(summary.archives.size());
    describeLastRun(w, report.lines, summary.state);
    describeLastDrill(w, report.lines, summary.state);
    describeOutboxAndWindow(w, report.lines, summary, now);
    describeBinlogArchive(w, report.lines, summary);
    w.EndObject();
    // Copies the writer's bytes, with their length, into the report.
    report.json = QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));
    return report;
}

// Only status, exit_code and reasons are written, since no folder was read; the first line is the
// unknown word and `why`.
StatusReport unknownStatus(const QString& why) {
    StatusReport report;
    report.exitCode = kStatusUnknown;
    report.lines << kVerdictUnknown + QStringLiteral(": ") + why;
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    textMember(w, "status", kVerdictUnknown);
    key(w, "exit_code");
    w.Int(kStatusUnknown);
    key(w, "reasons");
    w.StartArray();
    text(w, why);
    w.EndArray();
    w.EndObject();
    report.json = QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));
    return report;
}

namespace {

void printError(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
}

// Files the "no backup" ticket when the newest archive (or with none, the first run known) is older
// than the limit and no ticket was filed for that newest archive yet. The check and the record are
// made under the state's lock, so that two checks at once file one ticket.
void fileNoBackupTicket(const Configuration& configuration, const FolderSummary& summary,
                        const QDateTime& now) {
    // An invalid moment means nothing is known, so no ticket. With alertaHoras 24, a moment 25
    // hours back gives 90000 s over 86400 s and a ticket; exactly 24 hours does not.
    const QDateTime since = lastKnownBackup(summary);
    if (!since.isValid() || since.secsTo(now) <= qint64(configuration.monitor.alertaHoras) * 3600) return;
    // The episode is the newest archive's name, or "none": a new archive starts a new episode, and
    // the same one files one ticket.
    const QString episode = summary.archives.empty() ? QStringLiteral("none") : summary.archives.front().name;
    const qint64 hours = wholeHours(since, now);
    const QString descricao =
        summary.archives.empty()
            ? QStringLiteral(
                  "Atenção! Nenhum backup da %1 foi gravado na pasta %2 desde %3 (limite: %4 horas).")
                  .arg(configuration.fantasia, configuration._diretorio, shown(since))
                  .arg(configuration.monitor.alertaHoras)
            : QStringLiteral("Atenção! O último backup da %1 (%2) é de %3, há %4 horas (limite: %5 horas).")
                  .arg(configuration.fantasia, episode, shown(since))
                  .arg(hours)
                  .arg(configuration.monitor.alertaHoras);
    const QString titulo = QStringLiteral("NENHUM BACKUP HÁ %1 HORAS").arg(hours);
    // The ticket is built before the state update, so only the check, the delivery and the record
    // happen inside it.
    const Ticket ticket = runTicket(configuration, titulo, descricao);
    try {
        // _diretorio ends with "/", so this names the folder's backup state.
        updateFolderState(configuration._diretorio + QStringLiteral("backup"), [&](FolderState& state) {
            // Already filed for this episode: neither delivered nor recorded again.
            if (state.noBackupAlert && state.noBackupAlert->newestArchive == episode) return;
            const TicketDelivery delivery = fileOrKeep(configuration, ticket, printError);
            // Any result other than Filed is told on standard error, including one kept in the
            // outbox.
            if (delivery.result != TicketDelivery::Result::Filed) printError(deliveryLine(titulo, delivery));
            // Kept in the outbox, it is sent by a later run: filed all the same. One refused is
            // tried again by the next check.
            if (delivery.result == TicketDelivery::Result::Lost) return;
            // Recording the episode is what stops later checks from filing it again.
            state.noBackupAlert = AlertEpisode{.newestArchive = episode, .filed = now};
        });
    } catch (const std::exception& e) {
        // A failure here goes to standard error only; the status report is still built and
        // printed.
        printError(messageOf(e));
    }
}

}  // namespace

int runStatus(const QString& programFolder, const QString& folderError, StatusRequest request) {
    const auto print = [&request](const StatusReport& report) {
        // JSON mode prints the single object, otherwise the lines joined by newlines; both end
        // with a newline.
        const QByteArray out = request.json ? report.json + '\n' : report.lines.join(u'\n').toUtf8() + '\n';
        std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout);
        return report.exitCode;
    };
    // Without a program folder nothing can be read, so the unknown report answers with exit 3.
    if (!folderError.isEmpty()) return print(unknownStatus(folderError));
    const QString ini = programFolder + QStringLiteral("ERP.INI");
    if (!openForReading(ini).valid()) {
        // errno is taken at once, before any other call can overwrite it.
        const int error = errno;
        return print(unknownStatus(QStringLiteral("Não foi possível ler ") + ini + QStringLiteral(": ") +
                                   systemErrorText(error)));
    }

    Configuration configuration;
    QStringList serverLines;
    // The connection is handed to loadConfiguration only because its signature asks for one; the
    // status never uses it.
    Connection throwaway;
    try {
        loadConfiguration(programFolder, configuration, serverLines, throwaway);
    } catch (const Failure&) {
        // The server's file is the database's business; ERP.INI's keys, read before it, are all
        // the status needs.
    }
    // Set after loading, so it is the program folder even when loading stopped with a failure.
    configuration._diretorio = programFolder;

    FolderSummary summary;
    try {
        // An unreadable folder becomes the unknown report with the failure's message.
        summary = summarizeFolder(configuration);
    } catch (const std::exception& e) {
        return print(unknownStatus(messageOf(e)));
    }
    // One now, in UTC, serves the ticket check, the report and the window's end alike.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (request.ticket) {
        fileNoBackupTicket(configuration, summary, now);
        // State is read again after the ticket's update, so the report reflects what that update
        // recorded.
        summary.state = readFolderState(programFolder + QStringLiteral("backup"));
        // The ticket kept in the outbox counts as waiting.
        try {
            // If the outbox cannot be read, the count from the summary is kept.
            summary.outboxTickets = int(TicketOutbox(ticketOutboxFolder(programFolder)).pending().size());
        } catch (const std::exception&) {
        }
    }
    // A non-empty result is a message for standard error; the report is printed either way.
    const QString metrics = writeMetrics(configuration, MetricsProgram::Backup, backupGauges(summary));
    if (!metrics.isEmpty()) printError(metrics);
    return print(statusReport(configuration, summary, now));
}

}  // namespace tervalo
