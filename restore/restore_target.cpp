#include "restore/restore_target.h"

#include <algorithm>
#include <optional>

#include <QDateTime>

#include "platform/failure.h"
#include "restore/archive_load.h"
#include "restore/restore_output.h"
#include "restore/server_databases.h"
#include "restore/undo_archive.h"

namespace tervalo {

namespace {

// Replaces the target's tables with the staging database's in one RENAME TABLE: the replaced ones go
// to a holding database dropped afterwards. Throws Failure when the server refuses it (nothing moved).
void swapTables(const RestoreTarget& r, const QString& staging) {
    const QString stamp = timestamp(r.system.now());
    const QStringList incoming = tableNames(r.mysql, staging);
    const QStringList present = tableNames(r.mysql, r.target);
    OwnDatabase holding(
        r.mysql,
        createDatabaseLike(r.mysql, derivedName(r.target, QStringLiteral("_substituidas_") + stamp),
                           r.target),
        QString());
    QStringList pairs;
    for (const QString& table : incoming) {
        for (const QString& old : present) {
            if (sameName(old, table, r.caseInsensitive))
                pairs << QStringLiteral("%1.%2 TO %3.%2")
                             .arg(quoteIdentifier(r.target), quoteIdentifier(old),
                                  quoteIdentifier(holding.name()));
        }
        pairs << QStringLiteral("%1.%2 TO %3.%2")
                     .arg(quoteIdentifier(staging), quoteIdentifier(table), quoteIdentifier(r.target));
    }
    if (pairs.isEmpty()) return;
    r.system.checkStop();  // the last moment at which a stop leaves the database as it was
    r.mysql.run(QStringLiteral("RENAME TABLE %1;").arg(pairs.join(QStringLiteral(", "))));
}

// Whether the archive has a table of that name, compared as the server compares names.
bool inArchive(const RestoreTarget& r, const ArchiveContents& contents, const QString& table) {
    return std::any_of(contents.tables.begin(), contents.tables.end(),
                       [&](const QString& t) { return sameName(t, table, r.caseInsensitive); });
}

// Whether the target can take the archive by a swap of tables: the archive has only tables, and
// the target has no trigger (triggers cannot move between databases), no view, and no foreign key
// that a swap would leave pointing at a replaced table (one with a side outside the archive).
bool swappable(const RestoreTarget& r, const ArchiveContents& contents) {
    if (contents.programObjects) return false;
    const QString db = quoteString(r.target);
    const QList<QStringList> objects = r.mysql.run(
        QStringLiteral(
            "SELECT (SELECT COUNT(*) FROM information_schema.triggers WHERE trigger_schema = %1) + "
            "(SELECT COUNT(*) FROM information_schema.views WHERE table_schema = %1);")
            .arg(db));
    if (objects.isEmpty() || objects.first().value(0) != QStringLiteral("0")) return false;
    const QList<QStringList> keys = r.mysql.run(
        QStringLiteral(
            "SELECT constraint_schema, table_name, unique_constraint_schema, referenced_table_name FROM "
            "information_schema.referential_constraints WHERE constraint_schema = %1 OR "
            "unique_constraint_schema = %1;")
            .arg(db));
    for (const QStringList& key : keys) {
        if (key.value(0) != r.target || key.value(2) != r.target) return false;
        if (!inArchive(r, contents, key.value(1)) || !inArchive(r, contents, key.value(3))) return false;
    }
    return true;
}

// Names the foreign keys of other databases that reference a table the archive replaces (the
// server keeps such a key by name, whatever the new table holds). False, when there are any and
// --ignore-foreign-references was not given: the restore stops before anything changes.
bool outsideKeysAccepted(const RestoreTarget& r, const ArchiveContents& contents) {
    // BINARY: information_schema compares names without regard to case.
    const QList<QStringList> keys = r.mysql.run(
        QStringLiteral("SELECT constraint_schema, table_name, constraint_name, referenced_table_name FROM "
                       "information_schema.referential_constraints WHERE BINARY unique_constraint_schema = "
                       "BINARY %1 AND BINARY constraint_schema <> BINARY %1 ORDER BY 1, 2, 3;")
            .arg(quoteString(r.target)));
    QStringList named;
    for (const QStringList& key : keys) {
        if (!inArchive(r, contents, key.value(3))) continue;
        named << QStringLiteral("A chave estrangeira %1.%2.%3 aponta para %4.%5, que será substituída.")
                     .arg(quoteIdentifier(key.value(0)), quoteIdentifier(key.value(1)),
                          quoteIdentifier(key.value(2)), quoteIdentifier(r.target),
                          quoteIdentifier(key.value(3)));
    }
    if (named.isEmpty()) return true;
    if (!r.into.ignoreForeignReferences) {
        for (const QString& line : named) complain(line);
        complain(
            QStringLiteral("Nada foi alterado. Para restaurar assim mesmo, deixando essas chaves como estão, "
                           "repita com --ignore-foreign-references."));
        return false;
    }
    for (const QString& line : named) say(line);
    say(QStringLiteral("Essas chaves estrangeiras ficam como estão (--ignore-foreign-references)."));
    return true;
}

// Drops what the failed load made: the tables, views, triggers, routines and events that were not
// there before (the undo archive's load drops and creates again those that were).
void dropNewObjects(const RestoreTarget& r, const DatabaseFingerprint& before) {
    r.mysql.run(QStringLiteral("SET FOREIGN_KEY_CHECKS=0;"));
    try {
        for (const DatabaseObject& object : databaseObjects(r.mysql, r.target)) {
            if (before.contains(object)) continue;
            r.mysql.run(QStringLiteral("DROP %1 IF EXISTS %2.%3;")
                            .arg(object.kind, quoteIdentifier(r.target), quoteIdentifier(object.name)));
        }
    } catch (const Failure&) {
        r.mysql.run(QStringLiteral("SET FOREIGN_KEY_CHECKS=1;"));
        throw;
    }
    r.mysql.run(QStringLiteral("SET FOREIGN_KEY_CHECKS=1;"));
}

// Says whether the target is as the fingerprint before the load had it, and when not, what differs.
bool sameAsBefore(const RestoreTarget& r, const DatabaseFingerprint& before, const QString& undo) {
    const QList<DatabaseObject> differ =
        fingerprintDifferences(before, databaseFingerprint(r.mysql, r.target));
    if (differ.isEmpty()) {
        say(QStringLiteral("O banco %1 voltou ao estado anterior.").arg(quoteIdentifier(r.target)));
        return true;
    }
    constexpr qsizetype kNamed = 10;
    QStringList named;
    for (qsizetype i = 0; i < differ.size() && i < kNamed; ++i) named << describeObject(differ[i]);
    if (differ.size() > kNamed) named << QStringLiteral("mais %1 objetos").arg(differ.size() - kNamed);
    complain(QStringLiteral("O banco %1 não voltou exatamente ao estado anterior: difere em %2.")
                 .arg(quoteIdentifier(r.target), named.join(QStringLiteral(", "))));
    complain(QStringLiteral("O arquivo de desfazer %1 guarda o estado anterior: %2")
                 .arg(undo, restoreCommand(r.program, r.request.programFolder, r.target, r.live, undo)));
    return false;
}

// Puts the undo archive back after a failed restore straight into the target: what the archive
// made goes, the undo archive's tables, views, triggers, routines and events come back, and the
// target's fingerprint is compared with the one from before the load. True when they are equal.
bool rollBack(const RestoreTarget& r, const DatabaseFingerprint& before, const QString& undo) {
    if (undo.isEmpty()) {
        complain(QStringLiteral("O banco %1 está danificado e não há arquivo de desfazer (--no-undo).")
                     .arg(quoteIdentifier(r.target)));
        return false;
    }
    try {
        dropNewObjects(r, before);
        // To its end, whatever signal comes: the database is whole again only then.
        loadArchive(r.mysql, openArchive(undo), r.target, r.caseInsensitive, {});
        return sameAsBefore(r, before, undo);
    } catch (const std::exception& e) {
        complain(messageOf(e));
        complain(QStringLiteral("O banco %1 está danificado; o arquivo de desfazer %2 o restaura: %3")
                     .arg(quoteIdentifier(r.target), undo,
                          restoreCommand(r.program, r.request.programFolder, r.target, r.live, undo)));
        return false;
    }
}

// Writes the undo archive when asked: its path, empty for --no-undo, or nothing when it could not
// be written (then nothing has changed, and the reason is shown).
std::optional<QString> keepUndoArchive(const RestoreTarget& r) {
    if (!r.into.undo) return QString();
    const QString undo = undoArchivePath(r.request.programFolder, r.target, r.system.now());
    say(QStringLiteral("Gravando o arquivo de desfazer %1...").arg(undo));
    try {
        writeUndoArchive(r.settings, r.target, undo, r.dumpOptions, r.system);
    } catch (const Failure& e) {
        complain(QStringLiteral("Não foi possível gravar o arquivo de desfazer de %1: %2")
                     .arg(quoteIdentifier(r.target), e.message()));
        complain(
            QStringLiteral("Nada foi alterado. Para restaurar sem o arquivo de desfazer (um banco que não se "
                           "deixa mais copiar), repita com --no-undo."));
        return std::nullopt;
    }
    say(QStringLiteral("Arquivo de desfazer gravado: %1").arg(undo));
    say(QStringLiteral("Para voltar ao estado anterior: %1")
            .arg(restoreCommand(r.program, r.request.programFolder, r.target, r.live, undo)));
    return undo;
}

// A copy's events, created disabled, wait for the user.
void sayEventsDisabled(int events) {
    if (events > 0)
        say(QStringLiteral("Eventos criados desativados nesta cópia: %1 (ative-os com ALTER EVENT ... ENABLE "
                           "quando for a hora).")
                .arg(events));
}

int restored(const RestoreTarget& r) {
    say(QStringLiteral("Restauração concluída no banco %1.").arg(quoteIdentifier(r.target)));
    return kRestoreSucceeded;
}

// Through a staging database whose tables then replace the target's in one swap; nothing when the
// staging database cannot be created (the restore then goes straight in).
std::optional<int> restoreThroughStaging(const RestoreTarget& r) {
    const QString staging =
        derivedName(r.target, QStringLiteral("_restaurando_") + timestamp(r.system.now()));
    // The lock tells a later run's clean-up that these databases are in use (freed, should this
    // process be killed, with its session).
    std::optional<HeldLock> lock;
    std::optional<OwnDatabase> stage;
    try {
        lock.emplace(r.mysql.server(), restoreLockName(r.target));
        stage.emplace(r.mysql, createDatabaseLike(r.mysql, staging, r.target), QString());
    } catch (const Failure& e) {
        // No right to create it: the restore goes straight in, with the undo archive as the way back.
        complain(QStringLiteral("Não foi possível criar o banco de preparação %1 (%2); a restauração segue "
                                "direto no banco.")
                     .arg(quoteIdentifier(staging), e.message()));
        return std::nullopt;
    }
    try {
        sayEventsDisabled(loadArchive(r.mysql, r.archive, staging, r.caseInsensitive, r.load));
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
    return restored(r);
}

// The target's fingerprint before a load straight into it, empty without an undo archive (there
// is no way back to compare then); nothing, with the reason shown, when the server could not
// describe it (nothing has changed then).
std::optional<DatabaseFingerprint> fingerprintBefore(const RestoreTarget& r, const QString& undo) {
    if (undo.isEmpty()) return DatabaseFingerprint();
    try {
        return databaseFingerprint(r.mysql, r.target);
    } catch (const Failure& e) {
        complain(QStringLiteral("Não foi possível descrever o banco %1 antes da restauração: %2")
                     .arg(quoteIdentifier(r.target), e.message()));
        complain(QStringLiteral("Nada foi alterado."));
        return std::nullopt;
    }
}

// Straight into the target; a failure puts the undo archive back.
int restoreInPlace(const RestoreTarget& r, const QString& undo) {
    const std::optional<DatabaseFingerprint> fingerprint = fingerprintBefore(r, undo);
    if (!fingerprint) return kRestoreFailed;
    const DatabaseFingerprint& before = *fingerprint;
    try {
        sayEventsDisabled(loadArchive(r.mysql, r.archive, r.target, r.caseInsensitive, r.load));
    } catch (const Interrupted&) {
        rollBack(r, before, undo);
        throw;
    } catch (const std::exception& e) {
        complain(messageOf(e));
        rollBack(r, before, undo);
        complain(QStringLiteral("Restauração falhou."));
        return kRestoreFailed;
    }
    return restored(r);
}

}  // namespace

int restoreOverExisting(RestoreTarget& r) {
    say(QStringLiteral("Conferindo o backup antes de alterar %1...").arg(quoteIdentifier(r.target)));
    const ArchiveContents contents = checkArchive(r.archive.path, r.target, r.caseInsensitive, r.system);
    if (const QString objects = describeProgramObjects(contents.definers); !objects.isEmpty()) say(objects);
    if (!outsideKeysAccepted(r, contents)) return kRestoreBadUsage;
    const std::optional<QString> undo = keepUndoArchive(r);
    if (!undo) return kRestoreFailed;
    r.undoArchive = *undo;
    if (swappable(r, contents)) {
        if (const std::optional<int> status = restoreThroughStaging(r)) return *status;
    }
    return restoreInPlace(r, *undo);
}

int restoreIntoNew(RestoreTarget& r) {
    OwnDatabase created(r.mysql, createDatabaseLike(r.mysql, r.target, {}),
                        QStringLiteral("Banco incompleto desta restauração"));
    try {
        sayEventsDisabled(loadArchive(r.mysql, r.archive, r.target, r.caseInsensitive, r.load));
    } catch (const Interrupted&) {
        throw;  // the database goes with created
    } catch (const std::exception& e) {
        complain(messageOf(e));
        created.drop();
        complain(QStringLiteral("Restauração falhou."));
        return kRestoreFailed;
    }
    created.keep();
    return restored(r);
}

}  // namespace tervalo
