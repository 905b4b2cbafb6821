// QR codes through libqrencode, drawn module by module into the text layer.
#include "ui/qrenc_draw.h"

#include "ui/font_draw.h"
#include "ui/osd_layers.h"

#include <qrencode.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// Encodes a text as a QR code and either draws it centred in a cleared box or prints it as
// characters. Both functions get the code from encode, whose Code frees it on every return, and
// both give -1 before any output when the encoding fails.
constexpr int kLayer = 2;
constexpr int kMinVersion = 2;

struct Code_Free {
    void operator()(QRcode* c) const { QRcode_free(c); }
};
using Code = std::unique_ptr<QRcode, Code_Free>;

Code encode(const char* text)
{
    if (text == nullptr) return nullptr;
    return Code(QRcode_encodeString8bit(text, kMinVersion, QR_ECLEVEL_L));
}

}  // namespace

int qrenc_draw_bitmap(const char* text, int x, int y, int scale, int box_width, int box_height)
{
    const Code code = encode(text);
    if (code == nullptr) return -1;
    const int modules = code->width;
    // The scale shrinks until the code is strictly smaller than the box both ways, but not below
    // 1: 25 modules at scale 8 in a 150 x 120 box end at 4 (100 pixels).
    int n = scale > 0 ? scale : 1;
    while (!(n * modules < box_width && n * modules < box_height) && n > 1) n--;
    const int size = n * modules;
    SetOneOsdLayerRectColor(kLayer, x, y, box_width, box_height, 0);
    // Bit 0 of each libqrencode byte is the dark flag, hence the mask.
    draw_scaler_bitmap(kLayer, x + (box_width - size) / 2, y + (box_height - size) / 2, modules, modules, QRENC_DARK,
                       QRENC_LIGHT, code->data, 0x01, n, n);
    UpdateOsdLayerBuf2(x, y, box_width, box_height);
    return 0;
}

int printf_qrencode(const char* text)
{
    const Code code = encode(text);
    if (code == nullptr) return -1;
    printf("printf_qrencode[%s],version=%d,width=%d\n\n", text, code->version, code->width);
    std::string row;
    for (int r = 0; r < code->width; r++) {
        row.clear();
        for (int c = 0; c < code->width; c++) row += (code->data[r * code->width + c] & 1) ? '*' : ' ';
        printf("%s\n", row.c_str());
    }
    return 0;
}
