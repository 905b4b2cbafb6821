// A small detached worker thread (the "tiny task"): an init, a process and an
// exit callback, and a running flag under a mutex of its own.
//
// What callers may rely on:
// - The thread runs init(data); unless that returns -1 it sets the running
//   flag and runs process(data). exit(data) runs last in every case, also
//   when the thread is cancelled. The callbacks get the user data pointer.
// - one_tiny_task_stop only clears the flag: process must look at it
//   (one_tiny_task_is_running) and return. The thread is never joined.
// - A stop that comes before the thread set the flag still holds: the flag
//   is then never set and process is not run.
// - The record must live until exit has run; exit may free it (after
//   one_tiny_task_release), and nothing touches the record after exit.
#pragma once

#include <cstdint>
#include <pthread.h>

using Tiny_Task_Callback = int (*)(void* data);

struct One_Tiny_Task {
    int32_t running;            // 1 while process may go on
    pthread_mutex_t lock;       // guards running and stop_asked
    pthread_t thread;
    pthread_attr_t attr;        // detached
    Tiny_Task_Callback init;
    Tiny_Task_Callback process;
    Tiny_Task_Callback exit;
    void* data;
    int32_t stop_asked;         // a stop came; running is not set again
};

// Stores the callbacks and the data and starts the detached thread.
// 0, or -1 when the thread cannot be created (nothing then runs).
int one_tiny_task_start(One_Tiny_Task* task, Tiny_Task_Callback init, Tiny_Task_Callback process,
                        Tiny_Task_Callback exit, void* data);
// The thread's body (task is the record).
void* tiny_task_process(void* task);
// The thread's clean-up handler: runs exit(data).
void tiny_task_exit(void* task);
// Clears the running flag. 0.
int one_tiny_task_stop(One_Tiny_Task* task);
// The running flag.
int one_tiny_task_is_running(One_Tiny_Task* task);
// Destroys the mutex; for an exit callback that frees the record.
void one_tiny_task_release(One_Tiny_Task* task);
