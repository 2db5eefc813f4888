/*
 * Answers the program's dialogs without a person: each call prints one line and returns at once,
 * with false for a question and an empty text for a folder choice.
 */
#include "core/shell/unattended_dialogs.h"

#include <cstdio>

#include "core/text/encoding.h"

namespace corvane {

namespace {

// A message on one line: its own line breaks would read as separate messages.
std::string OneLine(const Text& text) {
    std::string line = GbkToUtf8(text);
    for (char& c : line) {
        // Scanning after the conversion is sound because UTF-8 never uses these two byte values
        // inside a longer character.
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return line;
}

}  // namespace

UnattendedDialogs::UnattendedDialogs(std::function<void(const std::string&)> print)
    : print_(std::move(print)) {
    // Calling an empty std::function throws, so the default goes in here and the methods call
    // print_ unchecked.
    if (!print_) {
        print_ = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    }
}

void UnattendedDialogs::Inform(const Text& text, const Text& caption) {
    print_("corvane: message \"" + OneLine(caption) + "\": " + OneLine(text));
}

bool UnattendedDialogs::AskYesNo(const Text& text, const Text& caption) {
    print_("corvane: question \"" + OneLine(caption) + "\": " + OneLine(text) + " -- answered no");
    return false;
}

Text UnattendedDialogs::ChooseFolder(const Text& title) {
    print_("corvane: folder choice \"" + OneLine(title) + "\" -- cancelled");
    return {};
}

}  // namespace corvane
