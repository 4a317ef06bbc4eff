#include "restore/server_databases.h"

#include "platform/failure.h"
#include "restore/restore_output.h"

namespace tervalo {

QString timestamp(const QDateTime& when) {
    return when.toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

bool sameName(const QString& a, const QString& b, bool caseInsensitive) {
    return a.compare(b, caseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0;
}

bool namesFoldCase(const SqlClient& mysql) {
    const QList<QStringList> rows = mysql.run(QStringLiteral("SELECT @@lower_case_table_names;"));
    return !rows.isEmpty() && rows.first().value(0) != QStringLiteral("0");
}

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

bool OwnDatabase::drop() {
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

}  // namespace tervalo
