// The decoder program: one task of a streaming extraction (the whole package, or one block of
// a 7z), started by the program for each, with its channel to the program as descriptor 3.
// It reads every byte of the package through the program, tells it its progress and, at the
// end, its outcome; it writes only into the staging directory its task names.
//
//   <program>-decoder PARENT_PID

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "archiver/decoder_channel.h"
#include "archiver/decoder_task.h"
#include "archiver/stream_extraction.h"
#include "archiver/stream_session.h"

namespace {

using namespace corvane::archiver;

constexpr int kChannel = 3;
// The task comes at once; a program that does not send it is not waited for long.
constexpr int kTaskWaitMs = 30000;

std::int64_t ReadFromProgram(void* context, std::uint64_t offset, void* buffer, std::uint64_t size,
                             int header) {
    const int fd = *static_cast<int*>(context);
    MessageWriter w(kRead);
    w.Number(offset);
    w.Number(size);
    w.Number(header != 0);
    const std::string& message = w.Finish();
    std::int64_t got = -1;
    // The program may wait long for the download: no limit here. Should it end, the socket
    // closes and the read fails.
    if (!SendAll(fd, message.data(), message.size(), -1) || !ReceiveAll(fd, &got, sizeof got, -1) ||
        got < 0 || static_cast<std::uint64_t>(got) > size ||
        !ReceiveAll(fd, buffer, static_cast<std::size_t>(got), -1)) {
        return -1;
    }
    return got;
}

void SendProgress(int fd, const StreamProgress& p) {
    MessageWriter w(kProgress);
    w.Text(p.name);
    w.Text(p.written);
    for (const std::uint64_t n : {p.fileSize, p.fileWritten, p.done, p.total, p.files, p.bytes,
                                  std::uint64_t(p.fileSerial)}) {
        w.Number(n);
    }
    const std::string& message = w.Finish();
    // A program that is gone shows at the next read.
    SendAll(fd, message.data(), message.size(), -1);
}

bool SendDone(int fd, const ExtractionOutcome& outcome) {
    MessageWriter w(kDone);
    w.Number(outcome.cancelled);
    w.Number(outcome.files);
    w.Number(outcome.bytes);
    w.Number(outcome.errors.size());
    for (const std::string& error : outcome.errors) {
        w.Text(error.substr(0, 4096));
    }
    const std::string& message = w.Finish();
    return SendAll(fd, message.data(), message.size(), -1);
}

}  // namespace

int main(int argc, char** argv) {
    // Ended with the program's thread that started it, so an ended program leaves no decoder
    // behind; one started by another program, or whose starter has already gone, does nothing.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 2 || std::to_string(getppid()) != argv[1]) {
        return 2;
    }
    unsigned char type = 0;
    std::string body;
    ReceivedTask task;
    if (!ReceiveMessage(kChannel, type, body, kTaskMessageLimit, kTaskWaitMs) || type != kTask ||
        !ReadTask(body, task)) {
        return 2;
    }
    body.clear();
    body.shrink_to_fit();
    int fd = kChannel;
    int code = 1;
    try {
        StreamSession session(task.staging);
        session.MirrorProgressTo([](const StreamProgress& p) { SendProgress(kChannel, p); });
        ExtractionOutcome outcome;
        RunDecoderTask(task, {task.packageSize, &ReadFromProgram, &fd}, session, outcome);
        code = SendDone(kChannel, outcome) ? 0 : 1;
    } catch (...) {
        ExtractionOutcome failed;
        failed.errors.push_back("internal failure");
        SendDone(kChannel, failed);
    }
    return code;
}
