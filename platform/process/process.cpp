// process.cpp - signals, the grace time, temporary files, the terminal and
// standard output, for the process a run lives in.
#include "platform/process/process.h"

#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>

namespace pc98 {

namespace {

constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

volatile sig_atomic_t pending = 0;
volatile sig_atomic_t early_phase = 1;
pthread_t main_thread;

// The temporary files of outputs not yet whole, for an end at once. Written
// with signals held; the handlers only read.
constexpr int kTempSlots = 16;
char temp_files[kTempSlots][PATH_MAX + 1];
volatile sig_atomic_t temp_used[kTempSlots];
// What an output written in place leaves, for an end at once.
char partial_note[2 * PATH_MAX + 256];
volatile sig_atomic_t partial_noted = 0;

// The terminal's modes while a key is read from it raw, to put back.
termios saved_terminal;
volatile sig_atomic_t terminal_saved = 0;

bool outputs_failed = false;
int stdout_error = 0;     // errno of standard output's first failed write
bool stdout_cut = false;  // a write that a signal ending the run broke off
bool closed_std[3] = {};  // descriptors 0, 1, 2 closed at the start

void say(const char* text) {
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
}

sigset_t ending_set(bool with_alarm) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEnding) sigaddset(&set, sig);
  if (with_alarm) sigaddset(&set, SIGALRM);
  return set;
}

void on_signal(int sig) {
  // The main thread takes it, to be woken from a wait (the workers block
  // signals, but a runtime that watches them may let one through).
  if (!pthread_equal(pthread_self(), main_thread)) {
    pthread_kill(main_thread, sig);
    return;
  }
  // Before graphics open there is nothing to end in order; a second signal
  // means the first was not enough.
  if (early_phase || pending) end_at_once(signal_status(sig), signal_message(sig));
  pending = sig;
  alarm(GRACE_SECONDS);  // the main thread takes it at its next wait point, or else
}

// The grace time is over: a signal not taken, or a display that holds the
// end (then the status of a lost display).
void on_alarm(int) {
  const int sig = pending;
  if (sig) end_at_once(signal_status(sig), signal_message(sig));
  end_at_once(1, "the display does not answer; ended without closing it");
}

}  // namespace

void install_signal_handlers() {
  main_thread = pthread_self();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocking read returns to look at the signal
  for (int sig : kEnding) sigaction(sig, &sa, nullptr);
  sa.sa_handler = on_alarm;
  sigaction(SIGALRM, &sa, nullptr);
  // A mask that blocks them, left by whatever started the process, would
  // make them wait for ever.
  const sigset_t set = ending_set(true);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  // A reader of standard output that went away: the output is dropped, the
  // run and its files go on.
  signal(SIGPIPE, SIG_IGN);
  // A file that grows past the size limit (ulimit -f): the write fails
  // (EFBIG) and the output is reported, as on a full disk, instead of the
  // process being killed on the main thread's writes.
  signal(SIGXFSZ, SIG_IGN);
}

void leave_early_phase() { early_phase = 0; }

int signal_pending() { return pending; }

int poll_unless_signal(pollfd* fds, nfds_t n, int timeout_ms) {
#ifdef __EMSCRIPTEN__
  return pending ? -1 : poll(fds, n, timeout_ms);  // one thread, no signals
#else
  const sigset_t ending = ending_set(false);
  sigset_t was;
  pthread_sigmask(SIG_BLOCK, &ending, &was);
  int got = -1;
  if (!pending) {
    const timespec limit{timeout_ms / 1000, long(timeout_ms % 1000) * 1000000};
    got = ppoll(fds, n, timeout_ms < 0 ? nullptr : &limit, &was);
    if (got < 0 && errno == EINTR) got = 0;  // another signal's handler ran
  }
  pthread_sigmask(SIG_SETMASK, &was, nullptr);
  return pending ? -1 : got;
#endif
}

const char* signal_message(int sig) {
  switch (sig) {
    case SIGINT:
      return "interrupted";
    case SIGHUP:
      return "hung up";
    case SIGQUIT:
      return "quit";
    default:
      return "terminated";
  }
}

void start_grace() { alarm(GRACE_SECONDS); }
void stop_grace() { alarm(0); }

SignalsHeld::SignalsHeld() {
  const sigset_t set = ending_set(true);
  pthread_sigmask(SIG_BLOCK, &set, &was_);
}

SignalsHeld::~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &was_, nullptr); }

void track_temp_file(const char* path) {
  for (int i = 0; i < kTempSlots; ++i)
    if (!temp_used[i]) {
      snprintf(temp_files[i], sizeof temp_files[i], "%s", path);
      temp_used[i] = 1;
      return;
    }
}

void untrack_temp_file(const char* path) {
  for (int i = 0; i < kTempSlots; ++i)
    if (temp_used[i] && strcmp(temp_files[i], path) == 0) temp_used[i] = 0;
}

void track_partial_output(const char* note) {
  partial_noted = 0;
  if (note) snprintf(partial_note, sizeof partial_note, "%s", note);
  partial_noted = note != nullptr;
}

void end_at_once(int status, const char* why) {
  for (int i = 0; i < kTempSlots; ++i)
    if (temp_used[i]) unlink(temp_files[i]);
  if (terminal_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
  say("quelvorn: ");
  say(why);
  say("\n");
  if (partial_noted) {
    say("quelvorn: ");
    say(partial_note);
    say("\n");
  }
  _exit(status);
}

int terminal_key() {
  leave_early_phase();  // a signal must find the terminal restored
#ifdef __EMSCRIPTEN__
  return 0;  // a page has no terminal
#else
  if (!isatty(STDIN_FILENO)) return 0;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return 0;
  termios raw = saved;
  raw.c_lflag &= tcflag_t(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // The signals are held from the look at `pending` until the poll, which
  // lets them in and waits in one step: one that comes in between ends the
  // poll at once instead of waiting for the grace time.
  const sigset_t ending = ending_set(false);
  sigset_t was;
  pthread_sigmask(SIG_BLOCK, &ending, &was);
  {
    SignalsHeld held;  // an end at once from here on puts the modes back
    saved_terminal = saved;
    terminal_saved = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  int key = 0;
  while (!pending) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int n = ppoll(&in, 1, nullptr, &was);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    unsigned char ch = 0;
    if (read(STDIN_FILENO, &ch, 1) == 1) key = ch;
    break;
  }
  {
    SignalsHeld held;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    terminal_saved = 0;
  }
  pthread_sigmask(SIG_SETMASK, &was, nullptr);  // a signal held meanwhile comes now
  return pending ? -1 : key;
#endif
}

void note_output_failure() { outputs_failed = true; }
bool output_failed() { return outputs_failed; }

void note_stdout_failure(int err) {
  if (err == EINTR && pending) {
    stdout_cut = true;  // no error of the output's: the signal's status says the run was cut short
    return;
  }
  if (err != EPIPE && !stdout_error) stdout_error = err ? err : EIO;
}

int finish_stdout() {
  if (fflush(stdout) != 0) note_stdout_failure(errno);
  if (stdout_cut) {
    fprintf(stderr,
            "quelvorn: standard output: a signal came while it waited for its reader to take more; "
            "the rest is not written\n");
    stdout_cut = false;  // said once
  }
  if (!stdout_error) return 0;
  fprintf(stderr, "quelvorn: write error on standard output: %s\n", strerror(stdout_error));
  stdout_error = 0;  // said once
  return 4;
}

void note_closed_at_start(int fd) {
  if (fd >= 0 && fd < 3) closed_std[fd] = true;
}

bool closed_at_start(int fd) { return fd >= 0 && fd < 3 && closed_std[fd]; }

void forget_failures() {
  outputs_failed = false;
  stdout_error = 0;
  stdout_cut = false;
}

}  // namespace pc98
