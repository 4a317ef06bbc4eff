/*
 * Checks that ArchiveReader::comment returns the comment from a zip archive's end record. It runs
 * on archives written by Python's zipfile: one without a comment, one whose comment holds a bogus
 * end record, and one carrying a manifest, which `unzip -z` must also show. It then rewrites the
 * manifest archive's comment length or contents, and each altered file must raise ArchiveDamaged.
 * A missing file must raise Failure.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

#include "archive/archive_reader.h"
#include "tests/support/files.h"

using namespace tervalo;
using namespace tervalo::test;

TEST(ArchiveComment, ReadFromTheEndRecord) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Written by another zip writer (Python's), with and without a comment; a comment that holds an
    // end record of its own whose comment length reaches to the end; and the manifest, as `unzip -z`
    // shows it.
    const QString script = QStringLiteral(
        "import sys, zipfile\n"
        "def make(name, comment):\n"
        "    with zipfile.ZipFile(name, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "        z.writestr('backup.sql', b'-- dump\\n' * 1000)\n"
        "        z.comment = comment\n"
        "make(sys.argv[1] + '/plain.zip', b'')\n"
        "make(sys.argv[1] + '/forged.zip', b'abc PK\\x05\\x06' + bytes(16) + b'\\x04\\x00' + b' xyz')\n"
        "make(sys.argv[1] + '/manifest.zip', open(sys.argv[1] + '/manifest.json', 'rb').read())\n");
    const QByteArray manifest =
        QStringLiteral("{\"format\":1,\"database\":\"erp_são\",\"tables\":[]}").toUtf8();
    writeBytes(dir.filePath(QStringLiteral("manifest.json")), manifest);
    QProcess python;
    // Needs python3 on PATH; the script writes its archives into the temporary folder given as its
    // argument.
    python.start(QStringLiteral("python3"), {QStringLiteral("-c"), script, dir.path()});
    ASSERT_TRUE(python.waitForFinished(60000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

    EXPECT_EQ(ArchiveReader(dir.filePath(QStringLiteral("plain.zip"))).comment(), QByteArray());
    // The embedded record's length field of 4 covers " xyz", exactly to the end of the file, so
    // the reader must use the outer record and return the whole 30-byte comment.
    EXPECT_EQ(ArchiveReader(dir.filePath(QStringLiteral("forged.zip"))).comment(),
              QByteArray("abc PK\x05\x06", 8) + QByteArray(16, '\0') + QByteArray("\x04\0 xyz", 6));
    const QString withManifest = dir.filePath(QStringLiteral("manifest.zip"));
    EXPECT_EQ(ArchiveReader(withManifest).comment(), manifest);

    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-z"), withManifest});
    ASSERT_TRUE(unzip.waitForFinished(60000));
    // `unzip` must be on PATH; it confirms another reader sees the same comment.
    EXPECT_TRUE(unzip.readAllStandardOutput().contains(manifest));

    // A comment length that does not reach exactly to the end of the file, and files that are no
    // archive, are refused.
    const QByteArray zip = readBytes(withManifest);
    // The 2-byte comment length sits just before the comment, which runs to the end of the file:
    // for an N-byte manifest it starts at size − N − 2.
    const qsizetype lengthField = zip.size() - manifest.size() - 2;
    const auto withLength = [&](int length) {
        QByteArray bytes = zip;
        // The length is little-endian, low byte first.
        bytes[lengthField] = char(length & 0xFF);
        bytes[lengthField + 1] = char(length >> 8);
        return bytes;
    };
    const std::vector<std::pair<const char*, QByteArray>> bad = {
        {"length one too long", withLength(int(manifest.size()) + 1)},
        {"length one too short", withLength(int(manifest.size()) - 1)},
        {"length at its largest", withLength(0xFFFF)},
        {"bytes after the comment", zip + "x"},
        {"empty file", QByteArray()},
        {"shorter than an end record", zip.last(21)},
        {"not an archive", QByteArray(70000, 'a')},
    };
    const QString path = dir.filePath(QStringLiteral("bad.zip"));
    for (const auto& [what, bytes] : bad) {
        writeBytes(path, bytes);
        EXPECT_THROW(ArchiveReader(path).comment(), ArchiveDamaged) << what;
    }
    EXPECT_THROW(ArchiveReader(dir.filePath(QStringLiteral("missing.zip"))).comment(), Failure);
}
