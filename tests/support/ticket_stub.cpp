/*
 * Runs a Python HTTPS ticket stub as a child process and talks to it only through files in a
 * private temporary folder. The constructor starts the script, waits for stub.json and reads the
 * CA paths and port from it. setScenario rewrites the scenario file the stub reads, and requests()
 * parses the stub's requests.jsonl log, one JSON object per line.
 */
#include "tests/support/ticket_stub.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

namespace tervalo::test {

// Names compare case-insensitively, and every matching header adds its value in recorded order, so
// a repeated header yields several values.
QStringList RecordedRequest::headerValues(const QString& name) const {
    QStringList values;
    for (const auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) values.append(header.second);
    }
    return values;
}

TicketStub::TicketStub(const QString& defaultScenario) {
    if (!dir_.isValid()) {
        ADD_FAILURE() << "ticket stub: no temporary folder";
        return;
    }
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.start(QStringLiteral("python3"),
                   {QStringLiteral(TERVALO_SOURCE_DIR "/tests/support/ticket_stub.py"),
                    QStringLiteral("--dir"), dir_.path(), QStringLiteral("--scenario"), defaultScenario});
    if (!process_.waitForStarted(30000)) {
        ADD_FAILURE() << "ticket stub: python3 did not start: " << process_.errorString().toStdString();
        return;
    }
    // The stub writes stub.json in one piece once it listens.
    QFile info(dir_.filePath(QStringLiteral("stub.json")));
    // Polls every 20 ms for up to 60 s and gives up early once the process has exited, so a stub
    // that crashes fails the test quickly.
    const QDeadlineTimer deadline(60000);
    while (!info.exists()) {
        if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) {
            ADD_FAILURE() << "ticket stub did not come up";
            return;
        }
        QThread::msleep(20);
    }
    if (!info.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "ticket stub: cannot read stub.json";
        return;
    }
    // JSON that does not parse gives an empty object, leaving the paths empty and port_ at 0.
    const QJsonObject values = QJsonDocument::fromJson(info.readAll()).object();
    caFile_ = values.value(QStringLiteral("ca")).toString();
    otherCaFile_ = values.value(QStringLiteral("other_ca")).toString();
    port_ = values.value(QStringLiteral("port")).toInt();
}

TicketStub::~TicketStub() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    // If the stub has not exited within 10 s of terminate, it is killed.
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

QString TicketStub::url(const QString& path) const {
    return QStringLiteral("https://127.0.0.1:%1").arg(port_) + path;
}

void TicketStub::setScenario(const QString& name) {
    QFile control(dir_.filePath(QStringLiteral("scenario")));
    // Truncate, so a shorter name leaves no tail of a longer earlier one.
    if (!control.open(QIODevice::WriteOnly | QIODevice::Truncate) || control.write(name.toUtf8()) < 0) {
        ADD_FAILURE() << "ticket stub: cannot write the scenario file";
    }
}

QList<RecordedRequest> TicketStub::requests() const {
    QList<RecordedRequest> requests;
    QFile log(dir_.filePath(QStringLiteral("requests.jsonl")));
    // Before the first request the log may not exist, which gives an empty list.
    if (!log.open(QIODevice::ReadOnly)) return requests;
    for (const QByteArray& line : log.readAll().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        RecordedRequest request;
        request.method = entry.value(QStringLiteral("method")).toString();
        request.path = entry.value(QStringLiteral("path")).toString();
        for (const QJsonValue& header : entry.value(QStringLiteral("headers")).toArray()) {
            const QJsonArray pair = header.toArray();
            request.headers.append({pair.at(0).toString(), pair.at(1).toString()});
        }
        // The body is kept as base64 in the log so that any bytes survive the JSON.
        request.body =
            QByteArray::fromBase64(entry.value(QStringLiteral("body_base64")).toString().toLatin1());
        request.tlsVersion = entry.value(QStringLiteral("tls_version")).toString();
        requests.append(request);
    }
    return requests;
}

}  // namespace tervalo::test
