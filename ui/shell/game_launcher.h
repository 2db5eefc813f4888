#pragma once

// "立即体验"'s start of the game, on a worker thread of its own: making a fresh prefix takes
// many seconds, and the window keeps painting its status meanwhile. The status and the outcome
// come back on the window's thread.

#include <QObject>
#include <functional>
#include <memory>

#include "core/game/game_start.h"
#include "ui/shell/gui_calls.h"
#include "ui/shell/mailbox.h"

namespace corvane {

class GameLauncher : public QObject {
    Q_OBJECT

  public:
    using Status = std::function<void(const Text& status)>;
    using Done = std::function<void(const GameStartOutcome& outcome)>;

    explicit GameLauncher(std::shared_ptr<GuiCallChannel> calls, QObject* parent = nullptr);
    // A start under way goes on by itself; nothing more is reported.
    ~GameLauncher() override;
    GameLauncher(const GameLauncher&) = delete;
    GameLauncher& operator=(const GameLauncher&) = delete;

    // Starts the game `request` names. A call while a start is under way does nothing.
    void Start(GameStartRequest request, Status status, Done done);
    bool Running() const { return running_; }

  private:
    void Finish(const GameStartOutcome& outcome);

    std::shared_ptr<GuiCallChannel> calls_;
    std::shared_ptr<Mailbox<GameLauncher>> mailbox_;
    Status status_;
    Done done_;
    bool running_ = false;
};

}  // namespace corvane
