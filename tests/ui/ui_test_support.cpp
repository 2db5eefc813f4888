/*
 * Gives window tests a shared QApplication, a real engine process to start, slow down and stop,
 * waits that turn the event loop, a capture of Qt messages and dialogs that answer from a script.
 * LaunchTestEngine comes first: the speed and stop helpers work from the endpoint it leaves in the
 * state. Waits run processEvents on the calling thread, so timers and slots fire inside them.
 * Message captures share one global list behind a mutex, so two alive at once do not keep separate
 * messages.
 */
#include "tests/ui/ui_test_support.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include "core/engine/engine_launch.h"
#include "core/http/local_request.h"
#include "core/platform/paths.h"
#include "core/platform/process.h"
#include "core/text/encoding.h"
#include "tests/support/free_port.h"

namespace corvane::test {
namespace {

// One application object for the whole test program, made before the first test.
class QtApplicationEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        // Static because QApplication keeps a reference to argc and the argv pointer for as long
        // as it lives.
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

  private:
    QApplication* app_ = nullptr;
};

// This initializer runs before main, so the environment is registered by the time the tests start;
// googletest owns and deletes it.
const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

// What the active MessageCapture holds; messages may come from any thread.
QMutex capturedMutex;
QStringList captured;

void CaptureMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    QMutexLocker lock(&capturedMutex);
    captured.append(message);
}

}  // namespace

void LaunchTestEngine(AppState& state, const TempDir& engineDir) {
    EngineLaunchParams params;
    params.exePath = Utf8ToGbk(engineDir.File("aria2c"));
    params.rpcPort = std::to_string(FreePort());
    params.listenPort = std::to_string(FreePort());
    params.dhtPort = std::to_string(FreePort());
    state.engineLaunch = params;
    // ASSERT_TRUE leaves only this function: after a failed start the calling test goes on unless
    // it checks for the failure.
    ASSERT_TRUE(LaunchEngine(state.engine, state.settings, params));
}

void StopTestEngine(const AppState& state) {
    StopTestEngine(state.engine);
}

void StopTestEngine(const EngineEndpoint& engine) {
    const auto pid = static_cast<pid_t>(engine.pid);
    // A pid of 0 would make kill signal the test's own process group, and -1 nearly every process
    // it may signal.
    if (pid > 0 && ProcessRunning(pid)) {
        kill(pid, SIGTERM);
        WaitUntil([&] { return !ProcessRunning(pid); }, std::chrono::seconds(10));
    }
}

bool LimitEngineSpeed(const EngineEndpoint& engine, const char* limit) {
    const Text body = R"({"jsonrpc":"2.0","id":"t","method":"aria2.changeGlobalOption",)"
                      R"("params":["token:)" +
                      engine.rpcSecret + R"(",{"max-overall-download-limit":")" + limit + R"("}]})";
    const Bytes reply = LocalRequest(RpcUrl(engine), {.method = kMethodPost, .body = body});
    return reply.find("\"OK\"") != std::string::npos;
}

AppState StateWithDataHome(const TempDir& home) {
    AppState state;
    state.workDir = WorkDirPath(Utf8ToGbk(home.path().string() + "/"));
    return state;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // One last check catches a condition that came true since the loop's test; with a limit of
        // 0 no events are processed.
        if (timer.elapsed() >= limit.count()) {
            return condition();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending, so this sleep keeps the loop from
        // spinning.
        QThread::msleep(2);
    }
    return true;
}

void Pump(std::chrono::milliseconds duration) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < duration.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

MessageCapture::MessageCapture() {
    {
        QMutexLocker lock(&capturedMutex);
        captured.clear();
    }
    // Installed after the clearing, so no message of this capture is wiped.
    previous_ = qInstallMessageHandler(CaptureMessage);
}

MessageCapture::~MessageCapture() {
    // Nested captures must end in reverse order, or a stale handler is put back.
    qInstallMessageHandler(previous_);
}

QStringList MessageCapture::Messages() const {
    QMutexLocker lock(&capturedMutex);
    return captured;
}

QStringList MessageCapture::Containing(const QString& part) const {
    return Messages().filter(part);
}

void ScriptedDialogs::Inform(const Text& text, const Text& caption) {
    calls.push_back({"Inform", text, caption});
}

bool ScriptedDialogs::AskYesNo(const Text& text, const Text& caption) {
    calls.push_back({"AskYesNo", text, caption});
    return yes;
}

Text ScriptedDialogs::ChooseFolder(const Text& title) {
    calls.push_back({"ChooseFolder", title, {}});
    if (folders.empty()) {
        return {};
    }
    Text folder = folders.front();
    folders.pop_front();
    return folder;
}

}  // namespace corvane::test
