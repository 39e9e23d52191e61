// Unpacking an update package: a zip archive whose every entry must stay
// inside the unpacking folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace vellumkit::update {

// Whether an archive entry name resolves to a path inside the folder it is
// unpacked into: no absolute path, drive or UNC prefix, no NUL, and no ".."
// that climbs above the folder ("\" counts as a separator too).
bool entree_dans_dossier(std::string_view entry);

// Checks every entry first, then unpacks the whole archive into `folder`
// (which must exist). Throws std::runtime_error: "entrée d'archive hors zone :
// {entry}" for an entry outside the folder, else the archive's own error.
void deballer_zip(const std::filesystem::path& zip, const std::filesystem::path& folder);

}  // namespace vellumkit::update
