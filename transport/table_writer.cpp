// write_table_files: the three table files in the loader's layout.
#include "transport/table_writer.hpp"

#include <algorithm>
#include <cstdio>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace lodex {

namespace {

// Writes tables as fixed-width text that the loader can cut by column. Each file gets its own
// scoped line writer, which owns the open handle; the float arrays go out in storage order, five
// values to a line. A failed open, write or close throws, and files finished earlier stay on disk.
class LineWriter {
 public:
  LineWriter(const std::filesystem::path& path, int width, int decimals)
      : path_(path.string()), width_(width), decimals_(decimals) {
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) throw std::runtime_error("cannot write " + path_);
  }
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  // Closes the handle when an exception skips close(); the result of fclose is dropped here.
  ~LineWriter() {
    if (file_ != nullptr) std::fclose(file_);
  }

  // One line of fields.
  void values(std::span<const float> v) {
    std::string line;
    char buf[64];
    for (const float x : v) {
      // Nothing separates the fields: at width 12 with 5 decimals, -1.23456E+00 fills all 12
      // columns, so neighbours can touch.
      std::snprintf(buf, sizeof buf, "%*.*E", width_, decimals_, static_cast<double>(x));
      line += buf;
    }
    text(line);
  }
  void text(const std::string& line) {
    if (std::fputs(line.c_str(), file_) < 0 || std::fputc('\n', file_) == EOF) {
      throw std::runtime_error("cannot write " + path_);
    }
  }
  void close() {
    // Buffered output may reach the disk only here, so a full disk can first show up as a failed
    // fclose.
    const bool failed = std::fclose(file_) != 0;
    // Cleared before the throw so that the destructor doesn't close the handle twice.
    file_ = nullptr;
    if (failed) throw std::runtime_error("cannot write " + path_);
  }

 private:
  std::string path_;
  int width_;
  int decimals_;
  std::FILE* file_ = nullptr;
};

}  // namespace

void write_table_files(const std::filesystem::path& dir, const Sig& s, const Coenlo& c,
                       const Ang& a, const TableWriteOptions& options) {
  {
    LineWriter w(dir / k_eloss_file, 12, 5);
    for (int col = 1; col <= 6; ++col) {
      // One column is contiguous because the first index runs fastest: 16 lines of 5 plus 1 value
      // make 81.
      const std::span<const float> group(&c.emulo(1, col), 81);
      for (int l = 0; l < 16; ++l) w.values(group.subspan(static_cast<std::size_t>(5 * l), 5));
      w.values(group.subspan(80, 1));
      if (col < 6 || options.trailing_ignored_lines) w.text(options.ignored_line);
    }
    w.close();
  }
  {
    LineWriter w(dir / k_angle_file, 15, 7);
    std::vector<float> stream;
    stream.reserve(91641);
    stream.insert(stream.end(), a.ema.data.begin(), a.ema.data.end());
    stream.insert(stream.end(), a.va.data.begin(), a.va.data.end());
    stream.insert(stream.end(), a.anga.data.begin(), a.anga.data.end());
    stream.insert(stream.end(), a.dang.data.begin(), a.dang.data.end());
    const std::span<const float> all(stream);
    for (std::size_t p = 0; p < all.size(); p += 5) {
      w.values(all.subspan(p, std::min<std::size_t>(5, all.size() - p)));
    }
    w.close();
  }
  {
    LineWriter w(dir / k_cross_section_file, 14, 6);
    for (int k = 1; k <= 4; ++k) {
      for (int j = 1; j <= 71; ++j) {
        const std::span<const float> block(&s.cs2(1, j, k), 100);
        for (int l = 0; l < 20; ++l) w.values(block.subspan(static_cast<std::size_t>(5 * l), 5));
        if (k < 4 || j < 71 || options.trailing_ignored_lines) w.text(options.ignored_line);
      }
      // Closes the section, so two ignored lines in a row separate sections: the one after block
      // 71 and this one.
      if (k < 4 || options.trailing_ignored_lines) w.text(options.ignored_line);
    }
    w.close();
  }
}

}  // namespace lodex
