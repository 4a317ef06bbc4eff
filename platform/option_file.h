#pragma once

#include <QByteArray>
#include <QString>

namespace tervalo {

// The text of a client option file that holds password, quoted and escaped so that MariaDB's
// option-file reader gives it back unchanged (blanks, quotes, backslashes and '#' included).
QByteArray clientOptionFileText(const QString& password);

// A client option file in a folder of its own that only this user can enter (0700, file 0600);
// both are removed when this goes out of scope, whichever way the client ended.
class PrivateOptionFile {
public:
    explicit PrivateOptionFile(const QByteArray& content);
    ~PrivateOptionFile();
    PrivateOptionFile(const PrivateOptionFile&) = delete;
    PrivateOptionFile& operator=(const PrivateOptionFile&) = delete;

    bool ok() const { return ok_; }
    QString path() const;
    // Why it could not be written, in the system's wording.
    const QString& error() const { return error_; }

private:
    QByteArray folder_;
    QByteArray file_;
    QString error_;
    bool ok_ = false;
};

}  // namespace tervalo
