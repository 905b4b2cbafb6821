// The unit's LCD as a person sees it: screenshots (PNG), single pixels and
// the frame buffer's state, read from the shared file <root>/dev/fb0.shm
// that the unit's frame-buffer device writes.
#include "sim.h"

#include "tools/unit_sim/screen_view.h"

#include <cstdio>
#include <unistd.h>

namespace {

// Answers the screen commands from the frame-buffer file that the unit writes. The picture
// commands go the same way: the --lcd-on flag is taken out of the arguments, take() reads one
// snapshot and composes it into an image, lit or black by two of the board's power outputs, and
// the command writes a PNG or prints one pixel from it. No picture is kept between commands, so
// each answer comes from the file as it stands then. sim_screen_start has to run before the unit
// opens /dev/fb0, because it deletes the shared file and the panel depth.
std::string shm_path() { return sim_path(fb_shm::kUnitPath); }

// One output of the board part as a number; false when it was never written
// or the board is not played here.
bool board_output_on(int nr)
{
    // Asks through the board part's text command, so the answer has to be read as text: a reply
    // that starts with "error" counts as off, otherwise its first line must be a number. Without a
    // line break find gives npos and the whole reply is taken.
    std::string r = sim_run_command("get " + std::to_string(nr));
    long v = 0;
    return r.rfind("error", 0) != 0 && sim_parse_int(r.substr(0, r.find('\n')), v) && v != 0;
}

// The display is lit while both of its power outputs are on.
bool display_power() { return board_output_on(10) && board_output_on(33); }

// Reads the file first and composes second; on failure r holds read_snapshot's reason and image is
// left alone. With lcd_on the board is not asked at all, so --lcd-on also works where the board is
// not played.
bool take(bool lcd_on, fb_shm::Snapshot& shot, Screen_Image& image, std::string& r)
{
    if (!fb_shm::read_snapshot(shm_path(), shot, r)) return false;
    screen_compose(shot, lcd_on || display_power(), image);
    return true;
}

// Splits off the --lcd-on flag wherever it stands.
bool lcd_on_flag(std::vector<std::string>& a)
{
    bool on = false;
    // The index stays put after an erase, because the next argument has moved into its place. A
    // repeated flag is removed as well, so callers can count what is left: "--lcd-on 5 7" leaves 5
    // at index 0 and 7 at index 1.
    for (size_t i = 0; i < a.size();)
        if (a[i] == "--lcd-on") {
            on = true;
            a.erase(a.begin() + static_cast<long>(i));
        } else {
            i++;
        }
    return on;
}

// The order matters: the hidden word is looked at only when the enabled word is exactly 1, so an
// OSD that is off is never reported as hidden.
std::string osd_state(const fb_shm::Snapshot& s)
{
    if (s.word(fb_shm::W_OSD_ENABLED) != 1) return "off (not enabled, or cleared)";
    if (s.word(fb_shm::W_OSD_HIDDEN) != 0) return "hidden";
    return "shown";
}

void register_commands()
{
    sim_command("screen-depth", "screen-depth 16|32",
                "the panel the board has: 16 bits a pixel (RGB565, the default) or 32 (XRGB8888, OSD format "
                "0xAB0A); the unit's frame buffer takes it when it first opens /dev/fb0, so give it before the "
                "unit starts (--command)",
                [](const std::vector<std::string>& a, std::string& r) {
                    long bits = 0;
                    if (a.size() != 1 || !sim_parse_int(a[0], bits) || (bits != 16 && bits != 32)) {
                        r = "screen-depth takes 16 or 32";
                        return false;
                    }
                    // The depth goes to a file of its own, as one decimal number and a line break.
                    // The result of fclose counts too, since a full disk may show only when the
                    // buffer is flushed.
                    FILE* f = fopen(sim_path(fb_shm::kDepthPath).c_str(), "w");
                    if (f == nullptr || fprintf(f, "%ld\n", bits) < 0 || fclose(f) != 0) {
                        r = "cannot write " + sim_path(fb_shm::kDepthPath);
                        return false;
                    }
                    r = "the panel: " + std::to_string(bits) + " bits a pixel";
                    sim_log("screen", "%s", r.c_str());
                    return true;
                });
    sim_command("screen", "screen [--lcd-on] <file.png>",
                "what a person sees on the LCD, as a PNG file (a relative name lands in <root>/sim; black while "
                "the display power is off; --lcd-on ignores the power)",
                [](const std::vector<std::string>& args, std::string& r) {
                    auto a = args;
                    bool lcd_on = lcd_on_flag(a);
                    if (a.size() != 1) return false;
                    // A name without a folder lands in <root>/sim, beside the logs.
                    const std::string file = a[0][0] == '/' ? a[0] : sim_path("/sim/" + a[0]);
                    if (file.size() < 5 || file.compare(file.size() - 4, 4, ".png") != 0) {
                        r = "the screenshot's file name must end in .png";
                        return false;
                    }
                    fb_shm::Snapshot shot;
                    Screen_Image image;
                    if (!take(lcd_on, shot, image, r)) return false;
                    if (!screen_png_write(file, image, r)) return false;
                    // Asked again for the report: take() does not hand the power state back, and
                    // with --lcd-on it never asked for it.
                    bool power = display_power();
                    char line[200];
                    snprintf(line, sizeof line, "%s: %dx%d, display power %s%s", file.c_str(), image.width,
                             image.height, power ? "on" : "off",
                             power ? "" : lcd_on ? " (ignored: --lcd-on)" : " (black)");
                    r = line;
                    sim_log("screen", "screenshot %s", line);
                    return true;
                });
    sim_command("screen-pixel", "screen-pixel [--lcd-on] <x> <y>",
                "the value a person sees at x, y: RGB565 (0x0000 while the display power is off), on a 32-bit "
                "panel XRGB8888 (0x000000)",
                [](const std::vector<std::string>& args, std::string& r) {
                    auto a = args;
                    bool lcd_on = lcd_on_flag(a);
                    if (a.size() != 2) return false;
                    fb_shm::Snapshot shot;
                    Screen_Image image;
                    if (!take(lcd_on, shot, image, r)) return false;
                    long x, y;
                    // The limits come from the composed image, which is why the picture is taken
                    // before the coordinates are parsed. On an image 800 wide, x runs from 0 to
                    // 799.
                    if (!sim_arg_int(a, 0, 0, image.width - 1, "x", x, r) ||
                        !sim_arg_int(a, 1, 0, image.height - 1, "y", y, r))
                        return false;
                    char line[16];
                    if (image.deep())
                        snprintf(line, sizeof line, "0x%06X", image.at_xrgb(static_cast<int>(x), static_cast<int>(y)));
                    else
                        snprintf(line, sizeof line, "0x%04X", image.at(static_cast<int>(x), static_cast<int>(y)));
                    r = line;
                    return true;
                });
    sim_command("screen-info", "screen-info",
                "the frame buffer: geometry, OSD state, pan, display power, update count and recent rectangles",
                [](const std::vector<std::string>& a, std::string& r) {
                    if (!a.empty()) return false;
                    fb_shm::Snapshot s;
                    if (!fb_shm::read_snapshot(shm_path(), s, r)) return false;
                    char line[200];
                    const uint32_t yres = s.word(fb_shm::W_YRES), pan = s.word(fb_shm::W_PAN_Y);
                    snprintf(line, sizeof line, "geometry: %ux%u visible, %ux%u virtual, %u bpp, line %u bytes\n",
                             s.word(fb_shm::W_XRES), yres, s.word(fb_shm::W_XRES_VIRTUAL),
                             s.word(fb_shm::W_YRES_VIRTUAL), s.word(fb_shm::W_BITS_PER_PIXEL),
                             s.word(fb_shm::W_LINE_LENGTH));
                    r += line;
                    snprintf(line, sizeof line, "osd: %s, format 0x%X, alpha %u\n", osd_state(s).c_str(),
                             s.word(fb_shm::W_OSD_FORMAT), s.word(fb_shm::W_ALPHA));
                    r += line;
                    // The pan offset is turned into a screen number from 1: with 480 visible and
                    // 960 virtual lines, pan 480 gives screen 2 of 2. A yres of 0 prints 0 of 0
                    // instead of dividing by it.
                    snprintf(line, sizeof line, "pan: y %u (screen %u of %u)\n", pan, yres ? pan / yres + 1 : 0,
                             yres ? s.word(fb_shm::W_YRES_VIRTUAL) / yres : 0);
                    r += line;
                    r += std::string("display power: ") + (display_power() ? "on" : "off") + "\n";
                    const uint32_t n = s.word(fb_shm::W_UPDATES);
                    r += "updates: " + std::to_string(n) + "\n";
                    // Newest first, and no further back than the ring holds. With 8 slots and 10
                    // updates k would run from 10 down to 3; with 3 updates, from 3 to 1.
                    for (uint32_t k = n; k > 0 && n - k < fb_shm::kRecentRects; k--) {
                        // Updates count from 1 and slots from 0, hence k - 1; each slot is four
                        // words: x, y, width, height. With 8 slots, update 10 would sit in slot 1,
                        // at W_RECTS + 4.
                        size_t w = fb_shm::W_RECTS + 4 * ((k - 1) % fb_shm::kRecentRects);
                        snprintf(line, sizeof line, "update %u: %u,%u %ux%u\n", k, s.word(w), s.word(w + 1),
                                 s.word(w + 2), s.word(w + 3));
                        r += line;
                    }
                    return true;
                });
}

}  // namespace

void sim_screen_start()
{
    // A picture left by an earlier run is not on this board's screen, nor its panel.
    unlink(shm_path().c_str());
    // The depth therefore holds for one run only, and screen-depth has to be given again after
    // each start of the simulator.
    unlink(sim_path(fb_shm::kDepthPath).c_str());
    register_commands();
    sim_log("screen", "reading the LCD from %s once the unit opens /dev/fb0", fb_shm::kUnitPath);
}
