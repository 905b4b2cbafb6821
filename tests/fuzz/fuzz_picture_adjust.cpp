// The picture-adjust request a watching unit sends (G9 0x0010) on arbitrary
// bytes: decoded, served, encoded back. Input: the request's data as it came
// (any length). No parameter server and no capture run, so the steps in
// force are what the requests leave; what is checked is that no step ever
// leaves 0..9 (a table index) and that the reply keeps byte 11.
#include "fuzz_temp_root.h"
#include "media/video/picture_adjust.h"
#include "platform/hook.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    hook_set_quiet(true);
    static char root[] = "/tmp/fuzz_picture_adjust_root_XXXXXX";
    if (mkdtemp(root) != nullptr) setenv("UNIT_ROOT", root, 0);
    fuzz_root::remove_at_exit(root);
    if (freopen("/dev/null", "w", stdout) == nullptr) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact copy, so a read past the request is caught.
    std::vector<uint8_t> copy(data, data + size);
    Image_Adjust_Req req{};
    if (image_adjust_req_decode(copy.data(), static_cast<int>(copy.size()), &req) != 0) {
        if (size >= IMAGE_ADJUST_REQ_SIZE) abort();
        return 0;
    }
    const uint8_t kept = req.reserved;
    api_camera_server_adjust(&req);
    if (req.reserved != kept) abort();
    const Image_Para p = image_para_in_force();
    if (p.contrast > 9 || p.bright > 9 || p.color > 9) abort();
    if (req.contrast > 9 || req.bright > 9 || req.color > 9) abort();
    uint8_t out[IMAGE_ADJUST_REQ_SIZE];
    image_adjust_req_encode(req, out);
    if (out[11] != kept) abort();
    return 0;
}
