#pragma once

#include <ctime>

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tervalo::test {

// What Python's zipfile and the entry's local header show of a one-entry archive, as reported
// by check_zip.py; with source, "same_content" says whether the entry holds that file.
QJsonObject inspectArchive(const QString& archive, const QString& source = QString());

// The exit status of `unzip -t` on the archive; its output goes to the test log when it fails.
int unzipTest(const QString& archive);

// The zip date and time [year, month, day, hour, minute, second] that a file last written at
// `when` should get: local time, seconds rounded down to even, nothing before 1980-01-01.
QJsonArray expectedDosDateTime(std::time_t when);

// Sets a file's last-write time, to the second.
void setModificationTime(const QString& path, std::time_t when);

// The names in a folder, sorted, hidden ones included.
QStringList folderEntries(const QString& folder);

}  // namespace tervalo::test
