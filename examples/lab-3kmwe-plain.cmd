* Laboratory under 3,000 m.w.e. of flat standard rock (Z 11, A 22, 2.65 g/cm3),
* with the plain surface draw (lab-3kmwe.cmd is the same site importance-sampled).
* Keywords start in column 1; a '*' or a blank in column 1 makes a comment.
*
* Rock: mean Z and A, density (g/cm3), radiation length (g/cm2).
N_Z 11
N_A 22
N_RHO 2.65
N_LAMBDA 26.54
* Vertical depth in metres of this rock: 3000 m.w.e. / 2.65.
DEPTH 1132.08
* Sea-level spectrum, model 0: A * 0.14 E^-gamma [pion + kaon terms + r_c].
MODEL 0
CS_A 1.0
CS_GAMMA 2.7
CS_RC 0.0
* Plain surface draw: log10 E and cos(zenith) uniform, the same events as ever.
SAMPLING 0
* Store muons whose final direction cosine cz exceeds this value.
* 100,000 events give the 3 km.w.e. flux to about 3.4 % in about 13 CPU seconds.
VERTICAL 0.0
EVENTS 100000
ISEED 12345
* Seed of the multiple-scattering stream (RANMAR, 0 to 900000000).  Runs to be
* combined need their own ISEED and MS_SEED (lodex_batch sets both for its jobs).
MS_SEED 313013
OUTPUT lab-3kmwe-plain.hbook
END
