#include "ui/shell/game_launcher.h"

#include <system_error>
#include <thread>

namespace corvane {

GameLauncher::GameLauncher(std::shared_ptr<GuiCallChannel> calls, QObject* parent)
    : QObject(parent), calls_(std::move(calls)), mailbox_(Mailbox<GameLauncher>::For(this)) {}

GameLauncher::~GameLauncher() {
    mailbox_->Close();
}

void GameLauncher::Start(GameStartRequest request, Status status, Done done) {
    if (running_) {
        return;
    }
    running_ = true;
    status_ = std::move(status);
    done_ = std::move(done);
    request.status = [mailbox = mailbox_, calls = calls_](const Text& text) {
        calls->Post([mailbox, text] {
            GameLauncher* launcher = mailbox->Get();
            if (launcher != nullptr && launcher->status_) {
                launcher->status_(text);
            }
        });
    };
    try {
        // The request is copied: should the thread not start, the window still has it.
        std::thread([mailbox = mailbox_, calls = calls_, request] {
            GameStartOutcome outcome = StartGame(request);
            // Delivered after every status, and dropped if the launcher goes first.
            calls->Post([mailbox, outcome = std::move(outcome)] {
                if (GameLauncher* launcher = mailbox->Get()) {
                    launcher->Finish(outcome);
                }
            });
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the start is the window's own work.
        request.status = status_;
        Finish(StartGame(request));
    }
}

void GameLauncher::Finish(const GameStartOutcome& outcome) {
    running_ = false;
    Done done = std::move(done_);
    done_ = {};
    status_ = {};
    if (done) {
        done(outcome);
    }
}

}  // namespace corvane
