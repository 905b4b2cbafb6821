// Labels: built-in bitmap-font texts and the menu file's label bitmaps.
#include "ui/osd_label.h"

#include "ui/font_draw.h"
#include "ui/menu_resource.h"

#include <cstring>

namespace {

bool valid(int label) { return label >= 0 && label < LABEL_COUNT; }

int show(int x, int y, int colour, int label)
{
    const Label_Attr& a = LabelAttrTab[label];
    return a.kind == 1 ? Show_Int_Label(x, y, colour, a.reference) : Show_Ext_Label(x, y, colour, a.reference);
}

int hide(int x, int y, int label)
{
    const Label_Attr& a = LabelAttrTab[label];
    return a.kind == 1 ? Hide_Int_Label(x, y, a.reference) : Hide_Ext_Label(x, y, a.reference);
}

}  // namespace

// LabelAttrTab, EXT_LABEL_INDEX_TAB and LabelPageTab: the generator's
// (osd_label_tab.cpp in its build folder).
const char* const IntlabelPointerTab[INT_LABEL_COUNT] = {"DS-1", "DS-2", "DS-3", "DS-4",
                                                         "CM-1", "CM-2", "CM-3", "CM-4"};

int Lable_Show(int label)
{
    if (!valid(label)) return -1;
    return show(LabelAttrTab[label].x, LabelAttrTab[label].y, LabelAttrTab[label].colour, label);
}

int Lable_Hide(int label)
{
    if (!valid(label)) return -1;
    return hide(LabelAttrTab[label].x, LabelAttrTab[label].y, label);
}

int Lable_Show_XY(int x, int y, int colour, int label) { return valid(label) ? show(x, y, colour, label) : -1; }
int Lable_Hide_XY(int x, int y, int label) { return valid(label) ? hide(x, y, label) : -1; }

int Show_Int_Label(int x, int y, int colour, int reference)
{
    if (reference < 0 || reference >= INT_LABEL_COUNT) return -1;
    return display_string(x, y, static_cast<uint16_t>(colour), 0, IntlabelPointerTab[reference]);
}

// The text's cells cleared, as many as it has characters: blanks drawn on
// background 0 would leave the layer as it is (0 is its colour key), and two
// over "DS-1" would leave its "-1".
int Hide_Int_Label(int x, int y, int reference)
{
    if (reference < 0 || reference >= INT_LABEL_COUNT) return -1;
    return clear_string(x, y, static_cast<int>(strlen(IntlabelPointerTab[reference])));
}

int Show_Ext_Label(int x, int y, int colour, int reference)
{
    if (reference < 0 || reference >= LABEL_COUNT) return -1;
    return LoadCurLanguageLabel(EXT_LABEL_INDEX_TAB[reference].set, EXT_LABEL_INDEX_TAB[reference].number, x, y,
                                static_cast<uint16_t>(colour));
}

int Hide_Ext_Label(int x, int y, int reference)
{
    if (reference < 0 || reference >= LABEL_COUNT) return -1;
    return LoadCurLanguageLabel(EXT_LABEL_INDEX_TAB[reference].set, EXT_LABEL_INDEX_TAB[reference].number, x, y, 0);
}

int DisplayMenuLabels(int page)
{
    int shown = 0;
    for (int label = 0; label < LABEL_COUNT; label++)
        if (page != 0 && LabelPageTab[label] == page && Lable_Show(label) == 0) shown++;
    return shown;
}
