// Reads arbitrary bytes as the folder's state file. Anything may be refused, nothing may crash; a
// state that is accepted writes out again to JSON that reads back to the same state.
#include <cstddef>
#include <cstdint>

#include <QByteArrayView>

#include "backup/folder_state.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<tervalo::FolderState> state = tervalo::parseFolderState(input)) {
        const QByteArray json = tervalo::folderStateJson(*state);
        const std::optional<tervalo::FolderState> again = tervalo::parseFolderState(json);
        tervalo::fuzz::check(again.has_value(), "a written state does not read back");
        tervalo::fuzz::check(*again == *state, "a state changes when read back");
        tervalo::fuzz::check(tervalo::folderStateJson(*again) == json,
                             "a state's JSON changes when read back");
    }
    return 0;
}
