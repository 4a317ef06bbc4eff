#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "archive/parallel_deflate.h"

namespace tervalo {

struct ZipOptions {
    // Bytes of the source read so far and the source's size; called from the thread that called
    // Zip, a few times a second at most.
    std::function<void(std::uint64_t read, std::uint64_t total)> progress;
    // A run-log line from the calling thread: the worker threads could not be started and the
    // compression goes on in the calling thread.
    std::function<void(const QString& line)> notice;
    // The threads that compress; 0: deflateThreads().
    int threads = 0;
    // Called from the calling thread between pieces and once the stream is complete; throws
    // (Interrupted) to stop, and the temporary archive is then removed. Empty: never stops.
    std::function<void()> checkStop;
    // Every block of the source's bytes as it is read, in order, on the calling thread: a reader
    // of the dump (a row counter) fed by the same read as the compression.
    std::function<void(const char* data, std::size_t size)> observeSource;
    // The archive's comment, asked for once the entry's data is written, with the size and CRC-32
    // of the bytes read; at most 65535 bytes (more fails the archive). Empty: no comment.
    std::function<QByteArray(std::uint64_t size, std::uint32_t crc)> comment;
};

// Writes archivePath as a zip archive whose one entry is the file source, stored under its bare
// name, compressed on options.threads threads. The archive is built in a temporary file (mode
// 0600) beside archivePath, read back and checked against the bytes read from source, and renamed
// onto archivePath only when complete, checked and flushed, so an older archivePath stays until
// then and a failure leaves no partial file. Returns true; any failure throws Failure, among them
// "O dump mudou durante a compactação" when source gave more or fewer bytes than it held when the
// compression started, and "O arquivo compactado não confere com o dump" when the read-back does
// not give the bytes read.
bool Zip(const QString& source, const QString& archivePath, const ZipOptions& options = {});
// The same, with the compression's seams for tests (parallel_deflate.h).
bool Zip(const QString& source, const QString& archivePath, const ZipOptions& options,
         const DeflateSeams& seams);

// Removes the temporary archives that a run stopped while compressing left in `backupFolder`
// (SIGKILL, a power cut): the regular files named as Zip names them for an archive of this
// program ("<name>_<code>_<yyyymmdd>.zip.tmp-" and six letters or digits), each after the run-log
// line "Removendo arquivo temporário de backup interrompido: " and its name. Only for a caller
// that holds the program folder's lock: a running Zip's own file has that shape too. Returns the
// names removed; throws Failure when the folder cannot be listed or a file cannot be removed
// (after trying every one).
QStringList removeInterruptedArchives(const QString& backupFolder,
                                      const std::function<void(const QString& line)>& log);

}  // namespace tervalo
