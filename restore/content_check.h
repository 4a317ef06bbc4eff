#pragma once

#include <QString>

#include "dump/archive_manifest.h"
#include "platform/run_system.h"
#include "restore/sql_client.h"

namespace tervalo {

// The drill's check of the rows' content: database dumped again on its server by mysqldump, with
// the nightly run's options, read by the manifest's row counter, and each table's digest compared
// with the manifest's. Says each table whose content differs, and how long the new dump took.
// Where the archive's server or dump client is another version than the drill's, a differing
// digest may be the values' text alone: that is said and the table's count stands. True when no
// table differs, and when the manifest keeps no digest. Throws Failure when mysqldump fails, and
// Interrupted on a stop signal through system (mysqldump stopped).
bool contentMatches(const SqlClient& mysql, const QString& database, const ArchiveManifest* manifest,
                    RunSystem& system);

// Of what `mysqldump --print-defaults` printed (the options this machine's option files give the
// nightly run's mysqldump), those that change how values are written: hex-blob, tz-utc,
// default-character-set and compatible, in any of their spellings (skip-, loose-, "_" for "-").
// The drill's new dump, which reads no option file, is given them so that it writes values as the
// nightly dump did.
QStringList valueShapingOptions(const QByteArray& printedDefaults);

}  // namespace tervalo
