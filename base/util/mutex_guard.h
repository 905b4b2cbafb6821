// Holds a pthread mutex for a scope (for records that keep a plain
// pthread_mutex_t). Header only: programs that link nothing of base use it.
#pragma once

#include <pthread.h>

class Mutex_Guard {
public:
    explicit Mutex_Guard(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
    ~Mutex_Guard() { pthread_mutex_unlock(m_); }
    Mutex_Guard(const Mutex_Guard&) = delete;
    Mutex_Guard& operator=(const Mutex_Guard&) = delete;

private:
    pthread_mutex_t* m_;
};
