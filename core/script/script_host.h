#pragma once

// One script engine, in which a caller loads a script text and then calls its functions by
// name: the share-link resolvers run a cloud service's own encryption routine this way.
//
// The language is JavaScript (what the resolvers' scripts are written in). The engine is bare:
// the scripts see the language's own objects and nothing of the host (no files, no network, no
// windows). Texts cross in GBK. Every call that runs script code is stopped once the time-out
// passes (10 s unless set otherwise), and a failed call leaves its description in LastError.
// Nothing throws; failures give false or the empty text.
//
// The engine needs the Qt application object of the process (QCoreApplication or one derived
// from it); without one the host has no engine and every call fails, with LastError saying so.
// A host belongs to the thread that created it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "core/text/text.h"

namespace corvane {

class ScriptHost {
  public:
    ScriptHost();
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    // Runs `code` as statements in the global scope; true when it ran without an error.
    bool ExecuteStatement(std::string_view code);
    // Evaluates `expression`; its value as text ("" for undefined and null, and on error).
    Text Eval(std::string_view expression);
    // Adds `code` (functions and global statements) to the script, running its statements.
    void AddCode(std::string_view code);
    // Calls the global function `name`. Only the longest run of given arguments from the
    // first is passed: with a1, a2 and a4 given, the function receives (a1, a2). Its result as
    // text, as Eval gives it.
    Text Run(std::string_view name, std::optional<Text> a1 = std::nullopt,
             std::optional<Text> a2 = std::nullopt, std::optional<Text> a3 = std::nullopt,
             std::optional<Text> a4 = std::nullopt, std::optional<Text> a5 = std::nullopt,
             std::optional<Text> a6 = std::nullopt);
    // Discards all code and state loaded so far; the settings below stay.
    void Reset();
    // The description of the last call's error; empty when it succeeded.
    Text LastError() const;

    // Kind 0 sets the language "JScript", kind 1 "vbs"; other kinds change nothing. Returns
    // the current language name. Only JScript runs here: while another language is set, every
    // call fails.
    Text Language(int kind = 0);
    // Sets the time-out in milliseconds, or none (-1) when omitted or negative; returns it.
    int Timeout(std::optional<int> milliseconds = std::nullopt);
    // The control's state number, kept for callers that set it; returns the current one.
    int State(std::optional<int> value = std::nullopt);
    // Whether scripts may show user interface (the engine offers them none); returns it.
    bool AllowUI(std::optional<bool> allow = std::nullopt);
    // The window scripts would use as parent for user interface; returns the current one.
    std::uintptr_t SitehWnd(std::optional<std::uintptr_t> window = std::nullopt);

  private:
    struct Engine;

    bool Ready();

    std::unique_ptr<Engine> engine_;
    Text language_;
    int timeout_ = 10000;
    int state_ = 0;
    bool allowUi_ = true;
    std::uintptr_t siteWindow_ = 0;
    Text lastError_;
};

}  // namespace corvane
