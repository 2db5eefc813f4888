/*
 * Starts a helper program with both of its outputs piped and a fixed UTF-8 locale, leaving the
 * time and size limits to RunToEnd.
 */
#include "core/installer/child_run.h"

#include "core/process/run_to_end.h"

namespace corvane {

ChildRun RunChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                  std::size_t maxBytes) {
    SpawnOptions options;
    options.output = ChildStream::Pipe;
    options.error = ChildStream::Pipe;
    options.searchPath = true;
    options.environment["LC_ALL"] = "C.UTF-8";
    return RunToEnd(argv, options, limit, maxBytes);
}

}  // namespace corvane
