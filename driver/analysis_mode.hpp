#pragma once

namespace wirax {

// What the RP card asks for; decided there, for the first evaluation only.
enum class AnalysisMode {
    optimize = 0,
    patternCut = 1,       // PATTERN.WAM: power toward phi = 0 per polar row
    patternAll = 2,       // PATTERN.WAM: power of every sampled direction
    cumulativePower = 3,  // PATTERN.WAM: power up to each polar row
    resultListing = 4,    // RESULT.WAM and FARFIELD.WAM, no optimization
};

inline bool listsPattern(AnalysisMode mode) {
    return mode == AnalysisMode::patternCut || mode == AnalysisMode::patternAll ||
           mode == AnalysisMode::cumulativePower;
}

}  // namespace wirax
