// help.cpp - the usage text. The Japanese lines are Shift-JIS, the console's
// character set; the console layer converts them for the terminal.
#include "platform/pc98.h"
#include "shell/shell.h"

void PrintHelp() {
  dos_puts("\nQuelvorn");
  dos_puts("                                         by Orimeka");
  dos_puts("");
  dos_puts("\x8e\x67\x82\xa2\x95\xfb:");  // 使い方: (usage)
  dos_puts("   quelvorn mode (options)");
  dos_puts("     mode:");
  // シンクロ状態に入ります (enters the synchro state)
  dos_puts(
      "        -on             "
      "\x83\x56\x83\x93\x83\x4e\x83\x8d\x8f\xf3\x91\xd4\x82\xc9\x93\xfc\x82\xe8\x82\xdc\x82\xb7");
  // クェルヴォルン反転 (reverses Quelvorn)
  dos_puts("        -off            \x83\x4e\x83\x46\x83\x8b\x83\x94\x83\x48\x83\x8b\x83\x93\x94\xbd\x93\x5d");
  // あなたのシンクロ率を簡易的に測ります (measures your synchro rate in a simple way)
  dos_puts(
      "        -sync           \x82\xa0\x82\xc8\x82\xbd\x82\xcc\x83\x56\x83\x93\x83\x4e\x83\x8d\x97\xa6\x82\xf0"
      "\x8a\xc8\x88\xd5\x93\x49\x82\xc9\x91\xaa\x82\xe8\x82\xdc\x82\xb7");
  // 指定ファイルに沿って動きます (moves along the given file)
  dos_puts(
      "        -file filename  \x8e\x77\x92\xe8\x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc9\x89\x88\x82\xc1\x82\xc4"
      "\x93\xae\x82\xab\x82\xdc\x82\xb7");
  dos_puts("     option:");
  // 起動前に一度停止します (stops once before starting)
  dos_puts(
      "        -wait           "
      "\x8b\x4e\x93\xae\x91\x4f\x82\xc9\x88\xea\x93\x78\x92\xe2\x8e\x7e\x82\xb5\x82\xdc\x82\xb7");
  // ファイルを再生するときの速度 (the speed at which the file is played)
  dos_puts(
      "        -interval time  \x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x8d\xc4\x90\xb6\x82\xb7\x82\xe9\x82\xc6\x82\xab"
      "\x82\xcc\x91\xac\x93\x78");
  dos_puts("");
}
