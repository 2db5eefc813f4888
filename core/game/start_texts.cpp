/*
 * Builds the status lines and failure texts of a game's start, pairing a GBK message for the
 * player with an English reason for standard error. Each failure function only turns the values it
 * is given into text. Since the two halves differ in encoding, a name or system message that goes
 * into both is converted for one of them.
 */
#include "core/game/start_texts.h"

#include <cstring>

#include "core/text/encoding.h"

namespace corvane {

Text PreparingStatusText() {
    return "正在准备运行环境，首次启动需要一些时间"_gbk;
}

Text StartingStatusText() {
    return "正在启动游戏"_gbk;
}

// Meant for kinds that cannot be started: a runnable kind such as Windows64 would also reach the
// last text, which says that the type was not recognised.
StartFailureText ProgramKindFailure(ProgramKind kind, const Text& programName) {
    // The name arrives in GBK, so only the reason needs a converted copy; the message appends the
    // original bytes.
    const std::string name = "\"" + GbkToUtf8(programName) + "\"";
    switch (kind) {
        case ProgramKind::Missing:
            return {"找不到游戏程序："_gbk + programName,
                    "the game's program " + name + " is not in the installation"};
        case ProgramKind::Unreadable:
            return {"无法读取游戏程序："_gbk + programName,
                    "the game's program " + name + " cannot be read"};
        case ProgramKind::WindowsArm:
            return {"游戏程序是ARM版Windows程序，本机无法运行："_gbk + programName,
                    "the game's program " + name + " is a Windows program for ARM processors"};
        case ProgramKind::WindowsDll:
            return {"游戏程序是Windows库文件，不能直接运行："_gbk + programName,
                    "the game's program " + name + " is a Windows library, not a program"};
        default:
            break;
    }
    return {"无法识别游戏程序的类型："_gbk + programName,
            "the game's program " + name +
                " is neither a Windows program, a Linux program, a script nor a batch file"};
}

// Tells the cases apart by the strings ChooseRunner puts in `missing`. "umu-run" comes only from
// an explicit setting, which is why its reason may blame game.runner; the automatic search reports
// "wine". Other values are the path from the setting, in UTF-8.
StartFailureText NoRunnerFailure(const Runner& runner) {
    if (runner.missing == "umu-run") {
        return {"运行此游戏需要 umu-run：请先安装 umu-launcher"_gbk,
                "the setting game.runner asks for umu-run, which is not on PATH: install "
                "umu-launcher"};
    }
    if (runner.missing == "wine") {
        return {"运行此游戏需要 Wine：sudo apt install wine"_gbk,
                "Windows programs need Wine, which is not installed: sudo apt install wine"};
    }
    return {"找不到设置的运行程序："_gbk + Utf8ToGbk(runner.missing),
            "the runner the setting game.runner names, " + runner.missing +
                ", is not a program this user can run"};
}

// The order of the commands matters: apt finds the i386 package only after the architecture is
// added and the package lists are refreshed.
StartFailureText NoWine32Failure() {
    return {
        "运行32位游戏需要32位 Wine：sudo dpkg --add-architecture i386 && sudo apt update && "
        "sudo apt install wine32:i386"_gbk,
        "the game is a 32-bit Windows program and this Wine runs only 64-bit ones: sudo dpkg "
        "--add-architecture i386 && sudo apt update && sudo apt install wine32:i386"};
}

StartFailureText PrefixFailure(bool timedOut) {
    if (timedOut) {
        return {"准备运行环境超时，请重试"_gbk,
                "the game's Wine prefix was not made within its time"};
    }
    return {"准备运行环境失败"_gbk, "the game's Wine prefix could not be made"};
}

StartFailureText SpawnFailure(int failure) {
    // Copied at once, because a later strerror call may overwrite the buffer it returned.
    const std::string why = std::strerror(failure);
    return {"游戏启动失败："_gbk + Utf8ToGbk(why), "the game could not be started: " + why};
}

StartFailureText EndedAtOnceFailure(int exitCode, int signal) {
    // A nonzero signal wins and `exitCode` is then ignored; 0 means no signal. So (0, 11) reports
    // signal 11, and (3, 0) reports exit code 3.
    if (signal != 0) {
        const std::string name = std::to_string(signal);
        return {"游戏启动失败：程序被信号 "_gbk + name + " 终止"_gbk,
                "the game ended at once, by signal " + name};
    }
    const std::string code = std::to_string(exitCode);
    return {"游戏启动失败：程序立即退出（退出代码 "_gbk + code + "）"_gbk,
            "the game ended at once with exit code " + code};
}

}  // namespace corvane
