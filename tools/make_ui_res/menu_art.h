// The menu resources of the resource generator: the project's own images
// (drawn by code, lettered with a TrueType font), the five index files,
// res.dat, the page definitions of menu.dat and a manifest for tests and
// documents.
#pragma once

#include <set>
#include <string>

// Writes res.dat, bkgd.idx, icon.idx, text.idx, spri.idx, misc.idx,
// menu.dat and manifest/ (manifest.txt and the PNGs) into out, and the unit's
// label table to label_table unless it is empty (labels.h); false (with a
// line on standard error) when something fails, or when a definition's text
// code is not among pack_codes (the item texts every language pack has;
// null: not checked).
bool make_menu_resources(const std::string& art_font, const std::string& out, const std::set<int>* pack_codes,
                         const std::string& label_table = "");
