#pragma once
// The program's version, as its screen header and `wirax --version` print it.
#include <string_view>

namespace wirax {

inline constexpr std::string_view programVersion = "-WIRAX- Vers 1.30";

}  // namespace wirax
