// The four shortcut slots of the home page (parameters 168-171), as the
// shortcut setting page (pages/settings/shortcut_set.cpp) writes them and the
// home page (pages/home_page.h) reads them.
#pragma once

// Shortcut slot values: high byte the kind, low byte the index.
enum Shortcut_Kind : int {
    SHORTCUT_EMPTY = 0,
    SHORTCUT_MONITOR = 1,   // entry of the combined monitor list
    SHORTCUT_NAMELIST = 2,  // entry of the name list
    SHORTCUT_INNER = 3,     // inner call
    SHORTCUT_GUARD = 4,     // guard call
};
constexpr int SHORTCUT_SLOTS = 4;
constexpr int SHORTCUT_FIRST_PARAM = 168;  // ID_168_MainShortcut1Select .. 171

// The lists the shortcut setting page shows, above it (filled in
// app/hooks.cpp): a page of the combined monitor list, a page of the name
// list. Either may be null (a program without those pages): nothing drawn.
struct Shortcut_Set_Hooks {
    int (*monitor_list_page)(int page);    // may be null (DisplayOnePageMonlist)
    int (*name_list_page)(int page);       // may be null (DisplayOnePageNamelist)
};
extern Shortcut_Set_Hooks shortcut_set_hooks;
