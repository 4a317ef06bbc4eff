/*
 * Helpers that check a finished archive from outside the writer. inspectArchive runs a Python
 * script and turns its JSON output into an object, and unzipTest runs `unzip -t`; the remaining
 * helpers set or predict file times and list folders. Each child process is waited for without a
 * time limit. Problems are reported as gtest expectations rather than thrown, so a test keeps
 * going and sees an empty report or a nonzero status.
 */
#include "tests/archive/zip_headers.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include "tests/support/test_env.h"

namespace tervalo::test {

QJsonObject inspectArchive(const QString& archive, const QString& source) {
    QStringList arguments{sourceDir() + QStringLiteral("/tests/archive/check_zip.py"), archive};
    // The source path is passed only when given, so the content comparison in the report is made
    // only on request.
    if (!source.isEmpty()) arguments << source;
    QProcess python;
    python.start(QStringLiteral("python3"), arguments);
    python.waitForFinished(-1);
    // If python3 cannot start, the output is empty and fromJson yields an empty object, so every
    // lookup in the report comes back null and the test's own checks fail.
    const QByteArray output = python.readAllStandardOutput();
    EXPECT_EQ(python.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return QJsonDocument::fromJson(output).object();
}

int unzipTest(const QString& archive) {
    QProcess unzip;
    unzip.setProcessChannelMode(QProcess::MergedChannels);
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), archive});
    unzip.waitForFinished(-1);
    // A crashed unzip counts as -1, so a signal exit is never read as exit code 0.
    const int status = unzip.exitStatus() == QProcess::NormalExit ? unzip.exitCode() : -1;
    if (status != 0) ADD_FAILURE() << "unzip -t: " << unzip.readAll().toStdString();
    return status;
}

QJsonArray expectedDosDateTime(std::time_t when) {
    struct tm local {};
    localtime_r(&when, &local);
    // The DOS date format starts in 1980, so any earlier time is expected to be clamped to its
    // earliest value.
    if (local.tm_year + 1900 < 1980) return {1980, 1, 1, 0, 0, 0};
    // DOS time keeps seconds in two-second units, so they are rounded down to even: for example,
    // 39 becomes 38.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec / 2 * 2};
}

void setModificationTime(const QString& path, std::time_t when) {
    // The access time and the modification time both get the same whole second, with zero
    // nanoseconds.
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0) << path.toStdString();
}

QStringList folderEntries(const QString& folder) {
    // Sorted by name with . and .. left out, so tests can compare whole lists and catch any
    // leftover temporary file.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

}  // namespace tervalo::test
