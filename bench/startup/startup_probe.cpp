// The outside probe of the start-up benchmark, the same for both sides: launches a program,
// finds its top-level window by _NET_WM_PID and reads the pixel in the window's middle from
// the screen until it shows the given colour. Prints
//   painted_ms=<milliseconds from the launch to that pixel>
// then ends the program (SIGTERM, SIGKILL after 15 s). Exit status 1 when the program ended
// or the colour did not show within the time limit.
// Usage: startup_probe <RRGGBB> <limit ms> <program> [arguments...]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

// xcb replies are allocated by the library and freed by the caller with free, so each is held with
// free as its deleter.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A null reply yields an empty pointer, which every caller tests before use.
template <typename T>
Reply<T> Own(T* reply)
{
    return Reply<T>(reply, &std::free);
}

struct TWindowRect
{
    int X = 0, Y = 0, Width = 0, Height = 0;
};

// only_if_exists is 0, so the atom is created when absent; with no reply the result is
// XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* x, const char* name)
{
    auto reply = Own(xcb_intern_atom_reply(
        x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::string(name).size()), name), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Reads only the first 32-bit value; a missing property, another format or fewer than 4 bytes
// gives nullopt.
std::optional<std::uint32_t> WindowPid(xcb_connection_t* x, xcb_window_t window, xcb_atom_t pidAtom)
{
    auto reply =
        Own(xcb_get_property_reply(x, xcb_get_property(x, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

// The largest viewable window of pid anywhere below window, in root coordinates.
void FindWindow(xcb_connection_t* x, xcb_window_t root, xcb_window_t window, xcb_atom_t pidAtom, std::uint32_t pid,
                std::optional<TWindowRect>& best)
{
    // A window that vanished between listing and query gives no reply; its subtree is skipped.
    auto tree = Own(xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr));
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    for (int i = 0; i < count; ++i)
    {
        const xcb_window_t child = children[i];
        // A nullopt never equals pid, so windows without the property are searched into, while a
        // matching window's own children are not searched.
        if (WindowPid(x, child, pidAtom) == pid)
        {
            auto attributes = Own(xcb_get_window_attributes_reply(x, xcb_get_window_attributes(x, child), nullptr));
            auto geometry = Own(xcb_get_geometry_reply(x, xcb_get_geometry(x, child), nullptr));
            auto place =
                Own(xcb_translate_coordinates_reply(x, xcb_translate_coordinates(x, child, root, 0, 0), nullptr));
            // Only viewable windows count, and a strictly larger area wins, e.g. 800×600 = 480000
            // replaces 680×450 = 306000; on a tie the first found stays.
            if (attributes && geometry && place && attributes->map_state == XCB_MAP_STATE_VIEWABLE &&
                (!best || geometry->width * geometry->height > best->Width * best->Height))
                best = TWindowRect{place->dst_x, place->dst_y, geometry->width, geometry->height};
            continue;
        }
        FindWindow(x, root, child, pidAtom, pid, best);
    }
}

// Grabs one pixel of the root window with all planes; fewer than 4 bytes of data gives nullopt,
// otherwise 0xRRGGBB.
std::optional<std::uint32_t> ScreenPixel(xcb_connection_t* x, xcb_window_t root, int px, int py)
{
    auto image =
        Own(xcb_get_image_reply(x,
                                xcb_get_image(x, XCB_IMAGE_FORMAT_Z_PIXMAP, root, static_cast<std::int16_t>(px),
                                              static_cast<std::int16_t>(py), 1, 1, ~0u),
                                nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < 4)
        return std::nullopt;
    const std::uint8_t* data = xcb_get_image_data(image.get());
    // 24/32-bit TrueColor, little-endian: blue, green, red.
    return (std::uint32_t{data[2]} << 16) | (std::uint32_t{data[1]} << 8) | data[0];
}

// Each of the three channels may differ by at most 10, e.g. 0x102030 and 0x1A2A25 are near, but
// 0x1B2030 and 0x102030 are not.
bool Near(std::uint32_t a, std::uint32_t b)
{
    for (int shift : {0, 8, 16})
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 10)
            return false;
    return true;
}

// Polls every 20 ms for up to 15 s, reaping the child; only then SIGKILL and a blocking wait, so
// the child is always reaped.
void EndProgram(pid_t pid)
{
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline)
    {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
    {
        std::fprintf(stderr, "usage: startup_probe <RRGGBB> <limit ms> <program> [arguments...]\n");
        return 2;
    }
    // Text that is not hexadecimal gives 0, i.e. black.
    const std::uint32_t colour = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 16));
    const long limitMs = std::strtol(argv[2], nullptr, 10);
    int screenNumber = 0;
    // A null display name uses DISPLAY, and screenNumber receives its screen, reached below by
    // stepping the roots iterator.
    xcb_connection_t* x = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(x))
    {
        std::fprintf(stderr, "startup_probe: no X display\n");
        return 2;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(x));
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;
    const xcb_atom_t pidAtom = Atom(x, "_NET_WM_PID");

    // Taken before fork, so the fork and exec are counted in painted_ms.
    const Clock::time_point launched = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return 2;
    // The child execs with argv + 3, which ends in the null pointer argv already carries; _exit
    // skips the parent's copied stdio buffers and exit handlers.
    if (pid == 0)
    {
        ::execvp(argv[3], argv + 3);
        std::perror("startup_probe: exec");
        ::_exit(127);
    }
    // Stays 1 unless the colour is seen.
    int status = 1;
    while (Clock::now() - launched < std::chrono::milliseconds(limitMs))
    {
        // The child was reaped here, so EndProgram is not needed on this path.
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
        {
            std::fprintf(stderr, "startup_probe: %s ended before it painted\n", argv[3]);
            xcb_disconnect(x);
            return 1;
        }
        std::optional<TWindowRect> window;
        // Searched anew each round, since the window may appear, move or resize at any time.
        FindWindow(x, root, root, pidAtom, static_cast<std::uint32_t>(pid), window);
        if (window)
        {
            const auto pixel = ScreenPixel(x, root, window->X + window->Width / 2, window->Y + window->Height / 2);
            if (pixel && Near(*pixel, colour))
            {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - launched);
                std::printf("painted_ms=%lld\n", static_cast<long long>(ms.count()));
                // Flushed at once so the line is out before EndProgram, which can take up to 15 s.
                std::fflush(stdout);
                status = 0;
                break;
            }
        }
        // 5 ms between rounds bounds how late the paint is seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (status != 0)
        std::fprintf(stderr, "startup_probe: no colour %06x within %ld ms\n", colour, limitMs);
    // The program is ended whether or not the colour showed.
    EndProgram(pid);
    xcb_disconnect(x);
    return status;
}
