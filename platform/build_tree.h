// Files of the build tree a host program runs from: the modules it loads on
// demand (the codec stand-ins, the simulator's video-file reader) lie in the
// same tree as the program, at a path relative to the tree's top.
#pragma once

#include <string>

// The host path of `relative` in the nearest folder above the running
// program that holds it, or "" when no folder above it does.
std::string plat_build_tree_file(const char* relative);
