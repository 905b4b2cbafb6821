// Fish-eye view modes of door stations (shared by the call and monitor views).
#include "call/fish_eye.h"

#include "base/bus/go_server.h"
#include "base/mcu/mcu_uart.h"
#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "platform/plat_time.h"
#include "ui/page_framework.h"
#include "ui/video_menu.h"

#include <array>
#include <cstdio>

// Keeps track of whether the door in view has a fish-eye camera, sends view modes to it and draws
// the matching marks. A door's report sets the mark SetFishEye, which both API_FishEye_Enlarged
// and Display_FishEye_Sprite require before they do anything. GetFishEyeMode only computes a mode
// from a touched item; sending, drawing and storing it in FishMode are separate steps for the
// caller.
int FishMode = FISH_EYE_MODE_WHOLE;

namespace {

// Starts at 0, so nothing is drawn until a report or API_FishEyeSetMark sets it. A report from
// another door, or a null one, clears it.
int SetFishEye = 0;

constexpr int kModeSpriteBase = 144;  // 144 + mode at (0, 426)
constexpr int kCentreWhole = 134, kCentreZoomed = 143;

struct Mark {
    int x, y, sprite;
};
// The 3 x 3 grid of direction marks; the centre is drawn apart.
constexpr std::array<Mark, 8> kMarks = {{{30, 55, 139},
                                         {30, 225, 137},
                                         {30, 395, 140},
                                         {304, 55, 135},
                                         {304, 395, 136},
                                         {595, 55, 141},
                                         {595, 225, 138},
                                         {595, 395, 142}}};
constexpr int kCentreX = 304, kCentreY = 225;

// Which marks each mode shows, in kMarks' order.
constexpr std::array<std::array<bool, 8>, 10> kShown = {{
    {false, true, false, true, true, false, true, false},   // 0
    {false, false, false, false, true, false, true, true},  // 1
    {false, true, false, false, true, false, true, false},  // 2
    {false, true, true, false, false, false, false, false}, // 3
    {false, false, false, true, true, false, true, false},  // 4
    {false, true, false, true, true, false, true, false},   // 5
    {false, true, false, true, true, false, false, false},  // 6
    {false, false, false, true, false, true, true, false},  // 7
    {false, true, false, true, false, false, true, false},  // 8
    {true, true, false, true, false, false, false, false},  // 9
}};

}  // namespace

// Touching the mode in force switches back to the whole picture: item 240 gives 7, but 0 when
// current is already 7.
int GetFishEyeMode(int item, int current)
{
    int mode = 0;
    switch (item) {
    case 238: mode = 1; break;
    case 239: mode = 3; break;
    case 240: mode = 7; break;
    case 241: mode = 9; break;
    case 242: case 243: mode = 2; break;
    case 244: case 245: mode = 8; break;
    case 246: case 247: mode = 4; break;
    case 248: case 249: mode = 6; break;
    case 250: case 251: case 252: case 253: mode = 5; break;
    default: mode = 0; break;
    }
    return mode == current ? FISH_EYE_MODE_WHOLE : mode;
}

int API_FishEye_Mode(uint8_t door, int mode)
{
    const uint8_t data[5] = {0, myAddr.load(), 0, door, static_cast<uint8_t>(mode)};
    printf("fish-eye: door 0x%02X mode %d\n", door, mode);
    return API_GoServer_NormalCommon(5, FISH_EYE_GROUP_CONTROL, 5, data);
}

int API_FishEye_Enlarged(uint8_t door)
{
    if (SetFishEye == 0) return 0;
    uint8_t value[IO_VALUE_MAX] = {};
    // A failed read or a stored value above 9 falls back to the whole picture, which also keeps
    // the index into kShown in range.
    const int mode = API_Event_IoServer_InnerRead_All(ID_172_FISH_EYE_CONTROL, value) == 0 && value[0] <= 9 ? value[0] : 0;
    // Blocks the calling thread for the full second.
    plat_sleep_ms(1000);
    API_FishEye_Mode(door, mode);
    Display_FishEye_Sprite(mode);
    return 1;
}

int API_FishEye_Inform_Process(const uint8_t* data, uint8_t door)
{
    // Reads the second byte, so a non-null report must hold at least two.
    if (data == nullptr || data[1] != door) {
        SetFishEye = 0;
        return 0;
    }
    // Has to precede the drawing below, which returns at once while the mark is 0.
    SetFishEye = 1;
    FishMode = FISH_EYE_MODE_WHOLE;
    API_FishEye_Mode(door, FISH_EYE_MODE_REPORTED);
    Display_FishEye_Sprite(FishMode);
    return 1;
}

void API_FishEyeSetMark(int on) { SetFishEye = on; }

int API_FishEyeGetMark() { return SetFishEye; }

int Display_FishEye_Sprite(int mode)
{
    const int page = GetCurMenuCnt();
    if (SetFishEye == 0 || (page != 27 && page != 28) || mode < 0 || mode > 9) return 0;
    const auto& shown = kShown[static_cast<size_t>(mode)];
    for (size_t i = 0; i < kMarks.size(); i++) {
        // Marks not wanted are closed as well, to remove those of the previous mode. Mode 1, the
        // top-left ninth, shows the bottom, right and bottom-right marks, the ways the view can
        // still move, and closes the other five.
        if (shown[i]) API_SpriteDisplay_XY(kMarks[i].x, kMarks[i].y, kMarks[i].sprite);
        else API_SpriteClose(kMarks[i].x, kMarks[i].y, kMarks[i].sprite);
    }
    // After the marks: closing the bottom-left mark clears a corner of the mode's place.
    API_SpriteDisplay_XY(0, 426, kModeSpriteBase + mode);
    // The centre always shows: the whole-picture mark in mode 0, else the way back.
    API_SpriteClose(kCentreX, kCentreY, mode == 0 ? kCentreZoomed : kCentreWhole);
    // Both centre sprites share one position, so the unwanted one is closed first; closing it
    // afterwards could wipe the new one.
    API_SpriteDisplay_XY(kCentreX, kCentreY, mode == 0 ? kCentreWhole : kCentreZoomed);
    return 1;
}
