/*
 * Starts the quelvorn binary as a child process and builds the program's screen inside the test
 * process, so that one can be checked against the other. A child's output goes to files, which are
 * read back into a RunResult once it has ended. In-process there is one current run: fresh_run
 * replaces it, and prepare_in_process opens its graphics and builds the wave bank once. The two
 * sides meet in expect_positions, which compares a child's capture with rows drawn here. The
 * remaining helpers turn captures, GIFs, directories and the environment into plain values.
 */
#include "tests/support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gif_lib.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/frontends/frontends.h"
#include "platform/run/run.h"
#include "wave/wave.h"

extern char** environ;

// Throws where spawn_program gives -1, so that run_quelvorn never hands -1 to waitpid, which would
// take it as "any child".
pid_t spawn_quelvorn(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out,
                     const std::string& err) {
  const pid_t pid = spawn_program(QUELVORN_BIN, args, env, out, err);
  if (pid < 0) throw std::runtime_error("spawn");
  return pid;
}

pid_t spawn_program(const std::string& program, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, const std::string& out, const std::string& err) {
  // argv and envp hold bare pointers into these strings, so envs must stay alive and unchanged
  // until the spawn call returns.
  std::vector<std::string> envs = environment_with(env);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // One shared name means one open file with one offset, so the two streams append in turn;
  // opening it twice would let them overwrite each other. File actions run in the order added, so
  // descriptor 1 is already the file when it is duplicated.
  if (err == out) {
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = -1;
  // posix_spawnp returns an error number rather than -1, so any nonzero result is a failure.
  const int failed = posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return failed ? -1 : pid;
}

namespace {

// The end of a run spawned with its output to `out` and `err`.
RunResult finished(pid_t pid, const std::string& out, const std::string& err) {
  RunResult r;
  int st = 0;
  // The files are read only after the child has ended, when its output is complete. This wait has
  // no time limit; wait_exit is the one with a limit.
  waitpid(pid, &st, 0);
  // A child killed by SIGKILL (9) gives 128 + 9 = 137, as a shell reports it.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

}  // namespace

RunResult run_quelvorn(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  std::string dir = temp_dir();
  std::string out = dir + "/stdout", err = dir + "/stderr";
  return finished(spawn_quelvorn(args, env, out, err), out, err);
}

pid_t spawn_quelvorn_as_user(const std::vector<std::string>& args, const std::vector<std::string>& env,
                             const std::string& out, const std::string& err) {
  const std::string dir = temp_dir();
  // A copy the user may run: the build may lie in a folder only root may
  // enter (such as one made by mktemp -d).
  const std::string bin = dir + "/quelvorn";
  std::filesystem::copy_file(QUELVORN_BIN, bin);
  // mkdtemp makes the directory with mode 0700, so without this another user could not reach the
  // copy inside it.
  std::filesystem::permissions(dir, std::filesystem::perms(0755));
  std::filesystem::permissions(bin, std::filesystem::perms(0755));
  std::vector<char*> argv{const_cast<char*>(bin.c_str())};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> envs = environment_with(env);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A plain fork, because the ids must be changed between the fork and the exec. The argument and
  // environment arrays are built before it, leaving the child little but system calls.
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // Opened before root is given up, so the files may lie in a directory the lesser user cannot
    // write to.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = out == err ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0), dup2(o, 1), dup2(e, 2);
    // The user id goes last: after setuid the process could no longer change its groups. When the
    // tests do not run as root, the ids stay as they are.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
    execve(bin.c_str(), argv.data(), envp.data());
    // Reached only if execve fails; the caller sees status 127. _exit skips the exit handlers and
    // stdio buffers inherited from the test process.
    _exit(127);
  }
  return pid;
}

RunResult run_quelvorn_as_user(const std::vector<std::string>& args, const std::vector<std::string>& env) {
  const std::string dir = temp_dir();
  const std::string out = dir + "/stdout", err = dir + "/stderr";
  return finished(spawn_quelvorn_as_user(args, env, out, err), out, err);
}

int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The status is checked before the clock, so even a limit of zero gets one look.
  do {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    usleep(5000);
  } while (std::chrono::steady_clock::now() < end);
  kill(pid, SIGKILL);
  // Reaps the killed child, so that no zombie remains.
  waitpid(pid, nullptr, 0);
  return -1;
}

bool wait_until(const std::function<bool()>& sign, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tested before the deadline, so a sign that comes during the last sleep still counts.
    if (sign()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    usleep(2000);
  }
}

std::vector<std::string> names_in(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != ".." && n.compare(0, prefix.size(), prefix) == 0) names.push_back(n);
    }
    closedir(d);
  }
  // readdir promises no order; sorting lets tests compare whole lists. A directory that cannot be
  // opened gives an empty one.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    bool drop = false;
    for (const auto& change : changes) {
      std::string name = change.substr(0, change.find('='));
      // The "=" is part of the comparison, so a change to PATH leaves a variable such as PATHEXT
      // alone. A bare "NAME" drops the variable here and is not added back below.
      if (v.compare(0, name.size() + 1, name + "=") == 0) drop = true;
    }
    if (!drop) envs.push_back(v);
  }
  for (const auto& change : changes)
    if (change.find('=') != std::string::npos) envs.push_back(change);
  return envs;
}

std::string temp_dir() {
  char tmpl[] = "/tmp/quelvorn-test-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  return tmpl;
}

// A file that cannot be opened reads as "", just like an empty one.
std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::vector<std::vector<uint8_t>> read_pbm_planes(const std::string& path) {
  std::string s = read_file(path);
  const std::string header = "P4\n640 1600\n";
  // Four planes of 400 rows are stacked into the 1600 rows. A row is 640 / 8 = 80 bytes, so a
  // plane is 32000, and plane 2 starts at byte 12 + 64000 = 64012.
  if (s.compare(0, header.size(), header) != 0 || s.size() != header.size() + 4 * 32000)
    throw std::runtime_error("not a 640x1600 P4 file: " + path);
  std::vector<std::vector<uint8_t>> planes;
  for (int p = 0; p < 4; ++p) {
    const char* at = s.data() + header.size() + p * 32000;
    planes.emplace_back(at, at + 32000);
  }
  return planes;
}

std::vector<uint8_t> read_png_rgb(const std::string& path, int* width, int* height) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) throw std::runtime_error("cannot read " + path);
  // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format as well as
  // the width and height.
  img.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
  png_image_finish_read(&img, nullptr, px.data(), 0, nullptr);
  if (width) *width = int(img.width);
  if (height) *height = int(img.height);
  return px;
}

// Gives "" for a row past the end too, so a missing row looks the same as a blank one.
std::string txt_row(const std::string& path, int row) {
  std::istringstream lines(read_file(path));
  std::string line;
  for (int i = 1; std::getline(lines, line); ++i)
    if (i == row) return line;
  return "";
}

namespace {

// Owns the run; a reference handed out earlier dangles once fresh_run puts another in its place.
std::unique_ptr<pc98::Run> current_run;
// True once prepare_in_process has set up current_run. A test that opens the graphics itself after
// fresh_run leaves it false, so a later prepare_in_process sets the screen up again and clears it.
bool prepared = false;

}  // namespace

pc98::Run& fresh_run(std::unique_ptr<pc98::Frontend> fe) {
  auto run = std::make_unique<pc98::Run>();
  pc98::install(*run);
  run->set_frontend(fe ? std::move(fe) : pc98::make_headless({}));
  // The old run is destroyed only here, after the new one has been installed.
  current_run = std::move(run);
  prepared = false;
  return *current_run;
}

// A run left by fresh_run is returned as it is, perhaps with its graphics still closed; only when
// there is none is one made and prepared.
pc98::Run& test_run() { return current_run ? *current_run : prepare_in_process(); }

pc98::Run& prepare_in_process() {
  if (current_run && prepared) return *current_run;
  if (!current_run) fresh_run();
  prepared = true;
  int driver = 0, mode = 0;
  registerbgidriver(PC98_driver);
  initgraph(&driver, &mode, "");
  BuildWaveBank();
  cleardevice();
  return *current_run;
}

// Compares only the band rows of planes 0 to 2; plane 3 is not checked. A mismatch does not stop
// the loop, so one call can report several planes.
void expect_positions(const std::string& pbm, int a, int b, int c) {
  auto planes = read_pbm_planes(pbm);
  const int pos[3] = {a, b, c};
  for (int p = 0; p < 3; ++p) {
    std::vector<uint8_t> rows(planes[p].begin() + BANK_TOP * ROW_BYTES,
                              planes[p].begin() + (BANK_TOP + BANK_ROWS) * ROW_BYTES);
    EXPECT_EQ(rows, bank_rows_at(pos[p])) << "plane " << p << " not at " << pos[p];
  }
}

// Uses plane 3 of the current run as scratch space: draws the position there, copies the band rows
// out, then restores the whole plane and its old_pos entry together. On a run not yet prepared,
// the first call also opens the graphics and clears the screen.
std::vector<uint8_t> bank_rows_at(int pos) {
  prepare_in_process();
  uint8_t* plane3 = MK_FP(SEG_PLANE3, 0);
  std::vector<uint8_t> saved(plane3, plane3 + PLANE_BYTES);
  const int16_t old = old_pos[3];
  BinaryLoad(int16_t(pos), 3);
  std::vector<uint8_t> rows(plane3 + BANK_TOP * ROW_BYTES, plane3 + (BANK_TOP + BANK_ROWS) * ROW_BYTES);
  std::copy(saved.begin(), saved.end(), plane3);
  old_pos[3] = old;
  return rows;
}

bool play_gif(const std::string& file,
              const std::function<void(const std::vector<uint8_t>& canvas, int delay, bool tiny)>& frame,
              std::string* error) {
  int err = 0;
  GifFileType* gif = DGifOpenFileName(file.c_str(), &err);
  if (!gif) {
    *error = GifErrorString(err);
    return false;
  }
  if (DGifSlurp(gif) != GIF_OK || gif->SWidth != 640 || gif->SHeight != 400) {
    *error = "cannot read a 640x400 GIF";
    DGifCloseFile(gif, &err);
    return false;
  }
  // Starts black and is kept across frames, so pixels a frame leaves out show the earlier ones.
  std::vector<uint8_t> canvas(size_t(640) * 400 * 3, 0);
  for (int i = 0; i < gif->ImageCount; ++i) {
    const SavedImage& im = gif->SavedImages[i];
    GraphicsControlBlock gcb{};
    // For a frame without a control block giflib sets the transparent colour to -1, which no pixel
    // index equals, so the whole frame is drawn.
    DGifSavedExtensionToGCB(gif, i, &gcb);
    // A frame's own colour map takes precedence over the file's global one.
    const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
    for (int y = 0; y < im.ImageDesc.Height; ++y)
      for (int x = 0; x < im.ImageDesc.Width; ++x) {
        const int c = im.RasterBits[y * im.ImageDesc.Width + x];
        if (c == gcb.TransparentColor) continue;
        // The raster is indexed by the frame's width, the canvas by the screen's. Pixel (2, 1) of
        // a frame at left 10, top 5 lands at (6 * 640 + 12) * 3 = 11556.
        uint8_t* px = &canvas[size_t((im.ImageDesc.Top + y) * 640 + im.ImageDesc.Left + x) * 3];
        px[0] = map->Colors[c].Red, px[1] = map->Colors[c].Green, px[2] = map->Colors[c].Blue;
      }
    // The callback gets the one canvas that later frames draw over, so it must copy whatever it
    // wants to keep.
    frame(canvas, gcb.DelayTime, im.ImageDesc.Width == 1 && im.ImageDesc.Height == 1);
  }
  DGifCloseFile(gif, &err);
  return true;
}
