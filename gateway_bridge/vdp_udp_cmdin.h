// Receive side of the gateway's UDP link: the record ring shared with the
// send side, and the receive thread that waits on the three ports of eth0
// and queues every datagram it gets on g_cmdin_ldb.
//
// What callers may rely on:
// - A ring holds BRIDGE_UDP_RING_SLOTS records copied in by value; a push to
//   a full ring is refused and the records already there stay.
// - A record's length is the datagram's real length, also when it is longer
//   than the data field (the data then holds its first bytes only), so the
//   reader can tell an oversized datagram from a frame.
#pragma once

#include <cstdint>

#include <atomic>
#include <netinet/in.h>
#include <pthread.h>
#include <semaphore.h>

constexpr int BRIDGE_UDP_RX_DATA = 276;   // data bytes of one record
constexpr int BRIDGE_UDP_RING_SLOTS = 30;
constexpr uint16_t BRIDGE_UDP_PORT = 25050;      // every frame is sent here
constexpr uint16_t BRIDGE_UDP_PORT_B = 25051;
constexpr uint16_t BRIDGE_UDP_PORT_C = 25057;

// Bridge_Udp_Rx_Record (300 bytes). address: receive ring, the local port
// the datagram came in on and the sender; send ring, the peer.
struct Bridge_Udp_Rx_Record {
    struct sockaddr_in address;
    uint32_t zero;
    int32_t length;
    uint8_t data[BRIDGE_UDP_RX_DATA];
};
static_assert(sizeof(Bridge_Udp_Rx_Record) == 300, "record layout");

struct Bridge_Udp_Ring {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    sem_t sem;                  // posted once per push
    int32_t write_slot = 0;
    int32_t read_slot = 0;
    int32_t count = 0;
    std::atomic<bool> ready{false};
    Bridge_Udp_Rx_Record records[BRIDGE_UDP_RING_SLOTS];
};

extern Bridge_Udp_Ring g_cmdin_ldb;    // receive ring
extern Bridge_Udp_Ring g_cmdout_ldb;   // send ring

// Empties the ring (its semaphore set up once). 0 or -1.
int bridge_udp_ring_init(Bridge_Udp_Ring* ring);
// Copies the record in and posts the semaphore: 0, or -1 when full.
int bridge_udp_ring_push(Bridge_Udp_Ring* ring, const Bridge_Udp_Rx_Record& record);
// Copies the oldest record out, leaving it there: 1, or 0 when empty.
int bridge_udp_ring_peek(Bridge_Udp_Ring* ring, Bridge_Udp_Rx_Record* record);
// Removes the oldest record (nothing when empty).
void bridge_udp_ring_remove(Bridge_Udp_Ring* ring);

// Sets up g_cmdin_ldb and starts the receive thread. 0 or -1.
int start_cmdin_data_comm_task();
// Clears the receive thread's flag and joins it (it ends within a second).
void stop_cmdin_data_comm_task();
