#pragma once

#include <optional>

#include <QByteArrayView>
#include <QString>

#include "dump/archive_manifest.h"

namespace tervalo {

// How much of a dump's head holds its coordinates: mysqldump --master-data=2 writes them among the
// first few dozen lines, before any table; the GTID comment comes after the data, in the tail.
inline constexpr qsizetype kCoordinatesHead = qsizetype{16} * 1024;
inline constexpr qsizetype kCoordinatesTail = qsizetype{16} * 1024;

// The file and position of one "-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000002',
// MASTER_LOG_POS=995;" line (no line break); nullopt for any other line, or a file name or
// position out of the strict forms (validBinlogFileName, digits only, at least 4).
std::optional<BinlogCoordinates> parseChangeMasterLine(QByteArrayView line);

// The position of one "-- SET GLOBAL gtid_slave_pos='0-1-13';" line; nullopt for any other.
std::optional<QString> parseGtidSlavePosLine(QByteArrayView line);

// The coordinates written by mysqldump --master-data=2 in head (the dump's first bytes), with the
// GTID position from tail (its last bytes) when that holds one. nullopt when head has no
// coordinates line, or more than one that disagree.
std::optional<BinlogCoordinates> dumpBinlogCoordinates(QByteArrayView head, QByteArrayView tail = {});

// The same, read from the dump file at path: kCoordinatesHead bytes from its start and
// kCoordinatesTail from its end. Throws Failure when the file cannot be read.
std::optional<BinlogCoordinates> readDumpBinlogCoordinates(const QString& path);

}  // namespace tervalo
