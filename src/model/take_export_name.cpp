// A take's export file name goes through the file-name rules, which use Qt's
// Unicode tables; this part is not in the build without Qt.
#include "model/take.h"

#include "core/files/file_name_sanitizer.h"

#include <algorithm>

namespace qh::model {

std::string Take::exportFileName() const
{
    std::string stem = takeName();
    std::replace(stem.begin(), stem.end(), ' ', '-');
    return core::sanitizeFileName(stem, "t-" + uid);
}

} // namespace qh::model
