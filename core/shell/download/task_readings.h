#pragma once

// What an engine's answer says of its task, read the same way by every part of the job.

#include "core/engine/engine_client.h"

namespace corvane {

// Whether a snapshot is the engine's answer (an error reply included): a query that reached no
// engine, or none that is ours, has none.
inline bool EngineAnswered(const StatusSnapshot& snapshot) {
    return snapshot.answered;
}

// Whether the engine reports the task as paused.
inline bool TaskPaused(const StatusSnapshot& snapshot) {
    return snapshot.state == TaskState::Paused;
}

// Whether the engine reports the task as complete: the package goes to the installation.
inline bool TaskComplete(const StatusSnapshot& snapshot) {
    return snapshot.state == TaskState::Complete;
}

}  // namespace corvane
