// CSV and HepMC3 writers of the primaries; see muon_writer.hpp.
#include "primaries/muon_writer.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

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

std::int64_t nanoseconds_of(double t) {
  const double whole = std::floor(t);
  return static_cast<std::int64_t>(whole) * 1000000000 + std::llround((t - whole) * 1e9);
}

namespace {

constexpr double k_mm_per_cm = 10.0;

// CSV lines are formatted with shortest round-trip numbers (std::to_chars,
// no formatting through the C library).  The formatting, about a
// microsecond a line, is the cost of the CSV, so it runs beside the draw in
// two threads: the muons are handed over in batches, each batch is
// formatted by one of the threads into its own block of memory (made once)
// and the blocks are written to the file in the order of the batches.
class CsvWriter : public MuonWriter {
 public:
  CsvWriter(const std::string& path, const PrimariesHeader& h) : path_(path) {
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
      reason_ = "cannot create " + path + ": " + std::strerror(errno);
      return;
    }
    std::setvbuf(file_, nullptr, _IONBF, 0);  // the blocks go straight to the file
    std::string text = "# lodex_primaries " + h.version + ": unweighted muons entering " + h.shape + "\n";
    text += std::string("# ") + k_frame_text + "\n";
    text +=
        "# units: x, y, z in cm; px, py, pz, E in GeV; t in s since the start of the exposure, t_ns the same "
        "in whole ns (exact)\n";
    char line[400];
    std::snprintf(line, sizeof line, "# exposure %.17g s; rate %.17g +- %.3g muons/s; seed %llu; charge: ",
                  h.exposure, h.rate, h.rate_error, static_cast<unsigned long long>(h.seed));
    text += line + h.charge + "\n";
    for (const auto& r : h.runs) text += "# run " + r + "\n";
    for (const auto& [name, value] : h.notes) text += "# " + name + ": " + value + "\n";
    text += "event,pdg,x,y,z,px,py,pz,E,t,t_ns,row,emu0,nwt,ne\n";
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
      reason_ = "cannot write " + path_ + ": " + std::strerror(errno);
      return;
    }
    for (Batch& b : batches_) {
      b.muons.resize(k_batch);
      b.text.resize(k_batch * k_longest_line);
      b.thread = std::thread([this, &b] { format_and_write(b); });
    }
  }
  ~CsvWriter() override {
    stop_threads();
    if (file_) std::fclose(file_);
  }

  bool write(const PrimaryMuon& m) override {
    if (!file_ || !reason_.empty()) return false;
    Batch& b = batches_[filling_];
    b.muons[b.count++] = m;
    return b.count < k_batch || hand_over();
  }

  bool close() override {
    if (!file_) return false;
    bool ok = reason_.empty() && (batches_[filling_].count == 0 || hand_over());
    stop_threads();
    if (ok && !failure_.empty()) reason_ = failure_;
    ok = ok && failure_.empty();
    if (ok && std::fflush(file_) != 0) {
      reason_ = "cannot write " + path_ + ": " + std::strerror(errno);
      ok = false;
    }
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (ok && !closed) reason_ = "cannot close " + path_ + ": " + std::strerror(errno);
    return ok && closed;
  }

 private:
  static constexpr std::size_t k_batch = 8192;
  // 4 integers of at most 20 characters, 8 doubles of at most 24 and 3
  // singles of at most 15, each with its separator.
  static constexpr std::size_t k_longest_line = 4 * 21 + 8 * 25 + 3 * 16;

  struct Batch {
    std::vector<PrimaryMuon> muons;
    std::size_t count = 0;
    std::vector<char> text;
    std::uint64_t number = 0;  // order of the batch in the file
    bool handed = false;       // with its thread until written
    std::thread thread;
  };

  static char* integer(char* c, std::int64_t v) {
    c = std::to_chars(c, c + 21, v).ptr;
    *c = ',';
    return c + 1;
  }
  static char* real(char* c, double v) {
    c = std::to_chars(c, c + 25, v).ptr;
    *c = ',';
    return c + 1;
  }
  // The rows' single-precision values, shortest for the float they are.
  static char* single(char* c, double v) {
    c = std::to_chars(c, c + 16, static_cast<float>(v)).ptr;
    *c = ',';
    return c + 1;
  }
  static char* line(char* c, const PrimaryMuon& m) {
    const double p = m.momentum;
    c = integer(c, m.event);
    c = integer(c, m.pdg);
    c = real(c, m.position[0]);
    c = real(c, m.position[1]);
    c = real(c, m.position[2]);
    c = real(c, p * m.direction[0]);
    c = real(c, p * m.direction[1]);
    c = real(c, p * m.direction[2]);
    c = real(c, m.energy);
    c = real(c, m.time);
    c = integer(c, nanoseconds_of(m.time));
    c = integer(c, m.row);
    c = single(c, m.emu0);
    c = single(c, m.nwt);
    c = single(c, m.ne);
    c[-1] = '\n';
    return c;
  }

  // The filled batch goes to its thread; the next one is taken when its
  // thread has written it.  false once a write failed.
  bool hand_over() {
    std::unique_lock<std::mutex> lock(mutex_);
    Batch& b = batches_[filling_];
    b.number = handed_++;
    b.handed = true;
    changed_.notify_all();
    filling_ = (filling_ + 1) % k_threads;
    Batch& next = batches_[filling_];
    changed_.wait(lock, [&] { return !next.handed; });
    next.count = 0;
    if (!failure_.empty()) {
      reason_ = failure_;
      return false;
    }
    return true;
  }

  void format_and_write(Batch& b) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return b.handed || stop_; });
      if (!b.handed) return;
      lock.unlock();
      char* end = b.text.data();
      for (std::size_t k = 0; k < b.count; ++k) end = line(end, b.muons[k]);
      lock.lock();
      changed_.wait(lock, [&] { return written_ == b.number; });
      if (failure_.empty()) {
        lock.unlock();  // the other thread waits for its turn meanwhile
        const std::size_t size = static_cast<std::size_t>(end - b.text.data());
        const bool ok = std::fwrite(b.text.data(), 1, size, file_) == size;
        const int error = errno;
        lock.lock();
        if (!ok) failure_ = "cannot write " + path_ + ": " + std::strerror(error);
      }
      ++written_;
      b.handed = false;
      changed_.notify_all();
    }
  }

  void stop_threads() {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return written_ == handed_; });
      stop_ = true;
      changed_.notify_all();
    }
    for (Batch& b : batches_) {
      if (b.thread.joinable()) b.thread.join();
    }
  }

  static constexpr int k_threads = 2;
  std::string path_;
  std::FILE* file_ = nullptr;
  Batch batches_[k_threads];
  int filling_ = 0;                 // the batch the caller fills
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t handed_ = 0, written_ = 0;
  bool stop_ = false;
  std::string failure_;             // of a thread's write
};

// A double attribute written in shortest round-trip form (the library's own
// writes 15 digits, which do not give the double back), or shortest for the
// float it holds when it is a row's single-precision value; it reads back as
// a HepMC3::DoubleAttribute.
class ExactDoubleAttribute : public HepMC3::DoubleAttribute {
 public:
  explicit ExactDoubleAttribute(double v = 0.0, bool single = false) : HepMC3::DoubleAttribute(v), single_(single) {}
  bool to_string(std::string& att) const override {
    char text[32];
    const auto end = single_ ? std::to_chars(text, text + sizeof text, static_cast<float>(value())).ptr
                             : std::to_chars(text, text + sizeof text, value()).ptr;
    att.assign(text, end);
    return true;
  }

 private:
  bool single_ = false;
};

// One event per muon, of weight 1: the muon as it left the surface
// (documentation status 3, energy emu0 along its final direction: the
// surface direction differs from it by the multiple scattering only) enters
// a vertex at the entry point, the muon at depth leaves it as the
// final-state particle (status 1).  GeV and mm; the vertex time is 0 (or c t
// in mm for the absolute time), the arrival time is in the attributes t_s
// and t_ns.  One event, its vertex, particles and attributes are made once
// and refilled for every muon.
class Hepmc3Writer : public MuonWriter {
 public:
  Hepmc3Writer(const std::string& path, const PrimariesHeader& h)
      : path_(path), absolute_time_(h.absolute_time), run_info_(std::make_shared<HepMC3::GenRunInfo>()) {
    run_info_->tools().push_back({"lodex_primaries", h.version, "unweighted muons entering " + h.shape});
    run_info_->set_weight_names({k_weight_name});
    auto text = [&](const char* name, const std::string& value) {
      run_info_->add_attribute(name, std::make_shared<HepMC3::StringAttribute>(value));
    };
    text("frame", k_frame_text);
    text("units",
         "momenta and energies in GeV, vertex positions in mm (lengths of the shape in cm), "
         "t_s in s and t_ns in whole ns");
    text("time", h.absolute_time
                     ? "vertex time c t in mm, t the arrival time since the start of the exposure, also in the "
                       "event attributes t_s (s) and t_ns (ns, exact)"
                     : "vertex time 0; the arrival time since the start of the exposure is in the event "
                       "attributes t_s (s) and t_ns (ns, exact)");
    text("weight", std::string("every event has weight 1 (weight name ") + k_weight_name +
                       "): the events are unweighted, the sample stands for exposure_s");
    text("shape", h.shape);
    run_info_->add_attribute("exposure_s", std::make_shared<ExactDoubleAttribute>(h.exposure));
    run_info_->add_attribute("rate_per_s", std::make_shared<ExactDoubleAttribute>(h.rate));
    run_info_->add_attribute("rate_error_per_s", std::make_shared<ExactDoubleAttribute>(h.rate_error));
    text("seed", std::to_string(h.seed));
    text("charge", h.charge);
    std::string runs;
    for (const auto& r : h.runs) runs += (runs.empty() ? "" : "; ") + r;
    text("runs", runs);
    for (const auto& [name, value] : h.notes) text(name.c_str(), value);

    std::FILE* probe = std::fopen(path.c_str(), "w");  // the library does not say why it failed
    if (!probe) {
      reason_ = "cannot create " + path + ": " + std::strerror(errno);
      return;
    }
    std::fclose(probe);
    writer_ = std::make_unique<HepMC3::WriterAscii>(path, run_info_);
    if (writer_->failed()) {
      reason_ = "cannot write " + path;
      return;
    }

    event_ = std::make_unique<HepMC3::GenEvent>(run_info_, HepMC3::Units::GEV, HepMC3::Units::MM);
    event_->weights() = {1.0};
    surface_ = std::make_shared<HepMC3::GenParticle>(HepMC3::FourVector(), 0, 3);
    muon_ = std::make_shared<HepMC3::GenParticle>(HepMC3::FourVector(), 0, 1);
    surface_->set_generated_mass(k_muon_mass_gev);
    muon_->set_generated_mass(k_muon_mass_gev);
    vertex_ = std::make_shared<HepMC3::GenVertex>(HepMC3::FourVector(1.0, 0.0, 0.0, 0.0));
    vertex_->add_particle_in(surface_);
    vertex_->add_particle_out(muon_);
    event_->add_vertex(vertex_);
    row_ = std::make_shared<HepMC3::LongAttribute>(0);
    t_s_ = std::make_shared<ExactDoubleAttribute>();
    t_ns_ = std::make_shared<HepMC3::LongAttribute>(0);
    emu0_ = std::make_shared<ExactDoubleAttribute>(0.0, true);
    nwt_ = std::make_shared<ExactDoubleAttribute>(0.0, true);
    ne_ = std::make_shared<ExactDoubleAttribute>(0.0, true);
    event_->add_attribute("row", row_);
    event_->add_attribute("t_s", t_s_);
    event_->add_attribute("t_ns", t_ns_);
    event_->add_attribute("emu0", emu0_);
    event_->add_attribute("nwt", nwt_);
    event_->add_attribute("ne", ne_);
  }

  bool write(const PrimaryMuon& m) override {
    if (!writer_ || !event_ || writer_->failed()) return false;
    event_->set_event_number(static_cast<int>(m.event));
    const double p0 = std::sqrt(std::fmax(0.0, m.emu0 * m.emu0 - k_muon_mass_gev * k_muon_mass_gev));
    const auto& d = m.direction;
    surface_->set_pid(m.pdg);
    surface_->set_momentum(HepMC3::FourVector(p0 * d[0], p0 * d[1], p0 * d[2], m.emu0));
    muon_->set_pid(m.pdg);
    muon_->set_momentum(
        HepMC3::FourVector(m.momentum * d[0], m.momentum * d[1], m.momentum * d[2], m.energy));
    const double ct = absolute_time_ ? k_light_cm_per_s * k_mm_per_cm * m.time : 0.0;
    vertex_->set_position(HepMC3::FourVector(k_mm_per_cm * m.position[0], k_mm_per_cm * m.position[1],
                                             k_mm_per_cm * m.position[2], ct));
    row_->set_value(static_cast<long>(m.row));
    t_s_->set_value(m.time);
    t_ns_->set_value(static_cast<long>(nanoseconds_of(m.time)));
    emu0_->set_value(m.emu0);
    nwt_->set_value(m.nwt);
    ne_->set_value(m.ne);
    writer_->write_event(*event_);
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
  bool absolute_time_ = false;
  std::shared_ptr<HepMC3::GenRunInfo> run_info_;
  std::unique_ptr<HepMC3::WriterAscii> writer_;
  std::unique_ptr<HepMC3::GenEvent> event_;
  std::shared_ptr<HepMC3::GenParticle> surface_, muon_;
  std::shared_ptr<HepMC3::GenVertex> vertex_;
  std::shared_ptr<HepMC3::LongAttribute> row_, t_ns_;
  std::shared_ptr<ExactDoubleAttribute> t_s_, emu0_, nwt_, ne_;
};

}  // namespace

std::unique_ptr<MuonWriter> make_csv_writer(const std::string& path, const PrimariesHeader& header) {
  return std::make_unique<CsvWriter>(path, header);
}

std::unique_ptr<MuonWriter> make_hepmc3_writer(const std::string& path, const PrimariesHeader& header) {
  return std::make_unique<Hepmc3Writer>(path, header);
}

}  // namespace lodex
