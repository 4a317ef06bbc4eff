#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "platform/file_io.h"

namespace tervalo {

// What reading one small file by name found.
struct SmallFile {
    enum class Status {
        Read,        // `bytes` holds the whole file
        Missing,     // nothing has that name (any more)
        Link,        // a symbolic link: never followed
        NotRegular,  // a FIFO, socket, device or folder: never read
        TooLarge,    // more bytes than the limit
        NoAccess,    // a regular file this user may not open
        Failed,      // any other error, in `error`
    };
    Status status = Status::Failed;
    QByteArray bytes;
    uid_t owner = 0;  // the owner of what stands at the name, when it could be looked at
    int error = 0;
};

// A folder held by its descriptor: every name is looked up in the folder that was opened, so a
// symbolic link put in its place, or in place of one of its entries, is never followed.
class OpenFolder {
public:
    OpenFolder() = default;

    // Opens `path` when it is a real folder; an invalid folder otherwise, with errno set (ELOOP or
    // ENOTDIR when a link or something else stands there, ENOENT when nothing does).
    static OpenFolder open(const QString& path);

    enum class IfMissing { Make, Leave };
    // Opens the folder `path`, whose last level is never reached through a link: anything else at
    // that name (a link, a file, a FIFO) is first moved aside, never followed, to
    // "<path>.ilegivel" or the first free "<path>.ilegivel.N", which `movedAside` is told. A missing
    // folder is made (0700, missing folders above it as the run makes them), by root for the owner
    // of the folder above, or with Leave gives an invalid folder. Throws Failure otherwise ("Cannot
    // open file ..." when it cannot be opened).
    static OpenFolder openOrCreate(const QString& path, IfMissing ifMissing,
                                   const std::function<void(const QString& aside)>& movedAside);

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    const QString& path() const { return path_; }
    // The folder's owner; -1 when it cannot be looked at.
    uid_t owner() const;

    // Whether an entry of `entryOwner` may be read as this system's own: this user, root or the
    // folder's owner wrote it.
    bool trusts(uid_t entryOwner) const;

    // The names of the entries but "." and ".."; nullopt with errno set when they cannot be listed.
    std::optional<QStringList> names() const;

    // The regular file `name`, when it has at most `limit` bytes. It is looked at without following a
    // link, then opened with O_NOFOLLOW|O_NONBLOCK and checked again with fstat, so that neither a
    // FIFO nor a device swapped in meanwhile can block the read or feed it without end.
    SmallFile readSmallFile(const QString& name, qint64 limit) const;

    // Writes `bytes` to a new file `name` (mode 0600) through a TemporaryFile of hidden name
    // (".<name>.XXXXXX"), flushed, then renamed onto `name` only when nothing has that name: false
    // (and no file left behind) when something has. Throws Failure on any other error. Made by root,
    // the file belongs to the folder's owner, who can then read it in a run of their own.
    bool writeNewFile(const QString& name, const QByteArray& bytes) const;

    // Moves the entry `name` (a link itself, never its target) to `toName` in `to`, unless something
    // has that name there: false when it does. Throws Failure otherwise.
    bool moveNoReplace(const QString& name, const OpenFolder& to, const QString& toName) const;

    // Removes the entry (a link itself); an entry already gone is no failure. Throws Failure.
    void remove(const QString& name) const;

    // The sub-folder `name`, made (0700) when it is missing, by root for the folder's owner; throws
    // Failure when it cannot be made or something other than a real folder stands there.
    OpenFolder makeChild(const QString& name) const;

private:
    OpenFolder(UniqueFd fd, QString path) : fd_(std::move(fd)), path_(std::move(path)) {}
    QString pathOf(const QString& name) const;

    UniqueFd fd_;
    QString path_;
};

}  // namespace tervalo
