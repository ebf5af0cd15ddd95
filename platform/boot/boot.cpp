// boot.cpp - the machine's start-up: the front-end's own options, the
// observers and the front-end handed to the core, the signals, and the
// exit handler that ends a run the program ended itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/core.h"
#include "platform/core/count.h"
#include "platform/frontends/frontends.h"
#include "platform/outputs/outputs.h"

namespace pc98 {

namespace {

constexpr int64_t kMaxScale = 16;

[[noreturn]] void usage_error(const std::string& what) {
  fprintf(stderr, "quelvorn: %s\n", what.c_str());
  fprintf(stderr, "quelvorn: try 'quelvorn --help'\n");
  exit(2);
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
      "  --record FILE        record the run as an animated FILE.gif or FILE.webp\n"
      "  --max-ticks N        end the run at tick N (headless default 360000)\n"
      "  --scale N            window scale (default: the largest that fits)\n"
      "  --aspect             show the 4:3 picture of a monitor of the time\n"
      "  --help               this text");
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

// The same file, by name or by identity.
bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void end_at_exit() { core().at_exit(); }

}  // namespace

}  // namespace pc98

void pc98boot(int* argc, char** argv) {
  using namespace pc98;
  open_missing_std_fds();
  setlocale(LC_CTYPE, "");
  bool headless = false, aspect = false;
  std::string script, record;
  std::vector<CaptureRequest> captures;
  int64_t max_ticks = -1, scale = 0;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* a = argv[i];
    if (strncmp(a, "--", 2) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    auto value = [&](const char* name) -> std::string {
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
      CaptureRequest c;
      if (!parse_capture(value(a), &c, &why)) usage_error(why);
      captures.push_back(c);
    } else if (strcmp(a, "--record") == 0) {
      record = value(a);  // the last one is made
      if (!recording_format_known(record))
        usage_error("--record: " + record + ": the recording is a .gif or .webp file");
    } else if (strcmp(a, "--max-ticks") == 0) {
      const std::string v = value(a);
      if (!parse_count(v, 1, &max_ticks)) usage_error("--max-ticks takes a tick count of 1 or more: '" + v + "'");
    } else if (strcmp(a, "--scale") == 0) {
      const std::string v = value(a);
      if (!parse_count(v, 1, &scale) || scale > kMaxScale)
        usage_error("--scale takes a whole number from 1 to 16: '" + v + "'");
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

  // Every file the run reads: an output in its place would overwrite it.
  std::vector<std::string> inputs;
  for (int i = 1; i < kept; ++i) inputs.push_back(argv[i]);
  if (!script.empty()) inputs.push_back(script);
  std::vector<std::pair<std::string, std::string>> targets;  // option, file
  for (const CaptureRequest& c : captures) targets.push_back({"--capture", c.file});
  if (!record.empty()) targets.push_back({"--record", record});
  for (const auto& [option, file] : targets)
    for (const std::string& in : inputs)
      if (same_file(file, in))
        usage_error(option + ": " + file + " is also an input of the run; it would be overwritten");

  install_signal_handlers();
  Core& c = core();
  atexit(end_at_exit);

  // The observers, in the order they see each tick.
  if (!captures.empty()) c.add_observer(make_captures(std::move(captures)));
  auto picture = std::make_shared<ScreenPicture>();
  c.keep(picture);
  if (!record.empty()) {
    std::string temp, why;
    auto recorder = make_recorder(record, picture, &temp, &why);
    if (!recorder) usage_error(why);
    set_early_temp_file(temp.c_str());
    c.add_observer(std::move(recorder));
  }

  if (headless) {
    c.set_frontend(make_headless(script.empty() ? std::vector<ScriptEvent>{} : read_script(script)));
    c.set_max_ticks(max_ticks > 0 ? max_ticks : DEFAULT_MAX_TICKS);
  } else {
    auto window = make_window(int(scale), aspect, picture);
    c.set_frontend(window ? std::move(window) : make_no_display("this build has no window; use --headless"));
    c.set_max_ticks(max_ticks > 0 ? max_ticks : 0);
  }
}
