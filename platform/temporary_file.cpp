#include "platform/temporary_file.h"

#include <cerrno>
#include <random>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "platform/failure.h"
#include "platform/open_folder.h"
#include "platform/private_files.h"

namespace tervalo {

namespace {

// Six characters of the kind mkstemp puts in a temporary name.
QByteArray randomSuffix() {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, int(sizeof kChars) - 2);
    QByteArray suffix;
    for (int i = 0; i < 6; ++i) suffix.append(kChars[pick(generator)]);
    return suffix;
}

// A fresh temporary name beside `finalName`, which may hold a folder part.
QByteArray temporaryNameOf(const QByteArray& finalName, TemporaryName naming) {
    if (naming == TemporaryName::Suffixed) return finalName + QByteArrayLiteral(".tmp-") + randomSuffix();
    const qsizetype slash = finalName.lastIndexOf('/');
    return finalName.left(slash + 1) + '.' + finalName.mid(slash + 1) + '.' + randomSuffix();
}

}  // namespace

TemporaryFile::TemporaryFile(const OpenFolder& folder, const QString& name, TemporaryName naming, mode_t mode)
    : folderFd_(folder.fd()),
      folderPath_(folder.path()),
      finalName_(QFile::encodeName(name)),
      finalPath_(QDir(folder.path()).filePath(name)) {
    create(naming, mode);
}

TemporaryFile::TemporaryFile(const QString& finalPath, TemporaryName naming, mode_t mode)
    : folderFd_(AT_FDCWD), finalName_(QFile::encodeName(finalPath)), finalPath_(finalPath) {
    create(naming, mode);
}

TemporaryFile::~TemporaryFile() {
    if (!done_) ::unlinkat(folderFd_, temporary_.constData(), 0);
}

void TemporaryFile::create(TemporaryName naming, mode_t mode) {
    // A NUL (a company name in ERP.INI may hold one) would cut the name short and write the file
    // under some other name.
    if (finalPath_.contains(QChar(u'\0'))) failCreating(finalPath_, EINVAL);
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = temporaryNameOf(finalName_, naming);
        // O_EXCL|O_NOFOLLOW: never an existing file, never through a link.
        fd_.reset(::openat(folderFd_, temporary_.constData(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd_.valid()) {
            // The umask may have taken bits away, never added them; the mode is set whatever it says.
            ::fchmod(fd_.get(), mode);
            return;
        }
        if (errno != EEXIST) break;
    }
    failCreating(finalPath_, errno);
}

QString TemporaryFile::path() const {
    const QString name = QFile::decodeName(temporary_);
    return folderPath_.isEmpty() ? name : QDir(folderPath_).filePath(name);
}

bool TemporaryFile::commit(OnCommit onCommit) {
    if (::fsync(fd_.get()) != 0) failWriting(finalPath_, errno);
    if (const int error = fd_.close(); error != 0) failWriting(finalPath_, error);
    if (onCommit == OnCommit::Replace) {
        if (::renameat(folderFd_, temporary_.constData(), folderFd_, finalName_.constData()) != 0)
            failWriting(finalPath_, errno);
    } else if (!renameNoReplaceAt(folderFd_, temporary_, folderFd_, finalName_, finalPath_)) {
        ::unlinkat(folderFd_, temporary_.constData(), 0);
        done_ = true;
        return false;
    }
    done_ = true;
    // The rename itself reaches the disk with the folder; the file is complete either way.
    if (folderFd_ == AT_FDCWD)
        syncFolderOf(finalPath_);
    else
        ::fsync(folderFd_);
    return true;
}

std::optional<QString> leftoverFor(const QString& name, TemporaryName naming) {
    static const QRegularExpression kHidden(QStringLiteral("\\A\\.(.+)\\.[A-Za-z0-9]{6}\\z"));
    static const QRegularExpression kSuffixed(QStringLiteral("\\A(.+)\\.tmp-[A-Za-z0-9]{6}\\z"));
    const QRegularExpressionMatch match = (naming == TemporaryName::Hidden ? kHidden : kSuffixed).match(name);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

void handOverToFolderOwner(int fd, uid_t folderOwner) {
    if (::geteuid() != 0 || folderOwner == 0 || folderOwner == uid_t(-1)) return;
    if (::fchown(fd, folderOwner, gid_t(-1)) != 0) {
        // Best effort: root can read it in any case.
    }
}

}  // namespace tervalo
