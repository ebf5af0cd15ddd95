// sweep_tool.cpp - the wave bank and the pixel positions of a sweep of
// phases, as text, so that a build for another machine (the web page's
// wasm, whose long double is not the x87's) can be checked against this one.
//   quelvorn_sweep > sweep.txt
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/run/run.h"
#include "wave/wave.h"

namespace {

// Opens the screen and does nothing else.
class Quiet final : public pc98::Frontend {
 public:
  bool real_time() const override { return false; }
  bool open(pc98::DisplayHost&, std::string*) override { return true; }
  pc98::Input pump(pc98::Moment) override { return {}; }
  void sleep_until(pc98::Clock::time_point) override {}
  void present(const pc98::ScreenFrame&) override {}
  void close(bool) override {}
};

}  // namespace

int main() {
  pc98::Run run;
  pc98::install(run);
  run.set_frontend(std::make_unique<Quiet>());
  int driver = 0, mode = 0;
  registerbgidriver(PC98_driver);
  initgraph(&driver, &mode, "");
  BuildWaveBank();
  for (int k = 0; k < BANK_IMAGES; ++k) {
    printf("bank %d ", k);
    for (int i = 0; i < BANK_BYTES; ++i) printf("%02x", bs[k] ? bs[k][i] : 0);
    printf("\n");
  }
  const double edges[] = {0,     0.5,  -0.5,  0.6,    -0.6,      0.5625, -0.5625, 90,      -80,   -70,
                          -113,  180,  -180,  360,    -360,      720.5,  -260,    18431.9, 18432, -18432,
                          20000, 1e15, 1e300, -1e300, 0.5624999, 1e-300, 359.99,  -359.99};
  for (double p : edges) printf("pos %a %d\n", p, PhasePosition(p));
  // 100,000 phases across many turns, and near every position's edges.
  for (int i = 0; i < 100000; ++i) {
    const double p = (i - 50000) * 0.3719 + (i % 13) * 1e-9;
    printf("pos %a %d\n", p, PhasePosition(p));
  }
  closegraph();
  return 0;
}
