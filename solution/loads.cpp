#include "solution/loads.hpp"

#include <cmath>
#include <string>

#include "platform/check.hpp"
#include "platform/constants.hpp"
#include "platform/fatal.hpp"
#include "platform/format.hpp"
#include "platform/output.hpp"

namespace wirax {

namespace {

// A card value of this magnitude or less is absent.
constexpr double absentValue = 1.0e-20;
// omega * wavelength (rad/s * m): 2 pi * 299.8E6, whatever light speed the model uses.
constexpr double omegaTimesWavelength = 1883698955.0;
// omega * mu0 * wavelength: 2 pi * 3E8 * 4 pi E-7 (ohm m / m).
constexpr double omegaMuTimesWavelength = 2368.705;

bool present(double value) {
    return std::fabs(value) > absentValue;
}

// Kelvin functions for x <= 8: polynomial approximations in y = (x/8)^2. Returns
// (ber x + j bei x) / (ber' x + j bei' x).
Complex kelvinRatioPolynomial(double x) {
    const double y = (x / 8.0) * (x / 8.0);
    const double y2 = y * y;
    const double ber =
        1.0 + y2 * (-64.0 +
                    y2 * (113.77778 +
                          y2 * (-32.363456 +
                                y2 * (2.641914 + y2 * (-0.08349609 + y2 * (0.00122552 - 0.00000901 * y2))))));
    const double bei =
        y *
        (16.0 + y2 * (-113.77778 +
                      y2 * (72.817777 +
                            y2 * (-10.567658 + y2 * (0.52185615 + y2 * (-0.01103667 + 0.00011346 * y2))))));
    const double berPrime =
        x * y *
        (-4.0 + y2 * (14.222222 +
                      y2 * (-6.0681481 +
                            y2 * (0.66047849 + y2 * (-0.02609253 + y2 * (0.00045957 - 0.00000394 * y2))))));
    const double beiPrime =
        x * (0.5 + y2 * (-10.666667 +
                         y2 * (11.377778 + y2 * (-2.3116751 +
                                                 y2 * (0.14677204 + y2 * (-0.00379386 + 0.00004609 * y2))))));
    return Complex(ber, bei) / Complex(berPrime, beiPrime);
}

// Coefficients of the asymptotic phase and derivative factors, powers 0 .. 6 of t = 8/x.
constexpr double thetaRe[7] = {0.0, 0.0110486, 0.0, -0.0000906, -0.0000252, -0.0000034, 0.0000006};
constexpr double thetaIm[7] = {-0.3926991, -0.0110485, -0.0009765, -0.0000901, 0.0, 0.0000051, 0.0000019};
constexpr double phiRe[7] = {0.7071068, -0.0625001, -0.0013813, 0.0000005, 0.0000346, 0.0000117, 0.0000016};
constexpr double phiIm[7] = {0.7071068, -0.0000001, 0.0013811, 0.0002452, 0.0000338, -0.0000024, -0.0000032};

Complex series(const double (&re)[7], const double (&im)[7], double t) {
    Complex sum(re[6], im[6]);
    for (int k = 5; k >= 0; --k) sum = sum * t + Complex(re[k], im[k]);
    return sum;
}

// Kelvin functions for 8 < x <= 110: the asymptotic forms with Theta and Phi in t = 8/x.
Complex kelvinRatioAsymptotic(double x) {
    const double t = 8.0 / x;
    const Complex n(0.70710678, 0.70710678);
    const Complex j(0.0, 1.0);
    const Complex f = std::sqrt(1.5707963 / x) * std::exp(series(thetaRe, thetaIm, -t) - n * x);
    const Complex g = std::exp(n * x + series(thetaRe, thetaIm, t)) / std::sqrt(twoPi * x);
    const Complex kelvin = g + (j / pi) * f;
    const Complex kelvinPrime = g * series(phiRe, phiIm, t) - (j / pi) * f * series(phiRe, phiIm, -t);
    return kelvin / kelvinPrime;
}

// A number in at least five columns, never asterisks.
std::string fullNumber(long long value) {
    const std::string text = fmtI(value, 5);
    return text[0] == '*' ? " " + freeInt(value) : text;
}

[[noreturn]] void loadCardError(const std::string& text, int cardNumber) {
    fatalStop({"", " LOADING DATA CARD ERROR, " + text + fmtI(cardNumber, 5)});
}

// Impedance per wavelength of segment length that one card puts on a segment of length delta
// (wavelengths); jw = j omega.
Complex loadImpedance(const LoadEntry& load, int cardNumber, double delta, double cardRadius, double lambda,
                      Complex jw) {
    const double f1 = load.loadValues[0], f2 = load.loadValues[1], f3 = load.loadValues[2];
    switch (load.type) {
        case LoadType::seriesOnSegment: {
            Complex z = f1 + jw * f2;
            if (present(f3)) z += 1.0 / (jw * f3);
            return z / delta;
        }
        case LoadType::parallelOnSegment: {
            Complex y = jw * f3;
            if (present(f2)) y += 1.0 / (jw * f2);
            if (present(f1)) y += 1.0 / f1;
            if (y == Complex(0.0, 0.0))
                loadCardError("PARALLEL LOAD WITH ZERO ADMITTANCE ON CARD NO.=", cardNumber);
            return 1.0 / (delta * y);
        }
        case LoadType::seriesPerMetre: {
            Complex z = lambda * (f1 + jw * f2);
            if (present(f3)) z += 1.0 / (jw * lambda * delta * delta * f3);
            return z;
        }
        case LoadType::parallelPerMetre: {
            Complex y = jw * lambda * delta * delta * f3;
            if (present(f2)) y += 1.0 / (jw * lambda * f2);
            if (present(f1)) y += 1.0 / (lambda * f1);
            if (y == Complex(0.0, 0.0))
                loadCardError("PARALLEL LOAD WITH ZERO ADMITTANCE ON CARD NO.=", cardNumber);
            return 1.0 / y;
        }
        case LoadType::impedance:
            return Complex(f1, f2) / delta;
        case LoadType::conductivity:  // f1 in S/m
            return wireImpedance(lambda * f1, cardRadius);
    }
    WIRAX_ASSERT(false);  // every type is a case above
    return 0.0;
}

}  // namespace

LoadType loadTypeOf(int code) {
    if (code < static_cast<int>(LoadType::seriesOnSegment) || code > static_cast<int>(LoadType::conductivity))
        fatalStop({"", " IMPROPER LOAD TYPE CHOOSEN, REQUESTED TYPE IS " + fmtI(code, 3)});
    return static_cast<LoadType>(code);
}

Complex wireImpedance(double s, double a) {
    const double x = std::sqrt(omegaMuTimesWavelength * s) * a;
    Complex q;
    if (x > 110.0)
        q = Complex(0.70710678, -0.70710678);  // skin-effect limit
    else if (x > 8.0)
        q = kelvinRatioAsymptotic(x);
    else
        q = kelvinRatioPolynomial(x);
    return Complex(0.0, 1.0) * std::sqrt(60.0 / s) * q / a;
}

LoadResults applyLoads(const std::vector<LoadEntry>& cards, const SegmentTable& segments, double wavelength,
                       OutputSink& screen) {
    LoadResults out;
    const int n = segments.segmentCount;
    bool loadedTwice = false;

    const double lambda = wavelength;
    const Complex jw(0.0, omegaTimesWavelength / lambda);

    int cardNumber = 0;
    for (const LoadEntry& load : cards) {
        ++cardNumber;
        if (load.type == LoadType::conductivity && !present(load.loadValues[0]))
            loadCardError("ZERO CONDUCTIVITY ON CARD NO.=", cardNumber);
        // Its internal impedance has no value: the square root of a negative conductivity.
        if (load.type == LoadType::conductivity && load.loadValues[0] < 0.0)
            loadCardError("NEGATIVE CONDUCTIVITY ON CARD NO.=", cardNumber);
        bool givesPower = false;  // a negative resistance on some segment of the card

        auto loadSegment = [&](int i) {
            const Complex z =
                loadImpedance(load, cardNumber, segments.length[i], segments.cardRadius[i], lambda, jw);
            Complex& total = out.segmentLoadImpedance[i];
            if (std::fabs(total.real()) + std::fabs(total.imag()) > absentValue) loadedTwice = true;
            if (z.real() < 0.0) givesPower = true;
            total += z;
            if (load.type == LoadType::seriesOnSegment)
                out.singleResistorSegment = out.singleResistorSegment == 0 ? i : -1;
        };

        if (load.ITAG == 0) {
            int first = load.firstLoadSegment, last = load.lastLoadSegment;
            if (first == 0 && last == 0) {
                first = 1;
                last = n;
            } else if (first > last) {
                fatalStop({"", " LOADING DATA CARD ERROR, NO SEGMENT HAS AN ITAG =" + fmtI(load.ITAG, 5)});
            } else if (first < 1 || last > n) {
                loadCardError("SEGMENTS" + fmtI(first, 5) + " TO" + fmtI(last, 5) + " NOT IN 1 TO" +
                                  fmtI(n, 5) + " ON CARD NO.=",
                              cardNumber);
            }
            for (int i = first; i <= last; ++i) loadSegment(i);
        } else {
            int k = 0;  // position of the segment within its tag
            for (int i = 1; i <= n; ++i)
                if (segments.ITAG[i] == load.ITAG) ++k;
            if (k == 0)
                fatalStop({"", " LOADING DATA CARD ERROR, NO SEGMENT HAS AN ITAG =" + fmtI(load.ITAG, 5)});
            // Positions past the tag's last segment are refused, as on the EX card, not dropped.
            const int first = load.firstLoadSegment, last = load.lastLoadSegment;
            if (first != 0 && (first < 1 || last > k))
                loadCardError("SEGMENTS" + fullNumber(first) + " TO" + fullNumber(last) + " NOT IN 1 TO" +
                                  fullNumber(k) + " OF ITAG" + fullNumber(load.ITAG) + " ON CARD NO.=",
                              cardNumber);
            k = 0;
            for (int i = 1; i <= n; ++i) {
                if (segments.ITAG[i] != load.ITAG) continue;
                ++k;
                if (first == 0 || (k >= first && k <= last)) loadSegment(i);
            }
        }
        // Its power enters the losses with the wrong sign: efficiencies below 0 or above 100 %.
        if (givesPower)
            screen.line(freeLine({"LOADING DATA CARD NO.=", freeInt(cardNumber),
                                  "IS NOT PASSIVE: ITS RESISTANCE IS NEGATIVE"}));
    }

    if (loadedTwice)
        fatalStop({freeLine({"SOME SEGMENTS HAVE BEEN LOADED TWICE"}), freeLine({"See file GEOMETRY.WAM"})});
    if (out.singleResistorSegment > 0)
        screen.line(freeLine({"SINGLE LOAD RESISTOR FOUND WITH LDTYP=0 AT ITAG=",
                              freeInt(segments.ITAG[out.singleResistorSegment])}));
    return out;
}

}  // namespace wirax
