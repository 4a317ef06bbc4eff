#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tervalo::test {

// One request as the ticket service stub received it.
struct RecordedRequest {
    QString method;
    QString path;
    QList<QPair<QString, QString>> headers;  // in the order they arrived
    QByteArray body;
    QString tlsVersion;  // as the server's TLS layer names it, e.g. "TLSv1.2"

    // Every value of the header `name` (compared without regard to case), in order.
    QStringList headerValues(const QString& name) const;
};

// The HTTPS ticket service stub (tests/support/ticket_stub.py) in a private folder, running for the
// object's lifetime. Construction fails the calling test when the stub does not come up.
class TicketStub {
public:
    explicit TicketStub(const QString& defaultScenario = QStringLiteral("accepted"));
    ~TicketStub();
    TicketStub(const TicketStub&) = delete;
    TicketStub& operator=(const TicketStub&) = delete;

    bool isRunning() const { return port_ > 0; }
    int port() const { return port_; }
    // The CA that signed the stub's certificate, and one that signed nothing it serves.
    QString caFile() const { return caFile_; }
    QString otherCaFile() const { return otherCaFile_; }
    QString folder() const { return dir_.path(); }
    // https://127.0.0.1:<port> followed by `path`.
    QString url(const QString& path = QStringLiteral("/v1/gravaChamado.php")) const;

    // Answers every later request whose path names no scenario with `name`; several names separated
    // by blanks answer one request each, in turn, and the last one every request after.
    void setScenario(const QString& name);
    // The requests received so far, oldest first.
    QList<RecordedRequest> requests() const;

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString caFile_;
    QString otherCaFile_;
};

}  // namespace tervalo::test
