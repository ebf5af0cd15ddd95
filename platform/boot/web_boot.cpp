// web_boot.cpp - the start-up of the web page's build: the page's
// front-end and its end screen handed to the core. The page gives the
// arguments; there are no machine options.
#include <clocale>
#include <cstdlib>

#include "platform/core/core.h"
#include "platform/frontends/frontends.h"
#include "platform/machine/console.h"

namespace {

// The page reads the status from the module; no output of its own can fail.
void end_at_exit() { pc98::core().at_exit(0); }

}  // namespace

void pc98boot(int* argc, char** argv) {
  setlocale(LC_CTYPE, "");
  pc98::console_arguments(*argc, argv);
  pc98::Core& c = pc98::core();
  atexit(end_at_exit);
  pc98::WebFrontend web = pc98::make_web();
  c.add_observer(std::move(web.end_screen));
  c.set_frontend(std::move(web.frontend));
}
