#pragma once

#include <QString>

namespace tervalo {

// Writes ZipName as a zip archive whose one entry is the file Files, stored under its bare name.
// The archive is built in a temporary file beside ZipName and renamed onto it only when complete
// and flushed, so an older ZipName stays until then and a failure leaves no partial file.
// Returns true; any failure to read Files or to write the archive throws Failure.
bool Zip(const QString& Files, const QString& ZipName);

}  // namespace tervalo
