#pragma once

#include <cstdint>
#include <memory>

#include <QDate>
#include <QDateTime>
#include <QString>

#include "platform/interrupted.h"

namespace tervalo {

// Holds a lock until destroyed.
class FolderLock {
public:
    virtual ~FolderLock() = default;
};

// The clock, the stop signal, the pause, the files the backup run measures, the working directory and the
// uploader's start: the backup run's and the restore's view of the system, so its tests run in
// milliseconds.
class RunSystem {
public:
    virtual ~RunSystem() = default;
    virtual QDate today() = 0;
    // The local date and time.
    virtual QDateTime now() = 0;
    // Blocks without handling events; throws Interrupted when a stop signal comes meanwhile.
    virtual void sleepMs(int milliseconds) = 0;
    // Throws Interrupted when a stop signal was caught.
    virtual void checkStop() = 0;
    // Milliseconds from an arbitrary start that never goes back: for measuring how long something
    // took, whatever happens to the date and time.
    virtual std::int64_t monotonicMs() = 0;
    // An exclusive lock on the folder that leaves no file behind; null when another process
    // holds it. Throws Failure ("Não foi possível travar a pasta ...") when it cannot be taken:
    // never an unlocked run.
    virtual std::unique_ptr<FolderLock> lockFolder(const QString& folder) = 0;
    // Opens an existing file for writing, other processes still free to read and write it; a value
    // below 1 means it was not opened.
    virtual int openShared(const QString& path) = 0;
    virtual void closeHandle(int handle) = 0;
    // The file's size in bytes; throws the "Cannot open file" Failure when it cannot be opened or
    // measured. The file is open only for the measurement.
    virtual qint64 fileSize(const QString& path) = 0;
    // Without a trailing separator.
    virtual QString currentDirectory() = 0;
    // Why the uploader at path must not be started (a file that another user could have
    // planted or changed), in the system's words; empty when it may.
    virtual QString uploaderProblem(const QString& path) = 0;
    // Starts the program file without waiting for it; the outcome is not reported.
    virtual void startUploader(const QString& path) = 0;
};

// The local clock, a real pause, real files, the process's working directory, a real process start.
class PosixRunSystem : public RunSystem {
public:
    QDate today() override;
    QDateTime now() override;
    void sleepMs(int milliseconds) override;
    void checkStop() override;
    std::int64_t monotonicMs() override;
    std::unique_ptr<FolderLock> lockFolder(const QString& folder) override;
    int openShared(const QString& path) override;
    void closeHandle(int handle) override;
    qint64 fileSize(const QString& path) override;
    QString currentDirectory() override;
    QString uploaderProblem(const QString& path) override;
    void startUploader(const QString& path) override;
};

}  // namespace tervalo
