#pragma once
// One short Blender command line (version, add-on probe, add-on install):
// started, its standard output collected until it exits, never timed out.

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

namespace qh::blender {

// Blender could not be started, crashed, or exited with a failure code.
// `output` holds what Blender printed before it failed, if anything.
struct BlenderRunError : std::runtime_error {
    explicit BlenderRunError(const std::string& what, std::string printed = {})
        : std::runtime_error(what), output(std::move(printed))
    {}
    std::string output;
};

struct BlenderOutput {
    int exitCode = 0;
    std::string standardOutput;
};

// Throws BlenderRunError when the program cannot start, crashes or exits
// with a code other than 0. `program` is one path, blanks included.
QCoro::Task<BlenderOutput> runBlender(QString program, QStringList arguments);

} // namespace qh::blender
