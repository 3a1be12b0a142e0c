* Shallow hall under 100 m.w.e. of flat standard rock (Z 11, A 22, 2.65 g/cm3),
* e.g. a reactor-neutrino detector; the sea-level spectrum of Guan et al.
* Keywords start in column 1; a '*' or a blank in column 1 makes a comment.
*
* Rock: mean Z and A, density (g/cm3), radiation length (g/cm2).
N_Z 11
N_A 22
N_RHO 2.65
N_LAMBDA 26.54
* Vertical depth in metres of this rock: 100 m.w.e. / 2.65.
DEPTH 37.736
* Sea-level spectrum by name (README, SURFACE_MODEL): gccly15 holds down to
* about 1 GeV and to the horizon, where muons of a few tens of GeV, which
* reach 100 m.w.e., come from.  MODEL is not used beside it.
SURFACE_MODEL gccly15
CS_A 1.0
CS_GAMMA 2.7
CS_RC 0.0
* Importance-sampled surface draw: the same answers with far smaller errors.
SAMPLING 1
* Store muons whose final direction cosine cz exceeds this value.
VERTICAL 0.0
EVENTS 100000
ISEED 12345
* Seed of the multiple-scattering stream (RANMAR, 0 to 900000000).  Runs to be
* combined need their own ISEED and MS_SEED (lodex_batch sets both for its jobs).
MS_SEED 100100
OUTPUT lab-100mwe-gccly15.hbook
END
