#pragma once

#include <QMap>
#include <QString>

namespace tervalo::test {

// The database sandbox that the CTest fixture started: DB_HOST, DB_PORT, DB_SOCKET, DB_NAME,
// DB_USER, DB_PASSWORD, DB_DIR. Fails the calling test when the sandbox is not running.
QMap<QString, QString> databaseSandbox();

// Runs SQL as the sandbox's administrator; returns the client's standard output.
QString runAdminSql(const QString& sql);

QString sourceDir();
QString binaryDir();

}  // namespace tervalo::test
