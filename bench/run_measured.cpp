// Runs a command and reports its wall time and peak resident memory.
//
//   vorn8_run_measured [--log FILE] -- COMMAND [ARG...]
//
// The command's standard output and error go to FILE (appended), or to
// /dev/null without --log. One line goes to standard output:
//
//   wall_s=<seconds> maxrss_kb=<kilobytes> status=<exit status> user_s=<seconds> sys_s=<seconds>
//
// The peak and the processor times come from wait4() for that child alone,
// so they are not mixed with other processes the caller ran. The exit status
// is the command's (128 + signal number when it was killed), or 127 when it
// could not be started.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int usage() {
    std::fprintf(stderr, "Usage: vorn8_run_measured [--log FILE] -- COMMAND [ARG...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string log = "/dev/null";
    int i = 1;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--log" && i + 1 < argc) {
            log = argv[++i];
        } else if (arg == "--") {
            ++i;
            break;
        } else {
            return usage();
        }
    }
    if (i >= argc) return usage();

    int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (logFd < 0) {
        std::fprintf(stderr, "vorn8_run_measured: cannot open %s: %s\n", log.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::fflush(nullptr);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "vorn8_run_measured: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (pid == 0) {
        ::dup2(logFd, STDOUT_FILENO);
        ::dup2(logFd, STDERR_FILENO);
        ::execvp(argv[i], argv + i);
        std::fprintf(stderr, "vorn8_run_measured: cannot run %s: %s\n", argv[i],
                     std::strerror(errno));
        ::_exit(127);
    }
    ::close(logFd);

    int status = 0;
    struct rusage usage {};
    pid_t done;
    do {
        done = ::wait4(pid, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    auto stop = std::chrono::steady_clock::now();
    if (done < 0) {
        std::fprintf(stderr, "vorn8_run_measured: wait4: %s\n", std::strerror(errno));
        return 2;
    }

    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    double seconds = std::chrono::duration<double>(stop - start).count();
    // ru_maxrss is in kilobytes on Linux.
    const auto secondsOf = [](const struct timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    std::printf("wall_s=%.4f maxrss_kb=%ld status=%d user_s=%.4f sys_s=%.4f\n", seconds,
                usage.ru_maxrss, code, secondsOf(usage.ru_utime), secondsOf(usage.ru_stime));
    return code;
}
