/*
 * Lets one running program answer another that asks it to come forward. The listening side takes
 * one line per connection, runs its callback when the line is the expected request, answers, and
 * hangs up. The asking side blocks through connecting, writing and reading, and counts only the
 * exact answer as success.
 */
#include "ui/shell/front_channel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTimer>
#include <algorithm>

namespace corvane {
namespace {

const QByteArray kRequest = "front\n";
const QByteArray kAnswer = "ok\n";
// A client that says nothing is not waited for.
constexpr int kClientLimitMs = 2000;

}  // namespace

FrontChannel::FrontChannel(const QString& path, std::function<void()> bringToFront, QObject* parent)
    : QObject(parent), bringToFront_(std::move(bringToFront)) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left behind would make listen fail because the address is in use, so it is
    // removed first.
    QLocalServer::removeServer(path);
    server_.listen(path);
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_.nextPendingConnection()) {
            Serve(client);
        }
    });
}

void FrontChannel::Serve(QLocalSocket* client) {
    connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
    // The client is the timer's context, so a client deleted earlier takes the timer with it.
    QTimer::singleShot(kClientLimitMs, client, [client] { client->abort(); });
    connect(client, &QLocalSocket::readyRead, this, [this, client] {
        // A partial line stays buffered until more arrives: "fro" waits here for "nt\n".
        if (!client->canReadLine()) {
            return;
        }
        if (client->readLine() == kRequest) {
            bringToFront_();
            client->write(kAnswer);
            client->flush();
        }
        client->disconnectFromServer();
    });
}

bool AskToComeToFront(const QString& path, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    // All the waits share one budget: with a limit of 1000 and 300 ms spent connecting, 700
    // remain. It stops at 0 because Qt takes -1 as no time limit.
    auto left = [&] { return std::max(0, limitMs - static_cast<int>(clock.elapsed())); };
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(left())) {
        return false;
    }
    socket.write(kRequest);
    if (!socket.waitForBytesWritten(left())) {
        return false;
    }
    while (!socket.canReadLine()) {
        if (left() == 0 || !socket.waitForReadyRead(left())) {
            return false;
        }
    }
    return socket.readLine() == kAnswer;
}

void BringToFront(QWidget& window) {
    QWidget* target = QApplication::activeModalWidget();
    if (target == nullptr) {
        target = &window;
    }
    if (target->isMinimized()) {
        target->showNormal();
    }
    target->raise();
    target->activateWindow();
}

}  // namespace corvane
