/*
 * Fetches one firmware file over a TCP client connection in three steps: a file request, numbered
 * block requests, and an end request that tells the server the result.
 * api_start_file_download_with_code() must come first, as it ties the download to one connection;
 * after that file_download_data_process() drives everything from that connection's messages, ticks
 * and closing. Data goes to a temporary file that takes its final name only after its MD5 matches
 * the one the server announced. A single process record under one lock holds the state, and the
 * query functions read their answers from it.
 */
#include "download_client/file_download.h"

#include "base/util/md5.h"
#include "download_client/ota_client_service.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kFileBuffer = 64 * 1024;

// The helpers and the send_file_download_req functions take no lock themselves: they run with it
// already held, and locking again would deadlock.
std::mutex g_lock;  // guards my_process_ins
// One record means one download at a time; a new start discards the unfinished file of the one
// before.
File_Download_Process my_process_ins;

// Cuts text that is too long and always ends it: a size of 8 keeps 7 characters. Null becomes the
// empty string. The size must be at least 1.
void copy_text(char* out, size_t size, const char* text)
{
    if (text == nullptr) text = "";
    size_t n = strnlen(text, size - 1);
    memcpy(out, text, n);
    out[n] = '\0';
}

void note_time(int64_t* s, int64_t* us)
{
    // The monotonic clock keeps the measured duration right when the time of day is set during a
    // download.
    int64_t now = plat_mono_us();
    *s = now / 1000000;
    *us = now % 1000000;
}

void print_md5(const char* lead, const uint8_t* m)
{
    printf("%s[%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x]\n", lead, m[0],
           m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
}

// Closes and removes the temporary file of an unfinished download.
void drop_part_file(File_Download_Process* st)
{
    // The handle and the path are cleared as they are used, so a second call does nothing. That
    // lets every failure path and every new start call this without checking how far the download
    // got.
    if (st->file != nullptr) {
        fclose(st->file);
        st->file = nullptr;
    }
    if (st->part_path[0] != '\0') {
        unlink(plat_path(st->part_path).c_str());
        st->part_path[0] = '\0';
    }
}

// Writes the temporary file out to the medium. 0, or -1 (it is closed
// either way).
int close_part_file(File_Download_Process* st)
{
    int r = 0;
    // The stdio buffer must reach the kernel before fsync() can write it to the medium. Each step
    // runs even if the one before failed, so the handle is closed in every case.
    if (fflush(st->file) != 0) r = -1;
    if (fsync(fileno(st->file)) != 0) r = -1;
    if (fclose(st->file) != 0) r = -1;
    st->file = nullptr;
    return r;
}

void sync_directory(const char* unit_dir)
{
    // Syncing the folder makes the rename itself last through a power cut. A failure is ignored,
    // since the file is already complete and in place.
    int fd = plat_open(unit_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool directory_exists(const char* unit_dir)
{
    if (unit_dir[0] != '/') return false;  // a relative one would land outside the unit's folders
    struct stat sb;
    return stat(plat_path(unit_dir).c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

void end_with(Tcp_Client_Service* s, File_Download_Process* st, uint16_t result)
{
    // Set before sending, because the end request is packed from this field. A failed send is not
    // handled here: the phase is then FD_PHASE_OVER and the ticks send the request again.
    st->result = result;
    send_file_download_req_over(s, st);
}

void print_total_time(const File_Download_Process* st)
{
    printf("total download time: %d ms\n", get_time_period(st->start_s, st->start_us, st->end_s, st->end_us));
}

// The file reply: the file is created, or the download ends.
void on_file_reply(Tcp_Client_Service* s, File_Download_Process* st, const uint8_t* msg)
{
    if (st->phase != FD_PHASE_CODE) {
        // A late answer to a resent file request: the file is already open.
        printf("file reply out of turn (phase %u), ignored\n", st->phase);
        return;
    }
    memcpy(st->rsp_code, msg, FD_RSP_CODE_SIZE);
    fd_unpack_rsp_code(st->rsp_code, &st->reply);
    const Fd_Rsp_Code& r = st->reply;
    // Even with no file to fetch the exchange is closed by an end request, so the server also
    // learns the result.
    if (r.status != 0) {
        send_download_start_ack(-1, 0, nullptr);
        printf("have not this firmware file!\n");
        end_with(s, st, FD_RESULT_NO_FILE);
        return;
    }
    char name[FD_NAME_SIZE];
    // Checked before the name is used, so a refused one reaches neither a path nor the start
    // acknowledge.
    if (fd_plain_name(r.name, name) < 0) {
        send_download_start_ack(-1, 0, nullptr);
        printf("file name from the server refused: not a plain name\n");
        end_with(s, st, FD_RESULT_CREATE);
        return;
    }
    // Success is announced before the folder and file are tried; a failure from here on shows in
    // the download's result instead.
    send_download_start_ack(0, static_cast<int32_t>(r.file_length), name);
    printf("file_length=%d,file_blk_size=%d,file_blk_total=%d, ", static_cast<int>(r.file_length),
           static_cast<int>(r.block_size), static_cast<int>(r.block_total));
    print_md5("file_md5=", r.md5);
    if (!directory_exists(st->directory)) {
        printf("%s just is NOT existed!!\n", st->directory);
        end_with(s, st, FD_RESULT_CREATE);
        return;
    }
    int n = snprintf(st->file_path, sizeof st->file_path, "%s/%s", st->directory, name);
    // With folder /fw and name a.bin the data goes to /fw/.a.bin.part. Being in the same folder,
    // it can later be renamed in one step without copying.
    int m = snprintf(st->part_path, sizeof st->part_path, "%s/.%s.part", st->directory, name);
    if (n < 0 || m < 0 || n >= static_cast<int>(sizeof st->file_path) ||
        m >= static_cast<int>(sizeof st->part_path)) {
        // A path that was cut short must not stay here, or drop_part_file() would remove whatever
        // bears that name.
        st->part_path[0] = '\0';
        printf("File:%s/%s create failed!\n", st->directory, name);
        end_with(s, st, FD_RESULT_CREATE);
        return;
    }
    // This mode empties a temporary file left over from an interrupted run, so no old data can
    // trail the new.
    st->file = plat_fopen(st->part_path, "wb+");
    if (st->file == nullptr) {
        st->part_path[0] = '\0';
        printf("File:%s create failed!\n", st->file_path);
        end_with(s, st, FD_RESULT_CREATE);
        return;
    }
    // Blocks are 1 KiB: a larger buffer writes the medium in fewer, larger pieces.
    setvbuf(st->file, nullptr, _IOFBF, kFileBuffer);
    printf("File:%s create successful!\n", st->file_path);
    st->next_block = 0;
    send_file_download_req_data(s, st, 0, 1);
}

// The block numbered the block total ends the transfer: check, move in place.
void complete_file(Tcp_Client_Service* s, File_Download_Process* st)
{
    printf("firmware file data transfer compeleted!!\n");
    // The file is flushed and closed before the MD5 is taken, because the calculation reads it
    // back by its path.
    if (close_part_file(st) < 0) {
        printf("firmware file data write failed!\n");
        drop_part_file(st);
        end_with(s, st, FD_RESULT_WRITE);
        return;
    }
    if (FileMd5_Calculate(st->part_path, st->md5) < 0) {
        printf("firmware file data md5 error0!!\n");
        drop_part_file(st);
        end_with(s, st, FD_RESULT_MD5_CALC);
        return;
    }
    print_md5(" received file md5=", st->md5);
    if (memcmp(st->md5, st->reply.md5, FD_MD5_SIZE) != 0) {
        printf("firmware file data md5 error1!!\n");
        drop_part_file(st);
        end_with(s, st, FD_RESULT_MD5_DIFF);
        return;
    }
    // Replaces a file of the same name in one step, so up to here an earlier download under that
    // name is untouched.
    if (rename(plat_path(st->part_path).c_str(), plat_path(st->file_path).c_str()) != 0) {
        printf("File:%s cannot be put in place: %s\n", st->file_path, strerror(errno));
        drop_part_file(st);
        end_with(s, st, FD_RESULT_WRITE);
        return;
    }
    // The temporary name no longer exists, so later calls of drop_part_file() have nothing to
    // remove.
    st->part_path[0] = '\0';
    sync_directory(st->directory);
    printf("firmware file data md5 all right!!\n");
    end_with(s, st, FD_RESULT_OK);
}

void on_data(Tcp_Client_Service* s, File_Download_Process* st, const uint8_t* msg)
{
    memcpy(st->data, msg, FD_DATA_SIZE);
    Fd_Data d;
    fd_unpack_data(st->data, &d);
    if (d.state == FD_DATA_INTERRUPT) {
        // An interrupt that arrives after the transfer has ended must not overwrite the result
        // already reached.
        if (st->phase != FD_PHASE_DATA) return;
        printf("firmware file data transfer interupt!\n");
        drop_part_file(st);
        end_with(s, st, FD_RESULT_INTERRUPT);
        return;
    }
    if (d.state != FD_DATA_LAST && d.state != FD_DATA_MORE) return;
    if (st->phase != FD_PHASE_DATA || st->file == nullptr) return;  // no file open: neither written nor answered
    if (d.block != st->next_block) {
        // A second answer to a resent block request: written once already.
        printf("data blk=%u out of turn (expected %u), dropped\n", d.block, st->next_block);
        return;
    }
    const uint32_t next = d.block + 1;
    // Blocks count from 0, so with a total of 3 the blocks 0, 1 and 2 are written and block 3
    // gives next = 4, which ends the file. A total of 0 ends it at block 0 with nothing written.
    if (next > st->reply.block_total) {
        st->next_block = next;
        complete_file(s, st);  // this block's data is not part of the file
        return;
    }
    if (d.length > static_cast<uint32_t>(FD_DATA_MAX)) {
        // Not written nor answered: the silence asks for the block again.
        printf("data blk=%u refused: data length %u above %d\n", d.block, d.length, FD_DATA_MAX);
        return;
    }
    if (next % 100 == 0) {
        printf("data transfer blk=%u..., %u%%\n", next,
               static_cast<unsigned>(static_cast<uint64_t>(next) * 100 / st->reply.block_total));
    }
    // A block of length 0 is accepted and moves the count on without a write.
    if (d.length > 0 && fwrite(d.data, 1, d.length, st->file) != d.length) {
        printf("firmware file data write failed!\n");
        drop_part_file(st);
        end_with(s, st, FD_RESULT_WRITE);
        return;
    }
    // Advanced only after the write, so a block that was dropped or refused is still the one
    // expected and the one asked for again.
    st->next_block = next;
    // FD_DATA_LAST closes the answer to one request, not the file, so the next block is requested
    // now. After FD_DATA_MORE further blocks are still to come unasked.
    if (d.state == FD_DATA_LAST) send_file_download_req_data(s, st, next, 1);
}

void on_end_reply(File_Download_Process* st, const uint8_t* msg)
{
    memcpy(st->rsp_over, msg, FD_RSP_OVER_SIZE);
    uint32_t value = fd_unpack_rsp_over(st->rsp_over);
    // A reply to a resent end request may arrive when all is done; the result then stays as it is.
    if (st->phase == FD_PHASE_IDLE) return;
    if (st->phase != FD_PHASE_OVER) {
        // The server ends a transfer the client has not finished.
        printf("server ended the transfer in phase %u\n", st->phase);
        drop_part_file(st);
        st->result = FD_RESULT_INTERRUPT;
    }
    printf(value == 0 ? "file_download_data_process over0!\n" : "file_download_data_process over1!\n");
    st->phase = FD_PHASE_IDLE;
    print_total_time(st);
}

void on_tick(Tcp_Client_Service* s, File_Download_Process* st)
{
    st->tick++;
    // The count runs from the last message or the last resend, whichever came later, so a resend
    // happens only after a full stretch of silence.
    if (st->phase == FD_PHASE_IDLE || st->tick < FD_SILENT_TICKS) return;
    st->tick = 0;
    st->retry++;
    // The retry count is cleared by a new start and not by arriving data, so silences add up over
    // the whole download. With a limit of n, the first n - 1 are answered by a resend and the n-th
    // gives up.
    const bool abort = st->retry >= FD_RETRY_ABORT;
    switch (st->phase) {
    case FD_PHASE_CODE:
        if (!abort) {
            printf("try to firmware file code request...\n");
            send_file_download_req_code(s, st);
        } else {
            printf("try to firmware file code request..., abort!\n");
            st->result = FD_RESULT_ABORT;  // not the 0 a success leaves
            st->phase = FD_PHASE_IDLE;
        }
        break;
    case FD_PHASE_DATA:
        if (!abort) {
            printf("try to firmware file data transfer blk=%u...\n", st->next_block);
            // Asks for the first block not yet written, so the transfer resumes where it stopped.
            send_file_download_req_data(s, st, st->next_block, 1);
        } else {
            printf("try to firmware file data transfer blk=%u..., abort!\n", st->next_block);
            drop_part_file(st);
            // The retry count is already at its limit here, so this end request goes out once; if
            // silence follows, the next round goes straight to idle.
            end_with(s, st, FD_RESULT_ABORT);
        }
        break;
    case FD_PHASE_OVER:
        if (!abort) {
            // The result stands: a lost end reply does not undo the check.
            printf("try to firmware file over request...\n");
            send_file_download_req_over(s, st);
        } else {
            printf("try to firmware file over request..., abort!\n");
            st->phase = FD_PHASE_IDLE;
            print_total_time(st);
        }
        break;
    default:
        break;
    }
}

void on_closed(File_Download_Process* st)
{
    if (st->phase == FD_PHASE_CODE || st->phase == FD_PHASE_DATA) {
        printf("connection ended in the middle of the download!\n");
        drop_part_file(st);
        st->result = FD_RESULT_ABORT;
    }
    // In phase 3 the result is known; only the end reply is missing.
    st->phase = FD_PHASE_IDLE;
    // With no owner, later events are ignored until a new start names a connection.
    st->owner = 0;
}

}  // namespace

void api_file_download_initial(const char* directory)
{
    std::lock_guard<std::mutex> g(g_lock);
    File_Download_Process* st = &my_process_ins;
    // Must come before the memset, which would wipe the handle and path and leave the file open
    // and the temporary one behind.
    drop_part_file(st);
    memset(st, 0, sizeof *st);
    copy_text(st->directory, sizeof st->directory, directory);
}

void api_modify_down_dir(const char* directory)
{
    std::lock_guard<std::mutex> g(g_lock);
    // Takes effect at the next file reply; paths already built for an open file keep the old
    // folder.
    copy_text(my_process_ins.directory, sizeof my_process_ins.directory, directory);
}

int api_start_file_download_with_code(Tcp_Client_Service* service, const char* directory, const char* code,
                                      uint32_t kind, const char* device_type, const char* version,
                                      const char* serial)
{
    if (service == nullptr) return -1;
    std::lock_guard<std::mutex> g(g_lock);
    File_Download_Process* st = &my_process_ins;
    drop_part_file(st);
    // A null or empty folder keeps the one set before.
    if (directory != nullptr && directory[0] != '\0') copy_text(st->directory, sizeof st->directory, directory);
    st->tick = 0;
    st->retry = 0;
    // Reads as success from the start, so the result means something only once
    // api_check_file_download_is_over() returns 1.
    st->result = FD_RESULT_OK;
    st->detail = 0;
    st->next_block = 0;
    st->file_path[0] = '\0';
    memset(&st->reply, 0, sizeof st->reply);
    memset(st->md5, 0, sizeof st->md5);
    st->owner = service->serial;

    Fd_Req_Code req;
    copy_text(req.app_code, sizeof req.app_code, code);
    req.kind = static_cast<uint16_t>(kind);
    copy_text(req.device_type, sizeof req.device_type, device_type);
    copy_text(req.version, sizeof req.version, version);
    copy_text(req.serial, sizeof req.serial, serial);
    // The packed request stays in the record, so a tick can send it again without the caller's
    // arguments.
    fd_pack_req_code(req, st->req_code);
    if (send_file_download_req_code(service, st) < 0) {
        st->phase = FD_PHASE_IDLE;
        st->result = FD_RESULT_ABORT;
        st->owner = 0;
        return -1;
    }
    return 0;
}

int send_file_download_req_code(Tcp_Client_Service* service, File_Download_Process* state)
{
    state->phase = FD_PHASE_CODE;
    // Set anew at each resend, so the total time counts from the last file request sent.
    note_time(&state->start_s, &state->start_us);
    return api_send_one_tcp_client_pack(service, state->req_code, FD_REQ_CODE_SIZE);
}

int send_file_download_req_data(Tcp_Client_Service* service, File_Download_Process* state, uint32_t block,
                                uint32_t count)
{
    Fd_Req_Data req{block, count};
    fd_pack_req_data(req, state->req_data);
    state->phase = FD_PHASE_DATA;
    return api_send_one_tcp_client_pack(service, state->req_data, FD_REQ_DATA_SIZE);
}

int send_file_download_req_over(Tcp_Client_Service* service, File_Download_Process* state)
{
    Fd_Req_Over req{state->result, 0};
    fd_pack_req_over(req, state->req_over);
    state->phase = FD_PHASE_OVER;
    note_time(&state->end_s, &state->end_us);
    return api_send_one_tcp_client_pack(service, state->req_over, FD_REQ_OVER_SIZE);
}

void file_download_data_process(Tcp_Client_Service* service, int kind)
{
    std::lock_guard<std::mutex> g(g_lock);
    File_Download_Process* st = &my_process_ins;
    // Events are matched by the connection's serial rather than its pointer, so those of another
    // connection do not disturb the download.
    if (service == nullptr || st->owner == 0 || service->serial != st->owner) return;
    if (kind == TCP_CLIENT_CLOSED) {
        on_closed(st);
        return;
    }
    if (kind == TCP_CLIENT_TICK) {
        on_tick(service, st);
        return;
    }
    if (kind != TCP_CLIENT_MESSAGE || service->r_len < 2) return;
    // Any message on this connection ends the silence, even one that is then ignored or dropped.
    st->tick = 0;
    const uint8_t* msg = service->r_buf.data();
    switch (fd_msg_type(msg)) {
    case FD_MSG_RSP_CODE: on_file_reply(service, st, msg); break;
    case FD_MSG_DATA: on_data(service, st, msg); break;
    case FD_MSG_RSP_OVER: on_end_reply(st, msg); break;
    default: break;
    }
}

int api_check_file_download_is_over()
{
    std::lock_guard<std::mutex> g(g_lock);
    return my_process_ins.phase == FD_PHASE_IDLE ? 1 : 0;
}

uint32_t api_get_file_download_result()
{
    std::lock_guard<std::mutex> g(g_lock);
    // The result sits in the low 16 bits and the detail above it: result 5 with detail 2 gives
    // 0x00020005.
    return static_cast<uint32_t>(my_process_ins.result) | static_cast<uint32_t>(my_process_ins.detail) << 16;
}

uint32_t api_check_file_download_length()
{
    std::lock_guard<std::mutex> g(g_lock);
    // Whole blocks are counted and then capped at the file length: 10 blocks of 1024 are 10240
    // bytes, but for a 10000-byte file the answer is 10000. Before the file reply it is 0.
    uint64_t got = static_cast<uint64_t>(my_process_ins.next_block) * my_process_ins.reply.block_size;
    uint64_t length = my_process_ins.reply.file_length;
    return static_cast<uint32_t>(got < length ? got : length);
}

int get_time_period(int64_t s1, int64_t us1, int64_t s2, int64_t us2)
{
    // The microsecond part may be negative and is then taken off: from 1 s 900000 us to 3 s 100000
    // us is 2000 - 800 = 1200 ms.
    return static_cast<int>((s2 - s1) * 1000 + (us2 - us1) / 1000);
}
