// frontends.h - the front-ends that start-up chooses from, each in a file
// of its own; the contract they keep is core/frontend.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/frontends/script.h"
#include "platform/run/frontend.h"

namespace pc98 {

// Stands in where there is no display: graphics cannot open, for `why`.
std::unique_ptr<Frontend> make_no_display(const std::string& why);
// The virtual clock, with the input of a script.
std::unique_ptr<Frontend> make_headless(std::vector<ScriptEvent> events);
// A window on the real clock; null when this build has none.
std::unique_ptr<Frontend> make_window(int scale, bool aspect);
// Whether the window knows the renderer path `name` (QUELVORN_RENDERER);
// `names` gets those it knows.
bool window_renderer_known(const std::string& name, std::string* names);
// The web page's front-end, and the observer that tells the page each tick
// and leaves the end screen on it (web builds only).
struct WebFrontend {
  std::unique_ptr<Frontend> frontend;
  std::unique_ptr<ScreenObserver> observer;
};
// With a script, its input in place of the page's (a run a link shares).
WebFrontend make_web(std::vector<ScriptEvent> script = {});
// The web page's run made again from its input, on the virtual clock.
std::unique_ptr<Frontend> make_web_replay(std::vector<ScriptEvent> events);

}  // namespace pc98
