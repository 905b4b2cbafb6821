// The file server's bytes as the download client reads them: the stream cut
// into receives of any size, gathered into whole messages, each read by its
// kind, and the file name check. Also the local socket's request record.
#include "download_client/file_download_msg.h"
#include "download_client/tcp_client_service.h"
#include "net/upgrade/otac_if.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void check_message(Tcp_Client_Service* s, int kind)
{
    if (kind != TCP_CLIENT_MESSAGE) return;
    const uint8_t* m = s->r_buf.data();
    if (s->r_len != fd_msg_size(fd_msg_type(m))) abort();  // one whole message of its kind
    switch (fd_msg_type(m)) {
    case FD_MSG_RSP_CODE: {
        Fd_Rsp_Code r;
        fd_unpack_rsp_code(m, &r);
        char name[FD_NAME_SIZE];
        if (fd_plain_name(r.name, name) == 0) {
            size_t n = strnlen(name, FD_NAME_SIZE);
            if (n == 0 || n >= FD_NAME_SIZE || strchr(name, '/') != nullptr) abort();
            if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) abort();
        }
        break;
    }
    case FD_MSG_DATA: {
        Fd_Data d;
        fd_unpack_data(m, &d);
        if (d.data != m + 24) abort();
        break;
    }
    case FD_MSG_RSP_OVER: (void)fd_unpack_rsp_over(m); break;
    default: break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The client's diagnostics would only slow the fuzzer down.
    if (freopen("/dev/null", "w", stdout) == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size >= OTAC_IF_REQUEST_SIZE) {
        Otac_If_Request r;
        otac_if_request_unpack(data, &r);
        if (strlen(r.directory) > OTAC_DIRECTORY_SIZE || strlen(r.server) > OTAC_SERVER_SIZE) abort();
    }
    if (size < 1) return 0;
    // The first byte sets the size of each receive.
    const size_t piece = 1 + data[0] % 97;
    data++;
    size--;
    Tcp_Client_Service s;
    s.r_buf_size = FD_MSG_MAX;
    s.r_buf.assign(FD_MSG_MAX, 0);
    s.r_have = 0;
    s.r_len = 0;
    s.handler = check_message;
    s.sizer = fd_msg_frame;
    while (size > 0) {
        size_t room = static_cast<size_t>(s.r_buf_size - s.r_have);
        size_t n = piece < size ? piece : size;
        if (n > room) n = room;
        if (n == 0) abort();  // the buffer must never stay full
        memcpy(s.r_buf.data() + s.r_have, data, n);
        s.r_have += static_cast<int32_t>(n);
        data += n;
        size -= n;
        tcp_client_deliver_messages(&s);
        if (s.r_have < 0 || s.r_have >= s.r_buf_size) abort();
    }
    return 0;
}
