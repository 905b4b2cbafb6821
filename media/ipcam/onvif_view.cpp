// ONVIF cameras: starting, zooming and stopping the view of one stream.
#include "media/ipcam/onvif.h"

#include "media/ipcam/onvif_ffmpeg.h"
#include "media/ipcam/onvif_h264_show.h"
#include "platform/plat_time.h"

#include <cstdio>

std::atomic<int> onvifMonitorState{0};

namespace {

constexpr int kStepMs = 100;
constexpr int kRunWaitSteps = 50;
constexpr int kReaderStopMs = 200;

// The viewing state: the source's size, the zoom flag (odd: zoomed in) and
// the two sizes it switches between. The video-menu thread's.
struct View {
    int src_width = 0, src_height = 0;
    int zoom = 1;
    int in_width = 0, in_height = 0;
    int out_width = 0, out_height = 0;
};
View view;

}  // namespace

int api_onvif_start_mointor_one_stream(const char* rtsp, int channel, int width, int height, int rate)
{
    if (onvifMonitorState.load() != 0) return 0;
    onvifMonitorState = 1;
    api_h264_show_initial();
    view.src_width = width;
    view.src_height = height;
    if (width < 640) {
        view.in_width = 640;
        view.in_height = 480;
        view.out_width = width;
        view.out_height = height;
    } else {
        view.in_width = width;
        view.in_height = height;
        view.out_width = width / 2;
        view.out_height = height / 2;
    }
    view.zoom = 1;
    if (rtsp == nullptr || api_h264_show_start(width, height, view.in_width, view.in_height) != 0) {
        onvifMonitorState = 0;
        return -1;
    }
    printf("start_mointor: ch = %d, width = %d, height = %d, rate = %d\n", channel, width, height, rate);
    for (int i = 0; i < kRunWaitSteps && api_h264_show_just_running() == 0; i++) plat_sleep_ms(kStepMs);
    plat_sleep_ms(kStepMs);
    char shown[ONVIF_ADDR_SIZE];
    ffmpeg4onvif_address_for_lines(rtsp, shown, sizeof shown);
    printf("-----api_start_ffmpeg4onvif[%s]-------\n\n", shown);
    if (api_start_ffmpeg4onvif(rtsp, channel, width, height, rate) != 0) {
        api_h264_show_stop();
        onvifMonitorState = 0;
        return -1;
    }
    return 0;
}

int api_onvif_zoom_switch_cur_stream()
{
    if (onvifMonitorState.load() == 0) return -1;
    const bool was_in = (view.zoom & 1) != 0;
    view.zoom++;
    if (was_in) api_h264_show_update(view.src_width, view.src_height, view.out_width, view.out_height);
    else api_h264_show_update(view.src_width, view.src_height, view.in_width, view.in_height);
    printf("-----api_onvif_zoom_switch_cur_stream,global_vd_zoomin_flag=%d-------\n\n", view.zoom);
    return 0;
}

int api_onvif_is_just_zoomin()
{
    return view.zoom & 1;
}

int api_onvif_stop_mointor_one_stream()
{
    if (onvifMonitorState.load() == 0) return 0;
    api_stop_ffmpeg4onvif();
    plat_sleep_ms(kReaderStopMs);
    api_h264_show_stop();
    onvifMonitorState = 0;
    return 0;
}
