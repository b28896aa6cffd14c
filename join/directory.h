// A directory of the join's: the names it holds, and a name in it as a path.
#pragma once

#include <string>
#include <vector>

namespace join {

// The names of the directory open as `dirFd`, as they are, "." and ".."
// among them; false when it cannot be read (errno tells why).
bool ReadNames(int dirFd, std::vector<std::string>& names);

// The name in the directory as a path: "DIR/NAME" ("DIRNAME" for a directory
// that ends in "/", and the name alone for "").
std::string PathIn(const std::string& dir, const std::string& name);

}  // namespace join
