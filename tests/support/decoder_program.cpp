// Part of every test program: the archive library run inside a test finds the build's decoder
// program, which lies beside the real program rather than beside the test. Set before main, while
// the process has one thread; an environment that names another keeps it.

#include <cstdlib>

namespace {

const int kDecoderNamed = setenv("CORVANE_DECODER", CORVANE_DECODER_PROGRAM, 0);

}  // namespace
