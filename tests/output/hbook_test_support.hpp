// Helpers shared by the HBOOK writer and ntuple reader tests: rows of the
// reference files, a fixed clock, and a writer driven by the same call
// sequence as the event ntuple, a file-size limit.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cern/hbook/hbook.hpp"
#include "output/ntcw.hpp"

namespace lodex::test {

inline std::string data_path(const std::string& name) {
  return std::string(LODEX_TEST_DATA) + "/hbook/" + name;
}

// The clock of the reference files: 2024-01-02 03:04.
inline HbookTime reference_clock() { return {2024, 1, 2, 3, 4}; }

inline std::vector<Parent> read_rows_file(const std::string& path) {
  std::vector<Parent> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    Parent p;
    std::string v[12];
    s >> p.nt_id;
    for (auto& x : v) s >> x;
    float f[12];
    for (int k = 0; k < 12; ++k) f[k] = std::strtof(v[k].c_str(), nullptr);
    std::memcpy(&p.nt_emu0, f, sizeof f);
    rows.push_back(p);
  }
  return rows;
}

// Row i (1-based) of the generated reference files many and big.
inline std::uint32_t mix(std::uint32_t i, std::uint32_t k) {
  std::uint32_t x = i * 0x9E3779B1u + k * 0x85EBCA77u;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  x *= 0x297A2D39u;
  x ^= x >> 15;
  return x;
}

inline Parent generated_row(std::uint32_t i) {
  Parent p;
  p.nt_id = i % 7 == 0 ? -static_cast<std::int32_t>(i) : static_cast<std::int32_t>(i);
  p.nt_emu0 = static_cast<float>(1.0 + (mix(i, 1) % (1u << 20)) / 64.0);
  p.nt_emu = static_cast<float>((mix(i, 2) % (1u << 20)) / 128.0);
  for (std::uint32_t k = 1; k <= 3; ++k) {
    p.nt_pos[k - 1] = static_cast<float>(
        (static_cast<double>(mix(i, 2 + k) % (1u << 22)) - (1u << 21)) / 8.0);
    p.nt_dir[k - 1] = static_cast<float>(
        (static_cast<double>(mix(i, 5 + k) % (1u << 23)) - (1u << 22)) / (1u << 22));
  }
  p.nt_time = static_cast<float>((mix(i, 9) % (1u << 24)) / 1024.0);
  p.nt_weight = static_cast<float>(((mix(i, 10) % (1u << 16)) + 1) / 65536.0);
  p.nt_nweight = static_cast<float>(mix(i, 11) % 1000);
  p.nt_neute = static_cast<float>(static_cast<double>(mix(i, 12) % 4096) - 2048.0);
  return p;
}

inline std::vector<Parent> generated_rows(std::uint32_t n) {
  std::vector<Parent> rows;
  rows.reserve(n);
  for (std::uint32_t i = 1; i <= n; ++i) rows.push_back(generated_row(i));
  return rows;
}

inline constexpr const char* k_form =
    "id:I,emu0:R,emu:R,pos(3):R,dir(3):R,time:R,                      weight:R,nwt:R,ne:R";

// Writes rows with the event ntuple's call sequence; returns HROUT's cycle.
// `next_row(i, record)` fills the record for row i (0-based).
template <class Fill>
int write_ntuple(const std::string& path, std::int64_t nrows, Fill next_row) {
  static std::vector<std::int32_t> memory(1000000);
  static Parent record;
  hlimit(memory);
  hmdir("//PAWC/EVTNT", "S");
  int istat = -1;
  hropen(99, "EVTNT", path, "N", 1024, istat);
  if (istat != 0) return -1;
  hbnt(1, "Event ntuple", "D");
  hbname(1, "parent", &record, k_form);
  for (std::int64_t i = 0; i < nrows; ++i) {
    next_row(i, record);
    hcdir("//PAWC/EVTNT", " ");
    hfnt(1);
  }
  hcdir("//PAWC/EVTNT", " ");
  hcdir("//EVTNT", " ");
  int icycle = 0;
  hrout(1, icycle, "T");
  hrend("EVTNT");
  return icycle;
}

inline int write_rows(const std::string& path, const std::vector<Parent>& rows) {
  return write_ntuple(path, static_cast<std::int64_t>(rows.size()),
                      [&](std::int64_t i, Parent& r) { r = rows[static_cast<std::size_t>(i)]; });
}

inline std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A scratch directory removed at the end of the test.
// What a tool's run function wrote to its two streams, and its status.
struct Captured {
  int status = 0;
  std::string out, err;
};

// Calls run(out, err) with two temporary streams and reads them back.
template <class Run>
Captured capture_streams(Run run) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Captured c{run(out, err), {}, {}};
  for (auto [f, s] : {std::pair{out, &c.out}, {err, &c.err}}) {
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s->append(buf, n);
    std::fclose(f);
  }
  return c;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/lodex-hbook-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file-size limit of `records` 4096-byte records for this process, as a
// batch system sets it, with SIGXFSZ ignored so that a write past it fails
// with EFBIG.  set() tells whether the limit is in force; lift() (or the
// end of the scope) restores the earlier limit and signal disposition.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(int records) {
    if (getrlimit(RLIMIT_FSIZE, &old_) != 0) return;
    previous_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = static_cast<rlim_t>(records) * 4096;
    set_ = setrlimit(RLIMIT_FSIZE, &small) == 0;
    active_ = true;
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() { lift(); }

  bool set() const { return set_; }
  void lift() {
    if (!active_) return;
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, previous_);
    active_ = false;
  }

 private:
  rlimit old_{};
  void (*previous_)(int) = SIG_DFL;
  bool set_ = false;
  bool active_ = false;
};

}  // namespace lodex::test
