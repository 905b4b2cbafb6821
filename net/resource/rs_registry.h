// Resource registry: which file holds each resource (RID) and when it came,
// in "/mnt/nand1-2/ResourceTable.csv" (columns RID, FILENAME, GET_TIME,
// ERR_CODE, LAST_UPDATE, UPDATE_RESULT). Changes are counted and written
// later: the auto-save timer (every 75 s) writes once the last change is
// more than 600 s old, and a forced flush writes at once. Every function
// takes the registry's mutex; any thread may call them.
//
// A row's file is a plain name directly in "/mnt/nand1-2/": rows naming
// anything else are dropped at load and refused when added, so nothing that
// reads or deletes a registered file reaches outside that folder.
#pragma once

#include <cstdint>

inline constexpr const char* RESOURCE_TABLE_FILE = "/mnt/nand1-2/ResourceTable.csv";
inline constexpr const char* RESOURCE_FOLDER = "/mnt/nand1-2/";
constexpr int RS_FILENAME_MAX = 80;
constexpr int RS_AUTOSAVE_TICKS = 3000;          // 75 s
constexpr int64_t RS_SAVE_AFTER_MS = 600 * 1000;  // a change older than this is written by the timer

// Resource ids in use.
enum Rs_Id : uint32_t {
    RID_FIRMWARE = 0,
    RID_IO_PARA = 1000,
    RID_DEVICE_MAP = 1001,
    RID_IP_MAP = 1002,
    RID_NAME_LIST = 1012,
    RID_VIDEO_RESOURCE = 1014,
};

// One registry row.
struct Resource_Record {
    uint32_t rid;
    char file_name[RS_FILENAME_MAX + 1];
    uint32_t get_time;       // seconds since 1970 when the file arrived
    int32_t err_code;        // status given when the row was written
    uint32_t last_update;    // when the resource was last applied (0 until then)
    int32_t update_result;   // result of that application (0 until then)
};

// Loads the registry (the parameter server's thread runs it at start):
// creates the auto-save timer, loads the file, drops rows naming a file
// outside the folder and rows whose file is gone, and rewrites the file when
// it dropped any; without a file an empty registry. Prints the rows. 0.
int API_Load_ResourceTable();
// The row of rid. 0, or -1 when there is none or no registry is loaded.
int API_ResourceTb_GetOneRecord(uint32_t rid, Resource_Record* record);
// Records rid as held by file_name (arrived now, with status). When rid had
// a row its old file name is copied to old_file_name (RS_FILENAME_MAX + 1
// bytes) and the row replaced; otherwise a row is added and old_file_name
// left empty. 0, or -1 when the name is no plain name in the folder (said),
// longer than RS_FILENAME_MAX, or memory is short.
int API_ResourceTb_AddOneRecord(uint32_t rid, int status, const char* file_name, char* old_file_name);
// Writes the changes when there are any and (force is 1 or the last change
// is more than 600 s old): additions alone are appended, anything else
// replaces the file as a whole (never a file left half-written). 0, or -1
// when the file cannot be written (the changes stay counted).
int API_ResourceTb_Flush_Process(int force);
// Drops every row whose file cannot be opened for reading, then flushes
// with force. 0 or -1 as the flush.
int API_ResourceTb_Verify();
// Factory recovery: deletes every registered file and the registry file and
// releases the directory's tables; the registry is empty afterwards. 0.
int API_ResourceTb_ClearWithFail();
// Removes the row of rid and copies its file name out (RS_FILENAME_MAX + 1
// bytes). 0, or -1 when there is none.
int API_ResourceTb_DelOneRecord(uint32_t rid, char* file_name);
// Notes that rid was applied now with result. 0, or -1 when it has no row.
int API_Resource_HaveUpdated(uint32_t rid, int result);
// The auto-save timer's work (timer thread): the 600 s rule, then restart.
void ResourceTable_AutoSave_Timer_Callback();

// Whether path is a plain file name directly in "/mnt/nand1-2/" (no further
// "/", not "." or "..", no control character, "," or "=", no blank at
// either end).
bool ResourceTb_PlainFileName(const char* path);

// The IP directory above (net/registry), built from the device and IP maps
// the registry names (filled in app/hooks.cpp). Every member may be null (a
// program without the directory): a null one is skipped, as if it had
// nothing to do (0).
struct Rs_Registry_Hooks {
    int (*directory_free)();           // may be null: the tables of the maps dropped
    int (*directory_load)();           // may be null: the tables of the maps loaded
    int (*video_resources_init)();     // may be null: the video-resource list built
    int (*video_resources_reflash)();  // may be null: the video-resource list reloaded
};
extern Rs_Registry_Hooks rs_registry_hooks;
