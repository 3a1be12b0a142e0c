// The programs that write files from runs, treated as a batch system and a
// full disk treat them: lodex_merge, lodex_primaries and lodex_ntuple's
// exports stopped by a signal at each step where they hash, write or rename
// their files, run under a file-size limit and on a genuinely full disk.
// Each must end with its status, leave no temporary file, keep an earlier
// output whole, and never leave new files beside an old summary.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../primaries/primaries_support.hpp"
#include "../support/small_disk.hpp"
#include "common/checksum.hpp"
#include "results/run_summary.hpp"

namespace lodex {
namespace {

namespace fs = std::filesystem;

// "SIGTERM" and the like, as the programs name the signals.
std::string signal_name(int signal) { return "SIG" + std::string(::sigabbrev_np(signal)); }

struct Ran {
  int status = -1;  // as a shell reports it: the code, or 128 + the killing signal
  std::string err;
};

// Runs `command` through the shell with the environment assignments `env`
// in front, standard output and error in files of the folder `logs`.
Ran run_shell(const std::string& logs, const std::string& env, const std::string& command) {
  const std::string err = logs + "/tool.err";
  const std::string line = "cd '" + logs + "' && " + env + " " + command + " > '" + logs + "/tool.out' 2> '" + err + "'";
  const int raw = std::system(line.c_str());
  Ran r;
  if (WIFEXITED(raw)) r.status = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) r.status = 128 + WTERMSIG(raw);
  r.err = test::slurp(err);
  return r;
}

// Every name in a folder (hidden ones too) but the tool's logs.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (n != "tool.out" && n != "tool.err") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The four writers, each given its inputs and the folder of its outputs.
enum class Tool { merge, primaries, hdf5, histograms };

std::string tool_command(Tool tool, const std::string& a, const std::string& b, const std::string& out_dir,
                         const std::string& primaries_extra = "--events 2000") {
  const std::string q = "'";
  switch (tool) {
    case Tool::merge:
      return q + LODEX_MERGE_EXE + "' --output '" + out_dir + "/m.hbook' '" + a + "' '" + b + q;
    case Tool::primaries:
      return q + LODEX_PRIMARIES_EXE + "' '" + a + "' --box 100 100 100 " + primaries_extra + " --output '" + out_dir +
             "/mu.csv'";
    case Tool::hdf5:
      return q + LODEX_NTUPLE_EXE + "' '" + a + "' --hdf5 '" + out_dir + "/a.h5'";
    case Tool::histograms:
      return q + LODEX_NTUPLE_EXE + "' '" + a + "' --histograms '" + out_dir + "/h.json'";
  }
  return {};
}

const char* tool_program(Tool tool) {
  switch (tool) {
    case Tool::merge: return "lodex_merge: ";
    case Tool::primaries: return "lodex_primaries: ";
    default: return "lodex_ntuple: ";
  }
}

class FileWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = tmp_.file("a.hbook");
    b_ = tmp_.file("b.hbook");
    test::RunRecipe ra, rb;
    rb.seed = 12;
    test::make_run(a_, ra);
    test::make_run(b_, rb);
    out_ = tmp_.file("out");
    fs::create_directories(out_);
  }
  test::TempDir tmp_;
  std::string a_, b_, out_;
};

// A stop signal raised exactly at a step (the programs' test hook): before
// the files take their names it stops the program with 128 + the signal and
// nothing left but an earlier output, as it was; held across the renames,
// it is delivered once both files have their names, and the call completes
// with files that belong together.
TEST_F(FileWriters, StopSignalAtEachStepLeavesNothingOrBothFiles) {
  struct Case {
    Tool tool;
    const char* step;
    int signal;
    int status;
    std::vector<std::string> produced;  // names in the output folder after the call
  } cases[] = {
      {Tool::merge, "merge-hash", SIGTERM, 128 + SIGTERM, {}},
      {Tool::merge, "merge-summary", SIGHUP, 128 + SIGHUP, {}},
      {Tool::merge, "merge-rename", SIGINT, 0, {"m.hbook", "m.hbook.json"}},
      {Tool::primaries, "primaries-hash", SIGINT, 128 + SIGINT, {"mu.csv", "mu.csv.json"}},
      {Tool::primaries, "primaries-summary", SIGXCPU, 128 + SIGXCPU, {"mu.csv", "mu.csv.json"}},
      {Tool::primaries, "primaries-rename", SIGTERM, 0, {"mu.csv", "mu.csv.json"}},
      {Tool::hdf5, "export-rename", SIGTERM, 128 + SIGTERM, {}},
      {Tool::histograms, "export-rename", SIGHUP, 128 + SIGHUP, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + signal_name(c.signal));
    fs::remove_all(out_);
    fs::create_directories(out_);
    if (c.tool == Tool::primaries) {
      // An earlier output and its summary, kept whole unless both are new.
      std::ofstream(out_ + "/mu.csv") << "earlier muons\n";
      std::ofstream(out_ + "/mu.csv.json") << "{\"earlier\": true}\n";
    }
    const Ran r = run_shell(out_, "LODEX_SIGNAL_AT=" + std::string(c.step) + ":" + std::to_string(c.signal),
                            tool_command(c.tool, a_, b_, out_));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(names_in(out_), c.produced) << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find(std::string(tool_program(c.tool)) + "interrupted by " + signal_name(c.signal) +
                           "; nothing written"),
                std::string::npos)
          << r.err;
      if (c.tool == Tool::primaries) {
        EXPECT_EQ(test::slurp(out_ + "/mu.csv"), "earlier muons\n");
        EXPECT_EQ(test::slurp(out_ + "/mu.csv.json"), "{\"earlier\": true}\n");
      }
      continue;
    }
    // Both files are new and name each other's content.
    if (c.tool == Tool::merge) {
      const RunSummary m = read_summary_file(out_ + "/m.hbook.json");
      EXPECT_EQ(m.ntuple_sha256, ntuple_checksum(out_ + "/m.hbook"));
    } else {
      const auto j = nlohmann::json::parse(test::slurp(out_ + "/mu.csv.json"));
      ASSERT_TRUE(j.contains("output_sha256")) << j.dump();
      EXPECT_EQ(j["output_sha256"], "sha256:" + sha256_file(out_ + "/mu.csv").value());
      EXPECT_EQ(j["muons"], 2000);
    }
  }
}

// SIGKILL, which no mask holds off, between the renames of the muons and of
// their summary: the earlier summary is already gone, so the new muons stand
// without one (never beside a summary of the earlier muons), and the next
// call removes what the killed one left and writes both files.
TEST_F(FileWriters, PrimariesKilledBetweenTheRenamesLeaveNoEarlierSummary) {
  std::ofstream(out_ + "/mu.csv") << "earlier muons\n";
  std::ofstream(out_ + "/mu.csv.json") << "{\"earlier\": true}\n";
  const Ran r = run_shell(out_, "LODEX_SIGNAL_AT=primaries-renamed:" + std::to_string(SIGKILL),
                          tool_command(Tool::primaries, a_, b_, out_, "--events 500"));
  ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
  const std::vector<std::string> left = names_in(out_);
  EXPECT_TRUE(std::find(left.begin(), left.end(), "mu.csv.json") == left.end()) << test::slurp(out_ + "/mu.csv.json");
  ASSERT_TRUE(fs::exists(out_ + "/mu.csv"));
  EXPECT_EQ(test::read_csv(out_ + "/mu.csv").size(), 500u);
  for (const std::string& n : left) EXPECT_TRUE(n == "mu.csv" || n[0] == '.') << n;  // the rest hidden

  const Ran again = run_shell(out_, "", tool_command(Tool::primaries, a_, b_, out_, "--events 300"));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(names_in(out_), (std::vector<std::string>{"mu.csv", "mu.csv.json"}));
  const auto j = nlohmann::json::parse(test::slurp(out_ + "/mu.csv.json"));
  EXPECT_EQ(j["output_sha256"], "sha256:" + sha256_file(out_ + "/mu.csv").value());
  EXPECT_EQ(j["muons"], 300);
}

// A merge killed outright (SIGKILL, after its parts and its summary are
// written, before their renames) leaves only hidden names, numbered parts
// included (the record limit lowered so that two runs fill two parts), and
// the next merge onto the same output removes them and writes its files.
TEST_F(FileWriters, MergeKilledLeavesOnlyHiddenTemporariesThatTheNextRemoves) {
  const std::string quota = "LODEX_TEST_RZ_QUOTA=64 ";
  const Ran r = run_shell(out_, quota + "LODEX_SIGNAL_AT=merge-summary:" + std::to_string(SIGKILL),
                          tool_command(Tool::merge, a_, b_, out_));
  ASSERT_EQ(r.status, 128 + SIGKILL) << r.err;
  const std::vector<std::string> left = names_in(out_);
  EXPECT_GE(left.size(), 3u);  // two parts and the summary at least
  for (const std::string& n : left) EXPECT_EQ(n[0], '.') << n;
  EXPECT_TRUE(std::any_of(left.begin(), left.end(), [](const std::string& n) { return n.rfind(".m_2.hbook.", 0) == 0; }))
      << r.err;

  const Ran again = run_shell(out_, quota, tool_command(Tool::merge, a_, b_, out_));
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("the rows go on in " + out_ + "/m_2.hbook"), std::string::npos) << again.err;
  EXPECT_EQ(names_in(out_), (std::vector<std::string>{"m.hbook", "m.hbook.json", "m_2.hbook"}));
  const RunSummary m = read_summary_file(out_ + "/m.hbook.json");
  EXPECT_EQ(m.ntuple_sha256, ntuple_checksum(out_ + "/m.hbook"));
  EXPECT_EQ(m.rows, 6000);
}

// Under a file-size limit SIGXFSZ is ignored, so the write fails with EFBIG
// and the program takes its write-failure path: status 1, no temporary file.
TEST_F(FileWriters, FileSizeLimitIsAFailedWrite) {
  for (const Tool tool : {Tool::merge, Tool::primaries, Tool::hdf5}) {
    SCOPED_TRACE(tool_program(tool));
    fs::remove_all(out_);
    fs::create_directories(out_);
    // 40 KiB: less than the 3000 rows of a run (156 kB) or 2000 muons.
    const Ran r = run_shell(out_, "ulimit -f 40;", tool_command(tool, a_, b_, out_));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(tool_program(tool)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(out_), std::vector<std::string>{}) << r.err;
  }
}

// A genuinely full disk (a 256 KiB tmpfs): each writer reports the failed
// write, ends with status 1 and leaves the disk as it found it.  The HDF5
// export used to crash (status 139) in the library's shutdown after the
// failed close.
TEST_F(FileWriters, FullDiskIsAFailedWriteAndLeavesNothing) {
  test::SmallDisk disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.reason();
  const std::string big = tmp_.file("big.hbook");
  test::RunRecipe recipe;
  recipe.rows = 20000;  // 1 MB of rows
  recipe.events = 50000;
  recipe.seed = 13;
  test::make_run(big, recipe);
  for (const Tool tool : {Tool::merge, Tool::primaries, Tool::hdf5}) {
    SCOPED_TRACE(tool_program(tool));
    const Ran r = run_shell(tmp_.file(""), "", tool_command(tool, big, a_, disk.path().string(), "--events 20000"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(tool_program(tool)), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
    EXPECT_EQ(names_in(disk.path().string()), std::vector<std::string>{}) << r.err;
  }
}

// --hdf5 onto a symbolic link writes the file the link points to (also one
// that does not exist yet), as the run writes its ntuple, and keeps the link.
TEST_F(FileWriters, Hdf5ThroughALinkReplacesItsFileNotTheLink) {
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "link to an earlier file" : "link to no file yet");
    fs::remove_all(out_);
    fs::create_directories(out_ + "/data");
    if (existing) std::ofstream(out_ + "/data/rows.h5") << "earlier";
    fs::create_symlink("data/rows.h5", out_ + "/a.h5");
    const Ran r = run_shell(out_, "", tool_command(Tool::hdf5, a_, b_, out_));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(out_ + "/a.h5"));
    EXPECT_EQ(fs::read_symlink(out_ + "/a.h5"), "data/rows.h5");
    EXPECT_EQ(test::slurp(out_ + "/data/rows.h5").substr(0, 4), "\x89HDF");
    EXPECT_EQ(names_in(out_ + "/data"), std::vector<std::string>{"rows.h5"});
  }
}

}  // namespace
}  // namespace lodex
