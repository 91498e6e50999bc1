#include "kelm/kcol.hpp"

namespace kelm::kcol {

std::expected<Grid, std::string> deserialize(std::string_view) {
    return std::unexpected(std::string(
        "pressed packages (.kcol) are not read by this build of the engine; give a .kelm or "
        ".kgrid file"));
}

}  // namespace kelm::kcol
