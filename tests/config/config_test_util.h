#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "platform/mysql_connection.h"
#include "tests/support/files.h"

namespace tervalo::test {

inline void expectSettings(const ConnectionSettings& actual, const ConnectionSettings& expected) {
    EXPECT_EQ(actual.database, expected.database);
    EXPECT_EQ(actual.host, expected.host);
    EXPECT_EQ(actual.user, expected.user);
    EXPECT_EQ(actual.password, expected.password);
    EXPECT_EQ(actual.port, expected.port);
}

struct CommandResult {
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the server configuration writer with the given arguments, standard input and extra environment.
inline CommandResult runServerCfg(const QStringList& arguments, const QByteArray& input = {},
                                  const QProcessEnvironment& extra = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TERVALO_SERVERCFG), arguments);
    EXPECT_TRUE(p.waitForStarted());
    p.write(input);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(60000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

}  // namespace tervalo::test
