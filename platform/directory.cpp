/*
 * Changes the process's working directory, telling a missing path from one that cannot be entered.
 */
#include "platform/directory.hpp"

#include <filesystem>
#include <system_error>

namespace wirax {

DirectoryChange enterDirectory(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // Tested before the error code, which may be set for a missing path too.
    if (status.type() == std::filesystem::file_type::not_found) return DirectoryChange::missing;
    if (error || !std::filesystem::is_directory(status)) return DirectoryChange::refused;
    std::filesystem::current_path(path, error);
    return error ? DirectoryChange::refused : DirectoryChange::entered;
}

}  // namespace wirax
