// The pages of the page table: each page module defines its Init, Process
// and Exit handlers under its row's prefix.
#pragma once

#include "ui/page_framework.h"

// Row number and handler prefix of every page that has handlers.
#define MENU_PAGE_ROWS(X) \
    X(1, MENU_001_MAIN) X(2, MENU_002_Monitor) X(3, MENU_003_Intercom) X(4, MENU_004_CallRecord) \
    X(5, MENU_005_CallScene) X(11, MENU_011_Settings) X(12, MENU_012_PublicSetting) X(13, MENU_013_Calling) \
    X(14, MENU_014_NameList) X(15, MENU_015_WlanSetting) X(16, MENU_016_WifiInformation) X(19, MENU_019_Keypad) \
    X(23, MENU_023_CallRecordList) X(24, MENU_024_VideoRecordList) X(25, MENU_025_CallRecordDetail) \
    X(26, MENU_026_PLAYBACK) X(27, MENU_027_Calling2) X(28, MENU_028_Monitor2) X(29, MENU_029_SetDateTime) \
    X(30, MENU_030_ShortcutSet) X(33, MENU_033_MasterDeviceManage) X(34, MENU_034_MasterRegister) \
    X(35, MENU_035_SalveInfo) X(36, MENU_036_AddPhone) X(37, MENU_037_DeletePhone) X(38, MENU_038_SipConfig) \
    X(39, MENU_039_DIP_Help) X(40, MENU_040_SDCardInfo) X(44, MENU_044_VideoAdjust) X(45, MENU_045_SDCard) \
    X(46, MENU_046_Restore) X(47, MENU_047_PhoneManage) X(48, MENU_048_DoorBell) X(49, MENU_049_ProductionTest) \
    X(50, MENU_050_FwUpgrade) X(51, MENU_051_MovementTest) X(52, MENU_052_SystemSetting) X(53, MENU_053_Divert) \
    X(54, MENU_054_IPC_Setting) X(55, MENU_055_IPC_Login) X(56, MENU_056_IPC_Monitor) X(57, MENU_057_IPC_List) \
    X(58, MENU_058_IPC_Manage) X(59, MENU_059_monListManage) X(60, MENU_060_IPC_Searching) \
    X(61, MENU_061_Sip_Tools) X(62, MENU_062_SipCallTest) X(63, MENU_063_SipStat) X(64, MENU_064_SipLogView) \
    X(65, MENU_065_InternetTime) X(66, MENU_066_RM_List) X(67, MENU_067_RM_Display) \
    X(68, MENU_068_FwUpgradeServer) X(69, MENU_069_SwUpgrade)

#define MENU_PAGE_DECLARE(number, prefix) \
    int prefix##_Init(int page);          \
    int prefix##_Process(Menu_Win_Msg* message); \
    int prefix##_Exit();
MENU_PAGE_ROWS(MENU_PAGE_DECLARE)
#undef MENU_PAGE_DECLARE

// The page table the framework opens pages from (page_router_hooks.pages):
// row n holds page n's handlers, a row of nulls where there is no page.
extern const Menu_Page_Table MENU_FUNCTION_TAB;
