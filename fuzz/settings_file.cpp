// The settings file named by CORVANE_SETTINGS: either settings the program can use, or an
// error naming the file.

#include <cctype>
#include <string>

#include "core/config/settings.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/memory_file.h"

namespace {

bool HasControlByte(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// The port of an origin, when it names one, is a number a connection can use.
bool PortFits(std::string_view origin) {
    std::string_view rest = origin.substr(origin.find("//") + 2);
    if (rest.starts_with('[')) {
        rest.remove_prefix(std::min(rest.size(), rest.find(']')));
    }
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) {
        return true;
    }
    std::string_view digits = rest.substr(colon + 1);
    if (digits.empty()) {
        return false;
    }
    // Leading zeros change nothing, as the transfer library reads the port.
    while (digits.size() > 1 && digits.front() == '0') {
        digits.remove_prefix(1);
    }
    if (digits.size() > 5) {
        return false;
    }
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    const int port = std::stoi(std::string(digits));
    return port >= 1 && port <= 65535;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    static fuzz::MemoryFile file;
    const std::string path = file.Hold(fuzz::AsText(data, size));
    if (path.empty()) {
        return 0;
    }
    const SettingsResult result = LoadSettingsFile(path);
    if (!result.ok()) {
        FUZZ_CHECK(result.error.find(path) != std::string::npos);
        return 0;
    }
    for (std::string_view key : SettingKeys()) {
        const std::optional<std::string> value = SettingValue(result.settings, key);
        FUZZ_CHECK(value.has_value());
        FUZZ_CHECK(!HasControlByte(*value));
        if (key.starts_with("docs.") || key.starts_with("drive.")) {
            FUZZ_CHECK(PortFits(*value));
        }
    }
    return 0;
}
