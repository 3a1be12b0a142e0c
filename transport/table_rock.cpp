// Rock stamp of a table set (see table_rock.hpp).
#include "transport/table_rock.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/command_file.hpp"
#include "common/errors.hpp"

namespace lodex {

namespace {
std::string number(float v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(v));
  return buf;
}
}  // namespace

void write_table_rock(const std::filesystem::path& dir, const std::string& description,
                      std::optional<float> z, std::optional<float> a, std::optional<float> rho) {
  const auto path = dir / k_table_rock_file;
  std::ofstream out(path);
  out << "* Rock of the physics tables in this directory (written by lodex_tables).\n"
      << "* " << description << "\n";
  if (z) out << "N_Z " << number(*z) << "\n";
  if (a) out << "N_A " << number(*a) << "\n";
  if (rho) out << "N_RHO " << number(*rho) << "\n";
  out << "END\n";
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

namespace {
std::optional<std::string> stamp_read;  // the stamp as table_rock_mismatch read it
}  // namespace

std::optional<std::string> table_rock_as_read() { return stamp_read; }

std::optional<std::string> table_rock_mismatch(const std::filesystem::path& dir, const Rock2& rock) {
  const auto path = dir / k_table_rock_file;
  stamp_read.reset();
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  stamp_read = text.str();
  Rock2 made{};
  try {
    made = parse_command_text(text.str(), path.string()).rock2;
  } catch (const InputError& e) {
    return std::string("cannot read the rock of the tables: ") + e.what();
  }
  std::string diff;
  const auto compare = [&](const char* key, float run, float tables) {
    if (run == 0.0f || tables == 0.0f || run == tables) return;
    diff += std::string(diff.empty() ? "" : ", ") + key + " " + number(run) + " in lodex.cmd but " +
            number(tables) + " in the tables";
  };
  compare("N_Z", rock.n_z, made.n_z);
  compare("N_A", rock.n_a, made.n_a);
  compare("N_RHO", rock.n_rho, made.n_rho);
  if (diff.empty()) return std::nullopt;
  return "the physics tables were made for another rock (" + diff + ", see " + path.string() +
         "); run lodex_tables to make them for this rock";
}

}  // namespace lodex
