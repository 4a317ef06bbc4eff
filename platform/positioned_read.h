#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace tervalo {

// Reads until size bytes or the end of the file from offset on, without moving the file position,
// retrying after EINTR. Returns the bytes read (fewer only at the end), or -1 with errno set.
ssize_t readAt(int fd, void* buffer, std::size_t size, std::uint64_t offset);

// The size of an open file; false with errno set when it cannot be had.
bool fileSize(int fd, std::uint64_t& size);

}  // namespace tervalo
