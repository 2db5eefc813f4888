// A game's main file, which the package (anyone's) supplies: its kind is read from its first
// bytes, whatever they hold, without reading past them.
//
// Input: the file name, a zero byte, the file's first bytes.

#include "core/game/program_kind.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view input = fuzz::AsText(data, size);
    const std::size_t zero = input.find('\0');
    const std::string_view name =
        zero == std::string_view::npos ? "game.exe" : input.substr(0, zero);
    const std::string_view head = zero == std::string_view::npos ? input : input.substr(zero + 1);
    // A copy of exactly the head's size, so a read past it is a fault the sanitizer sees.
    const std::string bytes(head);
    const ProgramKind kind = ClassifyProgram(bytes, name);
    FUZZ_CHECK(!ProgramKindName(kind).empty());
    // Only the first bytes decide: more of the same file never changes a kind read from a head
    // that already held the whole header.
    if (bytes.size() >= kProgramHeadBytes) {
        FUZZ_CHECK(ClassifyProgram(bytes + std::string(64, 'x'), name) == kind);
    }
    // Programs are never files of names alone.
    if (!bytes.starts_with("MZ") &&
        !bytes.starts_with("\x7F"
                           "ELF") &&
        !bytes.starts_with("#!")) {
        FUZZ_CHECK(kind == ProgramKind::Batch || kind == ProgramKind::Unknown);
    }
    return 0;
}
