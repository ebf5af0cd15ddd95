// dos.cpp - the DOS standard output's text in pieces.
#include "platform/machine/dos.h"

#include <algorithm>

namespace pc98 {

namespace {

std::vector<std::string> arguments;  // those with a byte outside ASCII, the longest first

}  // namespace

void console_arguments(int argc, char** argv) {
  arguments.clear();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i] ? argv[i] : "";
    if (std::any_of(a.begin(), a.end(), [](char ch) { return uint8_t(ch) >= 0x80; })) arguments.push_back(a);
  }
  // A longer argument must claim its bytes before a shorter one found inside it. Otherwise the
  // short match would block the long one, and the rest of the long one would be converted as
  // Shift-JIS.
  std::stable_sort(arguments.begin(), arguments.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::vector<ConsolePiece> dos_pieces(const std::string& text) {
  std::vector<bool> own(text.size(), false);
  for (const std::string& a : arguments)
    for (size_t at = text.find(a); at != std::string::npos; at = text.find(a, at + a.size()))
      if (std::none_of(own.begin() + long(at), own.begin() + long(at + a.size()), [](bool b) { return b; }))
        std::fill(own.begin() + long(at), own.begin() + long(at + a.size()), true);
  std::vector<ConsolePiece> pieces;
  for (size_t i = 0; i < text.size(); ++i) {
    // `sjis` is the opposite of `own`, so equal values mean the kind of text has changed.
    if (pieces.empty() || pieces.back().sjis == own[i]) pieces.push_back({"", !own[i]});
    pieces.back().bytes += text[i];
  }
  return pieces;
}

}  // namespace pc98
