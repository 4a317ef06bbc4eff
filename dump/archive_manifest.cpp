/*
 * Turns an archive manifest into compact JSON and parses it back. manifestJson renders with the
 * tables and digests, then drops the digests and then the tables until the text fits
 * kMaxArchiveComment. parseManifest refuses a longer text and checks every field: the table list
 * must be present exactly when counts_truncated is false, and its rows must sum to total_rows.
 * Moments are written as local and UTC text in fixed formats and must parse back. Binary log
 * coordinates are optional and are checked for file name, position, GTID shape, format and
 * snapshot moment.
 */
#include "dump/archive_manifest.h"

#include <algorithm>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QRegularExpression>

#include "platform/json_fields.h"

namespace tervalo {

namespace {

// Version texts are a line of the server's or the client's; longer ones are cut so that a
// manifest without its table list always fits.
constexpr qsizetype kMaxVersionText = 300;
// A database name is at most 64 characters (four bytes each in UTF-8).
constexpr qsizetype kMaxNameBytes = 256;

// Local times carry no zone marker, the UTC forms end in a literal Z, and the snapshot form adds
// milliseconds; readMoment and snapshotMoment parse with these same formats.
const QString kLocalFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");
const QString kUtcFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ssZ");
const QString kSnapshotFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ");

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// The text goes to rapidjson as UTF-8 with an explicit length, so an embedded NUL is kept rather
// than ending the string.
void writeText(Writer& w, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    w.String(utf8.constData(), rapidjson::SizeType(utf8.size()));
}

// A line of free text (a version): control characters become blanks, and a text beyond
// kMaxVersionText is cut, so that it reads back as written and the manifest always fits.
QString versionLine(const QString& text) {
    QString line = text.left(kMaxVersionText);
    // Cutting at kMaxVersionText UTF-16 units can split a surrogate pair; dropping the lone high
    // half keeps the line valid UTF-16.
    if (!line.isEmpty() && line.back().isHighSurrogate()) line.chop(1);
    for (QChar& c : line)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = u' ';
    return line;
}

void writeMoment(Writer& w, const char* key, const ManifestMoment& moment) {
    w.Key(key);
    w.StartObject();
    w.Key("local");
    writeText(w, moment.local);
    w.Key("utc");
    writeText(w, moment.utc);
    w.EndObject();
}

// The binary log coordinates of the dump: file, position and, when the server gave one, the GTID.
void writeBinlog(Writer& w, const BinlogCoordinates& binlog) {
    w.Key("binlog");
    w.StartObject();
    w.Key("file");
    writeText(w, binlog.file);
    w.Key("position");
    w.Uint64(binlog.position);
    if (!binlog.gtid.isEmpty()) {
        w.Key("gtid");
        writeText(w, binlog.gtid);
    }
    // The test is on presence, not value, so a server id of zero is still written.
    if (binlog.serverId) {
        w.Key("server_id");
        w.Uint(*binlog.serverId);
    }
    if (binlog.gtidDomain) {
        w.Key("gtid_domain");
        w.Uint(*binlog.gtidDomain);
    }
    if (!binlog.format.isEmpty()) {
        w.Key("format");
        writeText(w, binlog.format);
    }
    if (!binlog.snapshotUtc.isEmpty()) {
        w.Key("snapshot_utc");
        writeText(w, binlog.snapshotUtc);
    }
    w.EndObject();
}

// How much of the per-table lists a manifest holds: the largest that fits.
enum class Lists { TablesAndDigests, Tables, None };

// Always 16 lowercase hex digits, zero-padded: 0xabc becomes "0000000000000abc", the shape
// readDigests requires.
QString digestText(std::uint64_t digest) {
    return QStringLiteral("%1").arg(digest, 16, 16, QLatin1Char('0'));
}

// [digest or null, ...] in the order of the tables' list.
void writeDigests(Writer& w, const std::vector<TableRows>& tables) {
    // One entry per table at the same index, so the reader matches digests to tables by position.
    w.Key("digests");
    w.StartArray();
    for (const TableRows& t : tables) {
        if (t.digest)
            writeText(w, digestText(*t.digest));
        else
            w.Null();
    }
    w.EndArray();
}

QByteArray render(const ArchiveManifest& m, Lists lists) {
    const bool withTables = lists != Lists::None;
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("format");
    w.Int(kManifestFormat);
    w.Key("program");
    writeText(w, versionLine(m.programVersion));
    w.Key("database");
    writeText(w, m.database);
    w.Key("server");
    writeText(w, versionLine(m.serverVersion));
    w.Key("dump_client");
    writeText(w, versionLine(m.dumpClientVersion));
    writeMoment(w, "started", m.started);
    writeMoment(w, "ended", m.ended);
    w.Key("dump");
    w.StartObject();
    w.Key("bytes");
    w.Uint64(m.dumpSize);
    w.Key("crc32");
    // Eight lowercase hex digits, zero-padded: 0xbeef becomes "0000beef", matching the pattern
    // parseManifest checks.
    writeText(w, QStringLiteral("%1").arg(m.dumpCrc32, 8, 16, QLatin1Char('0')));
    w.EndObject();
    w.Key("consistent_snapshot");
    w.Bool(m.consistentSnapshot);
    std::uint64_t total = m.totalRows;
    // With a full list the total is recomputed from the rows, so it equals the sum parseManifest
    // checks; with truncated counts the stored total is written instead.
    if (!m.countsTruncated) {
        total = 0;
        for (const TableRows& t : m.tables) total += t.rows;
    }
    w.Key("total_rows");
    w.Uint64(total);
    w.Key("counts_truncated");
    // A render that drops the tables to fit also reports truncated counts, so the reader expects
    // no tables key, as parseManifest requires.
    w.Bool(m.countsTruncated || !withTables);
    if (withTables && !m.countsTruncated) {
        // [name, rows] pairs: the dump's order, a few bytes a table.
        w.Key("tables");
        w.StartArray();
        for (const TableRows& t : m.tables) {
            w.StartArray();
            writeText(w, t.table);
            w.Uint64(t.rows);
            w.EndArray();
        }
        w.EndArray();
        const bool anyDigest = std::any_of(m.tables.begin(), m.tables.end(),
                                           [](const TableRows& t) { return t.digest.has_value(); });
        // With no digest known the key is left out; the reader treats its absence the same as all
        // nulls.
        if (lists == Lists::TablesAndDigests && anyDigest) writeDigests(w, m.tables);
    }
    if (m.binlog) writeBinlog(w, *m.binlog);
    w.EndObject();
    return QByteArray(buffer.GetString(), qsizetype(buffer.GetSize()));
}

using json_fields::member;
using json_fields::readBool;
using json_fields::readText;
using json_fields::readUint64;
using json_fields::TextKind;
using json_fields::uniqueObject;
using json_fields::Value;

// Each text may be at most 32 bytes and must parse in its format, so a manifest with a malformed
// time is refused.
bool readMoment(const Value& object, const char* name, ManifestMoment& out) {
    const Value* v = member(object, name);
    if (v == nullptr || !uniqueObject(*v)) return false;
    if (!readText(*v, "local", out.local, 32) || !readText(*v, "utc", out.utc, 32)) return false;
    return QDateTime::fromString(out.local, kLocalFormat).isValid() &&
           QDateTime::fromString(out.utc, kUtcFormat).isValid();
}

// An optional 32-bit number: absent is fine, anything but such a number is not.
bool readOptionalUint32(const Value& object, const char* name, std::optional<std::uint32_t>& out) {
    const Value* v = member(object, name);
    // An absent member leaves out untouched and succeeds; a negative, fractional or too-large
    // number fails.
    if (v == nullptr) return true;
    if (!v->IsUint()) return false;
    out = v->GetUint();
    return true;
}

// The server's identity and the snapshot's moment beside the coordinates, each optional.
bool readBinlogOrigin(const Value& v, BinlogCoordinates& out) {
    if (!readOptionalUint32(v, "server_id", out.serverId) ||
        !readOptionalUint32(v, "gtid_domain", out.gtidDomain))
        return false;
    // The format is checked only when present, and then must be one of the three names
    // validBinlogFormat accepts.
    if (member(v, "format") != nullptr &&
        (!readText(v, "format", out.format, 16) || !validBinlogFormat(out.format)))
        return false;
    if (member(v, "snapshot_utc") == nullptr) return true;
    // The snapshot text must parse back to a valid moment, not merely fit 32 bytes.
    return readText(v, "snapshot_utc", out.snapshotUtc, 32) && snapshotMoment(out).isValid();
}

// The digests beside the tables' list: as many, each 16 lowercase hex digits or null. Absent in
// earlier archives (no digest known).
bool readDigests(const Value& doc, std::vector<TableRows>& tables) {
    const Value* digests = member(doc, "digests");
    if (digests == nullptr) return true;
    // The array must be exactly as long as the tables already read, since its entries pair with
    // them by index.
    if (!digests->IsArray() || digests->Size() != tables.size()) return false;
    static const QRegularExpression hex16(QStringLiteral("^[0-9a-f]{16}$"));
    for (rapidjson::SizeType i = 0; i < digests->Size(); ++i) {
        const Value& d = (*digests)[i];
        if (d.IsNull()) continue;
        if (!d.IsString()) return false;
        const QString text = QString::fromUtf8(d.GetString(), qsizetype(d.GetStringLength()));
        if (!hex16.match(text).hasMatch()) return false;
        // The pattern guarantees 16 hex digits, so the value fits 64 bits and the conversion
        // cannot fail.
        tables[i].digest = text.toULongLong(nullptr, 16);
    }
    return true;
}

bool readBinlog(const Value& v, BinlogCoordinates& out) {
    if (!uniqueObject(v) || !readText(v, "file", out.file, 255) || !readUint64(v, "position", out.position))
        return false;
    if (member(v, "gtid") != nullptr && !readText(v, "gtid", out.gtid, 4096)) return false;
    // A position below 4 is refused because the first event of a binary log file follows its
    // four-byte magic number.
    return validBinlogFileName(out.file) && out.position >= 4 &&
           (out.gtid.isEmpty() || validGtidPosition(out.gtid)) && readBinlogOrigin(v, out);
}

}  // namespace

bool validBinlogFileName(const QString& name) {
    // The first character may not be a dot or dash, there is no slash, and the whole is 1 to 255
    // characters.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_][A-Za-z0-9._-]{0,254}$"));
    return pattern.match(name).hasMatch();
}

bool validGtidPosition(const QString& gtid) {
    // domain-server-sequence, comma-separated, one per replication domain.
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9]{1,10}-[0-9]{1,10}-[0-9]{1,20}(,[0-9]{1,10}-[0-9]{1,10}-[0-9]{1,20})*$"));
    // For example "0-1-100,1-1-5" matches, while "0-1" or a trailing comma does not.
    return pattern.match(gtid).hasMatch();
}

bool validBinlogFormat(const QString& format) {
    return format == QStringLiteral("ROW") || format == QStringLiteral("MIXED") ||
           format == QStringLiteral("STATEMENT");
}

QString snapshotText(const QDateTime& utc) {
    // Converting to UTC first means a local moment is stored as the same instant in UTC.
    return utc.toUTC().toString(kSnapshotFormat);
}

QDateTime snapshotMoment(const BinlogCoordinates& coordinates) {
    QDateTime moment = QDateTime::fromString(coordinates.snapshotUtc, kSnapshotFormat);
    // The text holds no zone, so its digits are declared UTC rather than read as local time.
    moment.setTimeSpec(Qt::UTC);
    return moment;
}

ManifestMoment manifestMoment(const QDateTime& moment) {
    // The same instant in two forms: local wall-clock time and UTC.
    return {moment.toLocalTime().toString(kLocalFormat), moment.toUTC().toString(kUtcFormat)};
}

QDateTime manifestLocalTime(const ManifestMoment& moment) {
    return QDateTime::fromString(moment.local, kLocalFormat);
}

QByteArray manifestJson(const ArchiveManifest& manifest) {
    QByteArray json = render(manifest, Lists::TablesAndDigests);
    if (json.size() > kMaxArchiveComment) json = render(manifest, Lists::Tables);
    // For example, a manifest that is still too long with tables but no digests ends up with
    // neither, and counts_truncated set true.
    if (json.size() > kMaxArchiveComment) json = render(manifest, Lists::None);
    return json;
}

std::optional<ArchiveManifest> parseManifest(QByteArrayView json) {
    // Refused before parsing, so an oversized text never reaches rapidjson.
    if (json.size() > kMaxArchiveComment) return std::nullopt;
    rapidjson::Document doc;
    // Nesting is kept off the call stack; the text must be one value, valid UTF-8.
    doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag>(
        json.data(), std::size_t(json.size()));
    if (doc.HasParseError() || !uniqueObject(doc)) return std::nullopt;

    ArchiveManifest m;
    const Value* format = member(doc, "format");
    // Only the current format number is accepted; any other version is refused.
    if (format == nullptr || !format->IsInt() || format->GetInt() != kManifestFormat) return std::nullopt;
    m.format = kManifestFormat;
    QString crc;
    const Value* dump = member(doc, "dump");
    // A version line of kMaxVersionText characters is at most four UTF-8 bytes each; the database
    // name must also be non-empty.
    if (!readText(doc, "program", m.programVersion, kMaxVersionText * 4) ||
        !readText(doc, "database", m.database, kMaxNameBytes, TextKind::Name) || m.database.isEmpty() ||
        !readText(doc, "server", m.serverVersion, kMaxVersionText * 4) ||
        !readText(doc, "dump_client", m.dumpClientVersion, kMaxVersionText * 4) ||
        !readMoment(doc, "started", m.started) || !readMoment(doc, "ended", m.ended) || dump == nullptr ||
        !uniqueObject(*dump) || !readUint64(*dump, "bytes", m.dumpSize) ||
        !readText(*dump, "crc32", crc, 8) || !readBool(doc, "consistent_snapshot", m.consistentSnapshot) ||
        !readUint64(doc, "total_rows", m.totalRows) || !readBool(doc, "counts_truncated", m.countsTruncated))
        return std::nullopt;
    static const QRegularExpression hex8(QStringLiteral("^[0-9a-f]{8}$"));
    // Exactly eight lowercase hex digits, as render writes them; uppercase or a shorter text is
    // refused.
    if (!hex8.match(crc).hasMatch()) return std::nullopt;
    m.dumpCrc32 = crc.toUInt(nullptr, 16);

    const Value* tables = member(doc, "tables");
    // Tables must be present exactly when counts are not truncated, mirroring how render decides.
    if (m.countsTruncated != (tables == nullptr)) return std::nullopt;
    if (tables != nullptr) {
        if (!tables->IsArray()) return std::nullopt;
        std::uint64_t sum = 0;
        for (const Value& row : tables->GetArray()) {
            // Each row is a non-empty name of at most kMaxNameBytes bytes without NUL, and an
            // unsigned 64-bit count.
            if (!row.IsArray() || row.Size() != 2 || !row[0].IsString() || !row[1].IsUint64() ||
                row[0].GetStringLength() == 0 || row[0].GetStringLength() > std::size_t(kMaxNameBytes) ||
                std::memchr(row[0].GetString(), 0, row[0].GetStringLength()) != nullptr)
                return std::nullopt;
            const std::uint64_t rows = row[1].GetUint64();
            // Checked before adding: with sum at UINT64_MAX minus 1, a row of 2 is refused instead
            // of wrapping.
            if (rows > UINT64_MAX - sum) return std::nullopt;
            sum += rows;
            m.tables.push_back(
                {QString::fromUtf8(row[0].GetString(), qsizetype(row[0].GetStringLength())), rows});
        }
        // The rows must add up to total_rows exactly, as render writes them.
        if (sum != m.totalRows) return std::nullopt;
    }
    // Digests without a table list are refused; with one, they must pass readDigests.
    if (tables == nullptr ? member(doc, "digests") != nullptr : !readDigests(doc, m.tables))
        return std::nullopt;

    if (const Value* binlog = member(doc, "binlog")) {
        BinlogCoordinates coordinates;
        // Any invalid binlog member refuses the whole manifest rather than just dropping the
        // coordinates.
        if (!readBinlog(*binlog, coordinates)) return std::nullopt;
        m.binlog = coordinates;
    }
    return m;
}

}  // namespace tervalo
