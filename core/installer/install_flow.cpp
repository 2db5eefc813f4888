#include "core/installer/install_flow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "core/installer/archive_directory.h"
#include "core/platform/disk_space.h"
#include "core/platform/paths.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace corvane {

namespace {

constexpr double kMiB = 1048576.0;
// Free space and need are compared with this much slack, so a need equal to the free space
// fits whatever the binary form of the two decimals.
constexpr double kSlackMiB = 0.0000001;

}  // namespace

bool IsHandedToUserArchiver(std::string_view packageFileName) {
    return packageFileName.ends_with("rar");
}

Text PackagePath(std::string_view downloadDir, std::string_view packageFileName) {
    return WithTrailingSeparator(downloadDir).append(packageFileName);
}

InstallSpace JudgeInstallSpace(std::int64_t freeMiB, std::int64_t needBytes) {
    InstallSpace space;
    space.freeMiB = freeMiB;
    // The size is written with two decimals and read back, so the check agrees with the
    // rounded figure a person would read.
    char twoDecimals[64];
    std::snprintf(twoDecimals, sizeof twoDecimals, "%.2f", static_cast<double>(needBytes) / kMiB);
    space.needMiB = std::strtod(twoDecimals, nullptr);
    space.enough = static_cast<double>(freeMiB) - space.needMiB >= -kSlackMiB;
    return space;
}

InstallSpace CheckInstallSpace(std::string_view installDir, std::string_view packagePath,
                               const DiskSpaceQuery& query, std::uint64_t stagedBytes) {
    std::int64_t usedMiB = 0;
    std::int64_t freeMiB = 0;
    std::int64_t totalMiB = 0;
    if (!query || !query(installDir, usedMiB, freeMiB, totalMiB)) {
        freeMiB = 0;
    }
    const auto stagedMiB = static_cast<std::int64_t>(stagedBytes / kMiB);
    // What the installation writes is what the archive's directory declares, since no entry
    // may write more; an archive without a readable directory is judged by its own size.
    std::uint64_t declared = 0;
    const std::int64_t needBytes = DeclaredUnpackedBytes(packagePath, declared)
                                       ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                             declared, std::numeric_limits<std::int64_t>::max()))
                                       : CompressedFileSize(packagePath);
    InstallSpace space = JudgeInstallSpace(freeMiB + stagedMiB, needBytes);
    space.freeMiB = freeMiB;
    return space;
}

Text InsufficientSpaceMessage(const InstallSpace& space) {
    // The need goes through single precision, as the panel has always shown it.
    const double needBytes = static_cast<double>(static_cast<float>(space.needMiB)) * kMiB;
    return "错误提示：安装需要"_gbk + FormatSize(needBytes) + "当前选择位置剩余"_gbk +
           FormatSize(static_cast<double>(space.freeMiB) * kMiB) + "\r\n" +
           InstallFlowText(InstallText::InsufficientSpace);
}

bool OffersPackageDeletion(const RemoteConfig& remote) {
    return remote.promptDeletePackage == "是"_gbk;
}

Text InstallFlowText(InstallText which) {
    switch (which) {
        case InstallText::Installing:
            return "正在安装"_gbk;
        case InstallText::Failed:
            return "安装失败了请手动解压吧"_gbk;
        case InstallText::InsufficientSpace:
            return "剩余空间不足，请更换安装位置"_gbk;
        case InstallText::Finished:
            return "安装完成"_gbk;
        case InstallText::HandedToUser:
            return "rar安装失败了请手动解压吧！"_gbk;
        case InstallText::HandedToUserTitle:
        case InstallText::DeleteQuestionTitle:
            return "提示"_gbk;
        case InstallText::DeleteQuestion:
            return "安装已完成是否删除安装包？"_gbk;
    }
    return {};
}

Text CapturedWindowTitle() {
    return "正在安装请勿关闭！"_gbk;
}

}  // namespace corvane
