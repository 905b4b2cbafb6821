// Board input: the board control device and the thread that posts its events to the screen.
#include "base/mcu/hal_input.h"

#include "base/mcu/mcu_uart.h"
#include "platform/board_dev.h"
#include "platform/plat_sched.h"
#include "platform/plat_time.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

// Stays -1 until GlobalResourceInit opens the device, which must happen before the input thread
// starts reading.
int hal_fd = -1;
pthread_t task_Hal;

// Needs HAL_EVENT_SIZE readable bytes. The low byte of a coordinate comes first: 0x2C, 0x01 gives
// x = 300.
Hal_Event hal_event_decode(const uint8_t* b)
{
    Hal_Event e;
    e.kind = b[0];
    e.data = b[1];
    e.status = b[2];
    e.unused = b[3];
    e.x = static_cast<uint16_t>(b[4] | b[5] << 8);
    e.y = static_cast<uint16_t>(b[6] | b[7] << 8);
    return e;
}

// Written byte by byte, so the layout does not depend on the processor's byte order or on struct
// padding.
void hal_event_encode(const Hal_Event& e, uint8_t* b)
{
    b[0] = e.kind;
    b[1] = e.data;
    b[2] = e.status;
    b[3] = e.unused;
    b[4] = static_cast<uint8_t>(e.x);
    b[5] = static_cast<uint8_t>(e.x >> 8);
    b[6] = static_cast<uint8_t>(e.y);
    b[7] = static_cast<uint8_t>(e.y >> 8);
}

namespace {

void put_u32le(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void hal_input_msg_build(uint8_t target, const Hal_Event& event, bool stamp, uint8_t* out)
{
    // Clearing first leaves both time fields zero when no stamp is asked for. The caller provides
    // all HAL_INPUT_MSG_SIZE bytes.
    memset(out, 0, HAL_INPUT_MSG_SIZE);
    out[0] = target;
    out[1] = 1;
    out[2] = 1;
    out[3] = 0;
    if (stamp) {
        struct timeval tv;
        plat_gettimeofday(&tv);
        put_u32le(out + 4, static_cast<uint32_t>(tv.tv_sec));
        put_u32le(out + 8, static_cast<uint32_t>(tv.tv_usec));
    }
    hal_event_encode(event, out + 12);
}

void hal_input_process_event(const uint8_t* bytes, int length)
{
    if (length != HAL_EVENT_SIZE) return;  // only whole events are posted
    Hal_Event ev = hal_event_decode(bytes);
    switch (ev.kind) {
    case HAL_KIND_TOUCH_KEY:
        // The else matters: with two separate tests, status 0 would become 1 and then 4. Other
        // values pass unchanged.
        if (ev.status == 0) ev.status = 1;
        else if (ev.status == 1) ev.status = 4;
        printf(" Touchkey: keyData=%d,keyStatus=%d\n", ev.data, ev.status);
        break;
    case HAL_KIND_TOUCH_SCREEN:
        printf(" TouchScr: keyStatus=%d,tp.x=%d,tp.y=%d\n", ev.status, ev.x, ev.y);
        break;
    case HAL_KIND_DIP:
        // The low five bits of the data move to bits 2 to 6 and bit 7 is set: data 1 gives 0x84,
        // data 3 gives 0x8C.
        myAddr = static_cast<uint8_t>(0x80 | ((ev.data * 4) & 0x7f));
        break;
    default:
        printf(" otherkey: keyData=%d,keyStatus=%d\n", ev.data, ev.status);
        break;
    }
    fflush(stdout);
    uint8_t msg[HAL_INPUT_MSG_SIZE];
    hal_input_msg_build(10, ev, true, msg);
    if (mcu_hooks.input_to_screen != nullptr) mcu_hooks.input_to_screen(msg, HAL_INPUT_MSG_SIZE);
    // Comes after the address update, because the report is built from myAddr, and after the
    // screen message, because the report sleeps 200 ms between its two packets.
    if (ev.kind == HAL_KIND_DIP) Dip_Report_Stm8();
}

namespace {

// Waits, announces the start to the MCU, runs the clock hook and posts the start-up event before
// its first read, so device events are not handled during the first five seconds.
void* qel_TaskProcessEvent_Hal(void*)
{
    plat_sched_event_thread();
    plat_sleep_ms(5000);
    if (mcu_hooks.led_control != nullptr) mcu_hooks.led_control(2, 0, 0);
    const uint8_t up[1] = {1};
    api_uart_send_pack(17, up, 1);
    plat_sleep_ms(50);
    api_uart_send_pack(17, up, 1);
    if (mcu_hooks.clock_init != nullptr) mcu_hooks.clock_init();
    Hal_Event start{HAL_KIND_STARTUP, 1, 0, 0, 0, 0};
    uint8_t msg[HAL_INPUT_MSG_SIZE];
    // The start-up event goes out unstamped, with both time fields 0.
    hal_input_msg_build(10, start, false, msg);
    if (mcu_hooks.input_to_screen != nullptr) mcu_hooks.input_to_screen(msg, HAL_INPUT_MSG_SIZE);
    for (;;) {
        uint8_t ev[HAL_EVENT_SIZE];
        ssize_t n = plat_dev_read(hal_fd, ev, sizeof ev);
        if (n < 0) {
            // A lost device must not spin the thread.
            plat_sleep_ms(1000);
            continue;
        }
        if (n == 0) {
            // A read that returns nothing may return at once again, so this pause keeps the loop
            // from spinning as well.
            plat_sleep_ms(1000);
            continue;
        }
        hal_input_process_event(ev, static_cast<int>(n));
    }
    return nullptr;
}

}  // namespace

int GlobalResourceInit()
{
    hal_fd = plat_dev_open("/dev/touch_key", O_RDWR);
    if (hal_fd < 0) {
        printf("error open\n");
        fflush(stdout);
        exit(-1);
    }
    return hal_fd;
}

// Call GlobalResourceInit first: the new thread reads from hal_fd and does not open it.
int qel_TaskInit_Hal()
{
    if (pthread_create(&task_Hal, nullptr, qel_TaskProcessEvent_Hal, nullptr) != 0) {
        printf("Create pthread error! ");
        fflush(stdout);
        exit(1);
    }
    return 0;
}

// Does not return. The calling thread waits for the input thread to end and then repeats the join
// result every two seconds.
void qel_Task_Hal_Join()
{
    void* result = nullptr;
    int r = pthread_join(task_Hal, &result);
    for (;;) {
        printf("pthread_join_task_hal return reval=%d,repra=%d\n", r,
               static_cast<int>(reinterpret_cast<intptr_t>(result)));
        fflush(stdout);
        plat_sleep_ms(2000);
    }
}
