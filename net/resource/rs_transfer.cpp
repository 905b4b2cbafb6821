// Resource transfer protocol: the write and read tasks, their data objects,
// the command handlers and the answer builders. Handlers run under the
// transfer mutex and leave their answer in an Answer, sent once the mutex is
// released (an answer waits up to 2 s for the peer's acknowledge).
#include "net/resource/rs_transfer.h"

#include "base/runtime/os_timer.h"
#include "base/util/md5.h"
#include "base/util/util_net.h"
#include "net/resource/rs_registry.h"
#include "net/resource/rs_sync.h"
#include "net/resource/rs_update.h"
#include "net/udp/udp_frame.h"
#include "net/resource/udp_io_server.h"
#include "platform/fault_point.h"
#include "platform/unit_root.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMd5 = MD5_DIGEST_SIZE;

// A transfer's open file.
struct RsTrsDataOpt {
    FILE* file = nullptr;
    uint32_t length = 0;
    uint32_t pack_size = 0;
    uint32_t pack_count = 0;  // length / pack size, rounded up
    // While writing it equals the number of packs stored so far, so the file is complete when it
    // reaches pack_count.
    uint32_t pack = 0;        // next pack (writing) or last pack read (reading)
    bool writing = false;     // received data, synced at the close
};

// One transfer in either direction, owned by the peer in ip. While it sits in its slot it stands
// for three things that end together: the open file, the temporary file and the RsSync lock of
// rid. The two Destroy functions below give up all three.
struct RsTrs_Task {
    uint32_t rid = 0;
    uint32_t ip = 0;
    uint16_t packet_id = 0;
    uint8_t md5[kMd5] = {};
    char name[RS_TRS_NAME_MAX + 1] = {};
    std::string temp_path;  // unit path of the temporary file
    std::unique_ptr<RsTrsDataOpt> data;
    // Timer periods since the owner's last request; the request and pack handlers set it back to
    // 0.
    int idle = 0;
};

// State shared by the handlers and the timer callback; the slots are touched only with lock held.
// The mutex of the resource locks is taken inside this one and never the other way round, which
// keeps the two from deadlocking.
struct RsTrs_Run {
    std::mutex lock;
    std::unique_ptr<RsTrs_Task> write;  // at most one of each
    std::unique_ptr<RsTrs_Task> read;
    Os_Timer timer{};
    bool timer_made = false;
};
RsTrs_Run trs;

using Lock = std::lock_guard<std::mutex>;

// An answer to send once the mutex is released.
struct Answer {
    bool send = false;
    uint16_t command = 0;
    std::vector<uint8_t> data;
    // Starts each answer with the RID as its first two bytes. It clears data, so it must come
    // before the other put calls.
    void set(uint16_t request, uint32_t rid)
    {
        send = true;
        command = static_cast<uint16_t>(request + UDP_RSP_OFFSET);
        data.clear();
        put16(static_cast<uint16_t>(rid));
    }
    void put8(uint8_t v) { data.push_back(v); }
    // High byte first: 0x1234 goes out as 12 34.
    void put16(uint16_t v)
    {
        data.push_back(static_cast<uint8_t>(v >> 8));
        data.push_back(static_cast<uint8_t>(v));
    }
    void put32(uint32_t v)
    {
        put16(static_cast<uint16_t>(v >> 16));
        put16(static_cast<uint16_t>(v));
    }
    void put(const void* bytes, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(bytes);
        data.insert(data.end(), b, b + n);
    }
};

// Big-endian, made of two 16-bit halves: the bytes 00 01 86 A0 give 0x000186A0, that is 100000.
uint32_t get32(const uint8_t* p) { return static_cast<uint32_t>(udp_get_be16(p)) << 16 | udp_get_be16(p + 2); }

std::string ip_text(uint32_t ip)
{
    char b[NET_IP_STR_SIZE];
    ConvertIpInt2IpStr(ip, b);
    return b;
}

std::string md5_hex(const uint8_t md5[kMd5])
{
    char b[2 * kMd5 + 1];
    // Each call writes two digits and a NUL, and the next call overwrites that NUL. The last one
    // stays at index 32 and ends the string.
    for (int i = 0; i < kMd5; i++) snprintf(b + 2 * i, 3, "%02x", md5[i]);
    return b;
}

// Makes a temporary folder (0700) when missing, and syncs.
int ensure_dir(const char* dir)
{
    const std::string host = plat_path(dir);
    struct stat st;
    // lstat does not follow links, so a symbolic link in the folder's place counts as no folder
    // and fails.
    if (lstat(host.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : -1;
    // EEXIST is accepted because the folder may have appeared since the lstat.
    if (mkdir(host.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    sync();
    return 0;
}

void remove_file(const std::string& unit_path)
{
    if (!unit_path.empty()) unlink(plat_path(unit_path).c_str());
}

// Data objects.
std::unique_ptr<RsTrsDataOpt> RsTrsDataOpt_CreateNewWriteObj(const std::string& path, uint32_t length,
                                                             uint32_t pack_size)
{
    const int fd = plat_create_new_file(path.c_str(), 0600);
    if (fd < 0) return nullptr;
    auto obj = std::make_unique<RsTrsDataOpt>();
    obj->file = fdopen(fd, "wb");
    if (obj->file == nullptr) {
        // Without a FILE nothing else owns the descriptor, so it is closed here.
        close(fd);
        return nullptr;
    }
    obj->length = length;
    obj->pack_size = pack_size;
    // Rounds up: 2500 bytes in packs of 1000 give 3499 / 1000 = 3 packs. An empty file has 0 packs
    // and can be ended at once.
    obj->pack_count = (length + pack_size - 1) / pack_size;
    obj->writing = true;
    return obj;
}

std::unique_ptr<RsTrsDataOpt> RsTrsDataOpt_CreateNewReadObj(const std::string& path, uint32_t length)
{
    auto obj = std::make_unique<RsTrsDataOpt>();
    obj->file = plat_fopen(path.c_str(), "rb");
    if (obj->file == nullptr) return nullptr;
    obj->length = length;
    obj->pack_size = RS_TRS_READ_PACK_SIZE;
    obj->pack_count = (length + RS_TRS_READ_PACK_SIZE - 1) / RS_TRS_READ_PACK_SIZE;
    return obj;
}

// Appends at the current file position without a seek, so packs must arrive in order without gaps.
// The caller checks number and size; pack moves on only after a full write.
int RsTrsDataOpt_WriteOnePack(RsTrsDataOpt& obj, const uint8_t* data, uint32_t n)
{
    if (n > 0 && fwrite(data, 1, n, obj.file) != n) return -1;
    obj.pack++;
    return 0;
}

// Seeks for each pack, so a peer may ask in any order and ask again. The caller must check pack
// against pack_count, since the subtraction below would wrap for a pack past the end.
int RsTrsDataOpt_ReadOnePack(RsTrsDataOpt& obj, uint32_t pack, uint8_t* out, uint32_t* n)
{
    if (fseek(obj.file, static_cast<long>(pack) * obj.pack_size, SEEK_SET) != 0) return -1;
    // The last pack is shorter: 2500 bytes in packs of 1024 leave 2500 - 2048 = 452 for pack 2.
    const uint32_t want = std::min(obj.pack_size, obj.length - pack * obj.pack_size);
    if (fread(out, 1, want, obj.file) != want) return -1;
    *n = want;
    obj.pack = pack;
    return 0;
}

// Closes the file; 0, or -1 when the data did not reach it whole. Only
// received data is synced: a read's copy is deleted once it was sent, and a
// sync of it would wait for the disk for nothing.
int RsTrsDataOpt_DestroyOptObj(std::unique_ptr<RsTrsDataOpt>& obj)
{
    int rc = 0;
    if (obj != nullptr && obj->file != nullptr) {
        // fflush has to come first: fsync only covers what has already left the stdio buffer.
        if (obj->writing && (fflush(obj->file) != 0 || fsync(fileno(obj->file)) != 0)) rc = -1;
        // The file is closed even when the sync failed, so the handle is freed on each path, and
        // an error at the close counts too.
        if (fclose(obj->file) != 0) rc = -1;
    }
    obj.reset();
    return rc;
}

// Drops a task; its temporary file too when remove is set. Its lock goes.
void RsTrsCtrl_DestroySendTask(bool remove)
{
    auto& t = trs.write;
    if (t == nullptr) return;
    RsTrsDataOpt_DestroyOptObj(t->data);
    if (remove) remove_file(t->temp_path);
    RsSync_Write_Release(t->rid);
    t.reset();
}

// Same order as for the write task. The temporary file is a private copy, so it is always removed
// and the stored resource stays untouched.
void RsTrsCtrl_DestroyReadTask()
{
    auto& t = trs.read;
    if (t == nullptr) return;
    RsTrsDataOpt_DestroyOptObj(t->data);
    remove_file(t->temp_path);
    RsSync_Read_Release(t->rid);
    t.reset();
}

// Free bytes of the resource folder.
uint64_t free_space()
{
    struct statvfs v;
    // A failure counts as no free space, so any file of one byte or more is then refused.
    if (statvfs(plat_path(RESOURCE_FOLDER).c_str(), &v) != 0) return 0;
    return static_cast<uint64_t>(v.f_bavail) * v.f_frsize;
}

// The request's name: the bytes from 24 up to the last but one, up to a NUL,
// cut to 80; "RESID%04d_Resource" without one.
std::string request_name(uint32_t rid, const uint8_t* data, int length)
{
    // 24 bytes of fields and the sum byte make 25, so nothing is left for a name. RID 7 then gives
    // "RESID0007_Resource".
    if (length <= 25) {
        char b[32];
        snprintf(b, sizeof b, "RESID%04u_Resource", rid);
        return b;
    }
    const char* p = reinterpret_cast<const char*>(data + 24);
    // With length 30 at most 5 bytes are looked at, 24 to 28; byte 29 is the sum byte. The name
    // needs no NUL of its own.
    const size_t n = strnlen(p, static_cast<size_t>(length - 25));
    return std::string(p, std::min<size_t>(n, RS_TRS_NAME_MAX));
}

// The RID in the name keeps resources with equal names apart: RID 7 and "a.bin" give "rid7_a.bin"
// in the resource folder.
std::string stored_path(uint32_t rid, const std::string& name)
{
    char b[256];
    snprintf(b, sizeof b, "%srid%u_%s", RESOURCE_FOLDER, rid, name.c_str());
    return b;
}

// Opens a write task or resumes the running one. The fields are RID at 0, file length at 2, pack
// size at 6, MD5 at 8 and name from 24. The checks run from cheap to costly, and the task enters
// trs.write only once lock and file are both there, so a refusal leaves no half-made task.
void RsTrsCtrl_SendReq(uint32_t ip, uint16_t packet_id, uint32_t rid, const uint8_t* data, int length, Answer& a)
{
    const uint32_t file_length = get32(data + 2);
    const uint16_t pack_size = udp_get_be16(data + 6);
    const uint8_t* md5 = data + 8;
    a.set(RS_TRS_WRITE_REQ, rid);
    // Each outcome, refused or accepted, answers with the RID, the result and the pack size from
    // the request, 5 bytes in all.
    auto answer = [&](uint8_t result) {
        a.put8(result);
        a.put16(pack_size);
    };
    const std::string name = request_name(rid, data, length);
    const std::string path = stored_path(rid, name);
    const std::string peer = ip_text(ip);
    // Has to come before the name is used in a path. The length limit applies to the whole stored
    // path, folder and "rid" prefix included, since that is what the registry row holds.
    if (!RsTrs_PlainName(name.c_str()) || path.size() > RS_FILENAME_MAX) {
        printf("rs transfer: write of rid %u from %s refused: the name is no plain name or too long\n", rid,
               peer.c_str());
        return answer(1);
    }
    if (pack_size == 0 || pack_size > RS_TRS_PACK_MAX) {
        printf("rs transfer: write of rid %u from %s refused: pack size %u outside 1..%d\n", rid, peer.c_str(),
               pack_size, RS_TRS_PACK_MAX);
        return answer(1);
    }
    if (ensure_dir(RS_WRITE_TEMP_DIR) != 0) {
        printf("rs transfer: write of rid %u refused: no folder %s\n", rid, RS_WRITE_TEMP_DIR);
        return answer(1);
    }
    if (trs.write != nullptr && trs.write->rid == rid) {
        RsTrs_Task& t = *trs.write;
        if (t.ip != ip) {
            printf("rs transfer: write of rid %u from %s refused: %s is writing it\n", rid, peer.c_str(),
                   ip_text(t.ip).c_str());
            return answer(1);
        }
        // Only an identical request resumes: the same MD5, name, pack size and length. With
        // another pack size the pack numbers would mean other offsets in the file.
        if (memcmp(t.md5, md5, kMd5) == 0 && name == t.name && t.data->pack_size == pack_size &&
            t.data->length == file_length) {
            // The packs already written are kept. The peer may send again from pack 0, because
            // RsTrsCtrl_SendOnePack accepts numbers below the expected one without writing them.
            t.packet_id = packet_id;
            t.idle = 0;
            printf("rs transfer: write of rid %u from %s resumes at pack %u\n", rid, peer.c_str(), t.data->pack);
            return answer(0);
        }
        printf("rs transfer: write of rid %u from %s starts again with another file\n", rid, peer.c_str());
        // This also releases the write lock of rid; otherwise RsSync_Write below would refuse the
        // new transfer because of the old one.
        RsTrsCtrl_DestroySendTask(true);
    }
    // Reached with a task only when it belongs to another RID, as the same RID has returned or
    // been dropped above.
    if (trs.write != nullptr) {
        printf("rs transfer: write of rid %u from %s refused: rid %u is being written\n", rid, peer.c_str(),
               trs.write->rid);
        return answer(1);
    }
    if (file_length > free_space()) {
        printf("rs transfer: write of rid %u from %s refused: %u bytes, more than the free space\n", rid,
               peer.c_str(), file_length);
        return answer(1);
    }
    // Held from here until the task is destroyed, so nobody can take a read lock on the resource
    // during the transfer.
    if (RsSync_Write(rid) != 0) {
        printf("rs transfer: write of rid %u from %s refused: the resource is in use\n", rid, peer.c_str());
        return answer(1);
    }
    auto t = std::make_unique<RsTrs_Task>();
    t->rid = rid;
    t->ip = ip;
    t->packet_id = packet_id;
    memcpy(t->md5, md5, kMd5);
    snprintf(t->name, sizeof t->name, "%s", name.c_str());
    t->temp_path = std::string(RS_WRITE_TEMP_DIR) + name;
    t->data = RsTrsDataOpt_CreateNewWriteObj(t->temp_path, file_length, pack_size);
    if (t->data == nullptr) {
        printf("rs transfer: write of rid %u refused: %s cannot be made\n", rid, t->temp_path.c_str());
        // The task is not in its slot yet, so RsTrsCtrl_DestroySendTask would not find it and the
        // lock must be released by hand.
        RsSync_Write_Release(rid);
        return answer(1);
    }
    printf("rs transfer: write of rid %u from %s: %u bytes in %u packs of %u, md5 %s, name \"%s\"\n", rid,
           peer.c_str(), file_length, t->data->pack_count, pack_size, md5_hex(md5).c_str(), t->name);
    trs.write = std::move(t);
    answer(0);
}

// The write task of rid when ip owns it.
RsTrs_Task* own_task(std::unique_ptr<RsTrs_Task>& slot, uint32_t rid, uint32_t ip)
{
    return slot != nullptr && slot->rid == rid && slot->ip == ip ? slot.get() : nullptr;
}

// Takes packs strictly in order. A number below the expected one is acknowledged again, which
// covers a lost answer; a number above it is refused, because the file has no place for a gap.
void RsTrsCtrl_SendOnePack(uint32_t ip, uint16_t packet_id, uint32_t rid, const uint8_t* data, int length, Answer& a)
{
    RsTrs_Task* t = own_task(trs.write, rid, ip);
    if (t == nullptr) return;  // no task: no answer
    t->packet_id = packet_id;
    t->idle = 0;
    RsTrsDataOpt& d = *t->data;
    const uint16_t pack = udp_get_be16(data + 2);
    const uint32_t n = udp_get_be16(data + 4);
    // Bytes really present after the pack head, without the sum byte. The length check in
    // RsTrsCmd_Process keeps this from going below 0.
    const uint32_t arrived = static_cast<uint32_t>(length - 1 - RS_TRS_PACK_HEAD);
    uint8_t result = 1;
    if (pack < d.pack) {
        result = 0;  // a repeat: written before
    } else if (pack == d.pack && pack < d.pack_count && n <= d.pack_size && n <= arrived) {
        // Each pack must be full except the last: for 2500 bytes in packs of 1000, pack 2 must
        // hold exactly 500. The test for pack < d.pack_count before this keeps the subtraction
        // from wrapping.
        const uint32_t expected = std::min(d.pack_size, d.length - pack * d.pack_size);
        if (n == expected && RsTrsDataOpt_WriteOnePack(d, data + RS_TRS_PACK_HEAD, n) == 0) result = 0;
    }
    if (result != 0)
        printf("rs transfer: pack %u of rid %u (%u bytes) refused, pack %u of %u expected\n", pack, rid, n, d.pack,
               d.pack_count);
    a.set(RS_TRS_WRITE_PACK, rid);
    a.put8(result);
}

// Stores a received file: check, rename, registry, old file. 0 or -1.
int store(RsTrs_Task& t)
{
    if (t.data->pack != t.data->pack_count) {
        printf("rs transfer: rid %u ends with %u of %u packs\n", t.rid, t.data->pack, t.data->pack_count);
        return -1;
    }
    // Closes before the check, so that the MD5 is computed from the complete file and not from one
    // whose end is still in the stdio buffer.
    if (RsTrsDataOpt_DestroyOptObj(t.data) != 0) {
        printf("rs transfer: rid %u: the received file could not be written whole\n", t.rid);
        return -1;
    }
    if (FileMd5_Check(t.temp_path.c_str(), t.md5) != 0) {
        printf("rs transfer: rid %u: md5 mismatch, nothing stored\n", t.rid);
        return -1;
    }
    plat_fault_point("rs_store_after_check");
    const std::string path = stored_path(t.rid, t.name);
    // Both folders lie under the same mount, so the file is moved in one step and a reader of the
    // path never meets a partly copied file.
    if (rename(plat_path(t.temp_path).c_str(), plat_path(path).c_str()) != 0) {
        printf("rs transfer: rid %u: %s cannot be moved to %s (%s)\n", t.rid, t.temp_path.c_str(), path.c_str(),
               strerror(errno));
        return -1;
    }
    plat_fault_point("rs_store_after_rename");
    char old[RS_FILENAME_MAX + 1] = {};
    if (API_ResourceTb_AddOneRecord(t.rid, 0, path.c_str(), old) != 0) {
        remove_file(path);
        return -1;
    }
    // The flush must succeed before the old file goes: until then the row on disk may still name
    // it.
    if (API_ResourceTb_Flush_Process(1) != 0) {
        // The row stays counted for the next flush; the old file stays too.
        printf("rs transfer: rid %u: the registry could not be written now\n", t.rid);
        return -1;
    }
    plat_fault_point("rs_store_after_flush");
    // With an unchanged name the rename has already replaced the old file, and removing old would
    // delete the new one. Going from "rid7_a.bin" to "rid7_b.bin" removes the first.
    if (old[0] != '\0' && path != old) remove_file(old);
    printf("rs transfer: rid %u stored as %s\n", t.rid, path.c_str());
    return 0;
}

// Write end: 1 when stored and to be applied, else 0.
bool RsTrsCtrl_SendEnd(uint32_t ip, uint16_t packet_id, uint32_t rid, Answer& a)
{
    a.set(RS_TRS_WRITE_END, rid);
    RsTrs_Task* t = own_task(trs.write, rid, ip);
    if (t == nullptr) {
        a.put8(1);
        return false;
    }
    t->packet_id = packet_id;
    const int rc = store(*t);
    RsTrsCtrl_DestroySendTask(true);  // the temporary file is gone when stored
    a.put8(rc == 0 ? 0 : 1);
    // Only RIDs from RID_IO_PARA upward are applied on arrival; lower ones are just stored.
    return rc == 0 && rid >= RID_IO_PARA;
}

// Answers 0 even when there was no task, so a repeated cancel gets the same answer as the first.
void RsTrsCtrl_SendCancel(uint32_t ip, uint32_t rid, Answer& a)
{
    if (own_task(trs.write, rid, ip) != nullptr) {
        printf("rs transfer: write of rid %u cancelled\n", rid);
        RsTrsCtrl_DestroySendTask(true);
    }
    a.set(RS_TRS_WRITE_CANCEL, rid);
    a.put8(0);
}

// Copies a file (unit paths), new at the destination. 0 or -1.
int copy_file(const char* from, const std::string& to)
{
    FILE* in = plat_fopen(from, "rb");
    if (in == nullptr) return -1;
    const int fd = plat_create_new_file(to.c_str(), 0600);
    if (fd < 0) {
        fclose(in);
        return -1;
    }
    int rc = 0;
    char buffer[8192];
    // fread returns 0 at the end and on an error alike, which is why ferror is asked after the
    // loop. A short write counts as a failure.
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in)) > 0;)
        if (write(fd, buffer, n) != static_cast<ssize_t>(n)) rc = -1;
    if (ferror(in)) rc = -1;
    fclose(in);
    if (close(fd) != 0) rc = -1;
    return rc;
}

// Used for a new read and for a repeated request, so both get the same answer. The name goes last,
// cut to 44 bytes and without a NUL.
void read_answer(Answer& a, const RsTrs_Task& t)
{
    a.put8(0);
    a.put32(t.data->length);
    a.put16(RS_TRS_READ_PACK_SIZE);
    a.put(t.md5, kMd5);
    a.put(t.name, strnlen(t.name, RS_TRS_READ_NAME_MAX));
}

// Makes a temporary copy and serves the packs from it, so length, MD5 and data all describe the
// same bytes. The read lock is taken before the registry lookup and kept until the task ends; each
// failure after it must release it.
void RsTrsCtrl_ReadReq(uint32_t ip, uint16_t packet_id, uint32_t rid, Answer& a)
{
    a.set(RS_TRS_READ_REQ, rid);
    auto refuse = [&](const char* why) {
        printf("rs transfer: read of rid %u from %s refused: %s\n", rid, ip_text(ip).c_str(), why);
        a.put8(1);
        // A refusal has the size of a full answer without a name: RID 2, result 1, length 4, pack
        // size 2 and MD5 16 make 25 bytes.
        a.data.resize(25, 0);
    };
    if (ensure_dir(RS_READ_TEMP_DIR) != 0) return refuse("no temporary folder");
    // The owner may repeat its request and gets the same answer again; the copy stays open and no
    // second lock is taken.
    if (trs.read != nullptr && trs.read->rid == rid) {
        if (trs.read->ip != ip) return refuse("another peer reads it");
        trs.read->packet_id = packet_id;
        trs.read->idle = 0;
        return read_answer(a, *trs.read);
    }
    if (trs.read != nullptr) return refuse("another resource is being read");
    if (RsSync_Read(rid) != 0) return refuse("it is being written");
    Resource_Record r;
    if (API_ResourceTb_GetOneRecord(rid, &r) != 0) {
        RsSync_Read_Release(rid);
        return refuse("no registry row");
    }
    auto t = std::make_unique<RsTrs_Task>();
    t->rid = rid;
    t->ip = ip;
    t->packet_id = packet_id;
    const char* base = strrchr(r.file_name, '/');
    // Only the part after the last slash is sent, so the peer sees a name such as "rid7_a.bin" and
    // not the folder.
    snprintf(t->name, sizeof t->name, "%s", base != nullptr ? base + 1 : r.file_name);
    t->temp_path = std::string(RS_READ_TEMP_DIR) + t->name;
    struct stat st;
    // The order matters: the MD5 and the size are taken from the copy, and the file is opened
    // last, so that no handle is open when an earlier step fails.
    if (copy_file(r.file_name, t->temp_path) != 0 || GetFileMd5_Check(t->temp_path.c_str(), t->md5) != 0 ||
        stat(plat_path(t->temp_path).c_str(), &st) != 0 ||
        (t->data = RsTrsDataOpt_CreateNewReadObj(t->temp_path, static_cast<uint32_t>(st.st_size))) == nullptr) {
        remove_file(t->temp_path);
        RsSync_Read_Release(rid);
        return refuse("its file cannot be read");
    }
    printf("rs transfer: read of rid %u from %s: %u bytes, md5 %s\n", rid, ip_text(ip).c_str(), t->data->length,
           md5_hex(t->md5).c_str());
    trs.read = std::move(t);
    read_answer(a, *trs.read);
}

void RsTrsCtrl_ReadOnePack(uint32_t ip, uint16_t packet_id, uint32_t rid, const uint8_t* data, Answer& a)
{
    RsTrs_Task* t = own_task(trs.read, rid, ip);
    if (t == nullptr) return;  // no task: no answer
    t->packet_id = packet_id;
    t->idle = 0;
    const uint16_t pack = udp_get_be16(data + 2);
    uint8_t bytes[RS_TRS_READ_PACK_SIZE];
    uint32_t n = 0;
    a.set(RS_TRS_READ_PACK, rid);
    // The range check must come first, as RsTrsDataOpt_ReadOnePack relies on it. On a refusal the
    // length field is 0 and no data follows.
    const bool ok = pack < t->data->pack_count && RsTrsDataOpt_ReadOnePack(*t->data, pack, bytes, &n) == 0;
    a.put8(ok ? 0 : 1);
    a.put16(pack);
    a.put16(static_cast<uint16_t>(ok ? n : 0));
    if (ok) a.put(bytes, n);
}

// Serves end and cancel, which differ only in the answer: an end returns the RID alone, a cancel
// adds a 0. Without a task of this peer nothing is dropped, but the answer is the same.
void RsTrsCtrl_ReadEnd(uint32_t ip, uint16_t command, uint32_t rid, Answer& a)
{
    if (own_task(trs.read, rid, ip) != nullptr) RsTrsCtrl_DestroyReadTask();
    a.set(command, rid);
    if (command == RS_TRS_READ_CANCEL) a.put8(0);
}

void RsTrsCtrl_Filecheck(const uint8_t* data, int length, Answer& a)
{
    // Filled by hand instead of with set, because this answer starts with a count and not with a
    // RID.
    a.send = true;
    a.command = RS_TRS_FILE_CHECK + UDP_RSP_OFFSET;
    const int count = data[0];
    // A count of 0 is answered without any data.
    if (count == 0) return;
    // Limits the count to the RIDs that fit between the count byte and the sum byte: with length 8
    // and a count of 5, (8 - 2) / 2 = 3 are listed.
    const int listed = std::min(count, (length - 2) / 2);
    a.put8(static_cast<uint8_t>(listed));
    for (int i = 0; i < listed; i++) {
        const uint16_t rid = udp_get_be16(data + 1 + 2 * i);
        a.put16(rid);
        Resource_Record r;
        uint8_t md5[kMd5];
        // A RID without a row or a readable file takes 3 bytes in the answer, a good one 23 (RID
        // 2, result 1, MD5 16, time 4), so the reader must look at each result to find the next
        // entry.
        if (API_ResourceTb_GetOneRecord(rid, &r) != 0 || GetFileMd5_Check(r.file_name, md5) != 0) {
            a.put8(1);
            continue;
        }
        a.put8(0);
        a.put(md5, kMd5);
        a.put32(r.get_time);
    }
}

// Bytes of each command's fields (with the RID, without the sum byte).
int fields_of(uint16_t command)
{
    switch (command) {
    case RS_TRS_WRITE_REQ: return 24;
    case RS_TRS_WRITE_PACK: return RS_TRS_PACK_HEAD;
    case RS_TRS_READ_PACK: return 4;
    case RS_TRS_FILE_CHECK: return 1;
    case RS_TRS_WRITE_END:
    case RS_TRS_WRITE_CANCEL:
    case RS_TRS_APPLY_REQ:
    case RS_TRS_VERSION_REQ:
    case RS_TRS_READ_REQ:
    case RS_TRS_READ_END:
    case RS_TRS_READ_CANCEL: return 2;
    default: return -1;
    }
}

// Must be called without trs.lock, since the wait for the acknowledge would hold up the timer and
// the other commands.
int send_answer(uint32_t ip, uint16_t packet_id, const Answer& a)
{
    if (!a.send) return 0;
    return api_udp_io_server_send_rsp(ip, a.command, packet_id, a.data.data(), static_cast<int>(a.data.size()));
}

}  // namespace

// With no slash allowed and no leading dot, a name can neither leave its folder nor be "..".
bool RsTrs_PlainName(const char* name)
{
    // Looks at no more than 81 bytes, so a result of 81 means too long and the text needs no NUL
    // within the limit.
    const size_t n = strnlen(name, RS_TRS_NAME_MAX + 1);
    if (n == 0 || n > RS_TRS_NAME_MAX || name[0] == '.') return false;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    }
    return true;
}

int GetFileMd5_Check(const char* path, uint8_t md5[16]) { return FileMd5_Calculate(path, md5) == 0 ? 0 : -1; }

int FileMd5_Check(const char* path, const uint8_t expected[16])
{
    uint8_t got[kMd5];
    if (GetFileMd5_Check(path, got) == 0 && memcmp(got, expected, kMd5) == 0) return 0;
    printf("%s calmd5: %s\n", md5_hex(expected).c_str(), md5_hex(got).c_str());
    return -1;
}

// Counts before it compares, so a task goes at the sixth tick in a row without a request from its
// owner.
void RsTrsCtrl_Timer_Callback()
{
    {
        Lock g(trs.lock);
        if (trs.write != nullptr && ++trs.write->idle > RS_TRS_IDLE_MAX) {
            printf("rs transfer: write of rid %u idle for 30 s, dropped\n", trs.write->rid);
            RsTrsCtrl_DestroySendTask(true);
        }
        if (trs.read != nullptr && ++trs.read->idle > RS_TRS_IDLE_MAX) {
            printf("rs transfer: read of rid %u idle for 30 s, dropped\n", trs.read->rid);
            RsTrsCtrl_DestroyReadTask();
        }
    }
    // Set again only after the block has released the mutex, so the next period starts when the
    // ageing is done.
    OS_RetriggerTimer(&trs.timer);
}

int RsTrsServer_Init()
{
    {
        // The task lists start empty; a transfer that a peer began before
        // the control task came here is kept.
        Lock g(trs.lock);
        // The flag lets this run more than once: the timer is created the first time and only
        // started again after that.
        if (!trs.timer_made) {
            trs.timer_made = true;
            OS_CreateTimer(&trs.timer, RsTrsCtrl_Timer_Callback, RS_TRS_AGE_TICKS);
        }
    }
    OS_StartTimer(&trs.timer);
    RsSync_Init();
    RsUpdate_Init();
    return 0;
}

int RsTrsCmd_Process(uint32_t ip, uint16_t command, uint16_t packet_id, const uint8_t* data, int length)
{
    const int fields = fields_of(command);
    // length counts the sum byte, hence the - 1: a write pack needs at least 7 bytes. A length of
    // 0 gives -1 and is dropped too.
    if (fields < 0 || data == nullptr || length - 1 < fields) {
        printf("rs transfer: command 0x%04x from %s with %d bytes dropped: too short or unknown\n", command,
               ip_text(ip).c_str(), length);
        return -1;
    }
    // A file check starts with a count byte and may have only that one, so no RID is read from it.
    const uint32_t rid = command == RS_TRS_FILE_CHECK ? 0 : udp_get_be16(data);
    switch (command) {
    case RS_TRS_APPLY_REQ:
        // The MD5 is optional: it is passed on only when 16 bytes follow the RID, that is from
        // length 19 on; otherwise null. Apply and version requests return here without taking the
        // transfer mutex.
        return RsUpdateReq_Process(ip, packet_id, rid, length - 1 >= 2 + kMd5 ? data + 2 : nullptr);
    case RS_TRS_VERSION_REQ: return GetFwVerReq_Process(ip, packet_id, rid);
    default: break;
    }
    Answer a;
    bool apply = false;
    {
        Lock g(trs.lock);
        switch (command) {
        case RS_TRS_WRITE_REQ: RsTrsCtrl_SendReq(ip, packet_id, rid, data, length, a); break;
        case RS_TRS_WRITE_PACK: RsTrsCtrl_SendOnePack(ip, packet_id, rid, data, length, a); break;
        case RS_TRS_WRITE_END: apply = RsTrsCtrl_SendEnd(ip, packet_id, rid, a); break;
        case RS_TRS_WRITE_CANCEL: RsTrsCtrl_SendCancel(ip, rid, a); break;
        case RS_TRS_READ_REQ: RsTrsCtrl_ReadReq(ip, packet_id, rid, a); break;
        case RS_TRS_READ_PACK: RsTrsCtrl_ReadOnePack(ip, packet_id, rid, data, a); break;
        case RS_TRS_READ_END:
        case RS_TRS_READ_CANCEL: RsTrsCtrl_ReadEnd(ip, command, rid, a); break;
        case RS_TRS_FILE_CHECK: RsTrsCtrl_Filecheck(data, length, a); break;
        default: break;
        }
    }
    send_answer(ip, packet_id, a);
    // Comes after the answer, so the peer hears that its file is stored before the update is
    // requested, and the mutex is no longer held.
    if (apply) ReqOneRsUpdate(rid);
    return 0;
}

int RsTrs_FwUpdateRsp(uint32_t peer, uint16_t packet_id, uint32_t rid, int result)
{
    Answer a;
    a.set(RS_TRS_APPLY_REQ, rid);
    a.put8(static_cast<uint8_t>(result));
    return send_answer(peer, packet_id, a);
}

// The answer is 41 bytes whatever the result: RID 2, result 1, version 18, length 4 and MD5 16.
// When result is not 0 the last three are zeros.
int RsTrs_GetFwVerRsp(uint32_t peer, uint16_t packet_id, uint32_t rid, int result, const char* version,
                      uint32_t length, const uint8_t md5[16])
{
    Answer a;
    a.set(RS_TRS_VERSION_REQ, rid);
    a.put8(static_cast<uint8_t>(result));
    char text[18] = {};
    // Copies at most 17 characters; the last byte of text stays 0, so a longer version is cut and
    // still ends in a NUL.
    if (result == 0 && version != nullptr) strncpy(text, version, sizeof text - 1);
    a.put(text, sizeof text);
    a.put32(result == 0 ? length : 0);
    uint8_t sum[kMd5] = {};
    if (result == 0 && md5 != nullptr) memcpy(sum, md5, kMd5);
    a.put(sum, kMd5);
    return send_answer(peer, packet_id, a);
}

int RsTrs_FwUpdateDoneReport(uint32_t peer, uint32_t rid, int result)
{
    // Built by hand because this is a message of the unit's own and not an answer: RID high byte,
    // RID low byte, result, with no response offset on the command.
    uint8_t data[3] = {static_cast<uint8_t>(rid >> 8), static_cast<uint8_t>(rid), static_cast<uint8_t>(result)};
    printf("rs transfer: rid %u applied with result %d, told %s\n", rid, result, ip_text(peer).c_str());
    return api_udp_io_server_send_data(peer, RS_TRS_APPLY_DONE, data, sizeof data);
}
