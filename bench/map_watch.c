/* Starts a program and times, from outside, when its top-level windows are
 * mapped: the root window's SubstructureNotify is selected before the fork,
 * so no map can be missed, and each MapNotify of a window that a window
 * manager would manage is stamped against the moment before the fork.
 *
 * Optionally it also reads what the program costs at rest: peak resident
 * memory when the last awaited window maps, then CPU time and context
 * switches of all its threads over a quiet period, with the window (a box)
 * still open and again after closing the boxes one by one as they appear.
 *
 *   map_watch [--maps N] [--timeout S] [--idle S] [--close K] -- program args...
 *
 * Prints one "name value" line per figure; exits non-zero if a window did not
 * come in time or the program ended early. */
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

static void usage(void)
{
    fprintf(stderr, "usage: map_watch [--maps N] [--timeout S] [--idle S] [--close K] -- program args...\n");
    exit(2);
}

int main(int argc, char** argv)
{
    int maps = 1, close_count = 0;
    double timeout_s = 20, idle_s = 0;
    int i = 1;
    for (; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) { ++i; break; }
        if (i + 1 >= argc) usage();
        if (strcmp(argv[i], "--maps") == 0) maps = atoi(argv[++i]);
        else if (strcmp(argv[i], "--timeout") == 0) timeout_s = atof(argv[++i]);
        else if (strcmp(argv[i], "--idle") == 0) idle_s = atof(argv[++i]);
        else if (strcmp(argv[i], "--close") == 0) close_count = atoi(argv[++i]);
        else usage();
    }
    if (i >= argc || maps < 1) usage();

    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "map_watch: cannot open display\n");
        return 2;
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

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
    }
    {
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/status", (int)child);
        printf("hwm_kb %ld\n", status_field(path, "VmHWM"));
        printf("rss_kb %ld\n", status_field(path, "VmRSS"));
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
