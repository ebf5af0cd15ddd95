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
    // Sorted by moment, every time a tick count, every event of a known kind.
    for (size_t i = 0; i < events.size(); ++i) {
      const pc98::ScriptEvent& e = events[i];
      if (e.at.tick < 0 || e.at.pass < 0 || (i > 0 && e.at < events[i - 1].at)) __builtin_trap();
      if (e.input.kind == pc98::InputEvent::KEY && (e.input.code < 0 || e.input.code > 255)) __builtin_trap();
    }
  } else if (why.empty()) {
    __builtin_trap();  // a refusal always says why
  }
  return 0;
}
