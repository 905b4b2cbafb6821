// Keypad (page 19): opens the keyboard engine on one text row, switches
// between the text and numeric keypads, and hands the confirmed text to
// the caller's buffer and its purpose's handler.
#include "pages/keypad.h"

#include "pages/menu_pages.h"
#include "base/hw/beep.h"
#include "ui/page_framework.h"
#include "ui/text_codec.h"
#include "ui/video_menu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// Runs one keypad call at a time out of the static keypad record. EnterKeypadMenu fills it and
// opens page 19, Init prepares the keyboard from it, Process feeds touches to the keyboard engine,
// and confirm() delivers the text and leaves the page. The fresh flag separates a new call from a
// return to a running one, so changing the keypad type keeps what was typed. The caller's buffer
// and initial text are held as pointers and must stay valid until the keypad is done.
Keypad_Hooks keypad_hooks;

// Entry n is the title of purpose n, so this table and the Keypad_Purpose enum must change
// together. Purposes may share a title: 17 and 18 both show 210.
const uint16_t inputIdToDispId[KEYPAD_PURPOSE_COUNT] = {
    21,  22,  37,  38,  93,  94,  95,  173, 174, 175, 176, 177, 122, 191, 192, 208, 209, 210, 210, 214, 217, 220, 223,
    224, 227, 230, 231, 232, 230, 248, 250, 251, 249, 193, 254, 273, 275, 277, 279, 281, 283, 285, 297, 303, 302};

namespace {

constexpr int kHighlightItem = 180;

struct Keypad_Call {
    int type = KBD_TYPE_TEXT;
    int purpose = 0;
    char* buffer = nullptr;
    int max_length = 0;
    uint32_t colour = 0xFFFF;
    const char* initial = nullptr;
    int highlight = 0;
    // Set by EnterKeypadMenu and cleared by the first Init after it; while false, Init redraws the
    // running text instead of starting over.
    bool fresh = false;
};
Keypad_Call keypad;

int sub_layout(int type) { return type == KBD_TYPE_NUMERIC ? 18 : 17; }

void show_type(int type)
{
    API_BG_Display(type == KBD_TYPE_NUMERIC ? 7 : 6);
}

void show_caps()
{
    static const char* const kCaps[] = {"abc   ", "Abc   ", "ABC   "};
    // The clamp keeps the index inside the three strings whatever caps state the keyboard reports.
    const char* t = keypad.type == KBD_TYPE_NUMERIC ? "123" : kCaps[std::clamp(GetKeyboardcapsLock(), 0, 2)];
    API_OsdStringDisplayExt(720, 5, KBD_HIGHLIGHT_COLOUR, t, static_cast<int>(strlen(t)), 1, TEXT_UTF8, 0);
}

void confirm()
{
    const char* text = kbd_property.text;
    const int length = kbd_property.length;
    // An empty name for these two lists is refused before the buffer or the handler is touched,
    // and the keypad stays open. Other purposes pass empty text on to their handler.
    if ((keypad.purpose == KEYPAD_NAME_LIST_NAME || keypad.purpose == KEYPAD_MONITOR_LIST_NAME) && length == 0) {
        API_Beep(2);
        return;
    }
    if (keypad.buffer != nullptr && keypad.max_length >= 0) {
        // Never more than the caller asked for, whatever the keyboard holds.
        const int n = std::min(length, keypad.max_length);
        memmove(keypad.buffer, text, static_cast<size_t>(n));
        // The terminator is why the buffer needs max_length + 1 bytes. With max_length 0 the
        // keyboard still takes one character, but n is 0 and the caller gets an empty string.
        keypad.buffer[n] = '\0';
    }
    // The handler gets its own copy of the whole text, not cut to max_length, so it does not
    // depend on the keyboard's state if it opens another page.
    char typed[KBD_TEXT_MAX + 1];
    memcpy(typed, text, static_cast<size_t>(length));
    typed[length] = '\0';
    // The caller's buffer must be filled before this call, because handlers such as
    // InputIPC_NameSave take no text and read that buffer.
    const int after = keypad_hooks.run_purpose != nullptr ? keypad_hooks.run_purpose(keypad.purpose, typed)
                                                          : KEYPAD_AFTER_BACK;
    if (after == KEYPAD_AFTER_BACK) popDisplayLastMenu();
}

}  // namespace

bool KeypadPurposeIsPassword(int purpose)
{
    // Init masks the text by this answer, so a new password purpose must be added here or its text
    // is shown in clear.
    switch (purpose) {
    case KEYPAD_WIFI_PASSWORD:
    case KEYPAD_HOME_PASSWORD:
    case KEYPAD_SYSTEM_PASSWORD:
    case KEYPAD_IPC_PASSWORD:
    case KEYPAD_DIVERT_PASSWORD:
    case KEYPAD_REMOTE_PASSWORD: return true;
    default: return false;
    }
}

int EnterKeypadMenu(int type, int purpose, char* buffer, int max_length, uint32_t colour, const char* initial,
                    int highlight)
{
    keypad.type = type == KBD_TYPE_NUMERIC ? KBD_TYPE_NUMERIC : KBD_TYPE_TEXT;
    keypad.purpose = purpose;
    keypad.buffer = buffer;
    keypad.max_length = max_length;
    keypad.colour = colour;
    keypad.initial = initial;
    keypad.highlight = highlight;
    // Must be set before the page is opened, since Init reads it to decide whether to set up the
    // keyboard.
    keypad.fresh = true;
    printf("keypad: purpose %d on the %s keyboard, at most %d characters\n", purpose,
           keypad.type == KBD_TYPE_NUMERIC ? "numeric" : "text", max_length);
    return StartInitOneMenu(19, sub_layout(keypad.type), 1);
}

int SwitchKeypadType(int type)
{
    keypad.type = type == KBD_TYPE_NUMERIC ? KBD_TYPE_NUMERIC : KBD_TYPE_TEXT;
    // The last argument is 0 here and 1 in EnterKeypadMenu: the page is replaced, not pushed, so
    // one step back still reaches the caller. The fresh flag stays false and the typed text
    // survives.
    return StartInitOneMenu(19, sub_layout(keypad.type), 0);
}

int MENU_019_Keypad_Init(int)
{
    if (keypad.fresh) {
        keypad.fresh = false;
        // Only this local count is limited to 1..46, so 64 becomes 46 and 0 becomes 1; confirm()
        // still cuts by the caller's own max_length.
        int chars = keypad.max_length;
        if (chars > KEYPAD_ROW_MAX) {
            printf("keypad: %d characters asked for purpose %d; the row holds %d\n", chars, keypad.purpose,
                   KEYPAD_ROW_MAX);
            chars = KEYPAD_ROW_MAX;
        } else if (chars < 1) {
            printf("keypad: %d characters asked for purpose %d; the row holds at least 1\n", chars, keypad.purpose);
            chars = 1;
        }
        API_KeyboardInit(0, 0, 1, chars, keypad.colour);
        // Set after the keyboard is initialised and before the initial text is handed over, so a
        // stored password starts out masked.
        kbd_property.masked = KeypadPurposeIsPassword(keypad.purpose);
        // A stored text the caller passes in as its own buffer is read before anything is typed.
        char initial[KBD_TEXT_MAX + 1] = {};
        if (keypad.initial != nullptr) {
            const size_t n = strnlen(keypad.initial, static_cast<size_t>(chars));
            memcpy(initial, keypad.initial, n);
        }
        API_KeyboardInputStart(initial, keypad.highlight);
    } else {
        DisplayAllScreen(kbd_property.colour, kbd_property.highlight, kbd_property.show_cursor, &kbd_property);
    }
    // The background and the indicator follow the keyboard drawn, also when a
    // page opened from here comes back to it.
    keypad.type = GetCurSubMenuCnt() == 18 ? KBD_TYPE_NUMERIC : KBD_TYPE_TEXT;
    show_type(keypad.type);
    show_caps();
    // The purpose comes from the caller unchecked, so the range test guards the table index; an
    // unknown purpose shows no title.
    if (keypad.purpose >= 0 && keypad.purpose < KEYPAD_PURPOSE_COUNT)
        API_OsdUnicodeStringDisplayWithIdAndAsc(5, 5, 0xFFFF, inputIdToDispId[keypad.purpose], 1, nullptr, nullptr,
                                                795);
    return 0;
}

int MENU_019_Keypad_Process(Menu_Win_Msg* m)
{
    switch (m->msg_class) {
    case MSG_CLASS_TOUCH: {
        if (m->state != INPUT_RELEASE) break;
        const int item = GetCurIcon();
        if (item == kHighlightItem) {
            API_KeyboardSetHighLight(!kbd_property.highlight);
            break;
        }
        const int caps = GetKeyboardcapsLock();
        switch (API_KeyboardInputOneKey(keypad.type, item)) {
        case KBD_CONFIRM: confirm(); break;
        case KBD_CANCEL: popDisplayLastMenu(); break;
        case KBD_TEXT_KEYPAD: SwitchKeypadType(KBD_TYPE_TEXT); break;
        case KBD_NUMERIC_KEYPAD: SwitchKeypadType(KBD_TYPE_NUMERIC); break;
        default:
            // Caps lock, or a capital that ended caps state 1.
            if (GetKeyboardcapsLock() != caps) show_caps();
            break;
        }
        break;
    }
    case MSG_CLASS_INFORM: DefaultPublicInformProcessing(m->state); break;
    case MSG_CLASS_DIP:
        if (page_router_hooks.enter_settings != nullptr) page_router_hooks.enter_settings(8, 1);
        break;
    default: break;  // keys are not used here
    }
    return 0;
}

int MENU_019_Keypad_Exit() { return 0; }

#ifndef UNIT_BOARD
int keypad_host_input(const char* text)
{
    // The result 1 means that the keys were delivered, even when confirm() or the purpose's
    // handler refuses the text.
    if (GetCurMenuCnt() != 19 || text == nullptr) return -1;
    for (const char* p = text; *p != '\0'; p++) KeyboardInputProcess(static_cast<unsigned char>(*p));
    confirm();
    return 1;
}
#endif
