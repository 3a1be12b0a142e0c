// Writers of the primaries: CSV with a commented header (cm, GeV, s), and
// HepMC3 ASCII through the HepMC3 library (GeV, mm: HepMC3's default and the
// length unit a Geant4 reader assumes), one event of weight 1 per muon.  Both
// write into a temporary file that the caller renames onto the output once
// everything is written.
//
// Times: the arrival time t since the start of the exposure is a double in
// seconds (written in shortest round-trip form) and the whole nanoseconds
// t_ns nearest to it, an exact integer at any exposure (a double of c t in
// mm resolves only about 2 ns at 10^16 ns).  The HepMC3 vertex sits at time
// 0 with t in the attributes t_s and t_ns, unless the absolute time is asked
// for (then the vertex time is c t in mm, as a simulation that runs the whole
// exposure on one clock takes it).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "primaries/shape.hpp"

namespace lodex {

// One output muon, detector frame, cm, GeV, s.
struct PrimaryMuon {
  std::int64_t event = 0;   // 0, 1, 2 ... in time order
  int pdg = 0;              // 13 mu-, -13 mu+
  Vec3 position{};          // entry point, cm
  Vec3 direction{};         // unit vector of motion
  double momentum = 0.0;    // |p| at the entry point, GeV
  double energy = 0.0;      // total energy E = emu, GeV
  double time = 0.0;        // arrival time since the start of the exposure, s
  std::int64_t row = 0;     // index of the source row over all ntuple files, from 0
  double emu0 = 0.0;        // surface energy of the row, GeV
  double nwt = 0.0;         // spallation-neutron weight of the row
  double ne = 0.0;          // spallation-neutron energy of the row, GeV
};

// What the files say about the sample, in the CSV header and the HepMC3 run
// information.
struct PrimariesHeader {
  std::string version;
  std::string shape;                 // "--box 1000 1000 500"
  double exposure = 0.0;             // s
  double rate = 0.0, rate_error = 0.0;  // muons per s
  std::uint64_t seed = 0;
  std::string charge;                // the charge model in words
  std::vector<std::string> runs;     // "FILE sha256:..."
  bool absolute_time = false;        // HepMC3 vertex time c t instead of 0
  // Further facts of the sample, by name (the seasonal modulation's start,
  // modulation and alpha_T): CSV lines "# name: value" after the runs,
  // HepMC3 run attributes of those names.  None for a plain exposure.
  std::vector<std::pair<std::string, std::string>> notes;
};

// The whole nanoseconds nearest to t seconds (0 <= t < 9.2e9 s), from the
// exact value of the double: whole seconds and the fraction (t - floor t is
// exact) are scaled apart, so no rounding of t * 1e9 to a double comes in.
std::int64_t nanoseconds_of(double t);

// The weight name of the HepMC3 files: every event carries weight 1 under it.
inline constexpr const char* k_weight_name = "Default";

// The frame, once, in words.
inline constexpr const char* k_frame_text =
    "detector frame: right-handed, z up; (x, y, z) = generator (x, y, -z), x and y those of the SLANT_MAP "
    "azimuth; a muon moving down has pz < 0";

class MuonWriter {
 public:
  virtual ~MuonWriter() = default;
  // false once a write failed; reason() says why.
  virtual bool write(const PrimaryMuon& m) = 0;
  // Flushes and closes the file; false on a failure.
  virtual bool close() = 0;
  const std::string& reason() const { return reason_; }

 protected:
  std::string reason_;
};

std::unique_ptr<MuonWriter> make_csv_writer(const std::string& path, const PrimariesHeader& header);
std::unique_ptr<MuonWriter> make_hepmc3_writer(const std::string& path, const PrimariesHeader& header);

}  // namespace lodex
