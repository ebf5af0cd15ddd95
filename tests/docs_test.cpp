// The README's pictures and example output are the program's own: made
// again from the commands their captions give, they are the same pixels
// and the same words. (A change to what the program draws is a change to
// these pictures: make them again with the commands of their captions.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support.h"

namespace {

const std::string kDocs = QUELVORN_SOURCE_DIR "/docs/";

// The screenshot: -on two seconds in, as the headless capture makes it.
TEST(Docs, TheReadmesScreenshotIsTheCaptureItsCaptionGives) {
  const std::string readme = read_file(QUELVORN_SOURCE_DIR "/README.md");
  ASSERT_NE(readme.find("`--headless --capture 200:docs/screenshot.png`"), std::string::npos)
      << "the caption's command changed: change this test with it";
  const std::string d = temp_dir();
  const RunResult r = run_quelvorn({"-on", "--headless", "--capture", "200:" + d + "/screenshot.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(read_png_rgb(d + "/screenshot.png") == read_png_rgb(kDocs + "screenshot.png"))
      << "docs/screenshot.png is not what the program shows";
}

// The plot of a SHIFT test (also the AppStream entry's screenshot): every
// pixel of it, the rates, the strips of the marker and SHIFT, the axes, for
// a run long enough that its spans of time are merged; and the summary the
// README shows is the one that run ends with.
TEST(Docs, TheReadmesPlotAndSummaryAreThoseOfTheRunItsCaptionGives) {
  const std::string readme = read_file(QUELVORN_SOURCE_DIR "/README.md");
  const std::string command = "-sync --headless --input docs/sync-plot.txt --plot docs/sync-plot.png";
  ASSERT_NE(readme.find("`" + command + "`"), std::string::npos)
      << "the caption's command changed: change this test with it";
  const std::string d = temp_dir();
  const RunResult r =
      run_quelvorn({"-sync", "--headless", "--input", kDocs + "sync-plot.txt", "--plot", d + "/sync-plot.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  int w = 0, h = 0, dw = 0, dh = 0;
  const std::vector<uint8_t> made = read_png_rgb(d + "/sync-plot.png", &w, &h);
  const std::vector<uint8_t> shown = read_png_rgb(kDocs + "sync-plot.png", &dw, &dh);
  EXPECT_EQ(w, dw);
  EXPECT_EQ(h, dh);
  EXPECT_TRUE(made == shown) << "docs/sync-plot.png is not the plot of its run";
  const std::string summary = r.err.substr(0, r.err.find('\n'));
  ASSERT_EQ(summary.rfind("quelvorn: SHIFT test: ", 0), 0u) << r.err;
  EXPECT_NE(readme.find("\n    " + summary + "\n"), std::string::npos)
      << "the README's summary is not the run's: " << summary;
}

}  // namespace
