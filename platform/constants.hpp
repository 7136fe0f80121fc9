#pragma once
// Physical and format constants of the system, each in one place.

namespace wirax {

constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr double degreesToRadians = 0.01745329252;  // pi/180 as the decks use it
constexpr double radiansToDegrees = 57.29577951;
constexpr double eulerGamma = 0.5772156649015329;  // Euler's constant
constexpr double wireFactorGamma =
    0.577215664;                           // the same, to the nine digits the wire factor is defined with
constexpr double eta = 376.73;             // free-space impedance, ohms
constexpr double weightFactor = 1.253313;  // card weight -> stored weight
constexpr double weightPrintFactor = 0.7978853196;  // stored weight -> printed weight
constexpr double lightSpeedOriginal = 299.8;        // m/us, standard model
constexpr double lightSpeedModified = 299.729458;   // m/us, modified model

constexpr int maxSegments = 1200;
constexpr int maxParameters = 24;

}  // namespace wirax
