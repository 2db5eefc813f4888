#pragma once

// Symbolic links judged as the file system will resolve them: component by component,
// through the links already on disk, so that a chain of links that each look harmless on
// their own (a→b/.., c→a/..) cannot lead out of the tree.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::archiver {

// The tree a link is resolved in: directories opened by the caller, the first that holds a
// name answering for it (a staged tree over the target it will be moved into). Every name is
// looked up without following a link.
struct LinkTree {
    std::vector<int> layers;
};

// Why the link at `linkPath` (clean, relative to the tree) with `target` leaves the tree;
// empty when it stays inside. Refused too: an absolute target, a ".." after a name that does
// not exist yet (a later entry could make it a link and move the "..", so the answer would not
// hold), and more than 40 links on the way, as the kernel refuses them.
std::string CheckLinkResolution(const LinkTree& tree, std::string_view linkPath,
                                std::string_view target);

}  // namespace corvane::archiver
