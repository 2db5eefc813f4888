#pragma once

// How a later start reaches the program that is already running: a local socket the running
// program listens on. The later start asks; the running program brings its window to the
// front and answers, and the later start ends.

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QWidget>
#include <functional>

namespace corvane {

class FrontChannel : public QObject {
    Q_OBJECT

  public:
    // Listens at `path` for the user alone; a socket left there by a program that has ended
    // is replaced (whoever makes a channel holds the instance lock). Each request runs
    // `bringToFront` on this thread.
    FrontChannel(const QString& path, std::function<void()> bringToFront,
                 QObject* parent = nullptr);

    bool Listening() const { return server_.isListening(); }

  private:
    void Serve(QLocalSocket* client);

    QLocalServer server_;
    std::function<void()> bringToFront_;
};

// Asks the program listening at `path` to bring its window to the front; true once it has
// answered, within `limitMs` in all.
bool AskToComeToFront(const QString& path, int limitMs = 1000);

// Brings the window to the front: the dialog in front of it while there is one (the splash
// during the startup), else the window itself, restored when it is minimised.
void BringToFront(QWidget& window);

}  // namespace corvane
