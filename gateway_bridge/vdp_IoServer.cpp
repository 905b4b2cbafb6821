// Parameter task (id 101): inner requests to read, write and resume the
// gateway's parameters, and the requesters' side of them.
#include "gateway_bridge/vdp_IoServer.h"

#include "gateway_bridge/bridge_trace.h"
#include "gateway_bridge/vdp_namelist_manange_process.h"

#include "platform/unit_root.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

// Of the three rings only the inner one carries work; the other two exist because the task set-up
// takes all three.
Bridge_Queue vdp_io_server_uart_queue;
Bridge_Queue vdp_io_server_udp_queue;
Bridge_Queue vdp_io_server_inner_queue;

namespace {

// The MCU and the peers have nothing to ask of this task.
void vdp_io_server_uart_data_process(uint8_t*, int) {}
// Whatever arrives on these two rings is taken off and discarded.
void vdp_io_server_udp_data_process(uint8_t*, int) {}

// Fills the value field in place, so the request itself becomes the answer. The row's kind decides
// whether the file entry is read as text or as a number.
void serve_read(Bridge_Io_Msg& m)
{
    if (m.index >= EEPROM_PARAM_COUNT) return;  // the value stays as sent
    const Eeprom_Addr_Row& row = EEPROM_ADDR[m.index];
    if (eeprom_row_is_text(m.index)) {
        ReadString(row.key, reinterpret_cast<char*>(m.value));
        return;
    }
    uint32_t v = 0;
    int r = ReadHex(row.key, &v);
    if (r < 0) memset(m.value, 0, sizeof m.value);  // no file: an empty value
    // Only a result of 1 brought a number. After a negative result the zeroed field is the answer;
    // otherwise the field goes back as the request carried it.
    if (r != 1) return;
    // Least significant byte first: 0x12345678 becomes 78 56 34 12. The other 24 bytes of the
    // field keep what the request held.
    for (int i = 0; i < 4; i++) m.value[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Stores the value under the row's key, as text or as a number. An index outside the table is
// ignored before the table is touched.
void serve_write(const Bridge_Io_Msg& m)
{
    if (m.index >= EEPROM_PARAM_COUNT) return;
    const Eeprom_Addr_Row& row = EEPROM_ADDR[m.index];
    if (eeprom_row_is_text(m.index)) {
        char text[BRIDGE_IO_VALUE_SIZE + 1];
        memcpy(text, m.value, BRIDGE_IO_VALUE_SIZE);
        text[BRIDGE_IO_VALUE_SIZE] = '\0';  // a field without its zero ends with the field
        WriteString(row.key, text);
        return;
    }
    uint32_t v = 0;
    // Only the row's own length counts: with length 2, the bytes 34 12 give 0x1234 and later bytes
    // are ignored.
    for (int i = 0; i < row.length; i++) v |= static_cast<uint32_t>(m.value[i]) << (8 * i);
    WriteHex(row.key, v);
}

// Null for an unknown task, a task without an inner ring, and a ring that is not ready yet, so
// callers need just one check.
Bridge_Queue* inner_ring_of(int requester)
{
    Bridge_Task* t = GetTaskAccordingMsgID(requester);
    if (t == nullptr || t->inner == nullptr || !t->inner->ready.load()) return nullptr;
    return t->inner;
}

// One request from the requester's thread and its wait. 1, or -1.
int request(int requester, uint8_t command, int index, const uint8_t* value, int length, uint8_t* reply_value,
            int tries)
{
    // Checked before anything is sent, since an answer would have nowhere to arrive.
    Bridge_Queue* mine = inner_ring_of(requester);
    if (mine == nullptr) {
        bridge_say("[E]-[vdp_IoServer.c]-[%04d]-task %d has no inner ring for the answer\n", __LINE__, requester);
        return -1;
    }
    Bridge_Io_Msg m{};
    m.target = BRIDGE_TASK_IO_SERVER;
    m.source = static_cast<uint8_t>(requester);
    m.cmd = command;
    m.index = static_cast<uint16_t>(index);
    if (value != nullptr && length > 0)
        memcpy(m.value, value, static_cast<size_t>(length < BRIDGE_IO_VALUE_SIZE ? length : BRIDGE_IO_VALUE_SIZE));
    uint8_t bytes[BRIDGE_IO_MSG_SIZE];
    bridge_io_msg_pack(m, bytes);
    int result = -1;
    // Every try pushes the same bytes again and waits anew, so two tries can hold the caller for
    // about 10 s. The loop ends at the first answer.
    for (int i = 0; i < tries && result != 1; i++) {
        vdp_task_push(&task_io_server, &vdp_io_server_inner_queue, bytes, sizeof bytes);
        uint8_t reply[BRIDGE_MSG_MAX];
        int got = sizeof reply;
        result = WaitForBusinessACK(mine, command, reply, &got, BRIDGE_IO_WAIT_MS);
        // The caller's buffer is written only for an answer of full length; after a failure it
        // keeps its old content.
        Bridge_Io_Msg answer{};
        if (result == 1 && reply_value != nullptr && bridge_io_msg_unpack(reply, got, &answer))
            memcpy(reply_value, answer.value, BRIDGE_IO_VALUE_SIZE);
    }
    return result == 1 ? 1 : -1;
}

}  // namespace

void bridge_io_msg_pack(const Bridge_Io_Msg& msg, uint8_t out[BRIDGE_IO_MSG_SIZE])
{
    out[0] = msg.target;
    out[1] = msg.source;
    out[2] = msg.cmd;
    out[3] = msg.flag;
    out[4] = static_cast<uint8_t>(msg.index & 0xff);
    out[5] = static_cast<uint8_t>(msg.index >> 8);
    memcpy(out + BRIDGE_IO_VALUE, msg.value, BRIDGE_IO_VALUE_SIZE);
}

// Bytes beyond the 34 are ignored, and a short or null input leaves *msg unchanged.
bool bridge_io_msg_unpack(const uint8_t* data, int length, Bridge_Io_Msg* msg)
{
    if (data == nullptr || length < BRIDGE_IO_MSG_SIZE) return false;
    msg->target = data[0];
    msg->source = data[1];
    msg->cmd = data[2];
    msg->flag = data[3];
    // Low byte first, the reverse of the packing: 17 00 in hex is index 23.
    msg->index = static_cast<uint16_t>(data[4] | data[5] << 8);
    memcpy(msg->value, data + BRIDGE_IO_VALUE, BRIDGE_IO_VALUE_SIZE);
    return true;
}

void vdp_io_server_inner_data_process(uint8_t* data, int length)
{
    Go_InnerRead_InnerWrite_Prorcess(data, length);
}

// Runs on the task's thread, where the inner ring delivers its requests. A resume is handled here
// because it concerns the whole file; reads and writes go through BeRead_BeWrite_Process, which
// changes m in place before it is sent back.
int Go_InnerRead_InnerWrite_Prorcess(uint8_t* data, int length)
{
    Bridge_Io_Msg m{};
    if (!bridge_io_msg_unpack(data, length, &m)) {
        bridge_say("[E]-[vdp_IoServer.c]-[%04d]-request of %d bytes (a request has %d): dropped\n", __LINE__, length,
                   BRIDGE_IO_MSG_SIZE);
        return -1;
    }
    // The reply bit is masked off, so 0x86 is served like 6; the answer sets the bit again.
    const uint8_t command = m.cmd & static_cast<uint8_t>(~BRIDGE_REPLY);
    if (command == BRIDGE_IO_RESUME) Parameter_Resume_Default(EEPROM_GROUP_DEFAULT);
    else if (BeRead_BeWrite_Process(&m) != 0) return -1;  // no reply
    return API_io_server_InnerResponse(m.source, command, m);
}

// An index out of range still returns 0: the request was understood, and the requester gets its
// answer instead of waiting out the 5 s.
int BeRead_BeWrite_Process(Bridge_Io_Msg* message)
{
    switch (message->cmd & static_cast<uint8_t>(~BRIDGE_REPLY)) {
    case BRIDGE_IO_READ: serve_read(*message); return 0;
    case BRIDGE_IO_WRITE: serve_write(*message); return 0;
    default: return -1;
    }
}

// Works on an unpacked copy and writes reply last, so data and reply may be the same buffer, and
// reply stays untouched on -1.
int Go_BeRead_BeWrite_Prorcess(const uint8_t* data, int length, uint8_t reply[BRIDGE_IO_MSG_SIZE])
{
    Bridge_Io_Msg m{};
    if (!bridge_io_msg_unpack(data, length, &m) || BeRead_BeWrite_Process(&m) != 0) return -1;
    const uint8_t requester = m.source;
    m.cmd = static_cast<uint8_t>(m.cmd | BRIDGE_REPLY);
    m.target = requester;
    m.source = BRIDGE_TASK_IO_SERVER;
    m.flag = 0;
    bridge_io_msg_pack(m, reply);
    return BRIDGE_IO_MSG_SIZE;
}

// A write passes no length and so takes the default: a value that is not null must hold all 28
// bytes, even for a short number.
int ToRead_ToWrite_Process(int requester, uint8_t command, int index, uint8_t* value)
{
    switch (command) {
    case BRIDGE_IO_READ: return API_io_server_InnerRead(requester, index, value);
    case BRIDGE_IO_WRITE: return API_io_server_InnerWrite(requester, index, value);
    default:
        bridge_say("[E]-[vdp_IoServer.c]-[%04d]-command %d is neither a read nor a write\n", __LINE__, command);
        return -1;
    }
}

int Parameter_Namelist_Clear()
{
    // The file is rewritten directly on the calling thread, without a request through the ring.
    // Both results are gathered before they are judged, so a failure here does not keep the name
    // list from being emptied.
    const int parameters = Parameter_Resume_Default(EEPROM_GROUP_DEFAULT);
    const int names = NamelistEntryClear();
    return parameters == 0 && names == 0 ? 0 : -1;
}

// Builds the reply on a copy, so the caller's message is unchanged. A ring that was found also
// proves that t is not null, as both come from the same look-up.
int API_io_server_InnerResponse(int requester, uint8_t command, const Bridge_Io_Msg& message)
{
    Bridge_Task* t = GetTaskAccordingMsgID(requester);
    Bridge_Queue* ring = inner_ring_of(requester);
    if (ring == nullptr) {
        bridge_say("[E]-[vdp_IoServer.c]-[%04d]-no inner ring of task %d: answer dropped\n", __LINE__, requester);
        return -1;
    }
    Bridge_Io_Msg reply = message;
    reply.target = static_cast<uint8_t>(requester);
    reply.source = BRIDGE_TASK_IO_SERVER;
    reply.cmd = static_cast<uint8_t>(command | BRIDGE_REPLY);
    reply.flag = 0;
    uint8_t bytes[BRIDGE_IO_MSG_SIZE];
    bridge_io_msg_pack(reply, bytes);
    return vdp_task_push(t, ring, bytes, sizeof bytes) >= 0 ? 0 : -1;
}

int API_io_server_InnerRead(int requester, int index, uint8_t* buffer)
{
    bridge_say("[D]-[vdp_IoServer.c]-[%04d]-io server innerread start task id = %d\n", __LINE__, requester);
    int r = request(requester, BRIDGE_IO_READ, index, nullptr, 0, buffer, 2);
    bridge_say("[D]-[vdp_IoServer.c]-[%04d]-io server innerread over task id = %d\n", __LINE__, requester);
    return r;
}

// A single try, unlike the read: with no answer the caller cannot tell whether the value was
// stored.
int API_io_server_InnerWrite(int requester, int index, const uint8_t* value, int length)
{
    return request(requester, BRIDGE_IO_WRITE, index, value, length, nullptr, 1);
}

// Index and value are sent as zeros; a resume does not look at them.
int API_io_server_InnerResume(int requester)
{
    return request(requester, BRIDGE_IO_RESUME, 0, nullptr, 0, nullptr, 1);
}

// The order matters: the rings are set up first, then tied to the task, and the thread starts
// last, when everything it serves is in place.
int init_vdp_io_server_task()
{
    Bridge_Task* t = &task_io_server;
    if (init_vdp_common_queue(&vdp_io_server_uart_queue, nullptr, vdp_io_server_uart_data_process, t) != 0 ||
        init_vdp_common_queue(&vdp_io_server_udp_queue, nullptr, vdp_io_server_udp_data_process, t) != 0 ||
        init_vdp_common_queue(&vdp_io_server_inner_queue, nullptr, vdp_io_server_inner_data_process, t) != 0)
        return -1;
    if (vdp_task_setup(t, BRIDGE_TASK_IO_SERVER, &vdp_io_server_inner_queue, &vdp_io_server_uart_queue,
                       &vdp_io_server_udp_queue, "vdp_IoServer.c") != 0)
        return -1;
    // The file holds the access password: readable by the gateway's own user only.
    struct stat st;
    const std::string host = plat_path(EEPROM_VDR_FILE);
    // lstat with the regular-file test leaves a symbolic link alone, so chmod does not reach its
    // target. Mode 0644 has 044 in common with 077 and is changed; 0600 has nothing and is left. A
    // failed chmod is reported but does not stop the task from starting.
    if (lstat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && chmod(host.c_str(), EEPROM_FILE_MODE) != 0)
        bridge_say("[E]-[vdp_IoServer.c]-[%04d]-eeprom.vdr stays readable by others: %s\n", __LINE__, strerror(errno));
    if (vdp_task_start_thread(t) != 0) return -1;
    bridge_say("[D]-[vdp_IoServer.c]-[%04d]-vdp_io_server_task starting............\n", __LINE__);
    return 0;
}

int exit_vdp_io_server_task() { return vdp_task_stop_thread(&task_io_server); }
