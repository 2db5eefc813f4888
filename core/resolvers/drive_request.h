#pragma once

// One exchange of a resolver with its drive's service.

#include "core/http/web_request.h"
#include "core/resolvers/resolver.h"

namespace corvane {

// WebRequest with what the context says of every exchange: the trusted certificates, the cap
// on a drive's replies, the deadline (past it nothing is sent and the response is empty;
// before it the exchange's limit is cut to the time left) and, in tests, the replies in hand.
// The other options are the caller's.
WebResponse DriveRequest(const ResolverContext& context, const Text& url,
                         WebRequestOptions options = {});

}  // namespace corvane
