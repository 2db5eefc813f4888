#pragma once

// 蓝奏云优享版: the share address ends with "/s/" + the share's identifier. The API lists a
// share and redirects to its file without login, with the same encrypted identifier,
// authorisation and timestamp as the 小飞机 API, under a key of its own.

#include "core/resolvers/resolver.h"

namespace corvane {

// Lists the share, takes the owner's user identifier and the file's identifier, and returns
// the Location of the redirect endpoint's answer; empty when there is none.
Text ResolveIlanzou(const Text& shareAddress, ResolverContext& context);

}  // namespace corvane
