// services.cpp - the PC-9801 services of pc98.h, on the installed run: each
// takes the run once and hands its parts to the machine's work (machine.h)
// or to the run's wait point.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/machine/dos.h"
#include "platform/machine/machine.h"
#include "platform/process/process.h"
#include "platform/run/run.h"

using pc98::installed_run;

// --- Graphics interface -------------------------------------------------

void PC98_driver() {}

int registerbgidriver(void (*driver)()) {
  // The driver is recognised by its address alone and is not called here. Until the flag below is
  // set, initgraph fails with grFileNotFound.
  if (driver != PC98_driver) return grInvalidDriver;
  installed_run().machine.driver_registered = true;
  return 0;
}

void initgraph(int* graphdriver, int* graphmode, const char* /*pathtodriver*/) {
  pc98::leave_early_phase();
  pc98::Run& run = installed_run();
  pc98::Machine& m = run.machine;
  if (m.graph_open) {
    m.graph_result = grOk;
    return;
  }
  // A null graphdriver or a value of 0 passes; another number fails like an unregistered driver.
  // The caller learns of it only through graphresult.
  if (!m.driver_registered || (graphdriver && *graphdriver != 0)) {
    m.graph_result = grFileNotFound;
    return;
  }
  std::string why;
  if (!run.open_graphics(&why)) {
    m.graph_result = grNotDetected;
    if (!why.empty()) fprintf(stderr, "quelvorn: %s\n", why.c_str());
    return;
  }
  if (graphmode) *graphmode = 0;  // 640 x 400 PC-9801 16-Color
  pc98::open_screen(m);
}

int graphresult() {
  pc98::Machine& m = installed_run().machine;
  // Reading the result clears it: after a failed initgraph the first call gives the error and the
  // next gives grOk, so a caller has to keep the value to use it twice.
  const int r = m.graph_result;
  m.graph_result = grOk;
  return r;
}

const char* grapherrormsg(int errorcode) { return pc98::graphics_error_message(errorcode); }

int getmaxcolor() { return COLOR_COUNT - 1; }

void setcolor(int color) { installed_run().machine.color = color & (COLOR_COUNT - 1); }

void moveto(int x, int y) {
  pc98::Machine& m = installed_run().machine;
  m.cur_x = x;
  m.cur_y = y;
}

void lineto(int x, int y) {
  pc98::Machine& m = installed_run().machine;
  // The current point moves even while graphics are closed, so a later lineto starts where this
  // one ended.
  if (m.graph_open) pc98::draw_line(m, m.cur_x, m.cur_y, x, y);
  m.cur_x = x;
  m.cur_y = y;
}

void line(int x1, int y1, int x2, int y2) {
  pc98::Machine& m = installed_run().machine;
  if (m.graph_open) pc98::draw_line(m, x1, y1, x2, y2);
}

void setrgbpalette(int color, int red, int green, int blue) {
  pc98::set_palette_entry(installed_run().machine.screen, color, red, green, blue);
}

void cleardevice() {
  pc98::Run& run = installed_run();
  run.planes_cleared();
  pc98::clear_planes(run.machine);
}

void closegraph() { installed_run().close_graphics(); }

uint8_t* MK_FP(uint16_t segment, uint16_t offset) {
  return pc98::plane_at(installed_run().machine.screen, segment, offset);
}

// --- Text screen ---------------------------------------------------------

void clrscr() {
  pc98::Run& run = installed_run();
  run.text_cleared();
  pc98::clear_text(run.machine);
}

void gotoxy(int x, int y) {
  // Positions count from 1 here and from 0 in the machine, so gotoxy(1, 1) stores 0, 0. A position
  // off the screen is dropped whole and the cursor stays put.
  if (x < 1 || x > TEXT_COLS || y < 1 || y > TEXT_ROWS) return;
  pc98::Machine& m = installed_run().machine;
  m.text_x = x - 1;
  m.text_y = y - 1;
}

int cprintf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string s = pc98::format_text(format, ap);
  va_end(ap);
  pc98::text_write(installed_run().machine, s.c_str(), false);
  return int(s.size());
}

// --- DOS standard output ---------------------------------------------------

namespace {

// To standard output, and while graphics are open to the text screen.
int dos_write(const std::string& text) {
  pc98::console_out(pc98::dos_pieces(text));
  pc98::Machine& m = installed_run().machine;
  if (m.graph_open) pc98::text_write(m, text.c_str(), true);
  return int(text.size());
}

}  // namespace

int dos_puts(const char* s) {
  dos_write(std::string(s) + "\n");
  return 0;
}

int dos_printf(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string s = pc98::format_text(format, ap);
  va_end(ap);
  return dos_write(s);
}

// --- Timer and keyboard ------------------------------------------------------

TimerHandler pc98timer(int count, TimerHandler handler) {
  pc98::Run& run = installed_run();
  if (handler) return run.timer.arm(count, handler);
  // A null handler means stop: a one-count request without a handler takes the pending one's
  // place, so the old handler cannot run while the wait below lets that last interval run out.
  TimerHandler previous = run.timer.arm(1, nullptr);
  if (run.machine.graph_open)
    run.wait(pc98::Until::TIMER_IDLE);
  else
    run.timer.cancel();  // no clock runs without graphics
  return previous;
}

void pc98wait() { installed_run().wait(pc98::Until::CHANGE); }

int kbhit() {
  pc98::Run& run = installed_run();
  // A program that polls kbhit without waiting elsewhere can still be ended by a signal here.
  run.take_signal();
  if (!run.machine.graph_open) return 0;
  // Queued keys are reported before the script check, so the last keys of a script are still read
  // before the run ends.
  if (!run.machine.keyboard.queue.empty()) return 1;
  // A scripted run whose script is used up: the key polled for never comes.
  if (run.input_used_up()) run.halt(3, "kbhit polls for a key, and the input script has none left");
  return 0;
}

int getch() {
  pc98::Run& run = installed_run();
  run.take_signal();
  if (!run.machine.graph_open) {
    // Before graphics are open (the start-up failure report), a key from
    // the terminal, if standard input is one.
    int key;
    while ((key = pc98::terminal_key()) < 0) run.take_signal();
    return key;
  }
  run.wait(pc98::Until::KEY);
  // The wait comes back only with a keystroke queued, which front and pop_front rely on.
  std::deque<int>& queue = run.machine.keyboard.queue;
  const int code = queue.front();
  queue.pop_front();
  return code;
}

uint8_t peekb(uint16_t segment, uint16_t offset) {
  pc98::Keyboard& k = installed_run().machine.keyboard;
  // The shift byte is answered from the keyboard, ahead of the plane lookup. shift_read records
  // what the program last saw, and frame() hands out that value, not the live one.
  if (segment == SEG_BIOS && offset == OFF_SHIFT_STATUS) {
    k.shift_read = k.shift_status;
    return k.shift_status;
  }
  const uint8_t* p = MK_FP(segment, offset);
  // An address for which MK_FP gives null reads as 0.
  return p ? *p : 0;
}
