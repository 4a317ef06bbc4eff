/*
 * Reads at a given offset and gets the size of an open descriptor, leaving its file position
 * unchanged.
 */
#include "platform/positioned_read.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace tervalo {

ssize_t readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // pread returning 0 is the end of the file: the shorter count is returned.
        if (n == 0) break;
        done += std::size_t(n);
    }
    return ssize_t(done);
}

bool fileSize(int fd, std::uint64_t& size) {
    struct stat status {};
    if (::fstat(fd, &status) != 0) return false;
    size = std::uint64_t(status.st_size);
    return true;
}

}  // namespace tervalo
