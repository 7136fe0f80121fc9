#!/usr/bin/python3
"""Input impedance of the dipole example against its half-length, plotted to a PNG.

    PYTHONPATH=build/python python3 examples/python/dipole_impedance.py [dipole.png]

Each point is the dipole deck of examples/dipole with the half-length written into its wire card;
the table printed holds the figures of the command line's result line at each length.
"""
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt
import numpy as np

import wirax

HERE = os.path.dirname(os.path.abspath(__file__))
DIPOLE = os.path.join(HERE, os.pardir, "dipole")
WIRE_CARD = "GW 1 21 -5.125 0 0 5.125 0 0 0.002"


def main(png):
    template = wirax.Design.read(DIPOLE)
    model = template.model_text
    if WIRE_CARD not in model:
        sys.exit(f"{DIPOLE}/INPUT.WAM no longer holds the card {WIRE_CARD!r}")
    half_lengths = np.round(np.arange(4.625, 5.626, 0.125), 3)
    impedances = []
    print(" half-length m    R ohms    X ohms")
    for h in half_lengths:
        card = f"GW 1 21 {-h:g} 0 0 {h:g} 0 0 0.002"
        design = wirax.Design(model.replace(WIRE_CARD, card), template.parameter_text)
        z = design.evaluate().passes[0].impedances[0]
        impedances.append(z)
        print(f"{h:14.3f}{z.real:10.3f}{z.imag:10.3f}")
    impedances = np.array(impedances)

    fig, ax = plt.subplots(figsize=(6, 4))
    ax.plot(half_lengths, impedances.real, "o-", label="R")
    ax.plot(half_lengths, impedances.imag, "s-", label="X")
    ax.axhline(0, color="grey", linewidth=0.5)
    ax.set_xlabel("half-length (m)")
    ax.set_ylabel("input impedance (ohms)")
    ax.set_title(f"Dipole at {template.frequencies_mhz[0]:g} MHz, 2 mm wire")
    ax.legend()
    fig.tight_layout()
    fig.savefig(png, dpi=80)
    print(f"wrote {png}")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "dipole_impedance.png")
