// dos.h - the text of the DOS standard output in pieces: the program's own,
// which is Shift-JIS, and what it took from the command line, which is
// already in the user's character set and passes on as it is.
//
// Limits: an argument is found in the text by its bytes, and only one with
// a byte outside ASCII (ASCII is the same in both); text of the program's
// own that holds such an argument's very bytes passes unconverted too.
#pragma once

#include <string>
#include <vector>

#include "platform/machine/console.h"

namespace pc98 {

// The command line's arguments, whose text is the user's own.
void console_arguments(int argc, char** argv);
// `text` in pieces, the user's own where a whole argument stands in it.
std::vector<ConsolePiece> dos_pieces(const std::string& text);

}  // namespace pc98
