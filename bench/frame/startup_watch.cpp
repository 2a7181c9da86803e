// Starts one program with a window and watches it from outside, as a person would see it:
//   mapped   the first top-level window is mapped (X MapNotify)
//   paint    the window first shows content: at least 0.5% of its pixels differ from its most
//            common colour (a plain background alone does not count)
//   message  the program's first page message (the program writes "message <CLOCK_MONOTONIC ns>"
//            on standard output when it arrives)
//   pss      the proportional set size of the program and every process below it, from
//            /proc/<pid>/smaps_rollup, 5 s after the start while the page is idle
//   private  the same processes' private memory (Private_Clean + Private_Dirty): unlike PSS it
//            does not move with how many other processes on the machine share a library
// Times are milliseconds from just before the start. Prints one line:
//   mapped=<ms> message=<ms> paint=<ms> pss_kb=<kB> private_kb=<kB>
// then ends the whole process tree (this process is its subreaper, so no WebKit process
// outlives the run) and waits until every process of it has ended.
//   qm_bench_startup_watch PROGRAM [ARGS...]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr double kPssAfterSeconds = 5.0;
constexpr double kGiveUpSeconds = 60.0;
constexpr double kContentShare = 0.005;

double now_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The parent of a process, from /proc/<pid>/stat; none when it is gone.
std::optional<pid_t> parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return std::nullopt;
  const auto close = text.rfind(')');  // the command name may hold spaces and parentheses
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 2));
  char state = 0;
  long parent = 0;
  rest >> state >> parent;
  return static_cast<pid_t>(parent);
}

// Every process below `root` (root included).
std::vector<pid_t> process_tree(pid_t root) {
  std::unordered_map<pid_t, pid_t> parents;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (*end != '\0' || pid <= 0) continue;
      if (auto parent = parent_of(static_cast<pid_t>(pid))) parents[static_cast<pid_t>(pid)] = *parent;
    }
    closedir(proc);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

struct Memory {
  long pss_kb = 0;
  long private_kb = 0;
};

void add_memory(pid_t pid, Memory& memory) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  auto value = [&line](std::size_t skip) { return std::strtol(line.c_str() + skip, nullptr, 10); };
  while (std::getline(rollup, line)) {
    if (line.rfind("Pss:", 0) == 0) memory.pss_kb += value(4);
    if (line.rfind("Private_Clean:", 0) == 0) memory.private_kb += value(14);
    if (line.rfind("Private_Dirty:", 0) == 0) memory.private_kb += value(14);
  }
}

// Whether the window shows more than one plain colour.
bool shows_content(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  std::unordered_map<unsigned long, long> counts;
  long pixels = 0;
  for (int y = 0; y < attributes.height; y += 2) {
    for (int x = 0; x < attributes.width; x += 2) {
      ++counts[XGetPixel(image, x, y)];
      ++pixels;
    }
  }
  XDestroyImage(image);
  long most = 0;
  for (const auto& [pixel, count] : counts) most = std::max(most, count);
  return pixels > 0 && static_cast<double>(pixels - most) >= kContentShare * static_cast<double>(pixels);
}

int x_error_handler(Display*, XErrorEvent*) { return 0; }  // a window may vanish while it is read

void end_tree() {
  // Everything below this process is reparented here (subreaper), so the tree stays whole.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const std::vector<pid_t> tree = process_tree(getpid());
    bool any = false;
    for (const pid_t pid : tree) {
      if (pid == getpid()) continue;
      kill(pid, SIGKILL);
      any = true;
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    if (!any) break;
    usleep(20000);
  }
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  XSetErrorHandler(x_error_handler);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "startup_watch: no display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return 1;
  const double start = now_seconds();
  const pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  close(out[1]);

  std::optional<double> mapped, paint, message;
  Window window = 0;
  std::string pending;
  bool output_open = true;
  while (now_seconds() - start < kGiveUpSeconds && !(mapped && paint && message)) {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {out[0], POLLIN, 0}};
    poll(fds, output_open ? 2 : 1, mapped && !paint ? 2 : 20);
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && !mapped && !event.xmap.override_redirect && event.xmap.event == root) {
        mapped = now_seconds() - start;
        window = event.xmap.window;
      }
    }
    if (output_open && (fds[1].revents & (POLLIN | POLLHUP)) != 0) {
      char buffer[512];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) {
        output_open = false;
      } else {
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto line_end = pending.find('\n'); line_end != std::string::npos;
             line_end = pending.find('\n')) {
          const std::string line = pending.substr(0, line_end);
          pending.erase(0, line_end + 1);
          if (!message && line.rfind("message ", 0) == 0) {
            message = std::strtod(line.c_str() + 8, nullptr) * 1e-9 - start;
          }
        }
      }
    }
    if (mapped && !paint && shows_content(display, window)) paint = now_seconds() - start;
  }

  Memory memory;
  const bool complete = mapped && paint && message;
  if (complete) {
    const double wait = kPssAfterSeconds - (now_seconds() - start);
    if (wait > 0) usleep(static_cast<useconds_t>(wait * 1e6));
    for (const pid_t pid : process_tree(child)) add_memory(pid, memory);
  }
  end_tree();
  XCloseDisplay(display);
  if (!complete) {
    std::fprintf(stderr, "startup_watch: %s: not seen in %.0f s:%s%s%s\n", argv[1], kGiveUpSeconds,
                 mapped ? "" : " window", paint ? "" : " content", message ? "" : " page message");
    return 1;
  }
  std::printf("mapped=%.1f message=%.1f paint=%.1f pss_kb=%ld private_kb=%ld\n", *mapped * 1e3,
              *message * 1e3, *paint * 1e3, memory.pss_kb, memory.private_kb);
  return 0;
}
