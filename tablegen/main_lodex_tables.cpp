// lodex_tables: writes the three physics-table files of the muon transport
// for the rock of a run.
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/command_file.hpp"
#include "common/errors.hpp"
#include "common/jobs.hpp"
#include "common/version.hpp"
#include "tablegen/constants.hpp"
#include "tablegen/energy_loss.hpp"
#include "tablegen/pdg_standard_rock.hpp"
#include "tablegen/rock.hpp"
#include "transport/table_rock.hpp"
#include "tablegen/table_io.hpp"
#include "tablegen/tables.hpp"

namespace {

using namespace lodex::tablegen;

constexpr const char* k_help = R"(Usage: lodex_tables [options]

Writes the physics tables of the muon transport for one rock into the output
directory (default: the working directory):
  lodex-eloss-zel.dat           continuous energy loss
  lodex-cross-sections-zel.dat  cumulative cross-sections of the four processes
  lodex-double-diff-rock.dat    photonuclear deflection angle
By default the rock is the one of "lodex.cmd" (N_Z, N_A, N_RHO); without that
file, and for every value the file does not set, standard rock is used
(Z 11, A 22, 2.65 g/cm3, I 136.4 eV, PDG density-effect parameters).

It prints the N_Z, N_A, N_RHO and N_LAMBDA lines that describe the rock to
lodex_cosmic (mean Z and A of its atoms, density, Tsai's radiation length of
the composition), to paste into lodex.cmd, and leaves them, with the whole
composition and the density-effect values, in lodex-tables.rock beside the
tables.  lodex_cosmic stops when lodex.cmd and lodex-tables.rock disagree.

Options:
  --command-file FILE     read N_Z, N_A, N_RHO from FILE instead of lodex.cmd
  --standard-rock         standard rock, whatever the command file says
  --element Z,A,W         an element of the rock, with mass fraction W; repeat for
                          a compound (needs --density)
  --density RHO           density in g/cm3 (with --element)
  --excitation-energy I   mean excitation energy in eV
  --sternheimer C,X0,X1,A,K[,DELTA0]
                          Sternheimer density-effect parameters
  --output-dir DIR        write the files into DIR
  --threads N             worker threads (default: LODEX_JOBS, else the number
                          of cores)
  --check DIR             compare the stamp lodex-tables.rock in DIR with N_Z, N_A,
                          N_RHO and N_LAMBDA of the command file, as lodex_cosmic
                          does, and write nothing (exit 1 when they disagree)
  --compare-pdg           print the loss coefficients at the energies of the PDG
                          muon table for standard rock, beside its values and
                          their ratios, and write no files
  --help                  this text
  --version               program version

A rock other than standard rock gets I from the elemental fit (Bragg
additivity for a compound) and the density-effect parameters from the
Sternheimer-Peierls formulas unless they are given; a note says so.

Physics (E total muon energy, v fractional energy transfer, cut v = 1e-3):
  bremsstrahlung   Kelner-Kokoulin-Petrukhin with atomic electrons; elastic
                   nuclear form factor, Hartree-Fock B = 165.8, B' = 1429
  pair production  Kelner-Kokoulin-Petrukhin, integrated over the asymmetry
  photonuclear     Bezrukov-Bugaev; sigma_gN = 96.1 + 82/sqrt(eps) ub up to
                   17 GeV, Bezrukov-Bugaev fit above; eps >= 0.2 GeV
  knock-on         spin-1/2 free-electron cross-section with the
                   Kelner-Kokoulin-Petrukhin radiative correction
  ionisation       restricted Bethe formula with the density effect and the
                   radiative correction
  angle (photonuclear)  vector-dominance (v, Q^2) spectrum, Lambda^2 = 0.4 GeV^2,
                   exact two-body kinematics

Table contents (no file carries a header):
  lodex-eloss-zel.dat, emulo(i, c), i = 1..81 at log10(E/GeV) = (i-1)/10 - 1:
    c = 1  b_brems for v < 1e-3                     cm^2/g
    c = 2  b_pair  for v < 1e-3                     cm^2/g
    c = 3  b_nucl  for v < 1e-3                     cm^2/g
    c = 4  mean knock-on loss for v >= 1e-3         GeV cm^2/g
    c = 5  bs = c1 + c2 + c3                        cm^2/g
    c = 6  b0, ionisation for knock-on energies below min(1e-3 E, T_max)
                                                    GeV cm^2/g
    The continuous loss is b0 + bs E; c4 + c6 is the full ionisation a(E).
    Node 1 (0.1 GeV, below the muon mass) repeats node 2.
  lodex-cross-sections-zel.dat, cs2(i, j, k) = sigma_k(v >= 10^(-0.05 (i-1))) in
    cm^2/g (interactions per g/cm2), i = 1..100 (node 61 is the cut, rows 62..100
    continue below it), j = 1..71 at log10(E/GeV) = (j-1)/10,
    k = 1 bremsstrahlung, 2 pair production, 3 photonuclear, 4 knock-on.
  lodex-double-diff-rock.dat: ema = log10(E/GeV) = 0.0..6.0 (61), va = log10 v =
    -0.1..-3.0 (30), anga = log10(theta/rad) at 50 nodes (-10 to -5 in steps of
    0.5, then 39 even steps up to log10(pi) at node 49; node 50 = 0.5), and
    dang(a, m, k) = P(theta <= 10^anga(a)) for v node m, energy node k.
)";

std::vector<double> parse_numbers(const std::string& text, const char* option) {
  std::vector<double> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    std::size_t used = 0;
    double x = 0.0;
    try {
      x = std::stod(item, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != item.size())
      throw std::invalid_argument(std::string(option) + ": '" + item + "' is not a number");
    out.push_back(x);
  }
  return out;
}

// Lines of text after END are not read here either: said as lodex_cosmic
// says it.
void warn_after_end(const lodex::CommandFile& cf) {
  if (cf.after_end) std::fprintf(stderr, "lodex_tables: warning: %s\n", cf.after_end->c_str());
}

void print_comparison(const Material& m, const Quadrature& q) {
  std::printf("# Muon energy loss in %s: lodex_tables vs PDG (Groom, Mokhov, Striganov 2001)\n",
              m.name.c_str());
  std::printf("# T, E in GeV; a in MeV cm2/g; b in 1e-6 cm2/g; ratio = lodex / PDG\n");
  std::printf("#%9s %10s %8s %8s %6s %8s %8s %6s %8s %8s %6s %8s %8s %6s %8s %8s %6s\n", "T", "E",
              "a", "a_pdg", "ratio", "b_brems", "pdg", "ratio", "b_pair", "pdg", "ratio", "b_nucl",
              "pdg", "ratio", "b_total", "pdg", "ratio");
  for (const auto& r : k_pdg_standard_rock) {
    const double e = r.t + k_pdg_muon_mass;
    const LossCoefficients c = loss_coefficients(m, e, q);
    const double e_mev = 1e3 * e;
    const double a = 1e3 * c.ionisation();
    const double bb = 1e6 * c.b_brems, bp = 1e6 * c.b_pair, bn = 1e6 * c.b_nucl, bt = 1e6 * c.b_total();
    const double pb = 1e6 * r.brems / e_mev, pp = 1e6 * r.pair / e_mev, pn = 1e6 * r.nucl / e_mev;
    const double pt = 1e6 * (r.brems + r.pair + r.nucl) / e_mev;
    std::printf("%10g %10.4f %8.4f %8.4f %6.4f %8.4f %8.4f %6.4f %8.4f %8.4f %6.4f %8.4f %8.4f %6.4f "
                "%8.4f %8.4f %6.4f\n",
                r.t, e, a, r.ionisation, a / r.ionisation, bb, pb, bb / pb, bp, pp, bp / pp, bn, pn,
                bn / pn, bt, pt, bt / pt);
  }
}

// The N_ lines of the stamp, as they go into lodex.cmd.
std::string rock_lines(const lodex::TableRockStamp& s) {
  const std::string text = lodex::table_rock_text(s);
  std::string lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("N_")) lines += line + "\n";
  }
  return lines;
}

int run(int argc, char** argv) {
  std::string command_file = "lodex.cmd";
  bool standard = false;
  std::vector<Element> elements;
  std::optional<double> density, i_ev;
  std::optional<DensityEffect> sternheimer;
  std::filesystem::path out_dir = ".";
  std::optional<unsigned> threads;
  bool compare = false;
  std::optional<std::filesystem::path> check_dir;

  for (int n = 1; n < argc; ++n) {
    const std::string arg = argv[n];
    auto value = [&]() -> std::string {
      if (n + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
      return argv[++n];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(k_help, stdout);
      return EXIT_SUCCESS;
    } else if (arg == "--version") {
      std::printf("lodex_tables %s\n", lodex::lodex_version());
      return EXIT_SUCCESS;
    } else if (arg == "--command-file") {
      command_file = value();
    } else if (arg == "--standard-rock") {
      standard = true;
    } else if (arg == "--element") {
      const auto v = parse_numbers(value(), "--element");
      if (v.size() != 3) throw std::invalid_argument("--element needs Z,A,W");
      elements.push_back({v[0], v[1], v[2]});
    } else if (arg == "--density") {
      density = parse_numbers(value(), "--density").at(0);
    } else if (arg == "--excitation-energy") {
      i_ev = parse_numbers(value(), "--excitation-energy").at(0);
    } else if (arg == "--sternheimer") {
      const auto v = parse_numbers(value(), "--sternheimer");
      if (v.size() != 5 && v.size() != 6)
        throw std::invalid_argument("--sternheimer needs C,X0,X1,A,K[,DELTA0]");
      sternheimer = DensityEffect{v[0], v[1], v[2], v[3], v[4], v.size() == 6 ? v[5] : 0.0};
    } else if (arg == "--output-dir") {
      out_dir = value();
    } else if (arg == "--threads") {
      const double t = parse_numbers(value(), "--threads").at(0);
      if (!(t >= 1.0 && t <= 64.0)) throw std::invalid_argument("--threads out of range 1..64");
      threads = static_cast<unsigned>(t);
    } else if (arg == "--compare-pdg") {
      compare = true;
    } else if (arg == "--check") {
      check_dir = value();
    } else {
      throw std::invalid_argument("unknown option '" + arg + "' (see --help)");
    }
  }
  if (!threads) threads = lodex::default_jobs();

  if (check_dir) {
    // The run's own comparison of the tables' stamp with a command file.
    const lodex::CommandFile cf = lodex::parse_command_file(command_file);
    warn_after_end(cf);
    const lodex::TableRockCheck c = lodex::check_table_rock(*check_dir, cf.rock2, cf.origin);
    for (const auto& note : c.notes) std::fprintf(stderr, "lodex_tables: note: %s\n", note.c_str());
    if (c.refusal) throw std::invalid_argument(*c.refusal);
    std::printf("lodex_tables: the tables in %s (%s) fit the rock of %s\n", check_dir->string().c_str(),
                c.tables_rock.c_str(), command_file.c_str());
    return EXIT_SUCCESS;
  }
  std::vector<std::string> notes;
  float command_lambda = 0.0f;  // N_LAMBDA of the command file the rock came from
  std::string lambda_where;
  Material m;
  bool was_standard = false;
  if (!elements.empty()) {
    if (standard) throw std::invalid_argument("--standard-rock and --element exclude each other");
    if (!density) throw std::invalid_argument("--element needs --density");
    m = make_material("rock of the command line", elements, *density, i_ev, sternheimer);
  } else {
    if (density) throw std::invalid_argument("--density goes with --element");
    if (standard) {
      m = standard_rock();
    } else if (std::filesystem::exists(command_file)) {
      const lodex::CommandFile cf = lodex::parse_command_file(command_file);
      warn_after_end(cf);
      // A misspelt N_ line would give tables for standard rock without a word.
      lodex::check_near_misses(cf);
      m = rock_from_command_block(cf.rock2, notes);
      notes.insert(notes.begin(), "rock from " + command_file);
      command_lambda = cf.rock2.n_lambda;
      lambda_where = cf.origin.where("N_LAMBDA");
    } else {
      m = standard_rock();
      notes.push_back(command_file + " not found: standard rock");
    }
    if (i_ev || sternheimer) {
      // Given values replace the built-in or derived ones; parameters not
      // given are derived again from the (possibly new) I.
      was_standard = is_standard_rock(m);
      std::erase_if(notes, [](const std::string& n) { return n.starts_with("not standard rock"); });
      m = make_material(was_standard ? "standard rock, modified" : m.name, m.elements, m.density,
                        i_ev ? i_ev : std::optional<double>(m.i_ev), sternheimer);
    }
  }
  if (!elements.empty() || i_ev || sternheimer) {
    const char* i_from = i_ev                   ? "given"
                         : !elements.empty()    ? "from the elemental fit with Bragg additivity"
                         : was_standard         ? "of standard rock"
                                                : "from the elemental fit";
    const char* d_from = sternheimer ? "given" : "from the Sternheimer-Peierls formulas";
    notes.push_back(std::string("I ") + i_from + ", density-effect parameters " + d_from);
  }
  for (const auto& note : notes) std::printf("lodex_tables: note: %s\n", note.c_str());
  std::printf("lodex_tables: %s: %s\n", m.name.c_str(), describe(m).c_str());
  const lodex::TableRockStamp stamp = table_stamp(m);
  std::printf("lodex_tables: the rock in lodex.cmd (mean Z and A of its atoms, density, radiation length):\n");
  std::fputs(rock_lines(stamp).c_str(), stdout);
  // lodex_cosmic will refuse these tables under a radiation length 1 % away.
  if (command_lambda != 0.0f && std::fabs(command_lambda / *stamp.n_lambda - 1.0f) > 0.01f) {
    std::fprintf(stderr,
                 "lodex_tables: warning: %s: N_LAMBDA %g differs from the radiation length of this rock, %.8g "
                 "g/cm2, by more than 1 %%: set N_LAMBDA %.8g there, or lodex_cosmic will refuse these tables\n",
                 lambda_where.c_str(), static_cast<double>(command_lambda), static_cast<double>(*stamp.n_lambda),
                 static_cast<double>(*stamp.n_lambda));
  }

  GenerateOptions opt;
  opt.threads = *threads;
  if (compare) {
    if (!is_standard_rock(m))
      std::printf("lodex_tables: note: the PDG values are those of standard rock\n");
    print_comparison(m, opt.quadrature);
    return EXIT_SUCCESS;
  }
  const TableSet t = generate_tables(m, opt);
  write_tables(t, out_dir);
  // A stamp beside the tables, so a run can tell that they match its rock.
  lodex::write_table_rock(out_dir, stamp);
  std::printf("lodex_tables: wrote %s, %s, %s in %s\n", k_eloss_file, k_cross_section_file,
              k_angular_file, out_dir.string().c_str());
  return EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const lodex::InputError& e) {
    std::fprintf(stderr, "lodex_tables: %s\n", e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lodex_tables: %s\n", e.what());
  }
  return EXIT_FAILURE;
}
