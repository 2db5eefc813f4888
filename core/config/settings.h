#pragma once

// Values that belong to a build rather than to the code: service addresses, service keys, the
// engine's secret. Each has a compiled-in default; an INI file named by the environment
// variable CORVANE_SETTINGS (UTF-8, key=value lines) overrides any of them, so tests, the demo
// and packagers can point the program elsewhere without rebuilding it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

inline constexpr std::size_t kMebibyte = std::size_t{1} << 20;

// Values are UTF-8 as read; service addresses are origins (scheme, host, optional port)
// without a trailing "/".
struct Settings {
    std::string docsTencent = "https://docs.qq.com";
    std::string docsShimo = "https://shimo.im";
    std::string driveChaoxing = "https://pan-yz.chaoxing.com";
    std::string driveEcpan = "https://www.ecpan.cn";
    std::string drivePixeldrain = "https://pixeldrain.com";
    std::string drive123pan = "https://www.123pan.com";
    std::string driveTaipan = "https://tmp-api.vx-cdn.com";
    std::string driveFeijipan = "https://api.feijipan.com";
    std::string driveIlanzou = "https://api.ilanzou.com";
    std::string keyFeijipan = "dingHao-disk-app";
    std::string keyIlanzou = "lanZouY-disk-app";
    // Empty: a fresh random secret for every launch of the engine.
    std::string engineRpcSecret;
    // Empty: no lookup, the engine gets an empty external address.
    std::string netIpLookup = "http://ip.tool.chinaz.com/";
    std::string netTimeServer = "http://www.baidu.com/";
    std::string musicDefault;
    // Empty: the system's certificate store only; else a file of extra trusted certificates.
    std::string tlsCaBundle;
    // The largest bodies taken from outside, counted after decompression: an exchange that
    // brings more stops at once and fails. Written in whole MiB; a file may only raise them.
    std::size_t documentCap = 8 * kMebibyte;
    std::size_t driveReplyCap = 8 * kMebibyte;
    std::size_t pictureCap = 16 * kMebibyte;
    std::size_t musicCap = 64 * kMebibyte;
    std::size_t engineReplyCap = 4 * kMebibyte;
    // How long the resolution of one source may take in all, whatever its exchanges, before
    // the source counts as failed. Whole seconds, 1 to 3600.
    int resolveDeadlineSeconds = 60;
    // What starts a Windows game: empty (umu-run when on PATH, else wine), "umu", "wine", or
    // the absolute path of a program that takes Wine's command line.
    std::string gameRunner;
    // The Proton umu-run uses (its PROTONPATH); empty: umu-run's own choice.
    std::string gameProtonPath;
    // The locale a Windows game runs in, such as "zh_CN" (codepage 936 and the Chinese font
    // names); "none" leaves the environment as it is. An unknown value is named at the start
    // of a game and ignored.
    std::string gameLocale = "zh_CN";
};

// The keys a settings file may hold, in the order of the table above.
std::vector<std::string_view> SettingKeys();

// The value of `key`, or nullopt for a key that does not exist.
std::optional<std::string> SettingValue(const Settings& settings, std::string_view key);

struct SettingsResult {
    Settings settings;
    // Empty on success; otherwise names the file and, where there is one, the line.
    std::string error;

    bool ok() const { return error.empty(); }
};

// Defaults overridden by the file at `path`. A missing or malformed file is an error, and so
// is a value the program cannot use (a control character, a port beyond 65535, a certificate
// file without certificates): the program never runs on half-read settings.
SettingsResult LoadSettingsFile(const std::string& path);

// LoadSettingsFile of $CORVANE_SETTINGS, or the defaults when it is unset or empty.
SettingsResult LoadSettingsFromEnvironment();

}  // namespace corvane
