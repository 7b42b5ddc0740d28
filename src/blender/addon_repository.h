#pragma once
// Where the two add-ons come from: one extension repository, named by its
// base URL (no trailing slash). QUORVEL_ADDON_REPOSITORY_URL sets it; else it
// follows QUORVEL_SERVICE_URL ("<service>/addons"); else the built-in value.

#include <QString>
#include <QUrl>

namespace qh::blender {

inline constexpr const char* kDefaultAddonRepositoryUrl = "https://addons.quorvel.app/blender";

QString addonRepositoryBaseUrl();

// Add-ons come over https only; plain http only from a loopback address
// (127.0.0.0/8, ::1, localhost), as the local stand-in service serves them.
bool isAllowedAddonUrl(const QUrl& url);

} // namespace qh::blender
