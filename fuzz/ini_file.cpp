// datatemp/downloadconfig.ini, which the program reads at every start and anyone may have
// edited: the download directory read from any content, and written back so that it reads
// as written.
//
// Input: the file's content, a zero byte, the directory to write.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/platform/ini_file.h"
#include "core/text/encoding.h"
#include "core/text/text.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_file.h"

namespace {

// A folder of this process for the written file: the writer replaces the file by renaming. In
// memory where the system offers it, as a disk would slow every run down.
const std::string& WorkFile() {
    static const std::string path = [] {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", error)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        static std::string folder = base / "corvane-fuzz-XXXXXX";
        if (mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        return folder + "/downloadconfig.ini";
    }();
    return path;
}

// The value a reader gets back of what was written: without surrounding spaces and one pair of
// surrounding quotes.
corvane::Text AsRead(std::string_view value) {
    corvane::Text read = corvane::TrimText(value);
    if (read.size() >= 2 && read.front() == '"' && read.back() == '"') {
        read = read.substr(1, read.size() - 2);
    }
    return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    static fuzz::MemoryFile memory;
    static const Text section = "配置"_gbk;
    static const Text key = "下载目录"_gbk;
    const auto parts = fuzz::Parts(fuzz::AsText(data, size), std::string_view("\0", 1));
    const std::string_view content = parts[0];
    const std::string_view directory = parts.size() > 1 ? parts[1] : "/home/user/下载/";

    const std::string path = memory.Hold(content);
    if (path.empty()) {
        return 0;
    }
    ReadIniValue(path, section, key, "none");
    ReadIniValue(path, "", "");

    // Written into a real file holding the same content, the value reads back.
    const std::string& work = WorkFile();
    {
        std::FILE* out = std::fopen(work.c_str(), "wb");
        if (out == nullptr) {
            return 0;
        }
        std::fwrite(content.data(), 1, content.size(), out);
        std::fclose(out);
    }
    if (WriteIniValue(work, section, key, directory)) {
        FUZZ_CHECK(ReadIniValue(work, section, key, "none") == AsRead(directory));
    } else {
        FUZZ_CHECK(directory.find_first_of("\r\n") != std::string_view::npos);
    }
    return 0;
}
