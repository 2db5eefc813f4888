#pragma once

// What a game's start tells the player (GBK, on the finished page) and standard error
// (English, for scripts and the unattended mode).

#include <string>

#include "core/game/program_kind.h"
#include "core/game/runner_choice.h"
#include "core/text/text.h"

namespace corvane {

// Shown while a fresh prefix is made.
Text PreparingStatusText();
// Shown between the runner's start and the end of the watch.
Text StartingStatusText();

struct StartFailureText {
    Text message;        // GBK, for the page
    std::string reason;  // English, for standard error
};

// The program (GBK name as the document gives it) is missing, or of a kind nothing here runs.
StartFailureText ProgramKindFailure(ProgramKind kind, const Text& programName);
// No runner for a Windows program: what to install.
StartFailureText NoRunnerFailure(const Runner& runner);
// A 32-bit Windows program and a Wine without its 32-bit half.
StartFailureText NoWine32Failure();
// The prefix could not be made (`timedOut`: not within its time).
StartFailureText PrefixFailure(bool timedOut);
// The program could not be started at all (errno `failure`).
StartFailureText SpawnFailure(int failure);
// The program or its runner ended at once: exit code `exitCode`, or the signal `signal`.
StartFailureText EndedAtOnceFailure(int exitCode, int signal);

}  // namespace corvane
