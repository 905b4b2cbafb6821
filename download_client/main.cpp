// download_client: serves "/tmp/otac_if_socket" to indoor_app and fetches
// one file at a time from the file server for it. No arguments; runs until
// it is killed.
#include "download_client/ota_client_service.h"
#include "platform/plat_time.h"
#include "platform/unit_root.h"

#include <csignal>
#include <cstdio>

int main()
{
    plat_root_init();
    // Line-buffered output: the log is read live.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // A server or client that vanishes must not end the program.
    signal(SIGPIPE, SIG_IGN);

    initial_ota_client_interface();
    if (init_comm_service() != 0) {
        printf("cannot serve %s\n", OTAC_IF_SOCKET_PATH);
        return 1;
    }
    plat_sleep_ms(10);
    printf("ota client ofs initial ok........................................\r");
    fflush(stdout);
    for (;;) plat_sleep_ms(1000 * 1000);
}
