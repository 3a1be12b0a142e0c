* Laboratory under the synthetic mountain of make_dem.py, 10 m below the
* level of the plain (standard rock).  The map is made from the elevation
* model by lodex_overburden (see README, "From an elevation model to the
* flux"):
*   lodex_overburden mountain.tif --lab 46.5 7.0 --altitude 990 --density 2.65 --output site.map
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
* The rock thickness along each direction, in m.w.e.; DEPTH is not used.
SLANT_MAP 'site.map'
* Importance-sampled draw, its density built from the map's rock in every
* direction.
SAMPLING 1
VERTICAL 0.0
EVENTS 1000000
ISEED 2718
* Seed of the multiple-scattering stream (RANMAR, 0 to 900000000).  Runs to be
* combined need their own ISEED and MS_SEED (lodex_batch sets both for its jobs).
MS_SEED 808008
OUTPUT mountain.hbook
END
