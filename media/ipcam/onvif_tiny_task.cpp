// The camera viewer's small detached worker thread: init, process and exit
// callbacks that get the task record.
#include "media/ipcam/onvif_tiny_task.h"

#include "base/util/mutex_guard.h"

#include <cstdio>
#include <cstring>

namespace {

#ifdef __FILE_NAME__
constexpr const char* kFileName = __FILE_NAME__;
#else
constexpr const char* kFileName = "onvif_tiny_task.cpp";
#endif

}  // namespace

int one_tiny_task_start(Onvif_Tiny_Task* task, Onvif_Tiny_Callback init, Onvif_Tiny_Callback process,
                        Onvif_Tiny_Callback exit, void* data)
{
    pthread_mutex_init(&task->lock, nullptr);
    pthread_cond_init(&task->stopped, nullptr);
    task->init = init;
    task->process = process;
    task->exit = exit;
    task->data = data;
    task->running = 0;
    task->stop_asked = 0;
    pthread_attr_init(&task->attr);
    pthread_attr_setdetachstate(&task->attr, PTHREAD_CREATE_DETACHED);
    const int r = pthread_create(&task->thread, &task->attr, tiny_task_process, task);
    pthread_attr_destroy(&task->attr);
    if (r != 0) {
        printf("create one_task_startd error! %s\n", strerror(r));
        one_tiny_task_release(task);
        return -1;
    }
    printf("%s(%d)-<%s>\n", kFileName, __LINE__, __func__);
    return 0;
}

void* tiny_task_process(void* arg)
{
    auto* task = static_cast<Onvif_Tiny_Task*>(arg);
    pthread_cleanup_push(tiny_task_exit, task);
    const int r = task->init != nullptr ? task->init(task) : 0;
    if (r != -1) {
        bool go;
        {
            Mutex_Guard g(&task->lock);
            go = task->stop_asked == 0;
            if (go) task->running = 1;
        }
        if (go && task->process != nullptr) task->process(task);
    }
    pthread_cleanup_pop(1);
    return nullptr;
}

void tiny_task_exit(void* arg)
{
    auto* task = static_cast<Onvif_Tiny_Task*>(arg);
    if (task->exit != nullptr) task->exit(task);
}

int one_tiny_task_stop(Onvif_Tiny_Task* task)
{
    Mutex_Guard g(&task->lock);
    task->running = 0;
    task->stop_asked = 1;
    pthread_cond_broadcast(&task->stopped);
    return 0;
}

int one_tiny_task_is_running(Onvif_Tiny_Task* task)
{
    Mutex_Guard g(&task->lock);
    return task->running;
}

int one_tiny_task_stop_asked(Onvif_Tiny_Task* task)
{
    Mutex_Guard g(&task->lock);
    return task->stop_asked;
}

void one_tiny_task_wait_stop(Onvif_Tiny_Task* task)
{
    Mutex_Guard g(&task->lock);
    while (task->stop_asked == 0) pthread_cond_wait(&task->stopped, &task->lock);
}

void one_tiny_task_release(Onvif_Tiny_Task* task)
{
    pthread_cond_destroy(&task->stopped);
    pthread_mutex_destroy(&task->lock);
}
