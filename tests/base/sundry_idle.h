// Waits until the sundry task handled every message posted to it before
// (the message being handled counts until its handler returned).
#pragma once

#include "base/hw/sundry.h"
#include "test_support.h"

#include <chrono>

namespace sundry_test {

inline bool wait_idle(std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    return ut::wait_until(
        [] {
            pthread_mutex_lock(&vdp_sundry_mesg_queue.head.mutex);
            uint32_t n = vdp_sundry_mesg_queue.head.count;
            pthread_mutex_unlock(&vdp_sundry_mesg_queue.head.mutex);
            return n == 0;
        },
        timeout);
}

}  // namespace sundry_test
