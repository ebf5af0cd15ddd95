// The PC-9801 layer's contract: colours and planes, lines, the text screen,
// the interval timer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/frontends/frontends.h"
#include "platform/machine/machine.h"
#include "platform/machine/sjis.h"
#include "platform/machine/timer.h"
#include "platform/render/font.h"
#include "platform/render/render.h"
#include "platform/run/run.h"
#include "tests/support.h"

namespace {

class Screen : public ::testing::Test {
 protected:
  void SetUp() override {
    prepare_in_process();
    cleardevice();
    clrscr();
  }
  static bool pixel(int plane, int x, int y) {
    return test_run().machine.screen.vram[plane][y * 80 + x / 8] >> (7 - x % 8) & 1;
  }
  static int lit(int plane) {
    int n = 0;
    for (int y = 0; y < SCREEN_H; ++y)
      for (int x = 0; x < SCREEN_W; ++x) n += pixel(plane, x, y);
    return n;
  }
  static std::string row(int r) {  // 1-based, as UTF-8
    std::string sjis;
    for (const auto& cell : test_run().machine.screen.text[r - 1]) {
      if (cell.half == 2) continue;
      if (cell.code > 0xFF) sjis += char(cell.code >> 8);
      sjis += char(cell.code & 0xFF);
    }
    sjis.erase(sjis.find_last_not_of(' ') + 1);
    return pc98::sjis_to_utf8(sjis);
  }
};

TEST_F(Screen, ColourIndexBitsGoToPlanes021And3) {
  // colour = p0 + 2*p2 + 4*p1 + 8*p3
  const struct {
    int color;
    bool p0, p1, p2, p3;
  } cases[] = {{1, 1, 0, 0, 0}, {2, 0, 0, 1, 0}, {4, 0, 1, 0, 0}, {8, 0, 0, 0, 1}, {14, 0, 1, 1, 1}, {15, 1, 1, 1, 1}};
  for (const auto& c : cases) {
    setcolor(15);
    line(10, 10, 10, 10);
    setcolor(c.color);
    line(10, 10, 10, 10);  // overwrites every plane
    EXPECT_EQ(pixel(0, 10, 10), c.p0) << c.color;
    EXPECT_EQ(pixel(1, 10, 10), c.p1) << c.color;
    EXPECT_EQ(pixel(2, 10, 10), c.p2) << c.color;
    EXPECT_EQ(pixel(3, 10, 10), c.p3) << c.color;
  }
  EXPECT_EQ(MK_FP(SEG_PLANE2, 0), test_run().machine.screen.vram[2]);
  EXPECT_EQ(MK_FP(0xC000, 0), nullptr);
}

TEST_F(Screen, LinesIncludeBothEndsAndClipWithoutWrapping) {
  setcolor(1);
  line(3, 5, 9, 5);
  EXPECT_TRUE(pixel(0, 3, 5));
  EXPECT_TRUE(pixel(0, 9, 5));
  EXPECT_FALSE(pixel(0, 2, 5));
  EXPECT_FALSE(pixel(0, 10, 5));
  EXPECT_EQ(lit(0), 7);

  // A diagonal from far off the screen shows exactly the on-screen part of
  // the whole line.
  cleardevice();
  line(-1000, -1000, 1000, 1000);
  EXPECT_EQ(lit(0), 400);
  for (int i = 0; i < 400; ++i) EXPECT_TRUE(pixel(0, i, i));

  // Clipped and unclipped drawing agree pixel for pixel.
  cleardevice();
  line(-300, 17, 900, 260);
  std::vector<std::pair<int, int>> expect;
  for (int i = 0; i <= 1200; ++i) {  // round-half-up steps of the x-major line
    int x = -300 + i, y = 17 + int((2LL * i * 243 + 1200) / 2400);
    if (x >= 0 && x < 640 && y >= 0 && y < 400) expect.push_back({x, y});
  }
  EXPECT_EQ(lit(0), int(expect.size()));
  for (auto [x, y] : expect) EXPECT_TRUE(pixel(0, x, y)) << x << "," << y;

  // End points near the int range cost nothing and never wrap.
  cleardevice();
  line(-2000000000, 200, 2000000000, 200);
  EXPECT_EQ(lit(0), 640);
  cleardevice();
  line(700, -5, 2000000000, 2000000000);
  EXPECT_EQ(lit(0), 0);
}

TEST_F(Screen, LinetoDrawsFromAndMovesTheCurrentPosition) {
  setcolor(1);
  moveto(0, 0);
  lineto(4, 0);
  lineto(4, 4);
  EXPECT_EQ(lit(0), 9);
  EXPECT_TRUE(pixel(0, 4, 4));
}

TEST_F(Screen, CprintfNewlineKeepsTheColumnAndLongTextWraps) {
  gotoxy(70, 3);
  cprintf("+%d:%02d\n", 4, 1);
  EXPECT_EQ(row(3), std::string(69, ' ') + "+4:01");
  EXPECT_EQ(test_run().machine.text_x, 74);  // one row down, in the column it had reached
  EXPECT_EQ(test_run().machine.text_y, 3);

  gotoxy(78, 5);
  cprintf("abcde");
  EXPECT_EQ(row(5), std::string(77, ' ') + "abc");
  EXPECT_EQ(row(6), "de");

  gotoxy(0, 1);  // outside: ignored
  gotoxy(81, 1);
  gotoxy(1, 26);
  EXPECT_EQ(test_run().machine.text_x, 2);
}

TEST_F(Screen, TextScrollsBelowTheLastRow) {
  gotoxy(1, 1);
  cprintf("top");
  gotoxy(1, 25);
  cprintf("bottom\n");
  EXPECT_EQ(row(24), "bottom");
  EXPECT_EQ(row(1), "");
  EXPECT_EQ(row(25), "");
}

TEST_F(Screen, DoubleByteCharactersTakeTwoCells) {
  gotoxy(65, 3);
  cprintf("\x81\xa1");  // ■
  cprintf("x");
  EXPECT_EQ(row(3), std::string(64, ' ') + "■x");
  EXPECT_EQ(test_run().machine.screen.text[2][64].half, 1);
  EXPECT_EQ(test_run().machine.screen.text[2][65].half, 2);
  // Overwriting one half blanks the other.
  gotoxy(66, 3);
  cprintf("y");
  EXPECT_EQ(row(3), std::string(65, ' ') + "yx");
  // One that would start in the last column goes to the next row.
  gotoxy(80, 7);
  cprintf("\x81\xa0");
  EXPECT_EQ(row(7), "");
  EXPECT_EQ(row(8), "□");
}

// cprintf and the DOS printf format as the C library's printf: every
// conversion with every length modifier, at the extremes of its type,
// widths and precisions given or taken as *; the DOS printf on standard
// output and, while graphics are open, on the text screen.
template <typename... Args>
void expect_printf_text(const char* format, Args... args) {
  char expected[160];
  snprintf(expected, sizeof expected, format, args...);
  const auto shown = [] {
    std::string text;
    for (const auto& cell : test_run().machine.screen.text[0]) text += char(cell.code & 0xFF);
    return text.erase(text.find_last_not_of(' ') + 1);
  };
  clrscr();
  gotoxy(1, 1);
  cprintf(format, args...);
  EXPECT_EQ(shown(), expected) << "cprintf " << format;
  clrscr();
  gotoxy(1, 1);
  const std::string out = temp_dir() + "/stdout";
  fflush(stdout);
  const int saved = dup(STDOUT_FILENO), to = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(to, STDOUT_FILENO);
  dos_printf(format, args...);
  fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved), close(to);
  EXPECT_EQ(read_file(out), expected) << "dos_printf " << format;
  EXPECT_EQ(shown(), expected) << "dos_printf on the text screen " << format;
}

TEST_F(Screen, CprintfFormatsEveryConversionAsTheCLibraryDoes) {
  expect_printf_text("%d %i", INT_MIN, INT_MAX);
  expect_printf_text("%hhd %hd %hhu %hu", 300, 70000, 300, 70000);
  expect_printf_text("%ld %li", LONG_MIN, LONG_MAX);
  expect_printf_text("%lld %lli", LLONG_MIN, LLONG_MAX);
  expect_printf_text("%jd %ji", INTMAX_MIN, INTMAX_MAX);
  expect_printf_text("%zd %td", PTRDIFF_MIN, PTRDIFF_MAX);
  expect_printf_text("%u %o %x %X", UINT_MAX, UINT_MAX, UINT_MAX, 0xABCDu);
  expect_printf_text("%lu %lo %lx", ULONG_MAX, ULONG_MAX, ULONG_MAX);
  expect_printf_text("%llu %llX", ULLONG_MAX, ULLONG_MAX);
  expect_printf_text("%ju %jx", UINTMAX_MAX, UINTMAX_MAX);
  expect_printf_text("%zu %zx %tu", SIZE_MAX, SIZE_MAX, size_t(PTRDIFF_MAX));
  expect_printf_text("%c%c", 'A', 'z');
  expect_printf_text("%e %E %f %F", -1.5e300, 2.5e-300, 1e15, -0.125);
  expect_printf_text("%g %G %a %A", 1e-5, 1e20, 0.1, -3.0);
  expect_printf_text("%Lf %Le %Lg", 1e30L, -1.0L / 3, 12345.678L);
  expect_printf_text("%s|%10s|%-10s|%.2s", "text", "right", "left", "cut");
  expect_printf_text("%*d|%-*d|%.*f|%*.*f", 8, 42, 6, -7, 3, 3.14159, 10, 2, -2.5);
  expect_printf_text("%+d % d %05d %#x %#o %'d", 5, 5, -42, 255u, 8u, 1234567);
  expect_printf_text("100%% %d%%", 7);
  // Longer than a formatter's first buffer: all of it, wrapped row by row.
  clrscr();
  gotoxy(1, 1);
  cprintf("%s|", std::string(300, 'x').c_str());
  std::string shown;
  for (int r = 0; r < 4; ++r)
    for (const auto& cell : test_run().machine.screen.text[r]) shown += char(cell.code & 0xFF);
  EXPECT_EQ(shown, std::string(300, 'x') + "|" + std::string(19, ' '));
}

// A byte pair is one double-byte character exactly when the first is a lead
// byte (0x81..0x9F, 0xE0..0xFC) and the second a trail byte (0x40..0xFC but
// 0x7F): every edge of both ranges, each side of it.
TEST_F(Screen, ByteAtEachEdgeOfTheLeadAndTrailRangesIsTakenOrNot) {
  const struct {
    uint8_t lead, trail;
    bool pair;
  } cases[] = {
      {0x80, 0x40, false}, {0x81, 0x40, true}, {0x9F, 0x40, true},  {0xA0, 0x40, false}, {0xDF, 0x40, false},
      {0xE0, 0x40, true},  {0xFC, 0x40, true}, {0xFD, 0x40, false}, {0x88, 0x3F, false}, {0x88, 0x7E, true},
      {0x88, 0x7F, false}, {0x88, 0x80, true}, {0x88, 0xFC, true},  {0x88, 0xFD, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.lead) << " " << int(c.trail));
    gotoxy(1, 5);
    const char text[] = {char(c.lead), char(c.trail), 0};
    cprintf("%s", text);
    EXPECT_EQ(test_run().machine.screen.text[4][0].half, c.pair ? 1 : 0);
    EXPECT_EQ(test_run().machine.screen.text[4][1].half, c.pair ? 2 : 0);
    EXPECT_EQ(test_run().machine.text_x, c.trail == 0x7F ? 1 : 2);  // DEL alone shows nothing
  }
}

TEST_F(Screen, DosOutputShowsOnTheTextScreenWhileGraphicsAreOpen) {
  gotoxy(1, 10);
  dos_puts("Initializing");
  EXPECT_EQ(row(10), "Initializing");
  EXPECT_EQ(test_run().machine.text_x, 0);
  EXPECT_EQ(test_run().machine.text_y, 10);
}

// The font's own shapes fix where a glyph stands in its 16-row cell: the
// vertical bars of both fonts run through every row, the filled square
// keeps one blank row above and below.
TEST(Glyphs, StandExactlyInTheirCells) {
  for (uint16_t bar : {uint16_t('|'), uint16_t(0x84A0)}) {  // | and the box-drawing │
    const pc98::Glyph& g = test_run().fonts.glyph(bar);
    for (int y = 0; y < pc98::GLYPH_H; ++y) EXPECT_NE(g.rows[y], 0) << std::hex << bar << " row " << y;
  }
  const pc98::Glyph& square = test_run().fonts.glyph(0x81A1);  // ■
  EXPECT_EQ(square.rows[0], 0);
  EXPECT_EQ(square.rows[15], 0);
  for (int y = 1; y < 15; ++y) EXPECT_EQ(square.rows[y], 0x7FFE) << y;
}

// The page's glyphs, the table quelvorn_glyph_table writes for a build
// without fonts, are the font loader's: every printable single-byte code
// and every double-byte code (lead 0x81..0x9F or 0xE0..0xFC, trail
// 0x40..0xFC but 0x7F) whose glyph has a pixel, with its rows, in the
// order the page looks them up in; no blank one, nothing else.
TEST(Glyphs, ThePagesTableIsEveryGlyphOfTheFontsThatDraws) {
  const std::string bin = QUELVORN_BIN;
  const std::string tool = bin.substr(0, bin.rfind('/') + 1) + "quelvorn_glyph_table";
  const std::string d = temp_dir();
  const pid_t pid = spawn_program(tool, {d + "/table.cpp"}, {}, d + "/out", d + "/err");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(wait_exit(pid, std::chrono::seconds(60)), 0) << read_file(d + "/err");
  const std::string table = read_file(d + "/table.cpp");
  std::vector<std::pair<unsigned, std::vector<unsigned>>> entries;
  for (size_t at = table.find("{0x"); at != std::string::npos; at = table.find("{0x", at + 1)) {
    unsigned code = 0, r[pc98::GLYPH_H] = {};
    int used = 0;
    ASSERT_EQ(sscanf(table.c_str() + at, "{0x%x,{%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u}},%n", &code, &r[0],
                     &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7], &r[8], &r[9], &r[10], &r[11], &r[12], &r[13],
                     &r[14], &r[15], &used),
              17)
        << table.substr(at, 60);
    entries.push_back({code, std::vector<unsigned>(r, r + pc98::GLYPH_H)});
  }
  unsigned count = 0;
  ASSERT_NE(table.find("GLYPH_COUNT = "), std::string::npos);
  sscanf(table.c_str() + table.find("GLYPH_COUNT = "), "GLYPH_COUNT = %u", &count);
  EXPECT_EQ(count, entries.size());
  std::vector<unsigned> codes;
  for (unsigned c = 0x20; c <= 0xFF; ++c)
    if (!((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC))) codes.push_back(c);
  for (unsigned hi = 0x81; hi <= 0xFC; ++hi)
    if (hi <= 0x9F || hi >= 0xE0)
      for (unsigned lo = 0x40; lo <= 0xFC; ++lo)
        if (lo != 0x7F) codes.push_back(hi << 8 | lo);
  std::vector<std::pair<unsigned, std::vector<unsigned>>> expected;
  for (unsigned code : codes) {
    const pc98::Glyph& g = test_run().fonts.glyph(uint16_t(code));
    std::vector<unsigned> rows(g.rows, g.rows + pc98::GLYPH_H);
    if (std::any_of(rows.begin(), rows.end(), [](unsigned r) { return r != 0; })) expected.push_back({code, rows});
  }
  ASSERT_GT(expected.size(), 6000u) << "the fonts are not there";
  EXPECT_EQ(entries.size(), expected.size());
  EXPECT_TRUE(entries == expected) << "the table is not every glyph that draws, in order";
}

// The build's glyph tool reports a table it could not write, by the file's
// name and with a failing status, so that the page's build stops there: a
// folder that is not there (the open fails) and a full disk (the close).
TEST(Glyphs, ATableThatCannotBeWrittenFailsTheBuildWithItsName) {
  const std::string bin = QUELVORN_BIN;
  const std::string tool = bin.substr(0, bin.rfind('/') + 1) + "quelvorn_glyph_table";
  const struct {
    std::string target, error;
  } cases[] = {{"/nonexistent/table.cpp", "No such file or directory"}, {"/dev/full", "No space left on device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string d = temp_dir();
    const pid_t pid = spawn_program(tool, {c.target}, {}, d + "/out", d + "/err");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_exit(pid, std::chrono::seconds(60)), 1);
    EXPECT_EQ(read_file(d + "/err"), c.target + ": " + c.error + "\n");
  }
}

TEST_F(Screen, TextShowsEachGlyphAtItsCell) {
  gotoxy(30, 7);
  cprintf("Ag|\x81\xa1");
  std::vector<uint8_t> px(size_t(SCREEN_W) * SCREEN_H);
  pc98::render_indexed(test_run().machine.screen, test_run().fonts, px.data());
  const struct {
    int col;  // 0-based
    uint16_t code;
    int width;
  } cells[] = {{29, 'A', 8}, {30, 'g', 8}, {31, '|', 8}, {32, 0x81A1, 16}};
  for (const auto& c : cells) {
    const pc98::Glyph& g = test_run().fonts.glyph(c.code);
    for (int y = 0; y < pc98::GLYPH_H; ++y)
      for (int x = 0; x < c.width; ++x) {
        const bool on = g.rows[y] >> (15 - x) & 1;
        const uint8_t shown = px[size_t((6 * pc98::GLYPH_H + y) * SCREEN_W + c.col * pc98::CELL_W + x)];
        ASSERT_EQ(shown == pc98::TEXT_COLOR, on) << std::hex << c.code << std::dec << " at " << x << "," << y;
      }
  }
  // Nothing of the text spills into the rows above or below its line.
  for (int x = 0; x < SCREEN_W; ++x) {
    EXPECT_NE(px[size_t(6 * pc98::GLYPH_H - 1) * SCREEN_W + x], pc98::TEXT_COLOR) << x;
    EXPECT_NE(px[size_t(7 * pc98::GLYPH_H) * SCREEN_W + x], pc98::TEXT_COLOR) << x;
  }
}

// The shared picture re-renders only what changed, yet always equals the
// whole screen rendered anew; and each reader, taking the groups it is told
// of, ends with the same picture, however seldom it looks. The changes mix
// plane bytes (some written with the value they had), text cells of single
// and double width (halves overwritten on their own, too) and touches that
// change nothing.
TEST(Picture, FollowsTheScreenGroupByGroupForEveryReader) {
  auto s = std::make_unique<pc98::Screen>();
  pc98::Fonts fonts;
  pc98::ScreenPicture picture(fonts);
  const int often = picture.add_reader(), seldom = picture.add_reader();
  const size_t size = size_t(SCREEN_W) * SCREEN_H;
  std::vector<uint8_t> expected(size), held_often(size, 0xEE), held_seldom(size, 0xEE);
  auto take = [&](int reader, std::vector<uint8_t>& held) {
    const pc98::ScreenPicture::Changes& c = picture.changes(reader);
    for (int y = c.first; y < c.end; ++y)
      for (int g = 0; g < 80; ++g)
        if (c.rows[y].bits[g / 64] >> (g % 64) & 1)
          memcpy(&held[size_t(y) * SCREEN_W + size_t(g) * 8], picture.index() + size_t(y) * SCREEN_W + size_t(g) * 8,
                 8);
    picture.seen(reader);
  };
  const uint16_t codes[] = {' ', 'A', '|', 'g', 0x81A1, 0x84A0, 0};
  std::mt19937 rng(11);
  for (int step = 0; step < 300; ++step) {
    switch (rng() % 4) {
      case 0:
      case 1: {  // a run of plane bytes
        const int plane = int(rng() % PLANE_COUNT), at = int(rng() % PLANE_BYTES), n = 1 + int(rng() % 200);
        for (int i = at; i < std::min(PLANE_BYTES, at + n); ++i)
          s->vram[plane][i] = rng() % 3 ? uint8_t(rng()) : s->vram[plane][i];
        pc98::touch_planes(*s, plane);
        break;
      }
      case 2: {  // a few cells, a double-width character now and then
        for (int k = 0; k < 3; ++k) {
          const int r = int(rng() % TEXT_ROWS), c = int(rng() % TEXT_COLS);
          const uint16_t code = codes[rng() % std::size(codes)];
          pc98::TextCell& cell = s->text[r][c];
          if (code >= 0x100 && c + 1 < TEXT_COLS) {
            cell = {code, 1, 0};
            s->text[r][c + 1] = {0, 2, 0};
          } else {
            cell = {code, 0, 0};
          }
        }
        pc98::touch_text(*s);
        break;
      }
      default:  // a touch that changes nothing
        pc98::touch_planes(*s);
        break;
    }
    picture.update(*s);
    pc98::render_indexed(*s, fonts, expected.data());
    ASSERT_EQ(memcmp(picture.index(), expected.data(), size), 0) << "step " << step;
    take(often, held_often);
    ASSERT_TRUE(held_often == expected) << "step " << step;
    if (step % 7 == 6) {
      take(seldom, held_seldom);
      ASSERT_TRUE(held_seldom == expected) << "step " << step;
    }
  }
}

TEST(SjisTest, JisCodesOfDoubleByteCharacters) {
  EXPECT_EQ(pc98::sjis_to_jis(0x8140), 0x2121);
  EXPECT_EQ(pc98::sjis_to_jis(0x81A1), 0x2223);
  EXPECT_EQ(pc98::sjis_to_jis(0x889F), 0x3021);  // 亜
  EXPECT_EQ(pc98::sjis_to_jis(0xEAA4), 0x7426);
  EXPECT_EQ(pc98::sjis_to_utf8("\x83\x56\x83\x93\x83\x4e\x83\x8d"), "シンクロ");
  EXPECT_EQ(pc98::sjis_to_utf8("a\x81"), "a\xEF\xBF\xBD");  // cut off
}

// The console's single-byte half is ASCII, backslash and tilde included
// (JIS X 0201 would make them the yen sign and the overline), then the
// half-width kana; the double-byte signs that tables differ on are
// Microsoft's.
TEST(SjisTest, TheConsolesAsciiHalfAndTheSignsTablesDifferOn) {
  for (int b = 0x20; b <= 0x7E; ++b)
    EXPECT_EQ(pc98::sjis_to_utf8(std::string(1, char(b))), std::string(1, char(b))) << b;
  EXPECT_EQ(pc98::sjis_to_utf8("\xA1\xB1\xDF"), "｡ｱﾟ");
  EXPECT_EQ(pc98::sjis_to_utf8("\x81\x5F\x81\x60\x81\x7C\x81\x91"), "＼～－￠");
}

// --- Timer ---

std::atomic<int> fired{0};
void count_fire() { fired.fetch_add(1); }
std::atomic<int> chained{0};
void rearm() {
  chained.fetch_add(1);
  test_run().timer.arm(1, rearm);
}

TEST(Timer, OneShotAfterItsCountThenReplaceAndCancel) {
  pc98::IntervalTimer t;
  fired = 0;
  EXPECT_EQ(t.arm(3, count_fire), nullptr);
  EXPECT_FALSE(t.tick());
  EXPECT_FALSE(t.tick());
  EXPECT_TRUE(t.tick());
  EXPECT_EQ(fired.load(), 1);
  EXPECT_FALSE(t.tick());  // one shot
  EXPECT_EQ(fired.load(), 1);

  t.arm(2, count_fire);
  EXPECT_EQ(t.arm(5, nullptr), count_fire);  // replaced: the old handler comes back
  for (int i = 0; i < 10; ++i) t.tick();
  EXPECT_EQ(fired.load(), 1);
  EXPECT_FALSE(t.pending());
}

// The real clock on a time of the test's own: a front-end whose sleeps and
// whose passes' work move the time it tells, so that what is tested is the
// core's pacing, however busy the machine that runs the test.
class OnTestTime : public pc98::Frontend {
 public:
  bool real_time() const override { return true; }
  bool open(pc98::DisplayHost&, std::string*) override { return true; }
  pc98::Input pump(pc98::Moment) override { return {}; }
  void sleep_until(pc98::Clock::time_point deadline) override {
    ++sleeps;
    t = std::max(t, deadline);
  }
  pc98::Clock::time_point now() const override { return t; }
  void present(const pc98::ScreenFrame&) override {}
  void close(bool) override {}
  pc98::Clock::time_point start = pc98::Clock::time_point{} + std::chrono::hours(1), t = start;
  int sleeps = 0;
};

// Passes whose work takes a while must not delay the ticks after them: each
// tick is due at start + k * 10 ms, however late the look before it came;
// and once stopped, no handler runs again.
TEST(Timer, RealClockKeepsAbsoluteDeadlinesAndStopsForGood) {
  using namespace std::chrono;
  prepare_in_process();
  auto owned = std::make_unique<OnTestTime>();
  OnTestTime& fe = *owned;
  test_run().set_frontend(std::move(owned));
  chained = 0;
  test_run().timer.arm(1, rearm);
  for (int pass = 0; test_run().now() < 60; ++pass) {
    if (pass < 30) fe.t += milliseconds(6);  // the pass's own work
    test_run().wait(pc98::Until::CHANGE);
  }
  // Every tick ran the handler, which re-armed itself.
  EXPECT_EQ(chained.load(), 60);
  // 60 ticks on their deadlines take 600 ms from the first wait, which came
  // after the first pass's 6 ms; a clock that counted 10 ms from each look
  // would take 780 ms.
  EXPECT_EQ(fe.t - fe.start, milliseconds(6 + 600));
  // Stop the chain as the program does: a null-handler request, then the
  // tick it waits for; nothing runs after.
  pc98timer(1, nullptr);
  const int after = chained.load();
  for (int i = 0; i < 4; ++i) test_run().wait(pc98::Until::CHANGE);
  EXPECT_EQ(chained.load(), after);
  test_run().set_frontend(pc98::make_headless({}));
}

// A front-end that says when it shows its next frame: the core sleeps from
// frame to frame, then gives each tick that came due its own pass.
class FramePacer final : public OnTestTime {
 public:
  // The tick given, and the ticks due by the time then.
  pc98::Input pump(pc98::Moment at) override {
    pumped.push_back({at.tick, int64_t((t - start) / std::chrono::milliseconds(TICK_MS))});
    return {};
  }
  pc98::Clock::time_point next_frame() const override { return frame; }
  pc98::Clock::time_point frame = start;
  std::vector<std::pair<int64_t, int64_t>> pumped;
};

// Every tick has its pass, in order, though the core wakes only for frames
// (and often enough for that when frames are far apart); input is taken
// once the ticks due have had theirs; a stall of the whole process is
// passed over at once, not replayed.
TEST(Timer, BetweenFramesEachTickStillHasItsPass) {
  using namespace std::chrono;
  prepare_in_process();
  auto owned = std::make_unique<FramePacer>();
  FramePacer& fe = *owned;
  test_run().set_frontend(std::move(owned));
  chained = 0;
  test_run().timer.arm(1, rearm);
  test_run().wait(pc98::Until::CHANGE);  // the clock starts
  std::vector<int64_t> passes;
  while (test_run().now() < 40) {
    if (fe.t >= fe.frame) fe.frame += milliseconds(30);
    test_run().wait(pc98::Until::CHANGE);
    passes.push_back(test_run().now());
  }
  // About one wake-up a frame (30 ms, three ticks), not one a tick, yet on
  // time: the 40th tick passes when it is due.
  EXPECT_LE(fe.sleeps, 15);
  EXPECT_LE(fe.t - fe.start, milliseconds(400 + 30));
  // Frames a second apart: the core still wakes before ticks would be lost.
  fe.frame = fe.t + seconds(1);
  while (test_run().now() < 60) {
    test_run().wait(pc98::Until::CHANGE);
    passes.push_back(test_run().now());
  }
  // One pass a tick, each tick once: 1, 2, 3 ... 60.
  for (size_t i = 1; i < passes.size(); ++i) ASSERT_EQ(passes[i], passes[i - 1] + 1) << "pass " << i;
  EXPECT_EQ(chained.load(), 60);
  // Input only once caught up: never while ticks due wait for their passes.
  for (const auto& [now, due] : fe.pumped) EXPECT_EQ(now, due) << "input taken at tick " << now;

  // A stall of 300 ms: the ticks in it are passed over but for the last few.
  fe.t += milliseconds(300);
  const int64_t before = test_run().now();
  test_run().wait(pc98::Until::CHANGE);
  EXPECT_GE(test_run().now() - before, 30 - 9);
  EXPECT_LT(fe.t, fe.frame);                         // not a wait for the far frame
  EXPECT_EQ(chained.load(), int(test_run().now()));  // the handler ran at every tick all the same
  pc98timer(1, nullptr);
  test_run().wait(pc98::Until::CHANGE);
  test_run().set_frontend(pc98::make_headless({}));
}

// A stall of the whole process (stopped, or a suspended machine) that ends
// just before the tick limit: the ticks in it are passed over, and the
// limit's last tick still has its pass before the run stops at the limit
// (status 3). A stall past the limit stops it at once, with no pass at or
// after the limit.
TEST(Timer, AStallNearTheTickLimitStopsTheRunAtTheLimit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr int64_t kLimit = 40;
  const struct {
    int64_t stall_to;    // the tick due once the stall is over
    const char* passes;  // the last passes the run gives, then its end
  } cases[] = {{kLimit - 1, "pass 39\n"}, {kLimit, "pass 10\n"}, {kLimit + 50, "pass 10\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stall_to);
    EXPECT_EXIT(
        {
          using namespace std::chrono;
          prepare_in_process();
          auto owned = std::make_unique<OnTestTime>();
          OnTestTime& fe = *owned;
          test_run().set_frontend(std::move(owned));
          test_run().set_max_ticks(kLimit);
          test_run().timer.arm(1, rearm);
          while (test_run().now() < 10) test_run().wait(pc98::Until::CHANGE);
          fprintf(stderr, "pass %lld\n", (long long)test_run().now());
          fe.t = fe.start + milliseconds(TICK_MS) * c.stall_to;
          for (;;) {
            test_run().wait(pc98::Until::CHANGE);
            fprintf(stderr, "pass %lld\n", (long long)test_run().now());
          }
        },
        ::testing::ExitedWithCode(3), std::string(c.passes) + "quelvorn: stopped at the tick limit \\(40 ticks");
  }
}

// Input that comes between two ticks in a live run: each time the front-end
// has some, the core takes it and the program gets a pass of its own before
// the next tick. The moments the core gave it, written as a script, make the
// same passes on the virtual clock.
class LiveInput final : public OnTestTime {
 public:
  struct Timed {
    std::chrono::microseconds at;  // after the clock's start
    pc98::InputEvent input;
  };
  std::vector<Timed> coming;
  std::vector<pc98::ScriptEvent> taken;

  pc98::Input pump(pc98::Moment at) override {
    pc98::Input in;
    for (; next_ < coming.size() && t - clock_start() >= coming[next_].at; ++next_) {
      in.events.push_back(coming[next_].input);
      taken.push_back({at, coming[next_].input});
    }
    return in;
  }
  // Input wakes a sleep early, as the window's does.
  void sleep_until(pc98::Clock::time_point deadline) override {
    ++sleeps;
    if (next_ < coming.size()) deadline = std::min(deadline, clock_start() + coming[next_].at);
    t = std::max(t, deadline);
  }
  pc98::Clock::time_point clock_start() const { return start; }

 private:
  size_t next_ = 0;
};

// Each pass as the program sees it: the tick, the keys waiting, SHIFT.
std::vector<std::string> passes_until(int64_t tick) {
  std::vector<std::string> seen;
  while (test_run().now() < tick) {
    test_run().wait(pc98::Until::CHANGE);
    seen.push_back(std::to_string(test_run().now()) + " keys " +
                   std::to_string(pc98::keys_waiting(test_run().machine.keyboard)) +
                   (pc98::shift_down(test_run().machine.keyboard) ? " down" : " up"));
  }
  return seen;
}

TEST(Timer, InputBetweenTicksHasItsOwnPassLiveAndScripted) {
  using namespace std::chrono;
  using pc98::InputEvent;
  auto owned = std::make_unique<LiveInput>();
  LiveInput& fe = *owned;
  fe.coming = {
      {microseconds(0), {InputEvent::KEY, 'y'}},        // before the program's first wait
      {microseconds(3000), {InputEvent::KEY, 'z'}},     // after it, before tick 1
      {microseconds(15500), {InputEvent::SHIFT_DOWN}},  // between ticks 1 and 2
      {microseconds(17000), {InputEvent::KEY, 'a'}},    // again before tick 2
      {microseconds(30000), {InputEvent::SHIFT_UP}},    // as tick 3 comes: its own pass sees it
      {microseconds(41000), {InputEvent::SHIFT_UP}},    // no change: no pass
      {microseconds(42000), {InputEvent::SHIFT_DOWN}},  // the second input after tick 4
      {microseconds(42000), {InputEvent::KEY, 'b'}},    // with it, in the same pass
  };
  fresh_run(std::move(owned));
  const std::vector<std::string> live = passes_until(6);
  const std::vector<pc98::ScriptEvent> script = fe.taken;
  const std::vector<std::string> expected = {
      "0 keys 1 up", "0 keys 2 up", "1 keys 2 up",   "1 keys 2 down", "1 keys 3 down", "2 keys 3 down",
      "3 keys 3 up", "4 keys 3 up", "4 keys 4 down", "5 keys 4 down", "6 keys 4 down",
  };
  EXPECT_EQ(live, expected);
  ASSERT_EQ(script.size(), fe.coming.size());
  const pc98::Moment moments[] = {{0, 1}, {0, 2}, {1, 1}, {1, 2}, {3, 0}, {4, 1}, {4, 2}, {4, 2}};
  for (size_t i = 0; i < script.size(); ++i) EXPECT_EQ(script[i].at, moments[i]) << "input " << i;

  fresh_run(pc98::make_headless(script));
  EXPECT_EQ(passes_until(6), live);
  test_run().set_frontend(pc98::make_headless({}));
}

}  // namespace
