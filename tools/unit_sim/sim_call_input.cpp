// The call page's buttons until the page exists: the unit (host builds)
// serves a datagram socket at /tmp/call_test_input that takes one command a
// datagram and posts it to its call server as the page would. The same
// input asks the unit for another unit's parameters, as a page would.
#include "sim.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The path both sides must agree on: the unit binds it and each command below sends to it. It is
// used only after going through sim_path, so the name here is not necessarily the one opened on
// the host.
constexpr const char* kSocket = "/tmp/call_test_input";

// Sends text as one datagram to the unit's input and returns true once the kernel has taken it,
// which says nothing of whether the unit understood or acted on it. On failure r holds the reason
// and nothing is logged. When text carries a password the caller must pass shown, the same line
// with the password masked, because an empty shown makes the log repeat text itself.
bool send_input(const std::string& text, std::string& r, const std::string& shown = {})
{
    const std::string path = sim_path(kSocket);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The comparison is >= because the terminating zero has to fit as well: with the 108 bytes
    // Linux gives sun_path, the longest usable path is 107 characters. Longer ones are refused
    // rather than cut, since a cut path would name another socket.
    if (path.size() >= sizeof addr.sun_path) {
        r = "socket path too long";
        return false;
    }
    // The size plus one copies the string's terminating zero along with it, and the check above
    // has made room for that byte.
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A fresh socket for each command keeps no state between commands, so a unit that was
    // restarted is found again by its path at the next one. The socket is never bound to an
    // address, so the unit has nowhere to send a reply; results have to be read from the unit's
    // own output.
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        r = strerror(errno);
        return false;
    }
    // MSG_DONTWAIT makes a full receive queue an immediate error (EAGAIN) instead of blocking the
    // simulator until the unit reads. With no socket at the path, or a stale one nobody holds
    // open, the call fails at once too.
    ssize_t n = sendto(fd, text.data(), text.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Saved before close, which may overwrite errno; the message below would otherwise give the
    // wrong reason.
    int err = errno;
    close(fd);
    // A datagram goes whole or not at all, so in practice this catches the -1 of a failed sendto.
    // The cast keeps the comparison signed, so that -1 is not turned into a huge size.
    if (n != static_cast<ssize_t>(text.size())) {
        r = std::string("the unit's call input is not up (") + strerror(err) + ")";
        return false;
    }
    // Logged only after the send succeeded, so a line in the log means the datagram was handed
    // over.
    sim_log("call", "call page: %s", shown.empty() ? text.c_str() : shown.c_str());
    return true;
}

}  // namespace

// Registers the console commands. Each handler checks its words in a, builds one line of text and
// returns what send_input returns. The checks stand before the send in an && chain or an early
// return, so refused words never reach the unit. A false from a plain count or word check leaves r
// untouched, while send_input writes its reason there.
void sim_call_input_start()
{
    // The console name and the word sent may differ: here the console's call-answer goes out as
    // "answer". The word inside send_input is the one the unit has to recognise, so renaming a
    // command for the console must leave that word alone.
    sim_command("call-answer", "call-answer", "the call page's answer (local answer to the call server)",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("answer", r); });
    sim_command("call-hang-up", "call-hang-up", "the call page's hang-up (local hang-up)",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("hang-up", r); });
    sim_command("call-unlock", "call-unlock [1|2]", "the call page's unlock of lock 1 (default) or lock 2",
                [](const std::vector<std::string>& a, std::string& r) {
                    // No word at all is allowed and means lock 1. The size test comes before a[0]
                    // is read, so an empty list is never indexed.
                    if (a.size() > 1 || (a.size() == 1 && a[0] != "1" && a[0] != "2")) return false;
                    // The default is spelled out, so the unit gets a lock number in either case:
                    // no argument sends "unlock 1", and the argument 2 sends "unlock 2".
                    return send_input(a.empty() ? "unlock 1" : "unlock " + a[0], r);
                });
    sim_command("call-take-back", "call-take-back", "the divert page takes a diverted call back to the unit (message 19)",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("take-back", r); });
    // The SIP tools pages: the test divert, its end, the statistics and the SIP log list.
    sim_command("call-divert-test", "call-divert-test [retry 10..20 [video quality 0..3]]",
                "the SIP test page places a test divert (invite 13) with its retry time and video quality",
                [](const std::vector<std::string>& a, std::string& r) {
                    // Refused before anything is parsed, so the code below only has to deal with
                    // zero, one or two words.
                    if (a.size() > 2) return false;
                    long retry = 0, quality = 0;
                    std::string t = "divert-test";
                    if (!a.empty()) {
                        // The retry time is the first word and the quality the second, so a
                        // quality can only be given together with a retry time. With no words the
                        // bare "divert-test" is sent and no number is made up here.
                        if (!sim_arg_int(a, 0, 10, 20, "retry time", retry, r)) return false;
                        t += " " + std::to_string(retry);
                    }
                    if (a.size() == 2) {
                        if (!sim_arg_int(a, 1, 0, 3, "video quality", quality, r)) return false;
                        // The parsed numbers are written out again instead of copying the words
                        // typed. For example, the words 15 and 2 give "divert-test 15 2", and 15
                        // alone gives "divert-test 15".
                        t += " " + std::to_string(quality);
                    }
                    return send_input(t, r);
                });
    sim_command("call-test-stop", "call-test-stop", "the SIP test page ends its test divert (message 9, call type 13)",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("test-stop", r); });
    sim_command("divert-stat", "divert-stat", "the unit prints its divert statistics, as the SIP statistics page shows them",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("divert-stat", r); });
    sim_command("divert-stat-clear", "divert-stat-clear", "the SIP tools page clears the divert statistics",
                [](const std::vector<std::string>& a, std::string& r) {
                    return a.empty() && send_input("divert-stat-clear", r);
                });
    sim_command("divert-log", "divert-log", "the unit prints the SIP log list, newest first, as the SIP log page shows it",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("divert-log", r); });
    // The unit's word for this is just "load"; the longer name exists only on the console.
    sim_command("unit-load", "unit-load",
                "the unit prints its timers in use and its queues with the messages they hold (\"unit load: ...\")",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("load", r); });
    // The SD-card and production-test pages' firmware installs (outcome in the unit's output).
    sim_command("fw-sd", "fw-sd", "the SD-card page installs the first package in /mnt/sdcard/Kw208_FwUpdate",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("fw-sd", r); });
    sim_command("fw-sd-install", "fw-sd-install nand|sd NAME",
                "the upgrade page installs /mnt/sdcard/Kw208_FwUpdate/NAME, unpacked on NAND or on the card",
                [](const std::vector<std::string>& a, std::string& r) {
                    // The first word must be exactly nand or sd, and the size test ahead of it
                    // guarantees that both words exist before they are read. NAME is added as
                    // typed, so the unit receives for instance "fw-sd-install sd NAME".
                    return a.size() == 2 && (a[0] == "nand" || a[0] == "sd") &&
                           send_input("fw-sd-install " + a[0] + " " + a[1], r);
                });
    sim_command("fw-remote-start", "fw-remote-start IP",
                "the upgrade page sends the remote upgrade's start (0x9001) to the unit at IP",
                [](const std::vector<std::string>& a, std::string& r) {
                    return a.size() == 1 && send_input("fw-remote-start " + a[0], r);
                });
    sim_command("fw-production", "fw-production",
                "the production-test page installs /mnt/sdcard/KW208_ProductionTest",
                [](const std::vector<std::string>& a, std::string& r) {
                    return a.empty() && send_input("fw-production", r);
                });
    // The about page's link check and the multiple linking's report (outcome in the unit's output).
    sim_command("link-check", "link-check <ip> [sub-address]",
                "the unit asks the unit at <ip> whether it (or its sub-address) is linked (0x2001)",
                [](const std::vector<std::string>& a, std::string& r) {
                    // The parentheses around the conditional are needed because + binds tighter
                    // than ?:. With one word an empty string is added, so the line ends after the
                    // address without a trailing space.
                    return (a.size() == 1 || a.size() == 2) &&
                           send_input("link-check " + a[0] + (a.size() == 2 ? " " + a[1] : ""), r);
                });
    sim_command("link-report", "link-report <count> <hex>",
                "the unit reports <count> linking entries of 3 bytes (0x2003) to the peer that last started a "
                "multiple linking",
                [](const std::vector<std::string>& a, std::string& r) {
                    // Only the number of words is checked here. The count and the hex digits go on
                    // as typed, and nothing on this side compares one with the other.
                    return a.size() == 2 && send_input("link-report " + a[0] + " " + a[1], r);
                });
    sim_command("sntp", "sntp <server ipv4> <zone>",
                "the internet-time page asks the network-service daemon for the time of <server> (zone hours east "
                "of UTC) and sets the clock from it",
                [](const std::vector<std::string>& a, std::string& r) {
                    // The zone is passed on as text without a range check, so a sign typed in
                    // front of the hours reaches the unit unchanged.
                    return a.size() == 2 && send_input("sntp " + a[0] + " " + a[1], r);
                });
    sim_command("wifi-scan", "wifi-scan", "the Wi-Fi page scans wlan0 and prints the networks found",
                [](const std::vector<std::string>& a, std::string& r) {
                    return a.empty() && send_input("wifi-scan", r);
                });
    // The Wi-Fi pages' requests (the unit's Wi-Fi task); a password is
    // shown as its length in the echo and the log.
    for (const char* name : {"wifi-open", "wifi-close", "wifi-disconnect", "wifi-search", "wifi-reconnect",
                             "wifi-restore", "wifi-state"}) {
        // A std::string is needed for the concatenation and substr below. The handler captures it
        // by value, so each command keeps its own name after the loop has moved on.
        const std::string n = name;
        // substr(5) drops the "wifi-" in front, so "wifi-open" is described as "open". A name
        // added to this list must begin with those five characters or its help text comes out cut
        // wrongly. The datagram carries the full name.
        sim_command(n, n, "the Wi-Fi page: " + n.substr(5) + (n == "wifi-state" ? " (the unit prints its Wi-Fi record)" : ""),
                    [n](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input(n, r); });
    }
    for (const char* name : {"wifi-connect", "wifi-save", "wifi-forget"}) {
        // These three requests share one handler shape because they take the same words: a network
        // and an optional password. As in the loop above, the copy belongs to the handler.
        const std::string n = name;
        sim_command(n, n + " SSID|hex:.. [PWD]",
                    "the Wi-Fi page: " + n.substr(5) + " a network (the password shown as its length)",
                    [n](const std::vector<std::string>& a, std::string& r) {
                        if (a.empty() || a.size() > 2) return false;
                        // Two versions of the line are built side by side: text goes to the unit,
                        // shown goes to the log. Up to the network name they are equal, so shown
                        // is a copy at this point and they part only when a password follows.
                        std::string text = n + " " + a[0];
                        std::string shown = text;
                        if (a.size() == 2) {
                            text += " " + a[1];
                            // The length is counted in bytes. An eight-letter password on network
                            // home gives "wifi-connect home <8 chars>" in the log, while the unit
                            // gets the password itself.
                            shown += " <" + std::to_string(a[1].size()) + " chars>";
                        }
                        return send_input(text, r, shown);
                    });
        // The 1 is the zero-based place of the password among the arguments, a[1] in the handler
        // above. If the order of the words changes, this number has to change with it, as the
        // masking in shown covers only the log line written by send_input.
        sim_command_secret(n, 1);
    }
    sim_command("io-remote-read", "io-remote-read <ip> <index>",
                "the unit reads parameter <index> of the unit at <ip> over UDP (outcome in the unit's output)",
                [](const std::vector<std::string>& a, std::string& r) {
                    // Address and index are joined as typed; the index is not parsed on this side.
                    return a.size() == 2 && send_input("io-remote-read " + a[0] + " " + a[1], r);
                });
    sim_command("io-remote-write", "io-remote-write <ip> <index> <hex>",
                "the unit writes parameter <index> of the unit at <ip> over UDP, value bytes as sent",
                [](const std::vector<std::string>& a, std::string& r) {
                    // The value has to come as a single word, because exactly three words are
                    // accepted; hex digits with spaces between them would raise the count and be
                    // refused.
                    return a.size() == 3 && send_input("io-remote-write " + a[0] + " " + a[1] + " " + a[2], r);
                });
    // Talk audio with another unit, as the call legs start and stop it.
    sim_command("talk-on", "talk-on <ipv4> [local port] [remote port]",
                "the unit starts talk audio with the unit at <ipv4> (ports 25003 by default; remote port 0 sends nothing)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty() || a.size() > 3) return false;
                    // The address is taken as it stands and the loop below adds whichever ports
                    // were given, local first. A remote port therefore needs a local port before
                    // it, and a port left out is simply absent from the line.
                    std::string t = "talk-on " + a[0];
                    for (size_t i = 1; i < a.size(); i++) {
                        long port = 0;
                        // Zero is within the range on purpose, since a remote port of 0 has a
                        // meaning of its own. One bad port makes the handler return before
                        // anything is sent.
                        if (!sim_arg_int(a, i, 0, 65535, "port", port, r)) return false;
                        t += " " + std::to_string(port);
                    }
                    return send_input(t, r);
                });
    // The unit-to-unit video link (started on first use; nothing in the unit starts it).
    sim_command("video-link", "video-link client|server <ipv4> [auto]",
                "the unit asks the unit at <ipv4> for the video link, this unit running the external video program "
                "as client (watching) or server, with automatic talk when auto (result, link state and mode in the "
                "unit's output)",
                [](const std::vector<std::string>& a, std::string& r) {
                    // The count is tested first, so a[0] exists when it is compared, and a[2] is
                    // looked at only when there are three words. A third word other than auto is
                    // refused rather than ignored.
                    if (a.size() < 2 || a.size() > 3 || (a[0] != "client" && a[0] != "server") ||
                        (a.size() == 3 && a[2] != "auto"))
                        return false;
                    std::string t = "video-link " + a[0] + " " + a[1];
                    if (a.size() == 3) t += " auto";
                    return send_input(t, r);
                });
    sim_command("video-unlink", "video-unlink client|server <ipv4>",
                "the unit closes its side of the video link with the unit at <ipv4> and asks it to close its own",
                [](const std::vector<std::string>& a, std::string& r) {
                    // Takes the same role words as video-link but no third word, so an auto left
                    // over from the other command is refused.
                    if (a.size() != 2 || (a[0] != "client" && a[0] != "server")) return false;
                    return send_input("video-unlink " + a[0] + " " + a[1], r);
                });
    sim_command("talk-off", "talk-off", "the unit ends talk audio",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("talk-off", r); });
    // Another unit's camera, as the monitor task turns the video service on and off
    // (the unit's input takes "watch" and "unwatch"; the console's watch is the event stream's).
    sim_command("video-watch", "video-watch <ipv4> <source id> [lease]",
                "the unit watches the camera of the unit at <ipv4> (video subscription, lease 150 s by default; "
                "outcome in the unit's output)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() < 2 || a.size() > 3) return false;
                    // The lease starts at its default and is overwritten only when a third word is
                    // present, so the line sent always has both numbers: source 5 without a lease
                    // ends in "5 150".
                    long id = 0, lease = 150;
                    // The upper bound is the largest signed 32-bit value, which a long holds even
                    // where long is 32 bits wide. The lease below has the same bound but starts at
                    // 1, so a lease of 0 is refused.
                    if (!sim_arg_int(a, 1, 0, 0x7FFFFFFF, "source id", id, r)) return false;
                    if (a.size() == 3 && !sim_arg_int(a, 2, 1, 0x7FFFFFFF, "lease", lease, r)) return false;
                    // The word sent is "watch", not the console's name for the command.
                    return send_input("watch " + a[0] + " " + std::to_string(id) + " " + std::to_string(lease), r);
                });
    sim_command("video-unwatch", "video-unwatch", "the unit stops watching another unit's camera",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("unwatch", r); });
    // The master and slave pages' registration functions (outcome in the unit's output).
    auto words = [](const std::vector<std::string>& a) {
        // Each word gets a space in front, so callers append the result directly to the command
        // name without a separator: the words 3 and 7 become " 3 7", and an empty list gives an
        // empty string. Handlers capture this helper by value because it is a local that ends with
        // the function.
        std::string t;
        for (const auto& w : a) t += " " + w;
        return t;
    };
    sim_command("reg-add-slave", "reg-add-slave <serial> <node> <ip>",
                "the master page registers an indoor unit (12-character serial)",
                [words](const std::vector<std::string>& a, std::string& r) {
                    // Only the number of words is checked; the twelve-character length named in
                    // the help is not enforced at this point.
                    return a.size() == 3 && send_input("reg-add-slave" + words(a), r);
                });
    sim_command("reg-add-phone", "reg-add-phone <ip>", "the master page registers a smartphone at <ip>",
                [words](const std::vector<std::string>& a, std::string& r) {
                    return a.size() == 1 && send_input("reg-add-phone" + words(a), r);
                });
    sim_command("reg-del", "reg-del <serial>|<ip>", "the master page deletes a unit by serial or a phone by address",
                [words](const std::vector<std::string>& a, std::string& r) {
                    // Serial and address travel in the same place with nothing to mark which one
                    // it is, so telling them apart is left to the receiver.
                    return a.size() == 1 && send_input("reg-del" + words(a), r);
                });
    sim_command("reg-clear", "reg-clear", "the master page deletes every registered unit and phone",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("reg-clear", r); });
    sim_command("reg-list", "reg-list", "the unit prints its registration list (and on a slave its master)",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("reg-list", r); });
    // The calls the home page and page 3 place (outcome in the unit's output).
    sim_command("call-intercom", "call-intercom <room>",
                "the unit calls room 1..32 (intercom on the bus; an IP slave calls it through its master)",
                [words](const std::vector<std::string>& a, std::string& r) {
                    // The room goes on as typed; the range in the help text is not tested here.
                    return a.size() == 1 && send_input("call-intercom" + words(a), r);
                });
    sim_command("call-guard", "call-guard", "the unit calls the guard unit (as call-intercom)",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("call-guard", r); });
    sim_command("call-inner", "call-inner", "the unit calls the other units of its room (inner call)",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("call-inner", r); });
    sim_command("call-ip", "call-ip <ipv4> [class number]",
                "the unit calls an IP unit (class 30, number 0 by default), as a record page redials",
                [words](const std::vector<std::string>& a, std::string& r) {
                    // Class and number are accepted only as a pair: one word or three pass, two
                    // are refused, because a class alone would leave the number open.
                    return (a.size() == 1 || a.size() == 3) && send_input("call-ip" + words(a), r);
                });
    // A page and an event as another task would open and post them.
    sim_command("page-open", "page-open <page> [sub-layout]", "the unit opens a page (pushed), with no event behind it",
                [words](const std::vector<std::string>& a, std::string& r) {
                    // Holds each parsed value only for its range check and is then overwritten;
                    // the words sent are the ones typed.
                    long v = 0;
                    // The range check runs before the count check. The page must be 1 to 69, while
                    // anything after it may also be 0. With no words the loop does nothing and the
                    // count test below refuses the command.
                    for (size_t i = 0; i < a.size(); i++)
                        if (!sim_arg_int(a, i, i == 0 ? 1 : 0, 69, i == 0 ? "page" : "sub-layout", v, r)) return false;
                    return (a.size() == 1 || a.size() == 2) && send_input("page-open" + words(a), r);
                });
    sim_command("inform", "inform <code> [hex byte]...",
                "an event code (0..255) with its data (at most 90 bytes) posted to the unit's screen",
                [](const std::vector<std::string>& a, std::string& r) {
                    long code = 0;
                    std::vector<uint8_t> data;
                    // The order matters: the code must exist before it is parsed, and the hex
                    // words from a[1] on are decoded into data before their number is compared
                    // with the limit. Having no hex words leaves data empty, which is a valid
                    // event without data.
                    if (a.empty() || !sim_arg_int(a, 0, 0, 255, "code", code, r) || !sim_parse_hex(a, 1, data) ||
                        data.size() > 90)
                        return false;
                    // The separating space is added only when data follows, so a code on its own
                    // has no trailing space.
                    std::string t = "inform " + std::to_string(code) + (data.empty() ? "" : " ");
                    for (uint8_t b : data) {
                        char h[4];
                        // Two hex digits and the terminating zero take three of the four bytes.
                        // The bytes are joined without spaces into one word however they were
                        // typed: code 77 with bytes 10 and 255 is sent as "inform 77 0aff".
                        snprintf(h, sizeof h, "%02x", b);
                        t += h;
                    }
                    return send_input(t, r);
                });
    // The monitor page's buttons (outcome in the unit's output).
    sim_command("monitor-start", "monitor-start <address>",
                "the monitor list starts watching a source (door stations 52..55, the bus camera 29, ...)",
                [words](const std::vector<std::string>& a, std::string& r) {
                    long v = 0;
                    // The && chain does the work in order: count, range, then the send. v is
                    // wanted only for the range check, and the address is sent as typed.
                    return a.size() == 1 && sim_arg_int(a, 0, 0, 65535, "address", v, r) &&
                           send_input("monitor-start" + words(a), r);
                });
    sim_command("monitor-next", "monitor-next <address>", "the monitor page switches to another source",
                [words](const std::vector<std::string>& a, std::string& r) {
                    long v = 0;
                    return a.size() == 1 && sim_arg_int(a, 0, 0, 65535, "address", v, r) &&
                           send_input("monitor-next" + words(a), r);
                });
    sim_command("monitor-stop", "monitor-stop", "the monitor page's stop button",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("monitor-stop", r); });
    sim_command("monitor-talk", "monitor-talk", "the monitor page's talk button (talk on, or the stop while talking)",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("monitor-talk", r); });
    sim_command("monitor-unlock", "monitor-unlock [1|2]", "the monitor page's unlock of lock 1 (default) or lock 2",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() > 1 || (a.size() == 1 && a[0] != "1" && a[0] != "2")) return false;
                    // Unlike call-unlock, a missing lock number is not filled in here: the bare
                    // "monitor-unlock" goes out and the choice of lock 1 rests with the unit.
                    return send_input(a.empty() ? "monitor-unlock" : "monitor-unlock " + a[0], r);
                });
    sim_command("monitor-leave", "monitor-leave", "the user leaves the monitor page (back one page); the monitor goes on",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("monitor-leave", r); });
    // The upgrade pages' download through the download-interface task until the pages exist
    // (outcome in the unit's output and its informs 77 to 80).
    sim_command("fw-download", "fw-download <server ipv4> <code> [kind 0|1 [folder]]",
                "the unit has download_client fetch the package (kind 0) or its description (kind 1) of the code "
                "from the file server, into the SD card's /mnt/sdcard/qeldownload (else /mnt/nand1-2/download)",
                [words](const std::vector<std::string>& a, std::string& r) {
                    long kind = 0;
                    if (a.size() < 2 || a.size() > 4) return false;
                    // The kind is parsed only to refuse values other than 0 and 1. The folder is
                    // the fourth word, so it can be given only after an explicit kind, and it is
                    // passed on without a check.
                    if (a.size() >= 3 && !sim_arg_int(a, 2, 0, 1, "kind", kind, r)) return false;
                    return send_input("fw-download" + words(a), r);
                });
    sim_command("fw-download-cancel", "fw-download-cancel", "the upgrade page cancels the download",
                [](const std::vector<std::string>& a, std::string& r) {
                    return a.empty() && send_input("fw-download-cancel", r);
                });
    // The SIP configuration page's exchanges with the account server; the
    // passwords show only as their lengths.
    sim_command("account", "account <command 1..6> <host> <account> [password [new password]]",
                "the unit makes one exchange with the account server at <host> (port 8848) and prints its result",
                [](const std::vector<std::string>& a, std::string& r) {
                    long command = 0;
                    // The count is tested before the command number is parsed. Three words are the
                    // minimum, which leaves both passwords optional, and a new password can only
                    // follow the current one.
                    if (a.size() < 3 || a.size() > 5 || !sim_arg_int(a, 0, 1, 6, "command", command, r)) return false;
                    std::string text = "account", shown = "account";
                    for (size_t i = 0; i < a.size(); i++) {
                        text += " " + a[i];
                        // Places 3 and 4 hold the passwords, so from i = 3 on shown gets a length
                        // where text gets the word. A six-character password appears as "<6
                        // chars>", while command, host and account stay readable.
                        shown += " " + (i >= 3 ? "<" + std::to_string(a[i].size()) + " chars>" : a[i]);
                    }
                    return send_input(text, r, shown);
                });
    // Place 3 is the first password, the same boundary as i >= 3 in the handler; the two have to
    // be kept in step.
    sim_command_secret("account", 3);
    // The IP camera pages' ONVIF exchanges one at a time (outcome in the
    // unit's output); the password shows only as its length.
    sim_command("onvif-discover", "onvif-discover",
                "the unit searches the LAN for ONVIF cameras (2 s) and prints the devices found",
                [](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input("onvif-discover", r); });
    sim_command("onvif-name", "onvif-name <ipv4>", "the unit asks the camera at that address for its name",
                [](const std::vector<std::string>& a, std::string& r) {
                    return a.size() == 1 && send_input("onvif-name " + a[0], r);
                });
    sim_command("onvif-check", "onvif-check <device url> <name>",
                "the unit checks that the saved camera of that name still answers at its device URL",
                [words](const std::vector<std::string>& a, std::string& r) {
                    // At least two words rather than exactly two, because a camera's name may
                    // contain spaces: all words after the URL are joined again with single spaces
                    // and so form the name.
                    return a.size() >= 2 && send_input("onvif-check" + words(a), r);
                });
    sim_command("onvif-login", "onvif-login <device url> <user> <password> <channel>",
                "the unit logs in to the camera and prints the channel, size and RTSP address of that profile",
                [](const std::vector<std::string>& a, std::string& r) {
                    long channel = 0;
                    // Exactly four words are required, so a user or password cannot be left out.
                    // The channel is parsed for its range of 0 to 99 only; the word itself is what
                    // gets sent.
                    if (a.size() != 4 || !sim_arg_int(a, 3, 0, 99, "channel", channel, r)) return false;
                    // The masked line is put together separately from the real one in the same
                    // order, so a change to the words sent below has to be made here as well.
                    const std::string shown = "onvif-login " + a[0] + " " + a[1] + " <" +
                                              std::to_string(a[2].size()) + " chars> " + a[3];
                    return send_input("onvif-login " + a[0] + " " + a[1] + " " + a[2] + " " + a[3], r, shown);
                });
    // Place 2 is the password, a[2] in the handler; the channel comes after it.
    sim_command_secret("onvif-login", 2);
    // The playback page's buttons until the page exists (outcome in the unit's output).
    sim_command("playback", "playback <clip>", "the unit plays a clip of its SD card back (a plain file name)",
                [](const std::vector<std::string>& a, std::string& r) {
                    // An empty name and names over 99 bytes are refused before sending. Whether
                    // the clip exists is not looked at on this side.
                    return a.size() == 1 && !a[0].empty() && a[0].size() <= 99 && send_input("playback " + a[0], r);
                });
    // Here the handler captures the bare pointer, which stays valid after the loop because it
    // points to a string literal. The console name and the word sent are the same for all three.
    for (const char* c : {"playback-pause", "playback-continue", "playback-stop"})
        sim_command(c, c, "the playback page's pause, continue or stop",
                    [c](const std::vector<std::string>& a, std::string& r) { return a.empty() && send_input(c, r); });
    // The keypad page's text until the keypad exists (page 19 then shows).
    sim_command("keypad", "keypad <text>", "the text typed and confirmed on the keypad page (at most 20 characters)",
                [](const std::vector<std::string>& a, std::string& r) {
                    // The limit counts bytes, not letters, so a character that takes two bytes in
                    // UTF-8 uses up two of the 20.
                    return a.size() == 1 && a[0].size() <= 20 && send_input("keypad " + a[0], r);
                });
}
