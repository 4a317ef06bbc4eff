/*
 * Compares a restored database's row counts with those counted from the archive's INSERTs and
 * those kept in the manifest, and prints one aligned line per table; when the manifest keeps only
 * a total, the restored sum is compared with it. It also formats the restore and new-dump time
 * lines, with a decimal comma.
 */
#include "restore/drill_report.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "platform/failure.h"
#include "restore/restore_output.h"

namespace tervalo {

namespace {

QString decimal(double value) {
    // One decimal, comma as separator: 3.14159 gives "3,1".
    return QString::number(value, 'f', 1).replace(u'.', u',');
}

QString secondsText(double seconds) {
    const double shown = std::max(seconds, 0.0);
    // Negative times show as 0; under 10 seconds one decimal ("9,4"), otherwise rounded whole
    // seconds (12.6 gives "13").
    return shown < 10 ? decimal(shown) : QString::number(qint64(std::llround(shown)));
}

// Each base table of database with its rows.
std::map<QString, std::optional<std::uint64_t>> restoredCounts(const SqlClient& mysql,
                                                               const QString& database) {
    // Base tables only, views left out, in name order.
    const QList<QStringList> tables =
        mysql.run(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = %1 "
                                 "AND table_type = 'BASE TABLE' ORDER BY table_name;")
                      .arg(quoteString(database)));
    QList<QStringList> restoredRows;
    for (const QStringList& row : tables)
        restoredRows << mysql.run(QStringLiteral("SELECT COUNT(*) FROM %1.%2;")
                                      .arg(quoteIdentifier(database), quoteIdentifier(row.value(0))));
    // Each table must have yielded one count row.
    if (restoredRows.size() != tables.size())
        throw Failure(QStringLiteral("O mysql não contou todas as tabelas."));
    std::map<QString, std::optional<std::uint64_t>> restored;
    for (qsizetype i = 0; i < tables.size(); ++i)
        restored[tables[i].value(0)] = restoredRows[i].value(0).toULongLong();
    return restored;
}

// The manifest's per-table counts; empty when there is no manifest or it kept only the total.
std::map<QString, std::uint64_t> manifestCounts(const ArchiveManifest* manifest) {
    std::map<QString, std::uint64_t> counts;
    // With only a total kept, there are no per-table counts and the manifest column is left out.
    if (manifest == nullptr || manifest->countsTruncated) return counts;
    for (const TableRows& t : manifest->tables) counts[t.table] = t.rows;
    return counts;
}

// With only the manifest's total: the restored rows' sum against it.
bool compareTotal(const ArchiveManifest& manifest,
                  const std::map<QString, std::optional<std::uint64_t>>& restored) {
    std::uint64_t sum = 0;
    // Tables with no count add nothing to the sum.
    for (const auto& [table, rows] : restored) sum += rows.value_or(0);
    const bool ok = sum == manifest.totalRows;
    say(QStringLiteral("Linhas no manifesto: %1, restauradas: %2  %3")
            .arg(manifest.totalRows)
            .arg(sum)
            .arg(ok ? QStringLiteral("ok") : QStringLiteral("DIFERENTE")));
    return ok;
}

}  // namespace

bool compareCounts(const SqlClient& mysql, const QString& database, const InsertCounter& counter,
                   const ArchiveManifest* manifest) {
    std::map<QString, std::optional<std::uint64_t>> restored = restoredCounts(mysql, database);
    const std::map<QString, std::uint64_t> listed = manifestCounts(manifest);
    // Tables known only from the archive or the manifest are added without a count, so they show
    // as "ausente"; existing counts are not overwritten.
    for (const auto& [table, rows] : counter.rows()) restored.try_emplace(table);
    for (const auto& [table, rows] : listed) restored.try_emplace(table);
    const bool withManifest = manifest != nullptr && !manifest->countsTruncated;

    // At least the width of the "tabela" heading.
    qsizetype width = 6;
    for (const auto& [table, rows] : restored) width = std::max(width, table.size());
    // One pass over the fields (a name may hold "%1").
    const auto line = [&](const QString& table, const QString& expected, const QString& inManifest,
                          const QString& count, const QString& result) {
        // The manifest column appears only when per-table manifest counts exist.
        const QString kept = withManifest ? inManifest.rightJustified(12) + QStringLiteral("  ") : QString();
        say(QStringLiteral("%1  %2  %3%4  %5")
                .arg(table.leftJustified(width), expected.rightJustified(12), kept, count.rightJustified(12),
                     result));
    };
    line(QStringLiteral("tabela"), QStringLiteral("no backup"), QStringLiteral("no manifesto"),
         QStringLiteral("restauradas"), QStringLiteral("resultado"));
    bool allMatch = true;
    for (const auto& [table, count] : restored) {
        const auto inArchive = counter.rows().find(table);
        // A table with no INSERT in the archive is expected to hold 0 rows.
        const std::uint64_t expected = inArchive == counter.rows().end() ? 0 : inArchive->second;
        const auto inManifest = listed.find(table);
        const std::uint64_t kept = inManifest == listed.end() ? 0 : inManifest->second;
        // Example: 10 restored, 10 in the archive, 9 in the manifest gives DIFERENTE.
        const bool ok = count.has_value() && *count == expected && (!withManifest || kept == expected);
        allMatch = allMatch && ok;
        line(table, QString::number(expected), QString::number(kept),
             count ? QString::number(*count) : QStringLiteral("ausente"),
             ok ? QStringLiteral("ok") : QStringLiteral("DIFERENTE"));
    }
    if (manifest != nullptr && manifest->countsTruncated)
        allMatch = compareTotal(*manifest, restored) && allMatch;
    return allMatch;
}

QString redumpTimeLine(double seconds) {
    return QStringLiteral("Novo dump do ensaio, para conferir o conteúdo, em %1 s").arg(secondsText(seconds));
}

QString restoreTimeLine(std::uint64_t bytes, double seconds) {
    const double shown = std::max(seconds, 0.0);
    const QString time = secondsText(shown);
    // At least 0.001 s is used to keep the rate finite: 104857600 bytes in 4 s gives "25,0" MiB/s.
    const double rate = double(bytes) / (1024.0 * 1024.0) / std::max(shown, 0.001);
    return QStringLiteral("Restaurado em %1 s (%2 MiB/s)").arg(time, decimal(rate));
}

}  // namespace tervalo
