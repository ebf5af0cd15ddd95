// process.h - the process a run lives in: the signals that end it, the grace
// time an end may take, the temporary files to remove should it end at once,
// the terminal's modes to put back, standard output's errors and what they
// make of the exit status.
//
// A signal before graphics open ends the process at once. Afterwards it is
// only noted here, and the run's owner takes it at its next wait point and
// ends the run in order; if the main thread does not come to one within the
// grace time (a display that does not answer holds it), or a second signal
// comes, the process ends at once: the temporary files of outputs not yet
// whole removed, the terminal as it was, the signal's status. Outputs
// already whole stay.
//
// Threads: the handlers run on the main thread (a worker that gets a signal
// passes it there); everything else is called from the main thread.
#pragma once

#include <poll.h>
#include <termios.h>

#include <csignal>

namespace pc98 {

// The signals that end a run: SIGINT, SIGTERM, SIGHUP, SIGQUIT (SIGPIPE
// and SIGXFSZ ignored: their writes fail instead). Installed once, at
// start-up.
void install_signal_handlers();
// Graphics opened, or a key is read from the terminal: from now on a signal
// waits for a wait point.
void leave_early_phase();
// The signal that came and has not been taken, or 0. A blocking open or
// write of an output that a signal interrupted gives up when one is
// pending; the run then ends with the signal's status at its next wait
// point, or at its end.
int signal_pending();
// Waits as poll(2) does, for at most `timeout_ms` (-1: no limit), unless a
// signal is pending or comes meanwhile: the signals are let in only while
// it waits, so one that comes just before the wait ends it at once. -1 when
// a signal is pending, otherwise poll's result (0 when the time is up).
int poll_unless_signal(pollfd* fds, nfds_t n, int timeout_ms);
// What a signal says when it ends the run: "interrupted", "terminated", ...
const char* signal_message(int sig);
// The exit status a signal gives: 128 + its number, as a shell shows it.
inline int signal_status(int sig) { return 128 + sig; }

// The grace time the run's end may take: past it (the display holds the end,
// or a signal is not taken) the process ends at once.
constexpr unsigned GRACE_SECONDS = 2;
void start_grace();
void stop_grace();

// Holds the signals that end a run for as long as it lives: a file made and
// its name told to track_temp_file in one step.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t was_;
};

// The temporary files of outputs not yet whole: removed should the process
// end at once. Called with signals held.
void track_temp_file(const char* path);
void untrack_temp_file(const char* path);
// What is left of an output being written where it cannot be removed (in
// place, into a FIFO), said should the process end at once; null once the
// output is whole. Called with signals held.
void track_partial_output(const char* note);

// Ends the process at once, as a second signal does: the temporary files
// removed, the terminal as it was, `why` on standard error, `status`.
// Safe in a signal handler, and where the run's state cannot be trusted
// (an exception nothing caught, memory gone).
[[noreturn]] void end_at_once(int status, const char* why);

// One keystroke read raw from the terminal, before graphics are open (the
// start-up failure report): its code, 0 when standard input is no terminal
// or is at its end, or -1 when a signal came first (the terminal is as it
// was then; the caller takes the signal). A signal that came just before
// the read is seen too: the read never starts then.
int terminal_key();

// Marks that an output (a capture, the recording) could not be written in
// full or was never made: the run then ends with status 4 unless it has
// another failure status.
void note_output_failure();
bool output_failed();

// A write of the program's standard output failed with `err`. A reader that
// went away (EPIPE) is not a failure: what it would have read is dropped,
// and the run and its files go on. A write that waited for a reader and was
// broken off by a signal that ends the run is said as such, not as an error.
void note_stdout_failure(int err);
// Flushes standard output; 0 when all of it was written, or else 4, with
// the reason on standard error.
int finish_stdout();

// Standard input, output or error (`fd` 0, 1, 2) was closed when the process
// started, and /dev/null stands in its place: a file named through it (such
// as /dev/stdout) would take nothing.
void note_closed_at_start(int fd);
bool closed_at_start(int fd);

// A new run in this process (the tests do several): no output failed,
// standard output as good as new.
void forget_failures();

}  // namespace pc98
