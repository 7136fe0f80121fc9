#pragma once
// The near-field kernels and their closed-form end terms (lengths in wavelengths).
#include "kernel/field.hpp"
#include "kernel/kernel_types.hpp"

namespace wirax {

// Axial (z) and radial (r) field of the sine (s), cosine (c) and constant (k) reference currents.
struct KernelFieldTerms {
    Complex ezs, ers, ezc, erc, ezk, erk;
};

struct FilamentEnd {
    Complex g, gp;  // e^(-jkR)/R and its derivative divided by R
};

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
