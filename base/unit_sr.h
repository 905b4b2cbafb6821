// Session routing of the wired bus.
#pragma once

#include <cstdint>

int qel_ObjectInit_SR();
