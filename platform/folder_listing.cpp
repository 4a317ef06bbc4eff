/*
 * Lists the regular files of a folder and removes a list of files from one, reporting errors as
 * Failure. Each listed entry is checked with fstatat against the open folder, never following a
 * link; removal goes on past failures and reports only the first.
 */
#include "platform/folder_listing.h"

#include <cerrno>
#include <cstring>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>

#include "platform/failure.h"
#include "platform/private_files.h"

namespace tervalo {

namespace {

[[noreturn]] void failListing(const QString& folder, int error) {
    throw Failure(QStringLiteral("Não foi possível listar a pasta ") + folder + QStringLiteral(": ") +
                  systemErrorText(error));
}

}  // namespace

QStringList listRegularFiles(const QString& folder) {
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (dir == nullptr) failListing(folder, errno);
    QStringList names;
    for (;;) {
        // Cleared before each readdir: a null return with errno still 0 is the end of the listing,
        // while any other errno is a read error.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // lstat's view: a link is a link, never the file it points to.
        struct stat st {};
        // An entry that vanished or cannot be looked at is skipped, not a failure of the listing.
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(st.st_mode)) names.append(QFile::decodeName(entry->d_name));
    }
    // Saved before closedir, which may change errno.
    const int error = errno;
    ::closedir(dir);
    if (error != 0) failListing(folder, error);
    return names;
}

QStringList removeFilesLogged(const QString& folder, const QStringList& names, const QString& linePrefix,
                              const std::function<void(const QString& line)>& log) {
    QStringList removed;
    std::optional<Failure> firstFailure;
    for (const QString& name : names) {
        if (log) log(linePrefix + name);
        try {
            removeFile(QDir(folder).filePath(name));
            removed.append(name);
        } catch (const Failure& failure) {
            // Later failures are dropped; the remaining names are still tried.
            if (!firstFailure) firstFailure = failure;
        }
    }
    if (firstFailure) throw *firstFailure;
    return removed;
}

}  // namespace tervalo
