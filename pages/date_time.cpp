// Date and time page and the clock store: what of it is built so far, the
// unit's time handed to the MCU, which keeps a clock while the board is off.
#include "pages/date_time.h"

#include "base/mcu/mcu_uart.h"
#include "platform/plat_time.h"

#include <cstdio>

void UpdateLocalTimeToStm8l()
{
    const uint32_t now = static_cast<uint32_t>(plat_time());
    const uint8_t buff[4] = {static_cast<uint8_t>(now), static_cast<uint8_t>(now >> 8),
                             static_cast<uint8_t>(now >> 16), static_cast<uint8_t>(now >> 24)};
    api_uart_send_pack(UART_TYPE_LOCAL_TIME_UPDATE, buff, sizeof buff);
    printf("UpdateLocalTimeToStm8l buff[0] = 0x%x, buff[1] = 0x%x, buff[2] = 0x%x,buff[3] = 0x%x\n", buff[0],
           buff[1], buff[2], buff[3]);
}
