// The labels of the menu resources: the labels each page definition names,
// lettered into the label sets of menu.dat, and the unit's table of them
// (LabelAttrTab, EXT_LABEL_INDEX_TAB, LabelPageTab of ui/osd_label.h),
// written as C++ for the unit's build, so that the rows the unit draws and
// the labels menu.dat holds come from one list.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// The top left corner of an item of a page's definition (code 0: the page's
// own origin, 0, 0); false when the definition has no such item.
using Label_Item_Place = std::function<bool(int page, int code, int& x, int& y)>;

// Appends the label sets to menu (block is block 0's offset: each set's
// offset goes at block + 432 + 4 n), writes their PNGs beside the manifest
// under out and their lines to manifest, and writes the table to table_path
// unless it is empty (only when its text changed, so that an unchanged table
// leaves the unit's build as it is). False, with a line on standard error,
// when the art font does not letter a label or a file cannot be written.
bool make_label_sets(const std::string& art_font, const std::string& out, const Label_Item_Place& item_at,
                     std::string& menu, size_t block, std::string& manifest, const std::string& table_path);
