/*
 * Builds a Prometheus text exposition file of a program's gauges and writes it as a .prom file
 * named after the program folder. backupGauges and drillGauges turn the folder's summary or state
 * into Gauge values, and metricsText renders them with company and code labels through labelValue
 * and valueText. writeMetrics names the file with metricsFileName, writes the text into a hidden
 * temporary file and commits it over the old one. Its failures never escape: they come back as one
 * run-log line.
 */
#include "backup/folder_metrics.h"

#include <cerrno>
#include <cmath>

#include <QDir>

#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/temporary_file.h"

namespace tervalo {

namespace {

// Leading and trailing slashes go first, then each UTF-8 byte maps on its own: "/srv/erp 1/"
// becomes "srv/erp 1" and then "srv-erp_201", with the space (0x20) as "_20". A "-" or "_" in the
// folder is escaped too ("_2d", "_5f"), so a "-" in the result only ever comes from a "/".
QString escapedFolder(const QString& programFolder) {
    QString folder = programFolder;
    while (folder.endsWith(u'/')) folder.chop(1);
    while (folder.startsWith(u'/')) folder.remove(0, 1);
    QString out;
    for (const char c : folder.toUtf8()) {
        // Unsigned, so that the bytes of a multi-byte UTF-8 character reach the hex escape as two
        // digits and never as a negative number.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/')
            out += u'-';
        else if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
            out += QLatin1Char(c);
        else
            out += QStringLiteral("_%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out;
}

// A label's value as the format quotes it.
QByteArray labelValue(const QString& text) {
    // Only the three characters the format escapes change: a"b\c becomes a\"b\\c, and every other
    // byte, non-ASCII UTF-8 included, passes as is.
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Whole numbers as such (sizes, rows, seconds since the epoch); others to the millisecond.
QByteArray valueText(double value) {
    // Below 2^53 every whole double is exact, so it prints as an integer: 42.0 gives "42", while
    // 1.5 gives "1.500".
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return QByteArray::number(static_cast<qint64>(value));
    return QByteArray::number(value, 'f', 3);
}

// Whole seconds since the epoch; milliseconds are dropped.
double seconds(const QDateTime& moment) {
    return double(moment.toSecsSinceEpoch());
}

}  // namespace

QString metricsFileName(MetricsProgram program, const QString& programFolder) {
    return (program == MetricsProgram::Backup ? QStringLiteral("tervalo_")
                                              : QStringLiteral("tervalo_restore_")) +
           escapedFolder(programFolder) + QStringLiteral(".prom");
}

QByteArray metricsText(const std::vector<Gauge>& gauges, const QString& company, std::int32_t code) {
    // The label set is the same for every gauge, so it is built once: company "Loja" and code 7
    // give {company="Loja",code="7"}.
    const QByteArray labels =
        "{company=\"" + labelValue(company) + "\",code=\"" + QByteArray::number(code) + "\"}";
    QByteArray text;
    for (const Gauge& gauge : gauges) {
        const QByteArray name = gauge.name.toUtf8();
        text += "# HELP " + name + ' ' + gauge.help.toUtf8() + '\n';
        text += "# TYPE " + name + " gauge\n";
        text += name + labels + ' ' + valueText(gauge.value) + '\n';
    }
    return text;
}

std::vector<Gauge> backupGauges(const FolderSummary& summary) {
    std::vector<Gauge> gauges;
    // Run gauges appear only once a run has written its archive; before that the file holds the
    // outbox count and, when known, the window start.
    if (const std::optional<BackupRecord>& run = summary.state.lastSuccess) {
        if (run->ended.isValid())
            gauges.push_back({QStringLiteral("tervalo_backup_last_success_timestamp_seconds"),
                              QStringLiteral("End of the last backup run that wrote its archive."),
                              seconds(run->ended)});
        gauges.push_back({QStringLiteral("tervalo_backup_last_duration_seconds"),
                          QStringLiteral("Duration of the last backup run that wrote its archive."),
                          double(run->durationMs) / 1000.0});
        if (run->archiveSize)
            gauges.push_back({QStringLiteral("tervalo_backup_last_size_bytes"),
                              QStringLiteral("Size of the archive of the last successful backup run."),
                              double(*run->archiveSize)});
        if (run->rows)
            gauges.push_back({QStringLiteral("tervalo_backup_last_rows"),
                              QStringLiteral("Rows in the archive of the last successful backup run."),
                              double(*run->rows)});
    }
    // Always added, even as 0, so Tervalo's list is never empty.
    gauges.push_back({QStringLiteral("tervalo_outbox_tickets"),
                      QStringLiteral("Tickets waiting in the outbox to be sent."),
                      double(summary.outboxTickets)});
    if (summary.pitrStart)
        gauges.push_back({QStringLiteral("tervalo_pitr_window_start_timestamp_seconds"),
                          QStringLiteral("Snapshot of the oldest kept archive with binary log coordinates."),
                          seconds(*summary.pitrStart)});
    return gauges;
}

std::vector<Gauge> drillGauges(const FolderState& state) {
    std::vector<Gauge> gauges;
    if (const std::optional<DrillRecord>& drill = state.lastPassedDrill) {
        if (drill->moment.isValid())
            gauges.push_back({QStringLiteral("tervalo_drill_last_success_timestamp_seconds"),
                              QStringLiteral("End of the last restore drill that passed."),
                              seconds(drill->moment)});
        gauges.push_back({QStringLiteral("tervalo_drill_last_restore_seconds"),
                          QStringLiteral("Restore time of the last restore drill that passed."),
                          double(drill->restoreMs) / 1000.0});
    }
    return gauges;
}

QString writeMetrics(const Configuration& configuration, MetricsProgram program,
                     const std::vector<Gauge>& gauges) {
    if (configuration.monitor.metricas.isEmpty()) return {};
    const QString path =
        QDir(configuration.monitor.metricas).filePath(metricsFileName(program, configuration._diretorio));
    try {
        // Hidden while written: the exporter reads only *.prom.
        TemporaryFile file(path, TemporaryName::Hidden, 0644);
        const QByteArray text = metricsText(gauges, configuration.fantasia, configuration._clientecomunicado);
        if (!writeAll(file.fd(), text)) {
            // errno is saved before the message is built, since building it may change errno. This
            // Failure, like any std::exception thrown in the try, ends in the catch below and
            // becomes the returned line.
            const int error = errno;
            throw Failure(QStringLiteral("Não foi possível gravar ") + path + QStringLiteral(": ") +
                          systemErrorText(error));
        }
        file.commit(OnCommit::Replace);
    } catch (const std::exception& e) {
        return QStringLiteral("Métricas não gravadas: ") + messageOf(e);
    }
    return {};
}

}  // namespace tervalo
