/*
 * Writes the archive that a restore can be rolled back with. writeUndoArchive opens a connection
 * to the database, dumps it with program objects included to a plain .sql file beside the archive,
 * then zips that file together with the same manifest a nightly archive carries. The plain dump is
 * removed whether or not this succeeds. undoArchivePath names the archive, archiveDumpFile
 * compresses with progress and stop checks, and restoreCommand builds the shell command that loads
 * an archive back.
 */
#include "restore/undo_archive.h"

#include <QFileInfo>

#include "archive/zip_writer.h"
#include "backup/dump_archive.h"
#include "platform/failure.h"
#include "platform/private_files.h"
#include "platform/progress_line.h"
#include "platform/run_system.h"

namespace tervalo {

namespace {

QString shellQuoted(const QString& text) {
    QString quoted = text;
    // Each quote becomes '\'' (close, escaped quote, reopen), so it's comes out as 'it'\''s' and
    // the shell reads it as one word.
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// Removes the plain dump however the undo archive ends.
class DumpFileGuard {
public:
    explicit DumpFileGuard(QString path) : path_(std::move(path)) {}
    // Errors are swallowed because a destructor that throws while another exception unwinds would
    // end the program.
    ~DumpFileGuard() {
        try {
            removeFile(path_);
        } catch (...) {
        }
    }
    DumpFileGuard(const DumpFileGuard&) = delete;
    DumpFileGuard& operator=(const DumpFileGuard&) = delete;

private:
    QString path_;
};

}  // namespace

QString undoArchivePath(const QString& programFolder, const QString& database, const QDateTime& when) {
    QString name;
    // Every character other than a letter, digit, '_' or '-' becomes '_', so "erp.db" gives
    // "erp_db".
    for (const QChar c : database) name += c.isLetterOrNumber() || c == u'_' || c == u'-' ? c : QChar(u'_');
    return programFolder + QStringLiteral("backup/") + name + QStringLiteral("_antes_da_restauracao_") +
           when.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".zip");
}

void writeUndoArchive(const ConnectionSettings& settings, const QString& database, const QString& path,
                      const DumpOptions& options, RunSystem& system) {
    const QString folder = QFileInfo(path).absolutePath();
    makePrivateFolder(folder);
    // Drops the last four characters, assuming an extension such as ".zip": "x.zip" gives "x.sql".
    const QString dumpFile = path.left(path.size() - 4) + QStringLiteral(".sql");
    // Created before the dump runs, so a throw from dumpChecked or from archiving still removes
    // the file.
    DumpFileGuard removeDump(dumpFile);

    ConnectionSettings source = settings;
    source.database = database;
    Connection erp(source);
    erp.open();  // also learns the socket that the dump then takes
    // The same manifest as a nightly archive's, so that --info and a drill read it alike.
    ArchiveManifest manifest = beginManifest();
    manifest.database = database;
    // The version is optional: if the query fails, the manifest keeps what beginManifest set.
    try {
        manifest.serverVersion = erp.queryValue(QStringLiteral("SELECT VERSION()"));
    } catch (const Failure&) {
    }
    DumpOptions everything = options;
    everything.programObjects = true;  // a roll-back puts back what the archive's load replaced
    MysqldumpRunner runner(erp, system);
    dumpChecked(runner, dumpFile, everything, manifest);
    erp.close();

    archiveDumpFile(dumpFile, path, system, &manifest);
}

void archiveDumpFile(const QString& dumpFile, const QString& archive, RunSystem& system,
                     ArchiveManifest* manifest) {
    ProgressLine progress(QStringLiteral("Compactando"), std::uint64_t(QFileInfo(dumpFile).size()),
                          ProgressLine::WhenNotTerminal::Silent);
    ZipOptions zip;
    // The total is ignored because ProgressLine was already given the file size.
    zip.progress = [&](std::uint64_t read, std::uint64_t) { progress.update(read); };
    zip.checkStop = [&system] { system.checkStop(); };
    if (manifest != nullptr) {
        archiveWithManifest(dumpFile, archive, zip, *manifest);
    } else {
        Zip(dumpFile, archive, zip);
    }
    progress.finish();
}

QString restoreCommand(const QString& program, const QString& programFolder, const QString& database,
                       bool live, const QString& archive) {
    QString command = shellQuoted(program) + QStringLiteral(" --program-folder ") +
                      shellQuoted(programFolder) + QStringLiteral(" --database ") + shellQuoted(database);
    if (live) command += QStringLiteral(" --replace-live");
    return command + u' ' + shellQuoted(archive);
}

}  // namespace tervalo
