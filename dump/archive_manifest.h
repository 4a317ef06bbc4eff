#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

namespace tervalo {

// Where in the server's binary logs a dump was taken: the first event after its snapshot.
struct BinlogCoordinates {
    QString file;                // "binlog.000002": letters, digits, '.', '_', '-', not starting with '-'
    std::uint64_t position = 0;  // byte offset in that file, at least 4 (past the magic number)
    QString gtid;                // the server's GTID position then ("0-1-13"); empty when not given
    // Who wrote the logs and when the snapshot was taken, as the server said just before the dump
    // (empty or absent in archives of earlier versions):
    std::optional<std::uint32_t> serverId;    // @@server_id
    std::optional<std::uint32_t> gtidDomain;  // @@gtid_domain_id
    QString format;                           // @@binlog_format: ROW, MIXED or STATEMENT
    QString snapshotUtc;  // the server's UTC clock when the dump started, to the millisecond
                          // ("2026-12-13T11:58:37.250Z"); the snapshot is taken at or after it
};

// One moment of the run as the manifest keeps it: the server machine's local time and UTC, to the
// second ("2026-12-13T08:58:37" and "2026-12-13T11:58:37Z").
struct ManifestMoment {
    QString local;
    QString utc;
};

struct TableRows {
    QString table;
    std::uint64_t rows = 0;
    // The rows' content digest (DumpRowCounter::digests); none in earlier archives, or for a table
    // whose rows the quick scan did not read: then only the count is known.
    std::optional<std::uint64_t> digest = std::nullopt;
};

// What an archive holds, as its zip comment says in JSON.
struct ArchiveManifest {
    int format = 1;
    QString programVersion;
    QString database;
    QString serverVersion;      // SELECT VERSION()
    QString dumpClientVersion;  // the dump's header comment: mysqldump's name and version
    ManifestMoment started;
    ManifestMoment ended;
    std::uint64_t dumpSize = 0;
    std::uint32_t dumpCrc32 = 0;
    bool consistentSnapshot = false;
    std::vector<TableRows> tables;  // in dump order; empty when countsTruncated
    std::uint64_t totalRows = 0;    // the sum over every table, kept when the list is not
    bool countsTruncated = false;
    std::optional<BinlogCoordinates> binlog;
};

// The largest zip comment: its length is a 16-bit field of the end record (APPNOTE 4.3.16).
inline constexpr qsizetype kMaxArchiveComment = 0xFFFF;

// The manifest's version of this program.
inline constexpr int kManifestFormat = 1;

// A binary log's file name as the server writes it ("binlog.000002"), safe as one argument.
bool validBinlogFileName(const QString& name);
// A GTID position: "domain-server-sequence", comma-separated, one per replication domain.
bool validGtidPosition(const QString& gtid);
// ROW, MIXED or STATEMENT.
bool validBinlogFormat(const QString& format);
// The snapshot's moment as BinlogCoordinates::snapshotUtc keeps it, from a moment of any zone.
QString snapshotText(const QDateTime& utc);
// The moment of coordinates.snapshotUtc (UTC); invalid when there is none.
QDateTime snapshotMoment(const BinlogCoordinates& coordinates);

// Both forms of moment, to the second.
ManifestMoment manifestMoment(const QDateTime& moment);

// The local time of a manifest moment; invalid when the text is no such moment.
QDateTime manifestLocalTime(const ManifestMoment& moment);

// Compact JSON of at most kMaxArchiveComment bytes. The digests are a list of their own beside the
// tables' (16 hex digits, or null), which readers of earlier versions pass over; when they would
// not fit they are left out first. When the per-table counts would not fit, the
// list is left out and the result says so (countsTruncated, with totalRows); long version texts are
// cut so that the rest always fits.
QByteArray manifestJson(const ArchiveManifest& manifest);

// The manifest that json describes; nullopt for anything else (not JSON, another format, a field
// missing, of the wrong type or out of range, a duplicate member, more than kMaxArchiveComment
// bytes). json comes from an archive, so from anyone: nothing in it is trusted.
std::optional<ArchiveManifest> parseManifest(QByteArrayView json);

}  // namespace tervalo
