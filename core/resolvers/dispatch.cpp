/*
 * Looks a drive up by name in one fixed table and runs the resolver of its row. ResolveDownload
 * carries on from the resolver's text to a complete link: it rewrites magnet links, then fills in
 * the file name, directory, request header, referer and checksum. Cookies travel through the
 * ResolverContext, which a resolver can change, and are read back before the header that carries
 * them is built. The constant table is the only state here that outlasts a call.
 */
#include "core/resolvers/dispatch.h"

#include "core/config/file_checksum.h"
#include "core/resolvers/chaoxing.h"
#include "core/resolvers/ecpan.h"
#include "core/resolvers/feijipan.h"
#include "core/resolvers/feishu.h"
#include "core/resolvers/ilanzou.h"
#include "core/resolvers/magnet_link.h"
#include "core/resolvers/pan123.h"
#include "core/resolvers/pixeldrain.h"
#include "core/resolvers/share_api.h"
#include "core/resolvers/taipan.h"
#include "core/resolvers/yifangyun.h"
#include "core/text/encoding.h"

namespace corvane {
namespace {

// Selects the header block in HeaderFor. A value added here needs its own case there, otherwise it
// ends at the desktop line.
enum class HeaderKind { Desktop, Pan123, Feishu };

// The rows in DriveTable fill these fields by position, so a change of order here must be made in
// every row as well.
struct Drive {
    Text name;
    Resolver resolve;  // null: the share address is the download address
    HeaderKind header;
    bool chaoxingReferer;
};

// A function-local static, so it is built on the first call with thread-safe initialisation. It is
// never modified afterwards, which keeps the pointers handed out by FindDrive valid between calls.
const std::vector<Drive>& DriveTable() {
    // In the order the names are compared; the names differ, so at most one matches.
    static const std::vector<Drive> kTable = {
        {"超星云"_gbk, ResolveChaoxing, HeaderKind::Desktop, true},
        {"云解析"_gbk, ResolveShareApi, HeaderKind::Desktop, false},
        {"直连"_gbk, nullptr, HeaderKind::Desktop, false},
        {"飞书"_gbk, ResolveFeishu, HeaderKind::Feishu, false},
        {"ec网盘"_gbk, ResolveEcpan, HeaderKind::Desktop, false},
        {"pixeldrain", ResolvePixeldrain, HeaderKind::Desktop, false},
        {"亿方云"_gbk, ResolveYifangyun, HeaderKind::Desktop, false},
        {"一二三"_gbk, Resolve123pan, HeaderKind::Pan123, false},
        {"钛盘"_gbk, ResolveTaipan, HeaderKind::Desktop, false},
        {"小飞机"_gbk, ResolveFeijipan, HeaderKind::Desktop, false},
        {"蓝奏云优享版"_gbk, ResolveIlanzou, HeaderKind::Desktop, false},
    };
    return kTable;
}

// Compares bytes, and the Chinese names are held in GBK, so the same name in UTF-8 finds nothing.
// The result points into the table and must not be freed; null means an unknown drive.
const Drive* FindDrive(const Text& name) {
    for (const Drive& drive : DriveTable()) {
        if (drive.name == name) {
            return &drive;
        }
    }
    return nullptr;
}

Text Resolve(const Drive& drive, const Text& shareAddress, ResolverContext& context) {
    return drive.resolve ? drive.resolve(shareAddress, context) : shareAddress;
}

// Lines are separated by CR LF and the last has no line end. The cookies are appended as they
// stand, so with empty cookies the block still ends with a bare "cookie: ".
Text FeishuHeader(const Text& cookies) {
    return "Connection: keep-alive\r\n"
           "Upgrade-Insecure-Requests: 1\r\n"
           "User-Agent: Mozilla/5.0 (iPhone; CPU iPhone OS 13_2_3 like Mac OS X) "
           "AppleWebKit/605.1.15 (KHTML, like Gecko) Version/13.0.3 Mobile/15E148 "
           "Safari/604.1 Edg/91.0.4472.77\r\n"
           "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,"
           "image/apng,*/*;q=0.8,application/signed-exchange;v=b3;q=0.9\r\n"
           "Accept-Encoding: gzip, deflate\r\n"
           "Accept-Language: zh-CN,zh;q=0.9,en;q=0.8,en-GB;q=0.7,en-US;q=0.6\r\n"
           "cookie: " +
           cookies;
}

Text HeaderFor(HeaderKind kind, const Text& feishuCookies) {
    switch (kind) {
        case HeaderKind::Pan123:
            return "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                   "(KHTML, like Gecko) Chrome/116.0.0.0 Safari/537.36 Edg/116.0.1938.76";
        case HeaderKind::Feishu:
            return FeishuHeader(feishuCookies);
        case HeaderKind::Desktop:
            // Leaves the switch for the shared return below, which gives the function a value on
            // every path.
            break;
    }
    return DesktopAgentHeader();
}

}  // namespace

Text DesktopAgentHeader() {
    return "user-agent: Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like "
           "Gecko) Chrome/86.0.4240.198 Safari/537.36";
}

bool IsKnownDrive(const Text& driveName) {
    return FindDrive(driveName) != nullptr;
}

Text ResolveShare(const Text& driveName, const Text& shareAddress, ResolverContext& context) {
    const Drive* drive = FindDrive(driveName);
    return drive ? Resolve(*drive, shareAddress, context) : Text();
}

DownloadResolution ResolveDownload(const DownloadRequest& request) {
    DownloadResolution result;
    // Set before the lookup so that an unknown drive hands the caller's cookies back unchanged,
    // with the link left at nullopt.
    result.feishuCookies = request.feishuCookies;
    const Drive* drive = FindDrive(request.remote.driveName);
    if (drive == nullptr) {
        return result;
    }
    ResolverContext context{request.settings, request.remote.driveToken, request.feishuCookies};
    context.deadline = request.deadline;
    ResolvedLink link;
    link.url = Resolve(*drive, request.remote.shareAddress, context);
    // Decided by the resolver's result and not by the drive, so any row can yield a magnet link.
    // The replacement turns "xt=a&amp;dn=b" into "xt=a&dn=b" and runs before the trackers are
    // added. ResolveShare returns its address without this step.
    if (IsMagnetLink(link.url)) {
        // The document's page writes a link's "&" as "&amp;"; the swarm's link needs its
        // parameters apart.
        link.url = MagnetWithTrackers(ReplaceText(link.url, "&amp;", "&"), request.remote.trackers);
    }
    // Has to stay between Resolve and HeaderFor: earlier it would miss the cookies the resolver
    // set, later the header would carry the old ones.
    result.feishuCookies = context.feishuCookies;
    link.fileName = request.packageFileName;
    link.directory = request.directory;
    link.header = HeaderFor(drive->header, result.feishuCookies);
    if (drive->chaoxingReferer) {
        link.referer = request.settings.driveChaoxing + "/";
    }
    link.fileAllocation = "trunc";
    // A text that yields no checksum leaves link.checksum at its default, and the link is returned
    // all the same.
    if (auto checksum = ParseFileChecksum(request.remote.fileChecksum)) {
        link.checksum = EngineChecksumOption(*checksum);
    }
    result.link = link;
    return result;
}

}  // namespace corvane
