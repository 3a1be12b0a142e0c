* Laboratory under a synthetic mountain (standard rock), with the surface
* spectrum read from a table.  Both files are made by the scripts beside this
* one; in the folder of the run:
*   python3 ../examples/mountain_map.py mountain.map
*   python3 ../examples/surface_table_model0.py model0.tab
* (examples/mountain.map is the first one, ready made.)
*
* Rock: mean Z and A, density (g/cm3), radiation length (g/cm2).
N_Z 11
N_A 22
N_RHO 2.65
N_LAMBDA 26.54
* The rock thickness along each direction, in m.w.e.; DEPTH is not used.
SLANT_MAP 'mountain.map'
* The sea-level intensity, tabulated; MODEL and CS_* are not used.
SURFACE_TABLE 'model0.tab'
* Importance-sampled draw, its density built from the map's rock in every
* direction.
SAMPLING 1
VERTICAL 0.0
EVENTS 100000
ISEED 4242
* Seed of the multiple-scattering stream (RANMAR, 0 to 900000000).  Runs to be
* combined need their own ISEED and MS_SEED (lodex_batch sets both for its jobs).
MS_SEED 707007
OUTPUT lab-mountain.hbook
END
