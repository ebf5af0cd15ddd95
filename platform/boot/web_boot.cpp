// web_boot.cpp - the start-up of the web page's build: the page's front-end
// and its observer handed to the core, and the recording the page asked for
// (Module.quelvornRecord: "gif", "webp" or none), made in the module's own
// file system for the page to take when the run has ended. The page gives
// the arguments; there are no machine options.
#include <emscripten.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/core/core.h"
#include "platform/frontends/frontends.h"
#include "platform/machine/console.h"
#include "platform/outputs/outputs.h"
#include "platform/render/render.h"

namespace {

// clang-format off
EM_JS(void, web_record_format, (char* out, int n), { stringToUTF8(String(Module.quelvornRecord || ""), out, n); });
// clang-format on

// The page reads the status from the module; no output of its own can fail
// but the recording, which the page hears of from its standard error.
void end_at_exit() { pc98::core().at_exit(0); }

}  // namespace

void pc98boot(int* argc, char** argv) {
  setlocale(LC_CTYPE, "");
  pc98::console_arguments(*argc, argv);
  pc98::Core& c = pc98::core();
  atexit(end_at_exit);
  auto picture = std::make_shared<pc98::ScreenPicture>();
  c.keep(picture);
  char format[8];
  web_record_format(format, sizeof format);
  const std::string record = format;
  if (record == "gif" || record == "webp") {
    std::string why;
    auto recorder = pc98::make_recorder("/quelvorn." + record, picture, &why);
    if (recorder)
      c.add_observer(std::move(recorder));
    else
      fprintf(stderr, "quelvorn: the recording cannot be made: %s\n", why.c_str());
  }
  pc98::WebFrontend web = pc98::make_web(picture);
  c.add_observer(std::move(web.observer));
  c.set_frontend(std::move(web.frontend));
}
