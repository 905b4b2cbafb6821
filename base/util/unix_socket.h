// Local stream-socket endpoint (AF_UNIX), as server or client, with a
// receive thread that hands incoming bytes to a callback and a send thread
// that drains a ring of up to 10 queued messages of at most 200 bytes.
// Free of the task runtime, so every program links it.
//
// What callers may rely on:
// - The path is a unit path ("/tmp/otac_if_socket"); on the host it lies
//   under the unit root.
// - A server serves one peer at a time and takes the next one after the
//   peer closes. A socket file left at the path by an earlier run is removed
//   before binding (a live server's is not: the bind then fails).
// - A client retries its first connect every second, for ever. When the
//   server closes the connection it connects once more on a fresh socket;
//   when that fails the endpoint ends.
// - A peer that vanishes while a message is sent is handled as its close:
//   the message is dropped, the server waits for the next peer, the client
//   makes its one reconnect.
// - Messages queued before a connection wait and leave in order once it is
//   up; each leaves as one write. A full ring refuses a message at once.
// - The callback runs on the receive thread, gets the bytes as they arrive
//   (a stream: a message may come in pieces or joined to the next) and must
//   return quickly. It may queue messages.
// - A server whose owner_only is set (after init, before create) makes its
//   socket file 0600 and closes a peer that runs as another user than this
//   process (SO_PEERCRED), with a line that says so; it then waits for the
//   next peer.
// - An ended endpoint stays ended (running is 0); deinit_unix_socket joins
//   its threads. Every wait of the threads wakes at once on deinit.
#pragma once

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>
#include <sys/un.h>

constexpr int32_t UNIX_SOCKET_CLIENT = 0;
constexpr int32_t UNIX_SOCKET_SERVER = 1;
constexpr int UNIX_SOCKET_MSG_SIZE = 200;
constexpr int UNIX_SOCKET_RING_SLOTS = 10;

using Unix_Socket_Callback = void (*)(const uint8_t* bytes, int length);

struct Interactive_Slot {
    uint8_t data[UNIX_SOCKET_MSG_SIZE];
    int32_t length;
};

struct Interactive_Buffer {
    int32_t write;             // next slot to fill
    int32_t read;              // oldest queued slot
    pthread_mutex_t lock;
    sem_t sem;                 // raised once per queued message
    int32_t full;              // write == read means full when set, empty when not
    Interactive_Slot slots[UNIX_SOCKET_RING_SLOTS];
};

struct Unix_Socket_Obj {
    int32_t role;                   // UNIX_SOCKET_SERVER or UNIX_SOCKET_CLIENT
    const char* path;               // unit path, kept by the caller
    pthread_mutex_t lock;           // around each receive and each send
    int own_fd;                     // listening socket, or a client's connection; -1
    int peer_fd;                    // a server's accepted connection; -1
    struct sockaddr_un local_addr;
    struct sockaddr_un peer_addr;
    std::atomic<int32_t> running;
    pthread_t rcv_thread;
    int32_t rcv_length;
    uint8_t rcv_buf[UNIX_SOCKET_MSG_SIZE];
    pthread_t snd_thread;
    Interactive_Buffer ring;
    Unix_Socket_Callback callback;
    // Bookkeeping of the threads.
    int wake_fd[2];                 // a byte here wakes the receive thread's waits
    int32_t rcv_started;
    int32_t snd_started;
    int32_t bound;                  // a server bound the path (and removes it on deinit)
    uint32_t connection;            // counts connections: a send never goes to a replaced one
    int32_t owner_only;             // a server takes peers of this process's user only
};

// Stores role, path and callback and prepares the ring. 0, or -1 when a
// mutex, the semaphore or the wake pipe cannot be set up.
int init_unix_socket(Unix_Socket_Obj* endpoint, int32_t role, const char* path, Unix_Socket_Callback callback);
// Sets running and starts the receive thread. The thread-creation result (0).
int create_unix_socket_create(Unix_Socket_Obj* endpoint);
// Queues one message (1..200 bytes). The slot, or null when the ring is full
// or the length is outside 1..200.
Interactive_Slot* unix_socket_send_data(Unix_Socket_Obj* endpoint, const void* bytes, int length);
// Clears running, wakes and joins the threads, closes the sockets and
// releases the ring. 0.
int deinit_unix_socket(Unix_Socket_Obj* endpoint);

// The ring (any thread may push; the send thread pops).
int Init_Interactive_Buffer(Interactive_Buffer* ring);
void DeInit_Interactive_Buffer(Interactive_Buffer* ring);
// Copies the message into the next slot and raises the semaphore; null when
// the ring is full.
Interactive_Slot* push_Interactive_Buffer(Interactive_Buffer* ring, const void* bytes, int length);
// release 0: the oldest message, left queued (null when none).
// release 1: removes the oldest message; returns the next one (non-null while
// more remain).
Interactive_Slot* pop_Interactive_Buffer(Interactive_Buffer* ring, int release);
