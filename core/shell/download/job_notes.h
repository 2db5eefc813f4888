#pragma once

// What the job tells of itself: every step and decision goes to the support log; what a user
// running the program from a terminal should read goes to the standard error as well.

#include <string>

#include "core/shell/download/job_ports.h"

namespace corvane {

class JobNotes {
  public:
    explicit JobNotes(JobLog* log) : log_(log) {}

    // A step or decision, for the support log only.
    void Step(const std::string& line) const;
    // Something the user may want to know (a source left out, a damaged file replaced): the
    // log, and the standard error as "corvane: <line>".
    void Warn(const std::string& line) const;

  private:
    JobLog* log_;
};

}  // namespace corvane
