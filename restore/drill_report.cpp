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
    return QString::number(value, 'f', 1).replace(u'.', u',');
}

}  // namespace

bool compareCounts(const SqlClient& mysql, const QString& database, const InsertCounter& counter) {
    const QList<QStringList> tables =
        mysql.run(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = %1 "
                                 "AND table_type = 'BASE TABLE' ORDER BY table_name;")
                      .arg(quoteString(database)));
    QString counts;
    for (const QStringList& row : tables)
        counts += QStringLiteral("SELECT COUNT(*) FROM %1.%2;\n")
                      .arg(quoteIdentifier(database), quoteIdentifier(row.value(0)));
    const QList<QStringList> restoredRows = counts.isEmpty() ? QList<QStringList>() : mysql.run(counts);
    if (restoredRows.size() != tables.size())
        throw Failure(QStringLiteral("O mysql não contou todas as tabelas."));

    std::map<QString, std::optional<std::uint64_t>> restored;
    for (qsizetype i = 0; i < tables.size(); ++i)
        restored[tables[i].value(0)] = restoredRows[i].value(0).toULongLong();
    for (const auto& [table, rows] : counter.rows()) restored.try_emplace(table);

    qsizetype width = 6;
    for (const auto& [table, rows] : restored) width = std::max(width, table.size());
    say(QStringLiteral("%1  %2  %3  %4")
            .arg(QStringLiteral("tabela"), -int(width))
            .arg(QStringLiteral("no backup"), 12)
            .arg(QStringLiteral("restauradas"), 12)
            .arg(QStringLiteral("resultado")));
    bool allMatch = true;
    for (const auto& [table, count] : restored) {
        const auto inArchive = counter.rows().find(table);
        const std::uint64_t expected = inArchive == counter.rows().end() ? 0 : inArchive->second;
        const bool ok = count.has_value() && *count == expected;
        allMatch = allMatch && ok;
        say(QStringLiteral("%1  %2  %3  %4")
                .arg(table, -int(width))
                .arg(QString::number(expected), 12)
                .arg(count ? QString::number(*count) : QStringLiteral("ausente"), 12)
                .arg(ok ? QStringLiteral("ok") : QStringLiteral("DIFERENTE")));
    }
    return allMatch;
}

QString restoreTimeLine(std::uint64_t bytes, double seconds) {
    const double shown = std::max(seconds, 0.0);
    const QString time = shown < 10 ? decimal(shown) : QString::number(qint64(std::llround(shown)));
    const double rate = double(bytes) / (1024.0 * 1024.0) / std::max(shown, 0.001);
    return QStringLiteral("Restaurado em %1 s (%2 MiB/s)").arg(time, decimal(rate));
}

}  // namespace tervalo
