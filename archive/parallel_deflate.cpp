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

// One call of deflateInPieces: the pieces read and not yet written, who compresses them, and
// what the source held so far. Only the calling thread uses it.
class PieceStream {
public:
    PieceStream(const DeflateRead& read, const DeflateWrite& write, const DeflateProgress& progress,
                const DeflateSeams& seams)
        : read_(read), write_(write), progress_(progress), seams_(seams) {}

    // Starts `threads` workers (more than one), or, when the system refuses them, tells
    // onSingleThread why and compresses in the calling thread; 1 compresses there from the start.
    void start(int threads, const SingleThreadNotice& onSingleThread) {
        if (threads > 1) {
            // A process short of threads or address space (a ulimit, a container's limit) still
            // gets its archive, on the calling thread.
            try {
                workers_ = std::make_unique<Workers>(threads, seams_.startThread);
            } catch (const std::system_error& e) {
                if (onSingleThread) onSingleThread(messageOf(e));
            } catch (const std::bad_alloc& e) {
                if (onSingleThread) onSingleThread(messageOf(e));
            }
        }
        if (!workers_) inlineCompressor_ = std::make_unique<PieceCompressor>();
        // Two pieces per thread in flight keep every worker busy while the oldest is written, within
        // the bound on memory; the buffers are reused, so memory stays flat whatever the source's size.
        inFlight_ = workers_ ? std::min(std::size_t(threads) * 2, kMaxPiecesInFlight) : 1;
    }

    // Reads, compresses and writes the whole source, in order.
    DeflateTotals run() {
        // A piece is known to be the last (and keeps its final block) only once the next read
        // finds the end, so one read piece waits; an empty source is one empty last piece.
        pending_ = take();
        readPiece(*pending_);
        for (;;) {
            readAhead();
            if (queued_.empty()) break;
            writeOldest();
        }
        return totals_;
    }

private:
    std::unique_ptr<Piece> take() {
        if (spare_.empty()) return std::make_unique<Piece>();
        std::unique_ptr<Piece> piece = std::move(spare_.back());
        spare_.pop_back();
        return piece;
    }

    void readPiece(Piece& piece) {
        piece.size = read_(piece.in.data(), piece.in.size());
        piece.done = false;
        totals_.size += piece.size;
        if (progress_) progress_(totals_.size);
    }

    void dispatch(std::unique_ptr<Piece> piece, bool last) {
        piece->index = nextIndex_++;
        piece->last = last;
        if (workers_) {
            workers_->submit(piece.get());
        } else {
            compressPiece(*inlineCompressor_, *piece);
            piece->done = true;
        }
        queued_.push_back(std::move(piece));
    }

    // Reads and hands out pieces until as many as allowed are in flight or the source ends.
    void readAhead() {
        while (pending_ && queued_.size() < inFlight_) {
            std::unique_ptr<Piece> next = take();
            readPiece(*next);
            if (next->size == 0) {
                dispatch(std::move(pending_), true);
                spare_.push_back(std::move(next));
            } else {
                dispatch(std::move(pending_), false);
                pending_ = std::move(next);
            }
        }
    }

    // Waits for the oldest piece in flight, writes it and keeps its buffers for a later piece.
    void writeOldest() {
        Piece& oldest = *queued_.front();
        if (workers_) workers_->wait(oldest);
        if (seams_.pieceFilter) seams_.pieceFilter(oldest.index, oldest.last, oldest.out);
        write_(oldest.out.data(), oldest.out.size());
        totals_.crc = std::uint32_t(crc32_combine(totals_.crc, oldest.crc, z_off_t(oldest.size)));
        spare_.push_back(std::move(queued_.front()));
        queued_.pop_front();
    }

    const DeflateRead& read_;
    const DeflateWrite& write_;
    const DeflateProgress& progress_;
    const DeflateSeams& seams_;
    std::vector<std::unique_ptr<Piece>> spare_;
    std::deque<std::unique_ptr<Piece>> queued_;
    std::unique_ptr<Piece> pending_;
    // Declared after the pieces: on every way out the workers end before the pieces go.
    std::unique_ptr<PieceCompressor> inlineCompressor_;
    std::unique_ptr<Workers> workers_;
    std::size_t inFlight_ = 1;
    DeflateTotals totals_;
    std::uint64_t nextIndex_ = 0;
};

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
    PieceStream stream(read, write, progress, seams);
    stream.start(std::clamp(threads, 1, int(kMaxPiecesInFlight)), onSingleThread);
    return stream.run();
}

}  // namespace tervalo
