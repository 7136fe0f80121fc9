#!/usr/bin/python3
"""A global search, then a local polish: the 3-element Yagi of examples/yagi3.

    PYTHONPATH=build/python python3 examples/python/yagi3_global_search.py

scipy's differential_evolution moves the five parameters of the yagi3 parameter deck (wavelengths:
the three half-lengths and the two positions along the boom) within bounds, calling evaluate for
the merit; then the program's own optimizer starts from the best point found, and the script
compares the merit it ends with against the optimizer started from the deck's own design.
Small population and few generations keep it to a few hundred evaluations.
"""
import os

from scipy.optimize import differential_evolution

import wirax

HERE = os.path.dirname(os.path.abspath(__file__))
YAGI3 = os.path.join(HERE, os.pardir, "yagi3")

# x1, x2, x4 lengthen or shorten the reflector, driven element and director (each end);
# x3, x5 move the driven element and the director along the boom.
BOUNDS = [(-0.03, 0.03), (-0.03, 0.03), (-0.05, 0.05), (-0.03, 0.03), (-0.05, 0.05)]


def main():
    design = wirax.Design.read(YAGI3)
    assert design.parameter_count == len(BOUNDS)
    evaluations = 0

    def merit(x):
        nonlocal evaluations
        evaluations += 1
        return design.evaluate(x).merit

    start = design.evaluate().merit
    search = differential_evolution(merit, BOUNDS, popsize=5, maxiter=8, tol=0, seed=7,
                                    polish=False, init="sobol")
    # The deck at the best point is a design of its own; the optimizer starts there from x = 0.
    polished = wirax.Design(design.deck(search.x), design.parameter_text).optimize()
    local = design.optimize()

    print(f"start (the deck's own design):       merit {start:.5f}")
    print(f"global search ({evaluations} evaluations):    merit {search.fun:.5f}")
    print(f"global, then optimize:                merit {polished.merit:.5f}")
    print(f"optimize from the deck's own start:   merit {local.merit:.5f}")
    ratio = polished.merit / local.merit
    verdict = "lower" if ratio < 1 else "higher" if ratio > 1 else "the same"
    print(f"global-then-local merit is {verdict} than local alone: ratio {ratio:.4f}")
    best = polished if polished.merit < local.merit else local
    figures = wirax.Design(best.deck, design.parameter_text).evaluate().passes[0]
    z = figures.impedances[0]
    print(f"best design: G= {figures.forward_gain_db:.3f} dBi, Z= {z.real:.3f} {z.imag:+.3f}j ohms")


if __name__ == "__main__":
    main()
