#pragma once

#include <QString>

#include <functional>

namespace platform {

// Where a test reaches the moment removeTree has emptied a folder below the
// top and is about to go back up to the one above it: `atEmptied` gets that
// folder's path (the path given to removeTree and the names below it); a
// test moves the folder away there. Unset in the programs.
struct RemoveTreeSeams
{
    std::function<void(const QString& emptied)> atEmptied;
};

inline RemoveTreeSeams& removeTreeSeams()
{
    static RemoveTreeSeams seams;
    return seams;
}

// Removes a physical path and, when it is a folder, everything in it, however
// deep: it works down from open folders with calls relative to them, so no
// path it hands to the system grows with the depth (QDir::removeRecursively
// fails, silently, past PATH_MAX), and it takes a link alone, never what the
// link leads to. It keeps one folder open at a time, so no open-file limit
// bounds the depth either.
// True when nothing is left at `path` (also when nothing was there); false
// at the first entry that cannot be removed, with the reason in
// `errorString`, and what was removed before that stays removed.
[[nodiscard]] bool removeTree(const QString& path, QString* errorString = nullptr);

}  // namespace platform
