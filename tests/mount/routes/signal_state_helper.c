/* Reports the signal state it was started with and the descriptors it inherited, for the tests
 * of runners that start helpers. The state is taken as the program's very first act, before
 * anything (a shell starting a command, say) could change it:
 *   "blocked: N N ...;ignored: N N ...;fds: 0=TARGET 1=TARGET ..."
 * It then reads its input to the end, so that the runner's writes all land. */
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(void) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigprocmask(SIG_BLOCK, NULL, &blocked);
    int ignored[NSIG] = {0};
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction action;
        if (sigaction(signal, NULL, &action) == 0 && action.sa_handler == SIG_IGN)
            ignored[signal] = 1;
    }

    /* The descriptors before this program opens any of its own. */
    char targets[4096] = "";
    DIR* folder = opendir("/proc/self/fd");
    if (!folder) return 2;
    const int own = dirfd(folder);
    for (struct dirent* entry = readdir(folder); entry; entry = readdir(folder)) {
        if (entry->d_name[0] == '.' || atoi(entry->d_name) == own) continue;
        char link[300];
        char target[512];
        snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
        const ssize_t length = readlink(link, target, sizeof target - 1);
        target[length > 0 ? length : 0] = '\0';
        const size_t used = strlen(targets);
        snprintf(targets + used, sizeof targets - used, " %s=%s", entry->d_name, target);
    }
    closedir(folder);

    char buffer[4096];
    while (fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }

    printf("blocked:");
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&blocked, signal) == 1) printf(" %d", signal);
    printf(";ignored:");
    for (int signal = 1; signal < NSIG; ++signal)
        if (ignored[signal]) printf(" %d", signal);
    printf(";fds:%s", targets);
    return 0;
}
