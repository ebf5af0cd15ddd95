// headless.cpp - the machine without a display, on the virtual clock: the
// input comes from a script, nothing is shown, nothing waits.
//
// Input scripted for time 0 is in effect before the program starts (the
// core takes it when the front-end is set).
#include <algorithm>

#include "platform/frontends/frontends.h"

namespace pc98 {

namespace {

class Headless final : public Frontend {
 public:
  explicit Headless(std::vector<ScriptEvent> events) : events_(std::move(events)) {
    for (const ScriptEvent& e : events_) keys_ahead_ += e.input.kind == InputEvent::KEY;
  }
  bool real_time() const override { return false; }
  bool open(DisplayHost&, std::string*) override { return true; }
  Input pump(Moment at) override {
    Input in;
    for (; next_ < events_.size() && events_[next_].at <= at; ++next_) {
      in.events.push_back(events_[next_].input);
      keys_ahead_ -= events_[next_].input.kind == InputEvent::KEY;
    }
    return in;
  }
  int next_pass(int64_t tick) const override {
    if (next_ == events_.size() || events_[next_].at.tick > tick) return 0;
    return std::max(events_[next_].at.pass, 1);
  }
  void sleep_until(Clock::time_point) override {}
  void present(const ScreenFrame&) override {}
  bool keys_may_come() const override { return keys_ahead_ > 0; }
  bool input_may_come() const override { return next_ < events_.size(); }
  void close(bool) override {}

 private:
  std::vector<ScriptEvent> events_;
  size_t next_ = 0;
  size_t keys_ahead_ = 0;  // keystrokes not yet given
};

}  // namespace

std::unique_ptr<Frontend> make_headless(std::vector<ScriptEvent> events) {
  return std::make_unique<Headless>(std::move(events));
}

}  // namespace pc98
