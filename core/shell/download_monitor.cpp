#include "core/shell/download_monitor.h"

#include <cmath>
#include <cstdlib>

#include "core/platform/paths.h"
#include "core/text/cutters.h"
#include "core/text/encoding.h"
#include "core/text/format.h"

namespace corvane {
namespace {

double Number(const Text& decimal) {
    return decimal.empty() ? 0.0 : std::strtod(decimal.c_str(), nullptr);
}

Text ErrorIdLine(const Text& documentId) {
    return "错误ID后8位："_gbk + TextRight(documentId, 8);
}

}  // namespace

MonitorView MonitorTickView(const StatusSnapshot& snapshot) {
    MonitorView view;
    view.stopTicking = snapshot.statusText == "error";
    view.progress = std::atoi(snapshot.percentText.c_str());
    const Text percent = snapshot.percentText + "%";
    view.detail = snapshot.completedText + "/" + FormatSize(Number(snapshot.totalLength)) +
                  " 剩余："_gbk + snapshot.remainingText + " 速度："_gbk +
                  snapshot.downloadSpeedText;
    view.status = percent;
    view.caption = "已下载"_gbk + percent;
    if (percent == "100%") {
        view.status = "正在整合安装包"_gbk;
        view.full = true;
    }
    if (snapshot.statusText == "完成"_gbk) {
        view.stopTicking = true;
        view.complete = true;
    }
    return view;
}

std::vector<HealthFailure> HealthCheckFailures(const HealthInputs& in) {
    std::vector<HealthFailure> failures;
    const double need = Number(in.totalLength) / 1048576.0;
    if (static_cast<double>(in.freeSpaceMiB) - need < -0.0000001) {
        failures.push_back({HealthFailure::Kind::NoSpace,
                            ErrorIdLine(in.documentId) + "\r\n提示：需要"_gbk +
                                TextBetween(in.detail, "/", "剩余："_gbk) + "当前选择位置剩余"_gbk +
                                FormatSize(static_cast<double>(in.freeSpaceMiB) * 1048576.0) +
                                "\r\n剩余空间不足，请更换下载位置"_gbk,
                            "", true, true, false});
        return failures;  // the wizard is back on the directory page
    }
    if (in.page != 3) {
        return failures;
    }
    const Text speed = TextRightOf(in.detail, "速度："_gbk);
    if (speed == "0Byte" && std::fabs(need) > 0.0000001 && in.status != "正在整合安装包"_gbk &&
        in.status != "正在安装"_gbk) {
        failures.push_back(
            {HealthFailure::Kind::StalledResume,
             ErrorIdLine(in.documentId) + "\r\n提示：文件续传失败，请重新运行下载器重新下载"_gbk,
             "请重新运行下载器下载"_gbk, true, false, false});
    }
    if (TextBetween(in.detail, "/", " 剩余："_gbk) == "0Byte") {
        failures.push_back({HealthFailure::Kind::UnknownSize,
                            ErrorIdLine(in.documentId) + "\r\n地址ID后10位："_gbk +
                                TextRight(in.shareAddress, 10) + "\r\n提示：请联系管理员"_gbk,
                            "下载失败请重试或官网下载"_gbk, false, false, true});
    }
    return failures;
}

bool PackageComplete(const Text& directory, const Text& fileName) {
    const Text package = directory + fileName;
    return FileExists(package) && !FileExists(package + ".aria2");
}

}  // namespace corvane
