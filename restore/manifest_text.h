#pragma once

#include <QString>

#include "dump/archive_manifest.h"

namespace tervalo {

// The manifest in plain Portuguese lines, for `tervalo-restore --info`; ends with a newline.
QString describeManifest(const ArchiveManifest& manifest);

}  // namespace tervalo
