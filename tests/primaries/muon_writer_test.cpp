// The writers on muons given by hand: a muon through the top face of a box
// lands at the face's height in the HepMC3 file's millimetres, and the
// arrival times of a long exposure (about 10^16 ns, where a double of c t
// resolves 2 ns) come back exactly, in seconds and in whole nanoseconds,
// from both files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <HepMC3/GenEvent.h>
#include <HepMC3/GenParticle.h>
#include <HepMC3/GenVertex.h>
#include <HepMC3/ReaderAscii.h>

#include "primaries/muon_writer.hpp"
#include "primaries_support.hpp"

namespace lodex {
namespace {

// Arrival times and their whole nanoseconds, from the exact decimal value
// of each double (t * 1e9 rounded to a double gives the next integer for
// the last two).
struct TimeCase {
  double t;
  std::int64_t ns;
};
constexpr TimeCase k_times[] = {
    {0.0, 0},
    {3e-9, 3},
    {86400.123456789, 86400123456789},
    {2874647.6883735713, 2874647688373571},
    {9876543.21987, 9876543219869999},
};

TEST(MuonWriter, NanosecondsOfTheExactTime) {
  for (const TimeCase& c : k_times) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(nanoseconds_of(c.t), c.ns);
  }
}

std::vector<PrimaryMuon> top_face_muons() {
  std::vector<PrimaryMuon> muons;
  std::int64_t k = 0;
  for (const TimeCase& c : k_times) {
    PrimaryMuon m;
    m.event = k++;
    m.pdg = 13;
    m.position = {12.5, -40.0, 250.0};  // on the top face of a 1000 x 1000 x 500 cm box
    m.direction = {0.0, 0.6, -0.8};
    m.energy = 20.0;
    m.momentum = std::sqrt(20.0 * 20.0 - k_muon_mass_gev * k_muon_mass_gev);
    m.time = c.t;
    m.row = 7;
    m.emu0 = 400.0;
    muons.push_back(m);
  }
  return muons;
}

bool write_all(std::unique_ptr<MuonWriter> w, const std::vector<PrimaryMuon>& muons) {
  bool ok = w->reason().empty();
  for (const PrimaryMuon& m : muons) ok = ok && w->write(m);
  return w->close() && ok;
}

TEST(MuonWriter, TopFaceInMillimetresAndExactTimesInBothFiles) {
  test::TempDir tmp;
  PrimariesHeader h;
  h.shape = "--box 1000 1000 500";
  const std::vector<PrimaryMuon> muons = top_face_muons();

  const std::string csv = tmp.file("mu.csv");
  ASSERT_TRUE(write_all(make_csv_writer(csv, h), muons));
  std::string header;
  const auto rows = test::read_csv(csv, &header);
  ASSERT_EQ(rows.size(), muons.size());
  EXPECT_NE(header.find("x, y, z in cm"), std::string::npos) << header;
  EXPECT_NE(header.find("event,pdg,x,y,z,px,py,pz,E,t,t_ns,row,"), std::string::npos) << header;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rows[k].x[2], 250.0);
    EXPECT_EQ(rows[k].t, k_times[k].t);  // shortest round-trip form
    EXPECT_EQ(rows[k].t_ns, k_times[k].ns);
  }

  for (const bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "absolute time" : "time 0");
    h.absolute_time = absolute;
    const std::string path = tmp.file(absolute ? "abs.hepmc3" : "mu.hepmc3");
    ASSERT_TRUE(write_all(make_hepmc3_writer(path, h), muons));
    HepMC3::ReaderAscii reader(path);
    std::size_t k = 0;
    for (HepMC3::GenEvent ev; reader.read_event(ev), !reader.failed(); ++k) {
      ASSERT_LT(k, muons.size());
      SCOPED_TRACE(k);
      ASSERT_EQ(ev.length_unit(), HepMC3::Units::MM);
      const HepMC3::FourVector x = ev.vertices()[0]->position();
      EXPECT_EQ(x.z(), 2500.0);  // the top face at 250 cm, not inside the box
      EXPECT_EQ(x.x(), 125.0);
      EXPECT_EQ(x.t(), absolute ? 2.99792458e11 * k_times[k].t : 0.0);
      EXPECT_EQ(ev.weight(), 1.0);
      EXPECT_EQ(ev.attribute<HepMC3::DoubleAttribute>("t_s")->value(), k_times[k].t);
      EXPECT_EQ(ev.attribute<HepMC3::LongAttribute>("t_ns")->value(), k_times[k].ns);
    }
    EXPECT_EQ(k, muons.size());
  }
}

}  // namespace
}  // namespace lodex
