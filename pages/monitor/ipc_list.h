// IP camera pages and the camera list.
//
// The camera list ("/mnt/nand1-2/IPC_MonRes_table.csv", a table file of the
// columns IPC_NAME 40, USER_NAME 40, USER_PWD 40, CHANNEL 1, DEVICE_URL 100,
// IPC_ID 40, rows "name,user,password,channel,url,id") holds the saved
// cameras. It holds their passwords: the file is kept at mode 0600, read
// never through a link, and no line names a password. Every change replaces
// the whole file in one step (a power cut leaves the old list or the new
// one). A value the row cannot hold (empty, longer than its column, holding
// ",", "=", a control character or blanks at its ends) is refused: -1 with
// a line, nothing written. The list has its own lock: the pages, the ONVIF
// client (through onvif_hooks) and the control task's start may call it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* IPC_MONRES_TABLE_FILE = "/mnt/nand1-2/IPC_MonRes_table.csv";
constexpr unsigned IPC_MONRES_FILE_MODE = 0600;

// Column maximums of the file (bytes), and the characters a typed name takes.
constexpr int IPC_NAME_MAX = 40, IPC_USER_MAX = 40, IPC_PASSWORD_MAX = 40, IPC_CHANNEL_MAX = 1,
              IPC_URL_MAX = 100, IPC_ID_MAX = 40;
constexpr int IPC_NAME_TYPED = 20;

struct Ipc_Camera_Record {
    char name[41];
    char user[41];
    char password[42];  // never print it
    uint32_t channel;   // media profile, one decimal digit in the file
    char device_url[101];
    char camera_id[43];
};

// The camera last read for watching (page 2's watch and page 56's clip name
// read into it) and the camera being added (pages 55 and 58). The
// video-menu thread's.
extern Ipc_Camera_Record saveIPCMonList;
extern Ipc_Camera_Record ipcRecord;

// Cameras are matched by camera id (1: DHCP gives them their addresses) or
// by device URL (0): parameter 184, read at start and at every change.
extern std::atomic<int> ipcDhcpEnable;

// At start (control task): makes the camera view's timer (page 56), loads
// the list and says "camera list loaded: N cameras" once it is in place. 0.
int ICP_MonitorInit();
// ipcDhcpEnable from parameter 184, then the list from its file. A missing
// file is made empty (the header alone); a file that does not hold a camera
// list is kept as "<file>.bad" and an empty list takes its place; a row that
// cannot be a camera (a field missing or a value it cannot hold) is left out
// with a line. 0, or -1 when the empty list could not be written.
int IPC_MonRes_Table_Init();
// Saved cameras; 0 without a list.
int Get_IPC_MonRes_Num();
// Camera index into record. 0, or -1 without a list or past the end.
int Get_IPC_MonRes_Record(int index, Ipc_Camera_Record* record);
// Appends a camera; replaces camera index; removes camera index (later ones
// move up). 0, or -1 (refused or past the end; nothing written) or -3 (the
// file could not be written; the list stays as it was).
int Add_IPC_MonRes_Record(const Ipc_Camera_Record* record);
int Modify_IPC_MonRes_Record(int index, const Ipc_Camera_Record* record);
int Delete_IPC_MonRes_Record(int index);
// The first saved camera with the record's camera id (ipcDhcpEnable 1) or
// device URL (0) is replaced; otherwise the record is appended. As Add.
int Add_Or_Modify_IPC_MonRes_Record(const Ipc_Camera_Record* record);
// The list emptied and its file made anew with the header alone. 0 or -3.
int Clear_IPC_MonRes_Record();

// A new camera as the login page first offers it: the default user and
// password of the setting file "/mnt/nand1-2/onvif_default_user.cfg"
// (onvif_default_credentials; factory values "admin" and "tivok"), channel
// 1, no name, address or id. 0.
int IPC_Camera_Defaults(Ipc_Camera_Record* record);

// The picker's apply of page 54's DHCP row: parameter 184 := option != 0,
// read back into ipcDhcpEnable.
void IPC_DHCP_EnableSet(int option);

// Keypad purposes 25 (page 58: the typed name for the camera being added
// and for its device in the search's list; an empty name beeps 2), 28 (a
// listed camera's new name, page 57: ipcListName replaces the name of camera
// ipcListIndex; an empty or refused name beeps 2) and 29 (page 55: the
// typed address makes the device URL "http://<address>/onvif/device_service"
// of the camera being added).
int InputIPC_NameSave();
int ConfirmModifyOneIPCMonlist();
int InputIPC_IP_Addr();

// The host part of a device URL ("http://<host>/onvif/device_service" gives
// <host>; a URL of another form is given whole) into out (size bytes).
void IPC_MonRes_Url_Host(const char* url, char* out, int size);

// A saved camera's name and device URL as the ONVIF discovery reads them
// (0, or -1 past the end), and its move to a new device URL (the row
// rewritten; 0, -1 refused or past the end, -3 not written).
int IPC_MonRes_Get_Camera(int index, char* name, int name_size, char* url, int url_size);
int IPC_MonRes_Move_Camera(int index, const char* url);

// The file's reader on text, for the loader, tools and the fuzz target: the
// cameras of a camera list's text, the rows that cannot be cameras left out
// (each said). The number of rows left out, or -1 when the text is not a
// camera list (another table, or none). cameras may be null.
int IPC_MonRes_Parse_Text(std::string_view text, std::vector<Ipc_Camera_Record>* cameras);
// The file's text of a list of cameras (what a save writes). 0, or -1 when
// a camera holds a value the row cannot (said, passwords never shown).
int IPC_MonRes_File_Text(const std::vector<Ipc_Camera_Record>& cameras, std::string* text);
