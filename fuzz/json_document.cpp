// JsonDocument reading a reply: Parse, then every read of the paths the input names after its
// first zero byte (one a line) and of the paths of the document's own members and items.

#include <algorithm>
#include <string>
#include <vector>

#include "core/script/json_document.h"
#include "fuzz/fuzz_support.h"

namespace corvane {
namespace {

// Enough paths to reach into any reply, few enough to keep a run short.
constexpr std::size_t kMaxPaths = 20;

// Paths the program reads, and ones that name the root.
const std::vector<Text> kKnownPaths = {
    "",
    "da",
    "da.result",
    "result",
    "result.status",
    "result.files[0].path",
    "[0]",
    "data",
    "list[0].fileIds",
    "['var'].chainFileInfo.shareId",
    "map.userId",
    "list[0].map.userId",
    "result.bittorrent.info.name",
};

void ReadEverything(const JsonDocument& document, const Text& path, bool copy) {
    const int type = document.TypeOf(path);
    FUZZ_CHECK(type == kJsonNotFollowed || type == kJsonNoValue || type == kJsonBoolean ||
               type == kJsonNumber || type == kJsonObject || type == kJsonArray ||
               type == kJsonText);

    const Text text = document.GetText(path);
    if (type <= kJsonNoValue) {
        FUZZ_CHECK(text.empty());
    }
    document.GetNumber(path);
    if (type == kJsonArray) {
        FUZZ_CHECK(document.Count(path) >= 0);
        document.GetItemText(0, path);
    }
    if (type == kJsonObject) {
        std::vector<Text> names;
        FUZZ_CHECK(document.MemberNames(names, path) == static_cast<int>(names.size()));
    }
    if (copy) {
        document.GetJson(path);
        std::vector<Text> values;
        FUZZ_CHECK(document.AllValues(values, path, true) == static_cast<int>(values.size()));
        document.GetObject(path).ToText();
        Text resolved = path;
        FUZZ_CHECK(document.ResolvePath(resolved) == document.Exists(path));
    }
}

void Run(std::string_view input) {
    const std::size_t zero = input.find('\0');
    const std::string_view json = input.substr(0, zero);
    // The editions differ only in how a write merges; the engine's is the first.
    JsonDocument document(input.size() % 2 == 0 ? JsonEdition::First : JsonEdition::Second);
    const bool parsed = document.Parse(json);
    FUZZ_CHECK(parsed == document.Exists(""));

    std::vector<Text> paths = kKnownPaths;
    if (zero != std::string_view::npos) {
        for (std::string_view line : fuzz::Parts(input.substr(zero + 1), "\n")) {
            paths.emplace_back(line);
        }
    }
    // One step into the document's own members and items, so the reads reach real values.
    std::vector<Text> names;
    document.MemberNames(names, "");
    for (std::size_t k = 0; k < names.size() && k < 8; ++k) {
        paths.push_back(names[k]);
        paths.push_back("['" + names[k] + "']");
    }
    for (int k = 0; k < std::min(document.Count(""), 4); ++k) {
        paths.push_back("[" + std::to_string(k) + "]");
    }
    for (std::size_t k = 0; k < paths.size() && k < kMaxPaths; ++k) {
        // The costlier reads (a copy serialises the value and reads it again) for some paths.
        ReadEverything(document, paths[k], k % 4 == 0);
    }
    document.ToText();
}

}  // namespace
}  // namespace corvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = corvane::fuzz::AsText(data, size);
    corvane::Run(input);
    return 0;
}
