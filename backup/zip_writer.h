#pragma once

#include <cstdint>
#include <functional>

#include <QString>

#include "backup/parallel_deflate.h"

namespace tervalo {

struct ZipOptions {
    // Bytes of the source read so far and the source's size; called from the thread that called
    // Zip, a few times a second at most.
    std::function<void(std::uint64_t read, std::uint64_t total)> progress;
    // Tests only: changes the compressed pieces before they are written, to show that the
    // read-back refuses a bad stream.
    PieceFilter pieceFilter;
};

// Writes ZipName as a zip archive whose one entry is the file Files, stored under its bare name,
// compressed on every core (deflateThreads()). The archive is built in a temporary file (mode
// 0600) beside ZipName, read back and checked against the bytes read from Files, and renamed onto
// ZipName only when complete, checked and flushed, so an older ZipName stays until then and a
// failure leaves no partial file. Returns true; any failure throws Failure, among them "O arquivo
// compactado não confere com o dump" when the read-back does not give the bytes read.
bool Zip(const QString& Files, const QString& ZipName, const ZipOptions& options = {});

}  // namespace tervalo
