// Account server link: the short TCP exchanges with the servers that create
// and manage the unit's default SIP accounts (change the divert account's
// password, clear an account's registered locations, restore an account's
// default password, the SIP account store's registration exchanges), and
// the two network helpers other links share: a host-name look-up with a
// time-out and a TCP connect with a time-out.
//
// What callers may rely on:
// - Every call blocks in the calling thread: a look-up at most 3 s, a
//   connect 3 s, an answer 3 s (unit time).
// - Results are the codes documented at each function; nothing is retried.
// - Passwords travel in clear on the wire (the server's format) but never
//   appear in a printed line; records are wiped once used.
#pragma once

#include <cstddef>
#include <cstdint>

// The account server's TCP port.
constexpr int ACCOUNT_SERVER_PORT = 8848;

// The check word's multiplier, shared with the account servers: a setting
// (one line "multiplier=0x<8 hex digits>", mode 0600) installed with the
// unit's factory files. Its factory value is ACCOUNT_CHECK_FACTORY.
constexpr const char* ACCOUNT_SERVER_CFG = "/mnt/nand1-2/account_server.cfg";
constexpr uint32_t ACCOUNT_CHECK_FACTORY = 0x9E3779B1u;

// Commands of remote_account_manage.
enum : int {
    ACCOUNT_CMD_REGISTER = 1,       // registration exchange of the SIP account store
    ACCOUNT_CMD_CREATE = 2,         // not used by the unit
    ACCOUNT_CMD_CHANGE_PSW = 3,     // change the divert account's password
    ACCOUNT_CMD_REGISTER_CHECK = 4, // registration exchange of the SIP account store
    ACCOUNT_CMD_CLEAR_URL = 5,      // clear the account's registered locations
    ACCOUNT_CMD_RESTORE_PSW = 6,    // restore the account's default password
};

// One exchange's request or answer. On the wire (32-bit words little-endian,
// texts NUL-padded) it takes one of three layouts:
//   commands 2, 5, 6 (48 bytes): command, result, account[20], password[16],
//                                check word over the first 44 bytes;
//   command 3 (64 bytes):        command, result, account[20], password[16],
//                                new password[16], check word over 60 bytes;
//   commands 1, 4 (28 bytes):    command, result, account[16], number.
// The result word is 0 in a request and the server's result in an answer.
struct Account_Tcp_Record {
    uint32_t command = 0;
    int32_t result = 0;
    char account[20] = {};       // 16 bytes on the wire for commands 1 and 4
    char password[16] = {};
    char new_password[16] = {};  // command 3 only
    uint32_t number = 0;         // commands 1 and 4 only
    uint32_t check = 0;          // commands 2, 3, 5, 6
};

constexpr size_t ACCOUNT_RECORD_MAX = 64;

// The wire length of a command's record: 28, 48 or 64; 0 for another command.
size_t account_record_length(uint32_t command);
// Writes the record in its command's layout (out: at least
// ACCOUNT_RECORD_MAX bytes); the check word is the one given in the record.
// Its length, or 0 for an unknown command.
size_t account_record_encode(const Account_Tcp_Record& record, uint8_t* out);
// Reads a record of the command's layout from exactly its length of bytes.
// False when the length is not that layout's.
bool account_record_decode(uint32_t command, const uint8_t* bytes, size_t length, Account_Tcp_Record* record);

// The check word: the sum of the bytes, each an unsigned byte, times the
// multiplier (modulo 2^32).
uint32_t calculate_checksum(const uint8_t* bytes, size_t count, uint32_t multiplier);

// The code remote_account_manage returns for a command, given the result of
// connect_send_to_server (exchange) and the answer's bytes (for commands
// 2, 3, 5 and 6 checked against the multiplier): see remote_account_manage.
// *state (may be null) gets the answer's second word, 0 without one.
int account_answer_result(int command, int exchange, const uint8_t* answer, size_t length, uint32_t multiplier,
                          int32_t* state);

// One exchange with the account server at host (a name or a dotted address):
//   command 3: 0 changed; -1 the server found the request's check word
//     wrong; -2 no such account; -3 wrong current password; -4 server
//     database error; -5 server unreachable; -6 answer check word wrong;
//   command 5: 0 or more locations cleared; -1 to -6 as command 3;
//   command 6: 0 password restored; 1 account created; -1 request check
//     word wrong; -2 already the default password; -3 database error;
//     -4 unreachable; -5 answer check word wrong;
//   command 2: the server's result; -5 unreachable; -6 answer check wrong;
//   commands 1 and 4: 0 when the answer's second word is 0, 1 when not,
//     -1 when no answer came; the number sent is the decimal value of
//     password.
// An empty host, a host that does not resolve, or (commands 2, 3, 5, 6) a
// check-word setting that cannot be read gives -1 with nothing sent; a
// command outside 1 to 6 is returned unchanged. Texts are cut to their
// field widths. Prints the exchange line and, for commands 3, 5 and 6, the
// result line.
int remote_account_manage(int command, const char* host, const char* account, const char* password,
                          const char* new_password);

// The result lines of commands 3, 5 and 6 for a result code (codes outside
// the command's list print nothing); host in brackets.
void printf_change_divert_psw_result(int result, const char* host);
void printf_clear_url_result(int result, const char* host);
void printf_restore_default_psw_result(int result, const char* host);

// Resolves a host name (at most 64 characters) or dotted address: 0 with
// the first IPv4 address (host byte order) and its dotted text (text: at
// least 16 bytes); -1 with 127.0.0.1 and the line "parse_remote_server
// error". A name is looked up by a detached worker of its own
// (task_gethostbyname_process), which the caller waits for up to 3 s and
// then abandons; while four abandoned workers still run, a look-up fails at
// once. Safe to call from several threads at once. In the host's own network
// namespace (simulator runs) a name fails as an unknown host without a query.
int parse_remote_server(const char* host, uint32_t* address, char* text);
// The look-up worker's thread body (its argument is the worker's own record).
void* task_gethostbyname_process(void* arg);
// Workers given up and still running (for diagnostics).
int parse_remote_server_abandoned();

// Opens a TCP connection to a dotted IPv4 address within seconds (unit
// time): 0 with the connected socket, left non-blocking, in *socket_out;
// -1 on any failure (the socket closed, *socket_out -1). Lines say how it
// went ("Connect success", "Connect timeout.", "connect error:...").
int connect_with_timeout(const char* address, int port, int seconds, int* socket_out);

// Sends length bytes to address:port over a new connection and, when answer
// is given, reads an answer of exactly *answer_size bytes within 3 s:
// 0 done (*answer_size then holds the length received); 1 the connection
// failed; 2 the send failed; 3 no complete answer came in time; -1 the
// socket could not be made blocking. The connection is closed after.
int connect_send_to_server(const char* address, int port, const uint8_t* data, size_t length, uint8_t* answer,
                           size_t* answer_size);
