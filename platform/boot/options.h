// options.h - the machine options (those beginning with "--"): one table,
// from which start-up parses them and --help lists them. The program never
// sees them; its own options (-on, -wait, ...) pass through untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/outputs/outputs.h"

namespace pc98 {

// What the machine options asked for.
struct MachineSettings {
  bool headless = false;
  bool aspect = false;
  bool help = false;
  std::string script;  // --input
  std::string record;  // the last --record
  std::string log;     // the last --log
  std::string plot;    // the last --plot
  std::vector<CaptureRequest> captures;
  int64_t max_ticks = 0;  // 0: the front-end's default
  int64_t scale = 0;      // 0: the largest that fits
};

struct MachineOption {
  const char* name;   // "--capture"
  const char* value;  // what follows it in --help ("WHEN:FILE"), or null for a flag
  const char* help;   // its --help text; each "\n" begins a line of its own
  // Takes the option (and its value) into the settings; false, with the
  // reason for the user, when the value is not one it takes.
  bool (*take)(MachineSettings& s, const std::string& value, std::string* why);
};

extern const MachineOption MACHINE_OPTIONS[];
extern const size_t MACHINE_OPTION_COUNT;

// The text of --help.
std::string machine_help();

// Takes the machine options out of argv (argv[argc] stays null) into `s`.
// False, with the reason, for an unknown option, a missing or bad value, or
// options that do not go together.
bool parse_machine_options(int* argc, char** argv, MachineSettings* s, std::string* why);

}  // namespace pc98
