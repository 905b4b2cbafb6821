// The download of one file from the file server: the file request, the
// blocks written to a temporary file in the download directory, the MD5
// check, the move into place and the end request with the result; the
// retries and time-outs on the connection's ticks.
//
// What callers may rely on:
// - One download at a time (my_process_ins). Its state is guarded by a
//   lock of this module: the request thread starts downloads and reads the
//   result, the connection's thread runs the handler.
// - A download belongs to the connection it was started on; messages and
//   ticks of any other connection leave it alone. When its connection ends
//   before the result is known, the temporary file is removed and the
//   download is over with result 3.
// - The file at "<directory>/<name>" is replaced only by a complete file
//   whose MD5 equals the server's; until then the blocks go to
//   "<directory>/.<name>.part", which every failure removes.
// - The temporary file is created new, never through a link: whatever is
//   in its place is removed first.
// - A file name from the server is used only when it is a plain name
//   (fd_plain_name); any other ends the download with result 1.
// - The file is exactly as long as the file reply announced: a block total
//   that does not fit the length and block size, data past the length, or
//   a transfer that ends short of it fails the download with result 2.
#pragma once

#include "download_client/file_download_msg.h"
#include "download_client/tcp_client_service.h"

#include <cstdint>
#include <cstdio>

constexpr const char* FILE_DOWNLOAD_DEFAULT_DIR = "/mnt/sdcard/qeldownload";
constexpr int FILE_DOWNLOAD_DIR_SIZE = 200;
constexpr int FILE_DOWNLOAD_PATH_SIZE = 250;

// Phases.
constexpr uint32_t FD_PHASE_IDLE = 0;
constexpr uint32_t FD_PHASE_CODE = 1;     // file request sent
constexpr uint32_t FD_PHASE_DATA = 2;     // block transfer
constexpr uint32_t FD_PHASE_OVER = 3;     // end request sent

constexpr uint32_t FD_SILENT_TICKS = 10;  // seconds without a message before a resend
constexpr uint32_t FD_RETRY_ABORT = 5;    // the fifth silence aborts the download

struct File_Download_Process {
    uint32_t tick;                  // seconds since the last message
    uint32_t retry;                 // resends in this download
    int64_t start_s, start_us;      // file request last sent
    int64_t end_s, end_us;          // end request last sent
    uint32_t phase;
    uint16_t result;
    uint16_t detail;                // always 0
    uint8_t md5[FD_MD5_SIZE];       // of the written file
    char directory[FILE_DOWNLOAD_DIR_SIZE];
    char file_path[FILE_DOWNLOAD_PATH_SIZE];
    FILE* file;
    uint8_t req_code[FD_REQ_CODE_SIZE];
    uint8_t rsp_code[FD_RSP_CODE_SIZE];
    uint8_t req_data[FD_REQ_DATA_SIZE];
    uint8_t data[FD_DATA_SIZE];
    uint8_t req_over[FD_REQ_OVER_SIZE];
    uint8_t rsp_over[FD_RSP_OVER_SIZE];
    // Bookkeeping.
    uint32_t owner;                 // serial of the download's connection; 0 none
    uint32_t next_block;            // the block to write and ask for next
    uint64_t written;               // bytes of the file written so far
    Fd_Rsp_Code reply;              // rsp_code as read
    char part_path[FILE_DOWNLOAD_PATH_SIZE + 8];
};

// Idle, result 0, no file, the directory set.
void api_file_download_initial(const char* directory);
// Sets only the directory.
void api_modify_down_dir(const char* directory);
// Starts a download on the connection (null: -1, nothing changes). A
// download still running is dropped (its temporary file removed); result,
// tick and retry counters start at 0; an empty directory keeps the current
// one. 0, or -1 when the file request could not be sent (the download is
// then over with result 3).
int api_start_file_download_with_code(Tcp_Client_Service* service, const char* directory, const char* code,
                                      uint32_t kind, const char* device_type, const char* version,
                                      const char* serial);
// The three requests: build the message in the state, set the phase (1, 2,
// 3), note the time (file and end request) and send. The send result.
// Called with the module's lock held (from the handler and the start).
int send_file_download_req_code(Tcp_Client_Service* service, File_Download_Process* state);
int send_file_download_req_data(Tcp_Client_Service* service, File_Download_Process* state, uint32_t block,
                                uint32_t count);
int send_file_download_req_over(Tcp_Client_Service* service, File_Download_Process* state);
// The connection's handler: TCP_CLIENT_MESSAGE, TCP_CLIENT_TICK or
// TCP_CLIENT_CLOSED.
void file_download_data_process(Tcp_Client_Service* service, int kind);
// 1 when no download runs (idle), else 0.
int api_check_file_download_is_over();
// Result and detail as one word (the detail is always 0).
uint32_t api_get_file_download_result();
// Bytes received so far: the smaller of next block x block size and the
// file length.
uint32_t api_check_file_download_length();
// Milliseconds from the first time to the second.
int get_time_period(int64_t s1, int64_t us1, int64_t s2, int64_t us2);
