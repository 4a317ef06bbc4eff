#pragma once

#include <optional>

#include <sys/types.h>

#include <QByteArray>
#include <QString>

#include "platform/file_io.h"

namespace tervalo {

class OpenFolder;

// The name a temporary file takes beside its final name `<name>`; six letters or digits of the
// kind mkstemp puts in a name stand for XXXXXX.
enum class TemporaryName {
    Hidden,    // ".<name>.XXXXXX": a listing of the folder does not show it (a ticket)
    Suffixed,  // "<name>.tmp-XXXXXX": never passes for a <name> of its kind (an archive)
};

// What commit() does when something already has the final name.
enum class OnCommit {
    Replace,    // the file takes the name over (an archive made again)
    NoReplace,  // the file is given up and commit() says so (a ticket another process wrote)
};

// The one writer of a file that takes its name only once it is complete: a new file (O_EXCL, never
// through a link, `mode` whatever the umask) beside the final name, written through fd(), that
// commit() flushes and renames onto the final name, then flushes the folder's entry. A file that
// was not committed is removed when the writer goes. Failures throw Failure naming the final path:
// "Não foi possível criar <final>: ..." for the creation, "Não foi possível gravar <final>: ..."
// for everything after.
class TemporaryFile {
public:
    // Beside `name` in `folder`, which must outlive the writer.
    TemporaryFile(const OpenFolder& folder, const QString& name, TemporaryName naming, mode_t mode);
    // Beside the file `finalPath`, its folder reached by path.
    TemporaryFile(const QString& finalPath, TemporaryName naming, mode_t mode);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_.get(); }
    // The temporary file's path, and the final one that failures name.
    QString path() const;
    const QString& finalPath() const { return finalPath_; }

    // Flushes the file, closes it and renames it onto the final name. False only with NoReplace
    // when something has that name: the temporary file is then removed.
    bool commit(OnCommit onCommit);

private:
    void create(TemporaryName naming, mode_t mode);

    int folderFd_;          // the folder's descriptor, or AT_FDCWD when names are paths
    QString folderPath_;    // how path() shows the folder; empty when names are paths
    QByteArray finalName_;  // the final name, relative to folderFd_
    QByteArray temporary_;  // the temporary name, relative to folderFd_
    QString finalPath_;
    UniqueFd fd_;
    bool done_ = false;  // committed, or given up and removed
};

// The final name `name` is a temporary file for, when it has the form `naming` gives: the sweep of
// what a killed run left behind checks that name against the names it makes. nullopt otherwise.
std::optional<QString> leftoverFor(const QString& name, TemporaryName naming);

// Made by root in a folder of another user (`folderOwner`, -1 when unknown), the file or folder
// `fd` is handed over to that user, who can then read it in a run of their own. Best effort: root
// can read it in any case.
void handOverToFolderOwner(int fd, uid_t folderOwner);

}  // namespace tervalo
