* Laboratory under a massif 1.4 km high with a valley on its west side: the
* elevation model of make_valley_dem.py, the map by lodex_overburden:
*   python3 make_valley_dem.py valley.tif
*   lodex_overburden valley.tif --lab 46.5 7.0 --altitude 1000 --density 2.65 --output valley.map
* The flank towards the valley is thin in equivalent vertical depth near the
* horizon, the massif thick in every other direction.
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
SLANT_MAP 'valley.map'
* Importance-sampled draw, its density built from the map's rock in every
* direction.
SAMPLING 1
VERTICAL 0.0
EVENTS 1000000
ISEED 3141
* Seed of the multiple-scattering stream (RANMAR, 0 to 900000000).  Runs to be
* combined need their own ISEED and MS_SEED (lodex_batch sets both for its jobs).
MS_SEED 828028
OUTPUT valley.hbook
END
