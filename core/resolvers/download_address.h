#pragma once

// What a resolver's result must be for the engine to fetch anything with it.

#include <string_view>

namespace corvane {

// Whether `address` is an absolute http or https address with a host, or a magnet link: not a
// resolver's failure text ("获取失败", "" or "https"), not a partly built address
// ("https:///space/…") and not a relative one ("/file/1"). Neither holds a blank or a control
// character.
bool IsDownloadAddress(std::string_view address);

}  // namespace corvane
