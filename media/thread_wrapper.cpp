/*
 * Runs a task record's callbacks on a detached thread: the start fills the record before creating
 * the thread, which then goes through init, process and exit. Control from outside passes only
 * through two flags under the record's mutex, and a stop returns without waiting.
 */
#include "media/thread_wrapper.h"

#include "base/util/mutex_guard.h"

#include <cstdio>
#include <cstring>

namespace {

#ifdef __FILE_NAME__
constexpr const char* kFileName = __FILE_NAME__;
#else
constexpr const char* kFileName = "thread_wrapper.cpp";
#endif

}  // namespace

int one_tiny_task_start(One_Tiny_Task* task, Tiny_Task_Callback init, Tiny_Task_Callback process,
                        Tiny_Task_Callback exit, void* data)
{
    pthread_mutex_init(&task->lock, nullptr);
    task->init = init;
    task->process = process;
    task->exit = exit;
    task->data = data;
    task->running = 0;
    task->stop_asked = 0;
    pthread_attr_init(&task->attr);
    pthread_attr_setdetachstate(&task->attr, PTHREAD_CREATE_DETACHED);
    int r = pthread_create(&task->thread, &task->attr, tiny_task_process, task);
    pthread_attr_destroy(&task->attr);
    if (r != 0) {
        printf("create one_task_startd error! %s\n", strerror(r));
        // No thread exists, so exit will not run: the caller still owns data and must not call
        // stop, is_running or release on this record.
        pthread_mutex_destroy(&task->lock);
        return -1;
    }
    printf("%s(%d)-<%s>\n", kFileName, __LINE__, __func__);
    return 0;
}

void* tiny_task_process(void* arg)
{
    One_Tiny_Task* task = static_cast<One_Tiny_Task*>(arg);
    pthread_cleanup_push(tiny_task_exit, task);
    int r = task->init != nullptr ? task->init(task->data) : 0;
    if (r != -1) {
        bool go;
        {
            Mutex_Guard g(&task->lock);
            // Test and set share one lock hold: an earlier stop is seen here, a later one clears
            // running again, so none is lost.
            go = task->stop_asked == 0;
            if (go) task->running = 1;
        }
        if (go && task->process != nullptr) task->process(task->data);
    }
    // The 1 runs the handler on the normal path too. Push and pop are paired macros, so no return
    // may stand between them.
    pthread_cleanup_pop(1);
    return nullptr;
}

void tiny_task_exit(void* arg)
{
    One_Tiny_Task* task = static_cast<One_Tiny_Task*>(arg);
    if (task->exit != nullptr) task->exit(task->data);
}

int one_tiny_task_stop(One_Tiny_Task* task)
{
    Mutex_Guard g(&task->lock);
    task->running = 0;
    task->stop_asked = 1;
    return 0;
}

int one_tiny_task_is_running(One_Tiny_Task* task)
{
    Mutex_Guard g(&task->lock);
    return task->running;
}

void one_tiny_task_release(One_Tiny_Task* task)
{
    pthread_mutex_destroy(&task->lock);
}
