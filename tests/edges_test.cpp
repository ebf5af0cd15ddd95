// The accepting edge of every range: each machine option of the one table
// taken at the edges of what its refusals say it takes (the numbers, the
// file types), on the real binary, and the defaults --help and the man page
// give, read back from a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/boot/options.h"
#include "tests/support.h"

namespace {

constexpr const char* kInt64Max = "9223372036854775807";
constexpr const char* kInt64MaxPlus1 = "9223372036854775808";

// The file a value names, whatever comes before it ("WHEN:FILE").
std::string named_file(const std::string& value) { return value.substr(value.rfind(':') + 1); }

std::string extension(const std::string& file) {
  const size_t dot = file.rfind('.');
  return dot == std::string::npos ? "" : file.substr(dot);
}

// What a file of each type begins with, as the tools that open it check.
bool has_magic(const std::string& file) {
  const std::string head = read_file(file).substr(0, 16);
  const std::string ext = extension(file);
  if (ext == ".png") return head.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
  if (ext == ".gif") return head.rfind("GIF89a", 0) == 0;
  if (ext == ".webp") return head.rfind("RIFF", 0) == 0 && head.substr(8, 4) == "WEBP";
  if (ext == ".pbm") return head.rfind("P4", 0) == 0;
  if (ext == ".svg") return read_file(file).find("<svg") != std::string::npos;
  if (ext == ".csv") return head.rfind("tick,", 0) == 0;
  if (ext == ".txt") return read_file(file).size() > 0;
  return false;
}

struct OptionEdges {
  // Values taken: the run's arguments around it, the status it ends with,
  // and the sign that the value took effect.
  struct Taken {
    std::string value;
    std::vector<std::string> around;  // before the option; "-on --headless" when empty
    int status = 0;
    std::function<bool(const std::string& dir, const RunResult&)> effect;
  };
  std::vector<Taken> taken;
  std::vector<std::string> refused;  // just past each edge
};

// "{dir}" in a value or an argument is the run's own folder.
std::string in_dir(std::string s, const std::string& dir) {
  for (size_t at; (at = s.find("{dir}")) != std::string::npos;) s.replace(at, 5, dir);
  return s;
}

bool made(const std::string& dir, const std::string& value) { return has_magic(in_dir(named_file(value), dir)); }

// The numbers a value gives: itself, the WHEN of "WHEN:FILE", or the times
// of a script; none past int64_t.
std::vector<int64_t> numbers_in(const std::string& value) {
  std::vector<int64_t> out;
  std::smatch m;
  const auto add = [&](const std::string& n) {
    if (n != kInt64MaxPlus1) out.push_back(std::stoll(n));
  };
  if (std::regex_match(value, m, std::regex(R"((-?\d+)(:.*)?)"))) {
    add(m[1]);
  } else if (access(value.c_str(), R_OK) == 0) {
    // A script's times: the tick, or the N of TICK+N.
    const std::string text = read_file(value);
    const std::regex time(R"((?:^|\n)(?:\d+\+)?(-?\d+) )");
    for (std::sregex_iterator i(text.begin(), text.end(), time), end; i != end; ++i) add((*i)[1]);
  }
  return out;
}

std::map<std::string, OptionEdges> edges() {
  std::map<std::string, OptionEdges> e;
  const auto file_made = [](std::string value) {
    return OptionEdges::Taken{value, {}, 0, [value](const std::string& d, const RunResult&) { return made(d, value); }};
  };
  // -on ends at tick 401: 400 is the last tick whose screen is captured.
  e["--capture"] = {
      {file_made("0:{dir}/a.png"),
       file_made("400:{dir}/a.png"),
       file_made("end:{dir}/a.png"),
       file_made("5:{dir}/a.pbm"),
       file_made("5:{dir}/a.txt"),
       {std::string(kInt64Max) + ":{dir}/a.png",
        {},
        4,
        [](const std::string&, const RunResult& r) { return r.err.find("not taken") != std::string::npos; }}},
      {"-1:{dir}/a.png", std::string(kInt64MaxPlus1) + ":{dir}/a.png", "5:{dir}/a.bmp"}};
  e["--record"] = {{file_made("{dir}/a.gif"), file_made("{dir}/a.webp")}, {"{dir}/a.png"}};
  e["--log"] = {{file_made("{dir}/a.csv")}, {"{dir}/a.cs"}};
  e["--plot"] = {{file_made("{dir}/a.png"), file_made("{dir}/a.svg")}, {"{dir}/a.jpg"}};
  e["--max-ticks"] = {{{"1",
                        {"-on", "--headless", "--capture", "0:{dir}/t0.txt", "--capture", "1:{dir}/t1.txt"},
                        3,  // the tick limit, the capture at tick 1 never taken
                        [](const std::string& d, const RunResult& r) {
                          return made(d, "{dir}/t0.txt") && r.err.find("tick limit (1 tick") != std::string::npos;
                        }},
                       {kInt64Max, {}, 0, [](const std::string&, const RunResult& r) { return r.err.empty(); }}},
                      {"0", kInt64MaxPlus1}};
  e["--scale"] = {{{"1", {}, 0, nullptr}, {"16", {}, 0, nullptr}}, {"0", "17"}};
  // A script's times: 0 and the largest count; the key that cannot come
  // before the tick limit leaves the last wait to it.
  e["--input"] = {
      {{"{dir}/edges.txt",
        {"-on", "-wait", "--headless"},
        3,
        [](const std::string&, const RunResult& r) { return r.err.find("tick limit") != std::string::npos; }}},
      {"{dir}/minus.txt", "{dir}/past.txt", "{dir}/none.txt", "{dir}/more.txt"}};
  return e;
}

// The ranges and the file types a refusal names.
struct Said {
  std::set<std::pair<int64_t, int64_t>> ranges;  // from, to (INT64_MAX: no end)
  std::set<std::string> types;
};

Said what_it_says(const std::string& message, const std::string& refused_file) {
  Said s;
  static const std::regex range(R"(from (\d+) to (\d+)|(\d+) or more)");
  for (std::sregex_iterator i(message.begin(), message.end(), range), end; i != end; ++i)
    s.ranges.insert((*i)[1].matched ? std::pair<int64_t, int64_t>{std::stoll((*i)[1]), std::stoll((*i)[2])}
                                    : std::pair<int64_t, int64_t>{std::stoll((*i)[3]), INT64_MAX});
  const std::string text = message.substr(message.find(": ") + 2);
  static const std::regex type(R"((?:^|[\s(,])(\.[a-z]+)\b)");
  for (std::sregex_iterator i(text.begin(), text.end(), type), end; i != end; ++i)
    if ((*i)[1] != extension(refused_file)) s.types.insert((*i)[1]);
  return s;
}

// Every machine option that takes a value has its edges here; each value
// just past an edge is refused with a reason that names the range or the
// types, and every value at the edges of that range and every type named is
// taken and takes effect. The man page gives a range in the same words.
TEST(Edges, EveryOptionTakesTheValuesAtTheEdgesOfWhatItSaysItTakes) {
  const auto all = edges();
  const std::string man = read_file(QUELVORN_SOURCE_DIR "/quelvorn.1");
  for (size_t i = 0; i < pc98::MACHINE_OPTION_COUNT; ++i) {
    const pc98::MachineOption& o = pc98::MACHINE_OPTIONS[i];
    if (!o.value) continue;
    SCOPED_TRACE(o.name);
    ASSERT_TRUE(all.count(o.name)) << o.name << " takes a value: its edges belong in this test";
    const OptionEdges& e = all.at(o.name);
    const std::string d = temp_dir();
    write_file(d + "/edges.txt", std::string("0 key\n5+1 shift down\n5+1000000 shift up\n") + kInt64Max + " key\n");
    write_file(d + "/minus.txt", "-1 key\n");
    write_file(d + "/past.txt", std::string(kInt64MaxPlus1) + " key\n");
    write_file(d + "/none.txt", "5+0 key\n");
    write_file(d + "/more.txt", "5+1000001 key\n");
    std::set<std::string> types_taken;
    std::set<int64_t> numbers_taken, numbers_refused;
    for (const auto& t : e.taken) {
      const std::string value = in_dir(t.value, d);
      SCOPED_TRACE(value);
      std::vector<std::string> args = t.around.empty() ? std::vector<std::string>{"-on", "--headless"} : t.around;
      for (auto& a : args) a = in_dir(a, d);
      args.insert(args.end(), {o.name, value});
      const RunResult r = run_quelvorn(args);
      EXPECT_EQ(r.status, t.status) << r.err;
      if (t.effect) {
        EXPECT_TRUE(t.effect(d, r)) << r.err;
      }
      types_taken.insert(extension(named_file(value)));
      for (int64_t n : numbers_in(value)) numbers_taken.insert(n);
    }
    Said said;
    for (const auto& bad : e.refused) {
      const std::string value = in_dir(bad, d);
      SCOPED_TRACE(value);
      std::vector<std::string> args = {"-on", "--headless", o.name, value};
      const RunResult r = run_quelvorn(args);
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(r.out, "") << "graphics opened";
      EXPECT_EQ(r.err.rfind("quelvorn: ", 0), 0u) << "no reason given: " << r.err;
      const Said s = what_it_says(r.err.substr(0, r.err.find('\n')), named_file(value));
      said.ranges.insert(s.ranges.begin(), s.ranges.end());
      said.types.insert(s.types.begin(), s.types.end());
      for (int64_t n : numbers_in(value)) numbers_refused.insert(n);
    }
    for (const auto& [lo, hi] : said.ranges) {
      EXPECT_TRUE(numbers_taken.count(lo)) << "the smallest value said, " << lo << ", is not tried";
      EXPECT_TRUE(numbers_refused.count(lo - 1)) << "the value below " << lo << " is not tried";
      if (hi != INT64_MAX) {
        EXPECT_TRUE(numbers_taken.count(hi)) << "the largest value said, " << hi << ", is not tried";
        EXPECT_TRUE(numbers_refused.count(hi + 1)) << "the value above " << hi << " is not tried";
        const std::string words = "from " + std::to_string(lo) + " to " + std::to_string(hi);
        const std::string entry = man.substr(man.find(std::string("\\-\\-") + (o.name + 2)), 1200);
        EXPECT_NE(entry.find(words), std::string::npos) << "the man page does not say " << words;
      }
    }
    for (const auto& type : said.types)
      EXPECT_TRUE(types_taken.count(type)) << "the type " << type << " it names is not tried";
  }
}

// A name as long as the folder takes makes a temporary name cut to fit (a
// dot, the name, six characters), where the system cannot make a file
// without a name (no /proc): wherever the cut falls in a character of two,
// three or four bytes, the temporary name keeps whole characters only, and
// the run writes its file and leaves nothing else.
TEST(Edges, ANameCutForItsTemporaryNameAtAnyByteOfACharacter) {
  if (geteuid() != 0) GTEST_SKIP() << "a mount namespace without /proc needs root";
  const auto without_proc = [](const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> all = {
        "-m", "--propagation", "private", "sh", "-c", "umount -l /proc && exec \"$0\" \"$@\"", QUELVORN_BIN};
    all.insert(all.end(), args.begin(), args.end());
    return spawn_program("unshare", all, {}, dir + "/log", dir + "/log");
  };
  {
    const std::string d = temp_dir();
    if (wait_exit(without_proc(d, {"--help"}), std::chrono::seconds(10)) != 0)
      GTEST_SKIP() << "the program cannot run without /proc here: " << read_file(d + "/log");
  }
  const long longest = pathconf(temp_dir().c_str(), _PC_NAME_MAX);
  ASSERT_GT(longest, 16);
  const size_t room = size_t(longest) - 8;  // the dot and ".XXXXXX" of the temporary name
  for (const std::string ch : {"\xC3\xA9", "\xE3\x81\x82", "\xF0\x9F\x98\x80"}) {
    for (size_t k = 0; k < ch.size(); ++k) {
      SCOPED_TRACE(testing::Message() << ch.size() << "-byte character, byte " << k << " at the cut");
      const std::string d = temp_dir();
      const std::string base = std::string(room - k, 'a') + ch;
      const std::string name = base + std::string(size_t(longest) - base.size() - 4, 'b') + ".gif";
      ASSERT_EQ(name.size(), size_t(longest));
      // A SHIFT test that would go on for minutes: its recording's
      // temporary file is there while it runs.
      write_file(d + "/in.txt", "99999999 key\n");
      const pid_t running = without_proc(
          d, {"-sync", "--headless", "--input", d + "/in.txt", "--max-ticks", "100000000", "--record", d + "/" + name});
      ASSERT_GT(running, 0);
      std::vector<std::string> temp;
      EXPECT_TRUE(wait_until([&] { return !(temp = names_in(d, ".")).empty(); }, std::chrono::seconds(10)));
      kill(running, SIGTERM);
      EXPECT_EQ(wait_exit(running, std::chrono::seconds(10)), 143) << read_file(d + "/log");
      ASSERT_EQ(temp.size(), 1u);
      const std::string kept = temp[0].substr(1, temp[0].size() - 8);
      EXPECT_EQ(kept, name.substr(0, room - k)) << "the temporary name keeps a part of a character";
      EXPECT_EQ(temp[0].substr(temp[0].size() - 7, 1), ".");
      // Run to its end (a short run), the file is made under its own name.
      const pid_t pid = without_proc(d, {"-on", "--headless", "--max-ticks", "20", "--record", d + "/" + name});
      EXPECT_EQ(wait_exit(pid, std::chrono::seconds(20)), 3) << read_file(d + "/log");
      EXPECT_TRUE(has_magic(d + "/" + name));
      const std::vector<std::string> left = names_in(d);
      EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), (std::set<std::string>{"in.txt", "log", name}));
    }
  }
}

// The headless tick limit that --help and the man page give is the one a
// run stops at: its last tick is the one before, the capture at it is
// never taken.
TEST(Edges, TheHeadlessTickLimitIsTheDefaultTheHelpGives) {
  const RunResult help = run_quelvorn({"--help"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(help.out, m, std::regex(R"(--max-ticks N .*\(headless default (\d+)\))"))) << help.out;
  const std::string limit = m[1];
  const std::string man = read_file(QUELVORN_SOURCE_DIR "/quelvorn.1");
  EXPECT_NE(man.find("(headless default: " + limit + ","), std::string::npos) << "the man page gives another default";
  const int64_t n = std::stoll(limit);
  const std::string d = temp_dir();
  write_file(d + "/in.txt", std::to_string(n * 2) + " key\n");
  const RunResult r = run_quelvorn({"-sync", "--headless", "--input", d + "/in.txt", "--log", d + "/run.csv",
                                    "--capture", std::to_string(n - 1) + ":" + d + "/last.txt", "--capture",
                                    std::to_string(n) + ":" + d + "/past.txt"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("tick limit (" + limit + " ticks"), std::string::npos) << r.err;
  EXPECT_TRUE(has_magic(d + "/last.txt"));
  EXPECT_NE(r.err.find("capture at tick " + limit + " not taken"), std::string::npos) << r.err;
  const std::string log = read_file(d + "/run.csv");
  const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  EXPECT_EQ(last.substr(0, last.find(',')), std::to_string(n - 1)) << "the log's last row";
}

}  // namespace
