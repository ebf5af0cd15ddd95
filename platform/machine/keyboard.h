// keyboard.h - the keyboard as front-ends feed it: keystrokes into the
// queue that kbhit and getch read, and the state of SHIFT for the BIOS
// shift-status byte. The queue itself is the machine's (machine.h).
//
// Key codes are the same in every front-end: the character for a character
// key (Enter 13, Esc 27, Backspace 8, Tab 9, letters in lower case), 0 for
// any other key. SHIFT, CTRL, ALT and the like alone are not keystrokes.
//
// Threads: the main thread only.
#pragma once

#include <cstddef>

namespace pc98 {

void key_pressed(int code);
void set_shift(bool down);
size_t keys_waiting();
bool shift_down();

}  // namespace pc98
