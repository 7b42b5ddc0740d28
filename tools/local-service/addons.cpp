// The add-on extension repository: an index and one zip package per add-on.

#include "local_service_p.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace qh::localservice {

namespace {

// Builds an installable zip in memory for each row of a fixed table, along with the index that
// lists the packages. seedAddons writes a manifest and a Python module from one row, zipOf packs
// the two, and addFile registers the result. The index entry takes its size and hash from those
// same bytes, so a download matches what the index announces.
struct AddonPackage {
    const char* id;
    const char* name;
    const char* version;
    const char* tagline;
};

// These strings are pasted unescaped into TOML and Python text, so a quote or backslash in one
// would break the generated files. The version must be numbers separated by dots, because it also
// becomes a Python tuple.
constexpr AddonPackage kAddons[] = {
    {"quorvel_link", "Quorvel Link", "1.2.0", "Connects Blender to Quorvel Hub"},
    {"quorvel_asset_prep", "Quorvel Asset Preparation", "1.0.3", "Prepares assets for Quorvel"},
};

QByteArray zipOf(const std::vector<std::pair<std::string, QByteArray>>& entries)
{
    std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
    archive_write_set_format_zip(a.get());
    // The whole archive has to fit in this 1 MiB, since libarchive writes into the given memory
    // and does not enlarge it.
    std::vector<char> buffer(1 << 20);
    size_t used = 0;
    if (archive_write_open_memory(a.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
        throw std::runtime_error("cannot open a zip in memory");
    }
    for (const auto& [name, data] : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
        archive_entry_set_pathname(e.get(), name.c_str());
        archive_entry_set_size(e.get(), data.size());
        archive_entry_set_filetype(e.get(), AE_IFREG);
        archive_entry_set_perm(e.get(), 0644);
        // A fixed time instead of the current one keeps the zip's bytes, and so its hash, from
        // changing between runs.
        archive_entry_set_mtime(e.get(), 1764000000, 0);
        // archive_write_data returns the count of bytes written or a negative error, so comparing
        // with the full size catches a short write as well.
        if (archive_write_header(a.get(), e.get()) != ARCHIVE_OK
            || archive_write_data(a.get(), data.constData(), size_t(data.size())) != data.size()) {
            throw std::runtime_error(std::string("zip: ") + archive_error_string(a.get()));
        }
    }
    // Closing writes the zip's central directory, so the used size is final only afterwards and
    // the copy has to follow it.
    archive_write_close(a.get());
    return QByteArray(buffer.data(), qsizetype(used));
}

} // namespace

void LocalService::Impl::seedAddons()
{
    Json data = Json::array();
    for (const AddonPackage& addon : kAddons) {
        const QByteArray version = addon.version;
        // Version "1.2.0" becomes "1, 2, 0", which bl_info then shows as (1, 2, 0).
        const QByteArray tuple = QByteArray(addon.version).replace('.', ", ");
        const QByteArray manifest = "schema_version = \"1.0.0\"\nid = \"" + QByteArray(addon.id) + "\"\nversion = \""
                                    + version + "\"\nname = \"" + addon.name + "\"\ntagline = \"" + addon.tagline
                                    + "\"\nmaintainer = \"Quorvel\"\ntype = \"add-on\"\nblender_version_min = \"4.4.0\"\n"
                                      "license = [\"SPDX:GPL-3.0-or-later\"]\n";
        const QByteArray init = "bl_info = {\"name\": \"" + QByteArray(addon.name) + "\", \"version\": (" + tuple
                                + "), \"blender\": (4, 4, 0)}\n\n\ndef register():\n    pass\n\n\ndef unregister():\n    pass\n";
        const QByteArray zip = zipOf({{"blender_manifest.toml", manifest}, {"__init__.py", init}});
        // For the first row this gives quorvel_link-1.2.0.zip, the name that both the registered
        // file and archive_url are built from.
        const std::string fileName = std::string(addon.id) + "-" + addon.version + ".zip";
        addFile("addon-" + fileName, zip, "application/zip");
        data.push_back({{"id", addon.id},
                        {"schema_version", "1.0.0"},
                        {"name", addon.name},
                        {"version", addon.version},
                        {"tagline", addon.tagline},
                        {"archive_url", "@base/addons/" + fileName},
                        {"archive_size", zip.size()},
                        {"archive_hash", "sha256:" + QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex().toStdString()},
                        {"type", "add-on"},
                        {"maintainer", "Quorvel"},
                        {"license", Json::array({"SPDX:GPL-3.0-or-later"})},
                        {"blender_version_min", "4.4.0"}});
    }
    store.addonIndex = {{"version", "v1"}, {"blocklist", Json::array()}, {"data", data}};
}

} // namespace qh::localservice
