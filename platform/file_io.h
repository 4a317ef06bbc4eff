#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include <QByteArray>
#include <QString>

namespace tervalo {

// Owns one file descriptor and closes it when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor over without closing it.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and takes fd.
    void reset(int fd = -1);
    // Closes now; 0, or the errno of a failed close (which may report a delayed write error).
    int close();

private:
    int fd_ = -1;
};

// Reads until size bytes or the end of the file, retrying after EINTR. Returns the bytes read
// (fewer only at the end of the file), or -1 with errno set.
ssize_t readFull(int fd, void* buffer, std::size_t size);

// readFull from offset on, without moving the file position.
ssize_t readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);

// The size of an open file; false with errno set when it cannot be had.
bool fileSize(int fd, std::uint64_t& size);

// Writes every byte, retrying after EINTR and short writes. Returns false with errno set (EIO
// for a write that made no progress).
bool writeAll(int fd, const void* data, std::size_t size);
inline bool writeAll(int fd, const QByteArray& bytes) {
    return writeAll(fd, bytes.constData(), std::size_t(bytes.size()));
}

// The whole content of an open descriptor; -1 errors leave errno set and return false.
bool readAll(int fd, QByteArray& bytes);

// Opens path for reading (O_CLOEXEC); an invalid UniqueFd with errno set when it cannot.
UniqueFd openForReading(const QString& path);

// Flushes the entry of the folder that holds path, so that a rename into it survives a power cut;
// best effort.
void syncFolderOf(const QString& path);

}  // namespace tervalo
