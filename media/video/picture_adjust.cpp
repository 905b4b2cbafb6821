// Picture adjustment: the camera input's contrast, brightness and colour
// steps, kept as parameters and written to the sensor through the tables of
// the video standard; stepped here (the pages, while the local camera shows)
// or by the unit that watches this unit's camera (G9 0x0010 / 0x0011), and
// asked of the watched unit from here. Also the input's video standard.
#include "media/video/picture_adjust.h"

#include "base/store/io_param.h"
#include "base/store/io_server.h"
#include "base/util/line_limit.h"
#include "base/util/tag_log.h"
#include "media/video/video_capture.h"
#include "media/video/video_cs.h"
#include "media/video/video_format.h"
#include "net/udp/g9_ipc.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <mutex>

// Keeps one set of three steps, each 0 to 9, and turns a change into sensor values and stored
// parameters. Local setters and requests from a watching unit meet in ScreenAdjust, which changes
// the set in memory, writes the sensor and then stores the parameters, all under one recursive
// lock. Loading replaces the set in memory without touching the sensor. The client-side functions
// work on the watched unit instead: they send a request, take the steps from its answer and leave
// the local set alone.
#define VLOG(...) TAG_LOG("V", __VA_ARGS__)

// 0 is PAL and 1 is NTSC, the value at start. UpdateImagePara picks its step tables by it.
std::atomic<int> pal0_ntst1{1};

namespace {

constexpr uint16_t kCmdAdjust = 0x0010;
constexpr uint16_t kCmdGetPara = 0x0011;
// Set in a request's command to form its reply: 0x0010 is answered with 0x0090, 0x0011 with
// 0x0091.
constexpr uint16_t kReply = 0x80;

constexpr uint32_t kOpRead = 0, kOpSet = 1, kOpDown = 2, kOpUp = 3;
// Items 0 to 2 equal the kinds of ScreenAdjust and are passed to it unchanged, so the two
// numberings must stay the same.
constexpr uint32_t kItemContrast = 0, kItemBright = 1, kItemColor = 2, kItemAll = 3;

// imagePara: the steps in force. One lock covers a whole step (read, apply,
// store), so steps from the pages and from a watching unit never lose one
// another.
struct Image_Para_Store {
    // Recursive because api_camera_server_adjust holds it while calling ScreenAdjust, which takes
    // it again; a plain mutex would deadlock there.
    std::recursive_mutex lock;
    Image_Para para{IMAGE_STEP_DEFAULT, IMAGE_STEP_DEFAULT, IMAGE_STEP_DEFAULT};
};
Image_Para_Store imagePara;

Line_Limit refused_lines;

// A step out of range becomes the default, not the nearest limit: 12 gives 5, not 9.
uint8_t valid_step(uint8_t step) { return step <= IMAGE_STEP_MAX ? step : IMAGE_STEP_DEFAULT; }

bool steps_valid(const Image_Para& p)
{
    return p.contrast <= IMAGE_STEP_MAX && p.bright <= IMAGE_STEP_MAX && p.color <= IMAGE_STEP_MAX;
}

// Steps go round at both ends: up from 9 gives 0, down from 0 gives 9. A bad step is first
// replaced by the default, so 200 stepped up gives 6.
uint8_t step_once(uint8_t step, bool up)
{
    step = valid_step(step);
    if (up) return step >= IMAGE_STEP_MAX ? 0 : static_cast<uint8_t>(step + 1);
    return step == 0 ? IMAGE_STEP_MAX : static_cast<uint8_t>(step - 1);
}

// Contrast sits in the lowest byte, then brightness, then colour: steps 5, 6, 7 give 0x070605.
uint32_t packed(const Image_Para& p)
{
    return static_cast<uint32_t>(p.contrast) | static_cast<uint32_t>(p.bright) << 8 |
           static_cast<uint32_t>(p.color) << 16;
}

// Fills in only the three steps; the operation, item and result of the request stay as they are.
void put_steps(Image_Adjust_Req* r, const Image_Para& p)
{
    r->contrast = p.contrast;
    r->bright = p.bright;
    r->color = p.color;
}

// Takes a network-order address and a buffer of at least INET_ADDRSTRLEN bytes. Returning the
// buffer lets the call stand inside a printf argument list.
const char* ip_text(uint32_t ip, char* buffer)
{
    in_addr a{};
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, buffer, INET_ADDRSTRLEN);
    return buffer;
}

// The steps are left at 0, as a single step up or down does not use them.
Image_Adjust_Req request_of(uint32_t operation, uint32_t item)
{
    Image_Adjust_Req r{};
    r.operation = operation;
    r.item = item;
    return r;
}

// The video server of the client link, or 0.
uint32_t watched_server()
{
    // Works on one copy of the record, so the kind tested and the address returned come from the
    // same reading.
    const Video_Link_Record link = api_video_client_link();
    return link.kind != 0 ? link.ip : 0;
}

// Sends the request back as its own answer, with the steps the adjustment put into it, under the
// packet id of the request.
int reply(uint32_t ip, uint16_t packet_id, const Image_Adjust_Req* request)
{
    if (request == nullptr) return -1;
    uint8_t data[IMAGE_ADJUST_REQ_SIZE];
    image_adjust_req_encode(*request, data);
    const int r = api_udp_g9_ipc_send_rsp(ip, kCmdAdjust | kReply, packet_id, data, sizeof data);
    if (r == 0) VLOG("api_video_s_service_adjust_reply ok");
    else VLOG("api_video_s_service_adjust_reply fail");
    return r == 0 ? 0 : -1;
}

}  // namespace

// ---- local settings ----

Image_Para image_para_in_force()
{
    std::lock_guard<std::recursive_mutex> g(imagePara.lock);
    return imagePara.para;
}

// Returns 1 when all three parameters were read, otherwise 0 with nothing changed. The values are
// passed on unchecked; API_LoadImagePara checks them.
int ReadImagePara(Image_Para* out)
{
    // Each buffer has room for the longest value, though only its first byte is used as the step.
    uint8_t contrast[IO_VALUE_MAX + 1] = {}, bright[IO_VALUE_MAX + 1] = {}, color[IO_VALUE_MAX + 1] = {};
    const bool ok = API_Event_IoServer_InnerRead_All(ID_96_CONTRAST, contrast) == 0 &&
                    API_Event_IoServer_InnerRead_All(ID_42_VIDEO_DISPLAY_BRIGHT, bright) == 0 &&
                    API_Event_IoServer_InnerRead_All(ID_43_VIDEO_DISPLAY_COLOR, color) == 0;
    if (!ok) return 0;
    const Image_Para p{contrast[0], bright[0], color[0]};
    if (out != nullptr) {
        *out = p;
    } else {
        // With no target given, the values read become the steps in force; the sensor is not
        // written.
        std::lock_guard<std::recursive_mutex> g(imagePara.lock);
        imagePara.para = p;
    }
    return 1;
}

int WriteImagePara(const Image_Para* para)
{
    // A null pointer stores the default steps.
    const Image_Para p = para != nullptr ? *para : Image_Para{IMAGE_STEP_DEFAULT, IMAGE_STEP_DEFAULT, IMAGE_STEP_DEFAULT};
    // The chain ends at the first failed write: later parameters keep their old values while those
    // already written stay written.
    const bool ok = API_Event_IoServer_InnerWrite_All(ID_96_CONTRAST, &p.contrast) == 0 &&
                    API_Event_IoServer_InnerWrite_All(ID_42_VIDEO_DISPLAY_BRIGHT, &p.bright) == 0 &&
                    API_Event_IoServer_InnerWrite_All(ID_43_VIDEO_DISPLAY_COLOR, &p.color) == 0;
    return ok ? 1 : 0;
}

int API_LoadImagePara()
{
    Image_Para p{};
    // Held across the read, so a step made meanwhile cannot be overwritten by older stored values.
    std::lock_guard<std::recursive_mutex> g(imagePara.lock);
    if (ReadImagePara(&p) != 1) {
        // Unreadable parameters put the defaults in force and return 0. Nothing is written back to
        // the store.
        imagePara.para = Image_Para{IMAGE_STEP_DEFAULT, IMAGE_STEP_DEFAULT, IMAGE_STEP_DEFAULT};
        return 0;
    }
    if (!steps_valid(p))
        printf("picture steps %u,%u,%u stored: a step above 9 is taken as 5\n", p.contrast, p.bright, p.color);
    // Each step is checked by itself: stored 3, 12, 7 loads as 3, 5, 7.
    imagePara.para = Image_Para{valid_step(p.contrast), valid_step(p.bright), valid_step(p.color)};
    return 1;
}

// Translates steps to sensor values and writes them if a capture device is open. It returns 0 in
// every case, so the result says nothing about whether the sensor was reached.
int UpdateImagePara(const Image_Para* para)
{
    if (para == nullptr) return 0;
    // The steps index the tables below, so they are brought into range first.
    const Image_Para p{valid_step(para->contrast), valid_step(para->bright), valid_step(para->color)};
    printf("----------update image para,bri=%d,col=%d,con=%d\n", p.bright, p.color, p.contrast);
    const bool ntsc = pal0_ntst1.load() != 0;
    const int bright = (ntsc ? BIRGHTNESS_STEP_TAB_NTSC : BIRGHTNESS_STEP_TAB)[p.bright];
    const int contrast = (ntsc ? CONTRAST_STEP_TAB_NTSC : CONTRAST_STEP_TAB)[p.contrast];
    // Both colour values travel in one word, U in the upper 16 bits and V in the lower: 0x20 and
    // 0x30 give 0x00200030.
    const int color = static_cast<int>(static_cast<uint32_t>((ntsc ? COLOR_STEP_TAB_U_NTSC : COLOR_STEP_TAB_U)[p.color]) << 16 |
                                       (ntsc ? COLOR_STEP_TAB_V_NTSC : COLOR_STEP_TAB_V)[p.color]);
    // The hold lasts until the function returns and so spans all three sensor writes.
    Capture_Device_Hold h = video_capture_device_hold();
    if (h.device == nullptr) return 0;  // applied at the next capture start
    SetSensorBrigness(h.device, bright);
    SetSensorContrast(h.device, contrast);
    SetSensorColor(h.device, color);
    return 0;
}

// Kinds 0 to 2 move one step, up when v1 is not 0; kind 3 sets contrast, brightness and colour
// from v1, v2 and v3. It returns the packed steps in force afterwards, so a refused or unknown
// call returns the unchanged ones.
uint32_t ScreenAdjust(int kind, int v1, int v2, int v3)
{
    printf("!!!!!!!!!!!!!!!!!!!!!!!!!!!!!ScreenAdjust adjustType= %d,val1= %d+++++++++++\n", kind, v1);
    std::lock_guard<std::recursive_mutex> g(imagePara.lock);
    Image_Para p = imagePara.para;
    switch (kind) {
    case 0: p.contrast = step_once(p.contrast, v1 != 0); break;
    case 1: p.bright = step_once(p.bright, v1 != 0); break;
    case 2: p.color = step_once(p.color, v1 != 0); break;
    case 3:
        // All three are tested before any is taken, while they are still ints; narrowed first, 256
        // would pass as 0.
        if (v1 < 0 || v1 > IMAGE_STEP_MAX || v2 < 0 || v2 > IMAGE_STEP_MAX || v3 < 0 || v3 > IMAGE_STEP_MAX) {
            printf("picture steps %d,%d,%d: a step is out of 0..9, nothing changed\n", v1, v2, v3);
            return packed(p);
        }
        p = Image_Para{static_cast<uint8_t>(v1), static_cast<uint8_t>(v2), static_cast<uint8_t>(v3)};
        break;
    default: return packed(p);
    }
    // Memory first, then sensor, then store. The results of the last two are not used: the step
    // stays in force even with no capture device open or a failed write.
    imagePara.para = p;
    UpdateImagePara(&p);
    WriteImagePara(&p);
    return packed(p);
}

// These wrappers fix the kind and direction and return the packed steps, so a caller can show the
// new value without a second read.
uint32_t SetImageContrastInc() { return ScreenAdjust(0, 1); }
uint32_t SetImageContrastDec() { return ScreenAdjust(0, 0); }
uint32_t SetImageBrightInc() { return ScreenAdjust(1, 1); }
uint32_t SetImageBrightDec() { return ScreenAdjust(1, 0); }
uint32_t SetImageColorInc() { return ScreenAdjust(2, 1); }
uint32_t SetImageColorDec() { return ScreenAdjust(2, 0); }
uint32_t SetImageAllValue(int contrast, int bright, int color) { return ScreenAdjust(3, contrast, bright, color); }

// Either pointer may be null. Both values come from one copy, so they belong to the same moment;
// contrast is not handed out.
int API_GetImagePara(uint8_t* bright, uint8_t* color)
{
    const Image_Para p = image_para_in_force();
    if (bright != nullptr) *bright = p.bright;
    if (color != nullptr) *color = p.color;
    return 0;
}

// Works out register-like values and prints them; neither the sensor nor the steps in force are
// touched. Brightness 5 gives (5 + 1) * 16 = 0x60, colour 5 gives 5 * 16 + 48 = 0x80 and contrast
// 5 gives 5 * 16 + 32 = 0x70.
void Video_ImageParaSet(int bright, int color, int contrast)
{
    const unsigned b = static_cast<unsigned>((std::min(bright, 10) + 1) * 16) & 0xFF;
    const unsigned c = static_cast<unsigned>(std::min(color, 10) * 16 + 48) & 0xFF;
    const unsigned k = static_cast<unsigned>(contrast * 16 + 32) & 0xFF;
    printf("set image bright:0x%02x,color:0x%02x,contrast:0x%02x\n\r", b, c, k);
}

void* Video_ImageScaleSet(void* scale) { return scale; }

// ---- the video standard ----

int API_ChangeVideoFormat(int format)
{
    // Other values are refused before the store, so pal0_ntst1 is not changed by them.
    if (format != 0 && format != 1) {
        printf("video format %d is neither PAL (0) nor NTSC (1): refused\n", format);
        return -1;
    }
    // The new standard selects the step tables from the next UpdateImagePara on; this function
    // does not rewrite the steps itself.
    pal0_ntst1.store(format);
    return set_sensor_vd_format(format);
}

// Sends the standard already chosen to the sensor again.
int API_SetVideoFormat() { return set_sensor_vd_format(pal0_ntst1.load()); }

// ---- server side ----

int api_camera_server_adjust(Image_Adjust_Req* r)
{
    if (r == nullptr) return -1;
    // Covers the change and the copying of the steps into the answer, so the answer shows the
    // result of this request and not of one that came between.
    std::lock_guard<std::recursive_mutex> g(imagePara.lock);
    const bool step = r->operation == kOpDown || r->operation == kOpUp;
    const bool up = r->operation == kOpUp;
    // The item is compared before its cast, so only 0 to 2 reach ScreenAdjust as a kind.
    if (step && r->item <= kItemColor) {
        ScreenAdjust(static_cast<int>(r->item), up ? 1 : 0);
    } else if (r->item == kItemAll && r->operation == kOpRead) {
        // A read of all items answers with the stored values, which are not range-checked on this
        // path.
        Image_Para stored{};
        // What is stored; the steps in force when the parameters cannot be read.
        put_steps(r, ReadImagePara(&stored) == 1 ? stored : imagePara.para);
        return 0;
    } else if (r->item == kItemAll && r->operation == kOpSet) {
        const Image_Para want{r->contrast, r->bright, r->color};
        if (!steps_valid(want)) {
            printf("picture adjust: steps %u,%u,%u asked, a step is out of 0..9: refused\n", want.contrast,
                   want.bright, want.color);
            // A refused request still leaves with the steps in force, in place of the ones it
            // asked for.
            put_steps(r, imagePara.para);
            return -1;
        }
        ScreenAdjust(3, want.contrast, want.bright, want.color);
    }
    // Operation and item pairs with no branch above, such as a set of a single item, change
    // nothing and also end here with the current steps and 0.
    put_steps(r, imagePara.para);
    return 0;
}

int api_video_s_service_adjust(Image_Adjust_Req* r, uint32_t sender)
{
    const int state = api_get_video_cs_service_state();
    printf("!!!!!!!!!!!api_video_s_service_adjust global_cs_state = %d +++++++++++\n", state);
    // Adjustment requests are handled only while this unit is in the server state; otherwise the
    // request is left unaltered.
    if (r == nullptr || state != VIDEO_CS_SERVER) return -1;
    // Reading is open to a unit that does not watch; the three changing operations require the
    // sender to be in the subscriber list.
    const bool change = r->operation == kOpSet || r->operation == kOpDown || r->operation == kOpUp;
    if (change && is_in_subscriber_list(sender) == 0) {
        char t[INET_ADDRSTRLEN];
        // Limits the printed lines only; the request is refused whether or not a line is written.
        if (line_limit_take(refused_lines, "picture adjust refusals"))
            printf("picture adjust from %s, which does not watch this unit: refused\n", ip_text(sender, t));
        return -1;
    }
    return api_camera_server_adjust(r);
}

int api_video_s_service_adjust_reply(uint32_t ip, uint16_t packet_id, const Image_Adjust_Req* r)
{
    return reply(ip, packet_id, r);
}

int api_camera_server_adjust_reply(uint32_t ip, uint16_t packet_id, const Image_Adjust_Req* r)
{
    return reply(ip, packet_id, r);
}

int api_video_s_service_getpara_reply(uint32_t ip, uint16_t packet_id)
{
    const Image_Para p = image_para_in_force();
    // Brightness comes first and colour second, the order api_video_c_service_getpara_apply reads.
    // Contrast is not part of this answer.
    const uint8_t data[2] = {p.bright, p.color};
    return api_udp_g9_ipc_send_rsp(ip, kCmdGetPara | kReply, packet_id, data, sizeof data) == 0 ? 0 : -1;
}

// Steps this unit's own camera. It builds the same request a watching unit would send but enters
// below the state and subscriber checks, which belong to api_video_s_service_adjust.
int api_video_server_adjust_bright(int up)
{
    Image_Adjust_Req r = request_of(up != 0 ? kOpUp : kOpDown, kItemBright);
    return api_camera_server_adjust(&r);
}

int api_video_server_adjust_color(int up)
{
    Image_Adjust_Req r = request_of(up != 0 ? kOpUp : kOpDown, kItemColor);
    return api_camera_server_adjust(&r);
}

int api_video_server_adjust_contrast(int up)
{
    Image_Adjust_Req r = request_of(up != 0 ? kOpUp : kOpDown, kItemContrast);
    return api_camera_server_adjust(&r);
}

int api_video_s_service_adjust_bright(int up) { return api_video_server_adjust_bright(up); }
int api_video_s_service_adjust_color(int up) { return api_video_server_adjust_color(up); }

int api_video_s_service_adjust_contrast(int up)
{
    if (api_get_video_cs_service_state() != VIDEO_CS_CLIENT) return -1;
    return api_video_server_adjust_contrast(up);
}

// ---- client side ----

int api_video_client_adjust_apply(Image_Adjust_Req* r)
{
    if (r == nullptr) return -1;
    // No client link gives 0: nothing is sent and the result is -1.
    const uint32_t server = watched_server();
    int result = -1;
    if (server != 0) {
        uint8_t data[IMAGE_ADJUST_REQ_SIZE];
        image_adjust_req_encode(*r, data);
        uint8_t answer[IMAGE_ADJUST_REQ_SIZE + 8] = {};
        // Carries the buffer's room into the call and the received length out of it, which the
        // decoder then needs.
        uint32_t length = sizeof answer;
        Image_Adjust_Req got{};
        // The answer's data and its frame's sum byte.
        if (api_udp_g9_ipc_send_req(server, kCmdAdjust, data, sizeof data, answer, &length) == 0 &&
            image_adjust_req_decode(answer, static_cast<int>(length), &got) == 0) {
            *r = got;
            // The caller's request has been replaced by the answer even when the watched unit
            // reports a failure, so the steps shown can follow that unit. Without a decodable
            // answer the request stays as it was.
            result = got.result == 0 ? 0 : -1;
        }
    }
    if (result == 0) printf("api_video_c_service_adjust_apply ok\n");
    else printf("api_video_c_service_adjust_apply fail\n");
    return result;
}

int api_video_c_service_adjust_apply(Image_Adjust_Req* r) { return api_video_client_adjust_apply(r); }

// The steps in the answer end with the local request; a caller that needs them uses
// api_video_client_adjust_apply with its own.
int api_video_c_service_adjust_bright_apply(int up)
{
    Image_Adjust_Req r = request_of(up != 0 ? kOpUp : kOpDown, kItemBright);
    return api_video_client_adjust_apply(&r);
}

int api_video_c_service_adjust_color_apply(int up)
{
    Image_Adjust_Req r = request_of(up != 0 ? kOpUp : kOpDown, kItemColor);
    return api_video_client_adjust_apply(&r);
}

int api_video_c_service_adjust_contrast_apply(int up)
{
    Image_Adjust_Req r = request_of(up != 0 ? kOpUp : kOpDown, kItemContrast);
    return api_video_client_adjust_apply(&r);
}

// Asks the watched unit for its brightness and colour. The outputs are written only after every
// check has passed, so on -1 they keep their old values; either may be null.
int api_video_c_service_getpara_apply(uint8_t* bright, uint8_t* color)
{
    const uint32_t server = watched_server();
    if (server == 0) return -1;
    const uint8_t data[2] = {0, 0};
    uint8_t answer[8] = {};
    uint32_t length = sizeof answer;
    // Both steps are needed, so an answer shorter than two bytes counts as none.
    if (api_udp_g9_ipc_send_req(server, kCmdGetPara, data, sizeof data, answer, &length) != 0 || length < 2)
        return -1;
    // Steps from another unit are rejected, not replaced by the default as stored ones are: one
    // bad value discards both.
    if (answer[0] > IMAGE_STEP_MAX || answer[1] > IMAGE_STEP_MAX) {
        char t[INET_ADDRSTRLEN];
        printf("picture steps %u,%u from %s are out of 0..9: ignored\n", answer[0], answer[1], ip_text(server, t));
        return -1;
    }
    char t[INET_ADDRSTRLEN];
    printf("picture steps of %s: brightness %u, colour %u\n", ip_text(server, t), answer[0], answer[1]);
    if (bright != nullptr) *bright = answer[0];
    if (color != nullptr) *color = answer[1];
    return 0;
}
