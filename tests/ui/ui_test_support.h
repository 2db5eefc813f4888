#pragma once

// What the window tests share: the application object, a bounded wait that keeps the event
// loop turning, and dialogs answered from a script.

#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "core/platform/music_player.h"
#include "core/shell/app_state.h"
#include "core/shell/user_dialogs.h"
#include "tests/support/temp_dir.h"

namespace corvane::test {

// Turns the event loop until `condition` holds or `limit` passes; the condition's last value.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(5));

// Turns the event loop for `duration`.
void Pump(std::chrono::milliseconds duration);

// Collects the Qt messages (debug, warnings…) sent while it lives instead of printing them.
class MessageCapture {
  public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    QStringList Messages() const;
    // The messages that contain `part`.
    QStringList Containing(const QString& part) const;

  private:
    QtMessageHandler previous_;
};

// Records every question and answers folder choices from a queue ("" when it is empty).
class ScriptedDialogs : public UserDialogs {
  public:
    struct Call {
        std::string kind;  // "Inform", "AskYesNo" or "ChooseFolder"
        Text text;
        Text caption;
    };

    void Inform(const Text& text, const Text& caption) override;
    bool AskYesNo(const Text& text, const Text& caption) override;
    Text ChooseFolder(const Text& title) override;

    std::deque<Text> folders;
    bool yes = false;
    std::vector<Call> calls;
};

// Caps the engine's overall download speed (aria2's notation, "2M"), so a few MiB take a few
// seconds; true when the engine took it.
bool LimitEngineSpeed(const EngineEndpoint& engine, const char* limit);

// Starts the engine unpacked in `engineDir` on free ports, as a start of the program does, and
// keeps its endpoint and launch parameters in `state`; a failed start fails the test.
void LaunchTestEngine(AppState& state, const TempDir& engineDir);
// Ends the engine as the end of the program does: it saves its control file and ends (waited
// for at most 10 s).
void StopTestEngine(const AppState& state);
void StopTestEngine(const EngineEndpoint& engine);

// The state of a program whose data folder is `home`: its working directory is under it.
AppState StateWithDataHome(const TempDir& home);

// What a main window is made with: its state, scripted dialogs and a music player on the
// silent audio driver, with the working directory under a fresh data folder.
class WindowTest : public ::testing::Test {
  protected:
    TempDir home;
    ScopedEnv audio{"SDL_AUDIODRIVER", "dummy"};
    AppState state = StateWithDataHome(home);
    ScriptedDialogs dialogs;
    MusicPlayer music;
};

}  // namespace corvane::test
