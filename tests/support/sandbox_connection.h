#pragma once

#include <QMap>
#include <QString>

#include "platform/failure.h"
#include "platform/mysql_connection.h"
#include "tests/support/test_env.h"

namespace tervalo::test {

// The connection settings of the database sandbox's test user.
inline ConnectionSettings sandboxSettings() {
    const QMap<QString, QString> db = databaseSandbox();
    return {db.value(QStringLiteral("DB_NAME")), db.value(QStringLiteral("DB_HOST")),
            db.value(QStringLiteral("DB_USER")), db.value(QStringLiteral("DB_PASSWORD")),
            db.value(QStringLiteral("DB_PORT")).toInt()};
}

// Runs a statement; returns the failure's message, or an empty text.
inline QString tryExecute(Connection& erp, const QString& sql) {
    try {
        erp.execute(sql);
    } catch (const Failure& f) {
        return f.message();
    }
    return {};
}

}  // namespace tervalo::test
