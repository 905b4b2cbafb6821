// Fish-eye view of door stations with a fish-eye camera: the view mode
// sent to the door station over the bus (group object 42), the door's
// report (inform 22) that marks the camera, and the mode sprites of the
// call and monitor views (pages 27 and 28). Runs on the video-menu thread.
#pragma once

#include <cstdint>

// View modes: 0 the whole picture, 1..9 a ninth of it as on a telephone
// keypad; 10 is sent once when a door station reports its camera.
constexpr int FISH_EYE_MODE_WHOLE = 0;
constexpr int FISH_EYE_MODE_REPORTED = 10;
constexpr int FISH_EYE_GROUP_CONTROL = 42;

extern int FishMode;

// The mode a touched view item (238..253) selects, given the mode in force:
// the mode already in force gives 0 again; an item outside 238..253 gives 0.
int GetFishEyeMode(int item, int current);
// Sends {0, myAddr, 0, door, mode} to group object 42: the group-object
// server's result (0 the bus took it, 1 not).
int API_FishEye_Mode(uint8_t door, int mode);
// After an answer: when the door has a fish-eye camera, the mode of
// parameter 172 is sent 1 s later and its sprites drawn (FishMode stays).
int API_FishEye_Enlarged(uint8_t door);
// Inform 22 {mode, reporting door}: the door in view marks its camera, is
// sent mode 10 and the whole-picture sprites are drawn; another door clears the mark.
int API_FishEye_Inform_Process(const uint8_t* data, uint8_t door);
void API_FishEyeSetMark(int on);
int API_FishEyeGetMark();
// The mode sprite at (0, 426) and the nine direction marks, only while the
// mark is set and page 27 or 28 is on screen.
int Display_FishEye_Sprite(int mode);
