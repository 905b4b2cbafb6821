// One TCP connection to the file server with a thread of its own that
// reads the stream in large chunks, hands every whole message in them to a
// handler, and ticks the handler once per second without a message.
//
// What callers may rely on:
// - The record belongs to the connection's thread, which frees it when the
//   connection ends (stop, server close, receive or wait error). my_ins is
//   the current connection; my_ins and every use of the record it points to
//   (send, stop) happen under my_ins_lock, which the ending thread takes
//   before it clears my_ins and frees the record. The start is called with
//   my_ins_lock held, so the record lives at least until the caller has
//   stored it.
// - The handler runs on the connection's thread with kind TCP_CLIENT_MESSAGE
//   (one whole message at the front of r_buf, r_len bytes), TCP_CLIENT_TICK
//   (one second, in unit time, since the last message or tick) or
//   TCP_CLIENT_CLOSED (once, as the connection ends; the record is still
//   valid then but nothing can be sent any more).
// - Messages are cut from the stream by the sizer; bytes of an unknown kind
//   are dropped up to the end of what has been received. A receive takes up
//   to TCP_CLIENT_READ_CHUNK bytes (r_buf holds that much, at least the
//   buffer size given at the start); a message may be no longer than the
//   buffer size given (r_buf_size).
// - A send is whole or fails: a message that cannot leave within 500 ms is
//   -1, and one that left only in part shuts the connection down, so that
//   its rest never joins the next message. Small messages leave at once
//   (TCP_NODELAY): every request waits for its answer.
#pragma once

#include "media/thread_wrapper.h"

#include <cstdint>
#include <mutex>
#include <vector>

constexpr int TCP_CLIENT_MESSAGE = 0;
constexpr int TCP_CLIENT_TICK = 1;
constexpr int TCP_CLIENT_CLOSED = 2;

// Bytes one receive may take: a burst of blocks in few system calls.
constexpr int TCP_CLIENT_READ_CHUNK = 64 * 1024;

struct Tcp_Client_Service;
using Tcp_Client_Handler = void (*)(Tcp_Client_Service* service, int kind);
// Size of the message at the front of bytes: 0 when more bytes are needed,
// -1 for bytes that start no known message.
using Tcp_Client_Sizer = int (*)(const uint8_t* bytes, int length);

struct Tcp_Client_Service {
    int32_t timeout_s;              // connect time-out
    uint32_t server_ip;             // network order
    uint16_t server_port;
    int socket_fd;
    int32_t r_buf_size;             // the longest message
    std::vector<uint8_t> r_buf;     // the receive chunk
    int32_t r_len;                  // the message handed to the handler
    Tcp_Client_Handler handler;
    One_Tiny_Task task;
    int64_t connected_s;
    int64_t connected_us;
    // Bookkeeping.
    Tcp_Client_Sizer sizer;
    int32_t r_have;                 // bytes gathered in r_buf
    uint32_t serial;                // tells connections apart (never 0)
    std::mutex send_lock;
};

extern std::mutex my_ins_lock;
extern Tcp_Client_Service* my_ins;

// Connects (up to time-out seconds) and starts the connection's thread. The
// record, or null. Call with my_ins_lock held.
Tcp_Client_Service* api_start_one_tcp_client_service(uint32_t ip, uint16_t port, int buffer_size,
                                                     Tcp_Client_Handler handler, int timeout_s,
                                                     Tcp_Client_Sizer sizer);
// Sends one whole message. 0, or -1 (no record, time-out, error).
int api_send_one_tcp_client_pack(Tcp_Client_Service* service, const void* message, int length);
// Asks the thread to end (it does within a second) and waits 200 ms. 0, or
// -1 for no record.
int api_stop_one_tcp_client_service(Tcp_Client_Service* service);

// Hands every whole message among the r_have bytes of r_buf to the handler,
// each moved to the front of r_buf first (the bytes of messages already
// handed on are overwritten), and keeps the rest at the front. True when a
// message was handed on. The connection's thread calls it after each
// receive.
bool tcp_client_deliver_messages(Tcp_Client_Service* service);

// The connection thread's callbacks (data is the record).
int client_socket_task_init(void* data);
int client_socket_task_process(void* data);
int client_socket_task_exit(void* data);
