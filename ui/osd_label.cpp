// Labels: built-in bitmap-font texts and the menu file's label bitmaps.
#include "ui/osd_label.h"

#include "ui/font_draw.h"
#include "ui/menu_resource.h"


namespace {

constexpr uint16_t kLabelColour = 0xFFFF;

constexpr std::array<Label_Attr, LABEL_COUNT> label_rows()
{
    // The built-in texts first, then one row for each menu-file label.
    std::array<Label_Attr, LABEL_COUNT> rows{};
    for (int i = 0; i < LABEL_COUNT; i++) {
        const bool internal = i < INT_LABEL_COUNT;
        rows[i] = Label_Attr{static_cast<uint8_t>(internal ? 1 : 0), 0, 0, kLabelColour,
                             static_cast<uint8_t>(internal ? i : i - INT_LABEL_COUNT)};
    }
    return rows;
}

constexpr std::array<Ext_Label_Index, LABEL_COUNT> ext_rows()
{
    std::array<Ext_Label_Index, LABEL_COUNT> rows{};
    for (int i = 0; i < LABEL_COUNT; i++) rows[i] = Ext_Label_Index{0, static_cast<uint8_t>(i)};
    return rows;
}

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

const std::array<Label_Attr, LABEL_COUNT> LabelAttrTab = label_rows();
const char* const IntlabelPointerTab[INT_LABEL_COUNT] = {"DS-1", "DS-2", "DS-3", "DS-4",
                                                         "CM-1", "CM-2", "CM-3", "CM-4"};
const std::array<Ext_Label_Index, LABEL_COUNT> EXT_LABEL_INDEX_TAB = ext_rows();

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

int Hide_Int_Label(int x, int y, int reference)
{
    return display_string(x, y, 0, 0, reference != 0 ? "    " : "  ");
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
