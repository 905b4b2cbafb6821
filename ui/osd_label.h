// Labels (obj_OsdLabel, obj_OsdIntLabel, obj_OsdExtLabel): short texts of
// the bitmap font (the built-in "DS-1" .. "CM-4") and label bitmaps of the
// menu file, shown or hidden by number on the text layer. Runs on the
// video-menu thread.
//
// The rows (LabelAttrTab, EXT_LABEL_INDEX_TAB, LabelPageTab) are written by
// the resource generator from the labels the page definitions name, with
// the label sets of menu.dat they point at (tools/make_ui_res/labels.h): a
// row places one label on the page that names it, which shows its rows with
// DisplayMenuLabels when it is drawn. Rows no page names are unused (kind 0,
// reference LABEL_NO_REFERENCE: nothing is drawn).
#pragma once

#include <array>
#include <cstdint>

constexpr int LABEL_COUNT = 147;
constexpr int INT_LABEL_COUNT = 8;
constexpr uint8_t LABEL_NO_REFERENCE = 0xFF;

// One row of LabelAttrTab.
struct Label_Attr {
    uint8_t kind;       // 1 bitmap-font text, 0 menu-file label
    int16_t x, y;
    uint16_t colour;
    uint8_t reference;  // into IntlabelPointerTab (kind 1) or EXT_LABEL_INDEX_TAB (kind 0)
};

// A menu-file label: its label set and its number in the set.
struct Ext_Label_Index {
    uint8_t set;
    uint8_t number;
};

extern const std::array<Label_Attr, LABEL_COUNT> LabelAttrTab;
extern const char* const IntlabelPointerTab[INT_LABEL_COUNT];
extern const std::array<Ext_Label_Index, LABEL_COUNT> EXT_LABEL_INDEX_TAB;
// The page whose definition names each row (0: none).
extern const std::array<uint8_t, LABEL_COUNT> LabelPageTab;

// At the row's place and colour, or at the one given. Labels above 146 are
// ignored (-1).
int Lable_Show(int label);
int Lable_Hide(int label);
int Lable_Show_XY(int x, int y, int colour, int label);
int Lable_Hide_XY(int x, int y, int label);

int Show_Int_Label(int x, int y, int colour, int reference);
// Blanks over the whole text.
int Hide_Int_Label(int x, int y, int reference);
int Show_Ext_Label(int x, int y, int colour, int reference);
// The label drawn in colour 0 (transparent).
int Hide_Ext_Label(int x, int y, int reference);

// Shows every row the page names at its place and colour; the number of
// rows shown.
int DisplayMenuLabels(int page);
