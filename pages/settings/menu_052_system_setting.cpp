// The system setting page (page 52): the installer's divert and broadcast
// times, the talk and divert volumes, the video resolutions and the video
// format, each typed on the numeric keypad, and the remote-menu list.
#include "pages/settings/system_setting_page.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "call/linphone_if.h"
#include "media/audio/system_setting.h"
#include "media/video/video_format.h"
#include "pages/keypad.h"
#include "pages/menu_pages.h"
#include "pages/page_conventions.h"
#include "pages/settings/public_setting.h"
#include "pages/settings/settings_menu.h"
#include "ui/mesg_text.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

// Drives the page from two tables: one gives each row its action and text, the other gives an
// action its parameter, live mirror, keypad purpose and accepted range. Touching a row puts the
// current value into a text buffer and opens the keypad on it. The exported save functions take no
// argument and read that same buffer back, check it, write the parameter and then update the
// mirror. Drawing shows the mirror where there is one and the stored parameter otherwise.
enum : uint32_t {
    ACTION_DIVERT_TIME = 313,
    ACTION_BROADCAST_TIME = 315,
    ACTION_MIC_VOLUME = 316,
    ACTION_SPEAKER_VOLUME = 317,
    ACTION_VIDEO_RESOLUTION = 318,
    ACTION_DIVERT_VIDEO_RESOLUTION = 320,
    ACTION_DIVERT_MIC_VOLUME = 321,
    ACTION_DIVERT_SPEAKER_VOLUME = 322,
    ACTION_VIDEO_FORMAT = 323,
    ACTION_RM_LIST = 344,
    ACTION_DIVERT_WITH_MON = 346,  // no row carries it
};
// Table order is display order, and the action numbers do not affect it. The remote-menu row has
// no entry in the settings table, so it is drawn without a value.
constexpr Icon_Table_Row SystemSettingIconTable[] = {
    {ACTION_DIVERT_TIME, 216},
    {ACTION_BROADCAST_TIME, 219},
    {ACTION_MIC_VOLUME, 221},
    {ACTION_SPEAKER_VOLUME, 222},
    {ACTION_VIDEO_RESOLUTION, 227},
    {ACTION_DIVERT_MIC_VOLUME, 250},
    {ACTION_DIVERT_SPEAKER_VOLUME, 251},
    {ACTION_DIVERT_VIDEO_RESOLUTION, 249},
    {ACTION_VIDEO_FORMAT, 254},
    {ACTION_RM_LIST, 296},
};
constexpr int kRows = static_cast<int>(std::size(SystemSettingIconTable));
// Does not follow the table's size: rows beyond two full pages would not be drawn until this is
// raised, since drawing refuses higher pages.
constexpr int kPages = 2;
constexpr int kTitle = 215;
constexpr int kInstallerTab = 26;
constexpr int kRemoteMenuPage = 66;
constexpr int kValueX = 673, kValueW = 130;
constexpr uint16_t kValueColour = 0xF000;
// Enough for 240, the largest accepted value; the buffers add one byte for the terminator.
constexpr int kTextMax = 3;

// A setting of a row: its parameter, the global mirroring it (none for the
// two times), the keypad's purpose and digits, the accepted range.
struct Setting {
    uint32_t action;
    int parameter;
    std::atomic<int>* global;
    int purpose;
    int digits;
    int low, high;
};
// The digit count alone does not enforce the range: 99 fits the divert time's two digits but
// exceeds 60, so saving checks the limits again.
const Setting kSettings[] = {
    {ACTION_DIVERT_TIME, ID_176_DivertTime, nullptr, KEYPAD_DIVERT_TIME, 2, 1, 60},
    {ACTION_BROADCAST_TIME, ID_177_MasterBroadcastTime, nullptr, KEYPAD_BROADCAST_TIME, 3, 1, 240},
    {ACTION_MIC_VOLUME, ID_178_MicVolumeSet, &micVolume, KEYPAD_MIC_VOLUME, 2, 0, 10},
    {ACTION_SPEAKER_VOLUME, ID_179_SpeakVolumeSet, &speakVolume, KEYPAD_SPEAKER_VOLUME, 2, 0, 10},
    {ACTION_VIDEO_RESOLUTION, ID_180_VedioResolutionSet, &resolution_type, KEYPAD_VIDEO_RESOLUTION, 1, 0, 2},
    {ACTION_DIVERT_MIC_VOLUME, ID_181_DivertMicVolumeSet, &divertmicVolume, KEYPAD_DIVERT_MIC_VOLUME, 2, 0, 10},
    {ACTION_DIVERT_SPEAKER_VOLUME, ID_182_DivertSpeakVolumeSet, &divertspeakVolume, KEYPAD_DIVERT_SPEAKER_VOLUME, 2,
     0, 10},
    {ACTION_DIVERT_VIDEO_RESOLUTION, ID_183_DivertVedioResolutionSet, &divertresolution_type,
     KEYPAD_DIVERT_VIDEO_RESOLUTION, 1, 0, 3},
    {ACTION_VIDEO_FORMAT, ID_185_VIDEO_FORMAT, &vidoeFormat, KEYPAD_VIDEO_FORMAT, 1, 0, 1},
};

// The keypad buffers: the two times have their own, the others share one.
char divertTime[kTextMax + 1] = "";
char broadcastTime[kTextMax + 1] = "";
// Sharing works because the buffer is refilled each time a keypad opens. A typed value must
// therefore be saved before another of these settings is opened.
char inputBuffer[kTextMax + 1] = "";

// Returns null for actions that have no value, such as the remote-menu list, so callers must test
// the result.
const Setting* setting_of(uint32_t action)
{
    for (const Setting& s : kSettings)
        if (s.action == action) return &s;
    return nullptr;
}

char* buffer_of(const Setting& s)
{
    if (s.action == ACTION_DIVERT_TIME) return divertTime;
    if (s.action == ACTION_BROADCAST_TIME) return broadcastTime;
    return inputBuffer;
}

// The mirror wins where one exists. The two times use the parameter's first byte, which is enough
// for their maximum of 240, and a failed read shows as 0.
int read_value(const Setting& s)
{
    if (s.global != nullptr) return s.global->load();
    uint8_t v[IO_VALUE_MAX + 1] = {};
    return API_Event_IoServer_InnerRead_All(s.parameter, v) == 0 ? v[0] : 0;
}

void draw_row(int row, const Icon_Table_Row& t)
{
    list_row_display(row, static_cast<int>(t.message_id));
    const Setting* s = setting_of(t.action);
    if (s == nullptr) return;
    const int value = read_value(*s);
    // The times' keypads start from what the parameters hold.
    if (s->global == nullptr) snprintf(buffer_of(*s), kTextMax + 1, "%d", value);
    char text[16];
    snprintf(text, sizeof text, "[%d]", value);
    API_OsdStringDisplayExt(kValueX, list_row_y(row), kValueColour, text, static_cast<int>(strlen(text)), 1,
                            TEXT_UTF8, t.action == ACTION_VIDEO_RESOLUTION ? 0 : kValueW);
}

// Fits the page function to the two-argument callback the list helpers take; the second argument
// and the result are dropped.
void draw_page(int page, int) { DisplaySystemSettingPageIcon(page); }

void open_keypad(const Setting& s)
{
    char* buffer = buffer_of(s);
    // Overwrites whatever the last keypad left, so a rejected entry or another setting's digits do
    // not reappear.
    snprintf(buffer, kTextMax + 1, "%d", read_value(s));
    EnterKeypadMenu(KBD_TYPE_NUMERIC, s.purpose, buffer, s.digits, 0xFFFF, buffer, 1);
}

void divert_with_mon_picker()
{
    PublicSettingSetRowText(0, get_global_mesg_tra_with_id(124));  // "Disable"
    PublicSettingSetRowText(1, get_global_mesg_tra_with_id(123));  // "Enable"
    uint8_t v[IO_VALUE_MAX + 1] = {};
    // A failed read counts as off, and any nonzero byte becomes 1, so the result is a valid index
    // into the two choices.
    const int on = API_Event_IoServer_InnerRead_All(ID_189_DIVERT_WITH_LOCAL, v) == 0 && v[0] != 0 ? 1 : 0;
    EnterPublicSettingMenu(164, 300, 2, on, SaveDivertWithMon);
    StartInitOneMenu(12, 0, 1);
}

// Places past the last row give null and are ignored. The two actions that open other pages are
// tested first; the rest need a settings entry, and without one the touch does nothing.
void touch_row(int row)
{
    const Icon_Table_Row* t = icon_table_row(SystemSettingIconTable, kRows, systemSettingPageSelect, row);
    if (t == nullptr) return;
    if (t->action == ACTION_RM_LIST) {
        StartInitOneMenu(kRemoteMenuPage, 0, 1);
    } else if (t->action == ACTION_DIVERT_WITH_MON) {
        divert_with_mon_picker();
    } else if (const Setting* s = setting_of(t->action)) {
        open_keypad(*s);
    }
}

// The typed text as a whole number: one to three digits, else -1.
int typed_number(const char* text)
{
    // Looks at most one character past the limit, so a length of 4 means too long even without a
    // terminator. "007" gives 7, while "", "-5" and "1 2" give -1. At most three digits reach
    // atoi, so it can't overflow.
    const size_t n = strnlen(text, kTextMax + 1);
    if (n == 0 || n > kTextMax) return -1;
    for (size_t i = 0; i < n; i++)
        if (text[i] < '0' || text[i] > '9') return -1;
    return atoi(text);
}

// Returns 0 once the parameter is written and -1 when the action has no setting, the text is
// rejected or the write fails.
int save(uint32_t action)
{
    const Setting* s = setting_of(action);
    if (s == nullptr) return -1;
    const char* text = buffer_of(*s);
    // An invalid text comes back as -1, which lies below every lower limit in the table, so the
    // range check catches it without a separate test.
    const int value = typed_number(text);
    // The whole number is judged, never its low byte alone ("257" is not 1).
    if (value < s->low || value > s->high) {
        printf("system setting: \"%s\" for parameter %d is not in %d..%d: dropped\n", text, s->parameter, s->low,
               s->high);
        return -1;
    }
    // The narrowing loses nothing, as no range in the table goes above 240.
    const uint8_t v[1] = {static_cast<uint8_t>(value)};
    // The parameter is written first. A failure returns here, so the mirror and the running video
    // settings keep their old values and still agree with what is stored.
    if (API_Event_IoServer_InnerWrite_All(s->parameter, v) != 0) {
        printf("system setting: parameter %d not written\n", s->parameter);
        return -1;
    }
    if (s->global != nullptr) s->global->store(value);
    printf("system setting: parameter %d = %d\n", s->parameter, value);
    // These two settings are also handed on at once. The results of the calls are not checked, so
    // the save reports success once the parameter is stored.
    if (action == ACTION_DIVERT_VIDEO_RESOLUTION) API_linphonec_Set_VdQuant(static_cast<uint32_t>(value));
    if (action == ACTION_VIDEO_FORMAT) API_ChangeVideoFormat(value);
    return 0;
}

}  // namespace

// A page outside the range returns -1 and draws nothing. Rows without a table entry are cleared,
// which removes what a fuller page left behind on the last one.
int DisplaySystemSettingPageIcon(int page)
{
    if (page < 0 || page >= kPages) return -1;
    for (int r = 0; r < LIST_ROWS; r++) {
        const Icon_Table_Row* t = icon_table_row(SystemSettingIconTable, kRows, page, r);
        if (t != nullptr) draw_row(r, *t);
        else list_row_clear(r);
    }
    DisplaySchedule(SCROLL_BAR_X, SCROLL_BAR_Y, page, kPages);
    return 0;
}

// Like its siblings, it only names the action; the value comes from the buffer, so it must run
// while the typed text is still there.
int SaveDivertTime() { return save(ACTION_DIVERT_TIME); }
int SaveBroadcastTime() { return save(ACTION_BROADCAST_TIME); }
int SaveMicVolume() { return save(ACTION_MIC_VOLUME); }
int SaveSpeakerVolume() { return save(ACTION_SPEAKER_VOLUME); }
int SaveVedioResolution() { return save(ACTION_VIDEO_RESOLUTION); }
int SaveDivertMicVolume() { return save(ACTION_DIVERT_MIC_VOLUME); }
int SaveDivertSpeakerVolume() { return save(ACTION_DIVERT_SPEAKER_VOLUME); }
int SaveDivertVedioResolution() { return save(ACTION_DIVERT_VIDEO_RESOLUTION); }
int SaveVideoFormat() { return save(ACTION_VIDEO_FORMAT); }

int MENU_052_SystemSetting_Init(int)
{
    // The selected page outlives a visit, so the user returns to the same one. An invalid number
    // falls back to 0, because the drawing below would refuse it and leave the rows undrawn.
    if (systemSettingPageSelect < 0 || systemSettingPageSelect >= kPages) systemSettingPageSelect = 0;
    API_MenuIconDisplaySelectOn(kInstallerTab);
    list_title_display(kTitle);
    // Comes before the rows are drawn, since the volume rows show the mirrors and not the stored
    // parameters.
    LoadAudioVolume();
    DisplaySystemSettingPageIcon(systemSettingPageSelect);
    return 1;
}

int MENU_052_SystemSetting_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH: {
        if (m->state != INPUT_RELEASE) return 0;
        const int item = GetCurIcon();
        // List rows are tested first, and only an item that is no row is compared with the back
        // and paging icons.
        if (const int row = list_row_of_item(item); row >= 0) touch_row(row);
        // The installer code's keypad gave its place to this page: one step back is the installer tab.
        else if (item == ICON_LIST_BACK) popDisplayLastMenu();
        else if (item == ICON_LIST_NEXT) PublicPageDownProcess(&systemSettingPageSelect, LIST_ROWS, kRows, draw_page);
        else if (item == ICON_LIST_PREV) PublicPageUpProcess(&systemSettingPageSelect, LIST_ROWS, kRows, draw_page);
        return 0;
    }
    // Keys and informs get no treatment of their own here, so the page works by touch plus
    // whatever the common handler does.
    default: return page_common_process(m);
    }
}

int MENU_052_SystemSetting_Exit() { return 0; }
