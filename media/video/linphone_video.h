// The external video program between units (the unit-to-unit SIP video
// link): this unit runs it in client mode (it watches the peer) or server
// mode (it serves its camera) while a link stands; the video service starts
// and stops the link, and the link's receive handler (media/video/linphone_linker.h)
// starts or stops this unit's side when a peer asks.
//
// What callers may rely on:
// - The program runs through the command runner as the argument vector
//   {"/mnt/lumenhall/lumenhall", "-D" | "-C" [, "-a"]}, never through a shell.
// - A start that could not spawn the program, or whose program has already
//   ended when the start's wait is over, leaves the link mode as it was.
// - Stopping sends the SIP agent its close and quit commands (hooks below),
//   waits 100 ms, then closes the pipes and reaps the program.
// - The waits (1.5 s client, 1.2 s server, 100 ms) block the caller.
#pragma once

#include <cstdint>

// The SIP agent's close and quit commands, sent before the program stops
// (call/linphone_if.h, filled in app/hooks.cpp). Either may be null: not sent.
struct Linphone_Video_Hooks {
    int (*agent_close)();
    int (*agent_quit)();
};
extern Linphone_Video_Hooks linphone_video_hooks;

// on 1: a running client stopped, the program started in client mode, 1.5 s
// waited ("linphone client turn on ok!"); on 0: the client stopped, 1.5 s
// waited. 0, or -1 when an on found no running program after its wait.
int onoff_local_linphone_client(int on, int auto_talk);
// The same for server mode, with 1.2-s waits.
int onoff_local_linphone_server(int on, int auto_talk);

// This unit asks the peer (network order) to serve (client_to_call) or to
// watch (server_to_call), and starts its own side once the peer accepts.
// 0, or -1 when the peer does not accept (or this side cannot start).
int api_linphone_client_to_call(uint32_t ip, int auto_talk);
int api_linphone_client_to_close(uint32_t ip);
int api_linphone_server_to_call(uint32_t ip, int auto_talk);
int api_linphone_server_to_close(uint32_t ip);

// The peer asked this unit to watch (client) or to serve (server), or to
// stop doing so. 0, or -1 when refused (the video service refused, or the
// program could not be started).
int api_linphone_client_becalled(uint32_t ip, int auto_talk);
int api_linphone_client_beclosed(uint32_t ip);
int api_linphone_server_becalled(uint32_t ip, int auto_talk);
int api_linphone_server_beclosed(uint32_t ip);
