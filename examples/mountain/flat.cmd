* The flat site of the same vertical depth as the laboratory of lab.cmd:
* 1510 m of standard rock (4001.5 m.w.e.), the same events and seed.
N_Z 11
N_A 22
N_RHO 2.65
N_LAMBDA 26.54
* Sea-level spectrum with the effective cosine of the curved atmosphere:
* under a mountain much of the flux comes from near the horizon.
SURFACE_MODEL gaisser-cos-star
CS_A 1.0
CS_GAMMA 2.7
CS_RC 0.0
DEPTH 1510
SAMPLING 1
VERTICAL 0.0
EVENTS 1000000
ISEED 2718
* Seed of the multiple-scattering stream (RANMAR, 0 to 900000000).  Runs to be
* combined need their own ISEED and MS_SEED (lodex_batch sets both for its jobs).
MS_SEED 818018
OUTPUT flat.hbook
END
