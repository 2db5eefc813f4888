#include "core/config/settings.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "core/platform/regular_file.h"

namespace corvane {
namespace {

enum class Kind {
    Origin,        // scheme://host[:port], nothing after it
    Page,          // an http(s) address, or empty
    Certificates,  // a file of PEM certificates, or empty
    Free,          // any text
    Mebibytes,     // a whole number of MiB, at least the default
    Seconds,       // a whole number of seconds from 1 to kMaxSeconds
    Runner,        // empty, "umu", "wine", or an absolute path
    Folder,        // an absolute path, or empty
};

// A setting names a text field, or for Kind::Mebibytes a byte count.
struct Entry {
    std::string_view key;
    std::string Settings::*field;
    Kind kind;
    std::size_t Settings::*bytes = nullptr;
    int Settings::*seconds = nullptr;  // for Kind::Seconds
};

// Far beyond any body the program takes, and still far from overflowing a size.
constexpr std::size_t kMaxCapMebibytes = 4096;
// An hour: longer than any user waits for a resolution.
constexpr int kMaxSeconds = 3600;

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
    {"tls.caBundle", &Settings::tlsCaBundle, Kind::Certificates},
    {"limit.documentMiB", nullptr, Kind::Mebibytes, &Settings::documentCap},
    {"limit.driveReplyMiB", nullptr, Kind::Mebibytes, &Settings::driveReplyCap},
    {"limit.pictureMiB", nullptr, Kind::Mebibytes, &Settings::pictureCap},
    {"limit.musicMiB", nullptr, Kind::Mebibytes, &Settings::musicCap},
    {"limit.engineReplyMiB", nullptr, Kind::Mebibytes, &Settings::engineReplyCap},
    {"resolve.deadlineSeconds", nullptr, Kind::Seconds, nullptr, &Settings::resolveDeadlineSeconds},
    {"game.runner", &Settings::gameRunner, Kind::Runner},
    {"game.protonPath", &Settings::gameProtonPath, Kind::Folder},
    {"game.locale", &Settings::gameLocale, Kind::Free},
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

// A control character cannot stand in any value: it would break the request line, header or
// command line the value goes into (a carriage return in the engine's secret ends the start).
std::string ControlCharacterIn(std::string_view value) {
    for (char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            return std::string("holds a control character (byte 0x") + kHex[byte >> 4] +
                   kHex[byte & 0x0F] + ")";
        }
    }
    return {};
}

// A settings file or a file it names is read whole; none of them is anywhere near this.
constexpr std::size_t kMaxFileBytes = 16 << 20;

bool ReadRegularFile(const std::string& path, std::string& content, std::string& why,
                     bool& missing) {
    return ReadBoundedFile(path, kMaxFileBytes, content, why, missing);
}

// Why the authority part of an origin (host, optional ":port") is unusable, or "".
std::string CheckAuthority(std::string_view authority) {
    if (authority.empty() || authority.find_first_of("/?# ") != std::string_view::npos) {
        return "expected an origin (scheme, host, optional port) without a path";
    }
    // A name and password before the host would be sent to the service with every request,
    // and would show wherever the address is logged.
    if (authority.find('@') != std::string_view::npos) {
        return "expected an origin without a user name or password";
    }
    // An IPv6 address is written in brackets and holds colons of its own.
    std::size_t hostEnd = authority.find(':');
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return "expected an origin (scheme, host, optional port) without a path";
        }
        hostEnd = authority.find(':', close);
    }
    if (hostEnd == 0) {
        return "expected a host before the port";
    }
    if (hostEnd == std::string_view::npos) {
        return {};
    }
    const std::string_view port = authority.substr(hostEnd + 1);
    int number = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || number < 1 ||
        number > 65535) {
        return "expected a port from 1 to 65535, not \"" + std::string(port) + "\"";
    }
    return {};
}

// Whether `pem` holds certificates (or revocation lists) the TLS set-up can add to its trusted
// store: it reads the file's PEM blocks as this does.
bool HoldsCertificates(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (bio == nullptr) {
        return false;
    }
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    bool any = false;
    for (int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        any = any || info->x509 != nullptr || info->crl != nullptr;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    ERR_clear_error();
    return any;
}

// Why `value` does not fit its kind, or "" when it does. An origin may be written with one
// trailing "/", which is dropped.
std::string Check(Kind kind, std::string& value) {
    if (std::string why = ControlCharacterIn(value); !why.empty()) {
        return why;
    }
    switch (kind) {
        case Kind::Origin: {
            if (value.ends_with('/')) {
                value.pop_back();
            }
            if (!HasHttpScheme(value)) {
                return "expected an origin such as https://host or http://127.0.0.1:8080";
            }
            return CheckAuthority(std::string_view(value).substr(value.find("//") + 2));
        }
        case Kind::Page:
            if (!value.empty() && !HasHttpScheme(value)) {
                return "expected an http:// or https:// address, or nothing";
            }
            return {};
        case Kind::Certificates:
            if (value.empty()) {
                return {};
            }
            {
                std::string pem, why;
                bool missing = false;
                if (!ReadRegularFile(value, pem, why, missing)) {
                    return missing
                               ? "cannot read the file " + value + " (" + why + ")"
                               : "expected a file of PEM certificates, not " + why + ": " + value;
                }
                if (!HoldsCertificates(pem)) {
                    return "expected a file of PEM certificates: " + value;
                }
                return {};
            }
        case Kind::Runner:
            if (value.empty() || value == "umu" || value == "wine" || value.starts_with('/')) {
                return {};
            }
            return "expected umu, wine or the absolute path of a program, or nothing";
        case Kind::Folder:
            if (value.empty() || value.starts_with('/')) {
                return {};
            }
            return "expected an absolute path, or nothing";
        case Kind::Free:
        case Kind::Mebibytes:
        case Kind::Seconds:
            return {};
    }
    return {};
}

// The byte count of a Kind::Mebibytes value, or why it does not fit.
std::string ReadMebibytes(std::string_view value, std::size_t least, std::size_t& bytes) {
    std::size_t mebibytes = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), mebibytes);
    const std::size_t leastMebibytes = least / kMebibyte;
    if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
        mebibytes < leastMebibytes || mebibytes > kMaxCapMebibytes) {
        return "expected a whole number of MiB from " + std::to_string(leastMebibytes) + " to " +
               std::to_string(kMaxCapMebibytes);
    }
    bytes = mebibytes * kMebibyte;
    return {};
}

// The number of a Kind::Seconds value, or why it does not fit.
std::string ReadSeconds(std::string_view value, int& seconds) {
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (value.empty() || error != std::errc() || end != value.data() + value.size() || number < 1 ||
        number > kMaxSeconds) {
        return "expected a whole number of seconds from 1 to " + std::to_string(kMaxSeconds);
    }
    seconds = number;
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
    if (entry->kind == Kind::Mebibytes) {
        return std::to_string(settings.*(entry->bytes) / kMebibyte);
    }
    if (entry->kind == Kind::Seconds) {
        return std::to_string(settings.*(entry->seconds));
    }
    return settings.*(entry->field);
}

SettingsResult LoadSettingsFile(const std::string& path) {
    SettingsResult result;
    std::string content, unreadable;
    bool missing = false;
    if (!ReadRegularFile(path, content, unreadable, missing)) {
        result.error = "settings file " + path +
                       (missing ? ": cannot be read (" : ": not a regular file (") + unreadable +
                       ")";
        return result;
    }
    std::istringstream in(content);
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
        if (entry->kind == Kind::Mebibytes) {
            const std::size_t least = Settings().*(entry->bytes);
            std::size_t& bytes = result.settings.*(entry->bytes);
            if (std::string why = ReadMebibytes(value, least, bytes); !why.empty()) {
                return fail(key + ": " + why);
            }
        } else if (entry->kind == Kind::Seconds) {
            if (std::string why = ReadSeconds(value, result.settings.*(entry->seconds));
                !why.empty()) {
                return fail(key + ": " + why);
            }
        } else {
            result.settings.*(entry->field) = value;
        }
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
