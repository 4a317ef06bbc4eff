// Reads arbitrary bytes as an archive's manifest and as a dump's head and tail. Anything may be
// refused, nothing may crash; a manifest that is accepted writes out again to JSON that reads back
// to the same manifest, within the comment's limit.
#include <cstddef>
#include <cstdint>

#include <QByteArrayView>

#include "dump/archive_manifest.h"
#include "dump/binlog_coordinates.h"
#include "restore/manifest_text.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<tervalo::ArchiveManifest> manifest = tervalo::parseManifest(input)) {
        const QByteArray json = tervalo::manifestJson(*manifest);
        tervalo::fuzz::check(json.size() <= tervalo::kMaxArchiveComment,
                             "manifest beyond the comment's limit");
        const std::optional<tervalo::ArchiveManifest> again = tervalo::parseManifest(json);
        tervalo::fuzz::check(again.has_value(), "a written manifest does not read back");
        tervalo::fuzz::check(tervalo::manifestJson(*again) == json, "a manifest changes when read back");
        tervalo::describeManifest(*again);
    }
    if (const std::optional<tervalo::BinlogCoordinates> c = tervalo::dumpBinlogCoordinates(input, input))
        tervalo::fuzz::check(tervalo::validBinlogFileName(c->file) && c->position >= 4,
                             "coordinates out of form");
    return 0;
}
