// The machine options: one table, and what --help, the man page and the
// README say of them.
#include "platform/boot/options.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support.h"

namespace {

// The "--name" words of `text` that `line` picks out, "\-" read as "-".
std::set<std::string> option_names(const std::string& text, const std::regex& line) {
  std::set<std::string> names;
  std::istringstream lines(text);
  // Digits and capitals end a word here, so an option named with either would be cut short.
  static const std::regex word(R"(--[a-z][a-z-]*)");
  for (std::string l; std::getline(lines, l);) {
    // This comes before the line test, so a man page entry written "\-\-name" can be matched by a
    // pattern with plain dashes.
    l = std::regex_replace(l, std::regex(R"(\\-)"), "-");
    if (!std::regex_search(l, line)) continue;
    for (std::sregex_iterator m(l.begin(), l.end(), word), end; m != end; ++m) names.insert(m->str());
  }
  return names;
}

// The search for `to` starts past `from`, so a heading cannot end its own section. Without a later
// `to` the count is huge and substr stops at the end of the text; without `from` the result is
// empty.
std::string section(const std::string& text, const std::string& from, const std::string& to) {
  const size_t a = text.find(from);
  if (a == std::string::npos) return "";
  return text.substr(a, text.find(to, a + from.size()) - a);
}

TEST(Options, EveryMachineOptionIsInHelpTheManPageAndTheReadme) {
  RunResult r = run_quelvorn({"--help"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, pc98::machine_help());
  std::set<std::string> table;
  for (size_t i = 0; i < pc98::MACHINE_OPTION_COUNT; ++i) {
    const pc98::MachineOption& o = pc98::MACHINE_OPTIONS[i];
    table.insert(o.name);
    // The two closing spaces keep a name from matching as the mere start of a longer one.
    const std::string head = std::string("\n  ") + o.name + (o.value ? std::string(" ") + o.value : "") + "  ";
    EXPECT_NE(r.out.find(head), std::string::npos) << o.name << " is not listed in --help as" << head;
  }
  // The man page's MACHINE OPTIONS entries (".B \-\-name", ".BI \-\-name ...").
  const std::string man = section(read_file(QUELVORN_SOURCE_DIR "/quelvorn.1"), ".SH MACHINE OPTIONS", "\n.SH ");
  // Comparing whole sets fails on an undocumented option and on a documented one the table lacks.
  EXPECT_EQ(option_names(man, std::regex(R"(^\.BI? --)")), table) << "the man page's MACHINE OPTIONS";
  // The README's table of machine options; --help is named in its text.
  const std::string readme = read_file(QUELVORN_SOURCE_DIR "/README.md");
  std::set<std::string> listed = option_names(section(readme, "Machine options", "\n\n"), std::regex("--help"));
  // This looks through the whole README, so a row starting this way in any table counts.
  listed.merge(option_names(readme, std::regex(R"(^\| `--)")));
  EXPECT_EQ(listed, table) << "the README's machine options";
}

TEST(Options, MachineOptionsLeaveTheProgramsOwn) {
  pc98::MachineSettings s;
  std::vector<std::string> words = {"quelvorn", "-on", "--headless", "-wait", "--max-ticks", "7"};
  std::vector<char*> argv;
  // argv points into the strings of `words`, which must stay unchanged in number while it is used.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  int argc = int(words.size());
  std::string why;
  ASSERT_TRUE(pc98::parse_machine_options(&argc, argv.data(), &s, &why)) << why;
  // Of six words, "--headless", "--max-ticks" and its "7" are taken out, which leaves three.
  ASSERT_EQ(argc, 3);
  EXPECT_STREQ(argv[1], "-on");
  EXPECT_STREQ(argv[2], "-wait");
  EXPECT_EQ(argv[3], nullptr);
  EXPECT_TRUE(s.headless);
  EXPECT_EQ(s.max_ticks, 7);
}

}  // namespace
