/*
 * Ends a run by throwing, so callers' locals unwind before the catch.
 */
#include "platform/fatal.hpp"

namespace wirax {

void fatalStop(std::vector<std::string> lines, int status) {
    throw FatalStop(std::move(lines), status);
}

}  // namespace wirax
