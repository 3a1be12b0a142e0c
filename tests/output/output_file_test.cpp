// Claim, publish and discard of the ntuple file: the lock that keeps two
// runs off one file, the hidden temporary name, the clean-up of what crashed
// runs left, and the refusals that stop a run before it starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hbook_test_support.hpp"
#include "output/output_file.hpp"

namespace lodex {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(OutputFile, SecondClaimIsRefusedNamingTheHolderUntilTheFirstIsPublished) {
  TempDir tmp;
  const std::string target = tmp.file("run.hbook");
  std::ofstream(target) << "earlier";
  OutputClaim first;
  std::string error;
  ASSERT_TRUE(claim_output_file(target, first, error)) << error;
  EXPECT_TRUE(first.target_existed);
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(first.temporary, tmp.file(".run.hbook." + pid + ".part"));
  EXPECT_EQ(read_text(first.lock), pid + "\n");

  // A lock is held per open file, so a second claim in this process stands
  // for a second run.
  OutputClaim second;
  EXPECT_FALSE(claim_output_file(target, second, error));
  EXPECT_NE(error.find("'" + target + "' is being written by another run (process " + pid + ")"),
            std::string::npos)
      << error;
  EXPECT_EQ(second.lock_fd, -1);

  std::ofstream(first.temporary) << "new";
  EXPECT_EQ(read_text(target), "earlier");  // untouched until published
  ASSERT_TRUE(publish_output_file(first, error)) << error;
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(fs::exists(first.temporary));
  EXPECT_FALSE(fs::exists(first.lock));

  ASSERT_TRUE(claim_output_file(target, second, error)) << error;
  discard_output_file(second);
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(fs::exists(second.lock));
}

// The ntuple and its summary take their names together; where the summary
// cannot follow, no earlier summary is left beside the new ntuple.
TEST(OutputFile, NtupleAndSummaryTakeTheirNamesTogether) {
  struct Case {
    const char* what;
    bool companion;         // a summary was written under its temporary name
    bool blocked;           // the summary's name is a folder with a file in it
    bool ok;
    const char* summary;    // what the summary's name holds after: "" none
    const char* message;
  } cases[] = {
      {"both", true, false, true, "new summary", ""},
      {"no summary written", false, false, true, "", "the earlier '{S}' was removed"},
      {"summary cannot take its name", true, true, false, "folder",
       "holds the new ntuple without a summary"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string target = tmp.file("run.hbook"), summary = target + ".json";
    std::ofstream(target) << "earlier";
    if (c.blocked) {
      fs::create_directory(summary);
      std::ofstream(summary + "/x") << "x";
    } else {
      std::ofstream(summary) << "earlier summary";
    }
    OutputClaim claim;
    std::string error;
    ASSERT_TRUE(claim_output_file(target, claim, error)) << error;
    std::ofstream(claim.temporary) << "new";
    const std::string companion = c.companion ? summary + ".tmp" : "";
    if (c.companion) std::ofstream(companion) << "new summary";
    EXPECT_EQ(publish_output_pair(claim, companion, summary, error), c.ok) << error;
    EXPECT_EQ(read_text(target), "new");
    if (std::string(c.summary) == "folder") {
      EXPECT_TRUE(fs::is_directory(summary));
    } else if (*c.summary == '\0') {
      EXPECT_FALSE(fs::exists(summary));
    } else {
      EXPECT_EQ(read_text(summary), c.summary);
    }
    std::string want = c.message;
    if (const auto p = want.find("{S}"); p != std::string::npos) want.replace(p, 3, summary);
    EXPECT_NE(error.find(want), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(claim.lock));
    if (c.companion) {
      EXPECT_FALSE(fs::exists(companion));
    }
  }
}

TEST(OutputFile, RenameNeverReplacesAnExistingFile) {
  TempDir tmp;
  const std::string from = tmp.file("a.tmp"), to = tmp.file("a");
  std::ofstream(from) << "new";
  std::ofstream(to) << "earlier";
  std::string error;
  EXPECT_FALSE(rename_no_replace(from, to, error));
  EXPECT_NE(error.find("it exists"), std::string::npos) << error;
  EXPECT_EQ(read_text(to), "earlier");
  fs::remove(to);
  EXPECT_TRUE(rename_no_replace(from, to, error)) << error;
  EXPECT_EQ(read_text(to), "new");
  EXPECT_FALSE(fs::exists(from));
}

TEST(OutputFile, LeftoversOfCrashedRunsOnTheSameTargetAreRemoved) {
  TempDir tmp;
  const std::string target = tmp.file("a.hbook");
  // A crashed run's temporary file and lock; a look-alike of another
  // target and a name that only resembles ours stay.
  for (const char* name : {".a.hbook.4242.part", ".a.hbook.lock", ".b.hbook.4242.part",
                           ".a.hbook.x1.part", "a.hbook.4242.part", "a.hbook.json.tmp.4242",
                           "b.hbook.json.tmp.4242", "a.hbook.json.tmp.x"}) {
    std::ofstream(tmp.file(name)) << "left";
  }
  OutputClaim claim;
  std::string error;
  ASSERT_TRUE(claim_output_file(target, claim, error)) << error;
  EXPECT_FALSE(claim.target_existed);
  EXPECT_FALSE(fs::exists(tmp.file(".a.hbook.4242.part")));
  EXPECT_FALSE(fs::exists(tmp.file("a.hbook.json.tmp.4242")));
  for (const char* kept : {".b.hbook.4242.part", ".a.hbook.x1.part", "a.hbook.4242.part",
                           "b.hbook.json.tmp.4242", "a.hbook.json.tmp.x"}) {
    EXPECT_TRUE(fs::exists(tmp.file(kept))) << kept;
  }
  discard_output_file(claim);
  EXPECT_FALSE(fs::exists(tmp.file(".a.hbook.lock")));
  EXPECT_FALSE(fs::exists(target));
}

TEST(OutputFile, UncreatableTargetsAreRefusedAndNothingIsLeft) {
  TempDir tmp;
  fs::create_directory(tmp.file("folder"));
  std::ofstream(tmp.file("plain")) << "x";
  struct Case {
    std::string name;
    const char* reason;
  };
  const Case cases[] = {
      {tmp.file("missing/x.hbook"), "No such file or directory"},
      {tmp.file("folder"), "it is a folder"},
      {tmp.file("folder/"), "names a folder"},
      {tmp.file("plain/x.hbook"), "Not a directory"},
      {"/dev/null", "not a regular file"},
      {"", "empty file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OutputClaim claim;
    std::string error;
    EXPECT_FALSE(claim_output_file(c.name, claim, error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    if (!c.name.empty()) {
      EXPECT_NE(error.find("'" + c.name + "'"), std::string::npos) << error;
    }
    EXPECT_EQ(claim.lock_fd, -1);
  }
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(tmp.file(""))) ++entries;
  EXPECT_EQ(entries, 2u);  // folder and plain only
}

TEST(OutputFile, SymbolicLinkIsFollowedToTheFileItNamesEvenWhereThatIsNotMadeYet) {
  struct Case {
    const char* name;
    const char* link_to;      // what link.hbook points to, relative to the folder of the link
    bool earlier;             // real/data.hbook exists before the run
    const char* hop_to;       // what hop.hbook points to, or no hop.hbook
  };
  const Case cases[] = {
      {"link to an existing file", "real/data.hbook", true, nullptr},
      {"dangling link", "real/data.hbook", false, nullptr},
      {"dangling link through another link", "hop.hbook", false, "real/data.hbook"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    fs::create_directory(tmp.file("real"));
    if (c.earlier) std::ofstream(tmp.file("real/data.hbook")) << "earlier";
    if (c.hop_to != nullptr) fs::create_symlink(c.hop_to, tmp.file("hop.hbook"));
    fs::create_symlink(c.link_to, tmp.file("link.hbook"));
    OutputClaim claim;
    std::string error;
    ASSERT_TRUE(claim_output_file(tmp.file("link.hbook"), claim, error)) << error;
    EXPECT_EQ(claim.target_existed, c.earlier);
    std::ofstream(claim.temporary) << "new";
    ASSERT_TRUE(publish_output_file(claim, error)) << error;
    EXPECT_TRUE(fs::is_symlink(tmp.file("link.hbook")));
    EXPECT_EQ(read_text(tmp.file("link.hbook")), "new");
    EXPECT_EQ(read_text(tmp.file("real/data.hbook")), "new");
  }
}

}  // namespace
}  // namespace lodex
