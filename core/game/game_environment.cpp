/*
 * Prepares a UTF-8 locale and finds a font family that covers a language. PrepareLocale prefers a
 * locale the system can already load; otherwise it compiles one with localedef into the caller's
 * folder, where later calls find it again. FontFamilyFor asks fc-match and checks the answer.
 * Helpers run under a time limit, and their failures come back as a problem text or an empty
 * family name.
 */
#include "core/game/game_environment.h"

#include <locale.h>

#include <filesystem>
#include <system_error>

#include "core/game/game_process.h"
#include "core/game/runner_choice.h"

namespace corvane {
namespace {

using std::chrono::seconds;

// A locale compiles in a few seconds; a machine many times slower still finishes well within.
constexpr seconds kLocaledefLimit{180};
constexpr seconds kFcMatchLimit{30};

bool SystemHasLocale(const std::string& name) {
    // newlocale tries the load without changing the locale this process runs in, as setlocale
    // would.
    locale_t handle = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    if (handle == static_cast<locale_t>(nullptr)) {
        return false;
    }
    freelocale(handle);
    return true;
}

std::string SystemPath(const char* name) {
    return FindOnPath(name, "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
}

}  // namespace

LocaleSetup PrepareLocale(const GameLocale& locale, const std::string& localeFolder,
                          const std::string& logFile) {
    LocaleSetup setup;
    const std::string name = locale.name + ".UTF-8";
    // "ja_JP" becomes "ja_JP.UTF-8". LC_ALL overrides LANG and the single LC_ variables, so
    // inherited settings cannot win.
    setup.environment["LANG"] = name;
    setup.environment["LC_ALL"] = name;
    if (SystemHasLocale(name)) {
        setup.ready = true;
        return setup;
    }
    const std::filesystem::path folder(localeFolder);
    const std::filesystem::path compiled = folder / name;
    std::error_code error;
    // LC_CTYPE marks a finished compile. With the error argument a failed check reads as "not
    // there" and leads to a compile instead of an exception.
    if (!std::filesystem::exists(compiled / "LC_CTYPE", error)) {
        const std::string localedef = SystemPath("localedef");
        if (localedef.empty()) {
            setup.problem = "localedef is missing (the locales package)";
            return setup;
        }
        // Compiled beside its final place, so an interrupted run leaves no partial locale under
        // the final name, and the rename stays within one folder. Leftovers of such a run are
        // removed first.
        const std::filesystem::path work = folder / (name + ".new");
        std::filesystem::remove_all(work, error);
        std::filesystem::create_directories(work, error);
        const HelperRun run =
            RunHelper({.argv = {localedef, "-i", locale.name, "-f", "UTF-8", work.string()},
                       .environment = {{"LC_ALL", "C"}},
                       .logFile = logFile},
                      kLocaledefLimit);
        // localedef answers 1 for warnings about the locale's sources while still writing it.
        if (!run.started || run.timedOut || !std::filesystem::exists(work / "LC_CTYPE", error)) {
            std::filesystem::remove_all(work, error);
            setup.problem = "localedef could not compile " + name +
                            (run.timedOut ? " in time" : " (the locales package has its sources)");
            return setup;
        }
        // A directory cannot be renamed onto one that has contents. The rename overwrites `error`,
        // so its outcome alone decides.
        std::filesystem::remove_all(compiled, error);
        std::filesystem::rename(work, compiled, error);
        if (error) {
            setup.problem = "the compiled locale could not be moved into " + compiled.string();
            return setup;
        }
    }
    // Names the parent folder, since the C library appends the locale's name itself. A system
    // locale returned earlier and needs no LOCPATH.
    setup.environment["LOCPATH"] = folder.string();
    setup.ready = true;
    return setup;
}

std::string FontFamilyFor(const std::string& language, const std::string& logFile) {
    const std::string fcMatch = SystemPath("fc-match");
    if (fcMatch.empty() || language.empty()) {
        return {};
    }
    // ":lang=" asks for a font that covers the language; fontconfig still answers with its
    // best font when none does, so the answer's languages are checked too.
    std::string answer;
    // The format puts the family on the first line and its languages, separated by bars, on the
    // second.
    const HelperRun run = RunHelperForOutput(
        {.argv = {fcMatch, "-f", "%{family[0]}\n%{lang}", ":lang=" + language}, .logFile = logFile},
        kFcMatchLimit, answer);
    if (!run.started || run.timedOut || run.exitCode != 0) {
        return {};
    }
    const std::size_t newline = answer.find('\n');
    // A newline at position 0 means the family name is empty.
    if (newline == std::string::npos || newline == 0) {
        return {};
    }
    const std::string family = answer.substr(0, newline);
    // The outer bars make the match whole: "ja|zh-cn" becomes "|ja|zh-cn|", which contains "|ja|"
    // but not "|zh|".
    const std::string languages = "|" + answer.substr(newline + 1) + "|";
    return languages.find("|" + language + "|") == std::string::npos ? std::string() : family;
}

}  // namespace corvane
