// System setting page and audio volumes.
#pragma once

#include <cstdint>

int LoadAudioVolume();
