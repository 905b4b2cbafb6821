// SIP divert: door calls diverted to the user's SIP account through the SIP
// agent (the Transfer, TransferTest and TransferWithLocal rows of the IP
// caller leg), one business-log line per divert event, the divert
// statistics rebuilt from those lines at start, the SIP request delays and
// the list of divert lines the SIP log page shows.
//
// What callers may rely on:
// - Every divert event is one record "T%04d^<event>" handed to the business
//   log (API_add_log_item, code 200, tag "S_Tran"); the log task writes it as
//   "NNNN yymmdd_hh:mm:ss S_Tran T0001^Target_Ring" (the event's blanks as
//   underscores), which is the layout both readers below take apart.
// - Each divert ends with exactly one final line "T%04d^Result:T%d,Call(S|F,
//   <re-invites>)[,Talk(S|F,<re-answers>)]"; the statistics count the
//   Result lines, so a restart finds the counts it had.
// - The counters and the divert's own values are atomics: the leg's thread
//   and the SIP agent link's thread both change them.
// - The readers bound every offset by the line's length: a short or cut line
//   is skipped (statistics) or gives -1 (Get_One_SipLog).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int DIVERT_LOG_CODE = 200;
constexpr const char* DIVERT_LOG_TAG = "S_Tran";
constexpr int DIVERT_INDEX_MAX = 9999;      // the running number after it is 0
constexpr int SIP_DELAY_SLOTS = 10;
// What Get_One_SipLog gives: "MM/DD hh:mm:ss " and the event.
constexpr int SIP_LOG_TEXT_MAX = 128;

// The running number of the current divert (0 to 9999).
extern std::atomic<int32_t> divert_log_index;

// One divert event: "T%04d^" with the running number, then the formatted
// event, to the business log.
void Divert_Log_Item(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The divert's final line (once per divert; later calls write nothing).
void disp_divert_final();
// The SIP agent reported the diverted call answered while talking: the first
// time in a divert the video counts as connected (nothing outside a divert).
void Set_Divert_Video_Flag();

// ---- statistics ----

// Clears the counters and rebuilds them from the business log's divert
// lines (run by the IP caller's thread at start). The running number goes on
// from the last divert the log holds.
void Divert_Stat_Init();
// Clears the counters and the delays; the SIP log list starts after the
// "StatClear" line written now.
void Divert_Stat_Clear();
// Diverts started, rung on the SIP side, answered there, with video.
int Get_Divert_TotalNum();
int Get_Divert_SuccNum();
int Get_Divert_HookNum();
int Get_Divert_VideoConnectNum();
// Rung without a re-invite, video without a re-answer.
int Get_Divert_OnceSuccNum();
int Get_Divert_OnceVideoConnectNum();
// Rung / total, rung without a re-invite / total, video / answered, video
// without a re-answer / answered; each x 100, 0 when its divisor is 0.
// While the SIP automatic test runs, the counts since the test's start.
float Get_Divert_SuccPercent();
float Get_Divert_OnceSuccPercent();
float Get_Divert_VideoConnectPercent();
float Get_Divert_OnceVideoConnectPercent();

// ---- SIP request delays ----

// The ten slots emptied.
void sip_delay_stat_init();
// A SIP request leaves now: the next slot waits for its response.
void start_one_sip_req();
// The SIP agent reported a SIP response: the first one after a request
// stores its delay.
void recv_one_sip_rsp();
// The average delay of the slots that hold one, in seconds; -1 when none.
float get_sip_delay_stat();

// ---- the SIP log list ----

// Indexes the divert lines of the business log after the last statistics
// clear ("StatClear" lines left out). The count.
int Create_SipLog_Index_Tb();
void free_SipLog_Index_Tb();
int Get_SipLog_Num();
// Line index of the list, newest first, as "MM/DD hh:mm:ss <event>" (the
// underscores blanks again) into text (size bytes, cut to fit). 0, or -1
// when there is no list, the index is out of range, or the line is missing,
// no divert line, or too short to hold its fields.
int Get_One_SipLog(int index, char* text, size_t size);
