#pragma once

namespace corvane::test {

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel's choice for port 0); 0 when
// none can be had.
int FreePort();

// FreePort() for a test that needs the port: nothing listens on it, so connections to it are
// refused at once. Throws std::runtime_error when no port can be had.
int UnusedLoopbackPort();

}  // namespace corvane::test
