#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "platform/mysql_connection.h"
#include "tests/support/files.h"

namespace tervalo {

// How a failed comparison shows connection settings (the tests' own passwords only).
inline void PrintTo(const ConnectionSettings& s, std::ostream* out) {
    *out << "{database \"" << s.database.toStdString() << "\", host \"" << s.host.toStdString()
         << "\", user \"" << s.user.toStdString() << "\", password \"" << s.password.toStdString()
         << "\", port " << s.port << "}";
}

}  // namespace tervalo

namespace tervalo::test {

// Whole values: a field added to the settings is compared without a word here.
inline void expectSettings(const ConnectionSettings& actual, const ConnectionSettings& expected) {
    EXPECT_EQ(actual, expected);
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
