/*
 * Implements the test helpers that reach the database sandbox and the build's folders.
 * databaseSandbox parses the KEY=value file named by TERVALO_DB_ENV afresh on each call.
 * runAdminSql pipes SQL on standard input to the sandbox script's sql command, for the DB_DIR that
 * file names.
 */
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>

namespace tervalo::test {

QMap<QString, QString> databaseSandbox() {
    QMap<QString, QString> values;
    QFile file(QStringLiteral(TERVALO_DB_ENV));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "database sandbox not running: no " << TERVALO_DB_ENV;
        return values;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        // eq > 0 skips lines with no '=' or starting with one; the value keeps all after the first
        // '=', so "A=b=c" maps A to "b=c".
        if (eq > 0) values.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

QString runAdminSql(const QString& sql) {
    QProcess p;
    p.start(QStringLiteral("bash"),
            {QStringLiteral(TERVALO_DB_SANDBOX), QStringLiteral("sql"),
             databaseSandbox().value(QStringLiteral("DB_DIR")), QStringLiteral("-N"), QStringLiteral("-B")});
    p.write(sql.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(60000);
    // A nonzero exit fails the calling test with the client's standard error, but the standard
    // output is returned either way.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString sourceDir() {
    return QStringLiteral(TERVALO_SOURCE_DIR);
}
QString binaryDir() {
    return QStringLiteral(TERVALO_BINARY_DIR);
}

}  // namespace tervalo::test
