#include "platform/zip_container.h"

#include <cerrno>
#include <ctime>
#include <random>

#include <fcntl.h>
#include <minizip/zip.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include "platform/failure.h"
#include "platform/file_io.h"

namespace tervalo {

namespace {

// General-purpose bit 11 (APPNOTE 4.4.4): the entry name is UTF-8.
constexpr uLong kUtf8NameFlag = 0x0800;

// "Version made by": MS-DOS attributes (high byte 0), format version 2.0, as a Windows writer
// records it; minizip raises it to 4.5 by itself when the entry needs ZIP64.
constexpr uLong kVersionMadeBy = 20;

// A 32-bit size field holds at most 0xFFFFFFFE; 0xFFFFFFFF means "see the ZIP64 extra field".
constexpr std::uint64_t kPlainZipLimit = 0xFFFFFFFFu;

// A minizip or zlib error that carries no system error number.
[[noreturn]] void failCompressing(const QString& path, int code) {
    throw Failure(QStringLiteral("Não foi possível gravar ") + path +
                  QStringLiteral(": erro %1 do compactador").arg(code));
}

// The source file, open for reading; closed on every way out.
class SourceFile {
public:
    explicit SourceFile(const QString& path) : fd_(openForReading(path)) {
        if (!fd_.valid() || ::fstat(fd_.get(), &status_) != 0) failReading(path, errno);
    }

    // Reads up to size bytes, fewer only at the end of the file; -1 with errno on an error.
    ssize_t read(char* buffer, std::size_t size) { return readFull(fd_.get(), buffer, size); }
    const struct stat& status() const { return status_; }

private:
    UniqueFd fd_;
    struct stat status_ {};
};

// The archive under construction: a fresh file beside the final name, removed unless committed.
class TemporaryArchive {
public:
    explicit TemporaryArchive(const QString& finalName) : finalName_(finalName) {
        // A NUL (a company name in ERP.INI may hold one) would cut the name short and write the
        // archive under some other name.
        if (finalName.contains(QChar(u'\0'))) failCreating(finalName, EINVAL);
        // Created with O_EXCL under a random suffix, readable by its owner only (0600), which the
        // finished archive keeps: it holds the whole database. The suffix keeps it from passing
        // for a .zip.
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::random_device entropy;
        std::uniform_int_distribution<int> pick(0, int(sizeof kAlphabet) - 2);
        const QByteArray base = QFile::encodeName(finalName) + QByteArrayLiteral(".tmp-");
        for (int attempt = 0; attempt < 100; ++attempt) {
            QByteArray candidate = base;
            for (int i = 0; i < 6; ++i) candidate.append(kAlphabet[pick(entropy)]);
            fd_ = ::open(candidate.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd_ >= 0) {
                path_ = candidate;
                return;
            }
            if (errno != EEXIST) break;
        }
        failCreating(finalName, errno);
    }
    ~TemporaryArchive() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.constData());
    }
    TemporaryArchive(const TemporaryArchive&) = delete;
    TemporaryArchive& operator=(const TemporaryArchive&) = delete;

    int fd() const { return fd_; }
    const QByteArray& path() const { return path_; }

    // Flushes the file to disk and renames it onto the final name, replacing an older file.
    void commit() {
        if (::fsync(fd_) != 0) failWriting(finalName_, errno);
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0) failWriting(finalName_, errno);
        if (::rename(path_.constData(), QFile::encodeName(finalName_).constData()) != 0)
            failWriting(finalName_, errno);
        committed_ = true;
        // The rename itself reaches the disk with the folder; the archive is complete either way.
        syncFolderOf(finalName_);
    }

private:
    QString finalName_;
    QByteArray path_;
    int fd_ = -1;
    bool committed_ = false;
};

// minizip writes through these callbacks onto the temporary archive's descriptor, which stays
// owned by TemporaryArchive; the first system error number is kept for the failure message.
struct ArchiveStream {
    int fd;
    int error = 0;
};

void keepError(ArchiveStream* stream) {
    if (stream->error == 0) stream->error = errno;
}

voidpf openStream(voidpf opaque, const void*, int) {
    return opaque;
}

uLong readStream(voidpf, voidpf s, void* buffer, uLong size) {
    auto* stream = static_cast<ArchiveStream*>(s);
    const ssize_t n = readFull(stream->fd, buffer, size);
    if (n < 0) {
        keepError(stream);
        return 0;
    }
    return uLong(n);
}

uLong writeStream(voidpf, voidpf s, const void* buffer, uLong size) {
    auto* stream = static_cast<ArchiveStream*>(s);
    if (writeAll(stream->fd, buffer, size)) return size;
    keepError(stream);
    return 0;
}

ZPOS64_T tellStream(voidpf, voidpf s) {
    auto* stream = static_cast<ArchiveStream*>(s);
    const off_t position = ::lseek(stream->fd, 0, SEEK_CUR);
    if (position < 0) {
        keepError(stream);
        return ZPOS64_T(-1);
    }
    return ZPOS64_T(position);
}

long seekStream(voidpf, voidpf s, ZPOS64_T offset, int origin) {
    auto* stream = static_cast<ArchiveStream*>(s);
    int whence = SEEK_SET;
    if (origin == ZLIB_FILEFUNC_SEEK_CUR) whence = SEEK_CUR;
    if (origin == ZLIB_FILEFUNC_SEEK_END) whence = SEEK_END;
    if (::lseek(stream->fd, off_t(offset), whence) < 0) {
        keepError(stream);
        return -1;
    }
    return 0;
}

int closeStream(voidpf, voidpf) {
    return 0;
}

int errorStream(voidpf, voidpf s) {
    return static_cast<ArchiveStream*>(s)->error;
}

// The minizip handle, released on every way out; close() reports how the release went.
class ZipHandle {
public:
    explicit ZipHandle(zipFile handle) : handle_(handle) {}
    ~ZipHandle() {
        if (handle_ != nullptr) zipClose(handle_, nullptr);
    }
    ZipHandle(const ZipHandle&) = delete;
    ZipHandle& operator=(const ZipHandle&) = delete;

    zipFile get() const { return handle_; }
    void reset(zipFile handle) {
        if (handle_ != nullptr) zipClose(handle_, nullptr);
        handle_ = handle;
    }
    int close() {
        const int result = zipClose(handle_, nullptr);
        handle_ = nullptr;
        return result;
    }

private:
    zipFile handle_;
};

// The zip format's MS-DOS date and time in local time: years 1980 to 2107, two-second steps.
uLong dosDateTime(std::time_t when) {
    struct tm local {};
    if (localtime_r(&when, &local) == nullptr) return (1u << 21) | (1u << 16);
    const int year = local.tm_year + 1900;
    if (year < 1980) return (1u << 21) | (1u << 16);
    if (year > 2107) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    const int seconds = local.tm_sec > 59 ? 59 : local.tm_sec;
    return (uLong(year - 1980) << 25) | (uLong(local.tm_mon + 1) << 21) | (uLong(local.tm_mday) << 16) |
           (uLong(local.tm_hour) << 11) | (uLong(local.tm_min) << 5) | uLong(seconds / 2);
}

}  // namespace

struct ZipContainer::State {
    State(const QString& files, const QString& zipName)
        : Files(files), ZipName(zipName), source(files), archive(zipName) {}

    // A failed minizip call reports ZIP_ERRNO when a write or seek failed; the reason is kept.
    void check(int result) const {
        if (result == ZIP_OK) return;
        if (stream.error != 0) failWriting(ZipName, stream.error);
        failCompressing(ZipName, result);
    }

    QString Files;
    QString ZipName;
    SourceFile source;
    TemporaryArchive archive;
    ArchiveStream stream{-1};
    ZipHandle zip{nullptr};
    int zip64 = 0;
};

ZipContainer::ZipContainer(const QString& Files, const QString& ZipName)
    : d_(std::make_unique<State>(Files, ZipName)) {
    d_->stream.fd = d_->archive.fd();
    zlib_filefunc64_def io{};
    io.zopen64_file = openStream;
    io.zread_file = readStream;
    io.zwrite_file = writeStream;
    io.ztell64_file = tellStream;
    io.zseek64_file = seekStream;
    io.zclose_file = closeStream;
    io.zerror_file = errorStream;
    io.opaque = &d_->stream;
    d_->zip.reset(zipOpen2_64(d_->archive.path().constData(), APPEND_STATUS_CREATE, nullptr, &io));
    if (d_->zip.get() == nullptr) failCreating(ZipName, d_->stream.error != 0 ? d_->stream.error : EIO);
    // Plain 32-bit fields for the best compatibility; ZIP64 only when a size could reach the
    // limit, the compressed one included (deflate can grow incompressible data slightly, and
    // joined pieces add a few bytes each, far less than compressBound allows).
    d_->zip64 = compressBound(uLong(sourceSize())) >= kPlainZipLimit ? 1 : 0;
}

ZipContainer::~ZipContainer() = default;

std::uint64_t ZipContainer::sourceSize() const {
    return std::uint64_t(d_->source.status().st_size);
}

std::size_t ZipContainer::readSource(void* buffer, std::size_t size) {
    const ssize_t n = d_->source.read(static_cast<char*>(buffer), size);
    if (n < 0) failReading(d_->Files, errno);
    return std::size_t(n);
}

void ZipContainer::checkGrowth(std::uint64_t read) const {
    // Without ZIP64 room in the headers, minizip would cut the sizes to 32 bits and write a
    // corrupt archive; a file that grows this far while it is read is refused instead.
    if (d_->zip64 == 0 && compressBound(uLong(read)) >= kPlainZipLimit) {
        throw Failure(QStringLiteral("Não foi possível ler ") + d_->Files +
                      QStringLiteral(": o arquivo cresceu durante a compactação"));
    }
}

void ZipContainer::openEntry(bool raw) {
    zip_fileinfo info{};
    info.dosDate = dosDateTime(d_->source.status().st_mtime);
    const QByteArray entryName = QFileInfo(d_->Files).fileName().toUtf8();
    // windowBits -MAX_WBITS: raw deflate, no zlib header, as the zip format stores it. raw 1:
    // minizip stores the caller's stream as it is and takes its CRC-32 and size at the close.
    d_->check(zipOpenNewFileInZip4_64(d_->zip.get(), entryName.constData(), &info, nullptr, 0, nullptr, 0,
                                      nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS,
                                      DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, kVersionMadeBy,
                                      kUtf8NameFlag, d_->zip64));
}

void ZipContainer::write(const void* data, std::size_t size) {
    // minizip takes at most 4 GiB per call; callers write far smaller blocks.
    d_->check(zipWriteInFileInZip(d_->zip.get(), data, unsigned(size)));
}

void ZipContainer::closeRawEntry(std::uint64_t size, std::uint32_t crc) {
    d_->check(zipCloseFileInZipRaw64(d_->zip.get(), size, crc));
}

void ZipContainer::closeEntry() {
    d_->check(zipCloseFileInZip(d_->zip.get()));
}

void ZipContainer::finish() {
    d_->check(d_->zip.close());
}

QString ZipContainer::temporaryPath() const {
    return QFile::decodeName(d_->archive.path());
}

void ZipContainer::commit() {
    d_->archive.commit();
}

}  // namespace tervalo
