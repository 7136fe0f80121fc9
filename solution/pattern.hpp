#pragma once
// Far field, gains, noise temperature and the pattern merit terms.
#include <complex>

namespace wirax {

using Complex = std::complex<double>;
struct EvaluationContext;

struct FarField {
    Complex theta, phi;  // E-theta and E-phi (unnormalised)
};

FarField farFieldOfCurrents(const EvaluationContext& ctx, double sinTheta, double cosTheta, double sinPhi,
                            double cosPhi);
void computePattern(EvaluationContext& ctx);
double decibels(double x);

}  // namespace wirax
