#pragma once

#include "core/resolvers/resolver.h"

namespace corvane {

// "ec网盘": the share address is an address of the drive's web client. Asks the drive's web
// API (setting drive.ecpan) which file the share designates, copies the file's record into a
// share-download request and returns the download address of the reply when it is longer
// than 64 bytes, else "获取失败".
Text ResolveEcpan(const Text& shareAddress, ResolverContext& context);

}  // namespace corvane
