#pragma once

#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include "platform/mysql_connection.h"
#include "restore/sql_client.h"

namespace tervalo {

// "yyyyMMdd_HHmmss": the stamp in the names of the databases a restore makes.
QString timestamp(const QDateTime& when);

// Whether a and b name the same database or table on a server that folds case or not.
bool sameName(const QString& a, const QString& b, bool caseInsensitive);

// How the server compares database and table names: lower_case_table_names other than 0 folds case.
bool namesFoldCase(const SqlClient& mysql);

// The database as the server spells it, when one of that name exists.
std::optional<QString> existingDatabase(const SqlClient& mysql, const QString& name, bool caseInsensitive);

// The names of database's tables and views, as the server spells them.
QStringList tableNames(const SqlClient& mysql, const QString& database);

// One of a database's objects: its kind as SQL names it (TABLE, VIEW, TRIGGER, PROCEDURE, FUNCTION
// or EVENT) and its name as the server spells it.
struct DatabaseObject {
    QString kind;
    QString name;
    bool operator<(const DatabaseObject& o) const { return std::tie(kind, name) < std::tie(o.kind, o.name); }
    bool operator==(const DatabaseObject& o) const = default;
};

// The object as the restore's messages name it: "tabela `itens`", "procedimento `soma`".
QString describeObject(const DatabaseObject& object);

// Every table, view, trigger, routine and event of database, from information_schema.
QList<DatabaseObject> databaseObjects(const SqlClient& mysql, const QString& database);

// A hash of each object of a database: a table's definition (SHOW CREATE TABLE) with its rows' CHECKSUM
// TABLE, a view's definition, a trigger's, routine's or event's body with what else a dump keeps of
// it (information_schema; never the moments it was created, changed or last run). Equal
// fingerprints are the same database for all a restore can tell; no row is copied.
using DatabaseFingerprint = std::map<DatabaseObject, QByteArray>;
DatabaseFingerprint databaseFingerprint(const SqlClient& mysql, const QString& database);

// The objects that differ between before and after, that went or that came, by kind and name.
// Empty when the fingerprints are equal.
QList<DatabaseObject> fingerprintDifferences(const DatabaseFingerprint& before,
                                             const DatabaseFingerprint& after);

// A name of at most 64 characters: base, cut where needed, then suffix.
QString derivedName(const QString& base, const QString& suffix);

// Creates database name with like's character set and collation (utf8mb4 when like is empty or
// unknown); returns name. Throws Failure; a refused right is said with the GRANT that gives it (on
// every database of the name's kind, for the names a restore derives).
QString createDatabaseLike(const SqlClient& mysql, const QString& name, const QString& like);

// The named lock that a restore holds while its staging and holding databases exist:
// "tervalo-restore-" and target as both databases' names keep it (cut to fit the longer suffix).
QString restoreLockName(const QString& target);

// A named lock (GET_LOCK) held in a session of its own until this object goes away. Should this
// process die, the session ends with it and the server frees the lock.
class HeldLock {
public:
    // Throws Failure when another session holds the lock or the client does not take it.
    HeldLock(const SqlServer& server, const QString& name);

private:
    Connection session_;
};

// The databases that killed restores left on the server, among those the user sees: a staging
// database whose lock is free is dropped ("Removido o banco de uma restauração interrompida: X");
// a holding database, which may keep the only copy of tables that were live, is only named. Those
// of a restore running now are left alone. Throws Failure when the server cannot list them.
void clearInterruptedRestores(const SqlClient& mysql);

// Drops a database of this run's making on every way out, unless kept.
class OwnDatabase {
public:
    // what, when not empty, names the database in the line that says it was dropped.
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
    bool drop();

private:
    const SqlClient& mysql_;
    QString name_;
    QString what_;
    bool done_ = false;
};

}  // namespace tervalo
