// headless.cpp - the machine without a display, on the virtual clock: the
// input comes from a script, nothing is shown, nothing waits.
//
// Input scripted for time 0 is in effect before the program starts.
#include "platform/frontends/frontends.h"
#include "platform/machine/keyboard.h"

namespace pc98 {

namespace {

class Headless final : public Frontend {
 public:
  explicit Headless(std::vector<ScriptEvent> events) : events_(std::move(events)) {
    for (const ScriptEvent& e : events_) keys_ahead_ += e.kind == ScriptEvent::KEY;
    pump(0);
  }
  bool real_time() const override { return false; }
  bool open(std::string*) override { return true; }
  void pump(int64_t now) override {
    for (; next_ < events_.size() && events_[next_].time <= now; ++next_) {
      const ScriptEvent& e = events_[next_];
      if (e.kind == ScriptEvent::KEY) {
        key_pressed(e.code);
        --keys_ahead_;
      } else {
        set_shift(e.kind == ScriptEvent::SHIFT_DOWN);
      }
    }
  }
  void sleep_until(Clock::time_point) override {}
  void present(const Screen&) override {}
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
