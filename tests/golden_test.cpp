// The outputs of fixed headless runs, byte for byte, against the digests in
// tests/golden.txt: a headless run is fully repeatable, so every recording,
// capture, log and plot of the same run is the same file each time, and a
// change to any of them is made on purpose. The other tests read what the
// files show; this one also sees what no viewer shows (a code one bit too
// wide, a chunk in another order, a frame's rectangle a pixel larger) but a
// user comparing runs, or a cache keyed on the file, does.
//
// The digests hold for Debian 12's libpng, zlib, giflib, libwebp and cairo.
// After a deliberate change, QUELVORN_GOLDEN_UPDATE=1 writes the file anew;
// look at the outputs before committing it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support.h"

namespace {

struct GoldenRun {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the run's folder
  std::vector<std::string> outputs;
  int status = 0;
};

// A SHIFT test of 8 s with SHIFT pressed in time and out of time, a press
// between two ticks, and a key to end it.
const char* const kSyncScript =
    "40 shift down\n90 shift up\n140 shift down\n190 shift up\n260 shift down\n300 shift up\n"
    "380 shift down\n380+1 shift up\n420 shift down\n470 shift up\n800 key q\n";

const GoldenRun kRuns[] = {
    {"on",
     {"-on", "--headless", "--record", "@/on.gif", "--capture", "200:@/on200.png", "--capture", "200:@/on200.pbm",
      "--capture", "end:@/on-end.txt", "--plot", "@/on.svg"},
     {"on.gif", "on200.png", "on200.pbm", "on-end.txt", "on.svg"}},
    {"off", {"-off", "--headless", "--record", "@/off.webp", "--plot", "@/off.png"}, {"off.webp", "off.png"}},
    {"sync",
     {"-sync", "--headless", "--input", "@/in.txt", "--log", "@/sync.csv", "--plot", "@/sync.png", "--record",
      "@/sync.gif", "--capture", "end:@/sync-end.png"},
     {"sync.csv", "sync.png", "sync.gif", "sync-end.png"}},
    {"sync-webp",
     {"-sync", "--headless", "--input", "@/in.txt", "--record", "@/sync.webp", "--plot", "@/sync.svg"},
     {"sync.webp", "sync.svg"}},
    {"chase",
     {"-file", QUELVORN_SOURCE_DIR "/examples/chase.txt", "-interval", "7", "--headless", "--record", "@/chase.webp",
      "--capture", "end:@/chase.pbm", "--capture", "end:@/chase.txt"},
     {"chase.webp", "chase.pbm", "chase.txt"}},
    // A SHIFT test of 90 s: the time axis in steps of 10 s.
    {"long", {"-sync", "--headless", "--input", "@/long.txt", "--plot", "@/long.png"}, {"long.png"}},
    // Stopped at the first wait for a key: a plot with nothing in it.
    {"nothing", {"-on", "-wait", "--headless", "--plot", "@/nothing.png"}, {"nothing.png"}, 3},
};

std::string digest(const std::string& path) {
  FILE* p = popen(("sha256sum '" + path + "'").c_str(), "r");
  char buf[80] = {};
  const bool got = p && fscanf(p, "%64s", buf) == 1;
  if (p) pclose(p);
  return got ? buf : "";
}

std::map<std::string, std::string> read_golden(const std::string& path) {
  std::map<std::string, std::string> m;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string key, sum;
    if (f >> key >> sum) m[key] = sum;
  }
  return m;
}

TEST(Golden, EveryOutputOfAFixedRunIsTheSameFileAsBefore) {
  const std::string golden_path = QUELVORN_SOURCE_DIR "/tests/golden.txt";
  const std::map<std::string, std::string> golden = read_golden(golden_path);
  std::map<std::string, std::string> now;
  for (const GoldenRun& run : kRuns) {
    SCOPED_TRACE(run.name);
    const std::string d = temp_dir();
    write_file(d + "/in.txt", kSyncScript);
    write_file(d + "/long.txt", "100 shift down\n5000 shift up\n9000 key\n");
    std::vector<std::string> args;
    for (std::string a : run.args) {
      for (size_t at; (at = a.find('@')) != std::string::npos;) a.replace(at, 1, d);
      args.push_back(a);
    }
    const RunResult r = run_quelvorn(args);
    ASSERT_EQ(r.status, run.status) << r.err;
    for (const std::string& out : run.outputs) {
      const std::string key = std::string(run.name) + "/" + out;
      now[key] = digest(d + "/" + out);
      ASSERT_FALSE(now[key].empty()) << key << ": no digest";
      const auto it = golden.find(key);
      if (it == golden.end())
        ADD_FAILURE() << key << ": not in tests/golden.txt";
      else
        EXPECT_EQ(now[key], it->second) << key << " is not the file it was (QUELVORN_GOLDEN_UPDATE=1 writes "
                                        << "tests/golden.txt anew after a deliberate change)";
    }
  }
  EXPECT_EQ(golden.size(), now.size()) << "tests/golden.txt names outputs no run makes";
  if (const char* u = getenv("QUELVORN_GOLDEN_UPDATE"); u && *u == '1') {
    std::ofstream f(golden_path);
    f << "# The SHA-256 of each output of the fixed runs of tests/golden_test.cpp,\n"
         "# made with Debian 12's libraries. Written by QUELVORN_GOLDEN_UPDATE=1.\n";
    for (const auto& [key, sum] : now) f << key << " " << sum << "\n";
  }
}

}  // namespace
