/*
 * Queries and shapes the databases a restore works with on a MariaDB/MySQL server through
 * SqlClient, with answers always read as rows of strings. Names of a restore's own databases are a
 * target's name with a staging or holding word and a stamp, capped at 64 characters. Server-side
 * locks named after the target stop two restores of one database at once and show which leftovers
 * belong to a live run. Fingerprints hash each table, view, trigger, routine and event, so two
 * snapshots can be compared object by object.
 */
#include "restore/server_databases.h"

#include <algorithm>

#include <QCryptographicHash>
#include <QRegularExpression>

#include "platform/failure.h"
#include "restore/restore_output.h"

namespace tervalo {

namespace {

// The words between a target's name and the stamp in the names of a restore's own databases.
const QString kStagingWord = QStringLiteral("_restaurando_");
const QString kHoldingWord = QStringLiteral("_substituidas_");
// A stamp is 8 date digits, an underscore and 6 time digits: 15 characters.
constexpr qsizetype kStampSize = 15;  // yyyyMMdd_HHmmss

}  // namespace

QString timestamp(const QDateTime& when) {
    return when.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

bool sameName(const QString& a, const QString& b, bool caseInsensitive) {
    return a.compare(b, caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

bool namesFoldCase(const SqlClient& mysql) {
    const QList<QStringList> rows = mysql.run(QStringLiteral("SELECT @@lower_case_table_names;"));
    // Any value but "0" means the server compares names without case; no answer counts as
    // case-sensitive.
    return !rows.isEmpty() && rows.first().value(0) != QStringLiteral("0");
}

// Returns the server's own spelling of a match, which can differ in case from name when
// caseInsensitive.
std::optional<QString> existingDatabase(const SqlClient& mysql, const QString& name, bool caseInsensitive) {
    for (const QStringList& row :
         mysql.run(QStringLiteral("SELECT schema_name FROM information_schema.schemata;")))
        if (sameName(row.value(0), name, caseInsensitive)) return row.value(0);
    return std::nullopt;
}

QStringList tableNames(const SqlClient& mysql, const QString& database) {
    QStringList names;
    for (const QStringList& row :
         mysql.run(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = %1;")
                       .arg(quoteString(database))))
        names << row.value(0);
    return names;
}

QString describeObject(const DatabaseObject& object) {
    static const std::map<QString, QString> words = {
        {QStringLiteral("TABLE"), QStringLiteral("tabela")},
        {QStringLiteral("VIEW"), QStringLiteral("visão")},
        {QStringLiteral("TRIGGER"), QStringLiteral("gatilho")},
        {QStringLiteral("PROCEDURE"), QStringLiteral("procedimento")},
        {QStringLiteral("FUNCTION"), QStringLiteral("função")},
        {QStringLiteral("EVENT"), QStringLiteral("evento")},
    };
    const auto word = words.find(object.kind);
    // Kinds outside the map keep their raw name, e.g. "SEQUENCE x".
    return (word == words.end() ? object.kind : word->second) + u' ' + quoteIdentifier(object.name);
}

QList<DatabaseObject> databaseObjects(const SqlClient& mysql, const QString& database) {
    const QList<QStringList> rows = mysql.run(
        QStringLiteral(
            "SELECT IF(table_type = 'VIEW', 'VIEW', 'TABLE'), table_name FROM information_schema.tables "
            "WHERE table_schema = %1 UNION ALL "
            "SELECT 'TRIGGER', trigger_name FROM information_schema.triggers WHERE trigger_schema = %1 "
            "UNION ALL SELECT routine_type, routine_name FROM information_schema.routines WHERE "
            "routine_schema = %1 UNION ALL "
            "SELECT 'EVENT', event_name FROM information_schema.events WHERE event_schema = %1;")
            .arg(quoteString(database)));
    QList<DatabaseObject> objects;
    for (const QStringList& row : rows) objects.append({row.value(0), row.value(1)});
    return objects;
}

namespace {

// A row's fields from the first one on, as one hash (a separator no definition holds between them).
QByteArray hashOf(const QStringList& row, qsizetype first) {
    // The 0x1f separator keeps field boundaries in the hash, so ("ab","c") and ("a","bc") hash
    // differently.
    return QCryptographicHash::hash(row.mid(first).join(QChar(0x1f)).toUtf8(), QCryptographicHash::Sha256);
}

// Tables and views by their SHOW CREATE TABLE, tables also by their CHECKSUM TABLE, each answered
// by one row.
void fingerprintTables(const SqlClient& mysql, const QString& database, const QList<DatabaseObject>& objects,
                       DatabaseFingerprint& print) {
    // shown and created stay index-aligned; tables holds only the real tables, in the same order,
    // for the single CHECKSUM TABLE call.
    QList<DatabaseObject> shown;
    QList<QStringList> created;
    QStringList tables;
    for (const DatabaseObject& o : objects) {
        if (o.kind != QStringLiteral("TABLE") && o.kind != QStringLiteral("VIEW")) continue;
        const QString name = quoteIdentifier(database) + u'.' + quoteIdentifier(o.name);
        shown << o;
        created << mysql.run(QStringLiteral("SHOW CREATE TABLE %1;").arg(name));
        if (o.kind == QStringLiteral("TABLE")) tables << name;
    }
    // A database with no tables or views sends no SHOW or CHECKSUM beyond this point.
    if (shown.isEmpty()) return;
    const QList<QStringList> sums =
        tables.isEmpty()
            ? QList<QStringList>()
            : mysql.run(QStringLiteral("CHECKSUM TABLE %1;").arg(tables.join(QStringLiteral(", "))));
    // Each SHOW CREATE TABLE must add exactly one row and the checksum must give one row per
    // table; otherwise the pairing below would hash one object with another's data.
    if (created.size() != shown.size() || sums.size() != tables.size())
        throw Failure(QStringLiteral("O servidor não descreveu todas as tabelas do banco %1")
                          .arg(quoteIdentifier(database)));
    qsizetype sum = 0;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QStringList row = created[i];
        // The checksum is the second field of CHECKSUM TABLE's row; sum advances only on tables,
        // since views have none.
        if (shown[i].kind == QStringLiteral("TABLE")) row << sums[sum++].value(1);
        // Skipping field 0 leaves out the name SHOW CREATE TABLE repeats, keeping the definition
        // and checksum.
        print[shown[i]] = hashOf(row, 1);
    }
}

}  // namespace

DatabaseFingerprint databaseFingerprint(const SqlClient& mysql, const QString& database) {
    DatabaseFingerprint print;
    fingerprintTables(mysql, database, databaseObjects(mysql, database), print);
    // Each row is its object's kind, its name, then what a dump keeps of it.
    const QStringList queries{
        QStringLiteral(
            "SELECT 'TRIGGER', trigger_name, event_manipulation, event_object_table, action_order, "
            "action_statement, action_orientation, action_timing, sql_mode, definer, character_set_client, "
            "collation_connection, database_collation FROM information_schema.triggers WHERE "
            "trigger_schema = %1;"),
        QStringLiteral(
            "SELECT routine_type, routine_name, dtd_identifier, routine_body, routine_definition, "
            "is_deterministic, sql_data_access, security_type, sql_mode, routine_comment, definer, "
            "character_set_client, collation_connection, database_collation, (SELECT "
            "GROUP_CONCAT(CONCAT_WS(' ', parameter_mode, parameter_name, dtd_identifier) ORDER BY "
            "ordinal_position SEPARATOR ', ') FROM information_schema.parameters p WHERE "
            "p.specific_schema = r.routine_schema AND p.specific_name = r.specific_name AND "
            "p.routine_type = r.routine_type AND p.ordinal_position > 0) FROM information_schema.routines r "
            "WHERE routine_schema = %1;"),
        QStringLiteral(
            "SELECT 'EVENT', event_name, definer, time_zone, event_body, event_definition, event_type, "
            "execute_at, interval_value, interval_field, sql_mode, starts, ends, status, on_completion, "
            "event_comment, character_set_client, collation_connection, database_collation FROM "
            "information_schema.events WHERE event_schema = %1;")};
    for (const QString& query : queries) {
        // Keys are kind and name; fields from the third on are hashed, so routines' kind comes
        // from routine_type (PROCEDURE or FUNCTION).
        for (const QStringList& row : mysql.run(query.arg(quoteString(database))))
            print[{row.value(0), row.value(1)}] = hashOf(row, 2);
    }
    return print;
}

QList<DatabaseObject> fingerprintDifferences(const DatabaseFingerprint& before,
                                             const DatabaseFingerprint& after) {
    QList<DatabaseObject> differ;
    // An object listed here is one whose hash changed or that vanished; the next loop adds those
    // only in after. Objects the same in both are left out.
    for (const auto& [object, hash] : before) {
        const auto now = after.find(object);
        if (now == after.end() || now->second != hash) differ << object;
    }
    for (const auto& [object, hash] : after)
        if (!before.contains(object)) differ << object;
    // Sorted so the same differences always come out in one order whichever map was walked first.
    std::sort(differ.begin(), differ.end());
    return differ;
}

QString derivedName(const QString& base, const QString& suffix) {
    // Cuts base, never suffix, so the result fits 64 characters: a 70-character base with a
    // 29-character suffix keeps 35 of its characters.
    return base.left(64 - suffix.size()) + suffix;
}

namespace {

// The database names a GRANT gives for name: name itself (its wildcards escaped), or every name of
// its kind for those a restore derives (`erp\\_ate\\_%`, `erp\\_restaurando\\_%`...).
QString grantPattern(const QString& name) {
    // Example: "erp_ate_7" matches with "erp_ate_", giving `erp\_ate\_%`; "my_db" does not match
    // and gives `my\_db` alone.
    static const QRegularExpression derived(
        QStringLiteral("^(.+(?:%1|%2|_ate_))[0-9_]+$").arg(kStagingWord, kHoldingWord));
    const QRegularExpressionMatch match = derived.match(name);
    QString pattern = match.hasMatch() ? match.captured(1) : name;
    // Backslash is escaped first, so the backslashes added for _ and % are not doubled again.
    pattern.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'_', QStringLiteral("\\_"))
        .replace(u'%', QStringLiteral("\\%"));
    return quoteIdentifier(match.hasMatch() ? pattern + u'%' : pattern);
}

}  // namespace

QString createDatabaseLike(const SqlClient& mysql, const QString& name, const QString& like) {
    QString options = QStringLiteral(" CHARACTER SET utf8mb4");
    if (!like.isEmpty()) {
        const QList<QStringList> rows =
            mysql.run(QStringLiteral("SELECT default_character_set_name, default_collation_name FROM "
                                     "information_schema.schemata WHERE schema_name = %1;")
                          .arg(quoteString(like)));
        // A like database that does not exist leaves the utf8mb4 default in place.
        if (!rows.isEmpty() && rows.first().size() == 2)
            options = QStringLiteral(" CHARACTER SET %1 COLLATE %2")
                          .arg(quoteIdentifier(rows.first()[0]), quoteIdentifier(rows.first()[1]));
    }
    try {
        mysql.run(QStringLiteral("CREATE DATABASE %1%2;").arg(quoteIdentifier(name), options));
    } catch (const Failure& e) {
        const QString refused =
            missingRight(mysql, e, QStringLiteral("criar o banco %1").arg(quoteIdentifier(name)),
                         QStringLiteral("ALL ON %1.*").arg(grantPattern(name)));
        // missingRight gives an empty text when the failure is not a lacking right; the original
        // failure then goes on unchanged.
        if (refused.isEmpty()) throw;
        throw Failure(refused);
    }
    return name;
}

QString restoreLockName(const QString& target) {
    // "_substituidas_" is 14 characters, so 35 of target's are kept: the most a holding name
    // derived with a stamp keeps of it, so a lock name built from a leftover database's prefix
    // matches the one its restore took.
    return QStringLiteral("tervalo-restore-") + target.left(64 - kHoldingWord.size() - kStampSize);
}

HeldLock::HeldLock(const SqlServer& server, const QString& name) : session_(restoreConnection(server)) {
    // A session of its own: the lock lasts as long as it, and is freed with it should this process
    // be killed.
    const QString answer =
        session_.queryValue(QStringLiteral("SELECT GET_LOCK(%1, 0);").arg(quoteString(name)));
    if (answer == QStringLiteral("1")) return;
    if (answer == QStringLiteral("0"))
        throw Failure(QStringLiteral("outra restauração deste banco está em andamento"));
    throw Failure(QStringLiteral("o servidor não deu a trava %1").arg(quoteString(name)));
}

void clearInterruptedRestores(const SqlClient& mysql) {
    // The LIKE below finds candidates; this pattern requires the exact stamp shape and captures
    // the target and which word was used.
    static const QRegularExpression form(
        QStringLiteral("^(.+)(%1|%2)[0-9]{8}_[0-9]{6}$").arg(kStagingWord, kHoldingWord));
    QStringList names;
    QList<QStringList> free;
    for (const QStringList& row : mysql.run(
             QStringLiteral("SELECT schema_name FROM information_schema.schemata WHERE schema_name LIKE "
                            "'%\\_restaurando\\_%' OR schema_name LIKE '%\\_substituidas\\_%';"))) {
        const QRegularExpressionMatch match = form.match(row.value(0));
        if (!match.hasMatch()) continue;
        names << row.value(0);
        // Every lock state is read before anything is dropped; free gets one row per query, in the
        // order of names.
        free << mysql.run(
            QStringLiteral("SELECT IS_FREE_LOCK(%1);").arg(quoteString(restoreLockName(match.captured(1)))));
    }
    for (qsizetype i = 0; i < names.size() && i < free.size(); ++i) {
        // A free lock means no restore of that target is running, so its database is a leftover.
        if (free[i].value(0) != QStringLiteral("1")) continue;  // a restore running now holds it
        const QString name = quoteIdentifier(names[i]);
        // Holding databases keep a target's replaced tables and are only reported, never dropped
        // here.
        if (form.match(names[i]).captured(2) == kHoldingWord) {
            complain(
                QStringLiteral("O banco %1 guarda tabelas substituídas por uma restauração interrompida; "
                               "confira e apague-o quando não for mais preciso.")
                    .arg(name));
            continue;
        }
        // One failed drop is reported and the rest are still tried.
        try {
            mysql.run(QStringLiteral("DROP DATABASE %1;").arg(name));
            say(QStringLiteral("Removido o banco de uma restauração interrompida: %1").arg(name));
        } catch (const std::exception& e) {
            complain(QStringLiteral("não foi possível apagar o banco %1: %2").arg(name, messageOf(e)));
        }
    }
}

bool OwnDatabase::drop() {
    // Set before the attempt, so it holds whether the drop succeeds or not.
    done_ = true;
    try {
        // IF EXISTS makes an already absent database count as dropped, returning true.
        mysql_.run(QStringLiteral("DROP DATABASE IF EXISTS %1;").arg(quoteIdentifier(name_)));
        // An empty what_ drops silently.
        if (!what_.isEmpty()) say(QStringLiteral("%1 %2 apagado.").arg(what_, quoteIdentifier(name_)));
        return true;
    } catch (const std::exception& e) {
        complain(QStringLiteral("não foi possível apagar o banco %1: %2")
                     .arg(quoteIdentifier(name_), messageOf(e)));
        // Failure is reported and answered with false instead of a throw, so a caller can go on
        // cleaning up.
        return false;
    }
}

}  // namespace tervalo
