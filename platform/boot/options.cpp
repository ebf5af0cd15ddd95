// options.cpp - the table of machine options.
#include "platform/boot/options.h"

#include <algorithm>
#include <cstring>

#include "platform/boot/program.h"
#include "platform/process/count.h"

namespace pc98 {

namespace {

// Walks argv once and looks up each word that begins with "--" in a table whose entries name their
// handler. The handler stores the value in the settings, or returns false with a reason, which
// ends the parse. Words without the dashes are moved to the front of argv for the program. The
// help text is built from the same table, so a new entry is parsed and listed without further
// code.
constexpr int64_t kMaxScale = 16;
constexpr size_t kHelpColumn = 23;  // where the descriptions of --help begin

// The assignment yields true, so it sets the flag and reports success at once.
bool take_headless(MachineSettings& s, const std::string&, std::string*) { return s.headless = true; }
bool take_aspect(MachineSettings& s, const std::string&, std::string*) { return s.aspect = true; }
bool take_help(MachineSettings& s, const std::string&, std::string*) { return s.help = true; }

bool take_input(MachineSettings& s, const std::string& v, std::string*) {
  s.script = v;
  return true;
}

bool take_capture(MachineSettings& s, const std::string& v, std::string* why) {
  CaptureRequest c;
  if (!parse_capture(v, &c, why)) return false;
  // Captures add up when the option is repeated, while a repeated file option replaces the earlier
  // name.
  s.captures.push_back(c);
  return true;
}

bool take_record(MachineSettings& s, const std::string& v, std::string* why) {
  if (!recording_format_known(v)) {
    *why = "--record: " + v + ": the recording is a .gif or .webp file";
    return false;
  }
  s.record = v;  // the last one is made
  return true;
}

bool take_log(MachineSettings& s, const std::string& v, std::string* why) {
  if (!ends_with(v, ".csv")) {
    *why = "--log: " + v + ": the log is a .csv file";
    return false;
  }
  s.log = v;
  return true;
}

bool take_plot(MachineSettings& s, const std::string& v, std::string* why) {
  if (!plot_format_known(v)) {
    *why = "--plot: " + v + ": the plot is a .png or .svg file";
    return false;
  }
  s.plot = v;
  return true;
}

bool take_max_ticks(MachineSettings& s, const std::string& v, std::string* why) {
  if (parse_count(v, 1, &s.max_ticks)) return true;
  *why = "--max-ticks takes a tick count of 1 or more: '" + v + "'";
  return false;
}

bool take_scale(MachineSettings& s, const std::string& v, std::string* why) {
  // The limit is tested on the stored number, so the parse has to come first: 17 parses, is stored
  // and is then refused. The limit also keeps the value small enough for the later cast to int.
  if (parse_count(v, 1, &s.scale) && s.scale <= kMaxScale) return true;
  *why = "--scale takes a whole number from 1 to 16: '" + v + "'";
  return false;
}

}  // namespace

// The order here is the order in --help. A non-null second column also makes the parser consume
// the next word as the value.
const MachineOption MACHINE_OPTIONS[] = {
    {"--headless", nullptr, "run without a window, on a virtual clock", take_headless},
    {"--input", "FILE",
     "scripted input for --headless: 'TIME key [C]',\n'TIME shift down', 'TIME shift up' (TIME in ticks)", take_input},
    {"--capture", "WHEN:FILE",
     "save the screen at tick WHEN, or at 'end', as\nFILE.png, FILE.pbm (the planes) or FILE.txt (the text)",
     take_capture},
    {"--record", "FILE", "record the run as an animated FILE.gif or FILE.webp", take_record},
    {"--log", "FILE.csv", "the SHIFT test tick by tick: SHIFT, the marker,\nthe rates as shown, the phases", take_log},
    {"--plot", "FILE",
     "a picture of the run at its end, FILE.png or FILE.svg:\nthe rates of the SHIFT test, or the phases", take_plot},
    {"--max-ticks", "N", "end the run at tick N (headless default 360000)", take_max_ticks},
    {"--scale", "N", "window scale (default: the largest that fits)", take_scale},
    {"--aspect", nullptr, "show the 4:3 picture of a monitor of the time", take_aspect},
    {"--help", nullptr, "this text", take_help},
};
const size_t MACHINE_OPTION_COUNT = sizeof MACHINE_OPTIONS / sizeof MACHINE_OPTIONS[0];

std::string machine_help() {
  std::string text =
      "quelvorn - the PC-9801 synchro display\n"
      "\n"
      "Program modes (see 'quelvorn' with no mode): -on, -off, -sync, -file NAME,\n"
      "with -wait and -interval TICKS.\n"
      "\n"
      "Machine options:\n";
  for (size_t i = 0; i < MACHINE_OPTION_COUNT; ++i) {
    const MachineOption& o = MACHINE_OPTIONS[i];
    std::string head = std::string("  ") + o.name + (o.value ? std::string(" ") + o.value : "");
    // At least two spaces follow the head. The longest, "  --capture WHEN:FILE", has 21 characters
    // and so ends exactly at column 23; a longer one would push its description out of line.
    head.resize(std::max(head.size() + 2, kHelpColumn), ' ');
    text += head;
    for (const char* line = o.help;;) {
      const char* end = strchr(line, '\n');
      text.append(line, end ? size_t(end - line) : strlen(line));
      text += '\n';
      if (!end) break;
      line = end + 1;
      text += std::string(kHelpColumn, ' ');
    }
  }
  return text;
}

// On false, and after --help, argc keeps its old value and argv may be partly shifted, so the
// caller must not go on to run the program with them.
bool parse_machine_options(int* argc, char** argv, MachineSettings* s, std::string* why) {
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    const char* a = argv[i];
    if (strncmp(a, "--", 2) != 0) {
      // kept never passes i, so only words already read are overwritten. With "-on" after "--scale
      // 2", it moves from index 3 to 1 and argc becomes 2.
      argv[kept++] = argv[i];
      continue;
    }
    const MachineOption* option = nullptr;
    for (size_t k = 0; k < MACHINE_OPTION_COUNT && !option; ++k)
      if (strcmp(a, MACHINE_OPTIONS[k].name) == 0) option = &MACHINE_OPTIONS[k];
    if (!option) {
      *why = std::string("unknown option '") + a + "'";
      return false;
    }
    std::string value;
    if (option->value) {
      if (i + 1 >= *argc) {
        *why = std::string(a) + " needs a value";
        return false;
      }
      // The next word is taken whatever it looks like, even if it begins with "--".
      value = argv[++i];
    }
    if (!option->take(*s, value, why)) return false;
    if (s->help) return true;  // the rest does not matter
  }
  argv[kept] = nullptr;
  *argc = kept;
  // Tested after the loop so that the two options may come in either order.
  if (!s->script.empty() && !s->headless && !s->help) {
    *why = "--input goes with --headless";
    return false;
  }
  return true;
}

}  // namespace pc98
