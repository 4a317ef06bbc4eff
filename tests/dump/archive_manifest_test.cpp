/*
 * Tests the archive manifest. manifestJson writes an ArchiveManifest as single-line JSON that must
 * fit in kMaxArchiveComment bytes, parseManifest reads it back or refuses it with an empty
 * optional, and describeManifest turns it into text. sample builds a manifest with a size beyond
 * 32 bits, a table name with quotes, a percent placeholder, a backslash and a line break, and
 * binlog coordinates. When the tables do not fit, per-table digests are dropped first, then the
 * list itself, while the total row count stays and the counts are marked as truncated.
 */
#include "dump/archive_manifest.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include "restore/manifest_text.h"

using namespace tervalo;

namespace {

ArchiveManifest sample() {
    ArchiveManifest m;
    m.programVersion = QStringLiteral("1.0");
    m.database = QStringLiteral("erp_são");
    m.serverVersion = QStringLiteral("10.11.19-MariaDB-0+deb12u1-log");
    m.dumpClientVersion =
        QStringLiteral("mysqldump  Ver 10.19 Distrib 10.11.19-MariaDB, for debian-linux-gnu (x86_64)\n");
    m.started = {QStringLiteral("2026-12-13T08:58:37"), QStringLiteral("2026-12-13T11:58:37Z")};
    m.ended = {QStringLiteral("2026-12-13T09:01:02"), QStringLiteral("2026-12-13T12:01:02Z")};
    // Beyond 32 bits, so the size must come back whole as a 64-bit number.
    m.dumpSize = 5'000'000'000ULL;
    // Leading zeros matter: the CRC is written as eight hex digits, and the refused rows show that
    // a six-digit form is rejected.
    m.dumpCrc32 = 0x0089abcd;
    m.consistentSnapshot = true;
    // Only the first table has a real digest; the second has none and the third has 0, so a
    // missing digest and a zero must stay distinct. The second name has a line break followed by
    // text that looks like a description line.
    m.tables = {{QStringLiteral("clientes"), 3, 0x0123456789abcdefULL},
                {QStringLiteral("tab \"x\" %2 ç\\\nBanco: y"), 0},
                {QStringLiteral("itens"), 20000, 0}};
    // totalRows must equal the sum of the table rows, 3 + 0 + 20000, or parsing refuses the
    // manifest.
    m.totalRows = 20003;
    m.binlog = BinlogCoordinates{.file = QStringLiteral("binlog.000002"),
                                 .position = 995,
                                 .gtid = QStringLiteral("0-1-13,1-1-4"),
                                 .serverId = 7,
                                 .gtidDomain = 0,
                                 .format = QStringLiteral("MIXED"),
                                 .snapshotUtc = QStringLiteral("2026-12-13T11:58:37.250Z")};
    return m;
}

void expectSame(const ArchiveManifest& a, const ArchiveManifest& b) {
    // Compares the written JSON, so every field the writer emits counts, not only those checked
    // one by one.
    EXPECT_EQ(manifestJson(a), manifestJson(b));
}

}  // namespace

TEST(ArchiveManifest, RoundTripAndDescription) {
    ArchiveManifest m = sample();
    const QByteArray json = manifestJson(m);
    ASSERT_LE(json.size(), kMaxArchiveComment);
    // The line break in the table name stays escaped, so the JSON holds no raw newline.
    EXPECT_FALSE(json.contains('\n'));
    std::optional<ArchiveManifest> back = parseManifest(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->database, m.database);
    EXPECT_EQ(back->dumpSize, m.dumpSize);
    EXPECT_EQ(back->dumpCrc32, m.dumpCrc32);
    ASSERT_EQ(back->tables.size(), 3u);
    EXPECT_EQ(back->tables[1].table, m.tables[1].table);
    EXPECT_EQ(back->tables[2].rows, 20000u);
    EXPECT_EQ(back->tables[0].digest, 0x0123456789abcdefULL);
    EXPECT_EQ(back->tables[1].digest, std::nullopt);
    EXPECT_EQ(back->tables[2].digest, 0u);
    ASSERT_TRUE(back->binlog);
    EXPECT_EQ(back->binlog->position, 995u);
    EXPECT_EQ(back->binlog->serverId, 7u);
    EXPECT_EQ(back->binlog->gtidDomain, 0u);
    EXPECT_EQ(back->binlog->format, QStringLiteral("MIXED"));
    // The snapshot moment keeps its milliseconds through the round trip.
    EXPECT_EQ(snapshotMoment(*back->binlog).toMSecsSinceEpoch(),
              QDateTime::fromString(QStringLiteral("2026-12-13T11:58:37.250Z"), Qt::ISODateWithMs)
                  .toMSecsSinceEpoch());
    expectSame(*back, m);
    // A version's line break becomes a blank; a name keeps its own, and the description shows it as
    // '?' so that it cannot pass for a line of its own.
    EXPECT_TRUE(back->dumpClientVersion.endsWith(QStringLiteral("(x86_64) ")));

    // Each moment shows local time and then UTC, and the line break in the table name appears as ?
    // so it cannot start a line of its own.
    EXPECT_EQ(describeManifest(*back),
              QStringLiteral("Banco: erp_são\n"
                             "Versão do programa: 1.0\n"
                             "Servidor: 10.11.19-MariaDB-0+deb12u1-log\n"
                             "Cliente do dump: mysqldump  Ver 10.19 Distrib 10.11.19-MariaDB, for "
                             "debian-linux-gnu (x86_64) \n"
                             "Início: 2026-12-13 08:58:37 (UTC 2026-12-13 11:58:37)\n"
                             "Fim: 2026-12-13 09:01:02 (UTC 2026-12-13 12:01:02)\n"
                             "Dump: 5000000000 bytes, CRC-32 0089abcd\n"
                             "Instantâneo consistente: sim\n"
                             "Tabelas: 3, linhas: 20003\n"
                             "  clientes: 3\n"
                             "  tab \"x\" %2 ç\\?Banco: y: 0\n"
                             "  itens: 20000\n"
                             "Ponto no tempo: binlog.000002 posição 995 (GTID 0-1-13,1-1-4)\n"
                             "Servidor dos logs: server_id 7, domínio GTID 0, formato MIXED\n"));

    // Without coordinates, and a snapshot that was not consistent.
    m.binlog.reset();
    // Without coordinates, the description ends by saying the point in time is unavailable.
    m.consistentSnapshot = false;
    back = parseManifest(manifestJson(m));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->binlog);
    const QString text = describeManifest(*back);
    EXPECT_TRUE(text.contains(QStringLiteral("\nInstantâneo consistente: não\n")));
    EXPECT_TRUE(text.endsWith(QStringLiteral("\nPonto no tempo: indisponível\n"))) << text.toStdString();
}

TEST(ArchiveManifest, MomentsKeepLocalTimeAndUtc) {
    // The 900 milliseconds are dropped: both the UTC text and the local time come back at the
    // whole second.
    const QDateTime t(QDate(2026, 12, 13), QTime(8, 58, 37, 900), Qt::UTC);
    const ManifestMoment moment = manifestMoment(t);
    EXPECT_EQ(moment.utc, QStringLiteral("2026-12-13T08:58:37Z"));
    EXPECT_EQ(manifestLocalTime(moment), t.toLocalTime().addMSecs(-900));
}

TEST(ArchiveManifest, TablesThatDoNotFitLeaveTheTotals) {
    // Table names (of at most 64 characters, as the server allows) lengthened until the JSON is
    // exactly the comment's limit; one byte more drops the list.
    ArchiveManifest m = sample();
    m.binlog.reset();
    m.tables.clear();
    // Each name is padded to 30 digits; the loop below then lengthens names until the JSON reaches
    // the limit.
    for (int i = 0; i < 1200; ++i)
        m.tables.push_back({QStringLiteral("tabela_%1").arg(i, 30, 10, QLatin1Char('0')), std::uint64_t(i)});
    std::uint64_t total = 0;
    for (const TableRows& t : m.tables) total += t.rows;
    m.totalRows = total;
    // Lengthens one table at a time, adding as many characters as the gap allows but never taking
    // a name past 64, until the JSON is exactly kMaxArchiveComment. The last table must stay under
    // 64 characters so that one more character is still possible.
    for (TableRows& t : m.tables) {
        const qsizetype gap = kMaxArchiveComment - manifestJson(m).size();
        ASSERT_GE(gap, 0);
        if (gap == 0) break;
        t.table += QString(std::min<qsizetype>(gap, 64 - t.table.size()), u'z');
    }
    ASSERT_LT(m.tables.back().table.size(), 64);

    QByteArray json = manifestJson(m);
    EXPECT_EQ(json.size(), kMaxArchiveComment);
    std::optional<ArchiveManifest> back = parseManifest(json);
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->countsTruncated);
    EXPECT_EQ(back->tables.size(), 1200u);

    // Digests that no longer fit are left out before the tables are.
    m.tables.front().digest = 1;
    back = parseManifest(manifestJson(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tables.size(), 1200u);
    EXPECT_EQ(back->tables.front().digest, std::nullopt);
    m.tables.front().digest.reset();

    // One byte more of name drops the list: the JSON shrinks far below the limit, the total stays,
    // and the description says the per-table counts were left out.
    m.tables.back().table += u'z';
    json = manifestJson(m);
    EXPECT_LT(json.size(), 2000);
    back = parseManifest(json);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->countsTruncated);
    EXPECT_TRUE(back->tables.empty());
    EXPECT_EQ(back->totalRows, total);
    EXPECT_TRUE(describeManifest(*back).contains(
        QStringLiteral("Linhas: %1 (contagem por tabela omitida: tabelas demais para o manifesto)")
            .arg(total)));

    // Version texts far beyond a line are cut, so the manifest always fits.
    m.serverVersion = QString(100000, u'v');
    m.dumpClientVersion = QString(100000, u'c');
    EXPECT_LE(manifestJson(m).size(), kMaxArchiveComment);
    EXPECT_TRUE(parseManifest(manifestJson(m)));
}

TEST(ArchiveManifest, RefusesMalformedManifests) {
    const QByteArray good = manifestJson(sample());
    ASSERT_TRUE(parseManifest(good));
    // Replaces one piece of the good JSON, first checking that the piece is present, so a change
    // in the writer's output cannot quietly leave a row testing a valid manifest.
    const auto edited = [&](const char* from, const char* to) {
        QByteArray json = good;
        EXPECT_TRUE(json.contains(from)) << from;
        return json.replace(from, to);
    };
    struct Row {
        const char* what;
        QByteArray json;
    };
    // Each row breaks one rule: valid syntax and a single object, format 1 as a number, required
    // fields present and not empty, no NUL or line break, no duplicate member, unsigned integers
    // in range, fixed-width lower-case hex, real dates, totals that add up, no list when
    // truncated, one digest per table, a plain log file name, a position past the log's opening
    // magic number, the GTID list form, a known log format, limited nesting and size.
    const std::vector<Row> rows = {
        {"empty", ""},
        {"not JSON", "PK\x05\x06"},
        {"cut short", good.first(good.size() - 1)},
        {"a second value after it", good + " {}"},
        {"an array", "[" + good + "]"},
        {"another format", edited("\"format\":1", "\"format\":2")},
        {"format as text", edited("\"format\":1", "\"format\":\"1\"")},
        {"no database", edited("\"database\"", "\"banco\"")},
        {"line break in a version", edited("\"1.0\"", "\"1.\\n0\"")},
        {"NUL in a table name", edited("[\"clientes\",3]", "[\"clien\\u0000tes\",3]")},
        {"empty database", edited("\"database\":\"erp_são\"", "\"database\":\"\"")},
        {"NUL in the database name", edited("erp_são", "erp\\u0000x")},
        {"duplicate member", edited("\"format\":1", "\"format\":1,\"format\":1")},
        {"duplicate inside the coordinates", edited("\"position\":995", "\"position\":995,\"position\":4")},
        {"negative size", edited("\"bytes\":5000000000", "\"bytes\":-1")},
        {"size beyond 64 bits", edited("\"bytes\":5000000000", "\"bytes\":18446744073709551616")},
        {"fractional size", edited("\"bytes\":5000000000", "\"bytes\":1.5")},
        {"CRC-32 not hexadecimal", edited("\"0089abcd\"", "\"0089abcg\"")},
        {"CRC-32 too short", edited("\"0089abcd\"", "\"89abcd\"")},
        {"moment that is no date", edited("2026-12-13T08:58:37\"", "2026-13-13T08:58:37\"")},
        {"rows that do not add up", edited("\"total_rows\":20003", "\"total_rows\":20004")},
        {"list kept while truncated", edited("\"counts_truncated\":false", "\"counts_truncated\":true")},
        {"table row of three", edited("[\"clientes\",3]", "[\"clientes\",3,4]")},
        {"table without a name", edited("[\"clientes\",3]", "[\"\",3]")},
        {"fewer digests than tables", edited("\"0123456789abcdef\",null,", "")},
        {"digest not hexadecimal", edited("\"0123456789abcdef\"", "\"0123456789abcdeg\"")},
        {"digest in capitals", edited("\"0123456789abcdef\"", "\"0123456789ABCDEF\"")},
        {"digest as a number", edited("\"0123456789abcdef\"", "81985529216486895")},
        {"digests without tables",
         edited("\"counts_truncated\":false,\"tables\":[[\"clientes\",3],[\"tab \\\"x\\\" %2 ç\\\\\\nBanco: "
                "y\",0],[\"itens\",20000]]",
                "\"counts_truncated\":true")},
        {"log file that climbs out", edited("binlog.000002", "../binlog")},
        {"log file that is an option", edited("binlog.000002", "-binlog")},
        {"log file with a blank", edited("binlog.000002", "binlog 2")},
        {"position inside the magic number", edited("\"position\":995", "\"position\":3")},
        {"position as text", edited("\"position\":995", "\"position\":\"995\"")},
        {"GTID of another form", edited("0-1-13,1-1-4", "0-1-13;drop")},
        {"server id as text", edited("\"server_id\":7", "\"server_id\":\"7\"")},
        {"server id beyond 32 bits", edited("\"server_id\":7", "\"server_id\":4294967296")},
        {"unknown log format", edited("\"MIXED\"", "\"ROWS\"")},
        {"snapshot that is no moment", edited("11:58:37.250Z", "11:58:61.250Z")},
        {"invalid UTF-8", edited("erp_são", "erp_s\xc3")},
        {"deep nesting",
         edited(
             "\"format\":1",
             ("\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + ",\"format\":1").constData())},
        {"larger than a comment",
         edited("\"format\":1", ("\"x\":\"" + QByteArray(70000, 'a') + "\",\"format\":1").constData())},
    };
    // An empty optional is the only refusal parseManifest gives, so each row only checks that
    // nothing comes back.
    for (const Row& row : rows) EXPECT_FALSE(parseManifest(row.json)) << row.what;
}
