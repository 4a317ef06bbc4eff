#include "archive/zip_writer.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>

#include <sys/stat.h>
#include <zlib.h>

#include <QDir>
#include <QRegularExpression>

#include "archive/archive_reader.h"
#include "archive/parallel_deflate.h"
#include "archive/zip_container.h"
#include "archive/zip_records.h"
#include "platform/failure.h"
#include "platform/file_io.h"
#include "platform/folder_listing.h"
#include "platform/private_files.h"
#include "platform/temporary_file.h"

namespace tervalo {

namespace {

// The progress callback's pace: often enough for a terminal, rarely enough to cost nothing.
constexpr std::chrono::milliseconds kProgressInterval(250);

[[noreturn]] void failChanged() {
    throw Failure(QStringLiteral("O dump mudou durante a compactação"));
}

// The source file, open for reading; closed on every way out.
class SourceFile {
public:
    explicit SourceFile(const QString& path) : path_(path), fd_(openForReading(path)) {
        if (!fd_.valid() || ::fstat(fd_.get(), &status_) != 0) failReading(path, errno);
    }

    std::uint64_t size() const { return std::uint64_t(status_.st_size); }
    std::time_t modified() const { return status_.st_mtime; }
    // Reads up to size bytes, fewer only at the end of the file.
    std::size_t read(unsigned char* buffer, std::size_t size) {
        const ssize_t n = readFull(fd_.get(), buffer, size);
        if (n < 0) failReading(path_, errno);
        return std::size_t(n);
    }

private:
    QString path_;
    UniqueFd fd_;
    struct stat status_ {};
};

// Reads the archive back with an inflater of its own: the entry must give back exactly the bytes
// read from the source.
void checkReadBack(const QString& archive, const DeflateTotals& expected) {
    try {
        ArchiveReader reader(archive);
        const ExtractTotals back = reader.extract([](const unsigned char*, std::size_t) {});
        if (back.size != expected.size || back.crc != expected.crc) throw ArchiveDamaged(QString());
    } catch (const ArchiveDamaged&) {
        throw Failure(QStringLiteral("O arquivo compactado não confere com o dump"));
    }
}

}  // namespace

bool Zip(const QString& source, const QString& archivePath, const ZipOptions& options) {
    return Zip(source, archivePath, options, DeflateSeams{});
}

bool Zip(const QString& source, const QString& archivePath, const ZipOptions& options,
         const DeflateSeams& seams) {
    SourceFile input(source);
    ZipContainer archive(source, archivePath);
    const std::uint64_t size = input.size();
    // Plain 32-bit fields for the best compatibility; room for 64-bit sizes only when a size could
    // reach 4 GiB, the compressed one included (deflate can grow incompressible data slightly, and
    // joined pieces add a few bytes each, far less than compressBound allows). The source cannot
    // grow past its size: that fails below.
    archive.openEntry(input.modified(), compressBound(uLong(size)) >= zip::kFull32);

    auto read = [&](unsigned char* buffer, std::size_t wanted) {
        const std::size_t got = input.read(buffer, wanted);
        if (options.observeSource && got > 0)
            options.observeSource(reinterpret_cast<const char*>(buffer), got);
        return got;
    };
    auto write = [&](const unsigned char* data, std::size_t length) { archive.write(data, length); };
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastProgress = Clock::now();
    auto progress = [&](std::uint64_t done) {
        if (options.checkStop) options.checkStop();
        // A dump that grows while it is read is not the dump that was checked; stopped at once.
        if (done > size) failChanged();
        if (!options.progress) return;
        const Clock::time_point now = Clock::now();
        if (now - lastProgress < kProgressInterval) return;
        lastProgress = now;
        options.progress(done, size);
    };
    auto singleThread = [&](const QString& why) {
        if (options.notice)
            options.notice(QStringLiteral("Não foi possível iniciar as threads de compactação (") + why +
                           QStringLiteral("); compactando em uma só thread"));
    };
    const int threads = options.threads > 0 ? options.threads : deflateThreads();
    const DeflateTotals totals = deflateInPieces(read, write, threads, progress, singleThread, seams);
    // A dump cut short while it was read (another process truncating it) would be archived
    // without its end, as though complete.
    if (totals.size != size) failChanged();
    if (options.progress) options.progress(totals.size, size);
    if (options.checkStop) options.checkStop();

    archive.finish(totals.size, totals.crc,
                   options.comment ? options.comment(totals.size, totals.crc) : QByteArray());
    // Before the archive takes its name (and the run then deletes the dump).
    checkReadBack(archive.temporaryPath(), totals);
    archive.commit();
    return true;
}

QStringList removeInterruptedArchives(const QString& backupFolder,
                                      const std::function<void(const QString& line)>& log) {
    // The archive name (archiveName), under the temporary name ZipContainer gives it.
    static const QRegularExpression kArchive(QStringLiteral("^.*_-?[0-9]+_[0-9]{8}\\.zip$"));
    QStringList leftovers;
    for (const QString& name : listRegularFiles(backupFolder)) {
        const std::optional<QString> archive = leftoverFor(name, TemporaryName::Suffixed);
        if (archive && kArchive.match(*archive).hasMatch()) leftovers.append(name);
    }
    leftovers.sort();
    return removeFilesLogged(backupFolder, leftovers,
                             QStringLiteral("Removendo arquivo temporário de backup interrompido: "), log);
}

}  // namespace tervalo
