// Ring tune settings and the ring play list.
#pragma once

#include <cstdint>

int LoadRingPlayList(const char* path);

// Pre-renders the ring-tune tab's rows of list page `page` into text cache 11.
int DisplayTuneSettingPageIcon_CachePush(int page);
