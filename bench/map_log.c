/* Writes down, as the X server reports them, every top-level window that
 * appears on the screen and every one that goes: SubstructureNotify on the
 * root window, each event stamped on arrival with the wall clock
 * (CLOCK_REALTIME, the clock a screen reader's log is stamped in).
 *
 * Under a window manager the top level mapped on the root is the frame it
 * put round the program's window: that map is the moment the window is on
 * screen. The program's own window inside it, and its title, are looked up
 * only after the stamp is taken.
 *
 *   map_log          runs until its display goes or its output is closed
 *
 * Prints one line an event, flushed at once:
 *   map SECONDS FRAME CLIENT TITLE
 *   unmap SECONDS FRAME
 * (window ids in decimal; CLIENT is 0 and TITLE empty if none was found). */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

static double wall_clock(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

static int ignore_error(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

/* The window with a title at or under this one, a few levels down (the
 * frame holds the program's window, perhaps in a plate of its own). */
static Window titled(Display* display, Window window, char** title, int depth)
{
    if (XFetchName(display, window, title) && *title) return window;
    if (depth == 0) return None;
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int k = 0; k < count && found == None; ++k)
            found = titled(display, children[k], title, depth - 1);
    }
    if (children) XFree(children);
    return found;
}

int main(void)
{
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "map_log: cannot open display\n");
        return 2;
    }
    /* A window that went before it could be looked at is no error. */
    XSetErrorHandler(ignore_error);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    printf("ready %.6f\n", wall_clock());
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        double at = wall_clock();
        if (event.type == MapNotify && !event.xmap.override_redirect) {
            char* title = NULL;
            Window client = titled(display, event.xmap.window, &title, 3);
            if (printf("map %.6f %lu %lu %s\n", at, event.xmap.window, client, title ? title : "") < 0) break;
            if (title) XFree(title);
        } else if (event.type == UnmapNotify && event.xunmap.event == DefaultRootWindow(display)) {
            if (printf("unmap %.6f %lu\n", at, event.xunmap.window) < 0) break;
        } else {
            continue;
        }
        if (fflush(stdout) != 0) break;
    }
    XCloseDisplay(display);
    return 0;
}
