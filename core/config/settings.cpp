#include "core/config/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace corvane {
namespace {

enum class Kind {
    Origin,  // scheme://host[:port], nothing after it
    Page,    // an http(s) address, or empty
    File,    // a readable file, or empty
    Free,    // any text
};

struct Entry {
    std::string_view key;
    std::string Settings::*field;
    Kind kind;
};

constexpr Entry kEntries[] = {
    {"docs.tencent", &Settings::docsTencent, Kind::Origin},
    {"docs.shimo", &Settings::docsShimo, Kind::Origin},
    {"drive.chaoxing", &Settings::driveChaoxing, Kind::Origin},
    {"drive.ecpan", &Settings::driveEcpan, Kind::Origin},
    {"drive.pixeldrain", &Settings::drivePixeldrain, Kind::Origin},
    {"drive.123pan", &Settings::drive123pan, Kind::Origin},
    {"drive.taipan", &Settings::driveTaipan, Kind::Origin},
    {"drive.feijipan", &Settings::driveFeijipan, Kind::Origin},
    {"drive.ilanzou", &Settings::driveIlanzou, Kind::Origin},
    {"key.feijipan", &Settings::keyFeijipan, Kind::Free},
    {"key.ilanzou", &Settings::keyIlanzou, Kind::Free},
    {"engine.rpcSecret", &Settings::engineRpcSecret, Kind::Free},
    {"net.ipLookup", &Settings::netIpLookup, Kind::Page},
    {"net.timeServer", &Settings::netTimeServer, Kind::Page},
    {"music.default", &Settings::musicDefault, Kind::Page},
    {"tls.caBundle", &Settings::tlsCaBundle, Kind::File},
};

const Entry* FindEntry(std::string_view key) {
    for (const Entry& entry : kEntries) {
        if (entry.key == key) {
            return &entry;
        }
    }
    return nullptr;
}

std::string_view Trim(std::string_view s) {
    const char* space = " \t\r";
    std::size_t first = s.find_first_not_of(space);
    if (first == std::string_view::npos) {
        return {};
    }
    std::size_t last = s.find_last_not_of(space);
    return s.substr(first, last - first + 1);
}

bool HasHttpScheme(std::string_view value) {
    return value.starts_with("http://") || value.starts_with("https://");
}

// Why `value` does not fit its kind, or "" when it does. An origin may be written with one
// trailing "/", which is dropped.
std::string Check(Kind kind, std::string& value) {
    switch (kind) {
        case Kind::Origin: {
            if (value.ends_with('/')) {
                value.pop_back();
            }
            if (!HasHttpScheme(value)) {
                return "expected an origin such as https://host or http://127.0.0.1:8080";
            }
            std::string_view rest = std::string_view(value).substr(value.find("//") + 2);
            if (rest.empty() || rest.find_first_of("/?# ") != std::string_view::npos) {
                return "expected an origin (scheme, host, optional port) without a path";
            }
            return {};
        }
        case Kind::Page:
            if (!value.empty() && !HasHttpScheme(value)) {
                return "expected an http:// or https:// address, or nothing";
            }
            return {};
        case Kind::File:
            if (!value.empty() && !std::ifstream(value).good()) {
                return "cannot read the file " + value;
            }
            return {};
        case Kind::Free:
            return {};
    }
    return {};
}

}  // namespace

std::vector<std::string_view> SettingKeys() {
    std::vector<std::string_view> keys;
    for (const Entry& entry : kEntries) {
        keys.push_back(entry.key);
    }
    return keys;
}

std::optional<std::string> SettingValue(const Settings& settings, std::string_view key) {
    const Entry* entry = FindEntry(key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    return settings.*(entry->field);
}

SettingsResult LoadSettingsFile(const std::string& path) {
    SettingsResult result;
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && !std::filesystem::is_regular_file(path, ec)) {
        result.error = "settings file " + path + ": not a regular file";
        return result;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.error = "settings file " + path + ": cannot be read (" + std::strerror(errno) + ")";
        return result;
    }
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string_view view = line;
        if (number == 1 && view.starts_with("\xEF\xBB\xBF")) {
            view.remove_prefix(3);
        }
        view = Trim(view);
        if (view.empty() || view.front() == '#' || view.front() == ';') {
            continue;
        }
        auto fail = [&](const std::string& why) {
            result.error =
                "settings file " + path + ", line " + std::to_string(number) + ": " + why;
            result.settings = Settings();
            return result;
        };
        std::size_t equals = view.find('=');
        if (equals == std::string_view::npos) {
            return fail("expected key=value");
        }
        std::string key(Trim(view.substr(0, equals)));
        std::string value(Trim(view.substr(equals + 1)));
        const Entry* entry = FindEntry(key);
        if (entry == nullptr) {
            return fail("unknown key \"" + key + "\"");
        }
        if (std::string why = Check(entry->kind, value); !why.empty()) {
            return fail(key + ": " + why);
        }
        result.settings.*(entry->field) = value;
    }
    if (in.bad()) {
        result.error = "settings file " + path + ": read error";
        result.settings = Settings();
    }
    return result;
}

SettingsResult LoadSettingsFromEnvironment() {
    const char* path = std::getenv("CORVANE_SETTINGS");
    if (path == nullptr || path[0] == '\0') {
        return {};
    }
    return LoadSettingsFile(path);
}

}  // namespace corvane
