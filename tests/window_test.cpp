// The window under Xvfb, driven by real X events (xdotool).
#include <fcntl.h>
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/render/fit.h"
#include "tests/support.h"

// What a window manager sends for the close button: WM_DELETE_WINDOW, and
// the pixels the X server shows of a window (xserver.cpp).
bool send_close_request(const std::string& display, unsigned long window);
bool x_window_picture(const std::string& display, unsigned long window, std::vector<uint8_t>* rgb, int* width,
                      int* height, bool on_screen = false);
// A white window of the test's own over a part of `window`, and taken away
// again; the times a part of a window changed while watched (xserver.cpp).
unsigned long x_cover(const std::string& display, unsigned long window, int x, int y, int w, int h);
void x_uncover(unsigned long cover);
bool x_changes(const std::string& display, unsigned long window, int x, int y, int w, int h, double seconds,
               std::vector<double>* changes);

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Starts an Xvfb of its own with a screen of `depth` bits and `size`,
// without the shared-memory extension unless `shm`, and in an IPC
// namespace of its own with `apart` (it offers shared memory, but cannot
// attach the program's: a server in another container); its pid and
// display name, or -1.
pid_t start_xvfb(int depth, std::string* display, bool shm = true, const std::string& size = "1280x1024",
                 bool apart = false) {
  if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0) return -1;
  // Xvfb picks a free display itself and tells its number through a pipe,
  // so tests running side by side never collide.
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // -noreset: otherwise the server resets whenever its last client
  // leaves, and drops a client that connected in the same moment. SDL
  // closes a probing connection just before it opens its real one, and
  // the test's xdotool calls come and go.
  const std::string screen = size + "x" + std::to_string(depth);
  std::vector<const char*> argv = {"Xvfb", "-displayfd",   "3",         "-noreset", "-screen",
                                   "0",    screen.c_str(), "-nolisten", "tcp"};
  if (!shm) argv.insert(argv.end(), {"-extension", "MIT-SHM"});
  if (apart) argv.insert(argv.begin(), {"unshare", "--ipc"});
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char**>(argv.data()), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  // Xvfb writes the number and the line end in two writes, and ends with
  // "Cannot write display number" if the pipe is closed between them: read
  // up to the line end before closing it.
  std::string number;
  char ch = 0;
  while (read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
  close(fds[0]);
  if (pid < 0 || ch != '\n' || number.empty()) return -1;
  *display = ":" + number;
  return pid;
}

void stop_xvfb(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

class WindowX : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = start_xvfb(24, &display_); }
  static void TearDownTestSuite() {
    stop_xvfb(xvfb_);
    xvfb_ = -1;
  }
  void SetUp() override {
    if (xvfb_ <= 0) GTEST_SKIP() << "Xvfb or xdotool not installed";
    dir_ = temp_dir();
  }
  // A test that stopped at a failed assertion leaves nothing running.
  void TearDown() override {
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    stop_xvfb(own_xvfb_);
    own_xvfb_ = -1;
  }
  int xdo(const std::string& args) {
    return system(("DISPLAY=" + display_ + " timeout 5 xdotool " + args + " >/dev/null 2>&1").c_str());
  }
  // Starts quelvorn in a window and waits until it is mapped; its X id.
  std::string start(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    return start_on(display_, args, env);
  }
  std::string start_on(const std::string& display, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {}) {
    std::vector<std::string> e = env;
    e.push_back("DISPLAY=" + display);
    pid_ = spawn_quelvorn(args, e, dir_ + "/log", dir_ + "/log");
    std::string id;
    for (int i = 0; i < 200 && id.empty(); ++i) {
      // This run's own window, once it is mapped: a window of an earlier run
      // that the server has not yet destroyed must never be the one found.
      FILE* p =
          popen(("DISPLAY=" + display + " xdotool search --onlyvisible --pid " + std::to_string(pid_) + " 2>/dev/null")
                    .c_str(),
                "r");
      char buf[64] = {};
      if (p && fgets(buf, sizeof buf, p)) id = std::string(buf, strcspn(buf, "\n"));
      if (p) pclose(p);
      if (id.empty()) std::this_thread::sleep_for(20ms);
    }
    if (id.empty()) return id;
    EXPECT_EQ(
        system(("DISPLAY=" + display + " timeout 5 xdotool windowfocus --sync " + id + " >/dev/null 2>&1").c_str()), 0)
        << "the window did not take the focus";
    // Ready once it shows its prepared screen: anything but black.
    wait_until(
        [&] {
          std::vector<uint8_t> rgb;
          int w = 0, h = 0;
          return x_window_picture(display, std::stoul(id), &rgb, &w, &h) &&
                 std::any_of(rgb.begin(), rgb.end(), [](uint8_t v) { return v != 0; });
        },
        5s);
    return id;
  }
  // The SHIFT test's marker (text row 3, columns 65 and 66) as the window
  // shows it: 1 filled, 0 empty, -1 not to be read.
  int marker(const std::string& id) {
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    if (!x_window_picture(display_, std::stoul(id), &rgb, &w, &h) || w != 640 || h != 400) return -1;
    int lit = 0;
    for (int y = 2 * 16; y < 3 * 16; ++y)
      for (int x = 64 * 8; x < 66 * 8; ++x) lit += rgb[size_t(y * w + x) * 3] != 0;
    return lit == 0 ? -1 : lit > 100 ? 1 : 0;  // a filled square is most of the cell, an empty one its outline
  }
  static inline pid_t xvfb_ = -1;
  static inline std::string display_;
  std::string dir_;
  pid_t pid_ = -1;
  pid_t own_xvfb_ = -1;  // a server of the test's own
};

// Every key is a keystroke, Return and the keypad's Enter among them, and
// ends the SHIFT test, well before the tick limit (which would give 3).
TEST_F(WindowX, AKeystrokeEndsTheSyncTest) {
  for (const char* key : {"a", "Return", "KP_Enter", "Escape", "space", "F1"}) {
    SCOPED_TRACE(key);
    std::string id = start({"-sync", "--scale", "1", "--max-ticks", "3000"});
    ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
    xdo(std::string("key ") + key);
    EXPECT_EQ(wait_exit(pid_, 5s), 0) << read_file(dir_ + "/log");
  }
}

// Either SHIFT key alone is the shift bit and never a keystroke, nor is any
// other modifier alone: SHIFT held empties the filled marker and is seen
// down without a break for as long as it is held (here from then on through
// at least 100 ticks); let go, it fills the marker again; the test goes on
// until a real key. The signs that the program saw SHIFT and that ticks
// passed are the marker and captures taken every 100 ticks.
TEST_F(WindowX, EitherShiftKeyIsSeenAndEndsNothing) {
  // xdotool presses Shift_L as well for Shift_R: let go of it at once.
  const struct {
    const char *down, *up;
  } keys[] = {{"keydown Shift_L", "keyup Shift_L"}, {"keydown Shift_R keyup Shift_L", "keyup Shift_R"}};
  for (const auto& key : keys) {
    SCOPED_TRACE(key.down);
    const std::string d = temp_dir(), end = d + "/end.txt", log = d + "/log.csv";
    std::vector<std::string> args = {"-sync",      "--scale", "1", "--max-ticks", "3000", "--capture",
                                     "end:" + end, "--log",   log};
    for (int t = 100; t < 3000; t += 100)
      args.insert(args.end(), {"--capture", std::to_string(t) + ":" + d + "/c" + std::to_string(t) + ".txt"});
    const auto ticks_seen = [&] { return names_in(d, "c").size(); };
    std::string id = start(args);
    ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
    // The other modifiers alone are no keystrokes either: the test is still
    // there for the SHIFT that comes after them.
    xdo("key Control_L Control_R Alt_L Super_L Caps_Lock Caps_Lock Num_Lock Num_Lock");
    xdo(key.down);
    EXPECT_TRUE(wait_until([&] { return marker(id) == 0; }, 10s)) << "the marker did not empty while SHIFT was held";
    const size_t emptied = ticks_seen();
    EXPECT_TRUE(wait_until([&] { return ticks_seen() >= emptied + 2; }, 10s));
    EXPECT_EQ(marker(id), 0) << "the marker filled again while SHIFT was held";
    xdo(key.up);
    EXPECT_TRUE(wait_until([&] { return marker(id) == 1; }, 10s)) << "the marker did not fill once SHIFT was let go";
    int st = 0;
    ASSERT_EQ(waitpid(pid_, &st, WNOHANG), 0) << "SHIFT ended the test";
    xdo("key a");
    // The key ends the test; the captures of ticks after it make the status 4.
    EXPECT_EQ(wait_exit(pid_, 5s), 4) << read_file(dir_ + "/log");
    // SHIFT matched the filled marker: the rate rose and the peak line appeared.
    EXPECT_NE(txt_row(end, 2).find("peak:"), std::string::npos) << read_file(end);
    // The program read SHIFT down without a break while it was held, then up.
    std::istringstream rows(read_file(log));
    int64_t longest = 0, run = 0;
    bool up_after = false;
    for (std::string row; std::getline(rows, row);) {
      const bool down = row.find(",down,") != std::string::npos;
      run = down ? run + 1 : 0;
      longest = std::max(longest, run);
      up_after = up_after || (longest >= 100 && row.find(",up,") != std::string::npos);
    }
    EXPECT_GE(longest, 100) << "SHIFT was not seen held";
    EXPECT_TRUE(up_after) << "SHIFT was never seen let go";
  }
}

// Memory does not grow with a run's length: a window playing for seconds,
// every frame a new picture, holds as much at tick 600 as at tick 200 (its
// resident size to within a few pages; a reader of the picture added again
// each frame grew it by about 0.4 MB a second).
TEST_F(WindowX, ItsMemoryStaysFlatWhileItPlays) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator holds freed memory back";
#endif
  const std::string d = temp_dir();
  std::string id =
      start({"-file", QUELVORN_SOURCE_DIR "/examples/chase.txt", "-interval", "400", "--scale", "1", "--max-ticks",
             "700", "--capture", "200:" + d + "/a.txt", "--capture", "600:" + d + "/b.txt"});
  ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
  const auto resident_kb = [&] {
    std::istringstream in(read_file("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1L;
  };
  long at200 = -1, at600 = -1;
  ASSERT_TRUE(wait_until([&] { return access((d + "/a.txt").c_str(), F_OK) == 0; }, 10s));
  at200 = resident_kb();
  ASSERT_TRUE(wait_until([&] { return access((d + "/b.txt").c_str(), F_OK) == 0; }, 10s));
  at600 = resident_kb();
  ASSERT_GT(at200, 0);
  ASSERT_GT(at600, 0);
  EXPECT_LE(at600 - at200, 256) << "the window grew from " << at200 << " kB to " << at600 << " kB in 4 s";
  EXPECT_EQ(wait_exit(pid_, 10s), 3) << read_file(dir_ + "/log");
}

TEST_F(WindowX, ClosingTheWindowEndsWithStatus0) {
  std::string id = start({"-sync", "--scale", "1", "--max-ticks", "3000"});
  ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
  ASSERT_TRUE(send_close_request(display_, std::stoul(id)));
  EXPECT_EQ(wait_exit(pid_, 5s), 0) << read_file(dir_ + "/log");
}

// The X server going away mid-run (killed, or the connection broken) ends
// the run in order without touching the display again: status 1, a reason,
// and the recording whole.
TEST_F(WindowX, LosingTheDisplayEndsTheRunInOrder) {
  std::string display;
  const pid_t server = own_xvfb_ = start_xvfb(24, &display);
  ASSERT_GT(server, 0);
  std::string id =
      start_on(display, {"-on", "-wait", "--scale", "1", "--max-ticks", "3000", "--record", dir_ + "/r.gif"});
  ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  own_xvfb_ = -1;
  EXPECT_EQ(wait_exit(pid_, 2s), 1) << read_file(dir_ + "/log");
  EXPECT_NE(read_file(dir_ + "/log").find("lost the connection to the display"), std::string::npos)
      << read_file(dir_ + "/log");
  int err = 0;
  GifFileType* gif = DGifOpenFileName((dir_ + "/r.gif").c_str(), &err);
  ASSERT_NE(gif, nullptr) << GifErrorString(err);
  EXPECT_EQ(DGifSlurp(gif), GIF_OK);
  EXPECT_GE(gif->ImageCount, 1);
  DGifCloseFile(gif, &err);
}

// A window that another program destroys (xdotool windowclose) ends the
// run as a lost display does: status 1, one line saying so and no report of
// the X library's, the recording whole. While the screen is still (waiting
// for a key) and while it changes (playing).
TEST_F(WindowX, AWindowDestroyedByAnotherProgramEndsTheRunAsALostDisplay) {
  for (const bool playing : {false, true}) {
    SCOPED_TRACE(playing ? "playing" : "waiting for a key");
    const std::string d = temp_dir();
    std::vector<std::string> args = {"-on", "--scale", "1", "--max-ticks", "3000", "--record", d + "/r.gif"};
    if (!playing) args.insert(args.begin() + 1, "-wait");
    const std::string id = start(args);
    ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
    EXPECT_EQ(xdo("windowclose " + id), 0);
    EXPECT_EQ(wait_exit(pid_, 5s), 1) << read_file(dir_ + "/log");
    const std::string log = read_file(dir_ + "/log");
    EXPECT_NE(log.find("quelvorn: lost the window: another program destroyed it\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("X Error"), std::string::npos) << log;
    int err = 0;
    GifFileType* gif = DGifOpenFileName((d + "/r.gif").c_str(), &err);
    ASSERT_NE(gif, nullptr) << GifErrorString(err);
    EXPECT_EQ(DGifSlurp(gif), GIF_OK);
    EXPECT_GE(gif->ImageCount, 1);
    DGifCloseFile(gif, &err);
  }
}

// A display that stops answering (an X server stopped with SIGSTOP) holds
// the end in order for at most about 2 s: a signal then ends the run with
// its status, the recording whole and nothing else left; a second signal
// ends it at once, with the second's status.
TEST_F(WindowX, AFrozenDisplayHoldsTheEndNoLongerThanItsGraceTime) {
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "two signals" : "one signal");
    std::string display;
    const pid_t server = own_xvfb_ = start_xvfb(24, &display);
    ASSERT_GT(server, 0);
    const std::string d = temp_dir();
    std::string id =
        start_on(display, {"-on", "-wait", "--scale", "1", "--max-ticks", "3000", "--record", d + "/r.gif"});
    ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
    kill(server, SIGSTOP);
    kill(pid_, SIGINT);
    if (twice) {
      // The end in order has made the recording whole and waits on the
      // display: a second signal now ends it at once.
      EXPECT_TRUE(wait_until([&] { return access((d + "/r.gif").c_str(), F_OK) == 0; }, 5s));
      kill(pid_, SIGTERM);
    }
    const int status = wait_exit(pid_, 8s);
    kill(server, SIGCONT);
    stop_xvfb(server);
    own_xvfb_ = -1;
    EXPECT_EQ(status, twice ? 143 : 130) << read_file(dir_ + "/log");
    EXPECT_EQ(read_file(d + "/r.gif").substr(0, 6), "GIF89a") << "the recording was not made whole first";
    EXPECT_EQ(names_in(d), std::vector<std::string>{"r.gif"});
  }
}

// A 16-bit display: the window opens in its pixel format and runs.
TEST_F(WindowX, OpensOnA16BitDisplay) {
  std::string display;
  const pid_t server = own_xvfb_ = start_xvfb(16, &display);
  ASSERT_GT(server, 0);
  std::string id = start_on(display, {"-sync", "--scale", "1", "--max-ticks", "3000"});
  EXPECT_FALSE(id.empty()) << read_file(dir_ + "/log");
  EXPECT_EQ(system(("DISPLAY=" + display + " timeout 5 xdotool key a >/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(wait_exit(pid_, 5s), 0) << read_file(dir_ + "/log");
}

// A display that cannot share memory with its clients, as over a network:
// the window draws through SDL's window surface instead, the same picture.
TEST_F(WindowX, ShowsTheSamePictureWhereTheDisplayCannotShareMemory) {
  std::string display;
  own_xvfb_ = start_xvfb(24, &display, false);
  ASSERT_GT(own_xvfb_, 0);
  write_file(dir_ + "/in.txt", "100 key\n");
  RunResult h = run_quelvorn({"-on", "-wait", "--headless", "--input", dir_ + "/in.txt", "--capture",
                              "5:" + dir_ + "/first.png", "--max-ticks", "10"});
  ASSERT_EQ(h.status, 3) << h.err;  // the tick limit, after the capture
  std::string id = start_on(display, {"-on", "-wait", "--scale", "1", "--max-ticks", "3000"});
  ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
  const std::vector<uint8_t> first = read_png_rgb(dir_ + "/first.png");
  EXPECT_TRUE(wait_until(
      [&] {
        std::vector<uint8_t> rgb;
        int w = 0, h = 0;
        return x_window_picture(display, std::stoul(id), &rgb, &w, &h) && rgb == first;
      },
      10s))
      << "the window shows another picture than the capture";
  kill(pid_, SIGTERM);
  EXPECT_EQ(wait_exit(pid_, 5s), 143) << read_file(dir_ + "/log");
}

// A server that offers shared memory but cannot attach the program's (it
// runs in another IPC namespace, as in another container): the failed
// attach is seen, and the window draws the same picture without it.
TEST_F(WindowX, ShowsTheSamePictureWhereTheServerCannotAttachItsMemory) {
  if (system("unshare --ipc true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no IPC namespace can be made here";
  std::string display;
  own_xvfb_ = start_xvfb(24, &display, true, "1280x1024", true);
  ASSERT_GT(own_xvfb_, 0);
  write_file(dir_ + "/in.txt", "100 key\n");
  ASSERT_EQ(run_quelvorn({"-on", "-wait", "--headless", "--input", dir_ + "/in.txt", "--capture",
                          "5:" + dir_ + "/first.png", "--max-ticks", "10"})
                .status,
            3);
  const std::vector<uint8_t> first = read_png_rgb(dir_ + "/first.png");
  for (const char* renderer : {"surface", "software"}) {
    SCOPED_TRACE(renderer);
    std::string id = start_on(display, {"-on", "-wait", "--scale", "1", "--max-ticks", "3000"},
                              {std::string("QUELVORN_RENDERER=") + renderer});
    ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
    EXPECT_TRUE(wait_until(
        [&] {
          std::vector<uint8_t> rgb;
          int w = 0, h = 0;
          return x_window_picture(display, std::stoul(id), &rgb, &w, &h) && rgb == first;
        },
        10s))
        << "the window shows another picture than the capture";
    kill(pid_, SIGTERM);
    EXPECT_EQ(wait_exit(pid_, 5s), 143) << read_file(dir_ + "/log");
  }
}

// The window at a whole-number scale shows each pixel of the headless
// capture as a square of scale x scale.
std::vector<uint8_t> widened(const std::vector<uint8_t>& rgb, int scale) {
  std::vector<uint8_t> out(rgb.size() * size_t(scale * scale));
  const int w = 640 * scale;
  for (int y = 0; y < 400 * scale; ++y)
    for (int x = 0; x < w; ++x) memcpy(&out[size_t(y * w + x) * 3], &rgb[size_t((y / scale) * 640 + x / scale) * 3], 3);
  return out;
}

// Pixel rows of the picture [from, to) blanked in both, at `scale`.
void blank_rows(std::vector<uint8_t>& rgb, int scale, int from, int to) {
  const size_t row = size_t(640 * scale) * 3;
  std::fill(rgb.begin() + long(from * scale * row), rgb.begin() + long(to * scale * row), 0);
}

// The renderer path (QUELVORN_RENDERER) and the scale.
class WindowPicture : public WindowX, public ::testing::WithParamInterface<std::tuple<const char*, int>> {
 protected:
  // Waits until the window shows `expected` (its rows from 32 to 48 of the
  // picture, the read-out, left out when `but_readout`); true once it does.
  bool shows(const std::string& id, std::vector<uint8_t> expected, bool but_readout) {
    const int scale = std::get<1>(GetParam());
    if (but_readout) blank_rows(expected, scale, 32, 48);
    std::vector<uint8_t> shown;
    int w = 0, h = 0;
    return wait_until(
        [&] {
          if (!x_window_picture(display_, std::stoul(id), &shown, &w, &h)) return false;
          if (w != 640 * scale || h != 400 * scale) return false;
          if (but_readout) blank_rows(shown, scale, 32, 48);
          return shown == expected;
        },
        10s);
  }
};

// The screen before playing, and after 4 s of bands moving frame by frame
// (only the parts that changed are redrawn), equals the headless capture,
// on every path.
TEST_P(WindowPicture, EqualsTheHeadlessCaptureBeforeAndAfterPlaying) {
  const auto [renderer, scale] = GetParam();
  write_file(dir_ + "/in.txt", "10 key\n500 key\n");
  RunResult h = run_quelvorn({"-on", "-wait", "--headless", "--input", dir_ + "/in.txt", "--capture",
                              "5:" + dir_ + "/first.png", "--capture", "end:" + dir_ + "/end.png"});
  ASSERT_EQ(h.status, 0) << h.err;
  std::string id = start({"-on", "-wait", "--scale", std::to_string(scale), "--max-ticks", "3000"},
                         {std::string("QUELVORN_RENDERER=") + renderer});
  ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
  EXPECT_TRUE(shows(id, widened(read_png_rgb(dir_ + "/first.png"), scale), false))
      << "the window shows another picture than the capture before playing";
  xdo("key a");
  // The final time read-out (text row 3) may count a tick more on a busy
  // machine; the bands and everything else must be the same.
  EXPECT_TRUE(shows(id, widened(read_png_rgb(dir_ + "/end.png"), scale), true))
      << "the window shows another picture than the capture after playing";
  xdo("key a");
  EXPECT_EQ(wait_exit(pid_, 10s), 0) << read_file(dir_ + "/log");
}

INSTANTIATE_TEST_SUITE_P(PathsAndScales, WindowPicture,
                         ::testing::Combine(::testing::Values("surface", "software", "gpu"), ::testing::Values(1, 2)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param));
                         });

// Tick t of the time read-out "+S:HH" in row 3 of a .txt capture, or -1.
int readout_tick(const std::string& txt) {
  const std::string row = txt_row(txt, 3);
  int s = 0, h = 0;
  return sscanf(row.c_str(), " +%d:%d", &s, &h) == 2 ? s * 100 + h : -1;
}

// Time is the same in a window as headless: tick 0 is the program's start,
// and the screen of tick T is the one the pass of tick T left. On every
// renderer path (QUELVORN_RENDERER), the window's capture at T equals the
// headless capture whose read-out it shows, of tick T within one tick, or a
// few ticks earlier where a busy machine ran a pass late.
class WindowTime : public WindowX, public ::testing::WithParamInterface<const char*> {};

// The window's screen at tick T is the headless screen of the tick its
// read-out shows: T's own when the machine keeps up, and never a later one
// than T + 1; a busy machine runs a pass late, and then it shows an earlier
// tick's screen, exactly.
TEST_P(WindowTime, CapturesMatchTheHeadlessRunTickForTick) {
  const std::vector<int> at = {100, 250};
  std::vector<std::string> wargs = {"-on", "--scale", "1", "--max-ticks", "3000"};
  for (int t : at)
    wargs.insert(wargs.end(), {"--capture", std::to_string(t) + ":" + dir_ + "/w" + std::to_string(t) + ".png",
                               "--capture", std::to_string(t) + ":" + dir_ + "/w" + std::to_string(t) + ".txt"});
  ASSERT_FALSE(start(wargs, {std::string("QUELVORN_RENDERER=") + GetParam()}).empty()) << read_file(dir_ + "/log");
  ASSERT_EQ(wait_exit(pid_, 10s), 0) << read_file(dir_ + "/log");
  // The headless run's read-out at each tick, and its screen at the tick the
  // window's read-out shows.
  for (int t : at) {
    RunResult h = run_quelvorn({"-on", "--headless", "--capture", std::to_string(t) + ":" + dir_ + "/h.txt"});
    ASSERT_EQ(h.status, 0) << h.err;
    const int expected = readout_tick(dir_ + "/h.txt"), shown = readout_tick(dir_ + "/w" + std::to_string(t) + ".txt");
    ASSERT_NE(expected, -1);
    ASSERT_NE(shown, -1) << txt_row(dir_ + "/w" + std::to_string(t) + ".txt", 3);
    ASSERT_LE(shown - expected, 1) << "tick " << t << ": the window shows a later screen";
    const int same = t + (shown - expected);
    ASSERT_GE(same, 0);
    h = run_quelvorn({"-on", "--headless", "--capture", std::to_string(same) + ":" + dir_ + "/h.png"});
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_TRUE(read_png_rgb(dir_ + "/w" + std::to_string(t) + ".png") == read_png_rgb(dir_ + "/h.png"))
        << "the window's screen at tick " << t << " is not the headless one of tick " << same;
  }
}

INSTANTIATE_TEST_SUITE_P(Renderers, WindowTime, ::testing::Values("surface", "software", "gpu"));

// A GIF as the pictures it shows, each with its hundredths.
std::vector<std::pair<std::vector<uint8_t>, int>> gif_pictures(const std::string& file) {
  std::vector<std::pair<std::vector<uint8_t>, int>> shown;
  std::string error;
  play_gif(
      file,
      [&](const std::vector<uint8_t>& canvas, int delay, bool) {
        if (!shown.empty() && shown.back().first == canvas)
          shown.back().second += delay;
        else
          shown.push_back({canvas, delay});
      },
      &error);
  return shown;
}

// The window's recording shows, from each of its frames' times, the screen
// of that tick, as the headless run's capture of it; a pass that a busy
// machine ran late may leave an earlier tick's screen (never a later one,
// and only a few ticks earlier), and only such passes may leave a picture
// out. It lasts as long, and has nearly all the headless recording's
// pictures.
TEST_F(WindowX, TheRecordingMatchesTheHeadlessOne) {
  constexpr int kTicks = 401;  // -on ends at tick 401: the screens of ticks 0..400
  std::vector<std::string> args = {"-on", "--headless", "--record", dir_ + "/h.gif"};
  for (int t = 0; t < kTicks; ++t)
    args.insert(args.end(), {"--capture", std::to_string(t) + ":" + dir_ + "/c" + std::to_string(t) + ".png"});
  RunResult h = run_quelvorn(args);
  ASSERT_EQ(h.status, 0) << h.err;
  ASSERT_FALSE(start({"-on", "--scale", "1", "--max-ticks", "3000", "--record", dir_ + "/w.gif"}).empty())
      << read_file(dir_ + "/log");
  ASSERT_EQ(wait_exit(pid_, 10s), 0) << read_file(dir_ + "/log");
  std::vector<std::vector<uint8_t>> screens;  // the headless screen of every tick
  for (int t = 0; t < kTicks && access((dir_ + "/c" + std::to_string(t) + ".png").c_str(), F_OK) == 0; ++t)
    screens.push_back(read_png_rgb(dir_ + "/c" + std::to_string(t) + ".png"));
  ASSERT_GT(screens.size(), 400u);
  const auto headless = gif_pictures(dir_ + "/h.gif"), window = gif_pictures(dir_ + "/w.gif");
  ASSERT_GT(headless.size(), 150u);
  // The final read-out counts the ticks until the pass that saw the end, so a
  // late pass shows +4:02 where headless shows +4:01: the last picture is
  // compared without its text row 3.
  auto without_readout = [](std::vector<uint8_t> rgb) {
    std::fill(rgb.begin() + 32 * 640 * 3, rgb.begin() + 48 * 640 * 3, 0);
    return rgb;
  };
  int at = 0, shown_tick = 0;
  size_t on_time = 0;
  for (size_t i = 0; i < window.size(); ++i) {
    const bool last = i + 1 == window.size();
    const int from = std::min<int>(at + 1, int(screens.size()) - 1);
    int t = from;
    while (t >= 0 && t >= at - 10 &&
           !(last ? without_readout(screens[size_t(t)]) == without_readout(window[i].first)
                  : screens[size_t(t)] == window[i].first))
      --t;
    ASSERT_TRUE(t >= 0 && t >= at - 10) << "window picture " << i << " of " << window.size() << ", at hundredth " << at
                                        << ", is no headless screen of the ticks just before";
    EXPECT_GE(t, shown_tick) << "picture " << i << " goes back in time";
    shown_tick = t;
    on_time += at - t <= 1;
    at += window[i].second;
  }
  int total = 0;
  for (const auto& p : headless) total += p.second;
  EXPECT_LE(std::abs(at - total), 2) << "the recordings last differently";
  EXPECT_GE(window.size() * 100, headless.size() * 80) << "too many pictures left out";
  EXPECT_GE(on_time * 100, window.size() * 90) << "too many pictures a tick or more late";
}

// The picture as the window must show it in a space of w x h: the headless
// capture (640x400 RGB) where the one fit puts it, black around it.
std::vector<uint8_t> as_fitted(const std::vector<uint8_t>& rgb, int w, int h, bool aspect) {
  pc98::FitSpace space;
  space.width = w, space.height = h, space.aspect = aspect;
  const pc98::Fit f = pc98::fit_picture(space);
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 3, 0);
  if (f.scale > 0) {
    for (int y = 0; y < f.height; ++y)
      for (int x = 0; x < f.width; ++x)
        memcpy(&out[(size_t(f.y + y) * size_t(w) + size_t(f.x + x)) * 3],
               &rgb[(size_t(pc98::source_row(y, f.height)) * 640 + size_t(x / f.scale)) * 3], 3);
    return out;
  }
  // A fraction: the capture's colours as indexes, drawn by area.
  std::vector<uint32_t> colors;
  std::vector<uint8_t> index(640 * 400);
  for (size_t i = 0; i < index.size(); ++i) {
    const uint32_t c = 0xFF000000u | uint32_t(rgb[i * 3]) << 16 | uint32_t(rgb[i * 3 + 1]) << 8 | rgb[i * 3 + 2];
    auto it = std::find(colors.begin(), colors.end(), c);
    if (it == colors.end()) it = colors.insert(colors.end(), c);
    index[i] = uint8_t(it - colors.begin());
  }
  colors.resize(COLOR_COUNT + 1);
  std::vector<uint32_t> px(size_t(f.width) * size_t(f.height));
  pc98::draw_by_area(index.data(), colors.data(), f, px.data(), size_t(f.width));
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      const uint32_t c = px[size_t(y) * size_t(f.width) + size_t(x)];
      uint8_t* o = &out[(size_t(f.y + y) * size_t(w) + size_t(f.x + x)) * 3];
      o[0] = uint8_t(c >> 16), o[1] = uint8_t(c >> 8), o[2] = uint8_t(c);
    }
  return out;
}

// A desktop: an X server of the test's own with a window manager on it.
class WindowXManaged : public WindowX {
 protected:
  // An X server of the test's own with a window manager on it (Debian's
  // openbox), as a desktop has: full screen is the window manager's to give.
  std::string managed_display(bool shm, const std::string& size = "1280x1024") {
    std::string display;
    own_xvfb_ = start_xvfb(24, &display, shm, size);
    if (own_xvfb_ <= 0) return "";
    wm_ = spawn_program("openbox", {}, {"DISPLAY=" + display}, "/dev/null", "/dev/null");
    if (wm_ <= 0) return "";
    // The window manager is there once it has marked the root window.
    const bool up = wait_until(
        [&] {
          return system(("DISPLAY=" + display + " xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q '#'")
                            .c_str()) == 0;
        },
        10s);
    return up ? display : "";
  }
  void TearDown() override {
    if (wm_ > 0) {
      kill(wm_, SIGTERM);
      waitpid(wm_, nullptr, 0);
    }
    WindowX::TearDown();
  }
  // Waits until the window shows `expected` for its present size (the sign
  // that it drew the new size), then gives what it shows.
  bool shows_the_fit(const std::string& display, const std::string& id, const std::vector<uint8_t>& capture,
                     bool aspect, int* w, int* h) {
    std::vector<uint8_t> shown;
    if (wait_until(
            [&] {
              return x_window_picture(display, std::stoul(id), &shown, w, h) &&
                     shown == as_fitted(capture, *w, *h, aspect);
            },
            5s))
      return true;
    if (*w <= 0 || *h <= 0) {
      ADD_FAILURE() << "the window's pixels cannot be read";
      return false;
    }
    // For the one who looks into it: both pictures, as PPM.
    const std::string name = dir_ + "/" + std::to_string(*w) + "x" + std::to_string(*h);
    const std::string head = "P6\n" + std::to_string(*w) + " " + std::to_string(*h) + "\n255\n";
    const std::vector<uint8_t> expected = as_fitted(capture, *w, *h, aspect);
    write_file(name + "-shown.ppm", head + std::string(shown.begin(), shown.end()));
    write_file(name + "-expected.ppm", head + std::string(expected.begin(), expected.end()));
    ADD_FAILURE() << "see " << name << "-shown.ppm and -expected.ppm";
    return false;
  }
  pid_t wm_ = -1;
};

// Renderer paths, as QUELVORN_RENDERER names them; "window surface" is the
// surface path on a display without shared memory (SDL's window surface).
class WindowFit : public WindowXManaged, public ::testing::WithParamInterface<const char*> {};

// Every renderer path shows the same pixels for the same window size: the
// headless capture at the fit's place and scale, as opened, resized (the
// picture whole-number scaled and centred), made smaller than 640x400 (a
// fraction), in full screen (F11) and back (Alt+Return); with --aspect too.
TEST_P(WindowFit, EveryPathShowsTheFitAtEverySize) {
  const std::string path = GetParam();
  const std::string display = managed_display(path != "window surface");
  if (display.empty()) GTEST_SKIP() << "no Xvfb or openbox";
  write_file(dir_ + "/in.txt", "100 key\n");
  for (const bool aspect : {false, true}) {
    SCOPED_TRACE(aspect ? "--aspect" : "square pixels");
    std::vector<std::string> h = {
        "-on",         "-wait", "--headless", "--input", dir_ + "/in.txt", "--capture", "5:" + dir_ + "/first.png",
        "--max-ticks", "10"};
    ASSERT_EQ(run_quelvorn(h).status, 3);  // the tick limit, after the capture
    const std::vector<uint8_t> capture = read_png_rgb(dir_ + "/first.png");
    std::vector<std::string> args = {"-on", "-wait", "--scale", "1", "--max-ticks", "30000"};
    if (aspect) args.push_back("--aspect");
    const std::string renderer = path == "window surface" ? "surface" : path;
    const std::string id = start_on(display, args, {"QUELVORN_RENDERER=" + renderer});
    ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
    int w = 0, hgt = 0;
    EXPECT_TRUE(shows_the_fit(display, id, capture, aspect, &w, &hgt)) << "as opened, " << w << "x" << hgt;
    EXPECT_EQ(w, 640);
    EXPECT_EQ(hgt, aspect ? 480 : 400);
    for (const auto& [width, height] : {std::pair{1000, 700}, std::pair{500, 300}, std::pair{1203, 917}}) {
      ASSERT_EQ(system(("DISPLAY=" + display + " timeout 5 xdotool windowsize --sync " + id + " " +
                        std::to_string(width) + " " + std::to_string(height) + " >/dev/null 2>&1")
                           .c_str()),
                0);
      EXPECT_TRUE(shows_the_fit(display, id, capture, aspect, &w, &hgt)) << "resized to " << w << "x" << hgt;
      EXPECT_EQ(w, width);
      EXPECT_EQ(hgt, height);
    }
    // Full screen, by either key, and back: the screen's 1280x1024.
    for (const char* key : {"F11", "alt+Return"}) {
      SCOPED_TRACE(key);
      EXPECT_EQ(system(("DISPLAY=" + display + " timeout 5 xdotool key --window " + id + " " + key + " >/dev/null 2>&1")
                           .c_str()),
                0);
      const bool full = std::string(key) == "F11";
      EXPECT_TRUE(wait_until(
          [&] {
            std::vector<uint8_t> shown;
            return x_window_picture(display, std::stoul(id), &shown, &w, &hgt) && (w == 1280) == full;
          },
          5s))
          << w << "x" << hgt;
      EXPECT_TRUE(shows_the_fit(display, id, capture, aspect, &w, &hgt)) << w << "x" << hgt;
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid_, &st, WNOHANG), 0) << "a key that toggles full screen answered -wait";
    kill(pid_, SIGTERM);
    EXPECT_EQ(wait_exit(pid_, 5s), 143) << read_file(dir_ + "/log");
  }
}

// At a fraction only the rows that the changed rows reach are drawn again
// as the bands move; after 4 s of it the window is the capture by area.
TEST_P(WindowFit, AFractionRedrawnAsItPlaysEqualsTheCaptureAfter) {
  const std::string path = GetParam();
  const std::string display = managed_display(path != "window surface");
  if (display.empty()) GTEST_SKIP() << "no Xvfb or openbox";
  write_file(dir_ + "/in.txt", "10 key\n500 key\n");
  ASSERT_EQ(
      run_quelvorn({"-on", "-wait", "--headless", "--input", dir_ + "/in.txt", "--capture", "end:" + dir_ + "/end.png"})
          .status,
      0);
  const std::string renderer = path == "window surface" ? "surface" : path;
  const std::string id =
      start_on(display, {"-on", "-wait", "--scale", "1", "--max-ticks", "30000"}, {"QUELVORN_RENDERER=" + renderer});
  ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
  const int w = 500, h = 300;
  auto x = [&](const std::string& what) {
    return system(("DISPLAY=" + display + " timeout 5 xdotool " + what + " >/dev/null 2>&1").c_str());
  };
  ASSERT_EQ(x("windowsize --sync " + id + " " + std::to_string(w) + " " + std::to_string(h)), 0);
  std::vector<uint8_t> shown;
  int sw = 0, sh = 0;
  ASSERT_TRUE(wait_until([&] { return x_window_picture(display, std::stoul(id), &shown, &sw, &sh) && sw == w; }, 5s));
  ASSERT_EQ(x("key --window " + id + " a"), 0);  // plays
  // The time read-out (picture rows 32 to 48) may count a tick more on a
  // busy machine: left out of both.
  pc98::FitSpace space;
  space.width = w, space.height = h;
  const pc98::Fit f = pc98::fit_picture(space);
  ASSERT_EQ(f.scale, 0);
  const pc98::Rows readout = pc98::fraction_rows(f, 32, 48);
  auto blank = [&](std::vector<uint8_t>& rgb) {
    std::fill(rgb.begin() + long(size_t(f.y + readout.first) * w * 3),
              rgb.begin() + long(size_t(f.y + readout.end) * w * 3), 0);
  };
  std::vector<uint8_t> expected = as_fitted(read_png_rgb(dir_ + "/end.png"), w, h, false);
  blank(expected);
  EXPECT_TRUE(wait_until(
      [&] {
        if (!x_window_picture(display, std::stoul(id), &shown, &sw, &sh) || sw != w || sh != h) return false;
        blank(shown);
        return shown == expected;
      },
      10s))
      << "the window at a fraction after playing is another picture than the capture";
  // Ended from outside, as the test of the fit at every size ends: on a
  // busy machine a last key now has been seen to find the window gone
  // (BadWindow) with the picture already checked and the run ending 0.
  kill(pid_, SIGTERM);
  const int status = wait_exit(pid_, 10s);
  EXPECT_TRUE(status == 143 || status == 0) << status << ": " << read_file(dir_ + "/log");
}

INSTANTIATE_TEST_SUITE_P(Paths, WindowFit, ::testing::Values("surface", "software", "gpu", "window surface"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

// The window over time: while -on plays, the time read-out (text row 3)
// changes every tick, and the window shows a new picture of it every
// frame of a 60 Hz display, with no stall; a window drawn less often than
// that plays in jumps.
TEST_F(WindowX, WhilePlayingItShowsANewPictureEveryFrameOfTheDisplay) {
  std::string id = start({"-on", "-wait", "--scale", "1", "--max-ticks", "30000"});
  ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
  xdo("key a");
  // The read-out "+S:HH" at columns 70 to 75 of row 3: 48x16 pixels.
  std::vector<double> changes;
  ASSERT_TRUE(x_changes(display_, std::stoul(id), 69 * 8, 2 * 16, 6 * 8, 16, 1.5, &changes));
  ASSERT_GE(changes.size(), 2u) << "the read-out did not change while playing";
  // The frames from the first change on, over the time they took.
  const double span = changes.back() - changes.front();
  const double per_second = double(changes.size() - 1) / span;
  double longest = 0;
  for (size_t i = 1; i < changes.size(); ++i) longest = std::max(longest, changes[i] - changes[i - 1]);
  EXPECT_GE(per_second, 40.0) << changes.size() << " pictures in " << span << " s";
  EXPECT_LT(longest, 0.25) << "the window stood still for " << longest << " s while playing";
  kill(pid_, SIGTERM);
  EXPECT_EQ(wait_exit(pid_, 5s), 143) << read_file(dir_ + "/log");
}

// A part of the window that another window lay over is drawn again once
// it is uncovered: the picture is the capture again, on every path.
class WindowXCover : public WindowX, public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowXCover, APartThatAnotherWindowLayOverIsDrawnAgain) {
  write_file(dir_ + "/in.txt", "100 key\n");
  ASSERT_EQ(run_quelvorn({"-on", "-wait", "--headless", "--input", dir_ + "/in.txt", "--capture",
                          "5:" + dir_ + "/first.png", "--max-ticks", "10"})
                .status,
            3);
  const std::vector<uint8_t> first = read_png_rgb(dir_ + "/first.png");
  const std::string id =
      start({"-on", "-wait", "--scale", "1", "--max-ticks", "30000"}, {std::string("QUELVORN_RENDERER=") + GetParam()});
  ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
  // What the screen shows where the window is.
  const auto shows_first = [&] {
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    return x_window_picture(display_, std::stoul(id), &rgb, &w, &h, true) && rgb == first;
  };
  ASSERT_TRUE(wait_until(shows_first, 10s)) << "the window does not show the capture";
  // A part in the middle, then all of it.
  for (const auto& [x, y, w, h] : {std::array{200, 120, 240, 160}, std::array{-20, -20, 680, 440}}) {
    const unsigned long cover = x_cover(display_, std::stoul(id), x, y, w, h);
    ASSERT_NE(cover, 0u);
    // The cover is there once the window's part under it reads white.
    EXPECT_TRUE(wait_until(
        [&] {
          std::vector<uint8_t> rgb;
          int ww = 0, hh = 0;
          const int cx = std::max(x, 0) + 4, cy = std::max(y, 0) + 4;
          return x_window_picture(display_, std::stoul(id), &rgb, &ww, &hh, true) &&
                 rgb[size_t(cy * ww + cx) * 3] == 255 && rgb[size_t(cy * ww + cx) * 3 + 2] == 255;
        },
        5s));
    x_uncover(cover);
    EXPECT_TRUE(wait_until(shows_first, 5s)) << "the part uncovered is not drawn again";
  }
  kill(pid_, SIGTERM);
  EXPECT_EQ(wait_exit(pid_, 5s), 143) << read_file(dir_ + "/log");
}

INSTANTIATE_TEST_SUITE_P(Covers, WindowXCover, ::testing::Values("surface", "software", "gpu"));

// Either Alt with either Enter, and F11, toggle full screen and are no
// keystroke: the run's -wait still waits after all of them.
TEST_F(WindowXManaged, EitherAltWithEitherEnterTogglesFullScreen) {
  const std::string display = managed_display(true);
  if (display.empty()) GTEST_SKIP() << "no Xvfb or openbox";
  const std::string id = start_on(display, {"-on", "-wait", "--scale", "1", "--max-ticks", "30000"});
  ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
  bool full = false;
  // xdotool presses Alt_L as well for Alt_R: let go of it at once.
  for (const char* key : {"key F11", "key F11", "key alt+Return", "keydown Alt_R keyup Alt_L key Return keyup Alt_R",
                          "key alt+KP_Enter", "keydown Alt_R keyup Alt_L key KP_Enter keyup Alt_R"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(system(("DISPLAY=" + display + " timeout 5 xdotool " + key + " >/dev/null 2>&1").c_str()), 0);
    full = !full;
    int w = 0, h = 0;
    EXPECT_TRUE(wait_until(
        [&] {
          std::vector<uint8_t> shown;
          return x_window_picture(display, std::stoul(id), &shown, &w, &h) && (w == 1280 && h == 1024) == full;
        },
        10s))
        << (full ? "not in full screen: " : "still in full screen: ") << w << "x" << h;
  }
  int st = 0;
  EXPECT_EQ(waitpid(pid_, &st, WNOHANG), 0) << "a key that toggles full screen answered -wait";
  kill(pid_, SIGTERM);
  EXPECT_EQ(wait_exit(pid_, 5s), 143) << read_file(dir_ + "/log");
}

// Desktops of many sizes, with and without --aspect: without --scale the
// window opens at the largest whole scale whose window fits the desktop,
// and shows the fit; in full screen it shows the fit of the whole screen,
// a size between two whole scales included. (Not here: a desktop exactly
// as tall as a whole scale of the picture, such as 2560x1440 with
// --aspect; the window takes its whole height there and its frame does
// not fit on the screen.)
class WindowFitDesktop : public WindowXManaged, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(WindowFitDesktop, TheWindowOpensAtTheLargestScaleThatFitsAndFillsTheScreenInFullScreen) {
  const auto [sw, sh] = GetParam();
  const std::string display = managed_display(true, std::to_string(sw) + "x" + std::to_string(sh));
  if (display.empty()) GTEST_SKIP() << "no Xvfb or openbox";
  write_file(dir_ + "/in.txt", "100 key\n");
  ASSERT_EQ(run_quelvorn({"-on", "-wait", "--headless", "--input", dir_ + "/in.txt", "--capture",
                          "5:" + dir_ + "/first.png", "--max-ticks", "10"})
                .status,
            3);
  const std::vector<uint8_t> capture = read_png_rgb(dir_ + "/first.png");
  for (const bool aspect : {false, true}) {
    SCOPED_TRACE(aspect ? "--aspect" : "square pixels");
    const int rows = aspect ? 480 : 400;
    const int scale = std::max(1, std::min(sw / 640, sh / rows));
    std::vector<std::string> args = {"-on", "-wait", "--max-ticks", "30000"};
    if (aspect) args.push_back("--aspect");
    const std::string id = start_on(display, args, {"QUELVORN_RENDERER=surface"});
    ASSERT_FALSE(id.empty()) << read_file(dir_ + "/log");
    int w = 0, h = 0;
    EXPECT_TRUE(shows_the_fit(display, id, capture, aspect, &w, &h)) << "as opened, " << w << "x" << h;
    EXPECT_EQ(w, 640 * scale);
    EXPECT_EQ(h, rows * scale);
    EXPECT_EQ(system(("DISPLAY=" + display + " timeout 5 xdotool key --window " + id + " F11 >/dev/null 2>&1").c_str()),
              0);
    EXPECT_TRUE(wait_until(
        [&] {
          std::vector<uint8_t> shown;
          return x_window_picture(display, std::stoul(id), &shown, &w, &h) && w == sw && h == sh;
        },
        5s))
        << "full screen is " << w << "x" << h;
    EXPECT_TRUE(shows_the_fit(display, id, capture, aspect, &w, &h)) << "in full screen, " << w << "x" << h;
    kill(pid_, SIGTERM);
    EXPECT_EQ(wait_exit(pid_, 5s), 143) << read_file(dir_ + "/log");
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowFitDesktop,
                         ::testing::Values(std::pair{800, 600}, std::pair{1280, 720}, std::pair{1366, 768},
                                           std::pair{1600, 900}, std::pair{2048, 1152}),
                         [](const ::testing::TestParamInfo<std::pair<int, int>>& info) {
                           return std::to_string(info.param.first) + "x" + std::to_string(info.param.second);
                         });

}  // namespace
