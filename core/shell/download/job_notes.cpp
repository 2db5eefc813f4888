/*
 * Writes job lines to the log port; without a log, steps vanish but warnings still reach standard
 * error.
 */
#include "core/shell/download/job_notes.h"

#include <cstdio>

namespace corvane {

void JobNotes::Step(const std::string& line) const {
    if (log_ != nullptr) {
        log_->Note(line);
    }
}

void JobNotes::Warn(const std::string& line) const {
    Step(line);
    std::fprintf(stderr, "corvane: %s\n", line.c_str());
}

}  // namespace corvane
