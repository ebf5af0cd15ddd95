// pc98.h - the PC-9801 services the program runs on.
//
// A small stand-in for the machine, its BIOS and its graphics and console
// libraries, as far as the program uses them: a 640x400 screen of four bit
// planes with a 16-entry palette (BGI-style calls), an 80x25 Shift-JIS text
// screen over it (conio-style calls), the DOS standard output, the BIOS
// one-shot interval timer in 10 ms units, the keyboard and the BIOS shift
// status byte. What sits behind it (a window on a real clock, or a headless
// machine on a virtual clock) is chosen by pc98boot and is invisible here.
//
// Threads: every call is made from the program's main thread. The timer
// handler (the "interrupt") runs there too, between two steps of the
// program: at the wait points (pc98wait, getch, the stopping pc98timer),
// once for each tick that came due.
#pragma once

#include <cfloat>
#include <cstdint>

// Machine constants.
constexpr int SCREEN_W = 640;                      // pixels per row
constexpr int SCREEN_H = 400;                      // rows
constexpr int PLANE_COUNT = 4;                     // bit planes
constexpr int ROW_BYTES = SCREEN_W / 8;            // 80 bytes a row, MSB leftmost
constexpr int PLANE_BYTES = ROW_BYTES * SCREEN_H;  // 32000 bytes a plane
constexpr int COLOR_COUNT = 16;                    // palette entries
constexpr int TEXT_COLS = 80;
constexpr int TEXT_ROWS = 25;
constexpr int TICK_MS = 10;  // one interval-timer unit

// Graphics plane segments: A800h plane 0, B000h plane 1, B800h plane 2,
// E000h plane 3. Offset 0 of a segment is byte 0 of its plane.
constexpr uint16_t SEG_PLANE0 = 0xA800;
constexpr uint16_t SEG_PLANE1 = 0xB000;
constexpr uint16_t SEG_PLANE2 = 0xB800;
constexpr uint16_t SEG_PLANE3 = 0xE000;

// The BIOS work-area byte that holds the shift state; bit 0 is SHIFT.
constexpr uint16_t SEG_BIOS = 0x0040;
constexpr uint16_t OFF_SHIFT_STATUS = 0x013A;

// --- The numeric coprocessor ----------------------------------------------
// The x87 evaluates every operation with a 64-bit significand. On x86-64 a
// long double is exactly that; where it is wider (wasm's IEEE quad), x87()
// rounds each intermediate result to 64 bits, to nearest, ties to even.
inline long double x87(long double v) {
  if constexpr (LDBL_MANT_DIG == 64) {
    return v;
  } else {
    if (!(v == v) || v == 0 || __builtin_isinf(v)) return v;
    int e = 0;
    const long double m = __builtin_frexpl(v, &e);
    return __builtin_ldexpl(__builtin_nearbyintl(__builtin_ldexpl(m, 64)), e - 64);
  }
}

// --- Graphics interface -------------------------------------------------
// Error codes of graphresult.
enum graphics_errors {
  grOk = 0,
  grNoInitGraph = -1,
  grNotDetected = -2,
  grFileNotFound = -3,
  grInvalidDriver = -4,
  grNoLoadMem = -5,
  grNoScanMem = -6,
  grNoFloodMem = -7,
  grFontNotFound = -8,
  grNoFontMem = -9,
  grInvalidMode = -10,
  grError = -11,
  grIOerror = -12,
  grInvalidFont = -13,
  grInvalidFontNum = -14,
  grInvalidVersion = -18,
};

void PC98_driver();                       // the linked-in PC-9801 driver
int registerbgidriver(void (*driver)());  // >= 0 on success
void initgraph(int* graphdriver, int* graphmode, const char* pathtodriver);
int graphresult();  // the last result, then grOk
const char* grapherrormsg(int errorcode);
int getmaxcolor();
void setcolor(int color);
void moveto(int x, int y);
void lineto(int x, int y);
void line(int x1, int y1, int x2, int y2);
void setrgbpalette(int color, int red, int green, int blue);  // levels 0..15
void cleardevice();
void closegraph();

// Plane memory at a segment (one of SEG_PLANE0..3); null for any other.
uint8_t* MK_FP(uint16_t segment, uint16_t offset);

// --- Text screen (console library) ---------------------------------------
void clrscr();
void gotoxy(int x, int y);  // column, row; 1-based
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- DOS standard output ---------------------------------------------------
// Written to the process's standard output (converted from Shift-JIS to the
// terminal's character set) and, while graphics are open, also shown on the
// text screen at the cursor, as the PC-9801 console does.
int dos_puts(const char* s);
int dos_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// --- Timer and keyboard ------------------------------------------------------
using TimerHandler = void (*)();
// Arms the one-shot interval timer: after `count` ticks of 10 ms the handler
// runs once, asynchronously. Replaces the pending request and returns its
// handler. With a null handler, waits for one tick; no handler runs after.
TimerHandler pc98timer(int count, TimerHandler handler);
int kbhit();
int getch();
uint8_t peekb(uint16_t segment, uint16_t offset);

// The wait point of the program's busy loops: called at the start of every
// pass but the first, it returns when something a pass can see may have
// changed (a tick, a key, a SHIFT change).
void pc98wait();

// --- Program load ----------------------------------------------------------
// DOS loads a program with its data as the program's image holds it. A
// process that runs the program more than once (the tests do) loads it
// again each time a run is installed: each reset given here runs then, in
// the order given. The program gives them from static initialisers of its
// own files; the result is only for such an initialiser to hold.
int pc98_at_load(void (*reset)());

// --- Start-up --------------------------------------------------------------
// Takes the front-end's own options ("--headless", "--capture", ...) out of
// argv and sets the machine up. Ends the process with status 2 on a bad
// option.
void pc98boot(int* argc, char** argv);
