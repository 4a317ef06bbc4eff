/*
 * Turns an archive's manifest into the Portuguese lines that --info shows, each ending with a
 * newline. The database name and each table name pass through shownName, which replaces control
 * characters with '?', so a name never starts a line of its own. Versions, binlog file, GTID and
 * format are appended as they stand. Per-table counts are listed only when the manifest kept them.
 * The binlog part shows the recorded coordinates, or says that no point in time is available.
 */
#include "restore/manifest_text.h"

namespace tervalo {

namespace {

// A name as one line: a control character in it (an identifier may hold one) is shown as '?', so
// that a name never forges a line of the description.
QString shownName(const QString& name) {
    QString line = name;
    // Everything below 0x20 (newline, carriage return, tab and the rest) and DEL (0x7F) becomes
    // '?': "a\nb" shows as "a?b"; characters above that, accented ones included, are kept.
    for (QChar& c : line)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u'?';
    return line;
}

}  // namespace

QString describeManifest(const ArchiveManifest& m) {
    // The moments are copied because replace and remove change their string; each 'T' becomes a
    // space and the UTC one loses its 'Z'.
    const auto shown = [](const ManifestMoment& moment) {
        QString local = moment.local;
        QString utc = moment.utc;
        return local.replace(u'T', u' ') + QStringLiteral(" (UTC ") + utc.replace(u'T', u' ').remove(u'Z') +
               u')';
    };
    QString text;
    text += QStringLiteral("Banco: ") + shownName(m.database) + u'\n';
    text += QStringLiteral("Versão do programa: ") + m.programVersion + u'\n';
    text += QStringLiteral("Servidor: ") + m.serverVersion + u'\n';
    text += QStringLiteral("Cliente do dump: ") + m.dumpClientVersion + u'\n';
    text += QStringLiteral("Início: ") + shown(m.started) + u'\n';
    text += QStringLiteral("Fim: ") + shown(m.ended) + u'\n';
    // The CRC is padded to eight hex digits: 0x1a2b shows as 00001a2b.
    text += QStringLiteral("Dump: %1 bytes, CRC-32 %2\n")
                .arg(m.dumpSize)
                .arg(m.dumpCrc32, 8, 16, QLatin1Char('0'));
    text += QStringLiteral("Instantâneo consistente: ") +
            (m.consistentSnapshot ? QStringLiteral("sim") : QStringLiteral("não")) + u'\n';
    // With truncated counts only the total is shown; otherwise the number of tables, then one line
    // per table indented by two spaces.
    if (m.countsTruncated) {
        text += QStringLiteral("Linhas: %1 (contagem por tabela omitida: tabelas demais para o manifesto)\n")
                    .arg(m.totalRows);
    } else {
        text += QStringLiteral("Tabelas: %1, linhas: %2\n").arg(m.tables.size()).arg(m.totalRows);
        for (const TableRows& t : m.tables)
            text += QStringLiteral("  %1: %2\n").arg(shownName(t.table), QString::number(t.rows));
    }
    if (m.binlog) {
        text += QStringLiteral("Ponto no tempo: %1 posição %2").arg(m.binlog->file).arg(m.binlog->position);
        // The GTID goes in parentheses only when the manifest recorded one.
        if (!m.binlog->gtid.isEmpty()) text += QStringLiteral(" (GTID ") + m.binlog->gtid + u')';
        text += u'\n';
        // The line about the logs' server appears only with a server id; the GTID domain and
        // format are added only when present.
        if (m.binlog->serverId)
            text +=
                QStringLiteral("Servidor dos logs: server_id %1").arg(*m.binlog->serverId) +
                (m.binlog->gtidDomain ? QStringLiteral(", domínio GTID %1").arg(*m.binlog->gtidDomain)
                                      : QString()) +
                (m.binlog->format.isEmpty() ? QString() : QStringLiteral(", formato ") + m.binlog->format) +
                u'\n';
    } else {
        text += QStringLiteral("Ponto no tempo: indisponível\n");
    }
    return text;
}

}  // namespace tervalo
