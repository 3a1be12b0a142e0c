// Runs that do not end normally, as a user or a batch system makes them:
// stop signals, a second run on the same OUTPUT, a run killed over an
// earlier file, a file-size limit and an OUTPUT that cannot be made.  Each
// must leave a readable file or the earlier one, and say what it holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/checksum.hpp"
#include "results/run_estimates.hpp"
#include "driver_support.hpp"
#include "results/run_summary.hpp"

namespace fs = std::filesystem;

namespace {

using lodex::test::k_rock;
using lodex::test::slurp;

// Exit status as a shell reports it: the code, or 128 + the killing signal.
int shell_status(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

bool wait_until(const std::function<bool()>& ready, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ready();
}

// One lodex_cosmic process in a folder, its output in <tag>.out / <tag>.err.
class Child {
 public:
  Child(const fs::path& dir, std::string tag, rlim_t file_limit = RLIM_INFINITY)
      : dir_(dir), tag_(std::move(tag)) {
    // Output of an earlier process with this tag must not be taken for ours.
    fs::remove(dir / (tag_ + ".out"));
    fs::remove(dir / (tag_ + ".err"));
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(120);
      const int out = ::open((tag_ + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open((tag_ + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      if (file_limit != RLIM_INFINITY) {
        rlimit limit{file_limit, file_limit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      ::signal(SIGXFSZ, SIG_DFL);
      ::execl(LODEX_COSMIC_EXE, LODEX_COSMIC_EXE, static_cast<char*>(nullptr));
      ::_exit(121);
    }
  }
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
  }
  pid_t pid() const { return pid_; }
  void signal(int s) const { ::kill(pid_, s); }
  int wait() const {
    if (status_ < 0) {
      int raw = 0;
      ::waitpid(pid_, &raw, 0);
      status_ = shell_status(raw);
    }
    return status_;
  }
  std::string out() const { return slurp(dir_ / (tag_ + ".out")); }
  std::string err() const { return slurp(dir_ / (tag_ + ".err")); }
  // Waits for the progress line of event n (printed and flushed as it starts).
  bool reached(int n) const {
    const std::string line = " PROCESSED  " + std::to_string(n) + " EVENTS.";
    return wait_until([&] { return out().find(line) != std::string::npos; },
                      std::chrono::seconds(120));
  }

 private:
  fs::path dir_;
  std::string tag_;
  pid_t pid_ = -1;
  mutable int status_ = -1;
};

class InterruptedRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tables_ = fs::temp_directory_path() / ("lodex_interrupt_tables_" + std::to_string(::getpid()));
    const lodex::test::Result r = lodex::test::make_tables(tables_);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  static void TearDownTestSuite() { fs::remove_all(tables_); }

  void SetUp() override { dir_ = lodex::test::test_folder("lodex_interrupt_", tables_); }
  void TearDown() override { fs::remove_all(dir_); }

  void command_file(const std::string& lines) { std::ofstream(dir_ / "lodex.cmd") << k_rock << lines; }

  // A whole run to its end.
  Child finished(const std::string& lines, const std::string& tag) {
    command_file(lines);
    Child r(dir_, tag);
    r.wait();
    return r;
  }

  // The ntuple's rows as CSV lines without the header; fails the test when
  // the reader rejects the file.
  std::vector<std::string> rows(const std::string& file) {
    const std::string cmd = "cd '" + dir_.string() + "' && '" + LODEX_NTUPLE_EXE + "' '" + file +
                            "' --csv > rows.csv 2> rows.err";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(dir_ / "rows.err");
    std::vector<std::string> v;
    std::istringstream in(slurp(dir_ / "rows.csv"));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) v.push_back(line);
    return v;
  }

  // Names in the folder besides the tables, the command file and run output.
  std::vector<std::string> produced() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n.rfind("lodex", 0) == 0 || n.find(".out") != std::string::npos ||
          n.find(".err") != std::string::npos || n.rfind("rows.", 0) == 0) {
        continue;
      }
      names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static fs::path tables_;
  fs::path dir_;
};
fs::path InterruptedRun::tables_;

double value_after(const std::string& out, const std::string& label) {
  const auto p = out.find(label);
  if (p == std::string::npos) return -1.0;
  return std::strtod(out.c_str() + p + label.size(), nullptr);
}

// The first number after `label` in `text`, -1 if absent.
long number_after(const std::string& text, const std::string& label) {
  const auto p = text.find(label);
  if (p == std::string::npos) return -1;
  return std::strtol(text.c_str() + p + label.size(), nullptr, 10);
}

constexpr const char* k_long = "DEPTH 40\nEVENTS 5000000\nISEED 11\nOUTPUT 's.hbook'\n";

TEST_F(InterruptedRun, StopSignalClosesTheFileWithTheRowsStoredAndQuotesTheEventsProcessed) {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGXCPU}) {
    SCOPED_TRACE(sig);
    // An earlier file of the name is replaced by the interrupted run's one.
    std::ofstream(dir_ / "s.hbook") << "earlier";
    command_file(k_long);
    Child run(dir_, "run");
    ASSERT_TRUE(run.reached(2000)) << run.out() << run.err();
    run.signal(sig);
    ASSERT_EQ(run.wait(), 128 + sig) << run.err();

    const std::string err = run.err();
    const long processed = number_after(err, " after ");
    const long stored = number_after(err, "' holds the ");
    EXPECT_NE(err.find(" of 5000000 events; the estimates are normalised to the " +
                       std::to_string(processed) + " events processed"),
              std::string::npos)
        << err;
    ASSERT_GE(processed, 2000) << err;
    ASSERT_LT(processed, 5000000) << err;
    const auto interrupted = rows("s.hbook");
    ASSERT_EQ(static_cast<long>(interrupted.size()), stored) << err;
    EXPECT_EQ(produced(), (std::vector<std::string>{"s.hbook", "s.hbook.json"}));
    // The run summary beside it says how the run ended.
    const std::string summary = slurp(dir_ / "s.hbook.json");
    EXPECT_NE(summary.find("\"status\": \"interrupted\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"processed\": " + std::to_string(processed)), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"rows\": " + std::to_string(stored)), std::string::npos) << summary;

    // The same seed run for exactly the events processed stores the same
    // rows and prints the same estimates.
    fs::rename(dir_ / "s.hbook", dir_ / "interrupted.hbook");
    const Child whole = finished("DEPTH 40\nISEED 11\nOUTPUT 's.hbook'\nEVENTS " +
                                   std::to_string(processed) + "\n",
                               "whole");
    ASSERT_EQ(whole.wait(), 0) << whole.err();
    EXPECT_EQ(rows("s.hbook"), interrupted);
    for (const char* label : {"Estimated FLUX (g/cm-sq/s):", "Estimated mean energy:"}) {
      const double a = value_after(run.out(), label);
      const double b = value_after(whole.out(), label);
      EXPECT_GT(a, 0.0) << label;
      EXPECT_NEAR(a, b, 1e-7 * b) << label;
    }
    fs::remove(dir_ / "interrupted.hbook");
    fs::remove(dir_ / "s.hbook");
  }
}

TEST_F(InterruptedRun, SecondRunOnTheSameOutputIsRefusedAtStartAndTheFirstStaysWhole) {
  command_file(k_long);
  Child first(dir_, "first");
  ASSERT_TRUE(first.reached(1000)) << first.err();

  Child second(dir_, "second");
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.err().find("'s.hbook' is being written by another run (process " +
                              std::to_string(first.pid()) + ")"),
            std::string::npos)
      << second.err();
  EXPECT_NE(second.err().find("the run stopped before the first event"), std::string::npos);
  EXPECT_EQ(second.out().find("COSMIC FLUX"), std::string::npos) << second.out();

  first.signal(SIGTERM);
  ASSERT_EQ(first.wait(), 128 + SIGTERM) << first.err();
  const long stored = number_after(first.err(), "' holds the ");
  EXPECT_EQ(static_cast<long>(rows("s.hbook").size()), stored);
  // The lock went with the first run: the next one runs.
  EXPECT_EQ(finished("DEPTH 40\nEVENTS 20\nOUTPUT 's.hbook'\n", "third").wait(), 0);
  EXPECT_EQ(produced(), (std::vector<std::string>{"s.hbook", "s.hbook.json"}));
}

TEST_F(InterruptedRun, RerunKilledOverAGoodFileLeavesItIntact) {
  const Child good = finished("DEPTH 40\nEVENTS 300\nISEED 3\nOUTPUT 's.hbook'\n", "good");
  ASSERT_EQ(good.wait(), 0);
  const std::string before = slurp(dir_ / "s.hbook");
  const std::string summary_before = slurp(dir_ / "s.hbook.json");
  const auto good_rows = rows("s.hbook");
  ASSERT_GT(good_rows.size(), 10u);

  struct Case {
    const char* name;
    std::vector<int> signals;
    int status;
  };
  // A hard kill, and a second signal while the first is being honoured.
  for (const Case& c : {Case{"SIGKILL", {SIGKILL}, 128 + SIGKILL},
                        Case{"SIGINT then SIGTERM", {SIGINT, SIGTERM}, 128 + SIGTERM}}) {
    SCOPED_TRACE(c.name);
    command_file(k_long);
    Child rerun(dir_, "rerun");
    ASSERT_TRUE(rerun.reached(1000)) << rerun.err();
    for (int s : c.signals) rerun.signal(s);
    EXPECT_EQ(rerun.wait(), c.status) << rerun.err();
    if (c.signals.size() > 1) {
      EXPECT_NE(rerun.err().find("second signal, ending at once"), std::string::npos) << rerun.err();
    }
    EXPECT_EQ(slurp(dir_ / "s.hbook"), before);
    EXPECT_EQ(slurp(dir_ / "s.hbook.json"), summary_before);
    // What is left looks like no finished ntuple: hidden, not *.hbook.
    for (const auto& name : produced()) {
      if (name != "s.hbook" && name != "s.hbook.json") {
        EXPECT_EQ(name[0], '.') << name;
        EXPECT_NE(name.substr(name.size() - 6), ".hbook") << name;
      }
    }
  }
  EXPECT_EQ(rows("s.hbook"), good_rows);
  // The next run on the name clears what the killed ones left.
  EXPECT_EQ(finished("DEPTH 40\nEVENTS 20\nOUTPUT 's.hbook'\n", "after").wait(), 0);
  EXPECT_EQ(produced(), (std::vector<std::string>{"s.hbook", "s.hbook.json"}));
}

TEST_F(InterruptedRun, FileSizeLimitStopsTheRunWithATrueReport) {
  struct Case {
    int records;  // the limit, in 4096-byte records
    bool earlier;
  };
  for (const Case c : {Case{48, true}, Case{5, true}, Case{5, false}}) {
    SCOPED_TRACE(std::to_string(c.records) + (c.earlier ? " records, over an earlier file" : " records"));
    fs::remove(dir_ / "s.hbook");
    fs::remove(dir_ / "s.hbook.json");
    if (c.earlier) std::ofstream(dir_ / "s.hbook") << "earlier";
    // Where rows are kept, with a surface variant, whose sums must describe
    // the same rows.
    const std::string variants = c.records == 48 ? "SURFACE_VARIANTS v.txt\n" : "";
    if (c.records == 48) std::ofstream(dir_ / "v.txt") << "steeper CS_GAMMA 2.73\n";
    command_file("DEPTH 4\nEVENTS 200000\nISEED 5\nOUTPUT 's.hbook'\n" + variants);
    Child run(dir_, "limited", static_cast<rlim_t>(c.records) * 4096);
    EXPECT_EQ(run.wait(), 1) << run.err();
    const std::string err = run.err();
    EXPECT_NE(err.find("File too large"), std::string::npos) << err;
    const long processed = number_after(err, "run stopped after ");
    EXPECT_GT(processed, 0) << err;
    EXPECT_LT(processed, 200000) << err;
    EXPECT_EQ(err.find("rows were not stored"), std::string::npos) << err;
    EXPECT_NE(run.out().find("Estimated FLUX"), std::string::npos);
    if (c.records == 48) {
      // Whole buffers reached the disk: the file holds the first rows of
      // the run, and the estimates, printed and in the summary, describe the
      // events before the first row it lacks: exactly a run of that many
      // events, which stores the same rows and sums.
      const long kept = number_after(err, "it is readable and holds the first ");
      ASSERT_GT(kept, 0) << err;
      const long described = number_after(err, "; the estimates describe the first ");
      ASSERT_GT(described, 0) << err;
      EXPECT_LT(described, processed) << err;
      const auto partial = rows("s.hbook");
      ASSERT_EQ(static_cast<long>(partial.size()), kept);
      const lodex::RunSummary summary = lodex::read_summary_file((dir_ / "s.hbook.json").string());
      EXPECT_EQ(summary.status, "failed");
      EXPECT_EQ(summary.rows, kept);
      EXPECT_EQ(summary.sums.stored, kept);
      EXPECT_EQ(summary.processed, described);
      EXPECT_EQ(summary.ntuple_sha256, lodex::ntuple_checksum((dir_ / "s.hbook").string()));
      const std::string block = lodex::estimate_block(lodex::run_estimates(summary.sums));
      EXPECT_NE(run.out().find(block), std::string::npos) << run.out();
      fs::rename(dir_ / "s.hbook", dir_ / "partial.hbook");
      const Child whole = finished("DEPTH 4\nISEED 5\nOUTPUT 's.hbook'\nSURFACE_VARIANTS v.txt\nEVENTS " +
                                       std::to_string(described) + "\n",
                                   "whole");
      ASSERT_EQ(whole.wait(), 0) << whole.err();
      EXPECT_EQ(rows("s.hbook"), partial);
      EXPECT_NE(whole.out().find(block), std::string::npos) << whole.out();
      const lodex::RunSummary rerun = lodex::read_summary_file((dir_ / "s.hbook.json").string());
      ASSERT_EQ(summary.variants.size(), 1u);
      ASSERT_EQ(rerun.variants.size(), 1u);
      const lodex::RunSums& cut = summary.variants[0].sums;
      const lodex::RunSums& full = rerun.variants[0].sums;
      EXPECT_EQ(cut.stored, full.stored);
      EXPECT_EQ(cut.events, full.events);
      EXPECT_DOUBLE_EQ(cut.swc, full.swc);
      EXPECT_DOUBLE_EQ(cut.swc2, full.swc2);
      EXPECT_DOUBLE_EQ(summary.variants[0].su2, rerun.variants[0].su2);
      fs::remove(dir_ / "v.txt");
      fs::remove(dir_ / "partial.hbook");
    } else {
      // No row kept: the estimates are those of every event processed.
      EXPECT_NE(err.find(" of 200000 events; the estimates are normalised to the " +
                         std::to_string(processed) + " events processed"),
                std::string::npos)
          << err;
    }
    if (c.records == 48) continue;
    if (c.earlier) {
      EXPECT_NE(err.find("none of the "), std::string::npos) << err;
      EXPECT_NE(err.find("the earlier 's.hbook' is left as it was"), std::string::npos) << err;
      EXPECT_EQ(slurp(dir_ / "s.hbook"), "earlier");
      // No summary of a run whose file was not kept.
      EXPECT_EQ(produced(), std::vector<std::string>{"s.hbook"});
    } else {
      EXPECT_NE(err.find("no file 's.hbook' was made"), std::string::npos) << err;
      EXPECT_EQ(produced(), std::vector<std::string>{});
    }
  }
}

// A file that reaches its record limit (lowered here through the RZ
// layer's test hook, so that a few thousand rows fill it) ends the run at
// the event of the first row it refuses: the run says how many events it did
// not run, and the file, the estimates and the summary are those of the
// events before that row, exactly a whole run of that many events (with a
// surface variant too, whose sums must describe the same rows).
TEST_F(InterruptedRun, FullNtupleStopsTheRunAtTheFirstRowRefused) {
  for (const bool variants : {false, true}) {
    SCOPED_TRACE(variants ? "with a surface variant" : "plain");
    for (const char* f : {"s.hbook", "s.hbook.json", "partial.hbook"}) fs::remove(dir_ / f);
    std::string lines = "DEPTH 4\nISEED 5\nOUTPUT 's.hbook'\n";
    if (variants) {
      std::ofstream(dir_ / "v.txt") << "steeper CS_GAMMA 2.73\n";
      lines += "SURFACE_VARIANTS v.txt\n";
    }
    command_file(lines + "EVENTS 200000\n");
    ::setenv("LODEX_TEST_RZ_QUOTA", "64", 1);
    Child run(dir_, "full");
    const int status = run.wait();
    ::unsetenv("LODEX_TEST_RZ_QUOTA");
    EXPECT_EQ(status, 1) << run.err();
    const std::string err = run.err(), out = run.out();
    EXPECT_NE(err.find("(RZ quota of 64 records)"), std::string::npos) << err;
    const long processed = number_after(err, "run stopped after ");
    ASSERT_GT(processed, 0) << err;
    ASSERT_LT(processed, 100000) << err;
    EXPECT_NE(err.find(" of 200000 events, at the first row the file could not take: the other " +
                       std::to_string(200000 - processed) + " events were not run"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("; 1 row was not stored"), std::string::npos) << err;
    // No event after the one whose row was refused was begun.
    EXPECT_EQ(out.find(" PROCESSED  " + std::to_string((processed / 1000 + 1) * 1000) + " EVENTS."),
              std::string::npos);
    const long described = number_after(err, "; the estimates describe the first ");
    EXPECT_EQ(described, processed - 1) << err;
    const auto partial = rows("s.hbook");
    const lodex::RunSummary summary = lodex::read_summary_file((dir_ / "s.hbook.json").string());
    EXPECT_EQ(summary.status, "failed");
    EXPECT_NE(summary.status_detail.find("events were not run"), std::string::npos) << summary.status_detail;
    EXPECT_EQ(summary.requested, 200000);
    EXPECT_EQ(summary.processed, described);
    EXPECT_EQ(summary.rows, static_cast<long>(partial.size()));
    EXPECT_EQ(summary.ntuple_sha256, lodex::ntuple_checksum((dir_ / "s.hbook").string()));
    const std::string block = lodex::estimate_block(lodex::run_estimates(summary.sums));
    EXPECT_NE(out.find(block), std::string::npos) << out;

    fs::rename(dir_ / "s.hbook", dir_ / "partial.hbook");
    const Child whole = finished(lines + "EVENTS " + std::to_string(described) + "\n", "whole");
    ASSERT_EQ(whole.wait(), 0) << whole.err();
    EXPECT_EQ(rows("s.hbook"), partial);
    EXPECT_NE(whole.out().find(block), std::string::npos) << whole.out();
    const lodex::RunSummary rerun = lodex::read_summary_file((dir_ / "s.hbook.json").string());
    EXPECT_EQ(rerun.sums.stored, summary.sums.stored);
    EXPECT_DOUBLE_EQ(rerun.sums.sw, summary.sums.sw);
    ASSERT_EQ(summary.variants.size(), variants ? 1u : 0u);
    ASSERT_EQ(rerun.variants.size(), summary.variants.size());
    if (variants) {
      EXPECT_EQ(summary.variants[0].sums.stored, rerun.variants[0].sums.stored);
      EXPECT_DOUBLE_EQ(summary.variants[0].sums.swc, rerun.variants[0].sums.swc);
      EXPECT_DOUBLE_EQ(summary.variants[0].su2, rerun.variants[0].su2);
    }
  }
}

TEST_F(InterruptedRun, UncreatableOutputStopsBeforeTheFirstEvent) {
  fs::create_directory(dir_ / "folder");
  std::ofstream(dir_ / "plain") << "x";
  struct Case {
    const char* output_line;
    const char* named;
  };
  for (const Case& c : {Case{"OUTPUT 'no/such/dir/x.hbook'\n", "'no/such/dir/x.hbook'"},
                        Case{"OUTPUT folder\n", "'folder'"},
                        Case{"OUTPUT 'plain/x.hbook'\n", "'plain/x.hbook'"},
                        Case{"OUTPUT '/dev/null'\n", "'/dev/null'"},
                        Case{"", "''"}}) {
    SCOPED_TRACE(c.output_line);
    const Child r = finished(std::string("DEPTH 10\nEVENTS 100000\n") + c.output_line, "bad");
    EXPECT_EQ(r.wait(), 1);
    const std::string out = r.out();
    EXPECT_NE(out.find("  Could not make event ntuple! "), std::string::npos) << out;
    // No event was generated: the surface flux is printed at the first one.
    EXPECT_EQ(out.find("COSMIC FLUX"), std::string::npos) << out;
    EXPECT_EQ(out.find("Estimated"), std::string::npos) << out;
    EXPECT_NE(r.err().find(std::string("event ntuple file ") + c.named), std::string::npos) << r.err();
    EXPECT_NE(r.err().find("the run stopped before the first event"), std::string::npos) << r.err();
    EXPECT_EQ(produced(), (std::vector<std::string>{"folder", "plain"}));
  }
}

TEST_F(InterruptedRun, SummaryRecordsTheFilesAsTheRunReadThemNotAsTheyAreAtItsEnd) {
  // The map, a table and the rock stamp are made anew after the run's first
  // events, and the run is then stopped; its summary must describe what it
  // used.
  const std::string map = "cos_zenith azimuth_deg thickness_mwe\n0.5 0 212\n1 0 106\n";
  std::ofstream(dir_ / "site.map") << map;
  const std::string eloss = slurp(dir_ / "lodex-eloss-zel.dat");
  command_file("DEPTH 40\nEVENTS 5000000\nISEED 5\nOUTPUT 's.hbook'\nSLANT_MAP site.map\n");
  Child run(dir_, "run");
  ASSERT_TRUE(run.reached(1000)) << run.out() << run.err();
  std::ofstream(dir_ / "site.map") << "cos_zenith azimuth_deg thickness_mwe\n0.5 0 2120\n1 0 1060\n";
  std::ofstream(dir_ / "lodex-eloss-zel.dat", std::ios::app) << "\n";
  std::ofstream(dir_ / "lodex-tables.rock") << "N_Z 11\nEND\n";
  run.signal(SIGINT);
  ASSERT_EQ(run.wait(), 128 + SIGINT) << run.err();
  std::ifstream in(dir_ / "s.hbook.json");
  const auto tables = nlohmann::json::parse(in)["tables"];
  EXPECT_EQ(tables["slant_map"], "sha256:" + lodex::sha256_hex(map));
  EXPECT_EQ(tables["lodex-eloss-zel.dat"], "sha256:" + lodex::sha256_hex(eloss));
  EXPECT_TRUE(tables["rock_stamp"].is_null()) << tables;
}

}  // namespace
