#pragma once

// What a resolution hands on to the download engine.

#include "core/text/text.h"

namespace corvane {

// The task the engine is asked to download. An empty field takes its default.
struct ResolvedLink {
    Text url;
    Text fileName;        // "out"; left out when empty
    Text directory;       // "dir"
    Text referer;         // "referer"
    Text header;          // "header": extra request header lines for the download
    Text userAgent;       // "user-agent"
    Text resume;          // "continue"; default "true"
    Text fileAllocation;  // "file-allocation"; default "prealloc"
    Text split;           // "split"; default "32"
    Text checksum;        // "checksum" ("sha-256=HEX"): checked at the end; left out when empty
};

}  // namespace corvane
