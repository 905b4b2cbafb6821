// The page table: every page's Init, Process and Exit handlers at its row,
// handed to the page framework through page_router_hooks (app/hooks.cpp).
#include "pages/menu_pages.h"

namespace {

constexpr Menu_Function_Row kEmptyRow = {nullptr, nullptr, nullptr};

constexpr Menu_Page_Table build_tab()
{
    Menu_Page_Table t{};
    for (auto& r : t) r = kEmptyRow;
#define MENU_PAGE_ROW(number, prefix) t[number] = {prefix##_Init, prefix##_Process, prefix##_Exit};
    MENU_PAGE_ROWS(MENU_PAGE_ROW)
#undef MENU_PAGE_ROW
    return t;
}

}  // namespace

const Menu_Page_Table MENU_FUNCTION_TAB = build_tab();
