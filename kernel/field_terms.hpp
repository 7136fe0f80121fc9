#pragma once
// The near-field kernels and their closed-form end terms (lengths in wavelengths).
#include "kernel/field.hpp"
#include "kernel/kernel_types.hpp"

namespace wirax {

// Axial (z) and radial (r) field of the sine (s), cosine (c) and constant (k) reference currents:
// ezs = E_z of the current sin(k s) on the source, ezc = E_z of cos(k s), ezk = E_z of 1, and ers,
// erc, erk the same for E_rho.
struct KernelFieldTerms {
    Complex ezs, ers, ezc, erc, ezk, erk;
};

struct FilamentEnd {
    Complex g, gp;  // g = e^(-jkR)/R and gp = (dg/dR)/R = -(1 + jkR) g / R^2, R^2 = z^2 + rho^2
};

// The same for a tube of radius a, to second order in a: with u = kR, g' = g / R^2,
// T1 = a^2 rho^2 / (4 R^4), T2 = a^2 / (2 R^2), C1 = 1 + ju, C2 = 3 C1 - u^2,
// C3 = (6 + ju) u^2 - 15 C1:
//   g1  = g (1 + T1 C2 - T2 C1)            the axial term (g of the filament, corrected)
//   g1p = z g' (T1 C3 - C1 + T2 C2)        its dg/dz, corrected as g1 is
//   gzp = -z C1 g'                          the filament's dg/dz, gp z
//   g2, g2p, g3                             the radial terms: g (1 + T1 C2) / rho,
//                                           z g' (T1 C3 - C1) / rho, rho g' (T1 C3 - C1 + 2 T2 C2)
//                                           (inside the tube: -(a/2) C1 g', z (a/2) C2 g' / R^2,
//                                           (a/2) C2 g' rho^2 / R^2 - a C1 g')
struct ExtendedEnd {
    Complex g1, g1p, g2, g2p, g3, gzp;
};

constexpr Complex kernelFactor{0.0, 4.771341189};  // j * eta / (8 pi^2), ohms

// End terms of a current filament at axial distance z and radial distance rho.
FilamentEnd filamentEndTerms(double z, double rho, double k);
// End terms of a tube of radius a (k = 2 pi); inside = 1 when rho and a have been exchanged.
ExtendedEnd extendedEndTerms(double z, double rho, double a, int inside);

// Both write fc.integrand and integrate through fc.screen.
KernelFieldTerms thinWireKernelField(FieldContext& fc, double length, double zp, double rho, double k,
                                     bool selfTerm);
KernelFieldTerms extendedKernelField(FieldContext& fc, double a, double length, double zp, double rho,
                                     bool selfTerm, EndKind minusEnd, EndKind plusEnd);

}  // namespace wirax
