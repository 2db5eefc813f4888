#include "core/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

extern char** environ;

namespace corvane {
namespace {

void CloseAll(int (&fds)[3]) {
    for (int& fd : fds) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
}

std::vector<std::string> ChangedEnvironment(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view item = *entry;
        if (changes.find(std::string(item.substr(0, item.find('=')))) == changes.end()) {
            merged.emplace_back(item);
        }
    }
    for (const auto& [name, value] : changes) {
        if (value) {
            merged.push_back(name + "=" + *value);
        }
    }
    return merged;
}

// The list posix_spawn takes: the items' characters, then a null pointer.
std::vector<char*> Pointers(std::vector<std::string>& items) {
    std::vector<char*> pointers;
    pointers.reserve(items.size() + 1);
    for (std::string& item : items) {
        pointers.push_back(item.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Opens a pipe for each standard descriptor that asks for one, recording our end and the
// child's. Returns 0, or the error after closing whatever it had opened.
int OpenPipes(const ChildStream (&streams)[3], int (&ours)[3], int (&theirs)[3]) {
    for (int fd = 0; fd < 3; ++fd) {
        if (streams[fd] != ChildStream::Pipe) {
            continue;
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            const int failure = errno;
            CloseAll(ours);
            CloseAll(theirs);
            return failure;
        }
        // We write the child's input and read its output.
        ours[fd] = fd == 0 ? ends[1] : ends[0];
        theirs[fd] = fd == 0 ? ends[0] : ends[1];
    }
    return 0;
}

// Where each of the child's standard descriptors comes from.
void AddStreamActions(posix_spawn_file_actions_t& actions, const ChildStream (&streams)[3],
                      const int (&theirs)[3], const std::string& appendTo) {
    for (int fd = 0; fd < 3; ++fd) {
        // Standard input never appends: it reads nothing then.
        if (streams[fd] == ChildStream::Null || (fd == 0 && streams[fd] == ChildStream::Append)) {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                             fd == 0 ? O_RDONLY : O_WRONLY, 0);
        } else if (streams[fd] == ChildStream::Pipe) {
            posix_spawn_file_actions_adddup2(&actions, theirs[fd], fd);
        } else if (streams[fd] == ChildStream::Append) {
            posix_spawn_file_actions_addopen(&actions, fd, appendTo.c_str(),
                                             O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY, 0600);
        }
    }
}

// A child in a session of its own starts with no signal blocked and every handler at its
// default, whatever ours are.
void SetNewSession(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Starts the program with our environment, or with the options' changes to it. Returns 0 or
// the error posix_spawn gave.
int Launch(const std::vector<std::string>& argv, const SpawnOptions& options,
           const posix_spawn_file_actions_t& actions, const posix_spawnattr_t& attributes,
           pid_t& pid) {
    std::vector<std::string> args = argv;
    std::vector<char*> argPointers = Pointers(args);
    std::vector<std::string> environment;
    std::vector<char*> envPointers;
    char** envp = environ;
    if (!options.environment.empty()) {
        environment = ChangedEnvironment(options.environment);
        envPointers = Pointers(environment);
        envp = envPointers.data();
    }
    return options.searchPath ? posix_spawnp(&pid, args[0].c_str(), &actions, &attributes,
                                             argPointers.data(), envp)
                              : posix_spawn(&pid, args[0].c_str(), &actions, &attributes,
                                            argPointers.data(), envp);
}

}  // namespace

SpawnedProcess SpawnProcess(const std::vector<std::string>& argv, const SpawnOptions& options) {
    SpawnedProcess spawned;
    if (argv.empty() || argv[0].empty()) {
        spawned.failure = EINVAL;
        return spawned;
    }
    const ChildStream streams[3] = {options.input, options.output, options.error};
    // For each standard descriptor that is a pipe: our end and the child's.
    int ours[3] = {-1, -1, -1};
    int theirs[3] = {-1, -1, -1};
    spawned.failure = OpenPipes(streams, ours, theirs);
    if (spawned.failure != 0) {
        return spawned;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    AddStreamActions(actions, streams, theirs, options.appendTo);
    // Sockets and files of ours (the engine's connections, the windows' descriptors, whatever
    // a host program opened without close-on-exec) stay ours, but the one handed on.
    int passed = -1;
    if (options.passDescriptor >= 0) {
        // Moved away from 3 first: a dup2 onto itself would keep its close-on-exec flag.
        passed = fcntl(options.passDescriptor, F_DUPFD_CLOEXEC, 10);
        if (passed < 0) {
            spawned.failure = errno;
            posix_spawn_file_actions_destroy(&actions);
            CloseAll(ours);
            CloseAll(theirs);
            return spawned;
        }
        posix_spawn_file_actions_adddup2(&actions, passed, 3);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, passed >= 0 ? 4 : 3);
    if (!options.workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (options.newSession) {
        SetNewSession(attributes);
    }

    pid_t pid = -1;
    const int failed = Launch(argv, options, actions, attributes, pid);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    CloseAll(theirs);
    if (passed >= 0) {
        close(passed);
    }
    if (failed != 0) {
        CloseAll(ours);
        spawned.failure = failed;
        return spawned;
    }
    spawned.pid = pid;
    spawned.input = ours[0];
    spawned.output = ours[1];
    spawned.errorOutput = ours[2];
    return spawned;
}

}  // namespace corvane
