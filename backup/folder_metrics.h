#pragma once

#include <cstdint>
#include <vector>

#include <QString>

#include "backup/folder_state.h"
#include "backup/folder_summary.h"
#include "config/configuration.h"

namespace tervalo {

// One gauge of a metrics file: its name, its # HELP text and its value.
struct Gauge {
    QString name;
    QString help;
    double value = 0;
};

// Which program's file: each program writes its own metrics, and no metric is in two files.
enum class MetricsProgram {
    Backup,   // Tervalo: tervalo_<folder>.prom
    Restore,  // tervalo-restore: tervalo_restore_<folder>.prom
};

// The file's name for the program folder: the folder with its trailing "/" and leading "/" left
// out, every "/" as "-", letters and digits kept and every other byte of its UTF-8 as "_" and two
// hex digits ("/srv/erp 1/" gives "srv-erp_201"), so that two folders never share a file.
QString metricsFileName(MetricsProgram program, const QString& programFolder);

// The text exposition format: # HELP and # TYPE gauge lines, each gauge with the labels company and
// code (values escaped as the format asks: backslash, double quote, newline).
QByteArray metricsText(const std::vector<Gauge>& gauges, const QString& company, std::int32_t code);

// Tervalo's gauges: the last successful run's end, duration, size and rows (each when known), the
// tickets waiting, and the start of the point-in-time window (when an archive has coordinates).
std::vector<Gauge> backupGauges(const FolderSummary& summary);
// tervalo-restore's: the last passed drill's moment and restore time (when there was one).
std::vector<Gauge> drillGauges(const FolderState& state);

// With METRICAS set, writes the program's file into that folder atomically (a hidden temporary
// file in the same folder, renamed onto *.prom, 0644 for the exporter). Returns the line that says
// why it could not be written; empty when it was, or when METRICAS is not set.
QString writeMetrics(const Configuration& configuration, MetricsProgram program,
                     const std::vector<Gauge>& gauges);

}  // namespace tervalo
