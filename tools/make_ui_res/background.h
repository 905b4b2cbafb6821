// The photo viewer's background picture, background.jpg: shown when a photo
// asked for is missing.
#pragma once

#include <string>

// A baseline JPEG of 800 x 480 (a quiet vertical gradient with a lighter
// frame). False when libjpeg fails.
bool make_background_jpeg(std::string& out);
