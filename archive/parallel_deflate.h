#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include <QString>

namespace tervalo {

// Size of a piece of the source: large enough that cutting costs little in compression, small
// enough that the pieces in flight keep memory flat.
constexpr std::size_t kDeflatePieceSize = std::size_t{1024} * 1024;

// Reads up to size bytes into buffer, fewer only at the end of the source; throws on an error.
using DeflateRead = std::function<std::size_t(unsigned char* buffer, std::size_t size)>;
// Writes the next bytes of the stream; throws on an error.
using DeflateWrite = std::function<void(const unsigned char* data, std::size_t size)>;
// Bytes of the source read so far, after each piece read; may throw to stop.
using DeflateProgress = std::function<void(std::uint64_t read)>;
// Changes a compressed piece (counted from 0) before it is written: a seam for tests that show a
// bad stream being caught.
using PieceFilter = std::function<void(std::uint64_t index, bool last, std::vector<unsigned char>& bytes)>;

// Starts a thread running work, as std::thread's constructor does (and throws as it does when the
// system refuses one): a seam for tests that show the compression going on without workers.
using ThreadStart = std::function<std::thread(std::function<void()> work)>;
// Told once, from the calling thread, why the worker threads could not be started, before the
// calling thread compresses everything alone.
using SingleThreadNotice = std::function<void(const QString& why)>;

// At most this many pieces are read and not yet written, whatever the number of threads: each
// holds about two MiB (its bytes and their compressed form), so this bounds the memory, and more
// threads than pieces would have nothing to do.
constexpr std::size_t kMaxPiecesInFlight = 16;

// What the source held, as read: its size and CRC-32.
struct DeflateTotals {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

// Seams for tests, never set by the program: a filter that changes the compressed pieces before
// they are written (to show the read-back refusing a bad stream), and a thread start that refuses
// (to show the compression going on without workers).
struct DeflateSeams {
    PieceFilter pieceFilter;
    ThreadStart startThread;
};

// The threads that compress when none are asked for: the online processors, at most 8.
int deflateThreads();

// Compresses the whole source into one raw deflate stream, in pieces on `threads` threads (1: all
// in the calling thread; at most kMaxPiecesInFlight), written in order from the calling thread,
// which alone calls read, write and progress. When the threads cannot be started (std::thread, or
// the seams' startThread), the calling thread compresses alone after telling onSingleThread.
// Every worker has ended when it returns or throws; the first failure of any of them, or of read,
// write or progress, is thrown.
DeflateTotals deflateInPieces(const DeflateRead& read, const DeflateWrite& write, int threads,
                              const DeflateProgress& progress = {},
                              const SingleThreadNotice& onSingleThread = {}, const DeflateSeams& seams = {});

}  // namespace tervalo
