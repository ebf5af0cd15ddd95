// libFuzzer target: any bytes as a headless input script.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/frontends/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (!f) return 0;
  std::vector<pc98::ScriptEvent> events;
  std::string why;
  const bool ok = pc98::parse_script(f, &events, &why);
  fclose(f);
  if (ok) {
    // Sorted by time, every time a tick count, every event of a known kind.
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].time < 0 || (i > 0 && events[i].time < events[i - 1].time)) __builtin_trap();
      if (events[i].kind == pc98::ScriptEvent::KEY && (events[i].code < 0 || events[i].code > 255)) __builtin_trap();
    }
  } else if (why.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  return 0;
}
