#pragma once
// A seam (a provider a higher layer must fill) that nobody filled. Seams
// have no silent default: reading one that was not installed throws this,
// and the app's composition root reads every seam at start-up, so a
// forgotten one stops the start with its name instead of quietly doing
// nothing later.

#include <stdexcept>
#include <string>

namespace qh::entity {

struct MissingSeam : std::logic_error {
    explicit MissingSeam(const std::string& seam) : std::logic_error(seam + " is not installed"), name(seam) {}
    std::string name;
};

} // namespace qh::entity
