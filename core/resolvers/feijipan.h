#pragma once

// 小飞机: the share address ends with "/s/" + the share's identifier; the drive token holds
// account|password. The API hands out a file only to a logged-in account, and every request
// carries a device identifier and a timestamp of a web server's clock, encrypted with the
// service key.

#include "core/resolvers/resolver.h"

namespace corvane {

// Logs in (context.driveToken), reads the account's user identifier and the share's file
// identifier, and returns the Location of the redirect endpoint's answer; empty when there
// is none. "请配置网盘账号和密码" at once, without any request, when the account is empty.
Text ResolveFeijipan(const Text& shareAddress, ResolverContext& context);

// The login body: {"loginName":"account","loginPwd":"password"} with both texts written with
// JSON's escapes, so no character of them can end the string early.
Text FeijipanLoginBody(const Text& account, const Text& password);

}  // namespace corvane
