// The plain build of a harness: runs every input of its corpus and of its saved crashes once,
// so a fault the fuzzer found once fails the tests when it comes back.
//
//     fuzz_NAME_replay CORPUS_DIR [MORE_DIRS_OR_FILES...]
//
// The first directory must hold inputs (an empty corpus would prove nothing); the others may
// be missing, as the folder of saved crashes is when there are none.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::filesystem::path> InputsOf(const std::filesystem::path& place) {
    std::vector<std::filesystem::path> inputs;
    std::error_code error;
    if (std::filesystem::is_regular_file(place, error)) {
        inputs.push_back(place);
    } else if (std::filesystem::is_directory(place, error)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(place, error)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && !name.starts_with(".")) {
                inputs.push_back(entry.path());
            }
        }
    }
    // One order on every machine, so a failure reads the same everywhere.
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [MORE_DIRS_OR_FILES...]\n", argv[0]);
        return 2;
    }
    if (LLVMFuzzerInitialize != nullptr) {
        LLVMFuzzerInitialize(&argc, &argv);
    }
    std::size_t total = 0;
    for (int k = 1; k < argc; ++k) {
        const std::vector<std::filesystem::path> inputs = InputsOf(argv[k]);
        if (k == 1 && inputs.empty()) {
            std::fprintf(stderr, "%s: no inputs in %s\n", argv[0], argv[k]);
            return 2;
        }
        for (const std::filesystem::path& input : inputs) {
            std::ifstream in(input, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
            // A failing input names itself before it brings the program down.
            std::fprintf(stderr, "%s\n", input.c_str());
            LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
            ++total;
        }
    }
    std::printf("%zu inputs replayed\n", total);
    return 0;
}
