#pragma once

#include <cstdint>
#include <functional>

#include <QString>
#include <QStringList>

#include "backup/parallel_deflate.h"

namespace tervalo {

struct ZipOptions {
    // Bytes of the source read so far and the source's size; called from the thread that called
    // Zip, a few times a second at most.
    std::function<void(std::uint64_t read, std::uint64_t total)> progress;
    // Tests only: changes the compressed pieces before they are written, to show that the
    // read-back refuses a bad stream.
    PieceFilter pieceFilter;
    // A run-log line from the calling thread: the worker threads could not be started and the
    // compression goes on in the calling thread.
    std::function<void(const QString& line)> notice;
    // Tests only: starts the worker threads in place of std::thread, to show a refused start.
    ThreadStart startThread;
    // Compression threads; 0: one per core.
    int threads = 0;
};

// Writes ZipName as a zip archive whose one entry is the file Files, stored under its bare name,
// compressed on every core (deflateThreads()). The archive is built in a temporary file (mode
// 0600) beside ZipName, read back and checked against the bytes read from Files, and renamed onto
// ZipName only when complete, checked and flushed, so an older ZipName stays until then and a
// failure leaves no partial file. Returns true; any failure throws Failure, among them "O dump
// mudou durante a compactação" when Files gave more or fewer bytes than it held when the
// compression started, and "O arquivo compactado não confere com o dump" when the read-back does
// not give the bytes read.
bool Zip(const QString& Files, const QString& ZipName, const ZipOptions& options = {});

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
