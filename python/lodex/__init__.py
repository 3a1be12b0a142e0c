"""lodex from Python: runs of lodex_cosmic into numpy, the surface spectra a
run draws from, and slant-depth maps.

    import lodex
    run = lodex.open_run("lab-3kmwe.hbook")      # with lab-3kmwe.hbook.json beside it
    run.flux.horizontal                          # Measured(value=..., error=...), 1/(cm^2 s)
    mu = run.muons                               # numpy structured array, one record per stored muon
    lodex.surface_flux([10.0, 100.0], 1.0, model="gaisser")
    lodex.SlantMap.read("site.map").plot()

Every call goes through the C++ the programs use (the extension lodex._lodex):
the same reader of the ntuple and its summary with the same checks, the same
estimates, the same surface formulas, the same map reader.  A fault raises
ValueError (a file's content) or OSError (a file that cannot be read) with the
programs' message; nothing is printed and the interpreter goes on.  See
docs/python.md.
"""

from ._lodex import (  # noqa: F401
    FLUX_PER_WEIGHT,
    Flux,
    Measured,
    Run,
    SlantMap,
    __version__,
    cos_theta_star,
    open_run,
    surface_flux,
    temperature_coefficient,
)
from ._plot import plot_slant_map
from ._site import Rock, Site, set_table_cache, table_cache
from ._detector import Box, Cylinder, Muons, Plane, Sphere, overburden, primaries, save_slant_map

SlantMap.plot = plot_slant_map
SlantMap.save = save_slant_map

__all__ = ["open_run", "Run", "Flux", "Measured", "surface_flux", "cos_theta_star", "temperature_coefficient",
           "SlantMap", "FLUX_PER_WEIGHT", "Site", "Rock", "table_cache", "set_table_cache",
           "primaries", "Muons", "Plane", "Box", "Cylinder", "Sphere", "overburden"]
