// CSV and HepMC3 writers of the primaries; see muon_writer.hpp.
#include "primaries/muon_writer.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <HepMC3/Attribute.h>
#include <HepMC3/FourVector.h>
#include <HepMC3/GenEvent.h>
#include <HepMC3/GenParticle.h>
#include <HepMC3/GenRunInfo.h>
#include <HepMC3/GenVertex.h>
#include <HepMC3/Units.h>
#include <HepMC3/WriterAscii.h>

#include "primaries/primaries.hpp"

namespace lodex {

namespace {

class CsvWriter : public MuonWriter {
 public:
  CsvWriter(const std::string& path, const PrimariesHeader& h) : path_(path) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
      reason_ = "cannot create " + path + ": " + std::strerror(errno);
      return;
    }
    std::fprintf(file_, "# lodex_primaries %s: unweighted muons entering %s\n", h.version.c_str(),
                 h.shape.c_str());
    std::fprintf(file_, "# %s\n", k_frame_text);
    std::fprintf(file_, "# units: x, y, z in cm; px, py, pz, E in GeV; t in s\n");
    std::fprintf(file_, "# exposure %.17g s; rate %.17g +- %.3g muons/s; seed %llu; charge: %s\n", h.exposure,
                 h.rate, h.rate_error, static_cast<unsigned long long>(h.seed), h.charge.c_str());
    for (const auto& r : h.runs) std::fprintf(file_, "# run %s\n", r.c_str());
    std::fprintf(file_, "event,pdg,x,y,z,px,py,pz,E,t,row,emu0,nwt,ne\n");
  }
  ~CsvWriter() override {
    if (file_) std::fclose(file_);
  }

  bool write(const PrimaryMuon& m) override {
    if (!file_) return false;
    const double p = m.momentum;
    std::fprintf(file_, "%lld,%d,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.10g,%.15g,%lld,%.9g,%.9g,%.9g\n",
                 static_cast<long long>(m.event), m.pdg, m.position[0], m.position[1], m.position[2],
                 p * m.direction[0], p * m.direction[1], p * m.direction[2], m.energy, m.time,
                 static_cast<long long>(m.row), m.emu0, m.nwt, m.ne);
    if (std::ferror(file_)) {
      reason_ = "cannot write " + path_ + ": " + std::strerror(errno);
      return false;
    }
    return true;
  }

  bool close() override {
    if (!file_) return false;
    const bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
    if (!ok) reason_ = "cannot write " + path_ + ": " + std::strerror(errno);
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (ok && !closed) reason_ = "cannot close " + path_ + ": " + std::strerror(errno);
    return ok && closed;
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
};

// One event per muon: the muon as it left the surface (documentation
// status 3, energy emu0 along its final direction: the surface direction
// differs from it by the multiple scattering only) enters a vertex at the
// entry point and time, the muon at depth leaves it as the final-state
// particle (status 1).  HepMC3 keeps times as c t in the length unit.
class Hepmc3Writer : public MuonWriter {
 public:
  Hepmc3Writer(const std::string& path, const PrimariesHeader& h)
      : path_(path), run_info_(std::make_shared<HepMC3::GenRunInfo>()) {
    run_info_->tools().push_back({"lodex_primaries", h.version, "unweighted muons entering " + h.shape});
    run_info_->add_attribute("frame", std::make_shared<HepMC3::StringAttribute>(k_frame_text));
    run_info_->add_attribute("shape", std::make_shared<HepMC3::StringAttribute>(h.shape));
    run_info_->add_attribute("exposure_s", std::make_shared<HepMC3::DoubleAttribute>(h.exposure));
    run_info_->add_attribute("rate_per_s", std::make_shared<HepMC3::DoubleAttribute>(h.rate));
    run_info_->add_attribute("rate_error_per_s", std::make_shared<HepMC3::DoubleAttribute>(h.rate_error));
    run_info_->add_attribute("seed", std::make_shared<HepMC3::StringAttribute>(std::to_string(h.seed)));
    run_info_->add_attribute("charge", std::make_shared<HepMC3::StringAttribute>(h.charge));
    std::string runs;
    for (const auto& r : h.runs) runs += (runs.empty() ? "" : "; ") + r;
    run_info_->add_attribute("runs", std::make_shared<HepMC3::StringAttribute>(runs));
    std::FILE* probe = std::fopen(path.c_str(), "w");  // the library does not say why it failed
    if (!probe) {
      reason_ = "cannot create " + path + ": " + std::strerror(errno);
      return;
    }
    std::fclose(probe);
    writer_ = std::make_unique<HepMC3::WriterAscii>(path, run_info_);
    if (writer_->failed()) reason_ = "cannot write " + path;
  }

  bool write(const PrimaryMuon& m) override {
    if (!writer_ || writer_->failed()) return false;
    HepMC3::GenEvent event(HepMC3::Units::GEV, HepMC3::Units::CM);
    event.set_run_info(run_info_);
    event.set_event_number(static_cast<int>(m.event));
    const double p0 = std::sqrt(std::fmax(0.0, m.emu0 * m.emu0 - k_muon_mass_gev * k_muon_mass_gev));
    const auto& d = m.direction;
    auto surface = std::make_shared<HepMC3::GenParticle>(
        HepMC3::FourVector(p0 * d[0], p0 * d[1], p0 * d[2], m.emu0), m.pdg, 3);
    auto muon = std::make_shared<HepMC3::GenParticle>(
        HepMC3::FourVector(m.momentum * d[0], m.momentum * d[1], m.momentum * d[2], m.energy), m.pdg, 1);
    surface->set_generated_mass(k_muon_mass_gev);
    muon->set_generated_mass(k_muon_mass_gev);
    auto vertex = std::make_shared<HepMC3::GenVertex>(
        HepMC3::FourVector(m.position[0], m.position[1], m.position[2], k_light_cm_per_s * m.time));
    vertex->add_particle_in(surface);
    vertex->add_particle_out(muon);
    event.add_vertex(vertex);
    event.add_attribute("row", std::make_shared<HepMC3::LongAttribute>(static_cast<long>(m.row)));
    event.add_attribute("t_s", std::make_shared<HepMC3::DoubleAttribute>(m.time));
    event.add_attribute("emu0", std::make_shared<HepMC3::DoubleAttribute>(m.emu0));
    event.add_attribute("nwt", std::make_shared<HepMC3::DoubleAttribute>(m.nwt));
    event.add_attribute("ne", std::make_shared<HepMC3::DoubleAttribute>(m.ne));
    writer_->write_event(event);
    if (writer_->failed()) {
      reason_ = "cannot write " + path_;
      return false;
    }
    return true;
  }

  bool close() override {
    if (!writer_) return false;
    writer_->close();
    const bool ok = !writer_->failed();
    if (!ok) reason_ = "cannot write " + path_;
    writer_.reset();
    return ok;
  }

 private:
  std::string path_;
  std::shared_ptr<HepMC3::GenRunInfo> run_info_;
  std::unique_ptr<HepMC3::WriterAscii> writer_;
};

}  // namespace

std::unique_ptr<MuonWriter> make_csv_writer(const std::string& path, const PrimariesHeader& header) {
  return std::make_unique<CsvWriter>(path, header);
}

std::unique_ptr<MuonWriter> make_hepmc3_writer(const std::string& path, const PrimariesHeader& header) {
  return std::make_unique<Hepmc3Writer>(path, header);
}

}  // namespace lodex
