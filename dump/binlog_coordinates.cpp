#include "dump/binlog_coordinates.h"

#include <algorithm>
#include <cerrno>

#include <QByteArray>
#include <QList>

#include "platform/failure.h"
#include "platform/file_io.h"

namespace tervalo {

namespace {

constexpr std::uint64_t kMaxPosition = std::uint64_t(1) << 62;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Lines of text, each without its line break (and a carriage return before it).
QList<QByteArrayView> linesOf(QByteArrayView text) {
    QList<QByteArrayView> lines;
    while (!text.isEmpty()) {
        const qsizetype end = text.indexOf('\n');
        QByteArrayView line = end < 0 ? text : text.first(end);
        if (line.endsWith('\r')) line.chop(1);
        lines << line;
        if (end < 0) break;
        text = text.sliced(end + 1);
    }
    return lines;
}

// Takes prefix off the front of text; false when text does not start with it.
bool take(QByteArrayView& text, QByteArrayView prefix) {
    if (!text.startsWith(prefix)) return false;
    text = text.sliced(prefix.size());
    return true;
}

// A quoted text without quotes or backslashes in it: the forms the server's names take.
bool takeQuoted(QByteArrayView& text, QByteArray& out) {
    if (!take(text, "'")) return false;
    const qsizetype end = text.indexOf('\'');
    if (end < 0) return false;
    out = text.first(end).toByteArray();
    text = text.sliced(end + 1);
    return !out.contains('\\');
}

}  // namespace

std::optional<BinlogCoordinates> parseChangeMasterLine(QByteArrayView line) {
    QByteArray file;
    if (!take(line, "-- CHANGE MASTER TO MASTER_LOG_FILE=") || !takeQuoted(line, file) ||
        !take(line, ", MASTER_LOG_POS="))
        return std::nullopt;
    std::uint64_t position = 0;
    qsizetype digits = 0;
    while (digits < line.size() && isDigit(line[digits])) {
        position = position * 10 + std::uint64_t(line[digits] - '0');
        if (position > kMaxPosition) return std::nullopt;
        ++digits;
    }
    if (digits == 0 || line.sliced(digits) != QByteArrayView(";")) return std::nullopt;
    BinlogCoordinates coordinates;
    coordinates.file = QString::fromLatin1(file);
    coordinates.position = position;
    if (!validBinlogFileName(coordinates.file) || position < 4) return std::nullopt;
    return coordinates;
}

std::optional<QString> parseGtidSlavePosLine(QByteArrayView line) {
    QByteArray gtid;
    if (!take(line, "-- SET GLOBAL gtid_slave_pos=") || !takeQuoted(line, gtid) ||
        line != QByteArrayView(";"))
        return std::nullopt;
    const QString text = QString::fromLatin1(gtid);
    if (!validGtidPosition(text)) return std::nullopt;
    return text;
}

std::optional<BinlogCoordinates> dumpBinlogCoordinates(QByteArrayView head, QByteArrayView tail) {
    std::optional<BinlogCoordinates> found;
    // A cut last line could be a number cut short: only whole lines count.
    const qsizetype headEnd = head.lastIndexOf('\n');
    for (QByteArrayView line : linesOf(headEnd < 0 ? QByteArrayView() : head.first(headEnd + 1))) {
        const std::optional<BinlogCoordinates> c = parseChangeMasterLine(line);
        if (!c) continue;
        if (found && (found->file != c->file || found->position != c->position)) return std::nullopt;
        found = c;
    }
    if (!found) return std::nullopt;
    // The tail's first line may be cut: it is left out.
    const qsizetype tailStart = tail.indexOf('\n');
    for (QByteArrayView line : linesOf(tailStart < 0 ? QByteArrayView() : tail.sliced(tailStart + 1))) {
        if (const std::optional<QString> gtid = parseGtidSlavePosLine(line)) found->gtid = *gtid;
    }
    return found;
}

std::optional<BinlogCoordinates> readDumpBinlogCoordinates(const QString& path) {
    const UniqueFd fd = openForReading(path);
    if (!fd.valid()) failReading(path, errno);
    std::uint64_t size = 0;
    if (!fileSize(fd.get(), size)) failReading(path, errno);
    QByteArray head(qsizetype(std::min<std::uint64_t>(size, kCoordinatesHead)), Qt::Uninitialized);
    ssize_t n = readAt(fd.get(), head.data(), std::size_t(head.size()), 0);
    if (n < 0) failReading(path, errno);
    head.truncate(n);
    // The whole file when it is small enough; then the tail's first line is a whole line too, so
    // one line break stands in front of it.
    const std::uint64_t tailSize = std::min<std::uint64_t>(size, kCoordinatesTail);
    QByteArray tail(qsizetype(tailSize) + 1, Qt::Uninitialized);
    tail[0] = '\n';
    n = readAt(fd.get(), tail.data() + 1, std::size_t(tailSize), size - tailSize);
    if (n < 0) failReading(path, errno);
    tail.truncate(n + 1);
    if (tailSize < size) tail.remove(0, 1);
    return dumpBinlogCoordinates(head, tail);
}

}  // namespace tervalo
