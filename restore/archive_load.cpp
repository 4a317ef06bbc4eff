#include "restore/archive_load.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>

#include <fcntl.h>
#include <poll.h>

#include "dump/statement_guard.h"
#include "platform/child_process.h"
#include "platform/failure.h"
#include "platform/progress_line.h"

namespace tervalo {

namespace {

// Receives the entry's bytes in order; false stops the reading (the receiver gave up).
using EntrySink = std::function<bool(const char* data, std::size_t size)>;

// Streams the archive's entry into sink, holding its last MiB back until the archive's CRC-32 and
// size have matched, so that a receiver never gets the end of an entry that fails the check (the
// dump's last statements never run). False when the sink gave up; throws as ArchiveReader does.
bool inflateEntry(const QString& archive, const EntrySink& sink) {
    constexpr qsizetype kHeldBack = qsizetype{1024} * 1024;
    struct GaveUp {};
    QByteArray held;
    try {
        ArchiveReader(archive).extract([&](const unsigned char* data, std::size_t size) {
            held.append(reinterpret_cast<const char*>(data), qsizetype(size));
            if (held.size() <= kHeldBack) return;
            const qsizetype out = held.size() - kHeldBack;
            if (!sink(held.constData(), std::size_t(out))) throw GaveUp{};
            held.remove(0, out);
        });
    } catch (const GaveUp&) {
        return false;
    }
    return held.isEmpty() || sink(held.constData(), std::size_t(held.size()));
}

// Writes every byte to the child's input, waiting for it to read; a stop through stopBy that comes
// while the child is busy (a long statement) ends the wait within a tenth of a second. False when
// the child no longer reads.
bool feedChild(ChildProcess& child, const char* data, std::size_t size, RunSystem* stopBy) {
    // A pipe that polls writable takes this much without blocking.
    constexpr std::size_t kStep = 4096;
    constexpr int kStopCheckMs = 100;
    while (size > 0) {
        pollfd wait{child.inputDescriptor(), POLLOUT, 0};
        const int ready = ::poll(&wait, 1, stopBy != nullptr ? kStopCheckMs : -1);
        if (ready < 0 && errno != EINTR) return false;
        if (stopBy != nullptr) stopBy->checkStop();
        if (ready <= 0) continue;
        const std::size_t step = std::min(size, kStep);
        if (!child.writeInput(data, step)) return false;
        data += step;
        size -= step;
    }
    return true;
}

// The server's max_allowed_packet, the longest statement it takes; 0 (no limit of ours) when it
// does not say.
std::uint64_t serverPacketLimit(const SqlClient& mysql) {
    const QList<QStringList> rows = mysql.run(QStringLiteral("SELECT @@max_allowed_packet"));
    if (rows.isEmpty() || rows.first().isEmpty()) return 0;
    return rows.first().first().toULongLong();
}

}  // namespace

namespace {

std::optional<ArchiveManifest> manifestIn(const ArchiveReader& reader, const QString& archive) {
    const QByteArray comment = reader.comment();
    if (comment.isEmpty()) return std::nullopt;
    std::optional<ArchiveManifest> manifest = parseManifest(comment);
    if (!manifest)
        throw ArchiveDamaged(QStringLiteral("O arquivo compactado ") + archive +
                             QStringLiteral(" está danificado: o comentário não é um manifesto válido"));
    return manifest;
}

}  // namespace

RestoreArchive openArchive(const QString& path) {
    ArchiveReader reader(path);
    RestoreArchive archive{.path = path, .entry = reader.entry(), .manifest = {}};
    archive.manifest = manifestIn(reader, path);
    return archive;
}

ArchiveContents checkArchive(const QString& archive, const QString& database, bool caseInsensitive,
                             RunSystem& system) {
    // With the guard switched off (tests), nothing is known of the archive: a restore takes it
    // straight in with its undo archive, as one with code objects.
    if (!seams::guardStatements) return {{}, true, {}};
    StatementGuard guard(database, caseInsensitive);
    const GuardSink nowhere = [](const char*, std::size_t) {};
    inflateEntry(archive, [&](const char* data, std::size_t size) {
        system.checkStop();
        guard.feed(data, size, nowhere);
        return true;
    });
    guard.finish(nowhere);
    return {guard.tablesCreated(), guard.createsProgramObjects(), guard.definers()};
}

QString describeProgramObjects(const std::vector<DefinerSeen>& definers) {
    if (definers.empty()) return {};
    using Object = DefinerSeen::Object;
    const auto count = [&](Object kind) {
        return qsizetype(std::count_if(definers.begin(), definers.end(),
                                       [&](const DefinerSeen& d) { return d.object == kind; }));
    };
    struct Kind {
        Object object;
        const char* one;
        const char* many;
    };
    const Kind kinds[] = {{Object::View, "visão", "visões"},
                          {Object::Trigger, "gatilho", "gatilhos"},
                          {Object::Routine, "rotina", "rotinas"},
                          {Object::Event, "evento", "eventos"}};
    QStringList parts;
    for (const Kind& kind : kinds) {
        const qsizetype n = count(kind.object);
        if (n > 0)
            parts << QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? kind.one : kind.many));
    }
    // Each definer once, in the order first met, with how many objects it defines.
    QStringList names;
    QList<qsizetype> uses;
    for (const DefinerSeen& d : definers) {
        const qsizetype at = names.indexOf(d.definer);
        if (at >= 0) {
            ++uses[at];
        } else {
            names << d.definer;
            uses << 1;
        }
    }
    QStringList who;
    for (qsizetype i = 0; i < names.size(); ++i) who << QStringLiteral("%1 (%2)").arg(names[i]).arg(uses[i]);
    const auto joined = [](const QStringList& list) {
        return list.size() < 2 ? list.join(QString())
                               : list.first(list.size() - 1).join(QStringLiteral(", ")) +
                                     QStringLiteral(" e ") + list.last();
    };
    return QStringLiteral("O backup cria %1, com %2 %3.")
        .arg(joined(parts),
             who.size() == 1 ? QStringLiteral("o definidor") : QStringLiteral("os definidores"), joined(who));
}

int loadArchive(const SqlClient& mysql, const RestoreArchive& archive, const QString& database,
                bool caseInsensitive, const LoadOptions& options) {
    const std::uint64_t packetLimit = serverPacketLimit(mysql);
    ChildProcess child;
    mysql.startScript(child, database);
    // A dump's INSERT statements are about 1 MiB each: a pipe that holds one lets the next statement
    // be read and checked while the server still runs the one before (a larger pipe is only an
    // offer; the system's limit stands).
    ::fcntl(child.inputDescriptor(), F_SETPIPE_SZ, 1024 * 1024);
    ProgressLine progress(QStringLiteral("Restaurando"), archive.entry.size,
                          ProgressLine::WhenNotTerminal::Lines);
    StatementGuard guard(database, caseInsensitive, options.counter);
    guard.setStatementLimit(packetLimit);
    guard.setRewriteDefiners(options.rewriteDefiners);
    guard.setDisableEvents(options.disableEvents);
    std::uint64_t done = 0;
    bool reading = true;
    const GuardSink toClient = [&](const char* data, std::size_t size) {
        if (reading && !feedChild(child, data, size, options.stopBy)) reading = false;
    };
    bool whole = false;
    try {
        whole = inflateEntry(archive.path, [&](const char* data, std::size_t size) {
            if (options.stopBy != nullptr) options.stopBy->checkStop();
            if (seams::guardStatements)
                guard.feed(data, size, toClient);
            else
                toClient(data, size);
            done += size;
            progress.update(done);
            return reading;
        });
        if (whole && seams::guardStatements) guard.finish(toClient);
    } catch (...) {
        // Killed before its input ends, so the statement it was reading never runs.
        child.stop(std::chrono::milliseconds(0));
        progress.finish();
        throw;
    }
    child.closeInput();
    const SpawnResult& result = child.wait();
    progress.finish();
    SqlClient::checkEnd(result);
    if (!whole || !reading) throw Failure(QStringLiteral("O mysql parou de ler o backup antes do fim."));
    return guard.eventsDisabled();
}

}  // namespace tervalo
