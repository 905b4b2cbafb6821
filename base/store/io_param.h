// Parameter catalogue: the constant description of the unit's 194 numbered
// parameters (id, name, value width, limits, built-in default). The server
// finds a parameter's row by its id, encodes and decodes values by its width
// and refuses numbers outside its limits; every other module names a
// parameter by its Io_Param_Index.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// One entry per index, in index order:
//   NUM(index, name, width, min, max, default)  unsigned number of width bytes
//   TEXT(index, name, width, default)           text of at most width bytes
// The names are the unit's own, spelling included. ID_16_AccessPassword holds
// the installer access code as a number (the code is its "%08u"; factory
// 60417392); the three Wi-Fi keys have no factory value of their own: one blank.
#define IO_PARAM_CATALOGUE(NUM, TEXT) \
    NUM(0, ID_0_DeviceAdd, 2, 0u, 65535u, 128u) \
    TEXT(1, ID_1_DeviceName, 15, "WQ IM") \
    TEXT(2, ID_2_DeviceModel, 15, "WQ58") \
    TEXT(3, ID_3_Description, 15, "WQ IM") \
    TEXT(4, ID_4_FWRevision, 15, "a1.1") \
    NUM(5, ID_5_SWRevision, 2, 0u, 65535u, 66u) \
    NUM(6, ID_6_ProtocolVersion, 2, 0u, 65535u, 64u) \
    NUM(7, ID_7_SerialNumber, 4, 0u, 4294967295u, 0u) \
    NUM(8, ID_8_MFgDate, 3, 0u, 16777215u, 983824u) \
    NUM(9, ID_9_ControlCode, 2, 0u, 65535u, 0u) \
    TEXT(10, ID_10_DeviceTypeID, 15, "WQ IM") \
    TEXT(11, ID_11_DisplayName, 15, "-") \
    TEXT(12, ID_12_DisplayMode, 15, "-") \
    TEXT(13, ID_13_Installation, 15, "-") \
    TEXT(14, ID_14_Location, 15, "-") \
    NUM(15, ID_15_UpdateDate, 3, 0u, 16777215u, 983824u) \
    NUM(16, ID_16_AccessPassword, 4, 0u, 4294967295u, 60417392u) \
    NUM(17, ID_17_EventUpload, 1, 0u, 1u, 0u) \
    NUM(18, ID_18_WaitVoltage, 2, 0u, 65535u, 0u) \
    NUM(19, ID_19_WorkVoltage, 2, 0u, 65535u, 0u) \
    NUM(20, ID_20_SCENE0_TUNE, 1, 0u, 255u, 1u) \
    NUM(21, ID_21_SCENE1_TUNE, 1, 0u, 255u, 11u) \
    NUM(22, ID_22_SCENE2_TUNE, 1, 0u, 255u, 1u) \
    NUM(23, ID_23_DAY_CALL_VOLUME, 1, 0u, 10u, 9u) \
    NUM(24, ID_24_NIGHT_CALL_VOLUME, 1, 0u, 10u, 6u) \
    NUM(25, ID_25_SCENE0_COUNT_LIMIT, 1, 1u, 255u, 1u) \
    NUM(26, ID_26_SCENE0_TIME_LIMIT, 1, 3u, 255u, 35u) \
    NUM(27, ID_27_SCENE0_CONTROL_PRIORITY, 1, 0u, 1u, 0u) \
    NUM(28, ID_28_SCENE1_COUNT_LIMIT, 1, 1u, 255u, 1u) \
    NUM(29, ID_29_SCENE1_TIME_LIMIT, 1, 3u, 255u, 35u) \
    NUM(30, ID_30_SCENE1_CONTROL_PRIORITY, 1, 0u, 1u, 0u) \
    NUM(31, ID_31_SCENE2_COUNT_LIMIT, 1, 1u, 255u, 1u) \
    NUM(32, ID_32_SCENE2_TIME_LIMIT, 1, 3u, 255u, 35u) \
    NUM(33, ID_33_SCENE2_CONTROL_PRIORITY, 1, 0u, 1u, 0u) \
    NUM(34, ID_34_DAY_NIGHIT_DELIMIT, 2, 0u, 65535u, 1554u) \
    NUM(35, ID_35_RING_INCREASING, 1, 0u, 1u, 0u) \
    NUM(36, ID_36_RING_WHOLE, 1, 0u, 1u, 0u) \
    NUM(37, ID_37_SCENE3_VOLUME, 1, 0u, 9u, 8u) \
    NUM(38, ID_38_SCENE4_VOLUME, 1, 0u, 9u, 8u) \
    NUM(39, ID_39_SCENE5_VOLUME, 1, 0u, 9u, 8u) \
    NUM(40, ID_40_SCENE6_VOLUME, 1, 0u, 9u, 8u) \
    NUM(41, ID_41_VIDEO_DISPLAY_SCENE, 1, 0u, 3u, 1u) \
    NUM(42, ID_42_VIDEO_DISPLAY_BRIGHT, 1, 0u, 9u, 5u) \
    NUM(43, ID_43_VIDEO_DISPLAY_COLOR, 1, 0u, 9u, 5u) \
    NUM(44, ID_44_LANGUAGE_SELECT, 1, 0u, 15u, 0u) \
    NUM(45, ID_45_UNLOCK1_TIP_DISPLAY_TIME, 1, 1u, 99u, 1u) \
    NUM(46, ID_46_UNLOCK1_HOLD_TIME, 1, 0u, 5u, 1u) \
    NUM(47, ID_47_UNLOCK2_TIP_DISPLAY_TIME, 1, 1u, 99u, 1u) \
    NUM(48, ID_48_UNLOCK2_HOLD_TIME, 1, 0u, 5u, 1u) \
    NUM(49, ID_49_TPC_TRANSFER_MODE, 1, 0u, 2u, 0u) \
    NUM(50, ID_50_SLAVE_IM_DISPLAY, 1, 0u, 1u, 0u) \
    NUM(51, ID_51_CALLER_WAIT_MUSIC, 1, 0u, 2u, 1u) \
    NUM(52, ID_52_MONITOR_TIME_LIMIT, 2, 6u, 600u, 30u) \
    NUM(53, ID_53_MONITOR_UNLOCK_ENABLE, 1, 0u, 1u, 1u) \
    NUM(54, ID_54_NONITOR_TALK_ENABLE, 1, 0u, 1u, 1u) \
    NUM(55, ID_55_CALL_WAIT_TIME_LIMIT, 2, 6u, 600u, 40u) \
    NUM(56, ID_56_CALL_TALK_TIME_LIMIT, 2, 6u, 600u, 90u) \
    NUM(57, ID_57_UNLOCK_AUTO_CLOSE, 1, 0u, 1u, 0u) \
    NUM(58, ID_58_GUARD_UNIT_ENABLE, 1, 0u, 1u, 0u) \
    NUM(59, ID_59_LOCAL_EXTEND, 1, 0u, 3u, 0u) \
    NUM(60, ID_60_UNLOCK_SELECT_MENU, 1, 0u, 1u, 0u) \
    NUM(61, ID_61_VIDEO_DISPLAY_STANDARD, 1, 0u, 2u, 0u) \
    NUM(62, ID_62_TIME_FORMAT, 1, 0u, 1u, 0u) \
    NUM(63, ID_63_DATE_FORMAT, 1, 0u, 2u, 0u) \
    NUM(64, ID_64_BYPASS_SELECT, 1, 0u, 1u, 0u) \
    NUM(65, ID_65_UNLOCK_TIME, 1, 1u, 99u, 3u) \
    NUM(66, ID_66_UNLOCK_MODE, 1, 0u, 1u, 0u) \
    NUM(67, ID_67_RTC_SERVER_ENABLE, 1, 0u, 1u, 0u) \
    NUM(68, ID_68_AUTO_IMAGE_ENABLE, 1, 0u, 1u, 1u) \
    NUM(69, ID_69_MANUAL_IMAGE_ENABLE, 1, 0u, 1u, 1u) \
    NUM(70, ID_70_IMAGE_PLAYBACK_TIMING, 2, 6u, 600u, 30u) \
    NUM(71, ID_71_CALL_TRANSFER_TYPE, 1, 0u, 2u, 0u) \
    NUM(72, ID_72_SCENE0_EXTEND, 1, 0u, 1u, 0u) \
    NUM(73, ID_73_DS2_TUNE, 1, 0u, 11u, 1u) \
    NUM(74, ID_74_DS3_TUNE, 1, 0u, 11u, 1u) \
    NUM(75, ID_75_DS4_TUNE, 1, 0u, 11u, 1u) \
    NUM(76, ID_76_TALK_VOLUME, 1, 0u, 9u, 6u) \
    NUM(77, ID_77_LANGUAGE_USABLE_NUM, 1, 1u, 16u, 14u) \
    NUM(78, ID_78_LANGUAGE_INDEX0, 1, 1u, 16u, 1u) \
    NUM(79, ID_79_LANGUAGE_INDEX1, 1, 1u, 16u, 2u) \
    NUM(80, ID_80_LANGUAGE_INDEX2, 1, 1u, 16u, 3u) \
    NUM(81, ID_81_LANGUAGE_INDEX3, 1, 1u, 16u, 4u) \
    NUM(82, ID_82_LANGUAGE_INDEX4, 1, 1u, 16u, 5u) \
    NUM(83, ID_83_LANGUAGE_INDEX5, 1, 1u, 16u, 6u) \
    NUM(84, ID_84_LANGUAGE_INDEX6, 1, 1u, 16u, 7u) \
    NUM(85, ID_85_LANGUAGE_INDEX7, 1, 1u, 16u, 8u) \
    NUM(86, ID_86_LANGUAGE_INDEX8, 1, 1u, 16u, 9u) \
    NUM(87, ID_87_LANGUAGE_INDEX9, 1, 1u, 16u, 10u) \
    NUM(88, ID_88_LANGUAGE_INDEX10, 1, 1u, 16u, 11u) \
    NUM(89, ID_89_LANGUAGE_INDEX11, 1, 1u, 16u, 12u) \
    NUM(90, ID_90_LANGUAGE_INDEX12, 1, 1u, 16u, 13u) \
    NUM(91, ID_91_LANGUAGE_INDEX13, 1, 1u, 16u, 14u) \
    NUM(92, ID_92_LANGUAGE_INDEX14, 1, 1u, 16u, 15u) \
    NUM(93, ID_93_LANGUAGE_INDEX15, 1, 1u, 16u, 16u) \
    NUM(94, ID_94_INTERCOM_DISABLE, 1, 0u, 1u, 0u) \
    NUM(95, ID_95_LOGO_DISP, 1, 0u, 255u, 0u) \
    NUM(96, ID_96_CONTRAST, 1, 0u, 9u, 5u) \
    NUM(97, ID_97_DS_1_4, 1, 1u, 255u, 15u) \
    NUM(98, ID_98_CM_1_4, 1, 0u, 255u, 15u) \
    TEXT(99, ID_99_DS1_NAME, 15, "DS-1") \
    TEXT(100, ID_100_DS2_NAME, 15, "DS-2") \
    TEXT(101, ID_101_DS3_NAME, 15, "DS-3") \
    TEXT(102, ID_102_DS4_NAME, 15, "DS-4") \
    TEXT(103, ID_103_CM1_NAME, 15, "CM-1") \
    TEXT(104, ID_104_CM2_NAME, 15, "CM-2") \
    TEXT(105, ID_105_CM3_NAME, 15, "CM-3") \
    TEXT(106, ID_106_CM4_NAME, 15, "CM-4") \
    NUM(107, ID_107_DOCTOR_FUNC, 1, 0u, 1u, 0u) \
    NUM(108, ID_108_HEARING_AID_DISABLE, 1, 0u, 1u, 1u) \
    NUM(109, ID_109_DOCTOR_FUNC_EN, 1, 0u, 1u, 0u) \
    NUM(110, ID_110_TOUCH_TUNE_ENABLE, 1, 0u, 1u, 1u) \
    NUM(111, ID_111_VIDEO_DISPLAY_SCALE, 1, 0u, 1u, 0u) \
    NUM(112, ID_112_LAST_VD_STD, 1, 1u, 2u, 1u) \
    NUM(113, ID_113_SERIAL_NUMBER, 1, 0u, 99u, 1u) \
    TEXT(114, NAMELIST_1, 25, "[32]") \
    TEXT(115, NAMELIST_2, 25, "[01]") \
    TEXT(116, NAMELIST_3, 25, "[02]") \
    TEXT(117, NAMELIST_4, 25, "[03]") \
    TEXT(118, NAMELIST_5, 25, "[04]") \
    TEXT(119, NAMELIST_6, 25, "[05]") \
    TEXT(120, NAMELIST_7, 25, "[06]") \
    TEXT(121, NAMELIST_8, 25, "[07]") \
    TEXT(122, NAMELIST_9, 25, "[08]") \
    TEXT(123, NAMELIST_10, 25, "[09]") \
    TEXT(124, NAMELIST_11, 25, "[10]") \
    TEXT(125, NAMELIST_12, 25, "[11]") \
    TEXT(126, NAMELIST_13, 25, "[12]") \
    TEXT(127, NAMELIST_14, 25, "[13]") \
    TEXT(128, NAMELIST_15, 25, "[14]") \
    TEXT(129, NAMELIST_16, 25, "[15]") \
    TEXT(130, NAMELIST_17, 25, "[16]") \
    TEXT(131, NAMELIST_18, 25, "[17]") \
    TEXT(132, NAMELIST_19, 25, "[18]") \
    TEXT(133, NAMELIST_20, 25, "[19]") \
    TEXT(134, NAMELIST_21, 25, "[20]") \
    TEXT(135, NAMELIST_22, 25, "[21]") \
    TEXT(136, NAMELIST_23, 25, "[22]") \
    TEXT(137, NAMELIST_24, 25, "[23]") \
    TEXT(138, NAMELIST_25, 25, "[24]") \
    TEXT(139, NAMELIST_26, 25, "[25]") \
    TEXT(140, NAMELIST_27, 25, "[26]") \
    TEXT(141, NAMELIST_28, 25, "[27]") \
    TEXT(142, NAMELIST_29, 25, "[28]") \
    TEXT(143, NAMELIST_30, 25, "[29]") \
    TEXT(144, NAMELIST_31, 25, "[30]") \
    TEXT(145, NAMELIST_32, 25, "[31]") \
    TEXT(146, ID_146_SSID1, 32, " ") \
    TEXT(147, ID_147_PWD1, 32, " ") \
    TEXT(148, ID_148_SSID2, 32, " ") \
    TEXT(149, ID_149_PWD2, 32, " ") \
    TEXT(150, ID_150_SSID3, 32, " ") \
    TEXT(151, ID_151_PWD3, 32, " ") \
    NUM(152, ID_152_WIFI_SWITCH, 1, 0u, 1u, 0u) \
    NUM(153, ID_153_CALL_TUNE_COUNT_LIMIT, 1, 1u, 255u, 1u) \
    NUM(154, ID_154_CALL_TUNE_TIME_LIMIT, 1, 3u, 255u, 35u) \
    NUM(155, ID_155_CALL_TUNE_CONTROL_PRIORITY, 1, 0u, 1u, 0u) \
    NUM(156, ID_156_DS1_TUNE_SELECT, 1, 0u, 255u, 1u) \
    NUM(157, ID_157_DS2_TUNE_SELECT, 1, 0u, 255u, 1u) \
    NUM(158, ID_158_DS3_TUNE_SELECT, 1, 0u, 255u, 1u) \
    NUM(159, ID_159_DS4_TUNE_SELECT, 1, 0u, 255u, 1u) \
    NUM(160, ID_160_DOORBELL_TUNE_SELECT, 1, 0u, 255u, 4u) \
    NUM(161, ID_161_INTERCOM_TUNE_SELECT, 1, 0u, 255u, 1u) \
    NUM(162, ID_162_INNERCALL_TUNE_SELECT, 1, 0u, 255u, 1u) \
    NUM(163, ID_163_GUARTCALL_TUNE_SELECT, 1, 0u, 255u, 1u) \
    NUM(164, ID_164_MASTER_SLAVE_SET, 1, 0u, 4u, 0u) \
    NUM(165, ID_165_CallScene_SET, 1, 0u, 4u, 0u) \
    NUM(166, ID_166_IntercomEnable, 1, 0u, 1u, 1u) \
    NUM(167, ID_167_MissedCall, 2, 0u, 1000u, 0u) \
    NUM(168, ID_168_MainShortcut1Select, 2, 0u, 65535u, 0u) \
    NUM(169, ID_169_MainShortcut2Select, 2, 0u, 65535u, 0u) \
    NUM(170, ID_170_MainShortcut3Select, 2, 0u, 65535u, 0u) \
    NUM(171, ID_171_MainShortcut4Select, 2, 0u, 65535u, 0u) \
    NUM(172, ID_172_FISH_EYE_CONTROL, 1, 0u, 9u, 0u) \
    NUM(173, ID_173_TIME_ZONE, 1, 0u, 24u, 20u) \
    NUM(174, ID_174_TIME_AUTO_UPDATE, 1, 0u, 1u, 0u) \
    NUM(175, ID_175_AUTO_RECORD_ENABLE, 1, 0u, 1u, 0u) \
    NUM(176, ID_176_DivertTime, 1, 0u, 60u, 30u) \
    NUM(177, ID_177_MasterBroadcastTime, 1, 0u, 240u, 20u) \
    NUM(178, ID_178_MicVolumeSet, 1, 0u, 10u, 5u) \
    NUM(179, ID_179_SpeakVolumeSet, 1, 0u, 10u, 5u) \
    NUM(180, ID_180_VedioResolutionSet, 1, 0u, 2u, 0u) \
    NUM(181, ID_181_DivertMicVolumeSet, 1, 0u, 10u, 5u) \
    NUM(182, ID_182_DivertSpeakVolumeSet, 1, 0u, 10u, 5u) \
    NUM(183, ID_183_DivertVedioResolutionSet, 1, 0u, 3u, 0u) \
    NUM(184, ID_184_IPC_DHCP_Enable, 1, 0u, 1u, 1u) \
    NUM(185, ID_185_VIDEO_FORMAT, 1, 0u, 1u, 0u) \
    TEXT(186, ID_186_TIME_SERVER, 32, " ") \
    NUM(187, ID_187_AUTO_REBOOT, 1, 0u, 1u, 1u) \
    NUM(188, ID_188_DIVERT_AUTO_MUTE, 1, 0u, 1u, 0u) \
    NUM(189, ID_189_DIVERT_WITH_LOCAL, 1, 0u, 1u, 0u) \
    NUM(190, ID_FWUPGRADE_SER_SELECT, 1, 0u, 4u, 1u) \
    TEXT(191, ID_FWUPGRADE_OTHER_SER, 20, "-") \
    TEXT(192, ID_FWUPGRADE_FW_CODE, 8, "-") \
    NUM(193, ID_193_DIVERT_WITH_PTT_AND_JPG, 1, 0u, 1u, 0u)


enum Io_Param_Index : uint16_t {
#define IO_PARAM_ENUM_ENTRY(index, name, ...) name = index,
    IO_PARAM_CATALOGUE(IO_PARAM_ENUM_ENTRY, IO_PARAM_ENUM_ENTRY)
#undef IO_PARAM_ENUM_ENTRY
};

constexpr int IO_PARAM_COUNT = 194;
constexpr uint32_t IO_PARAM_ID_BASE = 0x1001;  // id = base + index
constexpr uint8_t IO_PARAM_WIDTH_VAR = 255;     // variable-length value (no entry uses it)

// A row of EEPROM_ADDR (8 bytes): id, 0, value width, 2, 0. Only the id and
// the width are read.
struct Io_Param_Desc {
    uint32_t id;
    uint8_t reserved0;
    uint8_t width;  // 1..4 number of that many bytes; 8..32 text; 255 variable
    uint8_t group;
    uint8_t reserved1;
};
static_assert(sizeof(Io_Param_Desc) == 8);

inline constexpr Io_Param_Desc EEPROM_ADDR[IO_PARAM_COUNT] = {
#define IO_PARAM_DESC_ENTRY(index, name, width, ...) {IO_PARAM_ID_BASE + (index), 0, (width), 2, 0},
    IO_PARAM_CATALOGUE(IO_PARAM_DESC_ENTRY, IO_PARAM_DESC_ENTRY)
#undef IO_PARAM_DESC_ENTRY
};

// The limits constants, one per parameter and named after it. A number's
// holds minimum, maximum and default, each in the parameter's width, least
// significant byte first; a text's holds a length byte and the default text.
namespace io_rom {

template <int W>
constexpr std::array<uint8_t, 3 * W> number(uint32_t min, uint32_t max, uint32_t def)
{
    std::array<uint8_t, 3 * W> out{};
    const uint32_t v[3] = {min, max, def};
    for (int k = 0; k < 3; k++)
        for (int b = 0; b < W; b++) out[static_cast<size_t>(k * W + b)] = static_cast<uint8_t>(v[k] >> (8 * b));
    return out;
}

template <size_t N>
constexpr std::array<uint8_t, N> text(const char (&def)[N])
{
    std::array<uint8_t, N> out{};
    out[0] = static_cast<uint8_t>(N - 1);
    for (size_t i = 0; i + 1 < N; i++) out[i + 1] = static_cast<uint8_t>(def[i]);
    return out;
}

#define IO_ROM_NUM(index, name, width, min, max, def) inline constexpr auto name = number<width>(min, max, def);
#define IO_ROM_TEXT(index, name, width, def) inline constexpr auto name = text(def);
IO_PARAM_CATALOGUE(IO_ROM_NUM, IO_ROM_TEXT)
#undef IO_ROM_NUM
#undef IO_ROM_TEXT

}  // namespace io_rom

inline constexpr const uint8_t* ptrRomTab[IO_PARAM_COUNT] = {
#define IO_ROM_PTR(index, name, ...) io_rom::name.data(),
    IO_PARAM_CATALOGUE(IO_ROM_PTR, IO_ROM_PTR)
#undef IO_ROM_PTR
};

// Helpers over the two tables. Indexes outside 0..193 give width 0, no
// name and no limits.
constexpr bool io_param_valid(int index) { return index >= 0 && index < IO_PARAM_COUNT; }
constexpr uint32_t io_param_id(int index) { return IO_PARAM_ID_BASE + static_cast<uint32_t>(index); }
constexpr int io_param_width(int index) { return io_param_valid(index) ? EEPROM_ADDR[index].width : 0; }
constexpr bool io_param_is_number(int index)
{
    return io_param_width(index) >= 1 && io_param_width(index) <= 4;
}
constexpr bool io_param_is_text(int index)
{
    return io_param_width(index) > 4 && io_param_width(index) != IO_PARAM_WIDTH_VAR;
}

// Minimum (which 0), maximum (1) or default (2) of a number; 0 otherwise.
constexpr uint32_t io_param_limit(int index, int which)
{
    if (!io_param_is_number(index) || which < 0 || which > 2) return 0;
    int w = io_param_width(index);
    uint32_t v = 0;
    for (int b = w - 1; b >= 0; b--) v = v << 8 | ptrRomTab[index][which * w + b];
    return v;
}
constexpr uint32_t io_param_min(int index) { return io_param_limit(index, 0); }
constexpr uint32_t io_param_max(int index) { return io_param_limit(index, 1); }
constexpr uint32_t io_param_default(int index) { return io_param_limit(index, 2); }
constexpr bool io_param_in_range(int index, uint32_t value)
{
    return value >= io_param_min(index) && value <= io_param_max(index);
}

// Parameters whose values never appear in a diagnostic line.
constexpr bool io_param_is_secret(int index)
{
    return index == ID_16_AccessPassword || index == ID_147_PWD1 || index == ID_149_PWD2 || index == ID_151_PWD3;
}

// The parameter's name ("ID_52_MONITOR_TIME_LIMIT"), "" outside 0..193.
const char* io_param_name(int index);

// The built-in default of a text parameter ("" for numbers).
std::string io_param_default_text(int index);

// The row key of a parameter, "0x%08x" of its id ("0x00001035" for 52).
std::string io_param_key(int index);

// A number as the server writes it: "0x" and two hex digits per byte of
// the parameter's width ("0x001e" for 30 at width 2).
std::string io_param_number_text(int index, uint32_t value);

// Columns of the parameter files: the row key and the value (a text of up to
// 64 bytes, or a variable value of 14 + 60, fits the value column).
inline constexpr const char* IO_PARAM_COLUMN_ADDR = "ADDR";
inline constexpr const char* IO_PARAM_COLUMN_VALUE = "VALUE";
constexpr int IO_PARAM_ADDR_MAX = 10;
constexpr int IO_PARAM_VALUE_MAX = 100;

// The factory parameter file "io_data_default_table.csv" in table-file form,
// built from the catalogue: one row per parameter in index order. The unit
// never writes it; the project installs it (tools/make_io_default).
// 0, or -1 when the table cannot be built.
int io_param_default_table_text(std::string& out);
