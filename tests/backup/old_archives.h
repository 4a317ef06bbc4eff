#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include "archive/archive_reader.h"
#include "archive/zip_writer.h"
#include "backup/dump_archive.h"
#include "dump/archive_manifest.h"
#include "tests/support/files.h"

namespace tervalo::test {

// A dump of about 20 KB whose compressed form is long enough for a flipped byte to land inside it.
inline QByteArray variedDump(int seed) {
    QByteArray text("-- MariaDB dump 10.19\nINSERT INTO `notas` VALUES ");
    std::uint32_t x = 2463534242u + std::uint32_t(seed);
    for (int i = 0; i < 1500; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        text += (i > 0 ? ",(" : "(") + QByteArray::number(i) + ",'" + QByteArray::number(x, 36) + "')";
    }
    return text + ";\n-- Dump completed on 2024-03-15 10:00:00\n";
}

enum class Manifest { With, Without };

// Writes an archive of the program's kind at path, as a nightly run would (with its manifest) or as
// an earlier version did (without one).
inline void writeOldArchive(const QString& path, Manifest manifest, int seed = 0) {
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString dump = work.path() + QStringLiteral("/backup.sql");
    writeBytes(dump, variedDump(seed));
    ZipOptions options;
    options.threads = 1;
    if (manifest == Manifest::Without) {
        Zip(dump, path, options);
        return;
    }
    ArchiveManifest written = beginManifest();
    written.database = QStringLiteral("erp");
    written.serverVersion = QStringLiteral("10.11.6-MariaDB-0+deb12u1-log");
    archiveWithManifest(dump, path, options, written);
}

// Flips one byte in the middle of the archive's compressed data, as a failing disk would.
inline void flipDataByte(const QString& path) {
    const ArchiveEntry entry = ArchiveReader(path).entry();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const auto at = qint64(entry.dataOffset) + qint64(entry.compressedSize / 2);
    ASSERT_TRUE(file.seek(at));
    QByteArray byte = file.read(1);
    byte[0] = char(byte[0] ^ 0x10);
    ASSERT_TRUE(file.seek(at));
    ASSERT_EQ(file.write(byte), 1);
}

}  // namespace tervalo::test
