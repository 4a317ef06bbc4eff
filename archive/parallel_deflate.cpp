#include "archive/parallel_deflate.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <libdeflate.h>
#include <zlib.h>

#include "archive/deflate_piece.h"
#include "platform/failure.h"

namespace tervalo {

namespace {

struct Piece {
    std::uint64_t index = 0;
    bool last = false;
    std::vector<unsigned char> in = std::vector<unsigned char>(kDeflatePieceSize);
    std::size_t size = 0;
    std::vector<unsigned char> out;
    std::uint32_t crc = 0;
    bool done = false;
};

void compressPiece(PieceCompressor& compressor, Piece& piece) {
    piece.crc = libdeflate_crc32(0, piece.in.data(), piece.size);
    compressor.compress(piece.in.data(), piece.size, piece.last, piece.out);
}

// Worker threads that compress the pieces handed to them; the destructor ends and joins them,
// so no worker outlives the call that made them.
class Workers {
public:
    // The compressors are made here, in the calling thread, so that memory refused to them fails
    // the start (and the caller can go on alone) rather than a piece half-way.
    Workers(int count, const ThreadStart& start) {
        try {
            for (int i = 0; i < count; ++i) compressors_.push_back(std::make_unique<PieceCompressor>());
            for (int i = 0; i < count; ++i) {
                PieceCompressor* compressor = compressors_[std::size_t(i)].get();
                if (start) {
                    threads_.push_back(start([this, compressor] { run(*compressor); }));
                } else {
                    threads_.emplace_back([this, compressor] { run(*compressor); });
                }
            }
        } catch (...) {
            stop();
            throw;
        }
    }
    ~Workers() { stop(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void submit(Piece* piece) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(piece);
        }
        work_.notify_one();
    }

    // Waits until piece is compressed; rethrows the first failure of any worker.
    void wait(const Piece& piece) {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [&] { return piece.done || error_; });
        if (error_) std::rethrow_exception(error_);
    }

private:
    void run(PieceCompressor& compressor) {
        try {
            for (;;) {
                Piece* piece = nullptr;
                {
                    std::unique_lock lock(mutex_);
                    work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                    if (stopping_) return;
                    piece = queue_.front();
                    queue_.pop_front();
                }
                compressPiece(compressor, *piece);
                {
                    std::lock_guard lock(mutex_);
                    piece->done = true;
                }
                finished_.notify_all();
            }
        } catch (...) {
            {
                std::lock_guard lock(mutex_);
                if (!error_) error_ = std::current_exception();
            }
            finished_.notify_all();
        }
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        work_.notify_all();
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable finished_;
    std::deque<Piece*> queue_;
    bool stopping_ = false;
    std::exception_ptr error_;
    std::vector<std::unique_ptr<PieceCompressor>> compressors_;
    std::vector<std::thread> threads_;
};

}  // namespace

namespace {
constexpr unsigned kMaxDefaultThreads = 8;
}  // namespace

int deflateThreads() {
    // Each thread keeps about two pieces in flight: past eight, memory would grow beyond what a
    // backup needs, for little more speed than the disk gives.
    const unsigned online = std::thread::hardware_concurrency();
    return online == 0 ? 1 : int(std::min(online, kMaxDefaultThreads));
}

DeflateTotals deflateInPieces(const DeflateRead& read, const DeflateWrite& write, int threads,
                              const DeflateProgress& progress, const SingleThreadNotice& onSingleThread,
                              const DeflateSeams& seams) {
    threads = std::clamp(threads, 1, int(kMaxPiecesInFlight));
    std::vector<std::unique_ptr<Piece>> spare;
    std::deque<std::unique_ptr<Piece>> queued;
    std::unique_ptr<Piece> pending;
    // Declared after the pieces: on every way out the workers end before the pieces go.
    std::unique_ptr<PieceCompressor> inlineCompressor;
    std::unique_ptr<Workers> workers;
    if (threads > 1) {
        // A process short of threads or address space (a ulimit, a container's limit) still
        // gets its archive, on the calling thread.
        try {
            workers = std::make_unique<Workers>(threads, seams.startThread);
        } catch (const std::system_error& e) {
            if (onSingleThread) onSingleThread(messageOf(e));
        } catch (const std::bad_alloc& e) {
            if (onSingleThread) onSingleThread(messageOf(e));
        }
    }
    if (!workers) inlineCompressor = std::make_unique<PieceCompressor>();
    // Two pieces per thread in flight keep every worker busy while the oldest is written, within
    // the bound on memory; the buffers are reused, so memory stays flat whatever the source's size.
    const std::size_t inFlight = workers ? std::min(std::size_t(threads) * 2, kMaxPiecesInFlight) : 1;

    DeflateTotals totals;
    std::uint64_t nextIndex = 0;
    auto take = [&] {
        if (spare.empty()) return std::make_unique<Piece>();
        std::unique_ptr<Piece> piece = std::move(spare.back());
        spare.pop_back();
        return piece;
    };
    auto readPiece = [&](Piece& piece) {
        piece.size = read(piece.in.data(), piece.in.size());
        piece.done = false;
        totals.size += piece.size;
        if (progress) progress(totals.size);
    };
    auto dispatch = [&](std::unique_ptr<Piece> piece, bool last) {
        piece->index = nextIndex++;
        piece->last = last;
        if (workers) {
            workers->submit(piece.get());
        } else {
            compressPiece(*inlineCompressor, *piece);
            piece->done = true;
        }
        queued.push_back(std::move(piece));
    };

    // A piece is known to be the last (and keeps its final block) only once the next read
    // finds the end, so one read piece waits; an empty source is one empty last piece.
    pending = take();
    readPiece(*pending);
    for (;;) {
        while (pending && queued.size() < inFlight) {
            std::unique_ptr<Piece> next = take();
            readPiece(*next);
            if (next->size == 0) {
                dispatch(std::move(pending), true);
                spare.push_back(std::move(next));
            } else {
                dispatch(std::move(pending), false);
                pending = std::move(next);
            }
        }
        if (queued.empty()) break;
        Piece& oldest = *queued.front();
        if (workers) workers->wait(oldest);
        if (seams.pieceFilter) seams.pieceFilter(oldest.index, oldest.last, oldest.out);
        write(oldest.out.data(), oldest.out.size());
        totals.crc = std::uint32_t(crc32_combine(totals.crc, oldest.crc, z_off_t(oldest.size)));
        spare.push_back(std::move(queued.front()));
        queued.pop_front();
    }
    return totals;
}

}  // namespace tervalo
