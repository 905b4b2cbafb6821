// The camera viewer's small detached worker thread (the "tiny task"): an
// init, a process and an exit callback, each given the task record (the user
// data is its data member), and a running flag under a mutex of its own.
// download_client has its own form of it (media/thread_wrapper.h, whose
// callbacks get the user data); a program links one of the two.
//
// What callers may rely on:
// - The thread runs init(task); unless that returns -1 it sets the running
//   flag and runs process(task). exit(task) runs last in every case, also
//   when the thread is cancelled.
// - one_tiny_task_stop clears the flag and marks the stop: process looks at
//   one_tiny_task_is_running (or waits in one_tiny_task_wait_stop) and
//   returns. The thread is never joined. A stop that comes before init is
//   done holds: the flag is then never set and process is not run.
// - The record lives until exit has run; exit may free it (after
//   one_tiny_task_release), and nothing touches the record after exit.
#pragma once

#include <cstdint>
#include <pthread.h>

struct Onvif_Tiny_Task;
using Onvif_Tiny_Callback = int (*)(Onvif_Tiny_Task* task);

struct Onvif_Tiny_Task {
    int32_t running;        // 1 while process may go on
    pthread_mutex_t lock;   // guards running and stop_asked
    pthread_t thread;
    pthread_attr_t attr;    // detached
    Onvif_Tiny_Callback init;
    Onvif_Tiny_Callback process;
    Onvif_Tiny_Callback exit;
    void* data;
    int32_t stop_asked;     // a stop came; running is not set again
    pthread_cond_t stopped;  // signalled by the stop
};

// Stores the callbacks and the data and starts the detached thread.
// 0, or -1 when the thread cannot be created (nothing then runs).
int one_tiny_task_start(Onvif_Tiny_Task* task, Onvif_Tiny_Callback init, Onvif_Tiny_Callback process,
                        Onvif_Tiny_Callback exit, void* data);
// The thread's body (task is the record).
void* tiny_task_process(void* task);
// The thread's clean-up handler: runs exit(task).
void tiny_task_exit(void* task);
// Clears the running flag. 0.
int one_tiny_task_stop(Onvif_Tiny_Task* task);
// The running flag.
int one_tiny_task_is_running(Onvif_Tiny_Task* task);
// Whether a stop came (also before the thread set the flag).
int one_tiny_task_stop_asked(Onvif_Tiny_Task* task);
// Waits until the stop comes (at once when it came).
void one_tiny_task_wait_stop(Onvif_Tiny_Task* task);
// Destroys the mutex and the condition; for an exit callback that frees the record.
void one_tiny_task_release(Onvif_Tiny_Task* task);
