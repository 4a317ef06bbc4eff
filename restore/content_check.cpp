/*
 * Dumps a restored database again with mysqldump and compares each table's digest with the
 * manifest's. machineDumpDefaults asks mysqldump which options this machine's option files give
 * it, valueShapingOptions keeps those that change how values are written, and startRedump passes
 * them on. redump reads the pipe in 1 MiB pieces, feeds DumpRowCounter and keeps the first 4096
 * bytes for the client line. contentMatches compares the results; when the server's version number
 * or the dump client line differs from the backup's, a differing digest is only noted and does not
 * fail.
 */
#include "restore/content_check.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include <unistd.h>

#include <QRegularExpression>

#include "backup/dump_command.h"
#include "dump/dump_row_counter.h"
#include "platform/child_process.h"
#include "platform/client_arguments.h"
#include "platform/failure.h"
#include "platform/interrupted.h"
#include "restore/drill_report.h"
#include "restore/restore_output.h"

namespace tervalo {

namespace {

// Enough for the dump's header comment (dumpClientLine reads as much of a file).
constexpr qsizetype kHeadBytes = 4096;
// Each read from mysqldump's pipe asks for at most 1 MiB.
constexpr std::size_t kReadBytes = std::size_t(1) << 20;
// Time mysqldump is given to end when a stop interrupts the reading.
constexpr std::chrono::seconds kDumpStopGrace{10};

// Each table's digest from the new dump, and the dump client line read from its header.
struct Redump {
    std::map<QString, std::uint64_t> digests;
    QString clientLine;
};

// The options this machine's option files give mysqldump, as its --print-defaults says; empty when
// it cannot say.
QByteArray machineDumpDefaults() {
    ChildProcess child;
    ChildOptions options;
    options.output = ChildOptions::Output::Pipe;
    if (!child.start({QStringLiteral("mysqldump"), QStringLiteral("--print-defaults")}, options)) return {};
    QByteArray printed;
    child.readOutput(printed);
    // The printed text is kept only when mysqldump exits with status 0; otherwise no machine
    // options are passed on.
    return child.wait().exitStatus == 0 ? printed : QByteArray();
}

// mysqldump as the nightly run starts it (buildDumpCommand's options that shape the rows' text:
// none beyond the defaults, and those of the machine's option files), on server, its output read
// through a pipe by the row counter.
void startRedump(ChildProcess& mysqldump, const SqlServer& server, const QString& database) {
    const QStringList machine = valueShapingOptions(machineDumpDefaults());
    // The socket is used only when the server has one.
    const ClientRoute route{server.socket, !server.socket.isEmpty(), server.ownServer};
    ChildOptions options;
    options.output = ChildOptions::Output::Pipe;
    startClient(
        mysqldump, QStringLiteral("mysqldump"), server.settings.password,
        [&](bool withOptionFile) {
            return clientArguments(QStringLiteral("mysqldump"), server.settings,
                                   withOptionFile ? optionFilePath() : QString(), route)
                   << machine << QStringLiteral("--comments") << QStringLiteral("--single-transaction")
                   << QStringLiteral("--extended-insert") << QStringLiteral("--") << database;
        },
        options);
}

Redump redump(const SqlServer& server, const QString& database, RunSystem& system) {
    ChildProcess mysqldump;
    startRedump(mysqldump, server, database);
    DumpRowCounter counter;
    QByteArray head;
    std::vector<char> buffer(kReadBytes);
    try {
        for (;;) {
            // Checked before each read, so a stop is seen within one piece; the Interrupted it
            // throws is caught below.
            system.checkStop();
            const ssize_t got = ::read(mysqldump.outputDescriptor(), buffer.data(), buffer.size());
            // A read cut short by a signal is retried.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw Failure(QStringLiteral("Não foi possível ler a saída do mysqldump."));
            // Zero bytes means mysqldump closed its output.
            if (got == 0) break;
            // Only the first 4096 bytes are kept: a first read of 1 MiB copies 4096 of them, later
            // reads copy none.
            if (head.size() < kHeadBytes)
                head.append(buffer.data(), std::min<qsizetype>(got, kHeadBytes - head.size()));
            counter.feed(buffer.data(), std::size_t(got));
        }
    } catch (const Interrupted&) {
        mysqldump.stop(kDumpStopGrace);
        throw;
    }
    const QString end = describeEnd(QStringLiteral("mysqldump"), mysqldump.wait());
    if (!end.isEmpty()) throw Failure(end);
    // The counter is finished only after mysqldump has ended with no reported failure.
    counter.finish();
    return {counter.digests(), dumpClientLineOf(head)};
}

// "10.11.19" of "10.11.19-MariaDB-0+deb12u1-log": the suffixes say how the server runs (a binary
// log, a build), not how it writes values.
QString versionNumber(const QString& version) {
    static const QRegularExpression number(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+"));
    const QRegularExpressionMatch match = number.match(version);
    // A version with no leading "n.n.n" is compared whole.
    return match.hasMatch() ? match.captured() : version;
}

}  // namespace

QStringList valueShapingOptions(const QByteArray& printedDefaults) {
    static const QStringList shaping{QStringLiteral("hex-blob"), QStringLiteral("tz-utc"),
                                     QStringLiteral("default-character-set"), QStringLiteral("compatible")};
    // Its last line holds the options, each starting with "--" after a blank.
    const QByteArray line = printedDefaults.trimmed().split('\n').last();
    QStringList kept;
    // A value may hold blanks: an option ends only where the next "--" begins.
    for (const QString& option :
         (u' ' + QString::fromUtf8(line)).split(QStringLiteral(" --"), Qt::SkipEmptyParts)) {
        const QString text = option.trimmed();
        QString name = text.section(u'=', 0, 0).replace(u'_', u'-');
        // The prefixes are tried in this order, each at most once: "loose-skip-hex-blob" becomes
        // "skip-hex-blob", then "hex-blob".
        for (const QString& prefix : {QStringLiteral("loose-"), QStringLiteral("skip-"),
                                      QStringLiteral("disable-"), QStringLiteral("enable-")}) {
            if (name.startsWith(prefix)) name = name.mid(prefix.size());
        }
        // The option is kept as written, so its skip- or loose- meaning and its value go along.
        if (shaping.contains(name)) kept << QStringLiteral("--") + text;
    }
    return kept;
}

bool contentMatches(const SqlClient& mysql, const QString& database, const ArchiveManifest* manifest,
                    RunSystem& system) {
    // Without a manifest or any digest in it, there is nothing to compare and no new dump is made.
    if (manifest == nullptr || std::none_of(manifest->tables.begin(), manifest->tables.end(),
                                            [](const TableRows& t) { return t.digest.has_value(); }))
        return true;
    const std::int64_t start = system.monotonicMs();
    const Redump own = redump(mysql.server(), database, system);
    say(redumpTimeLine(double(system.monotonicMs() - start) / 1000.0));
    const QString server = mysql.run(QStringLiteral("SELECT VERSION();")).value(0).value(0);
    // Both the number part of the server version and the whole dump client line must equal the
    // backup's.
    const bool sameVersions = versionNumber(server) == versionNumber(manifest->serverVersion) &&
                              own.clientLine == manifest->dumpClientVersion;
    if (!sameVersions)
        say(QStringLiteral(
                "O servidor ou o cliente do ensaio é outra versão que a do backup (backup: %1; %2. "
                "Ensaio: %3; %4): onde o texto dos valores pode diferir, vale a contagem.")
                .arg(manifest->serverVersion, manifest->dumpClientVersion, server, own.clientLine));
    bool allMatch = true;
    for (const TableRows& t : manifest->tables) {
        const auto found = own.digests.find(t.table);
        // Passed over: tables without a digest, tables the new dump did not produce, and equal
        // digests.
        if (!t.digest || found == own.digests.end() || found->second == *t.digest) continue;
        // Across versions a differing digest is only reported; the table's count decides.
        if (!sameVersions) {
            say(QStringLiteral(
                    "Tabela %1: conteúdo não comparável entre versões (%2 linhas conferem na contagem)")
                    .arg(t.table, QString::number(t.rows)));
            continue;
        }
        complain(QStringLiteral("Tabela %1: conteúdo diferente do backup (%2 linhas conferem na contagem)")
                     .arg(t.table, QString::number(t.rows)));
        allMatch = false;
    }
    return allMatch;
}

}  // namespace tervalo
