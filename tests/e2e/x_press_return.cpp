// e2e_press_return COUNT: once COUNT windows show on $DISPLAY (a window and its sheet, say),
// gives the smallest of them (the sheet) the keyboard focus and presses Return in it, through
// the X server's test extension, as a person at the keyboard would. Exits 0 once the key went
// to the server; 1 when the windows did not appear within 30 seconds; 2 when the display or the
// test extension is missing. The display is the test's own: every window on it is the
// application's.

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

// The smallest shown top-level window with more than a pixel to it, or 0, and how many there
// are. (A sheet may show before it has its title, so titles are not asked.)
Window smallestWindow(Display* display, int& shown) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    shown = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    long smallest = 0;
    for (unsigned int index = 0; index < count; ++index) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[index], &attributes) ||
            attributes.map_state != IsViewable || attributes.width <= 1 || attributes.height <= 1)
            continue;
        ++shown;
        const long area = static_cast<long>(attributes.width) * attributes.height;
        if (found == 0 || area < smallest) {
            found = children[index];
            smallest = area;
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

struct CloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

struct CloseLibrary {
    void operator()(void* library) const { dlclose(library); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: e2e_press_return COUNT\n");
        return 2;
    }
    const int wanted = std::atoi(argv[1]);
    // The extension's client library is present wherever X is, its headers are not: the one call
    // is looked up by name. It stays loaded until the display is closed, which calls back into it.
    const std::unique_ptr<void, CloseLibrary> library(dlopen("libXtst.so.6", RTLD_NOW));
    using FakeKey = int (*)(Display*, unsigned int, int, unsigned long);
    auto fakeKey =
        library ? reinterpret_cast<FakeKey>(dlsym(library.get(), "XTestFakeKeyEvent")) : nullptr;
    if (fakeKey == nullptr) return 2;
    // Closed on every way out, so that the connection's memory goes with it.
    const std::unique_ptr<Display, CloseDisplay> connection(XOpenDisplay(nullptr));
    Display* const display = connection.get();
    if (display == nullptr) return 2;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Window window = 0;
    for (;;) {
        int shown = 0;
        window = smallestWindow(display, shown);
        if (shown >= wanted) break;
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "%d of %d windows showed\n", shown, wanted);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    XRaiseWindow(display, window);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    // The application takes the focus change in before the key.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const unsigned int key = XKeysymToKeycode(display, XK_Return);
    fakeKey(display, key, True, 0);
    fakeKey(display, key, False, 0);
    XSync(display, False);
    return 0;
}
