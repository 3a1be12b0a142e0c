* Laboratory under 3,000 m.w.e. of standard rock, with surface-spectrum variants.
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
* Store muons whose final direction cosine cz exceeds this value.
* Importance-sampled draw: 20,000 events give the flux to about 1 %.
VERTICAL 0.0
SAMPLING 1
EVENTS 20000
ISEED 12345
* Seed of the multiple-scattering stream (RANMAR, 0 to 900000000).  Runs to be
* combined need their own ISEED and MS_SEED (lodex_batch sets both for its jobs).
MS_SEED 323023
OUTPUT lab-3kmwe-variants.hbook
* Reweight the same events to the spectra of surface_variants.txt.
SURFACE_VARIANTS 'surface_variants.txt'
END
