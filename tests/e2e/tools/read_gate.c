/* A gate for end-to-end tests that need a file's read to be still going when
 * something else happens, however fast the machine reads. Preloaded
 * (LD_PRELOAD) into the application with VELLOMAR_TEST_READ_GATE=<folder>,
 * it holds, in the web process only, the first read(2) of each descriptor
 * opened on a file whose name starts with "gated-": it creates
 * "<folder>/<name>.reading" and waits until "<folder>/<name>.go" exists
 * (polled every few milliseconds, at most two minutes, so that a test that
 * died never leaves a process stuck), then reads. Without the variable, or
 * in any other process, it only passes calls on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#define GATED_PREFIX "gated-"
#define MAX_GATED 64
#define POLL_MS 5
#define HOLD_LIMIT_MS 120000

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);
typedef ssize_t (*read_fn)(int, void*, size_t);
typedef int (*close_fn)(int);

/* A descriptor whose first read is still to be held. */
struct gated {
    int fd;
    char name[NAME_MAX + 1];
};

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static struct gated table[MAX_GATED];
/* How many entries are in use; read() looks at the table only when some are. */
static atomic_int used;
static const char* folder;
static int active;

static void* next_symbol(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

__attribute__((constructor)) static void start(void) {
    const char* gate = getenv("VELLOMAR_TEST_READ_GATE");
    /* Only the web process reads files for the page; the others (the window,
     * the driver, the network process) must never wait here. */
    active = gate && *gate && strncmp(program_invocation_short_name, "WebKitWebProces", 15) == 0;
    folder = gate;
}

/* Forgets `fd` (closed or reused); with the lock held. */
static void forget_locked(int fd) {
    for (int i = 0; i < MAX_GATED; i += 1) {
        if (table[i].fd == fd && table[i].name[0]) {
            table[i].name[0] = '\0';
            atomic_fetch_sub(&used, 1);
        }
    }
}

static void opened(int fd, const char* path) {
    if (!active || fd < 0) return;
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const int gated = strncmp(name, GATED_PREFIX, strlen(GATED_PREFIX)) == 0 && strlen(name) <= NAME_MAX;
    pthread_mutex_lock(&lock);
    /* A descriptor closed behind our back (not through close()) and reused. */
    if (atomic_load(&used) > 0) forget_locked(fd);
    if (gated) {
        for (int i = 0; i < MAX_GATED; i += 1) {
            if (!table[i].name[0]) {
                table[i].fd = fd;
                strcpy(table[i].name, name);
                atomic_fetch_add(&used, 1);
                break;
            }
        }
    }
    pthread_mutex_unlock(&lock);
}

static int marker(const char* name, const char* suffix, char* out, size_t size) {
    const int n = snprintf(out, size, "%s/%s.%s", folder, name, suffix);
    return n > 0 && (size_t)n < size;
}

/* Marks the read held and waits for the test to let it go. */
static void hold(const char* name) {
    static open_fn real_open;
    static close_fn real_close;
    if (!real_open) real_open = (open_fn)next_symbol("open");
    if (!real_close) real_close = (close_fn)next_symbol("close");
    char reading[PATH_MAX];
    char go[PATH_MAX];
    if (!marker(name, "reading", reading, sizeof reading) || !marker(name, "go", go, sizeof go)) return;
    const int saved = errno;
    const int fd = real_open(reading, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) real_close(fd);
    const struct timespec pause = {0, POLL_MS * 1000000L};
    for (int waited = 0; waited < HOLD_LIMIT_MS && access(go, F_OK) != 0; waited += POLL_MS) nanosleep(&pause, NULL);
    errno = saved;
}

ssize_t read(int fd, void* buf, size_t count) {
    static read_fn real_read;
    if (!real_read) real_read = (read_fn)next_symbol("read");
    if (atomic_load(&used) > 0) {
        char name[NAME_MAX + 1] = "";
        pthread_mutex_lock(&lock);
        for (int i = 0; i < MAX_GATED; i += 1) {
            if (table[i].fd == fd && table[i].name[0]) {
                strcpy(name, table[i].name);
                table[i].name[0] = '\0';
                atomic_fetch_sub(&used, 1);
                break;
            }
        }
        pthread_mutex_unlock(&lock);
        if (name[0]) hold(name);
    }
    return real_read(fd, buf, count);
}

int close(int fd) {
    static close_fn real_close;
    if (!real_close) real_close = (close_fn)next_symbol("close");
    if (atomic_load(&used) > 0) {
        pthread_mutex_lock(&lock);
        forget_locked(fd);
        pthread_mutex_unlock(&lock);
    }
    return real_close(fd);
}

/* The mode is there only when the flags create a file. */
static mode_t mode_of(int flags, va_list args) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}

#define OPEN_WRAPPER(symbol)                             \
    int symbol(const char* path, int flags, ...) {       \
        static open_fn real;                             \
        if (!real) real = (open_fn)next_symbol(#symbol); \
        va_list args;                                    \
        va_start(args, flags);                           \
        const mode_t mode = mode_of(flags, args);        \
        va_end(args);                                    \
        const int fd = real(path, flags, mode);          \
        if (fd >= 0) opened(fd, path);                   \
        return fd;                                       \
    }

#define OPENAT_WRAPPER(symbol)                              \
    int symbol(int dir, const char* path, int flags, ...) { \
        static openat_fn real;                              \
        if (!real) real = (openat_fn)next_symbol(#symbol);  \
        va_list args;                                       \
        va_start(args, flags);                              \
        const mode_t mode = mode_of(flags, args);           \
        va_end(args);                                       \
        const int fd = real(dir, path, flags, mode);        \
        if (fd >= 0) opened(fd, path);                      \
        return fd;                                          \
    }

OPEN_WRAPPER(open)
OPEN_WRAPPER(open64)
OPENAT_WRAPPER(openat)
OPENAT_WRAPPER(openat64)
