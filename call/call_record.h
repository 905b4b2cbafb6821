// Call records.
#pragma once

#include "net/global_addr.h"

#include <cstdint>

// Property bits of a record.
constexpr int32_t CALL_RECORD_MISSED = 0x01;
constexpr int32_t CALL_RECORD_READ = 0x40;
constexpr int32_t CALL_RECORD_DELETED = 0x80;

// One record in memory; texts are zero-terminated.
struct Call_Record {
    int32_t event_type;    // 0 call, 1 recording, 3 header row
    int32_t sub_type;      // 1 incoming, 0 outgoing, 2 recording
    int32_t property;      // CALL_RECORD_* bits
    int32_t target_id;     // partner's device class * 32 + number
    int32_t target_node;   // partner's node id
    char input[10];
    char name[22];
    char time[20];
    char relation[44];     // the clip or photo of the record, or "-"
};

// Loads or recreates the call-record table (run by the parameter server's thread at start).
int api_load_call_record();

// The partner of an IP call link to this unit.
void Register_BeCalled_Info(const Global_Addr* address);
// Time-stamps the record and writes it at the next row of the table; a
// missed call raises the missed-call count. 0, or -1.
int api_register_one_call_record(Call_Record* record);
