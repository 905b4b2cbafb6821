// Serial port and MCU link on /dev/ttyS0.
#pragma once

#include <cstdint>

int Init_vdp_uart();
int api_uart_send_pack(uint8_t type, const uint8_t* payload, int length);
void Dip_Report_Stm8();
