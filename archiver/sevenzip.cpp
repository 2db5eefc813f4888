// The four exports. One command runs in a session: the extraction itself goes on a worker
// thread while the calling thread, when it is the Qt application's thread, runs a local event
// loop, so the caller's timers keep firing and the progress window stays alive. Without an
// application object the extraction runs on the calling thread.

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archiver/command_line.h"
#include "archiver/extraction.h"
#include "archiver/progress_dialog.h"
#include "archiver/sevenzip_api.h"
#include "archiver/staged_move.h"
#include "archiver/stream_extraction.h"
#include "core/text/encoding.h"

namespace corvane::archiver {

namespace {

struct Registration {
    void* owner;
    SevenZipCallback routine;
};

std::mutex registrationsLock;
std::vector<Registration> registrations;

SevenZipCallback RoutineFor(void* owner) {
    std::lock_guard lock(registrationsLock);
    for (const Registration& r : registrations) {
        if (r.owner == owner) {
            return r.routine;
        }
    }
    return nullptr;
}

void CopyName(char* to, const std::string& utf8) {
    const std::string gbk = Utf8ToGbk(utf8);
    const std::size_t n = std::min<std::size_t>(gbk.size(), SEVENZIP_NAME_MAX);
    std::memcpy(to, gbk.data(), n);
    to[n] = '\0';
}

// The routine's record: sizes beyond 32 bits are scaled down together.
SevenZipExtractingInfo MakeInfo(const std::string& name, const std::string& written,
                                std::uint64_t size, std::uint64_t done) {
    SevenZipExtractingInfo info{};
    info.fileSize64 = size;
    info.writeSize64 = done;
    int shift = 0;
    while ((size >> shift) > 0xFFFFFFFFu) {
        ++shift;
    }
    info.fileSize = static_cast<std::uint32_t>(size >> shift);
    info.writeSize = static_cast<std::uint32_t>(std::min(done, size) >> shift);
    CopyName(info.sourceFileName, name);
    CopyName(info.destFileName, written);
    return info;
}

// What the worker shares with the calling thread.
struct SharedState {
    std::mutex lock;
    std::string name, written;
    std::uint64_t fileSize = 0, fileWritten = 0, done = 0, total = 0;
    unsigned fileSerial = 0;
    std::atomic<bool> cancel{false};
    std::atomic<bool> finished{false};
};

// Events on the worker: recorded for the calling thread, which reports them.
class SharedEvents : public ExtractionEvents {
  public:
    explicit SharedEvents(SharedState& state) : state_(state) {}
    bool FileBegins(const std::string& name, const std::string& written,
                    std::uint64_t size) override {
        std::lock_guard guard(state_.lock);
        state_.name = name;
        state_.written = written;
        state_.fileSize = size;
        state_.fileWritten = 0;
        ++state_.fileSerial;
        return !state_.cancel;
    }
    bool Progress(std::uint64_t fileWritten, std::uint64_t done, std::uint64_t total) override {
        std::lock_guard guard(state_.lock);
        state_.fileWritten = fileWritten;
        if (total > 0) {
            state_.done = done;
            state_.total = total;
        }
        return !state_.cancel;
    }

  private:
    SharedState& state_;
};

// Events on the calling thread itself: the routine is called at once.
class DirectEvents : public ExtractionEvents {
  public:
    DirectEvents(void* owner, SevenZipCallback routine) : owner_(owner), routine_(routine) {}
    bool FileBegins(const std::string& name, const std::string& written,
                    std::uint64_t size) override {
        name_ = name;
        written_ = written;
        size_ = size;
        return Call(SEVENZIP_STATE_BEGIN, 0);
    }
    bool Progress(std::uint64_t fileWritten, std::uint64_t, std::uint64_t) override {
        return name_.empty() || Call(SEVENZIP_STATE_INPROCESS, fileWritten);
    }

  private:
    bool Call(unsigned state, std::uint64_t written) {
        if (routine_ == nullptr) {
            return true;
        }
        SevenZipExtractingInfo info = MakeInfo(name_, written_, size_, written);
        return routine_(owner_, SEVENZIP_MESSAGE, state, &info) != 0;
    }

    void* owner_;
    SevenZipCallback routine_;
    std::string name_, written_;
    std::uint64_t size_ = 0;
};

void RunEngines(const ExtractRequest& request, ExtractionEvents& events,
                ExtractionOutcome& outcome) {
    // What an extraction during the download staged is moved into place; when there is none
    // or it cannot be used, the archive is extracted as usual.
    if (FinishFromSession(request, events, outcome)) {
        return;
    }
    // Nothing is written into the target until the whole archive has been extracted and
    // checked: a damaged or hostile package leaves an installation that is there as it was.
    ExtractThroughStaging(
        request,
        [&](const ExtractRequest& staged, ExtractionOutcome& result) {
            // 7z goes to 7-Zip's program, which decodes on every core; where it is missing,
            // libarchive reads 7z as well, on one.
            if (Is7zArchive(staged.archivePath) && ExtractWith7zz(staged, events, result)) {
                return;
            }
            ExtractWithLibarchive(staged, events, result);
        },
        outcome);
}

// The owner as a widget, when it is one of this application's: anything else is not
// dereferenced.
QWidget* OwnerWidget(void* owner) {
    if (owner == nullptr) {
        return nullptr;
    }
    const QWidgetList widgets = QApplication::allWidgets();
    for (QWidget* w : widgets) {
        if (w == owner) {
            return w->window();
        }
    }
    return nullptr;
}

void RunWithEventLoop(const ExtractRequest& request, void* owner, SevenZipCallback routine,
                      ExtractionOutcome& outcome) {
    SharedState state;
    SharedEvents events(state);
    QEventLoop loop;
    std::unique_ptr<ProgressDialog> dialog;
    if (!request.hide && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        dialog = std::make_unique<ProgressDialog>(OwnerWidget(owner), [&] { state.cancel = true; });
        dialog->ShowArchive(QFileInfo(QString::fromStdString(request.archivePath)).fileName());
        dialog->show();
    }
    unsigned reportedSerial = 0;
    std::uint64_t reportedWritten = ~0ull;
    QTimer poll;
    poll.setInterval(30);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        std::unique_lock guard(state.lock);
        const unsigned serial = state.fileSerial;
        const std::string name = state.name, written = state.written;
        const std::uint64_t size = state.fileSize, fileWritten = state.fileWritten;
        const int percent = state.total > 0 ? static_cast<int>(state.done * 100 / state.total) : 0;
        guard.unlock();
        if (dialog) {
            if (serial != reportedSerial) {
                dialog->ShowFile(QString::fromStdString(name));
            }
            dialog->ShowPercent(percent);
        }
        if (routine && serial != 0 &&
            (serial != reportedSerial || fileWritten != reportedWritten)) {
            const unsigned what =
                serial != reportedSerial ? SEVENZIP_STATE_BEGIN : SEVENZIP_STATE_INPROCESS;
            SevenZipExtractingInfo info = MakeInfo(name, written, size, fileWritten);
            if (routine(owner, SEVENZIP_MESSAGE, what, &info) == 0) {
                state.cancel = true;
            }
        }
        reportedSerial = serial;
        reportedWritten = fileWritten;
        if (state.finished) {
            loop.quit();
        }
    });
    poll.start();
    std::thread worker([&] {
        // Nothing may leave a thread's function; a failure becomes an error of the report.
        try {
            RunEngines(request, events, outcome);
        } catch (...) {
            outcome.errors.push_back("internal failure");
        }
        // The poll sees it within its period, reports the last progress and ends the loop.
        state.finished = true;
    });
    // Without a window to cancel in, the user's clicks wait until the extraction is over.
    loop.exec(dialog ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    worker.join();
    poll.stop();
}

std::string BuildReport(const ExtractionOutcome& outcome) {
    constexpr std::size_t kMaxErrorLines = 200;
    std::string body;
    if (outcome.cancelled) {
        body += "Break signaled\n";
    }
    for (std::size_t i = 0; i < outcome.errors.size() && i < kMaxErrorLines; ++i) {
        body += "ERROR: " + outcome.errors[i] + "\n";
    }
    if (outcome.errors.size() > kMaxErrorLines) {
        body +=
            "ERROR: " + std::to_string(outcome.errors.size() - kMaxErrorLines) + " more errors\n";
    }
    if (!outcome.errors.empty()) {
        body += "\nErrors: " + std::to_string(outcome.errors.size()) + "\n";
    } else if (!outcome.cancelled) {
        body += "Everything is Ok\n\nFiles: " + std::to_string(outcome.files) +
                "\nSize:       " + std::to_string(outcome.bytes) + "\n";
    }
    return body;
}

// The report goes into the caller's buffer within its size and zero-terminated; when it
// does not fit, the heading goes first, so the markers at the start of the body remain.
void WriteOutput(char* output, std::uint32_t size, const std::string& heading,
                 const std::string& body) {
    if (output == nullptr || size == 0) {
        return;
    }
    const std::string gbkHeading = Utf8ToGbk(heading);
    const std::string gbkBody = Utf8ToGbk(body);
    std::string text = gbkHeading.size() + gbkBody.size() < size ? gbkHeading + gbkBody : gbkBody;
    const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
    std::memcpy(output, text.data(), n);
    output[n] = '\0';
}

int RunCommand(void* owner, const char* commandLine, char* output, std::uint32_t outputSize) {
    const std::string heading = "\n7-Zip compatible archiver (Corvane)\n\n";
    ExtractRequest request;
    std::string error;
    if (commandLine == nullptr || !ParseCommandLine(commandLine, request, error)) {
        // The error names parts of the caller's GBK text; it is turned back below.
        WriteOutput(output, outputSize, heading, "ERROR: " + GbkToUtf8(error) + "\n");
        return 1;
    }
    const SevenZipCallback routine = RoutineFor(owner);
    if (routine) {
        SevenZipExtractingInfo info = MakeInfo(request.archivePath, request.targetDir, 0, 0);
        routine(owner, SEVENZIP_MESSAGE, SEVENZIP_STATE_OPEN, &info);
    }
    ExtractionOutcome outcome;
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && QThread::currentThread() == app->thread()) {
        RunWithEventLoop(request, owner, routine, outcome);
    } else {
        DirectEvents events(owner, routine);
        RunEngines(request, events, outcome);
    }
    if (routine) {
        SevenZipExtractingInfo info = MakeInfo(request.archivePath, request.targetDir, 0, 0);
        routine(owner, SEVENZIP_MESSAGE, SEVENZIP_STATE_END, &info);
    }
    WriteOutput(output, outputSize, heading + "Extracting archive: " + request.archivePath + "\n\n",
                BuildReport(outcome));
    return outcome.cancelled ? 2 : outcome.errors.empty() ? 0 : 1;
}

int RunStream(const char* archivePath, const char* stagingDir, std::uint64_t packageSize,
              SevenZipStreamRead read, void* context, char* output, std::uint32_t outputSize) {
    const std::string heading = "\n7-Zip compatible archiver (Corvane)\n\n";
    if (archivePath == nullptr || stagingDir == nullptr || read == nullptr) {
        WriteOutput(output, outputSize, heading, "ERROR: missing argument\n");
        return 1;
    }
    const std::string archive = GbkToUtf8(archivePath);
    auto session = std::make_shared<StreamSession>(stagingDir);
    RememberSession(archive, session);
    ExtractionOutcome outcome;
    ExtractStream({packageSize, read, context}, *session, outcome);
    WriteOutput(output, outputSize, heading + "Extracting archive: " + archive + "\n\n",
                BuildReport(outcome));
    return outcome.errors.empty() ? 0 : 1;
}

}  // namespace

}  // namespace corvane::archiver

using namespace corvane::archiver;

extern "C" {

__attribute__((visibility("default"))) int SevenZip(void* owner, const char* commandLine,
                                                    char* output, uint32_t outputSize) {
    try {
        return RunCommand(owner, commandLine, output, outputSize);
    } catch (...) {
        WriteOutput(output, outputSize, std::string(), "ERROR: internal failure\n");
        return 1;
    }
}

__attribute__((visibility("default"))) int SevenZipSetOwnerWindowEx(void* owner,
                                                                    SevenZipCallback routine) {
    try {
        std::lock_guard lock(registrationsLock);
        for (Registration& r : registrations) {
            if (r.owner == owner) {
                r.routine = routine;
                return 1;
            }
        }
        registrations.push_back({owner, routine});
        return 1;
    } catch (...) {
        return 0;
    }
}

__attribute__((visibility("default"))) int SevenZipKillOwnerWindowEx(void* owner) {
    std::lock_guard lock(registrationsLock);
    const auto before = registrations.size();
    std::erase_if(registrations, [owner](const Registration& r) { return r.owner == owner; });
    return registrations.size() != before ? 1 : 0;
}

__attribute__((visibility("default"))) int SevenZipStream(const char* archivePath,
                                                          const char* stagingDir,
                                                          uint64_t packageSize,
                                                          SevenZipStreamRead read, void* context,
                                                          char* output, uint32_t outputSize) {
    try {
        return RunStream(archivePath, stagingDir, packageSize, read, context, output, outputSize);
    } catch (...) {
        WriteOutput(output, outputSize, std::string(), "ERROR: internal failure\n");
        return 1;
    }
}

}  // extern "C"
