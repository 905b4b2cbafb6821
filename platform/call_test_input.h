// Host builds only: the call page's buttons from the simulator's console
// until the call pages exist. A datagram socket "/tmp/call_test_input"
// takes one command a datagram: "answer", "hang-up", "unlock" or
// "unlock 1", "unlock 2". Each is handed to the handler the program gave
// (indoor_app posts it to the call server as the page would). Not part of
// the board build.
#pragma once

constexpr const char* CALL_TEST_INPUT_SOCKET = "/tmp/call_test_input";

enum Call_Test_Button { CALL_TEST_ANSWER, CALL_TEST_HANG_UP, CALL_TEST_UNLOCK_1, CALL_TEST_UNLOCK_2 };

using Call_Test_Handler = void (*)(Call_Test_Button button);

// Serves the socket in a thread of its own, handing each command to
// handler. 0, or -1 when it cannot be opened (the unit runs on without it).
int init_call_test_input(Call_Test_Handler handler);

// The button of one command, -1 for any other text.
int call_test_input_button(const char* text, int length);
