// boot.cpp - the machine's start-up: the machine options (options.h), the
// run that owns the machine, with its observers and front-end, installed
// for pc98.h's services; the signals, and the exit handler that ends a run
// the program ended itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "platform/boot/options.h"
#include "platform/boot/program.h"
#include "platform/frontends/frontends.h"
#include "platform/machine/dos.h"
#include "platform/outputs/outfile.h"
#include "platform/outputs/outputs.h"
#include "platform/process/process.h"
#include "platform/run/run.h"

namespace pc98 {

namespace {

[[noreturn]] void usage_error(const std::string& what) {
  fprintf(stderr, "quelvorn: %s\n", what.c_str());
  fprintf(stderr, "quelvorn: try 'quelvorn --help'\n");
  exit(2);
}

// A process started with descriptor 0, 1 or 2 closed would find its first
// files opened there: the recording would take standard output's place.
void open_missing_std_fds() {
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      const int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (got >= 0 && got != fd) close(got);  // a lower descriptor was free: it is taken now
      note_closed_at_start(fd);
    }
}

// The same file, by name or by identity.
bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void end_at_exit(int status, void* run) { static_cast<Run*>(run)->at_exit(status); }

// The process's one run, destroyed at exit after its end (end_at_exit).
Run& process_run() {
  static Run run;
  return run;
}

// The SHIFT test's summary, on standard error: standard output is the
// program's.
struct SummaryOnStderr final : TraceListener {
  void summary(const std::string& text) override { fprintf(stderr, "quelvorn: %s\n", text.c_str()); }
};

// An exception nothing caught: memory ran out where no reader expected it.
// Nothing of the run can be trusted to end it in order; nothing is left.
[[noreturn]] void on_terminate() {
  const char* why = "internal error";
  try {
    if (std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    why = "out of memory";
  } catch (...) {
  }
  end_at_once(1, why);
}

}  // namespace

}  // namespace pc98

void pc98boot(int* argc, char** argv) {
  using namespace pc98;
  open_missing_std_fds();
  std::set_terminate(on_terminate);
  setlocale(LC_CTYPE, "");
  MachineSettings settings;
  std::string why;
  if (!parse_machine_options(argc, argv, &settings, &why)) usage_error(why);
  console_arguments(*argc, argv);
  if (settings.help) {
    fputs(machine_help().c_str(), stdout);
    exit(finish_stdout());
  }

  const char* renderer = getenv("QUELVORN_RENDERER");
  std::string names;
  if (!settings.headless && renderer && *renderer && !window_renderer_known(renderer, &names))
    usage_error(std::string("QUELVORN_RENDERER: unknown renderer '") + renderer + "' (use " + names + ")");

  // Every file the run reads: an output in its place would overwrite it.
  std::vector<std::string> inputs(argv + 1, argv + *argc);
  if (!settings.script.empty()) inputs.push_back(settings.script);
  std::vector<std::pair<std::string, std::string>> targets;  // option, file
  for (const CaptureRequest& c : settings.captures)
    targets.push_back({"--capture", (c.at_end ? std::string("end") : std::to_string(c.when)) + ":" + c.file});
  if (!settings.record.empty()) targets.push_back({"--record", settings.record});
  if (!settings.log.empty()) targets.push_back({"--log", settings.log});
  if (!settings.plot.empty()) targets.push_back({"--plot", settings.plot});
  const auto file_of = [](const std::pair<std::string, std::string>& t) {
    return t.first == "--capture" ? t.second.substr(t.second.find(':') + 1) : t.second;
  };
  for (const auto& t : targets)
    for (const std::string& in : inputs)
      if (same_file(file_of(t), in))
        usage_error(t.first + ": " + file_of(t) + " is also an input of the run; it would be overwritten");
  // Two outputs into one file (by name, through a link, or two names of one
  // file): one would be lost.
  for (size_t i = 0; i < targets.size(); ++i)
    for (size_t k = 0; k < i; ++k)
      if (OutFile::same_file(file_of(targets[k]), file_of(targets[i])))
        usage_error(targets[i].first + " " + targets[i].second + ": the same file as " + targets[k].first + " " +
                    targets[k].second + "; one output would overwrite the other");
  // Every target that could never be written is refused now, before the
  // run shows anything or its outputs are made.
  for (const auto& t : targets)
    if (!OutFile::check(file_of(t), &why)) usage_error(t.first + " " + why);

  install_signal_handlers();
  // The script is read whole before anything is made: a script that cannot
  // be used ends the run (status 2) with nothing to take back.
  std::vector<ScriptEvent> script;
  if (settings.headless && !settings.script.empty()) script = read_script(settings.script);

  Run& run = process_run();
  install(run);
  on_exit(end_at_exit, &run);

  // The observers, in the order they see each tick.
  if (!settings.captures.empty()) run.add_observer(make_captures(std::move(settings.captures)));
  if (!settings.record.empty()) {
    auto recorder = make_recorder(settings.record, &why);
    if (!recorder) usage_error("--record " + why);
    run.add_observer(std::move(recorder));
  }
  if (!settings.log.empty() || !settings.plot.empty()) {
    auto trace = make_trace(settings.log, settings.plot, std::make_unique<SummaryOnStderr>(), &why);
    if (!trace) usage_error(why);
    run.add_observer(std::move(trace));
  }

  if (settings.headless) {
    run.set_frontend(make_headless(std::move(script)));
    run.set_max_ticks(settings.max_ticks > 0 ? settings.max_ticks : DEFAULT_MAX_TICKS);
  } else {
    auto window = make_window(int(settings.scale), settings.aspect);
    run.set_frontend(window ? std::move(window) : make_no_display("this build has no window; use --headless"));
    run.set_max_ticks(settings.max_ticks);
  }
}
