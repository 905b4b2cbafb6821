// OSD layers and drawing primitives: the screen record, the five layers,
// their composition with the colour key 0 and the updates to the OSD plane.
#include "ui/osd_layers.h"

#include "platform/board_dev.h"
#include "platform/fb_dev.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/fb.h>
#include <new>
#include <sys/mman.h>

namespace {

// Holds the one screen record and composes its layers into the picture sent to the OSD plane.
// Drawing calls change only a layer's pixels; an update call then stacks the layers in
// compose_buf, layer 0 at the bottom and pixels of value 0 in the others see-through, and writes
// the result to the framebuffer device. osd_Initial must have succeeded before anything reaches
// the screen. No lock guards this shared state, so callers must not draw and update from several
// threads at once.
struct Osd_State {
    Gui_Attr attr;
    Osd_Layer layers[OSD_LAYER_COUNT];
    // While 0, the update calls return 0 without composing or writing. Layers can still be drawn
    // on, so many changes can be shown by one later update.
    int update_enable = 1;
    bool said_no_screen = false;
};
Osd_State osd;

// Any depth other than 4 bytes a pixel is announced to the device as RGB565.
uint32_t format_code() { return osd.attr.bytes_per_pixel == 4 ? OSD_FORMAT_32 : OSD_FORMAT_RGB565; }

// Both tests are needed: when the buffers cannot be allocated, the descriptor stays open but
// compose_buf is null.
bool have_screen() { return osd.attr.fd >= 0 && osd.attr.compose_buf != nullptr; }

// The nine-word OSD request.
int osd_request(uint32_t command, uint32_t x = 0, uint32_t y = 0, uint32_t width = 0, uint32_t height = 0,
                uint32_t word5 = 0, uint32_t word6 = 0)
{
    if (osd.attr.fd < 0) return -1;
    // Word 7 carries the pixel format in every request, whatever the command; word 8 is zero.
    uint32_t req[kFbOsdRequestWords] = {command, x, y, width, height, word5, word6, format_code(), 0};
    return plat_dev_ioctl(osd.attr.fd, kFbIoctlOsd, req);
}

// A rectangle cut to a width x height area: where it lands and where its
// first visible pixel is in the source. False when nothing of it is inside.
struct Clip {
    int x, y, width, height;  // the visible part, in area coordinates
    int skip_x, skip_y;       // columns and rows of the source left of and above it
};

bool clip_rect(int x, int y, int width, int height, int area_w, int area_h, Clip& c)
{
    // On false the caller's Clip is left as it was, so it must not be used.
    if (width <= 0 || height <= 0) return false;
    long x0 = x, y0 = y, x1 = static_cast<long>(x) + width, y1 = static_cast<long>(y) + height;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > area_w) x1 = area_w;
    if (y1 > area_h) y1 = area_h;
    if (x0 >= x1 || y0 >= y1) return false;
    // Example: x = -10 and width = 30 in an area 100 wide give x0 = 0 and x1 = 20, so x = 0, width
    // = 20 and skip_x = 10.
    c = {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0),
         static_cast<int>(x0 - x), static_cast<int>(y0 - y)};
    return true;
}

Osd_Layer* usable_layer(int layer)
{
    if (layer < 0 || layer >= OSD_LAYER_COUNT) return nullptr;
    Osd_Layer& l = osd.layers[layer];
    // A disabled layer counts as missing for drawing, reading and clearing as well as for
    // composing. It keeps its old pixels until it is enabled again.
    return l.enabled && l.pixels != nullptr ? &l : nullptr;
}

void fill_pixels(uint8_t* dst, int count, int bpp, uint32_t value)
{
    // The value must already be in the pixel format of the image: nothing is converted here, and
    // with 2 bytes a pixel its upper 16 bits are dropped.
    if (bpp == 2) {
        const uint8_t px[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        for (int i = 0; i < count; i++) memcpy(dst + 2 * i, px, 2);
    } else {
        const uint8_t px[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                               static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        for (int i = 0; i < count; i++) memcpy(dst + 4 * i, px, 4);
    }
}

// Fills a rectangle of a width x height image of bpp bytes a pixel.
int fill_rect(uint8_t* image, int area_w, int area_h, int bpp, int x, int y, int width, int height, uint32_t value)
{
    Clip c;
    // The image must have rows of exactly area_w pixels without padding, as the address below is
    // computed from that.
    if (!clip_rect(x, y, width, height, area_w, area_h, c)) return -1;
    for (int row = 0; row < c.height; row++)
        fill_pixels(image + (static_cast<size_t>(c.y + row) * area_w + c.x) * bpp, c.width, bpp, value);
    return 0;
}

// One layer's rectangle into a screen-sized buffer, keyed or not.
int copy_layer(int layer, int x, int y, int width, int height, uint8_t* buffer, bool keyed)
{
    Osd_Layer* l = usable_layer(layer);
    if (l == nullptr || buffer == nullptr) return -1;
    Clip c;
    if (!clip_rect(x, y, width, height, l->width, l->height, c)) return -1;
    const int bpp = l->bytes_per_pixel;
    for (int row = 0; row < c.height; row++) {
        // One offset serves both buffers, so the destination must have the layer's full size and
        // depth even for a small rectangle; the pixels land at their screen position.
        size_t at = (static_cast<size_t>(c.y + row) * l->width + c.x) * bpp;
        if (keyed) memcpy_NoChromeKey(buffer + at, l->pixels + at, c.width * bpp, bpp, 0);
        else memcpy(buffer + at, l->pixels + at, static_cast<size_t>(c.width) * bpp);
    }
    return 0;
}

// The rows of a layer's rectangle to or from a file.
int layer_file_rows(int layer, int x, int y, int width, int height, FILE* file, bool to_file)
{
    Osd_Layer* l = usable_layer(layer);
    if (l == nullptr || file == nullptr) return -1;
    Clip c;
    if (!clip_rect(x, y, width, height, l->width, l->height, c)) return -1;
    // Only the visible part goes through the file, row after row without a header. A file must
    // therefore be read back with a rectangle that clips to the same size, on a layer of the same
    // depth.
    const size_t row_bytes = static_cast<size_t>(c.width) * l->bytes_per_pixel;
    for (int row = 0; row < c.height; row++) {
        uint8_t* p = l->pixels + (static_cast<size_t>(c.y + row) * l->width + c.x) * l->bytes_per_pixel;
        size_t n = to_file ? fwrite(p, 1, row_bytes, file) : fread(p, 1, row_bytes, file);
        // A short read or write stops here; rows already read stay in the layer.
        if (n != row_bytes) return -1;
    }
    return 0;
}

}  // namespace

uint32_t osd_pixel_of_rgb565(uint16_t v, int bytes_per_pixel)
{
    if (bytes_per_pixel != 4) return v;
    const uint32_t r = v >> 11, g = (v >> 5) & 0x3f, b = v & 0x1f;
    // The top bits of each colour fill its new low bits, so full intensity stays full: red 31
    // becomes 248 | 7 = 255. Example: 0x8410 gives 0x848284. Only 0 maps to 0, so the colour key
    // survives the conversion.
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

void osd_pixels_of_rgb565(uint8_t* destination, const uint8_t* source, int count, int bytes_per_pixel)
{
    if (bytes_per_pixel != 4) {
        memcpy(destination, source, static_cast<size_t>(count) * 2);
        return;
    }
    for (int i = 0; i < count; i++) {
        // The source is read as low byte first, whatever its alignment. In memory the result is
        // blue, green, red and a zero byte.
        const uint32_t p = osd_pixel_of_rgb565(static_cast<uint16_t>(source[2 * i] | source[2 * i + 1] << 8), 4);
        destination[4 * i] = static_cast<uint8_t>(p);
        destination[4 * i + 1] = static_cast<uint8_t>(p >> 8);
        destination[4 * i + 2] = static_cast<uint8_t>(p >> 16);
        destination[4 * i + 3] = 0;
    }
}

void memcpy_NoChromeKey(uint8_t* destination, const uint8_t* source, int bytes, int bytes_per_pixel, uint32_t key)
{
    if (bytes_per_pixel == 2) {
        // An incomplete pixel at the end is ignored: 5 bytes copy at most the pixels at 0 and 2.
        // Going through memcpy allows unaligned buffers.
        for (int i = 0; i + 1 < bytes; i += 2) {
            uint16_t v;
            memcpy(&v, source + i, 2);
            if (v != static_cast<uint16_t>(key)) memcpy(destination + i, &v, 2);
        }
    } else {
        for (int i = 0; i + 3 < bytes; i += 4) {
            uint32_t v;
            memcpy(&v, source + i, 4);
            // All four bytes are compared, so a black pixel with a non-zero top byte does not
            // match key 0 and is copied.
            if (v != key) memcpy(destination + i, &v, 4);
        }
    }
}

int InitOsdLayer(int layer, int width, int height, int bytes_per_pixel, int enabled)
{
    if (layer < 0 || layer >= OSD_LAYER_COUNT || width <= 0 || height <= 0) return -1;
    Osd_Layer& l = osd.layers[layer];
    // The old pixels go first, so a layer can be set up again with another size; pointers into
    // them are then invalid. If the new allocation fails, the layer has no pixels and the drawing
    // calls refuse it.
    delete[] l.pixels;
    l = Osd_Layer{};
    const size_t size = static_cast<size_t>(width) * height * bytes_per_pixel;
    // The parentheses zero the memory, which makes a new layer wholly transparent.
    l.pixels = new (std::nothrow) uint8_t[size]();
    if (l.pixels == nullptr) {
        printf("osd_layer init fail!\n");
        return -1;
    }
    l.width = width;
    l.height = height;
    l.bytes_per_pixel = bytes_per_pixel;
    l.size = static_cast<int>(size);
    l.enabled = enabled;
    printf("osd_layer init ok!\n");
    return 0;
}

int InitAllOsdLayers(int width, int height, int bytes_per_pixel)
{
    int result = 0;
    // One failed layer does not stop the rest from being set up; it only turns the result into -1.
    for (int i = 0; i < OSD_LAYER_COUNT; i++)
        if (InitOsdLayer(i, width, height, bytes_per_pixel, 1) != 0) result = -1;
    return result;
}

void SetOneOsdLayerEnable(int layer)
{
    // A layer without pixels cannot be enabled; InitOsdLayer has to give it memory first.
    if (layer >= 0 && layer < OSD_LAYER_COUNT && osd.layers[layer].pixels != nullptr) osd.layers[layer].enabled = 1;
}

void SetOneOsdLayerDisable(int layer)
{
    if (layer >= 0 && layer < OSD_LAYER_COUNT) osd.layers[layer].enabled = 0;
}

int SetOneOsdLayerColor(int layer, uint32_t value)
{
    Osd_Layer* l = usable_layer(layer);
    if (l == nullptr) return -1;
    fill_pixels(l->pixels, l->width * l->height, l->bytes_per_pixel, value);
    return 0;
}

// 0 is the colour key, so a cleared layer above layer 0 lets the ones below show through. A
// disabled layer is not cleared and gives -1.
int ClearOneOsdLayer(int layer) { return SetOneOsdLayerColor(layer, 0); }

void ClearAllOsdLayersWithoutLogWin()
{
    // Stops before the log window's number, so that layer keeps its content.
    for (int i = 0; i < OSD_LAYER_LOG_WIN; i++) ClearOneOsdLayer(i);
}

void ClearAllOsdLayers()
{
    for (int i = 0; i < OSD_LAYER_COUNT; i++) ClearOneOsdLayer(i);
}

int ClearOneOsdLayer2(int layer, int x, int y, int width, int height)
{
    return SetOneOsdLayerRectColor(layer, x, y, width, height, 0);
}

int SetOneOsdLayerRectColor(int layer, int x, int y, int width, int height, uint32_t value)
{
    Osd_Layer* l = usable_layer(layer);
    if (l == nullptr) return -1;
    return fill_rect(l->pixels, l->width, l->height, l->bytes_per_pixel, x, y, width, height, value);
}

int WriteOneOsdLayer(int layer, int x, int y, int width, int height, const uint8_t* pixels)
{
    Osd_Layer* l = usable_layer(layer);
    if (l == nullptr || pixels == nullptr) return -1;
    Clip c;
    if (!clip_rect(x, y, width, height, l->width, l->height, c)) return -1;
    const int bpp = l->bytes_per_pixel;
    // The source row length comes from the requested width, not the clipped one: the caller's
    // image keeps its full rows, and skip_x and skip_y pass over the part that is cut off.
    const size_t src_row = static_cast<size_t>(width) * bpp;
    for (int row = 0; row < c.height; row++) {
        const uint8_t* src = pixels + static_cast<size_t>(c.skip_y + row) * src_row + static_cast<size_t>(c.skip_x) * bpp;
        memcpy(l->pixels + (static_cast<size_t>(c.y + row) * l->width + c.x) * bpp, src,
               static_cast<size_t>(c.width) * bpp);
    }
    return 0;
}

int ReadOneOsdLayer(int layer, int x, int y, int width, int height, uint8_t* buffer)
{
    Osd_Layer* l = usable_layer(layer);
    if (l == nullptr || buffer == nullptr) return -1;
    Clip c;
    if (!clip_rect(x, y, width, height, l->width, l->height, c)) return -1;
    const int bpp = l->bytes_per_pixel;
    const size_t dst_row = static_cast<size_t>(width) * bpp;
    // Pixels land where they would be in the full requested rectangle. Parts of the buffer that
    // correspond to places outside the layer are not written, so the caller should preset them if
    // it reads them.
    for (int row = 0; row < c.height; row++)
        memcpy(buffer + static_cast<size_t>(c.skip_y + row) * dst_row + static_cast<size_t>(c.skip_x) * bpp,
               l->pixels + (static_cast<size_t>(c.y + row) * l->width + c.x) * bpp, static_cast<size_t>(c.width) * bpp);
    return 0;
}

int ReadOneOsdLayer_to_file(int layer, int x, int y, int width, int height, FILE* file)
{
    return layer_file_rows(layer, x, y, width, height, file, true);
}

int WriteOneOsdLayer_fm_file(int layer, int x, int y, int width, int height, FILE* file)
{
    return layer_file_rows(layer, x, y, width, height, file, false);
}

int ClearOsdLayerBuff(int x, int y, int width, int height, uint32_t value)
{
    // Changes the composed picture only, not a layer. The next full update paints over it from
    // layer 0 if that layer is enabled.
    if (!have_screen()) return -1;
    return fill_rect(osd.attr.compose_buf, osd.attr.width, osd.attr.height, osd.attr.bytes_per_pixel, x, y, width,
                     height, value);
}

int ReadOsdLayerBuf(int x, int y, int width, int height, uint8_t* buffer)
{
    // Gives the picture as last composed; drawing done on the layers since then is not in it.
    if (!have_screen() || buffer == nullptr) return -1;
    Clip c;
    if (!clip_rect(x, y, width, height, osd.attr.width, osd.attr.height, c)) return -1;
    const int bpp = osd.attr.bytes_per_pixel;
    for (int row = 0; row < c.height; row++)
        memcpy(buffer + (static_cast<size_t>(c.skip_y + row) * width + c.skip_x) * bpp,
               osd.attr.compose_buf + (static_cast<size_t>(c.y + row) * osd.attr.width + c.x) * bpp,
               static_cast<size_t>(c.width) * bpp);
    return 0;
}

int CopyOsdLayer(int layer, int x, int y, int width, int height, uint8_t* buffer)
{
    return copy_layer(layer, x, y, width, height, buffer, false);
}

int CopyOsdLayerWithChromeKey(int layer, int x, int y, int width, int height, uint8_t* buffer)
{
    return copy_layer(layer, x, y, width, height, buffer, true);
}

int CopyAllOsdLayers2Buffer2(int x, int y, int width, int height, uint8_t* buffer)
{
    if (buffer == nullptr) return -1;
    Clip c;
    // The buffer must be as large as the screen, since the pixels go to their screen position in
    // it.
    if (!clip_rect(x, y, width, height, osd.attr.width, osd.attr.height, c)) return -1;
    for (int i = 0; i < OSD_LAYER_COUNT; i++) {
        // Layer 0 is copied whole, zeros included, to replace what the buffer held. The higher
        // ones skip pixels of value 0, so the order of the loop is the stacking order.
        if (i == 0) CopyOsdLayer(i, c.x, c.y, c.width, c.height, buffer);
        else CopyOsdLayerWithChromeKey(i, c.x, c.y, c.width, c.height, buffer);
    }
    return 0;
}

int CopyAllOsdLayers2Buffer(uint8_t* buffer)
{
    return CopyAllOsdLayers2Buffer2(0, 0, osd.attr.width, osd.attr.height, buffer);
}

int gui_attr_initial()
{
    Gui_Attr& a = osd.attr;
    a.fd = plat_dev_open("/dev/fb0", O_RDWR);
    if (a.fd < 0) {
        printf("Can not open fb0!\n");
        return -1;
    }
    struct fb_var_screeninfo var;
    struct fb_fix_screeninfo fix;
    // The error text is printed before closing, as the close could change errno. Setting fd to -1
    // keeps have_screen false and makes later OSD requests fail early.
    auto fail = [](const char* what) {
        printf("%s: %s\n", what, strerror(errno));
        plat_dev_close(osd.attr.fd);
        osd.attr.fd = -1;
        return -1;
    };
    if (plat_dev_ioctl(a.fd, FBIOGET_VSCREENINFO, &var) < 0) return fail("ioctl FBIOGET_VSCREENINFO");
    printf("var.bits_per_pixel = %d,var.xres = %d,var.yres = %d\n", var.bits_per_pixel, var.xres, var.yres);
    if (plat_dev_ioctl(a.fd, kFbIoctlGetOsdOffset, &a.osd_offset) < 0) return fail("ioctl IOCTL_GET_OSD_OFFSET");
    if (plat_dev_ioctl(a.fd, FBIOGET_FSCREENINFO, &fix) < 0) return fail("ioctl FBIOGET_FSCREENINFO");
    printf("fix.smem_len = 0x%x\n", fix.smem_len);
    a.width = static_cast<int>(var.xres);
    a.height = static_cast<int>(var.yres);
    a.bytes_per_pixel = static_cast<int>(var.bits_per_pixel / 8);
    // Rows are taken to have no padding: 800 x 480 at 2 bytes a pixel is 768000 bytes. The
    // mapping, both buffers and a full update use this length.
    a.screen_length = a.width * a.height * a.bytes_per_pixel;
    a.fb_mem_length = fix.smem_len;
    void* mem = plat_dev_mmap(a.fd, static_cast<size_t>(a.screen_length), PROT_READ | PROT_WRITE, MAP_SHARED, 0);
    // Unlike the other failures here, this one ends the process instead of returning -1.
    if (mem == MAP_FAILED) {
        printf("LCD Video Map failed!\n");
        fflush(stdout);
        plat_dev_close(a.fd);
        exit(0);
    }
    a.fb_mem = static_cast<uint8_t*>(mem);
    a.compose_buf = new (std::nothrow) uint8_t[static_cast<size_t>(a.screen_length)]();
    a.rect_buf = new (std::nothrow) uint8_t[static_cast<size_t>(a.screen_length)]();
    if (a.compose_buf == nullptr || a.rect_buf == nullptr) {
        // Left without a screen: every draw is skipped.
        delete[] a.compose_buf;
        // Either allocation may have failed alone; delete[] accepts nullptr, so both can be
        // released without a test.
        delete[] a.rect_buf;
        a.compose_buf = a.rect_buf = nullptr;
        return -1;
    }
    // The result is not passed on: a layer that got no memory is left out of drawing and
    // composing, and the screen still comes up.
    InitAllOsdLayers(a.width, a.height, a.bytes_per_pixel);
    return 0;
}

int gui_osd_initial()
{
    osd_request(FB_OSD_SETUP);
    osd_request(FB_OSD_SET_FORMAT);
    // Only the result of the clear request is reported; the first two are not checked.
    return osd_request(FB_OSD_CLEAR);
}

int osd_Initial()
{
    if (have_screen()) return 0;  // up already
    if (gui_attr_initial() != 0) {
        // Every later call tries the setup again, but this message is printed only once.
        if (!osd.said_no_screen) {
            osd.said_no_screen = true;
            printf("the unit has no screen (/dev/fb0 cannot be set up): every draw is skipped\n");
        }
        return -1;
    }
    gui_osd_initial();
    // The cleared picture is composed and written before the plane is enabled, so it is already in
    // place when the plane is switched on.
    ClearOsdLayerScreen();
    UpdateOsdLayerBuf();
    return _enable_osd();
}

int UpdateOsdLayerBuf()
{
    // A skipped update also returns 0, so the result does not tell the caller that something was
    // shown.
    if (!osd.update_enable || !have_screen()) return 0;
    CopyAllOsdLayers2Buffer(osd.attr.compose_buf);
    // The request names the rectangle and the write after it delivers the pixels, so the two must
    // stay together and in this order.
    if (osd_request(FB_OSD_UPDATE, 0, 0, static_cast<uint32_t>(osd.attr.width),
                    static_cast<uint32_t>(osd.attr.height)) != 0)
        return -1;
    ssize_t n = plat_dev_write(osd.attr.fd, osd.attr.compose_buf, static_cast<size_t>(osd.attr.screen_length));
    // A partial write counts as a failure.
    return n == osd.attr.screen_length ? 0 : -1;
}

int UpdateOsdLayerBuf2(int x, int y, int width, int height)
{
    if (!osd.update_enable || !have_screen()) return 0;
    Gui_Attr& a = osd.attr;
    Clip c;
    if (!clip_rect(x, y, width, height, a.width, a.height, c)) return -1;
    // The area is cleared first because a disabled layer 0 is not copied, and old pixels would
    // otherwise stay where the higher layers are transparent.
    fill_rect(a.compose_buf, a.width, a.height, a.bytes_per_pixel, c.x, c.y, c.width, c.height, 0);
    CopyAllOsdLayers2Buffer2(c.x, c.y, c.width, c.height, a.compose_buf);
    const size_t row = static_cast<size_t>(c.width) * a.bytes_per_pixel;
    // The device gets the rows back to back, so they are packed out of the screen-wide buffer
    // first. A 100 x 20 rectangle at 2 bytes a pixel has rows of 200 bytes and 4000 bytes in all.
    // The clipping keeps this within the screen-sized rect_buf.
    for (int r = 0; r < c.height; r++)
        memcpy(a.rect_buf + r * row, a.compose_buf + (static_cast<size_t>(c.y + r) * a.width + c.x) * a.bytes_per_pixel,
               row);
    if (osd_request(FB_OSD_UPDATE, static_cast<uint32_t>(c.x), static_cast<uint32_t>(c.y),
                    static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height)) != 0)
        return -1;
    ssize_t n = plat_dev_write(a.fd, a.rect_buf, row * c.height);
    return n == static_cast<ssize_t>(row * c.height) ? 0 : -1;
}

void DisableUpdate() { osd.update_enable = 0; }
// Enabling does not redraw; changes made meanwhile appear only with the next update call.
void EnableUpdate() { osd.update_enable = 1; }
int IsUpdateEnable() { return osd.update_enable; }

void clearbkscreen()
{
    // Writes straight into the mapped framebuffer memory, bypassing the layers and the
    // composition; does nothing before the mapping exists.
    if (osd.attr.fb_mem != nullptr) memset(osd.attr.fb_mem, 0, static_cast<size_t>(osd.attr.screen_length));
}

void ClearOsdLayerScreen()
{
    // Only memory is cleared here, so the screen changes with the next update. The log window
    // layer keeps its content.
    if (osd.attr.compose_buf != nullptr) memset(osd.attr.compose_buf, 0, static_cast<size_t>(osd.attr.screen_length));
    ClearAllOsdLayersWithoutLogWin();
}

int _enable_osd() { return osd_request(FB_OSD_ENABLE); }
int _hidden_osd() { return osd_request(FB_OSD_HIDE); }
int clearosdscreen() { return osd_request(FB_OSD_CLEAR); }

int clearscreen()
{
    // The result is that of the OSD request alone; the mapped memory is cleared even when the
    // request failed.
    int r = clearosdscreen();
    clearbkscreen();
    return r;
}

int fillosdscreen(int x, int y, int width, int height, uint32_t value)
{
    // Negative values are refused because the casts below would turn them into huge unsigned ones.
    // The rectangle is not clipped to the screen here.
    if (x < 0 || y < 0 || width < 0 || height < 0) return -1;
    return osd_request(FB_OSD_FILL, static_cast<uint32_t>(x), static_cast<uint32_t>(y), static_cast<uint32_t>(width),
                       static_cast<uint32_t>(height), value);
}

// The level is scaled by 16 and sent in word 6: level 8 becomes 128.
int setalphablend(int level) { return osd_request(FB_OSD_ALPHA, 0, 0, 0, 0, 0, static_cast<uint32_t>(level) * 16); }
int clearalphablend() { return osd_request(FB_OSD_ALPHA_OFF); }

int get_osd_display_attr(uint8_t** buffer, int* length, int* width, int* height, int* bytes_per_pixel)
{
    if (!have_screen()) return -1;
    // This is the live buffer, not a copy: later updates overwrite it and the caller must not free
    // it. Outputs that are not wanted may be nullptr, and on -1 none of them is set.
    if (buffer != nullptr) *buffer = osd.attr.compose_buf;
    if (length != nullptr) *length = osd.attr.screen_length;
    if (width != nullptr) *width = osd.attr.width;
    if (height != nullptr) *height = osd.attr.height;
    if (bytes_per_pixel != nullptr) *bytes_per_pixel = osd.attr.bytes_per_pixel;
    return 0;
}
