// Writers of the primaries: CSV with a commented header, and HepMC3 ASCII
// through the HepMC3 library.  Both write into a temporary file that the
// caller renames onto the output once everything is written.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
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
  double time = 0.0;        // arrival time, s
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
};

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
