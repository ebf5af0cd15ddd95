// nodisplay.cpp - the front-end of a machine without a display: graphics
// cannot open, and the reason is the user's to read.
#include "platform/frontends/frontends.h"

namespace pc98 {

namespace {

class NoDisplay final : public Frontend {
 public:
  explicit NoDisplay(std::string why) : why_(std::move(why)) {}
  bool real_time() const override { return false; }
  bool open(DisplayHost&, std::string* why) override {
    *why = why_;
    return false;
  }
  Input pump(Moment) override { return {}; }
  void sleep_until(Clock::time_point) override {}
  void present(const ScreenFrame&) override {}
  void close(bool) override {}

 private:
  std::string why_;
};

}  // namespace

std::unique_ptr<Frontend> make_no_display(const std::string& why) { return std::make_unique<NoDisplay>(why); }

}  // namespace pc98
