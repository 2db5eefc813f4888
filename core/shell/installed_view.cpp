// The installation a start finds, and the texts the download page shows of it.

#include <cstdio>
#include <filesystem>

#include "core/installer/package_update.h"
#include "core/platform/paths.h"
#include "core/shell/download_job.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace corvane {

Text UpdatingText(std::uint64_t toFetch, std::uint64_t packageSize) {
    return "正在更新：需下载 "_gbk + FormatSize(static_cast<double>(toFetch)) +
           " / 完整安装包 "_gbk + FormatSize(static_cast<double>(packageSize));
}

Text CurrentText() {
    return "已是最新版本"_gbk;
}

Text UpdatedText() {
    return "更新完成"_gbk;
}

InstalledView LookAtInstallation(const Text& installDir) {
    InstalledView view;
    const std::filesystem::path dir = FsPath(installDir);
    std::string error;
    // Recovery comes before the record is read, so that the record and the check see the folder as
    // recovery left it. A failure is only reported; the look goes on with what is there.
    if (!RecoverUpdate(dir, error)) {
        std::fprintf(stderr, "corvane: an interrupted update cannot be finished: %s\n",
                     error.c_str());
    }
    view.state = LoadInstallRecord(dir, view.record, view.error);
    if (view.state == RecordState::Loaded) {
        const RecordedFile* first = view.record.files.data();
        CheckInstallation(dir, view.record, false,
                          [&view, first](const RecordedFile& file, FileDamage::Kind) {
                              // The index comes from the element's address: the third recorded
                              // file gives 2. This needs references into view.record.files itself,
                              // not copies, and a vector that is not resized during the check.
                              view.damaged.push_back(static_cast<std::uint32_t>(&file - first));
                          });
    }
    return view;
}

}  // namespace corvane
