#include "backup/zip_writer.h"

#include <chrono>
#include <cstdint>
#include <optional>

#include <QDir>
#include <QRegularExpression>

#include "backup/archive_reader.h"
#include "backup/parallel_deflate.h"
#include "platform/failure.h"
#include "platform/folder_listing.h"
#include "platform/private_files.h"
#include "platform/zip_container.h"

namespace tervalo {

namespace {

// The progress callback's pace: often enough for a terminal, rarely enough to cost nothing.
constexpr std::chrono::milliseconds kProgressInterval(250);

[[noreturn]] void failChanged() {
    throw Failure(QStringLiteral("O dump mudou durante a compactação"));
}

}  // namespace

bool Zip(const QString& Files, const QString& ZipName, const ZipOptions& options) {
    ZipContainer archive(Files, ZipName);
    const std::uint64_t size = archive.sourceSize();
    archive.openEntry(true);

    auto read = [&](unsigned char* buffer, std::size_t wanted) { return archive.readSource(buffer, wanted); };
    auto write = [&](const unsigned char* data, std::size_t length) { archive.write(data, length); };
    using Clock = std::chrono::steady_clock;
    Clock::time_point lastProgress = Clock::now();
    auto progress = [&](std::uint64_t done) {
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
    const DeflateTotals totals = deflateInPieces(read, write, deflateThreads(), progress, options.pieceFilter,
                                                 options.startThread, singleThread);
    // A dump cut short while it was read (another process truncating it) would be archived
    // without its end, as though complete.
    if (totals.size != size) failChanged();
    if (options.progress) options.progress(totals.size, size);

    archive.closeRawEntry(totals.size, totals.crc);
    archive.finish();

    // Read back with an inflater of its own before the archive takes its name (and the run then
    // deletes the dump): the entry must give back exactly the bytes read from the source.
    try {
        ArchiveReader reader(archive.temporaryPath());
        const ExtractTotals back = reader.extract([](const unsigned char*, std::size_t) {});
        if (back.size != totals.size || back.crc != totals.crc) throw ArchiveDamaged(QString());
    } catch (const ArchiveDamaged&) {
        throw Failure(QStringLiteral("O arquivo compactado não confere com o dump"));
    }

    archive.commit();
    return true;
}

QStringList removeInterruptedArchives(const QString& backupFolder,
                                      const std::function<void(const QString& line)>& log) {
    // The archive name (archiveName) then the temporary suffix of ZipContainer.
    static const QRegularExpression kLeftover(
        QStringLiteral("^.*_-?[0-9]+_[0-9]{8}\\.zip\\.tmp-[A-Za-z0-9]{6}$"));
    QStringList leftovers;
    for (const QString& name : listRegularFiles(backupFolder))
        if (kLeftover.match(name).hasMatch()) leftovers.append(name);
    leftovers.sort();
    return removeFilesLogged(backupFolder, leftovers,
                             QStringLiteral("Removendo arquivo temporário de backup interrompido: "), log);
}

}  // namespace tervalo
