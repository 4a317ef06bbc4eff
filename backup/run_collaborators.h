#pragma once

#include "backup/backup_run.h"

namespace tervalo {

class Connection;
class Query;

// The run's statements go through the auxiliary query `qaux`.
class QueryRunner : public RunQuery {
public:
    explicit QueryRunner(Query& qaux) : qaux_(qaux) {}
    void execute(const QString& sql) override;

private:
    Query& qaux_;
};

// Dumps with the real mysqldump, using the connection's settings as they are at dump time.
class MysqldumpRunner : public DumpRunner {
public:
    explicit MysqldumpRunner(const Connection& erp) : erp_(erp) {}
    SpawnResult runDump(const QString& programFolder) override;

private:
    const Connection& erp_;
};

// The local clock, a real pause, the process's working directory and a real process start.
class PosixRunSystem : public RunSystem {
public:
    QDate today() override;
    void sleepMs(int milliseconds) override;
    int openShared(const QString& path) override;
    void closeHandle(int handle) override;
    QString currentDirectory() override;
    void startUploader(const QString& path) override;
};

}  // namespace tervalo
