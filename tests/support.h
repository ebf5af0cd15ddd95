// support.h - helpers for the tests: runs of the real binary, files, and the
// program's screen built in-process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct RunResult {
  int status = -1;
  std::string out, err;
};

// Runs the quelvorn binary with `args` (shell words, no quoting) and the
// environment changes `env` ("NAME=value", or "NAME" to unset).
RunResult run_quelvorn(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// The same as a user without root's powers: where the tests run as root, as
// the user "nobody", so that file permissions hold.
RunResult run_quelvorn_as_user(const std::vector<std::string>& args, const std::vector<std::string>& env = {});
// Starts it without waiting, standard output and error into the files
// `out` and `err` (the same file if the names are equal); its pid.
pid_t spawn_quelvorn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out,
                     const std::string& err);
// The same as a user without root's powers (as run_quelvorn_as_user).
pid_t spawn_quelvorn_as_user(const std::vector<std::string>& args, const std::vector<std::string>& env,
                             const std::string& out, const std::string& err);

// The same for any program (looked up in PATH unless a path), standard
// input from /dev/null; its pid, or -1 when it cannot be started.
pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& out, const std::string& err);

// The exit status of `pid` (128 + signal for a death by signal), or -1 if it
// is still running after `limit`; then it is killed.
int wait_exit(pid_t pid, std::chrono::milliseconds limit);

// Waits for a sign from the program: true as soon as `sign` holds, false
// once `limit` has passed without it.
bool wait_until(const std::function<bool()>& sign, std::chrono::milliseconds limit);
// The names in `dir` beginning with `prefix` (such as a recording's
// temporary ".NAME.gif.").
std::vector<std::string> names_in(const std::string& dir, const std::string& prefix = "");

// A fresh directory for one test's files.
std::string temp_dir();
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& text);

// The four planes of a .pbm capture, 32000 bytes each.
std::vector<std::vector<uint8_t>> read_pbm_planes(const std::string& path);
// A .png capture as 640x400 RGB.
std::vector<uint8_t> read_png_rgb(const std::string& path, int* width = nullptr, int* height = nullptr);
// Line `row` (1-based) of a .txt capture.
std::string txt_row(const std::string& path, int row);

// Plays a GIF as a viewer does: each frame drawn over the last (disposal
// "do not"), its transparent pixels leaving what was there. After each frame
// `frame` gets the canvas (640x400 RGB), the frame's delay in hundredths and
// whether it was a 1x1 frame. False, with `error`, for anything but a
// readable 640x400 GIF.
bool play_gif(const std::string& file,
              const std::function<void(const std::vector<uint8_t>& canvas, int delay, bool tiny)>& frame,
              std::string* error);

// Pixel (x, y) of a plane.
inline bool plane_pixel(const std::vector<uint8_t>& plane, int x, int y) {
  return plane[size_t(y * 80 + x / 8)] >> (7 - x % 8) & 1;
}

namespace pc98 {
class Frontend;
class Run;
}  // namespace pc98

// The run of the in-process tests, installed with the headless machine, its
// graphics open and the wave bank built as the program builds it; made on
// first use, and again after fresh_run.
pc98::Run& prepare_in_process();
// The run installed now (prepare_in_process's, or fresh_run's).
pc98::Run& test_run();
// A new run in place of it, as a second run of the program in the same
// process gets one: the machine at power-on, the program loaded again, its
// front-end `fe` (headless without input if null), graphics not yet open.
pc98::Run& fresh_run(std::unique_ptr<pc98::Frontend> fe = nullptr);
// The plane rows 100..299 that position `pos` shows.
std::vector<uint8_t> bank_rows_at(int pos);
// Expects planes 0, 1 and 2 of a .pbm capture to show positions a, b and c.
void expect_positions(const std::string& pbm, int a, int b, int c);

// This process's environment with the changes "NAME=value" (set) or "NAME"
// (unset), for a child process.
std::vector<std::string> environment_with(const std::vector<std::string>& changes);
