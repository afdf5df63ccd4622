/* Starts a program and times, from outside, when its top-level windows are
 * mapped: the root window's SubstructureNotify is selected before the fork,
 * so no map can be missed, and each MapNotify of a window that a window
 * manager would manage is stamped against the moment before the fork.
 *
 * With --ink and --outline (or --text) it also times the first complete
 * frame, read back from the first window: the moment its pixels show the
 * headline's ink in the one box and the bar's outline round the other (or,
 * for a program with neither, dark text on a light ground).
 *
 * Optionally it also reads what the program costs at rest: peak resident
 * memory when the last awaited window maps, then CPU time and context
 * switches of all its threads over a quiet period, with the window (a box)
 * still open and again after closing the boxes one by one as they appear.
 *
 *   map_watch [--maps N] [--timeout S] [--idle S] [--close K]
 *             [--ink X,Y,W,H --outline X,Y,W,H | --text] -- program args...
 *
 * The screen must be empty when it starts (it waits two seconds at most for
 * the windows of a run before to go), so that no window but the program's
 * is taken for one of its own; the server should take no clients but the
 * bench's, which its own cookie sees to.
 *
 * Prints one "name value" line per figure; exits non-zero if a window did not
 * come in time or the program ended early, 3 if the screen was not empty. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static pid_t child;

static int child_gone(void)
{
    int status;
    return waitpid(child, &status, WNOHANG) == child;
}

/* Waits for the next structure event on the root window until deadline;
 * returns 0 on time-out. */
static int next_event(Display* display, XEvent* event, double deadline)
{
    while (!XPending(display)) {
        double left = deadline - now_ms();
        if (left <= 0) return 0;
        struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
        poll(&fd, 1, left > 50 ? 50 : (int)left + 1);
        if (child_gone()) return 0;
    }
    XNextEvent(display, event);
    return 1;
}

static long status_field(const char* path, const char* name)
{
    FILE* file = fopen(path, "r");
    if (!file) return -1;
    char line[256];
    long value = -1;
    size_t length = strlen(name);
    while (fgets(line, sizeof line, file))
        if (strncmp(line, name, length) == 0 && line[length] == ':') {
            value = strtol(line + length + 1, NULL, 10);
            break;
        }
    fclose(file);
    return value;
}

struct cost {
    double cpu_ns;
    long voluntary, involuntary;
    int threads;
};

/* CPU time (from the scheduler's own accounting, in nanoseconds, not the
 * 10 ms ticks of stat) and context switches, summed over every thread. */
static struct cost cost_of(pid_t pid)
{
    struct cost total = {0, 0, 0, 0};
    char path[128];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR* tasks = opendir(path);
    if (!tasks) return total;
    struct dirent* entry;
    while ((entry = readdir(tasks)) != NULL) {
        if (entry->d_name[0] == '.') continue;
        char file[300];
        snprintf(file, sizeof file, "/proc/%d/task/%s/schedstat", (int)pid, entry->d_name);
        FILE* stat = fopen(file, "r");
        if (stat) {
            double ns = 0;
            if (fscanf(stat, "%lf", &ns) == 1) total.cpu_ns += ns;
            fclose(stat);
        }
        snprintf(file, sizeof file, "/proc/%d/task/%s/status", (int)pid, entry->d_name);
        total.voluntary += status_field(file, "voluntary_ctxt_switches");
        total.involuntary += status_field(file, "nonvoluntary_ctxt_switches");
        total.threads++;
    }
    closedir(tasks);
    return total;
}

static void measure_idle(pid_t pid, double seconds, const char* name)
{
    struct cost before = cost_of(pid);
    struct timespec pause = {(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {}
    struct cost after = cost_of(pid);
    printf("%s_cpu_ms %.3f\n", name, (after.cpu_ns - before.cpu_ns) / 1e6);
    printf("%s_wakeups %ld\n", name, after.voluntary - before.voluntary);
    printf("%s_preempted %ld\n", name, after.involuntary - before.involuntary);
    printf("%s_threads %d\n", name, after.threads);
}

static int managed(Display* display, Window window)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 0;
    return !attributes.override_redirect;
}

static void ask_to_close(Display* display, Window window)
{
    XEvent message;
    memset(&message, 0, sizeof message);
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = (long)XInternAtom(display, "WM_DELETE_WINDOW", False);
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &message);
    XFlush(display);
}

/* How many windows a window manager would manage are mapped on the screen,
 * or -1 when the server cannot say. */
static int mapped_windows(Display* display)
{
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return -1;
    int mapped = 0;
    for (unsigned int k = 0; k < count; ++k) {
        XWindowAttributes attributes;
        /* A window that went meanwhile is one fewer. */
        if (XGetWindowAttributes(display, children[k], &attributes) && !attributes.override_redirect &&
            attributes.map_state != IsUnmapped)
            ++mapped;
    }
    if (children) XFree(children);
    return mapped;
}

/* A window already on the screen would pass for the program's first: the
 * screen must be empty at the start. The last run's windows may take a
 * moment to go, while the server learns that their client has gone. */
static int screen_emptied(Display* display, double limit_ms)
{
    double deadline = now_ms() + limit_ms;
    for (;;) {
        int mapped = mapped_windows(display);
        if (mapped == 0) return 1;
        if (now_ms() >= deadline) {
            fprintf(stderr, "map_watch: the screen is not empty: %d windows mapped before the start\n", mapped);
            return 0;
        }
        usleep(2000);
    }
}

static void usage(void)
{
    fprintf(stderr, "usage: map_watch [--maps N] [--timeout S] [--idle S] [--close K] "
                    "[--ink X,Y,W,H --outline X,Y,W,H | --text] -- program args...\n");
    exit(2);
}

struct box {
    int x, y, w, h;
};

static struct box parse_box(const char* text)
{
    struct box b;
    if (sscanf(text, "%d,%d,%d,%d", &b.x, &b.y, &b.w, &b.h) != 4 || b.w <= 0 || b.h <= 0) usage();
    return b;
}

struct rgb {
    int r, g, b;
};

static struct rgb pixel_at(XImage* image, int x, int y)
{
    unsigned long p = XGetPixel(image, x, y);
    struct rgb c = {(int)((p >> 16) & 0xff), (int)((p >> 8) & 0xff), (int)(p & 0xff)};
    return c;
}

static int differs(struct rgb a, struct rgb b)
{
    return abs(a.r - b.r) + abs(a.g - b.g) + abs(a.b - b.b) > 24;
}

/* The headline's ink: enough pixels of it that are plainly red. Maroon on
 * grey blends to reds of every shade at the glyphs' edges; its stems are
 * pure. */
static int has_ink(XImage* image, struct box b)
{
    int red = 0;
    for (int y = b.y; y < b.y + b.h && y < image->height; ++y)
        for (int x = b.x; x < b.x + b.w && x < image->width; ++x) {
            struct rgb c = pixel_at(image, x, y);
            if (c.r - c.g > 60 && c.r - c.b > 60) ++red;
        }
    return red >= 200;
}

/* The bar's outline: its top row and its left column, one pixel in or on
 * the edge (an outline drawn half a pixel in blends over two), stand out
 * from the ground just outside the box. */
static int has_outline(XImage* image, struct box b)
{
    if (b.x < 3 || b.y < 3 || b.x + b.w >= image->width || b.y + b.h >= image->height) return 0;
    int marked = 0, total = 0;
    for (int x = b.x + 4; x < b.x + b.w - 4; ++x, ++total) {
        struct rgb ground = pixel_at(image, x, b.y - 3);
        if (differs(pixel_at(image, x, b.y), ground) || differs(pixel_at(image, x, b.y + 1), ground)) ++marked;
    }
    for (int y = b.y + 4; y < b.y + b.h - 4; ++y, ++total) {
        struct rgb ground = pixel_at(image, b.x - 3, y);
        if (differs(pixel_at(image, b.x, y), ground) || differs(pixel_at(image, b.x + 1, y), ground)) ++marked;
    }
    return total > 0 && marked * 10 >= total * 9;
}

/* A window with text of its own: some dark ink on a ground that is mostly
 * light. */
static int has_text(XImage* image)
{
    long dark = 0, light = 0, all = (long)image->width * image->height;
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            struct rgb c = pixel_at(image, x, y);
            int luma = (c.r * 3 + c.g * 6 + c.b) / 10;
            if (luma < 80) ++dark;
            else if (luma > 180) ++light;
        }
    return dark >= 50 && light * 10 >= all * 3;
}

static int ignore_error(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0;
}

struct frame_check {
    int wanted, text;
    struct box ink, outline;
};

/* The frame as it was read, for a person to look at (MAP_WATCH_FRAME=FILE,
 * a PPM). */
static void keep_frame(XImage* image)
{
    const char* path = getenv("MAP_WATCH_FRAME");
    FILE* file = path ? fopen(path, "wb") : NULL;
    if (!file) return;
    fprintf(file, "P6\n%d %d\n255\n", image->width, image->height);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            struct rgb c = pixel_at(image, x, y);
            fputc(c.r, file);
            fputc(c.g, file);
            fputc(c.b, file);
        }
    fclose(file);
}

/* Reads the window back every half millisecond until its content is the
 * first complete frame; returns 0 on time-out. */
static int wait_for_frame(Display* display, Window window, const struct frame_check* check, double deadline)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) return 0;
    while (now_ms() < deadline) {
        XImage* image = XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height,
                                  AllPlanes, ZPixmap);
        if (image) {
            int done = check->text ? has_text(image) : has_ink(image, check->ink) && has_outline(image, check->outline);
            if (done) keep_frame(image);
            XDestroyImage(image);
            if (done) return 1;
        }
        if (child_gone()) return 0;
        usleep(500);
    }
    return 0;
}

int main(int argc, char** argv)
{
    int maps = 1, close_count = 0;
    struct frame_check frame = {0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}};
    double timeout_s = 20, idle_s = 0;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) { ++i; break; }
        if (strcmp(argv[i], "--text") == 0) {
            frame.wanted = frame.text = 1;
            continue;
        }
        if (i + 1 >= argc) usage();
        if (strcmp(argv[i], "--maps") == 0) maps = atoi(argv[++i]);
        else if (strcmp(argv[i], "--timeout") == 0) timeout_s = atof(argv[++i]);
        else if (strcmp(argv[i], "--idle") == 0) idle_s = atof(argv[++i]);
        else if (strcmp(argv[i], "--close") == 0) close_count = atoi(argv[++i]);
        else if (strcmp(argv[i], "--ink") == 0) frame.wanted = 1, frame.ink = parse_box(argv[++i]);
        else if (strcmp(argv[i], "--outline") == 0) frame.wanted = 1, frame.outline = parse_box(argv[++i]);
        else usage();
    }
    if (i >= argc || maps < 1) usage();
    if (frame.wanted && !frame.text && (frame.ink.w == 0 || frame.outline.w == 0)) usage();

    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "map_watch: cannot open display\n");
        return 2;
    }
    XSetErrorHandler(ignore_error);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    if (!screen_emptied(display, 2000)) {
        XCloseDisplay(display);
        return 3;
    }
    /* Whatever went meanwhile told of it; only what comes after counts. */
    XSync(display, True);

    double start = now_ms();
    child = fork();
    if (child == 0) {
        setpgid(0, 0);
        if (!getenv("MAP_WATCH_VERBOSE")) {
            int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, 1);
            dup2(quiet, 2);
        }
        close(ConnectionNumber(display));
        execvp(argv[i], argv + i);
        _exit(127);
    }
    setpgid(child, child);
    double deadline = start + timeout_s * 1e3;
    int result = 0, seen = 0;
    Window last = None;
    XEvent event;

    while (seen < maps) {
        if (!next_event(display, &event, deadline)) {
            fprintf(stderr, "map_watch: %s: %d of %d windows mapped\n", argv[i], seen, maps);
            result = 1;
            goto done;
        }
        if (event.type != MapNotify || event.xmap.override_redirect) continue;
        if (!managed(display, event.xmap.window)) continue;
        double at = now_ms() - start;
        ++seen;
        last = event.xmap.window;
        printf("map%d_ms %.3f\n", seen, at);
        if (seen == maps) {
            char path[64];
            snprintf(path, sizeof path, "/proc/%d/status", (int)child);
            printf("hwm_kb %ld\n", status_field(path, "VmHWM"));
            printf("rss_kb %ld\n", status_field(path, "VmRSS"));
        }
        if (seen == 1 && frame.wanted) {
            if (!wait_for_frame(display, last, &frame, deadline)) {
                fprintf(stderr, "map_watch: %s: no complete frame in time\n", argv[i]);
                result = 1;
                goto done;
            }
            printf("frame_ms %.3f\n", now_ms() - start);
        }
    }
    fflush(stdout);
    if (idle_s > 0) {
        /* The box's first paint and the answers to its map are not rest. */
        usleep(500 * 1000);
        measure_idle(child, idle_s, "idle_open");
    }

    /* The last window mapped is a box: close it and every box after it. */
    for (int closed = 0; closed < close_count; ++closed) {
        ask_to_close(display, last);
        Window gone = last;
        last = None;
        int want_next = closed + 1 < close_count;
        int is_gone = 0;
        while (!is_gone || (want_next && last == None)) {
            if (!next_event(display, &event, now_ms() + timeout_s * 1e3)) {
                fprintf(stderr, "map_watch: box %d did not go or the next did not come\n", closed + 1);
                result = 1;
                goto done;
            }
            if ((event.type == UnmapNotify && event.xunmap.window == gone) ||
                (event.type == DestroyNotify && event.xdestroywindow.window == gone))
                is_gone = 1;
            else if (event.type == MapNotify && !event.xmap.override_redirect && managed(display, event.xmap.window))
                last = event.xmap.window;
        }
    }
    if (close_count > 0) {
        /* Whatever the program does right after the last box is not rest. */
        usleep(500 * 1000);
        if (child_gone()) {
            fprintf(stderr, "map_watch: the program ended after the boxes\n");
            result = 1;
            goto done;
        }
        if (idle_s > 0) measure_idle(child, idle_s, "idle_after");
    }

done:
    fflush(stdout);
    kill(-child, SIGKILL);
    waitpid(child, NULL, 0);
    XCloseDisplay(display);
    return result;
}
