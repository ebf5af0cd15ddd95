// boot.cpp - the machine's start-up: the front-end's own options, the
// signals that end a run, and the orderly end.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/headless.h"
#include "platform/outfile.h"
#include "platform/record.h"
#include "platform/timer.h"

namespace pc98 {

namespace {

constexpr int64_t kDefaultMaxTicks = 360000;  // one hour of ticks

Machine the_machine;
Frontend* the_frontend = nullptr;  // lives until the process ends
volatile sig_atomic_t pending_signal = 0;
// Until graphics open there is nothing to end in order but a temporary
// recording file: a signal ends the process at once, also while a pattern
// file or script is opened or read (a FIFO without a writer, a pipe, a huge
// file).
volatile sig_atomic_t early_phase = 1;
char early_temp[4096];  // the recording's temporary file, removed by such a signal
bool halting = false;

// Stands in when no front-end was chosen: graphics cannot start.
class NoDisplay final : public Frontend {
 public:
  explicit NoDisplay(std::string why) : why_(std::move(why)) {}
  bool open(std::string* why) override {
    *why = why_;
    return false;
  }
  void close() override {}
  void poll() override {}
  void wait_change() override {}
  void wait_key() override {}
  void wait_tick() override { interval_timer().cancel(); }

 private:
  std::string why_;
};

const char* signal_message(int sig) {
  switch (sig) {
    case SIGINT: return "quelvorn: interrupted\n";
    case SIGHUP: return "quelvorn: hung up\n";
    default: return "quelvorn: terminated\n";
  }
}

void on_signal(int sig) {
  if (early_phase) {
    if (early_temp[0]) unlink(early_temp);
    const char* msg = signal_message(sig);
    ssize_t ignored = write(STDERR_FILENO, msg, strlen(msg));
    (void)ignored;
    _exit(128 + sig);
  }
  pending_signal = sig;
}

// A process started with descriptor 0, 1 or 2 closed would find its first
// files opened there: the recording would take standard output's place.
void open_missing_std_fds() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (got >= 0 && got != fd) close(got);  // a lower descriptor was free: it is taken now
    }
}

// Everything that must not outlive the run: the tick, the recording, the
// window. Safe to call more than once.
void shut_down() {
  interval_timer().cancel();
  if (the_frontend) the_frontend->stop_clock();
  Machine& m = machine();
  if (m.graph_open) {
    record_halt();
    m.graph_open = false;
    if (the_frontend) the_frontend->close();
  } else {
    record_unused();
  }
  fflush(stdout);
  // The program's own end (closegraph, then exit 0) with an output that
  // could not be written: status 4.
  if (!halting && m.graph_closed && output_failed()) {
    fflush(stderr);
    _exit(4);
  }
}

[[noreturn]] void usage_error(const std::string& what) {
  fprintf(stderr, "quelvorn: %s\n", what.c_str());
  fprintf(stderr, "quelvorn: try 'quelvorn --help'\n");
  exit(2);
}

bool parse_count(const char* s, int64_t lo, int64_t* out) {
  if (!s || !*s || !isdigit(uint8_t(*s))) return false;
  char* stop = nullptr;
  errno = 0;
  long long v = strtoll(s, &stop, 10);
  if (*stop || errno || v < lo) return false;
  *out = v;
  return true;
}

void print_frontend_help() {
  puts(
      "quelvorn - the PC-9801 synchro display\n"
      "\n"
      "Program modes (see 'quelvorn' with no mode): -on, -off, -sync, -file NAME,\n"
      "with -wait and -interval TICKS.\n"
      "\n"
      "Machine options:\n"
      "  --headless           run without a window, on a virtual clock\n"
      "  --input FILE         scripted input for --headless: 'TIME key [C]',\n"
      "                       'TIME shift down', 'TIME shift up' (TIME in ticks)\n"
      "  --capture WHEN:FILE  save the screen at tick WHEN, or at 'end', as\n"
      "                       FILE.png, FILE.pbm (the planes) or FILE.txt (the text)\n"
      "  --record FILE.gif    record the run as an animated GIF\n"
      "  --max-ticks N        end the run at tick N (headless default 360000)\n"
      "  --scale N            window scale (default: the largest that fits)\n"
      "  --aspect             show the 4:3 picture of a monitor of the time\n"
      "  --help               this text");
}

}  // namespace

Machine& machine() { return the_machine; }

Frontend& frontend() {
  if (!the_frontend) the_frontend = new NoDisplay("no front-end");
  return *the_frontend;
}

void set_frontend(std::unique_ptr<Frontend> f) {
  delete the_frontend;
  the_frontend = f.release();
}

void check_signals() {
  int sig = pending_signal;
  if (sig == 0) return;
  std::string message = signal_message(sig) + strlen("quelvorn: ");
  message.pop_back();
  halt(128 + sig, message.c_str());
}

void leave_early_phase() { early_phase = 0; }

void halt(int status, const char* message) {
  if (halting) _Exit(status);
  halting = true;
  shut_down();
  if (message) fprintf(stderr, "quelvorn: %s\n", message);
  if (status == 0 && output_failed()) status = 4;
  exit(status);
}

}  // namespace pc98

void pc98boot(int* argc, char** argv) {
  using namespace pc98;
  open_missing_std_fds();
  setlocale(LC_CTYPE, "");
  bool headless = false, aspect = false;
  std::string script;
  int64_t max_ticks = -1, scale = 0;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* a = argv[i];
    if (strncmp(a, "--", 2) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    auto value = [&](const char* name) -> const char* {
      if (i + 1 >= *argc) usage_error(std::string(name) + " needs a value");
      return argv[++i];
    };
    std::string why;
    if (strcmp(a, "--headless") == 0) {
      headless = true;
    } else if (strcmp(a, "--aspect") == 0) {
      aspect = true;
    } else if (strcmp(a, "--input") == 0) {
      script = value(a);
    } else if (strcmp(a, "--capture") == 0) {
      if (!add_capture(value(a), &why)) usage_error(why);
    } else if (strcmp(a, "--record") == 0) {
      if (!set_recording(value(a), &why)) usage_error(why);
    } else if (strcmp(a, "--max-ticks") == 0) {
      const char* v = value(a);
      if (!parse_count(v, 1, &max_ticks)) usage_error(std::string("--max-ticks takes a tick count of 1 or more: '") + v + "'");
    } else if (strcmp(a, "--scale") == 0) {
      const char* v = value(a);
      if (!parse_count(v, 1, &scale) || scale > 16) usage_error(std::string("--scale takes a whole number from 1 to 16: '") + v + "'");
    } else if (strcmp(a, "--help") == 0) {
      print_frontend_help();
      exit(0);
    } else {
      usage_error(std::string("unknown option '") + a + "'");
    }
  }
  argv[kept] = nullptr;
  *argc = kept;
  if (!script.empty() && !headless) usage_error("--input goes with --headless");

  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns to look at the signal
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
  // A reader of standard output that went away: the output is dropped, the
  // run and its files go on.
  signal(SIGPIPE, SIG_IGN);
  atexit(shut_down);

  // Every file the run reads: an output in its place would overwrite it.
  std::vector<std::string> inputs;
  for (int i = 1; i < kept; ++i) inputs.push_back(argv[i]);
  if (!script.empty()) inputs.push_back(script);
  std::string why;
  if (!open_outputs(inputs, &why)) usage_error(why);
  snprintf(early_temp, sizeof early_temp, "%s", recording_temp_file());

  if (headless) {
    set_frontend(make_headless(script, max_ticks > 0 ? max_ticks : kDefaultMaxTicks));
  } else {
    auto window = make_window(int(scale), aspect, max_ticks);
    if (window)
      set_frontend(std::move(window));
    else
      set_frontend(std::make_unique<NoDisplay>("this build has no window; use --headless"));
  }
}

#ifndef QUELVORN_WINDOW
std::unique_ptr<pc98::Frontend> pc98::make_window(int, bool, int64_t) { return nullptr; }
#endif
