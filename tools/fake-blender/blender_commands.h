#pragma once
// The command lines the app drives Blender with: "--version", and "-b
// --python-expr" with the add-on probe or the add-on install.

#include <QStringList>

namespace qh::fakeblender {

class CheckReport;

class BlenderCommands {
public:
    static int version(CheckReport& report);
    // EXPR and what follows "--" (the script's own arguments).
    static int pythonExpression(CheckReport& report, const QString& expression, const QStringList& scriptArguments);

    // The add-ons the state file or the environment says are installed, as
    // package id -> version text; false (with a FAIL line) when the state
    // file cannot be read.
    static bool installedAddons(CheckReport& report, QList<QPair<QString, QString>>* addons);
};

} // namespace qh::fakeblender
