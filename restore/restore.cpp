#include "restore/restore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <optional>

#include <fcntl.h>
#include <poll.h>

#include <QDateTime>

#include "archive/archive_reader.h"
#include "backup/insert_counter.h"
#include "config/configuration.h"
#include "platform/child_process.h"
#include "platform/failure.h"
#include "platform/progress_line.h"
#include "platform/stop_signals.h"
#include "restore/drill_report.h"
#include "restore/scratch_server.h"
#include "restore/sql_client.h"
#include "restore/statement_guard.h"
#include "restore/undo_archive.h"

namespace tervalo {

namespace {

// The drill's database in its own server.
const QString kDrillDatabase = QStringLiteral("ensaio");

void say(const QString& text) {
    std::fputs((text + u'\n').toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void complain(const QString& text) {
    std::fflush(stdout);
    std::fputs((QStringLiteral("tervalo-restore: ") + text + u'\n').toUtf8().constData(), stderr);
}

QString timestamp(const QDateTime& when) {
    return when.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

// Receives the entry's bytes in order; false stops the reading (the receiver gave up).
using EntrySink = std::function<bool(const char* data, std::size_t size)>;

// Streams the archive's entry into sink, holding its last MiB back until the archive's CRC-32 and
// size have matched, so that a receiver never gets the end of an entry that fails the check (the
// dump's last statements never run). False when the sink gave up; throws as ArchiveReader does.
bool inflateEntry(const QString& archive, const EntrySink& sink) {
    constexpr qsizetype kHeldBack = 1024 * 1024;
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

// Writes every byte to the child's input, waiting for it to read; a stop signal that comes while
// the child is busy (a long statement) ends the wait when stoppable. False when the child no
// longer reads.
bool feedChild(ChildProcess& child, const char* data, std::size_t size, bool stoppable) {
    // A pipe that polls writable takes this much without blocking.
    constexpr std::size_t kStep = 4096;
    while (size > 0) {
        pollfd waits[2] = {{child.inputDescriptor(), POLLOUT, 0}, {stopSignalDescriptor(), POLLIN, 0}};
        const nfds_t count = stoppable && waits[1].fd >= 0 ? 2 : 1;
        if (::poll(waits, count, -1) < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (stoppable) throwIfStopped();
        const std::size_t step = std::min(size, kStep);
        if (!child.writeInput(data, step)) return false;
        data += step;
        size -= step;
    }
    return true;
}

// What the archive holds, as its guard saw it.
struct ArchiveContents {
    QStringList tables;
    bool programObjects = false;
};

// Reads the whole archive through the guard, changing nothing: an archive that is damaged or
// holds a statement a dump never writes is refused before its first statement runs.
ArchiveContents checkArchive(const QString& archive, const QString& database, bool caseInsensitive) {
    StatementGuard guard(database, caseInsensitive);
    const GuardSink nowhere = [](const char*, std::size_t) {};
    inflateEntry(archive, [&](const char* data, std::size_t size) {
        throwIfStopped();
        guard.feed(data, size, nowhere);
        return true;
    });
    guard.finish(nowhere);
    return {guard.tablesCreated(), guard.createsProgramObjects()};
}

// Streams the archive's entry through the guard into mysql on database; counter, when given,
// counts the rows of what the guard reads. A stop signal ends it when stoppable (the client is killed before
// it reads the statement under way to its end).
void load(const SqlClient& mysql, const QString& archive, const ArchiveEntry& entry, const QString& database,
          bool caseInsensitive, InsertCounter* counter, bool stoppable) {
    ChildProcess child;
    mysql.startScript(child, database);
    // A dump's INSERT statements are about 1 MiB each: a pipe that holds one lets the next statement
    // be read and checked while the server still runs the one before (a larger pipe is only an
    // offer; the system's limit stands).
    ::fcntl(child.inputDescriptor(), F_SETPIPE_SZ, 1024 * 1024);
    ProgressLine progress(QStringLiteral("Restaurando"), entry.size, ProgressLine::WhenNotTerminal::Lines);
    StatementGuard guard(database, caseInsensitive, counter);
    std::uint64_t done = 0;
    bool reading = true;
    const GuardSink toClient = [&](const char* data, std::size_t size) {
        if (reading && !feedChild(child, data, size, stoppable)) reading = false;
    };
    bool whole = false;
    try {
        whole = inflateEntry(archive, [&](const char* data, std::size_t size) {
            if (stoppable) throwIfStopped();
            guard.feed(data, size, toClient);
            done += size;
            progress.update(done);
            return reading;
        });
        if (whole) guard.finish(toClient);
    } catch (...) {
        // Killed before its input ends, so the statement it was reading never runs.
        child.signal(SIGKILL);
        child.wait();
        progress.finish();
        throw;
    }
    child.closeInput();
    const SpawnResult& result = child.wait();
    progress.finish();
    SqlClient::checkEnd(result);
    if (!whole || !reading) throw Failure(QStringLiteral("O mysql parou de ler o backup antes do fim."));
}

bool sameName(const QString& a, const QString& b, bool caseInsensitive) {
    return a.compare(b, caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

// How the server compares database and table names: lower_case_table_names other than 0 folds case.
bool namesFoldCase(const SqlClient& mysql) {
    const QList<QStringList> rows = mysql.run(QStringLiteral("SELECT @@lower_case_table_names;"));
    return !rows.isEmpty() && rows.first().value(0) != QStringLiteral("0");
}

// The database as the server spells it, when one of that name exists.
std::optional<QString> existingDatabase(const SqlClient& mysql, const QString& name, bool caseInsensitive) {
    for (const QStringList& row :
         mysql.run(QStringLiteral("SELECT schema_name FROM information_schema.schemata;")))
        if (sameName(row.value(0), name, caseInsensitive)) return row.value(0);
    return std::nullopt;
}

// Drops a database of this run's making on every way out, unless kept.
class OwnDatabase {
public:
    OwnDatabase(const SqlClient& mysql, QString name, QString what)
        : mysql_(mysql), name_(std::move(name)), what_(std::move(what)) {}
    ~OwnDatabase() {
        if (!done_) drop();
    }
    OwnDatabase(const OwnDatabase&) = delete;
    OwnDatabase& operator=(const OwnDatabase&) = delete;

    const QString& name() const { return name_; }
    void keep() { done_ = true; }
    // False, with the reason shown, when the database could not be dropped.
    bool drop() {
        done_ = true;
        try {
            mysql_.run(QStringLiteral("DROP DATABASE IF EXISTS %1;").arg(quoteIdentifier(name_)));
            if (!what_.isEmpty()) say(QStringLiteral("%1 %2 apagado.").arg(what_, quoteIdentifier(name_)));
            return true;
        } catch (const std::exception& e) {
            complain(QStringLiteral("não foi possível apagar o banco %1: %2")
                         .arg(quoteIdentifier(name_), messageOf(e)));
            return false;
        }
    }

private:
    const SqlClient& mysql_;
    QString name_;
    QString what_;
    bool done_ = false;
};

// A name of at most 64 characters: base, cut where needed, then suffix.
QString derivedName(const QString& base, const QString& suffix) {
    return base.left(64 - suffix.size()) + suffix;
}

QString createDatabaseLike(const SqlClient& mysql, const QString& name, const QString& like) {
    QString options = QStringLiteral(" CHARACTER SET utf8mb4");
    if (!like.isEmpty()) {
        const QList<QStringList> rows =
            mysql.run(QStringLiteral("SELECT default_character_set_name, default_collation_name FROM "
                                     "information_schema.schemata WHERE schema_name = %1;")
                          .arg(quoteString(like)));
        if (!rows.isEmpty() && rows.first().size() == 2)
            options = QStringLiteral(" CHARACTER SET %1 COLLATE %2")
                          .arg(quoteIdentifier(rows.first()[0]), quoteIdentifier(rows.first()[1]));
    }
    mysql.run(QStringLiteral("CREATE DATABASE %1%2;").arg(quoteIdentifier(name), options));
    return name;
}

// The drill: the archive restored where nothing else lives, each table counted against the
// archive, then everything dropped.
int drill(const SqlClient& mysql, const QString& archive, const ArchiveEntry& entry, const QString& database,
          bool caseInsensitive, const QString& where) {
    say(QStringLiteral("Ensaio de restauração de %1 (%2, %3 bytes) no banco temporário %4 em %5.")
            .arg(archive, entry.name)
            .arg(entry.size)
            .arg(quoteIdentifier(database), where));
    OwnDatabase scratch(mysql, createDatabaseLike(mysql, database, {}), QStringLiteral("Banco temporário"));
    InsertCounter counter;
    const auto start = std::chrono::steady_clock::now();
    try {
        load(mysql, archive, entry, database, caseInsensitive, &counter, true);
    } catch (const std::exception& e) {
        complain(messageOf(e));
        scratch.drop();
        complain(QStringLiteral("Ensaio de restauração falhou."));
        return kRestoreFailed;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    say(restoreTimeLine(entry.size, took.count()));
    const bool match = compareCounts(mysql, database, counter);
    const bool dropped = scratch.drop();
    if (!match) {
        complain(QStringLiteral("Ensaio de restauração falhou: as contagens de linhas não conferem."));
        return kRestoreFailed;
    }
    say(QStringLiteral("Ensaio de restauração concluído: todas as tabelas conferem."));
    return dropped ? kRestoreSucceeded : kRestoreFailed;
}

int drillInOwnServer(const RestoreRequest& request) {
    const ArchiveEntry entry = ArchiveReader(request.archive).entry();
    std::optional<ScratchServer> server;
    try {
        server.emplace(request.scratchFolder);
    } catch (const ServerProgramsMissing& e) {
        complain(e.message());
        return kRestoreBadUsage;
    }
    SqlServer own{server->connection(), server->socketPath(), true};
    const SqlClient mysql(own);
    const int status = drill(mysql, request.archive, entry, kDrillDatabase, namesFoldCase(mysql),
                             QStringLiteral("servidor próprio do ensaio"));
    server->stop();
    return status;
}

// Everything that a restore onto the configured server works with.
struct Restore {
    const RestoreRequest& request;
    QString program;
    ConnectionSettings settings;
    DumpOptions dumpOptions;
    const SqlClient& mysql;
    bool caseInsensitive = false;
    ArchiveEntry entry;
    QString target;
    bool live = false;
};

// Replaces the target's tables with the staging database's in one RENAME TABLE: the replaced ones go
// to a holding database dropped afterwards. Throws Failure when the server refuses it (nothing moved).
void swapTables(const Restore& r, const QString& staging) {
    const QString stamp = timestamp(QDateTime::currentDateTime());
    const QList<QStringList> incoming = r.mysql.run(
        QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = %1;")
            .arg(quoteString(staging)));
    const QList<QStringList> present = r.mysql.run(
        QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = %1;")
            .arg(quoteString(r.target)));
    OwnDatabase holding(
        r.mysql,
        createDatabaseLike(r.mysql, derivedName(r.target, QStringLiteral("_substituidas_") + stamp),
                           r.target),
        QString());
    QStringList pairs;
    for (const QStringList& in : incoming) {
        const QString table = in.value(0);
        for (const QStringList& old : present) {
            if (sameName(old.value(0), table, r.caseInsensitive))
                pairs << QStringLiteral("%1.%2 TO %3.%2")
                             .arg(quoteIdentifier(r.target), quoteIdentifier(old.value(0)),
                                  quoteIdentifier(holding.name()));
        }
        pairs << QStringLiteral("%1.%2 TO %3.%2")
                     .arg(quoteIdentifier(staging), quoteIdentifier(table), quoteIdentifier(r.target));
    }
    if (pairs.isEmpty()) return;
    throwIfStopped();  // the last moment at which a stop leaves the database as it was
    r.mysql.run(QStringLiteral("RENAME TABLE %1;").arg(pairs.join(QStringLiteral(", "))));
}

// Whether the target can take the archive by a swap of tables: the archive has only tables, and
// the target has no trigger (triggers cannot move between databases), no view, and no foreign key
// that a swap would leave pointing at a replaced table (one with a side outside the archive).
bool swappable(const Restore& r, const ArchiveContents& contents) {
    if (contents.programObjects) return false;
    const QString db = quoteString(r.target);
    const QList<QStringList> objects = r.mysql.run(
        QStringLiteral(
            "SELECT (SELECT COUNT(*) FROM information_schema.triggers WHERE trigger_schema = %1) + "
            "(SELECT COUNT(*) FROM information_schema.views WHERE table_schema = %1);")
            .arg(db));
    if (objects.isEmpty() || objects.first().value(0) != QStringLiteral("0")) return false;
    const auto inArchive = [&](const QString& table) {
        return std::any_of(contents.tables.begin(), contents.tables.end(),
                           [&](const QString& t) { return sameName(t, table, r.caseInsensitive); });
    };
    const QList<QStringList> keys = r.mysql.run(
        QStringLiteral(
            "SELECT constraint_schema, table_name, unique_constraint_schema, referenced_table_name FROM "
            "information_schema.referential_constraints WHERE constraint_schema = %1 OR "
            "unique_constraint_schema = %1;")
            .arg(db));
    for (const QStringList& key : keys) {
        if (key.value(0) != r.target || key.value(2) != r.target) return false;
        if (!inArchive(key.value(1)) || !inArchive(key.value(3))) return false;
    }
    return true;
}

// Puts the undo archive back after a failed restore straight into the target: the tables the archive
// made go, the undo archive's come back. True when the target is as it was.
bool rollBack(const Restore& r, const QStringList& before, const QString& undo) {
    if (undo.isEmpty()) {
        complain(QStringLiteral("O banco %1 está danificado e não há arquivo de desfazer (--no-undo).")
                     .arg(quoteIdentifier(r.target)));
        return false;
    }
    try {
        const QList<QStringList> now = r.mysql.run(
            QStringLiteral(
                "SELECT table_name, table_type FROM information_schema.tables WHERE table_schema = %1;")
                .arg(quoteString(r.target)));
        QString drops = QStringLiteral("SET FOREIGN_KEY_CHECKS=0;\n");
        for (const QStringList& row : now) {
            if (before.contains(row.value(0))) continue;
            drops += QStringLiteral("DROP %1 IF EXISTS %2.%3;\n")
                         .arg(row.value(1) == QStringLiteral("VIEW") ? QStringLiteral("VIEW")
                                                                     : QStringLiteral("TABLE"),
                              quoteIdentifier(r.target), quoteIdentifier(row.value(0)));
        }
        r.mysql.run(drops);
        load(r.mysql, undo, ArchiveReader(undo).entry(), r.target, r.caseInsensitive, nullptr, false);
        say(QStringLiteral("O banco %1 voltou ao estado anterior.").arg(quoteIdentifier(r.target)));
        return true;
    } catch (const std::exception& e) {
        complain(messageOf(e));
        complain(QStringLiteral("O banco %1 está danificado; o arquivo de desfazer %2 o restaura: %3")
                     .arg(quoteIdentifier(r.target), undo,
                          restoreCommand(r.program, r.request.programFolder, r.target, r.live, undo)));
        return false;
    }
}

QStringList objectNames(const Restore& r) {
    QStringList names;
    for (const QStringList& row : r.mysql.run(
             QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = %1;")
                 .arg(quoteString(r.target))))
        names << row.value(0);
    return names;
}

// Into a database that exists: checked whole, kept in an undo archive, then all or nothing.
int restoreOverExisting(Restore& r) {
    say(QStringLiteral("Conferindo o backup antes de alterar %1...").arg(quoteIdentifier(r.target)));
    const ArchiveContents contents = checkArchive(r.request.archive, r.target, r.caseInsensitive);

    QString undo;
    if (r.request.undo) {
        undo = undoArchivePath(r.request.programFolder, r.target, QDateTime::currentDateTime());
        say(QStringLiteral("Gravando o arquivo de desfazer %1...").arg(undo));
        try {
            writeUndoArchive(r.settings, r.target, undo, r.dumpOptions);
        } catch (const Failure& e) {
            complain(QStringLiteral("Não foi possível gravar o arquivo de desfazer de %1: %2")
                         .arg(quoteIdentifier(r.target), e.message()));
            complain(QStringLiteral(
                "Nada foi alterado. Para restaurar sem o arquivo de desfazer (um banco que não se "
                "deixa mais copiar), repita com --no-undo."));
            return kRestoreFailed;
        }
        say(QStringLiteral("Arquivo de desfazer gravado: %1").arg(undo));
        say(QStringLiteral("Para voltar ao estado anterior: %1")
                .arg(restoreCommand(r.program, r.request.programFolder, r.target, r.live, undo)));
    }

    if (swappable(r, contents)) {
        const QString staging =
            derivedName(r.target, QStringLiteral("_restaurando_") + timestamp(QDateTime::currentDateTime()));
        std::optional<OwnDatabase> stage;
        try {
            stage.emplace(r.mysql, createDatabaseLike(r.mysql, staging, r.target), QString());
        } catch (const Failure& e) {
            // No right to create it: the restore goes straight in, with the undo archive as the way back.
            complain(
                QStringLiteral("Não foi possível criar o banco de preparação %1 (%2); a restauração segue "
                               "direto no banco.")
                    .arg(quoteIdentifier(staging), e.message()));
        }
        if (stage) {
            try {
                load(r.mysql, r.request.archive, r.entry, staging, r.caseInsensitive, nullptr, true);
                swapTables(r, staging);
            } catch (const Interrupted&) {
                stage->drop();
                say(QStringLiteral("O banco %1 voltou ao estado anterior.").arg(quoteIdentifier(r.target)));
                throw;
            } catch (const std::exception& e) {
                complain(messageOf(e));
                stage->drop();
                say(QStringLiteral("O banco %1 voltou ao estado anterior.").arg(quoteIdentifier(r.target)));
                complain(QStringLiteral("Restauração falhou."));
                return kRestoreFailed;
            }
            stage->drop();
            say(QStringLiteral("Restauração concluída no banco %1.").arg(quoteIdentifier(r.target)));
            return kRestoreSucceeded;
        }
    }

    const QStringList before = objectNames(r);
    try {
        load(r.mysql, r.request.archive, r.entry, r.target, r.caseInsensitive, nullptr, true);
    } catch (const Interrupted&) {
        rollBack(r, before, undo);
        throw;
    } catch (const std::exception& e) {
        complain(messageOf(e));
        rollBack(r, before, undo);
        complain(QStringLiteral("Restauração falhou."));
        return kRestoreFailed;
    }
    say(QStringLiteral("Restauração concluída no banco %1.").arg(quoteIdentifier(r.target)));
    return kRestoreSucceeded;
}

int restoreIntoNew(Restore& r) {
    OwnDatabase created(r.mysql, createDatabaseLike(r.mysql, r.target, {}),
                        QStringLiteral("Banco incompleto desta restauração"));
    try {
        load(r.mysql, r.request.archive, r.entry, r.target, r.caseInsensitive, nullptr, true);
    } catch (const Interrupted&) {
        throw;  // the database goes with created
    } catch (const std::exception& e) {
        complain(messageOf(e));
        created.drop();
        complain(QStringLiteral("Restauração falhou."));
        return kRestoreFailed;
    }
    created.keep();
    say(QStringLiteral("Restauração concluída no banco %1.").arg(quoteIdentifier(r.target)));
    return kRestoreSucceeded;
}

int restoreOnServer(const RestoreRequest& request, const QString& program) {
    std::optional<QString> password;
    if (request.passwordFrom) {
        try {
            password = readPassword(*request.passwordFrom, request.passwordVariable);
        } catch (const Failure& e) {
            complain(e.message());
            return kRestoreBadUsage;
        }
    }
    Configuration cfg;
    QStringList lines;
    Connection erp;
    loadConfiguration(request.programFolder, cfg, lines, erp);
    ConnectionSettings settings = erp.settings();
    const QString liveName = settings.database;
    if (request.host) settings.host = *request.host;
    if (request.user) settings.user = *request.user;
    if (request.port) settings.port = *request.port;
    if (password) settings.password = *password;
    if (settings.password.contains(QChar(u'\0'))) {
        complain(QStringLiteral("a senha do banco de dados contém um caractere nulo."));
        return kRestoreBadUsage;
    }

    const SqlClient mysql(SqlServer{settings, {}, false});
    const ArchiveEntry entry = ArchiveReader(request.archive).entry();
    const QString where = settings.host + u':' + QString::number(settings.port);
    const bool caseInsensitive = namesFoldCase(mysql);

    if (request.drill) {
        const QString scratch =
            liveName + QStringLiteral("_drill_") + timestamp(QDateTime::currentDateTime());
        if (const auto problem = databaseNameProblem(scratch)) {
            complain(*problem);
            return kRestoreBadUsage;
        }
        return drill(mysql, request.archive, entry, scratch, caseInsensitive, where);
    }

    Restore r{request, program,         settings, DumpOptions{cfg.transacaoUnica, cfg.limiteParadoSegundos},
              mysql,   caseInsensitive, entry,    request.database,
              false};
    r.live = sameName(r.target, liveName, caseInsensitive);
    if (r.live && !request.replaceLive) {
        complain(QStringLiteral("%1 é o banco em uso (o da configuração em %2); para substituí-lo, "
                                "repita com --replace-live.")
                     .arg(quoteIdentifier(r.target), request.programFolder));
        return kRestoreBadUsage;
    }
    const std::optional<QString> existing = existingDatabase(mysql, r.target, caseInsensitive);
    if (existing) r.target = *existing;
    if (r.live) {
        say(QStringLiteral("Substituindo o banco em uso %1 em %2 pelo backup %3 (%4, %5 bytes): as tabelas "
                           "do backup serão apagadas e recriadas com o conteúdo do backup; as demais "
                           "tabelas do banco ficam como estão.")
                .arg(quoteIdentifier(r.target), where, request.archive, entry.name)
                .arg(entry.size));
    } else {
        say(QStringLiteral("Restaurando %1 (%2, %3 bytes) no banco %4 em %5%6.")
                .arg(request.archive, entry.name)
                .arg(entry.size)
                .arg(quoteIdentifier(r.target), where,
                     existing
                         ? QStringLiteral(", que já existe: as tabelas do backup nele serão substituídas")
                         : QStringLiteral(", que será criado")));
    }
    return existing ? restoreOverExisting(r) : restoreIntoNew(r);
}

}  // namespace

int runRestore(const RestoreRequest& request, const QString& program) {
    try {
        if (request.drill && !request.drillOnServer) return drillInOwnServer(request);
        return restoreOnServer(request, program);
    } catch (const Interrupted& stop) {
        complain((request.drill ? QStringLiteral("Ensaio de restauração interrompido pelo sinal %1.")
                                : QStringLiteral("Restauração interrompida pelo sinal %1."))
                     .arg(stop.signal));
        return 128 + stop.signal;
    } catch (const std::exception& e) {
        complain(messageOf(e));
        return kRestoreFailed;
    }
}

}  // namespace tervalo
