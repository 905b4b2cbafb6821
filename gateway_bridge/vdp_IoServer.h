// Parameter task (id 101): the gateway's 24 numbered parameters in
// /mnt/nand1-2/eeprom.vdr, read and written with inner requests.
#pragma once

// Starts task 101 (first of the tasks at start-up; it keeps running after
// SIGTERM or SIGINT).
int init_vdp_io_server_task();
