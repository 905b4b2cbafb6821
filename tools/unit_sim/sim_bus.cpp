// The wired door bus behind the simulated MCU.
//
// The unit's frames arrive through the MCU's bus sink; the bus answers each
// with the MCU's send result and shows it to the devices at its destination.
// Frames that devices send reach the unit through the MCU (which forwards
// everything on the bus) and the devices they are addressed to.
#include "sim_bus.h"

#include "sim.h"
#include "sim_mcu.h"

#include <array>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>

namespace {

// Keeps a table of simulated devices and carries frames between them and the unit. A frame from
// the unit enters at on_unit_frame, which records it, schedules the MCU's send result and shows it
// to the devices; a device's frame leaves through device_send, which records it, gives it to the
// MCU and shows it to the other devices. Reactions are sent later from timers that look the device
// up by name again, because it may have been removed. The console commands work on the same two
// globals, bus and video_on. Three frame formats share one decoder, and their encoders must stay
// in step with it.
constexpr uint8_t kAddrAll = 0x38;
// Built as 0x80 | room << 2 | sub-unit, so this is room 1, sub-unit 0. It holds until the unit's
// own frames or the DIP switch say otherwise.
constexpr uint16_t kUnitDefault = 0x84;
// Limits the bus record and, separately, each device's list of received frames. bus-count and
// bus-frames see only what is still kept.
constexpr size_t kRecordMax = 4096;

struct Cmd_Name {
    uint8_t cmd;
    const char* name;
};
// Names for the log; the meaning of a command belongs to the devices.
constexpr std::array<Cmd_Name, 43> kCmdNames = {{
    {0, "group-read"},        {16, "group-response"},    {32, "group-write"},
    {64, "name-list-entry"},  {65, "rm-connect"},        {66, "rm-back"},
    {73, "rm-text"},          {74, "rm-input"},          {80, "route-released"},
    {81, "route-taken"},      {93, "name-list-start"},   {94, "name-list-end"},
    {112, "door-call"},       {113, "door-hang-up"},     {114, "presence-query"},
    {118, "receipt"},         {120, "call-120"},         {123, "door-call-123"},
    {124, "answered-on-bus"}, {125, "door-call-125"},    {126, "receipt"},
    {128, "answer-door"},     {129, "unlock"},           {130, "hang-up-door"},
    {131, "sub-receipt"},     {133, "link-check"},       {134, "video-52"},
    {135, "video-off"},
    {136, "video"},           {140, "unlock-page"},      {141, "unlock-2"},
    {144, "inner-invite"},    {145, "inner-answer"},     {146, "inner-hang-up"},
    {152, "intercom-invite"}, {153, "intercom-answer"},  {154, "intercom-hang-up"},
    {168, "ring-again"},      {240, "presence-answer"},  {245, "property-read"},
    {246, "property-response"}, {247, "property-write"}, {254, "fast-link"},
}};

// The remote menu's commands in the new format, where the old format's
// numbers mean other things.
constexpr Cmd_Name kNewCmdNames[] = {
    {64, "rm-password"}, {66, "rm-end"},  {67, "rm-key-1"},        {68, "rm-key-2"},      {69, "rm-key-3"},
    {70, "rm-key-4"},    {71, "rm-key-5"}, {72, "rm-key-6"},       {75, "rm-input-closed"}, {76, "rm-input-text"},
};

// Gives nullptr when the new format has no name of its own for the number; bus_describe then falls
// back to the common table.
const char* new_command_name(uint8_t cmd)
{
    for (auto& c : kNewCmdNames)
        if (c.cmd == cmd) return c.name;
    return nullptr;
}

struct Bus_Device;
// The answer carries no data: answer_by_table sends only the command number back.
struct Reaction {
    uint8_t cmd;
    uint8_t answer;
};
// A group object a device keeps: its group address and size in bytes.
struct Go_Object {
    uint16_t group;
    uint8_t size;
};
// The rows are constant and shared by all devices of a kind. add_device copies the reactions and
// sizes the objects for each device, so a command can change one device without touching its kind.
struct Bus_Kind {
    const char* name;
    const char* about;
    // 0 in the rows of kinds that place no call.
    uint8_t call_cmd;                       // what bus-call sends
    std::vector<Reaction> reactions;        // old-format command -> the answer sent back
    // A frame at this device's address (or to every unit) seen on the bus.
    void (*on_frame)(Bus_Device& device, const Bus_Frame& frame, const std::string& from);
    // Group objects: the device answers reads of them with their value and
    // keeps what is written or answered to them.
    std::vector<Go_Object> objects = {};
    // A group write to one of its objects seen on the bus (the value is kept).
    void (*on_group_write)(Bus_Device& device, uint16_t group, const std::vector<uint8_t>& value) = nullptr;
};

// Silence also reaches the send result: auto_result treats an ANSWER_OFF device as absent.
enum Answer_Mode { ANSWER_ON, ANSWER_OFF, ANSWER_LATE };

struct Received {
    int64_t ms;
    std::string from;
    Bus_Frame frame;
};

// Owned through a unique_ptr, so its address stays the same while the table grows; video_on and
// the pointers from find_device need that.
struct Bus_Device {
    // Unique on the bus. Timers keep this name and not a pointer, and show_to_devices uses it to
    // leave the sender out.
    std::string name;
    const Bus_Kind* kind;
    uint16_t address;
    std::deque<Received> got;
    Answer_Mode answer = ANSWER_ON;   // off: silent, no acknowledge either
    int64_t late_ms = 0;              // added to the answer delay when late
    // This device's own copy of the kind's table, edited by bus-react.
    std::map<uint8_t, uint8_t> reactions;
    // The keys are the groups the device listens to, and the length of each value is fixed when
    // the device is added. The write handlers read value[0] without a check because of that.
    std::map<uint16_t, std::vector<uint8_t>> values;  // its group objects
    uint8_t video_state = 0;          // what a video source reports to a request for it
    bool streaming = false;           // a video source whose video was asked for
    // The remote menu of a door station or the IP gateway: its password, whether
    // it answers a password at all, whether its menu is open to the unit.
    std::string rm_password = "1234";
    bool rm_silent = false;
    bool rm_open = false;
    std::array<uint16_t, 4> quadrants{};  // a quad-split unit's sources: top-left, top-right, bottom-left, bottom-right
};

struct Bus_Record {
    int64_t ms;
    std::string from;
    uint8_t mode;           // the MCU mode for the unit's frames, 0 otherwise
    Bus_Frame frame;
};

// RESULT_OFF sends no result at all, which is different from sending code 0.
enum Result_Mode { RESULT_AUTO, RESULT_FIXED, RESULT_OFF };

struct Bus_State {
    std::vector<std::unique_ptr<Bus_Device>> devices;
    std::deque<Bus_Record> frames;   // everything on the bus, oldest first
    // Taken from the source address of the unit's frames and from the DIP switch, so commands that
    // default to "the unit" follow it.
    uint16_t unit_address = kUnitDefault;
    Result_Mode result_mode = RESULT_AUTO;
    uint8_t result_code = 0;
    int64_t result_delay_ms = 5;
    std::deque<uint8_t> next_results;  // codes for the next frames, before the mode
    // Left here by device_send and picked up and cleared by sent() when the same command ends.
    std::string nobody;                // of the last frame a command sent: who was not there
};
Bus_State bus;

// The bus video source that is on, the camera's picture (sim_camera.cpp): a
// door station from its call (112) while no other video is on the bus, or
// from 134/136 to it (what the unit asks for takes the video over), until
// 135 to it or the end of its call (its 113, the unit's 130); a video device
// while a request for it stands on group object 1. A second door station
// calling while the first one's video is on (the unit ignores that call)
// does not take the picture.
const Bus_Device* video_on = nullptr;

void video_turns(const Bus_Device* d, bool on)
{
    // Turning off counts only for the device that holds the picture: if door2 hangs up while door1
    // is shown, door1 stays.
    if (on) video_on = d;
    else if (video_on == d) video_on = nullptr;
}

// The unit's own commands to a door station switch its video.
constexpr uint8_t kVideoDoor1 = 134, kVideoClose = 135, kVideoDoor = 136, kHangUpDoor = 130;
void door_video_follows(const Bus_Device& d, const Bus_Frame& f, const std::string& from)
{
    // Only the unit's own old-format frames to exactly this door station count. A frame to all, or
    // one from another device, leaves the picture alone.
    if (from != "unit" || f.format != Bus_Frame::OLD || f.dst != d.address || std::string(d.kind->name) != "door")
        return;
    if (f.cmd == kVideoDoor1 || f.cmd == kVideoDoor) video_turns(&d, true);
    else if (f.cmd == kVideoClose || f.cmd == kHangUpDoor) video_turns(&d, false);
}

// With the default result delay of 5 ms the unit sees the send result at 5 and the answer at 20.
// Answers that must follow this one use twice the delay.
constexpr int64_t kAnswerDelayMs = 20;   // after the frame: its send result comes first
constexpr uint8_t kReceipt = 126;
constexpr uint8_t kRingingReply = 118;
constexpr uint8_t kPresenceAnswer = 240;
constexpr uint8_t kDoorHangUp = 113;
constexpr uint8_t kIntercomHangUp = 154;
constexpr uint8_t kAnsweredOnBus = 124;
constexpr uint8_t kIntercomAnswer = 153, kInnerAnswer = 145;
constexpr uint8_t kRouteHold = 89, kRouteFree = 90;  // the intercom call's route

void answer_by_table(Bus_Device& d, const Bus_Frame& f, const std::string& from);
void remote_menu_frame(Bus_Device& d, const Bus_Frame& f, const std::string& from);
// A door station: its answer table and its remote menu.
void door_frame(Bus_Device& d, const Bus_Frame& f, const std::string& from)
{
    // The two never answer the same frame: the table takes only the old format and the remote menu
    // only the short new one.
    answer_by_table(d, f, from);
    remote_menu_frame(d, f, from);
}
// For kinds that live on group objects alone. Their group frames are handled by on_group_frame
// before this handler would be asked, so other frames are received and ignored.
void group_only(Bus_Device&, const Bus_Frame&, const std::string&) {}
void video_source_write(Bus_Device& d, uint16_t group, const std::vector<uint8_t>& value);
void light_write(Bus_Device& d, uint16_t group, const std::vector<uint8_t>& value);
void fisheye_write(Bus_Device& d, uint16_t group, const std::vector<uint8_t>& value);
void quad_write(Bus_Device& d, uint16_t group, const std::vector<uint8_t>& value);

// Group objects of the unit's side that the devices below use.
constexpr uint16_t kGoVideoRequest = 1, kGoVideoService = 2, kGoMemoReport = 4, kGoLightControl = 9,
                   kGoLightReport = 10, kGoFishEyeReport = 41, kGoFishEyeControl = 42, kGoQuadSplit = 40;
constexpr uint8_t kGroupRead = 0, kGroupResponse = 16, kGroupWrite = 32;

// The kinds of device. A new kind is a row here; a kind with its own logic
// names its own handler in place of answer_by_table.
const Bus_Kind kKinds[] = {
    {"door", "door station (52..55)", 112,
     {{128, kReceipt}, {129, kReceipt}, {130, kReceipt}, {133, kReceipt}, {134, kReceipt}, {135, kReceipt},
      {136, kReceipt}, {137, kReceipt}, {141, kReceipt}},
     door_frame},
    {"guard", "guard unit (60)", 152,
     {{128, kReceipt}, {129, kReceipt}, {130, kReceipt}, {133, kReceipt}, {152, kReceipt}},
     answer_by_table},
    {"indoor", "another indoor unit (0x80 | room << 2 | sub-unit)", 152,
     {{152, kRingingReply}, {114, kPresenceAnswer}},
     answer_by_table},
    {"video", "video source with group objects: answers a video request (1) with its video state (2)", 0, {},
     group_only, {{kGoVideoRequest, 5}, {kGoVideoService, 1}}, video_source_write},
    {"light", "light actuator: a light control (9) is reported as light state (10)", 0, {}, group_only,
     {{kGoLightControl, 3}, {kGoLightReport, 1}}, light_write},
    {"memo", "memo recorder: sends memo reports (4, bus-memo)", 0, {}, group_only, {{kGoMemoReport, 6}}},
    {"fisheye", "fish-eye camera: keeps the fish-eye control (42) it is told; reports (41) on bus-go-write", 0, {}, group_only,
     {{kGoFishEyeReport, 2}, {kGoFishEyeControl, 5}}, fisheye_write},
    {"room", "another indoor unit of the unit's own room: takes the inner calls sent to the room's address", 144,
     {}, answer_by_table},
    {"quad", "quad-split unit (21..24): a video source whose picture is four sources; reports them (40) when "
             "its video is asked for (bus-quad sets them)",
     0, {}, group_only, {{kGoVideoRequest, 5}, {kGoVideoService, 1}, {kGoQuadSplit, 6}}, quad_write},
    {"ipg", "IP gateway (44): acknowledges a fast link and opens its remote menu to the unit", 0, {},
     remote_menu_frame},
};

uint8_t not_xor(const std::vector<uint8_t>& f)
{
    // Index 3 is the checksum's own place and is left out, so the same function serves for filling
    // it and for testing it. For 34 84 42 .. 61 00 the XOR is 0x93 and the result 0x6C.
    uint8_t x = 0;
    for (size_t i = 0; i < f.size(); i++)
        if (i != 3) x = static_cast<uint8_t>(x ^ f[i]);
    return static_cast<uint8_t>(~x);
}

std::string hex_of(const std::vector<uint8_t>& v) { return sim_hex(v.data(), v.size()); }

// The pointer is good until the device is removed; anything that runs later must look the name up
// again.
Bus_Device* find_device(const std::string& name)
{
    for (auto& d : bus.devices)
        if (d->name == name) return d.get();
    return nullptr;
}

// The device a command names, or nullptr with the reply saying so.
Bus_Device* device_arg(const std::vector<std::string>& a, size_t i, std::string& r)
{
    // A missing argument leaves r empty, which gives the general failure; only an unknown name
    // gets a text.
    if (i >= a.size()) return nullptr;
    Bus_Device* d = find_device(a[i]);
    if (d == nullptr) r = "no device " + a[i] + " on the bus (bus lists them)";
    return d;
}

Bus_Device* device_at(uint16_t address)
{
    for (auto& d : bus.devices)
        if (d->address == address) return d.get();
    return nullptr;
}

std::string address_text(uint16_t a, bool wide)
{
    char t[64];
    // New-format addresses have 12 bits and print with three digits: door1 is 0x34 in an old frame
    // and 0x034 in a new one.
    snprintf(t, sizeof t, wide ? "0x%03X" : "0x%02X", a);
    std::string s = t;
    if (a == bus.unit_address) s += "(unit)";
    else if (a == kAddrAll && !wide) s += "(all)";
    else if (Bus_Device* d = device_at(a)) s += "(" + d->name + ")";
    return s;
}

const Bus_Kind* kind_named(const std::string& name)
{
    for (auto& k : kKinds)
        if (name == k.name) return &k;
    return nullptr;
}

std::string kinds_list()
{
    std::string s;
    for (auto& k : kKinds) s += std::string(s.empty() ? "" : ", ") + k.name;
    return s;
}

// Checks nothing: the caller makes sure that neither the name nor the address is taken, as bus-add
// does.
void add_device(const std::string& name, const Bus_Kind* kind, uint16_t address)
{
    auto d = std::make_unique<Bus_Device>();
    d->name = name;
    d->kind = kind;
    d->address = address;
    for (const auto& r : kind->reactions) d->reactions[r.cmd] = r.answer;
    // This fixes each object's size for the device's life, with the value starting as zeros.
    // Writes of another size are turned away later.
    for (const auto& o : kind->objects) d->values[o.group] = std::vector<uint8_t>(o.size, 0);
    // The camera at 29 (0x1D) gets 0x9D: the top bit and the low five bits of its address.
    d->video_state = static_cast<uint8_t>(0x80 | (address & 0x1F));
    d->quadrants = {52, 53, 54, 55};  // a quad-split unit shows the four door stations until bus-quad
    bus.devices.push_back(std::move(d));
}

// Declared early because the answer helpers below need it while its body uses the codec further
// down. The default for is_answer belongs to this declaration alone.
bool device_send(Bus_Device& d, const std::vector<uint8_t>& frame, bool is_answer = false);

// Answers an old-format frame from its table, to the frame's sender, unless
// the device is silent; the answer itself is never answered.
void answer_by_table(Bus_Device& d, const Bus_Frame& f, const std::string&)
{
    // Frames to all are never answered from the table, or every device with a matching row would
    // reply at once.
    if (d.answer == ANSWER_OFF || f.format != Bus_Frame::OLD || f.dst == kAddrAll) return;
    auto it = d.reactions.find(f.cmd);
    if (it == d.reactions.end()) return;
    // The timer gets copies. The device may be gone when it fires, and a reference to d would then
    // point to freed memory.
    const std::string name = d.name;
    const std::vector<uint8_t> reply =
        bus_encode_old(static_cast<uint8_t>(d.address), static_cast<uint8_t>(f.src), it->second, {});
    // A device set to "late 500" answers after 520 ms.
    const int64_t delay = kAnswerDelayMs + (d.answer == ANSWER_LATE ? d.late_ms : 0);
    sim_after(delay, [name, reply] {
        // The true marks the frame as an answer, so the devices that see it do not react to it in
        // turn.
        if (Bus_Device* dev = find_device(name)) device_send(*dev, reply, true);
    });
}

// The format test matters: a long frame's control byte has the same 0x80 bit without being a group
// frame.
bool is_group(const Bus_Frame& f) { return f.format == Bus_Frame::SHORT && (f.control & 0x80); }

// An inner call goes to the room's own address (the unit's): the other units
// of the room take it too.
constexpr uint8_t kInnerInvite = 144, kInnerHangUp = 146;

bool inner_call_to_room(const Bus_Device& d, const Bus_Frame& f)
{
    // The "room" unit has an address of its own but also takes 144 and 146 sent to the unit's
    // address. Other commands to that address are not for it.
    return std::string(d.kind->name) == "room" && f.format == Bus_Frame::OLD && f.dst == bus.unit_address &&
           (f.cmd == kInnerInvite || f.cmd == kInnerHangUp);
}

bool takes(const Bus_Device& d, const Bus_Frame& f)
{
    // A damaged frame reaches no device. It is still in the bus record, so bus-frames shows what
    // was sent.
    if (f.format == Bus_Frame::BROKEN || !f.sum_ok) return false;
    if (is_group(f)) return d.values.count(f.dst) != 0;  // the devices that keep the object
    // The plain address test covers all formats; the address for all counts only in old frames.
    return f.dst == d.address || (f.format == Bus_Frame::OLD && f.dst == kAddrAll) || inner_call_to_room(d, f);
}

// The unit of the room that takes the unit's inner call to its room, if any.
const Bus_Device* room_taker(const Bus_Frame& f)
{
    // A silent room unit does not count, so the unit's invite gets the result for an absent
    // device.
    for (const auto& d : bus.devices)
        if (d->answer != ANSWER_OFF && inner_call_to_room(*d, f)) return d.get();
    return nullptr;
}

// The device sends a group command to a group address.
bool group_send(Bus_Device& d, uint8_t cmd, uint16_t group, const std::vector<uint8_t>& value, bool is_answer)
{
    // 0xA0 is the group bit 0x80 together with the first-copy bit 0x20. Without the first of them
    // the receivers would read the group number as a device address.
    return device_send(d, bus_encode_short(d.address, group, cmd, 0xA0, value), is_answer);
}

// The device does it after its answer delay, unless it is silent.
void group_answer_later(Bus_Device& d, uint8_t cmd, uint16_t group, const std::vector<uint8_t>& value)
{
    if (d.answer == ANSWER_OFF) return;
    const std::string name = d.name;
    const int64_t delay = kAnswerDelayMs + (d.answer == ANSWER_LATE ? d.late_ms : 0);
    // The value is copied now, so a read is answered with what the object held when the read came,
    // even if it is changed during the delay.
    sim_after(delay, [name, cmd, group, value] {
        if (Bus_Device* dev = find_device(name)) {
            // A written value becomes the device's own at the moment it goes out. show_to_devices
            // skips the sender, so nothing else would store it.
            if (cmd == kGroupWrite) dev->values[group] = value;
            group_send(*dev, cmd, group, value, true);
        }
    });
}

// A group frame to one of the device's objects: a read is answered with the
// value, a write or a response is kept (a write of the object's size only)
// and a write goes to the kind's reaction.
void on_group_frame(Bus_Device& d, const Bus_Frame& f, bool is_answer)
{
    auto it = d.values.find(f.dst);
    // takes() has already checked that the device keeps the object; this covers any other way in.
    if (it == d.values.end()) return;
    if (f.cmd == kGroupRead) {
        // A read that is itself an answer gets no reply, which keeps two devices from answering
        // each other without end.
        if (!is_answer) group_answer_later(d, kGroupResponse, f.dst, it->second);
        return;
    }
    // Keeping the size constant is what lets the handlers index into a value: a video request of 4
    // bytes is dropped here, one of 5 goes on.
    if ((f.cmd != kGroupWrite && f.cmd != kGroupResponse) || f.data.size() != it->second.size()) return;
    it->second = f.data;
    // A response updates the stored value but starts nothing; only a write that is not an answer
    // reaches the kind's handler.
    if (f.cmd == kGroupWrite && !is_answer && d.kind->on_group_write != nullptr)
        d.kind->on_group_write(d, f.dst, f.data);
}

// A video request names its source in the low six bits of its first byte
// (the rest are flags): that source answers with its video state (video on
// and its id, unless scripted otherwise). Five zero bytes withdraw the
// request: a source that was asked reports 0.
void video_source_write(Bus_Device& d, uint16_t group, const std::vector<uint8_t>& value)
{
    if (group != kGoVideoRequest) return;
    bool withdrawn = true;
    // Stays true only if each byte is 0, so a request whose first byte is 0 but which carries
    // something later is no withdrawal.
    for (uint8_t b : value) withdrawn = withdrawn && b == 0;
    if (withdrawn) {
        // Withdrawing names no source, so every video device sees it; only those that were asked
        // report 0.
        if (!d.streaming) return;
        d.streaming = false;
        video_turns(&d, false);
        group_answer_later(d, kGroupWrite, kGoVideoService, {0});
        return;
    }
    // A first byte of 0x9D gives 0x1D, the camera at 29. A request for another source ends here
    // and leaves this device's streaming flag as it is; the picture moves when the named source
    // takes it.
    if ((value[0] & 0x3F) != (d.address & 0x3F)) return;
    d.streaming = true;
    video_turns(&d, true);
    group_answer_later(d, kGroupWrite, kGoVideoService, {d.video_state});
}

// Light control {on, 0, 0}: the light's state follows.
void light_write(Bus_Device& d, uint16_t group, const std::vector<uint8_t>& value)
{
    if (group != kGoLightControl) return;
    // Any non-zero first byte counts as on: {5, 0, 0} is reported as {1}. The actuator also keeps
    // the reported state, so a later read of group 10 gives it.
    group_answer_later(d, kGroupWrite, kGoLightReport, {static_cast<uint8_t>(value[0] != 0 ? 1 : 0)});
}

// Fish-eye control {0, unit, 0, door, mode}: the camera keeps the mode it is
// told (bus-go shows it) and answers nothing; an answer of each write would
// loop with the unit's reply to a report. It reports only on bus-go-write.
void fisheye_write(Bus_Device&, uint16_t, const std::vector<uint8_t>&) {}

// ---- the remote menu of door stations and the IP gateway ----
// The unit links to the device (254 with an acknowledge request: the MCU's
// result says whether the device is there), sends its menu password (64 {0,
// its address, length, password}), and the device answers 65 {0} and its
// menu text (73) when the password is its own, else 65 {1}. Then the unit's
// keys (67-72), an input the device asked for (74 {n}: 76 {address, n, text},
// or 75 when the input was left) and the menu's end (66, either way).
constexpr uint8_t kRmPassword = 64, kRmAnswer = 65, kRmEnd = 66, kRmKeyFirst = 67, kRmKeyLast = 72,
                  kRmText = 73, kRmInputAsked = 74, kRmInputClosed = 75, kRmInput = 76;

// Guards bus-rm. A new kind with a menu has to be named here as well as given remote_menu_frame as
// its handler.
bool has_remote_menu(const Bus_Device& d)
{
    const std::string kind = d.kind->name;
    return kind == "door" || kind == "ipg";
}

// The device's menu text: entries {attribute (column, row), text, 0}.
std::vector<uint8_t> remote_menu_text(const Bus_Device& d)
{
    const std::pair<uint8_t, std::string> lines[] = {
        {0x00, d.name + " menu"}, {0x08, "1 Unlock time"}, {0x10, "2 Ring volume"}, {0x18, "3 Code"}};
    std::vector<uint8_t> text;
    // For door1 the four entries come to 12 + 15 + 15 + 8 = 50 bytes. Each text ends with a 0, so
    // no length is sent with it. The zeros and attribute bytes also make bus_describe print this
    // frame as hex only.
    for (const auto& [attribute, line] : lines) {
        text.push_back(attribute);
        text.insert(text.end(), line.begin(), line.end());
        text.push_back(0);
    }
    return text;
}

// The device sends a short new-format frame after its answer delay (unless silent).
void remote_menu_send_later(Bus_Device& d, uint16_t to, uint8_t cmd, const std::vector<uint8_t>& data,
                            int64_t delay, bool long_frame = false)
{
    const std::string name = d.name;
    // The frame is built at once, with the address the device has now; only the sending waits.
    // Silent devices are turned away by the caller.
    const std::vector<uint8_t> frame =
        long_frame ? bus_encode_long(d.address, to, cmd, data) : bus_encode_short(d.address, to, cmd, 0x20, data);
    // The lateness is added to each frame alike, so two frames of one reply keep their order and
    // distance.
    sim_after(delay + (d.answer == ANSWER_LATE ? d.late_ms : 0), [name, frame] {
        if (Bus_Device* dev = find_device(name)) device_send(*dev, frame, true);
    });
}

void remote_menu_frame(Bus_Device& d, const Bus_Frame& f, const std::string& from)
{
    // Only the unit can work the menu. A device set to silent with bus-answer stops here with no
    // log line from the menu, unlike one set with "bus-rm silent", which still logs the password
    // frame.
    if (from != "unit" || f.format != Bus_Frame::SHORT || f.dst != d.address || d.answer == ANSWER_OFF) return;
    const char* name = d.name.c_str();
    const std::vector<uint8_t>& data = f.data;
    switch (f.cmd) {
    case kRmPassword: {
        // The third byte is the password's length. With 7 data bytes a length of 4 just fits (3 +
        // 4), while 5 would read past the end and is refused. The size test comes first because
        // data[2] must exist.
        if (data.size() < 3 || 3u + data[2] > data.size()) {
            sim_log("bus", "%s: a menu password frame of %zu data bytes does not hold its password", name, data.size());
            return;
        }
        // Only the password's length is ever logged, here and in bus-rm.
        const std::string password(data.begin() + 3, data.begin() + 3 + data[2]);
        if (d.rm_silent) {
            sim_log("bus", "%s: menu password <%zu chars>: no answer (bus-rm %s silent)", name, password.size(), name);
            return;
        }
        const bool accepted = password == d.rm_password;
        sim_log("bus", "%s: menu password <%zu chars> %s", name, password.size(), accepted ? "accepted" : "refused");
        // 65 carries 0 for accepted and 1 for refused.
        remote_menu_send_later(d, f.src, kRmAnswer, {static_cast<uint8_t>(accepted ? 0 : 1)}, kAnswerDelayMs);
        if (accepted) {
            // The menu counts as open from now on, before the two frames have gone out. A second
            // accepted password simply sends the text again.
            d.rm_open = true;
            // Twice the delay puts the text after the 65: they go out 20 and 40 ms after the
            // password. It must be a long frame, since a short one holds 14 data bytes.
            remote_menu_send_later(d, f.src, kRmText, remote_menu_text(d), 2 * kAnswerDelayMs, true);
        }
        return;
    }
    case kRmInputClosed: sim_log("bus", "%s: the input was left without a text (cmd 75)", name); return;
    case kRmInput: {
        // The same test as for the password, with the text's length in the second byte.
        if (data.size() < 2 || 2u + data[1] > data.size()) {
            sim_log("bus", "%s: an input frame of %zu data bytes does not hold its text", name, data.size());
            return;
        }
        const std::string text(data.begin() + 2, data.begin() + 2 + data[1]);
        sim_log("bus", "%s: input \"%s\" (cmd 76)", name, text.c_str());
        return;
    }
    case kRmEnd:
        d.rm_open = false;
        sim_log("bus", "%s: the unit ended the remote menu (cmd 66)", name);
        return;
    default:
        // Commands 67 to 72 are keys 1 to 6. A key pressed while the menu is closed is logged with
        // that remark and changes nothing; any other command is ignored.
        if (f.cmd >= kRmKeyFirst && f.cmd <= kRmKeyLast)
            sim_log("bus", "%s: remote menu key %d (cmd %d)%s", name, f.cmd - kRmKeyFirst + 1, f.cmd,
                    d.rm_open ? "" : ", its menu not open");
        return;
    }
}

bool is_quad(const Bus_Device& d) { return std::string(d.kind->name) == "quad"; }

// A quad-split unit's report (group 40): its own address (high byte first),
// then the sources of its four quadrants.
std::vector<uint8_t> quad_report(const Bus_Device& d)
{
    // Always six bytes, the size declared for group 40. The unit at 21 with its default sources
    // gives 00 15 34 35 36 37.
    std::vector<uint8_t> r = {static_cast<uint8_t>(d.address >> 8), static_cast<uint8_t>(d.address)};
    for (uint16_t q : d.quadrants) r.push_back(static_cast<uint8_t>(q));
    return r;
}

// A quad-split unit is a video source; each request for its video (the
// first, and the one that switches back to it from one of its cameras) is
// followed by its report of the quadrants, after its video state.
void quad_write(Bus_Device& d, uint16_t group, const std::vector<uint8_t>& value)
{
    // This runs first, as it sets streaming and schedules the video state. The report below is
    // timed to follow that.
    video_source_write(d, group, value);
    // Repeats the source test of video_source_write, which does not tell its caller whether the
    // request was for this device.
    if (group != kGoVideoRequest || (value[0] & 0x3F) != (d.address & 0x3F) || d.answer == ANSWER_OFF) return;
    const std::string name = d.name;
    // 40 ms against 20 for the video state, so the unit gets the state before the quadrants.
    const int64_t delay = 2 * kAnswerDelayMs + (d.answer == ANSWER_LATE ? d.late_ms : 0);
    sim_after(delay, [name] {
        Bus_Device* dev = find_device(name);
        // If the request was withdrawn in the meantime, the report is dropped.
        if (dev == nullptr || !dev->streaming) return;
        // Built when it is sent, so a bus-quad given during the delay is already in it.
        dev->values[kGoQuadSplit] = quad_report(*dev);
        group_send(*dev, kGroupWrite, kGoQuadSplit, dev->values[kGoQuadSplit], true);
    });
}

void record_frame(const std::string& from, uint8_t mode, const Bus_Frame& f)
{
    // Takes every frame, broken ones and those with a bad sum included, before any device is asked
    // whether it wants it.
    bus.frames.push_back({sim_now_ms(), from, mode, f});
    if (bus.frames.size() > kRecordMax) bus.frames.pop_front();
}

// Shows a frame on the bus to every device it is for, except its sender. An
// answer is only recorded, so that two devices never answer each other for ever.
void show_to_devices(const Bus_Frame& f, const std::string& from, bool is_answer = false)
{
    for (size_t i = 0; i < bus.devices.size(); i++) {
        Bus_Device& d = *bus.devices[i];
        // The sender does not hear its own frame, so commands that change one of its own objects
        // must store the value themselves.
        if (d.name == from || !takes(d, f)) continue;
        // A silent device still receives: silence stops its answers, not its list, its stored
        // group values or the switching of its video.
        d.got.push_back({sim_now_ms(), from, f});
        if (d.got.size() > kRecordMax) d.got.pop_front();
        if (is_group(f)) on_group_frame(d, f, is_answer);
        else door_video_follows(d, f, from);
        // Group frames were dealt with above, and an answer goes no further than the list, which
        // ends the exchange.
        if (!is_group(f) && !is_answer) d.kind->on_frame(d, f, from);
    }
}

uint8_t auto_result(uint8_t mode, const Bus_Frame& f)
{
    // Without an acknowledge request there is nothing to wait for and the result is 0 whether or
    // not anyone is there.
    if (mode != 0x81) return 0;
    // With an acknowledge request the MCU waits for the addressed device.
    Bus_Device* d = device_at(f.dst);
    // An inner call goes to the unit's own address, where device_at finds nobody; the room unit
    // that takes it counts as the acknowledging device.
    if (d == nullptr && room_taker(f) != nullptr) return 10;
    // 10 for a device that is there, 1 for one that is absent or silent. door1 gives 10, and 1
    // after "bus-answer door1 off".
    return d != nullptr && d->answer != ANSWER_OFF ? 10 : 1;
}

// The unit handed a frame to its MCU.
void on_unit_frame(uint8_t mode, const uint8_t* bytes, size_t length)
{
    Bus_Frame f = bus_decode(bytes, length);
    // The unit's address is learned from what it sends, before the log line, so that line already
    // marks it "(unit)". A source whose low byte is under 0x80 does not change it.
    if (f.format != Bus_Frame::BROKEN && (f.src & 0xFF) >= 0x80) bus.unit_address = f.src;
    char m[16];
    snprintf(m, sizeof m, "0x%02X", mode);
    sim_log("bus", "unit -> bus (mode %s): %s", m, bus_describe(f).c_str());
    record_frame("unit", mode, f);

    // -1 stands for no result, since each value from 0 to 255 is a possible code.
    int code = -1;
    // A queued code is used up by one frame and goes before the mode, even when the mode is off.
    if (!bus.next_results.empty()) {
        code = bus.next_results.front();
        bus.next_results.pop_front();
    } else if (bus.result_mode == RESULT_FIXED) {
        code = bus.result_code;
    } else if (bus.result_mode == RESULT_AUTO) {
        code = auto_result(mode, f);
    }
    if (code >= 0) {
        uint8_t c = static_cast<uint8_t>(code);
        // The delay in force now applies to this frame; a later bus-result does not move it.
        sim_after(bus.result_delay_ms, [c] { sim_mcu_send_result(c); });
    }
    // Nothing is sent from inside this call: the devices' answers are timers as well. With a
    // result delay above 20 ms those answers reach the unit before the send result.
    show_to_devices(f, "unit");
}

// Command helpers.
// An address: a number, a device name, "unit" or "all".
// What went wrong goes to r: an unknown name, or a number out of range.
bool parse_address(const std::string& w, uint16_t& a, uint16_t max, std::string& r)
{
    long v;
    // Words come before device names and names before numbers, so a device that was given the name
    // "12" hides address 12. The limit max applies to the number form.
    if (w == "unit") a = bus.unit_address;
    else if (w == "all") a = kAddrAll;
    else if (Bus_Device* d = find_device(w)) a = d->address;
    else if (sim_parse_int(w, v) && v >= 0 && v <= max) a = static_cast<uint16_t>(v);
    else {
        long ignored;
        char t[120];
        // Tells the two failures apart: a number that parses was out of range, anything else was
        // an unknown name.
        if (sim_parse_int(w, ignored))
            snprintf(t, sizeof t, "address %s out of range (0 to 0x%X)", w.c_str(), max);
        else
            snprintf(t, sizeof t, "no device %s on the bus (an address is a number, a device, unit or all)",
                     w.c_str());
        r = t;
        return false;
    }
    return true;
}

bool parse_cmd(const std::string& w, uint8_t& cmd)
{
    long v;
    // A number is taken as it is, so commands without a name can be sent too.
    if (sim_parse_int(w, v) && v >= 0 && v <= 255) {
        cmd = static_cast<uint8_t>(v);
        return true;
    }
    // The first row with the name wins. "receipt" stands for both 118 and 126 and gives 118, so
    // 126 has to be typed as a number.
    for (auto& c : kCmdNames)
        if (w == c.name) {
            cmd = c.cmd;
            return true;
        }
    for (auto& c : kNewCmdNames)
        if (w == c.name) {
            cmd = c.cmd;
            return true;
        }
    return false;
}

// The device that sends, and its address for the frame's source.
bool parse_sender(const std::string& w, std::string& name, uint16_t& address, std::string& r)
{
    // Copies the name and address out, so the caller holds no pointer into the table while it
    // parses the rest.
    Bus_Device* d = find_device(w);
    if (d == nullptr) {
        r = "no device " + w + " (bus lists them)";
        return false;
    }
    name = d->name;
    address = d->address;
    return true;
}

int cmd_filter(const std::vector<std::string>& a, size_t i)
{
    uint8_t c;
    // Command 0 is real (group-read), hence the negative codes: -1 for no filter given, -2 for one
    // that was not understood.
    if (i >= a.size()) return -1;
    return parse_cmd(a[i], c) ? c : -2;
}

std::string received_line(const Received& g)
{
    char t[64];
    snprintf(t, sizeof t, "  %lld ms from %s: ", static_cast<long long>(g.ms), g.from.c_str());
    return t + bus_describe(g.frame) + "\n";
}

// A command's result for a frame a device put on the bus, or did not.
bool sent(bool ok, std::string& r)
{
    // A line that is down is an error. An address where nobody is still counts as sent, with a
    // remark, because the frame did go out.
    if (!ok) r = "the MCU line is not up";
    else if (!bus.nobody.empty()) r = "sent, but " + bus.nobody;
    // Cleared each time, so the remark cannot turn up in the reply to the next command.
    bus.nobody.clear();
    return ok;
}

// An old-format frame from the device with no data.
bool device_send_old(Bus_Device& d, uint16_t to, uint8_t cmd)
{
    const bool ok = device_send(d, bus_encode_old(static_cast<uint8_t>(d.address), static_cast<uint8_t>(to), cmd, {}));
    // The calling door station gets the picture only when no other source has it. A call put
    // together with bus-send does not pass through here and leaves the picture alone.
    if (ok && std::string(d.kind->name) == "door" && cmd == d.kind->call_cmd && video_on == nullptr)
        video_turns(&d, true);
    if (ok && cmd == kDoorHangUp) video_turns(&d, false);
    return ok;
}

void register_commands()
{
    sim_command("bus", "bus", "the devices on the bus and how it answers the unit",
                [](const std::vector<std::string>&, std::string& r) {
                    char t[200];
                    // The text made by to_string is a temporary that lives until snprintf has
                    // returned, which is long enough for its c_str.
                    snprintf(t, sizeof t, "unit at 0x%02X; send results %s, %lld ms after each frame\n",
                             bus.unit_address,
                             bus.result_mode == RESULT_AUTO    ? "auto"
                             : bus.result_mode == RESULT_FIXED ? std::to_string(bus.result_code).c_str()
                                                               : "off",
                             static_cast<long long>(bus.result_delay_ms));
                    r += t;
                    for (auto& d : bus.devices) {
                        std::string answer = d->answer == ANSWER_ON    ? "answers"
                                             : d->answer == ANSWER_OFF ? "silent"
                                                                       : "answers " + std::to_string(d->late_ms) +
                                                                             " ms late";
                        snprintf(t, sizeof t, "  %-8s %-6s at %s, %s, %zu frames received;", d->name.c_str(),
                                 d->kind->name, address_text(d->address, d->address > 0xFF).c_str(), answer.c_str(),
                                 d->got.size());
                        r += t;
                        // Listed as command->answer pairs, such as 152->118 for another indoor
                        // unit.
                        for (auto& [cmd, ans] : d->reactions) r += " " + std::to_string(cmd) + "->" + std::to_string(ans);
                        if (!d->values.empty()) r += " group objects";
                        for (auto& [group, value] : d->values) r += " " + std::to_string(group);
                        r += "\n";
                    }
                    return true;
                });
    sim_command("bus-addresses", "bus-addresses", "the bus address of the unit and of each device, in one line",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (!a.empty()) return false;
                    char t[64];
                    snprintf(t, sizeof t, "unit 0x%02X", bus.unit_address);
                    r = t;
                    for (auto& d : bus.devices) {
                        snprintf(t, sizeof t, d->address > 0xFF ? ", %s 0x%03X" : ", %s 0x%02X", d->name.c_str(),
                                 d->address);
                        r += t;
                    }
                    return true;
                });
    sim_command("bus-add", "bus-add <kind> <address> [name]", "put a device on the bus (kinds: " + kinds_list() + ")",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() < 2 || a.size() > 3) return false;
                    const Bus_Kind* k = kind_named(a[0]);
                    long v;
                    if (k == nullptr || !sim_parse_int(a[1], v) || v < 0 || v > 0xFFF) return false;
                    // The default name uses the decimal address whatever was typed: "bus-add door
                    // 0x38" makes door56.
                    std::string name = a.size() == 3 ? a[2] : std::string(k->name) + std::to_string(v);
                    // Both have to be free: timers find a device by its name, frames by its
                    // address, and each lookup returns only the first match.
                    if (find_device(name) != nullptr || device_at(static_cast<uint16_t>(v)) != nullptr) {
                        r = "a device " + name + " or at that address is already on the bus";
                        return false;
                    }
                    // parse_address takes these two words before it looks at names, so a device
                    // called that could not be addressed.
                    if (name == "unit" || name == "all") return false;
                    add_device(name, k, static_cast<uint16_t>(v));
                    r = name;
                    return true;
                });
    sim_command("bus-remove", "bus-remove <device>", "take a device off the bus",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() != 1) return false;
                    for (size_t i = 0; i < bus.devices.size(); i++)
                        if (bus.devices[i]->name == a[0]) {
                            // video_on may point to this device, so the picture is switched off
                            // before the device is destroyed. Its waiting timers find no such name
                            // later and do nothing.
                            video_turns(bus.devices[i].get(), false);
                            bus.devices.erase(bus.devices.begin() + static_cast<long>(i));
                            return true;
                        }
                    r = "no device " + a[0] + " on the bus (bus lists them)";
                    return false;
                });
    sim_command("bus-answer", "bus-answer <device> on|off|late <ms>",
                "whether the device answers (receipts, replies, acknowledges): on, silent, or its answers late",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() < 2) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    if (d == nullptr) return false;
                    long v;
                    // late_ms is kept when the mode changes but is added only in the late mode.
                    if (a[1] == "on" && a.size() == 2) d->answer = ANSWER_ON;
                    else if (a[1] == "off" && a.size() == 2) d->answer = ANSWER_OFF;
                    else if (a[1] == "late" && a.size() == 3 && sim_parse_int(a[2], v) && v >= 0 && v <= 600000) {
                        d->answer = ANSWER_LATE;
                        d->late_ms = v;
                    } else {
                        return false;
                    }
                    return true;
                });
    sim_command("bus-react", "bus-react <device> <cmd> <answer-cmd>|none",
                "what the device answers to an old-format command sent to it (none: nothing)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() != 3) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    uint8_t cmd, ans;
                    if (d == nullptr || !parse_cmd(a[1], cmd)) return false;
                    // Removing a row that is not there is no error. The change affects this device
                    // alone and lasts until it is removed.
                    if (a[2] == "none") d->reactions.erase(cmd);
                    else if (parse_cmd(a[2], ans)) d->reactions[cmd] = ans;
                    else return false;
                    return true;
                });
    sim_command("bus-call", "bus-call <device> [to]",
                "the device calls (door station 112, guard and indoor units 152), by default the unit",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty() || a.size() > 2) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    uint16_t to = bus.unit_address;
                    if (d == nullptr || (a.size() == 2 && !parse_address(a[1], to, 0xFF, r))) return false;
                    // The command comes from the device's kind: 112 for a door station, 152 for
                    // guard and indoor units, 144 for the room unit.
                    return sent(device_send_old(*d, to, d->kind->call_cmd), r);
                });
    sim_command("bus-hang-up", "bus-hang-up <device> [to]",
                "the device ends its call: a door station sends 113 (door-hang-up), a guard or indoor unit 154, "
                "by default to the unit",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty() || a.size() > 2) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    uint16_t to = bus.unit_address;
                    if (d == nullptr || (a.size() == 2 && !parse_address(a[1], to, 0xFF, r))) return false;
                    const std::string kind = d->kind->name;
                    // Each kind ends the call it can start: 112 with 113, 144 with 146 and 152
                    // with 154.
                    const uint8_t cmd = kind == "door" ? kDoorHangUp : kind == "room" ? kInnerHangUp : kIntercomHangUp;
                    return sent(device_send_old(*d, to, cmd), r);
                });
    sim_command("bus-answer-call", "bus-answer-call <device> [to]",
                "the device (an indoor or guard unit) answers a call the unit made to it: 153 (intercom-answer), "
                "from the room unit 145 (inner-answer), by default to the unit",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty() || a.size() > 2) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    uint16_t to = bus.unit_address;
                    if (d == nullptr || (a.size() == 2 && !parse_address(a[1], to, 0xFF, r))) return false;
                    // Matches the invite that is answered: 144 takes 145, 152 takes 153.
                    const uint8_t cmd = std::string(d->kind->name) == "room" ? kInnerAnswer : kIntercomAnswer;
                    return sent(device_send_old(*d, to, cmd), r);
                });
    sim_command("bus-ring-back", "bus-ring-back <device> [to]",
                "the device tells the unit that it rings: 118 (an indoor unit sends it by itself to an intercom "
                "invite; bus-react <device> 152 none stops that)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty() || a.size() > 2) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    uint16_t to = bus.unit_address;
                    if (d == nullptr || (a.size() == 2 && !parse_address(a[1], to, 0xFF, r))) return false;
                    return sent(device_send_old(*d, to, kRingingReply), r);
                });
    sim_command("bus-route", "bus-route <device> hold|free",
                "the device takes the bus route of an intercom call (89 to every unit) or frees it (90): while "
                "it holds it the unit refuses to place intercom and inner calls",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() != 2 || (a[1] != "hold" && a[1] != "free")) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    if (d == nullptr) return false;
                    // Goes to 0x38 as an old frame, so every device on the bus except the sender
                    // receives it too.
                    return sent(device_send_old(*d, kAddrAll, a[1] == "hold" ? kRouteHold : kRouteFree), r);
                });
    sim_command("bus-pick-up", "bus-pick-up <device> [door]",
                "the device (another indoor unit) answers a door station's call: 124 (answered-on-bus) to the "
                "door station (default door1), which every indoor unit on the bus takes",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty() || a.size() > 2) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    // The address door1 starts with.
                    uint16_t to = 52;
                    if (d == nullptr || (a.size() == 2 && !parse_address(a[1], to, 0xFF, r))) return false;
                    return sent(device_send_old(*d, to, kAnsweredOnBus), r);
                });
    sim_command("bus-send", "bus-send <device> <to> <cmd> [hex byte]...",
                "the device sends an old-format frame (to: address, device, unit or all; cmd: number or name)",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::string name;
                    uint16_t src, dst;
                    uint8_t cmd;
                    std::vector<uint8_t> data;
                    if (a.size() < 3) return false;
                    if (!parse_sender(a[0], name, src, r)) return false;
                    // With 58 data bytes the frame is 63 long, and an old frame's control byte is
                    // its length. One more byte would make it 0x40, the bit by which bus_decode
                    // recognises a short new-format frame.
                    if (!parse_address(a[1], dst, 0xFF, r) || !parse_cmd(a[2], cmd) || !sim_parse_hex(a, 3, data) ||
                        data.size() > 58)
                        return false;
                    const auto frame = bus_encode_old(static_cast<uint8_t>(src), static_cast<uint8_t>(dst), cmd, data);
                    return sent(sim_bus_device_send(name, frame), r);
                });
    sim_command("bus-send-new", "bus-send-new <device> <to> <cmd> [group] [ack] [repeat] [hex byte]...",
                "the device sends a short new-format frame (to: 12-bit; group, ack: control bits; repeat: "
                "first-copy bit clear; at most 14 data bytes)",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::string name;
                    uint16_t src, dst;
                    uint8_t cmd;
                    if (a.size() < 3) return false;
                    if (!parse_sender(a[0], name, src, r)) return false;
                    if (!parse_address(a[1], dst, 0xFFF, r) || !parse_cmd(a[2], cmd)) return false;
                    // The first-copy bit is set unless "repeat" clears it.
                    uint8_t bits = 0x20;
                    size_t i = 3;
                    // The words may come in any order. The first one that is none of them starts
                    // the hex bytes, so a flag after a data byte is refused as bad hex.
                    for (; i < a.size(); i++) {
                        if (a[i] == "group") bits |= 0x80;
                        else if (a[i] == "ack") bits |= 0x10;
                        else if (a[i] == "repeat") bits &= static_cast<uint8_t>(~0x20);
                        else break;
                    }
                    std::vector<uint8_t> data;
                    // The count in a short frame has four bits and includes the second address
                    // byte, which leaves 14 for data.
                    if (!sim_parse_hex(a, i, data) || data.size() > 14) return false;
                    return sent(sim_bus_device_send(name, bus_encode_short(src, dst, cmd, bits, data)), r);
                });
    sim_command("bus-send-long", "bus-send-long <device> <to> <cmd> [hex byte]...",
                "the device sends a long new-format frame (at most 84 data bytes)",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::string name;
                    uint16_t src, dst;
                    uint8_t cmd;
                    std::vector<uint8_t> data;
                    if (a.size() < 3) return false;
                    if (!parse_sender(a[0], name, src, r)) return false;
                    if (!parse_address(a[1], dst, 0xFFF, r) || !parse_cmd(a[2], cmd) || !sim_parse_hex(a, 3, data) ||
                        data.size() > 84)
                        return false;
                    return sent(sim_bus_device_send(name, bus_encode_long(src, dst, cmd, data)), r);
                });
    sim_command("bus-text", "bus-text <device> <to> <text...>",
                "the device sends its remote-menu text (long frame, command 73)",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::string name;
                    uint16_t src, dst;
                    if (a.size() < 3) return false;
                    if (!parse_sender(a[0], name, src, r)) return false;
                    if (!parse_address(a[1], dst, 0xFFF, r)) return false;
                    std::string text;
                    // The console has already split the line into words, so they are joined again
                    // with one space each, whatever stood between them.
                    for (size_t i = 2; i < a.size(); i++) text += (i > 2 ? " " : "") + a[i];
                    if (text.size() > 84) return false;
                    const auto frame = bus_encode_long(src, dst, 73, {text.begin(), text.end()});
                    return sent(sim_bus_device_send(name, frame), r);
                });
    sim_command("bus-go", "bus-go <device>", "the device's group objects and their values",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() != 1) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    if (d == nullptr) return false;
                    for (auto& [group, value] : d->values) {
                        char t[32];
                        snprintf(t, sizeof t, "  %d:", group);
                        r += t + (value.empty() ? std::string() : " " + hex_of(value)) + "\n";
                    }
                    return true;
                });
    struct Go_Verb {
        const char* verb;
        uint8_t cmd;
        bool raw;  // sent as given, never kept
    };
    // Four commands share one handler and differ in the group command, whether a value is allowed
    // and whether it is checked and kept.
    for (const Go_Verb& v : {Go_Verb{"write", kGroupWrite, false}, Go_Verb{"response", kGroupResponse, false},
                             Go_Verb{"read", kGroupRead, false}, Go_Verb{"write-raw", kGroupWrite, true}}) {
        const char* verb = v.verb;
        const uint8_t cmd = v.cmd;
        const bool raw = v.raw;
        const std::string name = std::string("bus-go-") + verb;
        const bool with_value = cmd != kGroupRead;
        sim_command(name, name + " <device> <group>" + (with_value ? " [hex byte]..." : ""),
                    raw ? std::string("the device sends a group value write of any size as given (0 to 14 bytes) "
                                      "and keeps nothing: a wrong-sized value for the unit to cope with")
                        : std::string("the device sends a group value ") + verb +
                              " to a 12-bit group address (a short new-format frame, group bit set" +
                              (with_value ? ", at most 14 data bytes)" : ")"),
                    [cmd, with_value, raw](const std::vector<std::string>& a, std::string& r) {
                        long g;
                        std::vector<uint8_t> data;
                        if (a.size() < 2 || (!with_value && a.size() != 2)) return false;
                        Bus_Device* d = device_arg(a, 0, r);
                        if (d == nullptr) {
                            r = "no device " + a[0] + " (bus lists them)";
                            return false;
                        }
                        if (!sim_parse_int(a[1], g) || g < 0 || g > 0xFFF || !sim_parse_hex(a, 2, data) ||
                            data.size() > 14)
                            return false;
                        const uint16_t group = static_cast<uint16_t>(g);
                        auto kept = d->values.find(group);
                        // Applies only to a write of an object the device keeps itself. A group it
                        // does not keep is sent without a check, and so is a response.
                        if (cmd == kGroupWrite && !raw && kept != d->values.end()) {
                            // A kept value keeps its size: the device's reactions read it
                            // whole. A value of another size is refused; the raw form
                            // sends one for the unit to cope with.
                            if (data.size() != kept->second.size()) {
                                const size_t size = kept->second.size();
                                r = "group " + std::to_string(group) + " of " + d->name + " holds " +
                                    std::to_string(size) + (size == 1 ? " byte" : " bytes") + ", not " +
                                    std::to_string(data.size()) + " (bus-go-write-raw sends any size)";
                                return false;
                            }
                            // Stored here because show_to_devices leaves the sender out. It stays
                            // stored even when the MCU line turns out to be down.
                            kept->second = data;
                        }
                        // Sent as a fresh frame, not as an answer, so other devices that keep the
                        // group react: a write of group 9 makes the light report its state.
                        return sent(group_send(*d, cmd, group, data, false), r);
                    });
    }
    sim_command("bus-rm", "bus-rm <device> [password <digits>|silent|answer|input <n>|end]",
                "a door station's or the IP gateway's remote menu: its state; its password (default 1234); "
                "no answer to a password, or answers again; it asks the unit for an input of n characters "
                "(74 {n}); it ends its menu (66)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty() || a.size() > 3) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    if (d == nullptr) return false;
                    if (!has_remote_menu(*d)) {
                        r = d->name + " has no remote menu (door stations and the IP gateway do)";
                        return false;
                    }
                    const uint16_t unit = bus.unit_address;
                    if (a.size() == 1) {
                        r = d->name + ": password <" + std::to_string(d->rm_password.size()) + " chars>, " +
                            (d->rm_silent ? "answers no password" : "answers") + ", menu " +
                            (d->rm_open ? "open" : "closed");
                        return true;
                    }
                    if (a[1] == "password" && a.size() == 3) {
                        // From 1 to 12 characters; the digits named in the usage are not insisted
                        // on.
                        if (a[2].empty() || a[2].size() > 12) return false;
                        d->rm_password = a[2];
                        r = d->name + ": password <" + std::to_string(a[2].size()) + " chars>";
                        return true;
                    }
                    if ((a[1] == "silent" || a[1] == "answer") && a.size() == 2) {
                        // Affects only the reply to a password. Keys, inputs and the menu's end
                        // are logged as before.
                        d->rm_silent = a[1] == "silent";
                        return true;
                    }
                    if (a[1] == "input" && a.size() == 3) {
                        long n;
                        if (!sim_parse_int(a[2], n) || n < 0 || n > 255) return false;
                        return sent(device_send(*d, bus_encode_short(d->address, unit, kRmInputAsked, 0x20,
                                                                     {static_cast<uint8_t>(n)})),
                                    r);
                    }
                    if (a[1] == "end" && a.size() == 2) {
                        // The menu is closed first and the frame sent whether or not it was open.
                        d->rm_open = false;
                        return sent(device_send(*d, bus_encode_short(d->address, unit, kRmEnd, 0x20, {})), r);
                    }
                    return false;
                });
    sim_command("bus-go-set", "bus-go-set <device> <group> [hex byte]...",
                "the value the device keeps for one of its group objects (answered to reads)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long g;
                    std::vector<uint8_t> data;
                    if (a.size() < 2) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    if (d == nullptr || !sim_parse_int(a[1], g) || !sim_parse_hex(a, 2, data)) return false;
                    // The cast comes before the range test of the next line, and that test is
                    // needed: 0x10009 would be cut to 9 and find the light's object.
                    auto it = d->values.find(static_cast<uint16_t>(g));
                    if (g < 0 || g > 0xFFF || it == d->values.end() || data.size() != it->second.size()) return false;
                    // Changes the stored value silently. No frame goes out, and the kind's handler
                    // is not called.
                    it->second = data;
                    return true;
                });
    sim_command("bus-video", "bus-video <device> <state byte>",
                "the video state a video source reports to a request for it (default 0x80 | its id: video on)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long v;
                    if (a.size() != 2) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    // Having object 2 is what makes a device a video source here, so quad-split
                    // units are accepted as well.
                    if (d == nullptr || d->values.count(kGoVideoService) == 0 || !sim_parse_int(a[1], v) || v < 0 ||
                        v > 255)
                        return false;
                    d->video_state = static_cast<uint8_t>(v);
                    return true;
                });
    sim_command("bus-quad", "bus-quad <device> [<top-left> <top-right> <bottom-left> <bottom-right>]",
                "the four sources a quad-split unit shows (addresses or devices; default the four door "
                "stations), reported again at once while its video is on; without them: the four it shows",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.size() != 1 && a.size() != 5) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    if (d == nullptr) return false;
                    if (!is_quad(*d)) {
                        r = a[0] + " is no quad-split unit (bus-add quad <address>)";
                        return false;
                    }
                    if (a.size() == 1) {
                        for (size_t i = 0; i < 4; i++)
                            r += (i > 0 ? ", " : "") + address_text(d->quadrants[i], false);
                        return true;
                    }
                    // Filled aside and stored only when all four have parsed, so a mistake in the
                    // last one leaves the old set complete.
                    std::array<uint16_t, 4> q{};
                    for (size_t i = 0; i < 4; i++)
                        if (!parse_address(a[i + 1], q[i], 0xFF, r)) return false;
                    d->quadrants = q;
                    // With the video off nothing is sent; the new set goes out with the report
                    // that follows the next request.
                    if (!d->streaming) return true;
                    d->values[kGoQuadSplit] = quad_report(*d);
                    return sent(group_send(*d, kGroupWrite, kGoQuadSplit, d->values[kGoQuadSplit], false), r);
                });
    sim_command("bus-memo", "bus-memo <device> <to> <new> <total>",
                "the device writes a memo report (group 4: bus address, new and total memos, 16-bit each)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long to, fresh, total;
                    if (a.size() != 4) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    if (d == nullptr || !sim_parse_int(a[1], to) || !sim_parse_int(a[2], fresh) ||
                        !sim_parse_int(a[3], total) || to < 0 || to > 0xFFFF || fresh < 0 || fresh > 0xFFFF ||
                        total < 0 || total > 0xFFFF)
                        return false;
                    std::vector<uint8_t> report;
                    // High byte first, six bytes in all, as group 4 declares: 0x84, 2 new and 300
                    // in total gives 00 84 00 02 01 2c.
                    for (long v : {to, fresh, total}) {
                        report.push_back(static_cast<uint8_t>(v >> 8));
                        report.push_back(static_cast<uint8_t>(v));
                    }
                    return sent(group_send(*d, kGroupWrite, kGoMemoReport, report, false), r);
                });
    sim_command("bus-result", "bus-result auto|off|<code> [delay-ms]",
                "the MCU's send result for each frame of the unit (auto: 0, or 10/1 for an acknowledge "
                "request to a present/absent device; default delay 5 ms)",
                [](const std::vector<std::string>& a, std::string&) {
                    long v;
                    if (a.empty() || a.size() > 2) return false;
                    if (a.size() == 2) {
                        if (!sim_parse_int(a[1], v) || v < 0 || v > 60000) return false;
                        bus.result_delay_ms = v;
                    }
                    if (a[0] == "auto") bus.result_mode = RESULT_AUTO;
                    else if (a[0] == "off") bus.result_mode = RESULT_OFF;
                    else if (sim_parse_int(a[0], v) && v >= 0 && v <= 255) {
                        // The same code then answers each frame, whatever its mode and whoever is
                        // at its address.
                        bus.result_mode = RESULT_FIXED;
                        bus.result_code = static_cast<uint8_t>(v);
                    } else {
                        return false;
                    }
                    return true;
                });
    sim_command("bus-result-next", "bus-result-next <code>...",
                "send results for the unit's next frames, before bus-result applies again",
                [](const std::vector<std::string>& a, std::string&) {
                    // All codes are read before the first is queued, so a bad one queues nothing.
                    // New codes go behind those still waiting.
                    std::vector<uint8_t> codes;
                    for (auto& w : a) {
                        long v;
                        if (!sim_parse_int(w, v) || v < 0 || v > 255) return false;
                        codes.push_back(static_cast<uint8_t>(v));
                    }
                    if (codes.empty()) return false;
                    bus.next_results.insert(bus.next_results.end(), codes.begin(), codes.end());
                    return true;
                });
    sim_command("bus-frames", "bus-frames [from] [cmd]",
                "every frame on the bus, oldest first (from: unit or a device; cmd: number or name)",
                [](const std::vector<std::string>& a, std::string& r) {
                    std::string from = a.empty() ? "" : a[0];
                    int cmd = cmd_filter(a, 1);
                    if (cmd == -2 || a.size() > 2) return false;
                    for (auto& f : bus.frames) {
                        // A name that sent nothing gives an empty list and no error, since the
                        // record may hold devices that have been removed.
                        if (!from.empty() && f.from != from) continue;
                        if (cmd >= 0 && f.frame.cmd != cmd) continue;
                        char t[64];
                        snprintf(t, sizeof t, "  %lld ms %s: ", static_cast<long long>(f.ms), f.from.c_str());
                        r += t + bus_describe(f.frame) + "\n";
                    }
                    return true;
                });
    sim_command("bus-count", "bus-count <from> [cmd]", "how many frames unit or a device sent (with that command)",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty() || a.size() > 2) return false;
                    int cmd = cmd_filter(a, 1);
                    if (cmd == -2) return false;
                    size_t n = 0;
                    // Counts only the frames still in the record, so the figure starts again after
                    // bus-clear.
                    for (auto& f : bus.frames)
                        if (f.from == a[0] && (cmd < 0 || f.frame.cmd == cmd)) n++;
                    r = std::to_string(n);
                    return true;
                });
    sim_command("bus-received", "bus-received <device> [cmd]", "what a device received, oldest first",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (a.empty() || a.size() > 2) return false;
                    Bus_Device* d = device_arg(a, 0, r);
                    int cmd = cmd_filter(a, 1);
                    if (d == nullptr || cmd == -2) return false;
                    for (auto& g : d->got)
                        if (cmd < 0 || g.frame.cmd == cmd) r += received_line(g);
                    return true;
                });
    sim_command("bus-clear", "bus-clear", "forget the frames on the bus and what devices received",
                [](const std::vector<std::string>&, std::string&) {
                    bus.frames.clear();
                    // Addresses, group values and answer settings stay; only the records go.
                    for (auto& d : bus.devices) d->got.clear();
                    return true;
                });
}

}  // namespace

Bus_Frame bus_decode(const uint8_t* b, size_t n)
{
    Bus_Frame f;
    // The raw bytes are kept in any case, so a broken frame can still be printed. problem is
    // filled only on the paths that give up.
    f.bytes.assign(b, b + n);
    if (n < 4) {
        f.problem = "shorter than 4 bytes";
        return f;
    }
    f.src = b[0];
    f.dst = b[1];
    f.cmd = b[2];
    // The fifth byte decides the format, and the order of the tests matters: long first, then the
    // 0x40 bit for short, and old for all the rest. A 4-byte frame has no such byte and counts as
    // old.
    const uint8_t c = n > 4 ? b[4] : 0;
    f.control = c;
    // Bits 0x30 are left open by the mask. 0x40 has to be clear and the low four bits zero, or the
    // frame is not long.
    if (n > 4 && (c & 0xCF) == 0x80) {
        // n < 7 is tested first because the count sits in b[6]. Its top bit is not part of the
        // number.
        if (n < 7 || 7u + (b[6] & 0x7F) > n) {
            f.problem = "long count does not fit";
            return f;
        }
        size_t k = b[6] & 0x7F;
        f.format = Bus_Frame::LONG;
        // Byte 5 holds the upper four bits of both addresses, the source's in its high half: 0x10
        // there with 01 in byte 0 is address 0x101.
        f.src = static_cast<uint16_t>((b[5] >> 4) << 8 | b[0]);
        f.dst = static_cast<uint16_t>((b[5] & 0x0F) << 8 | b[1]);
        f.data.assign(b + 7, b + 7 + k);
        // The sum covers exactly the counted bytes. Extra bytes behind them stay in f.bytes and do
        // not disturb it.
        f.sum_ok = not_xor(std::vector<uint8_t>(b, b + 7 + k)) == b[3];
    } else if (n > 4 && (c & 0x40)) {
        size_t cnt = c & 0x0F;
        // The count includes byte 5, so 1 means no data and 0 cannot be right. Passing this test
        // also proves that b[5] exists.
        if (cnt == 0 || 5 + cnt > n) {
            f.problem = "short count does not fit";
            return f;
        }
        f.format = Bus_Frame::SHORT;
        f.src = static_cast<uint16_t>((b[5] >> 4) << 8 | b[0]);
        f.dst = static_cast<uint16_t>((b[5] & 0x0F) << 8 | b[1]);
        // A control byte of 0xE2 has count 2, byte 5 and one data byte.
        f.data.assign(b + 6, b + 5 + cnt);
        f.sum_ok = not_xor(std::vector<uint8_t>(b, b + 5 + cnt)) == b[3];
    } else {
        // In the old format the control byte is the length of the whole frame. Without one, or
        // with 0 there, the frame is the bare four bytes.
        size_t len = (n == 4 || c == 0) ? 4 : c;
        // Lengths 1 to 3 cannot hold the header and are refused.
        if (len < 5 && len != 4) {
            f.problem = "old control below 5";
            return f;
        }
        if (len > n) {
            f.problem = "old count does not fit";
            return f;
        }
        f.format = Bus_Frame::OLD;
        if (len == 4) f.control = 0;
        // The old checksum is a plain sum modulo 256 without its own byte, unlike the inverted XOR
        // of the new formats. The control byte is included.
        uint8_t sum = static_cast<uint8_t>(b[0] + b[1] + b[2]);
        for (size_t i = 4; i < len; i++) sum = static_cast<uint8_t>(sum + b[i]);
        // A length of exactly 5 is a frame with a control byte and no data.
        if (len > 5) f.data.assign(b + 5, b + len);
        f.sum_ok = sum == b[3];
    }
    return f;
}

std::vector<uint8_t> bus_encode_old(uint8_t src, uint8_t dst, uint8_t cmd, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> f = {src, dst, cmd, 0};
    // Without data the control byte is left out too: a call from 52 to 0x84 is 34 84 70 28. At
    // most 58 data bytes are allowed, or the length would reach the 0x40 bit and be decoded as
    // another format.
    if (!data.empty()) {
        f.push_back(static_cast<uint8_t>(5 + data.size()));
        f.insert(f.end(), data.begin(), data.end());
    }
    uint8_t sum = 0;
    // Summed after the control byte and data are in place; the two steps cannot change places.
    for (size_t i = 0; i < f.size(); i++)
        if (i != 3) sum = static_cast<uint8_t>(sum + f[i]);
    f[3] = sum;
    return f;
}

std::vector<uint8_t> bus_encode_short(uint16_t src, uint16_t dst, uint8_t cmd, uint8_t bits,
                                      const std::vector<uint8_t>& data)
{
    // The control byte is the 0x40 mark, the flags let through by 0xB0 and the count of data bytes
    // plus one. data must have at most 14 bytes: 15 would make the count wrap to 0. The light at
    // 0x101 writing {1} to group 10 gives 01 0a 20 27 e2 10 01.
    std::vector<uint8_t> f = {static_cast<uint8_t>(src), static_cast<uint8_t>(dst), cmd, 0,
                              static_cast<uint8_t>(0x40 | (bits & 0xB0) | ((data.size() + 1) & 0x0F)),
                              static_cast<uint8_t>((src >> 8 & 0x0F) << 4 | (dst >> 8 & 0x0F))};
    f.insert(f.end(), data.begin(), data.end());
    f[3] = not_xor(f);
    return f;
}

std::vector<uint8_t> bus_encode_long(uint16_t src, uint16_t dst, uint8_t cmd, const std::vector<uint8_t>& data)
{
    // The count has seven bits with the top bit always set: 50 data bytes give 0xB2. More than 127
    // bytes would not fit, and the callers limit what the user can send to 84.
    std::vector<uint8_t> f = {static_cast<uint8_t>(src), static_cast<uint8_t>(dst), cmd, 0, 0x80,
                              static_cast<uint8_t>((src >> 8 & 0x0F) << 4 | (dst >> 8 & 0x0F)),
                              static_cast<uint8_t>(0x80 | (data.size() & 0x7F))};
    f.insert(f.end(), data.begin(), data.end());
    // Has to come last, since it covers the address bits, the count and the data.
    f[3] = not_xor(f);
    return f;
}

const char* bus_command_name(uint8_t cmd)
{
    for (auto& c : kCmdNames)
        if (c.cmd == cmd) return c.name;
    return nullptr;
}

std::string bus_describe(const Bus_Frame& f)
{
    if (f.format == Bus_Frame::BROKEN) return "broken frame (" + f.problem + "): " + hex_of(f.bytes);
    const bool wide = f.format != Bus_Frame::OLD;
    std::string s = f.format == Bus_Frame::OLD ? "old " : f.format == Bus_Frame::SHORT ? "new " : "long ";
    s += address_text(f.src, wide) + " > " + address_text(f.dst, wide);
    char t[64];
    snprintf(t, sizeof t, " cmd %d", f.cmd);
    s += t;
    // The new names are tried first because some numbers mean other things there: 66 is rm-back in
    // an old frame and rm-end in a new one.
    const char* name = f.format != Bus_Frame::OLD ? new_command_name(f.cmd) : nullptr;
    if (name == nullptr) name = bus_command_name(f.cmd);
    if (name != nullptr) s += std::string(" ") + name;
    if (f.format == Bus_Frame::SHORT) {
        if (f.control & 0x80) s += " [group]";
        if (f.control & 0x20) s += " [first]";
        if (f.control & 0x10) s += " [ack]";
    }
    if (!f.data.empty()) s += " data " + hex_of(f.data);
    if (f.format == Bus_Frame::LONG) {
        // Text is added only when each byte is printable ASCII; one other byte and the frame shows
        // hex alone.
        bool text = true;
        for (uint8_t c : f.data) text = text && c >= 0x20 && c < 0x7F;
        if (text && !f.data.empty()) s += " \"" + std::string(f.data.begin(), f.data.end()) + "\"";
    }
    if (!f.sum_ok) s += " BAD SUM";
    return s;
}

uint16_t sim_bus_unit_address() { return bus.unit_address; }

namespace {

// Whether a frame from a device reaches someone: the unit, a device, all,
// or (group frames) a group address.
bool addressed(const Bus_Frame& f)
{
    // A broken frame has no address to judge and a group frame needs no particular listener, so
    // neither gets the "nobody" remark.
    if (f.format == Bus_Frame::BROKEN || is_group(f)) return true;
    if (f.dst == bus.unit_address || device_at(f.dst) != nullptr) return true;
    return f.format == Bus_Frame::OLD && f.dst == kAddrAll;
}

bool device_send(Bus_Device& d, const std::vector<uint8_t>& frame, bool is_answer)
{
    const std::string name = d.name;  // the device may answer itself away
    // Decodes the very bytes that go out, so the log, the record and the receivers all see what
    // the encoder produced.
    Bus_Frame f = bus_decode(frame.data(), frame.size());
    std::string nobody;
    if (!addressed(f)) {
        char t[96];
        snprintf(t, sizeof t, "nobody is at 0x%02X; the unit is at 0x%02X", f.dst, bus.unit_address);
        nobody = t;
    }
    sim_log("bus", "%s -> bus: %s%s", name.c_str(), bus_describe(f).c_str(),
            nobody.empty() ? "" : (" (" + nobody + ")").c_str());
    // An answer from a timer leaves this alone; otherwise its remark could show up in the reply to
    // some later command.
    if (!is_answer) bus.nobody = nobody;
    record_frame(name, 0, f);
    // The MCU gets every frame, whatever its destination. If the line is down the other devices
    // still see it, and only the result tells the caller.
    bool ok = sim_mcu_deliver_bus_frame(frame.data(), frame.size());
    show_to_devices(f, name, is_answer);
    return ok;
}

}  // namespace

bool sim_bus_video_source(std::string& name, uint16_t& address)
{
    // On false the caller's name and address are left untouched.
    if (video_on == nullptr) return false;
    name = video_on->name;
    address = video_on->address;
    return true;
}

bool sim_bus_video_quadrants(std::array<std::string, 4>& names, std::array<uint16_t, 4>& addresses)
{
    if (video_on == nullptr || !is_quad(*video_on)) return false;
    for (size_t i = 0; i < 4; i++) {
        addresses[i] = video_on->quadrants[i];
        // A quadrant may name an address where no device is; its hex form then stands in for the
        // name.
        const Bus_Device* at = device_at(addresses[i]);
        char t[16];
        snprintf(t, sizeof t, "0x%02X", addresses[i]);
        names[i] = at != nullptr ? at->name : t;
    }
    return true;
}

bool sim_bus_device_send(const std::string& device, const std::vector<uint8_t>& frame)
{
    Bus_Device* d = find_device(device);
    // False has two causes, an unknown device and an MCU line that is down. The commands rule out
    // the first before they call.
    return d != nullptr && device_send(*d, frame);
}

void sim_bus_start()
{
    // The first three kinds are taken by their position in kKinds, so rows must not be put before
    // or between them. The others are found by name.
    for (int i = 0; i < 4; i++) add_device("door" + std::to_string(i + 1), &kKinds[0], static_cast<uint16_t>(52 + i));
    add_device("guard", &kKinds[1], 60);
    // 0x88 is room 2, sub-unit 0, and below it 0x85 is sub-unit 1 of the unit's own room 1.
    add_device("indoor2", &kKinds[2], 0x88);
    add_device("room", kind_named("room"), 0x85);
    add_device("camera", kind_named("video"), 29);
    // This address and the next two lie above 0xFF, so only new-format frames can carry them
    // whole.
    add_device("light", kind_named("light"), 0x101);
    add_device("memo", kind_named("memo"), 0x102);
    add_device("fisheye", kind_named("fisheye"), 0x103);
    add_device("ipg", kind_named("ipg"), 44);
    register_commands();
    // Set after the table is filled, so the unit's first frame already finds its devices.
    sim_mcu_set_bus_sink(on_unit_frame);
    // The MCU reads the DIP switch: the unit is at that room's address from
    // now on (packet 9 keeps the sub-unit the unit last used).
    sim_mcu_set_dip_sink([](uint8_t room, bool sub_unit_zero) {
        // The sub-unit is the low two bits of the address in use. Moving to room 3 turns 0x85 into
        // 0x8D, or into 0x8C when the packet asks for sub-unit 0.
        const uint16_t sub = sub_unit_zero ? 0 : (bus.unit_address & 0x03);
        bus.unit_address = static_cast<uint16_t>(0x80 | room << 2 | sub);
        // The room's other unit moves with it, at the sub-unit next to the unit's.
        if (Bus_Device* other = find_device("room"))
            other->address = static_cast<uint16_t>((bus.unit_address & ~0x03) | (sub == 1 ? 2 : 1));
    });
}
