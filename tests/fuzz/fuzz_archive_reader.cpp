// Reads arbitrary bytes as an archive: opens it, finds its entry and inflates it to nowhere.
// Records, ZIP64 fields and sizes that lie must end in a Failure (ArchiveDamaged for a bad
// archive), never in a crash, a hang or a huge allocation.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <QString>

#include "archive/archive_reader.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// One file per fuzzing process, written anew for every input.
const std::string& inputPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/fuzz_archive_reader." +
               std::to_string(::getpid()) + ".zip";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = inputPath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    tervalo::fuzz::check(fd >= 0, "cannot write the input file");
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        tervalo::fuzz::check(n > 0, "cannot write the input file");
        done += std::size_t(n);
    }
    ::close(fd);
    try {
        tervalo::ArchiveReader reader(QString::fromStdString(path));
        const tervalo::ArchiveEntry entry = reader.entry();
        std::uint64_t seen = 0;
        const tervalo::ExtractTotals totals =
            reader.extract([&](const unsigned char*, std::size_t n) { seen += n; });
        // A stream that extract accepted is the size the archive records.
        tervalo::fuzz::check(totals.size == seen && seen == entry.size, "extract accepted a wrong size");
    } catch (const tervalo::Failure&) {
    }
    ::unlink(path.c_str());
    return 0;
}
