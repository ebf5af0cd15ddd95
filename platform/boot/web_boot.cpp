// web_boot.cpp - the start-up of the web page's build. The page gives the
// arguments; there are no machine options, but what the page asks in
// Module.quelvornRun:
//   live: the page's front-end and its observer, and the trace of a SHIFT
//     test for the page's chart and summary (quelvornTraceRow,
//     quelvornSummary); with input (the script of --input), that input in
//     place of the visitor's, at its own moments: a run shared by a link;
//   replay: the run made again on the virtual clock from the input the page
//     took (input: the script of --input), to the tick where it ended
//     (maxTicks); with the recording ("gif", "webp")
//     and the log (/quelvorn.csv) made in the module's own file system, as
//     --record and --log make them, for the page to take; or (still) the
//     screen where it ended handed to the page, as a run's end screen is.
#include <emscripten.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/boot/program.h"
#include "platform/frontends/frontends.h"
#include "platform/machine/dos.h"
#include "platform/outputs/outputs.h"
#include "platform/run/run.h"

namespace {

// clang-format off
EM_JS(bool, web_replay, (), { return !!(Module.quelvornRun && Module.quelvornRun.replay); });
EM_JS(void, web_record_format, (char* out, int n), {
  stringToUTF8(String((Module.quelvornRun && Module.quelvornRun.record) || ""), out, n);
});
EM_JS(bool, web_log, (), { return !!(Module.quelvornRun && Module.quelvornRun.log); });
EM_JS(bool, web_still, (), { return !!(Module.quelvornRun && Module.quelvornRun.still); });
EM_JS(int, web_input_size, (), { return lengthBytesUTF8(String((Module.quelvornRun && Module.quelvornRun.input) || "")); });
EM_JS(void, web_input, (char* out, int n), {
  stringToUTF8(String((Module.quelvornRun && Module.quelvornRun.input) || ""), out, n);
});
EM_JS(double, web_max_ticks, (), { return (Module.quelvornRun && Module.quelvornRun.maxTicks) || 0; });
EM_JS(void, web_trace_row, (double tick, bool down, bool filled, int rate10, int best10), {
  Module.quelvornTraceRow(tick, down, filled, rate10, best10);
});
EM_JS(void, web_summary, (const char* text), { Module.quelvornSummary(UTF8ToString(text)); });
// clang-format on

// The SHIFT test to the page: as it goes in the live run, for the chart;
// what it came to in the run made again, whose numbers are the native ones.
struct ToPage final : pc98::TraceListener {
  bool live;
  explicit ToPage(bool l) : live(l) {}
  void row(const pc98::TraceRow& r) override {
    if (live) web_trace_row(double(r.tick), r.shift_down, r.filled, r.rate10, r.best10);
  }
  void summary(const std::string& text) override {
    if (!live) web_summary(text.c_str());
  }
};

// The page reads the status from the module; no output of its own can fail
// but the recording, which the page hears of from its standard error.
pc98::Run& page_run() {
  static pc98::Run run;
  return run;
}

void end_at_exit() { page_run().at_exit(0); }

// The input the page gives (the script of --input), which comes with the
// request, not as a file the program could open; none when it gives none.
std::vector<pc98::ScriptEvent> page_input() {
  std::string input(size_t(web_input_size()) + 1, '\0');
  web_input(input.data(), int(input.size()));
  std::vector<pc98::ScriptEvent> events;
  if (input.size() > 1) {
    std::string why;
    FILE* f = fmemopen(input.data(), input.size() - 1, "r");
    if (!f) why = strerror(errno);
    if (!f || !pc98::parse_script(f, &events, &why)) {
      fprintf(stderr, "quelvorn: the page's input cannot be read: %s\n", why.c_str());
      exit(2);
    }
    fclose(f);
  }
  return events;
}

}  // namespace

void pc98boot(int* argc, char** argv) {
  setlocale(LC_CTYPE, "");
  pc98::console_arguments(*argc, argv);
  pc98::Run& c = page_run();
  pc98::install(c);
  atexit(end_at_exit);
  std::string why;
  if (!web_replay()) {
    pc98::WebFrontend web = pc98::make_web(page_input());
    c.add_observer(std::move(web.observer));
    c.add_observer(pc98::make_trace("", "", std::make_unique<ToPage>(true), &why));
    c.set_frontend(std::move(web.frontend));
    return;
  }
  char format[8];
  web_record_format(format, sizeof format);
  const std::string record = format;
  if (record == "gif" || record == "webp") {
    auto recorder = pc98::make_recorder("/quelvorn." + record, &why);
    if (recorder)
      c.add_observer(std::move(recorder));
    else
      fprintf(stderr, "quelvorn: the recording cannot be made: %s\n", why.c_str());
  }
  if (web_log()) {
    auto trace = pc98::make_trace("/quelvorn.csv", "", std::make_unique<ToPage>(false), &why);
    if (trace)
      c.add_observer(std::move(trace));
    else
      fprintf(stderr, "quelvorn: the log cannot be made: %s\n", why.c_str());
  }
  std::vector<pc98::ScriptEvent> events = page_input();
  if (web_still()) c.add_observer(pc98::make_web().observer);
  c.set_frontend(pc98::make_web_replay(std::move(events)));
  const double max = web_max_ticks();
  c.set_max_ticks(max > 0 ? int64_t(max) : pc98::DEFAULT_MAX_TICKS);
}
