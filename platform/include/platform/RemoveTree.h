#pragma once

#include <QString>

namespace platform {

// Removes a physical path and, when it is a folder, everything in it, however
// deep: it works down from open folders with calls relative to them, so no
// path it hands to the system grows with the depth (QDir::removeRecursively
// fails, silently, past PATH_MAX), and it takes a link alone, never what the
// link leads to. It keeps one folder open at a time, so no open-file limit
// bounds the depth either.
// True when nothing is left at `path` (also when nothing was there); false
// at the first entry that cannot be removed, with the reason in
// `errorString`, and what was removed before that stays removed.
bool removeTree(const QString& path, QString* errorString = nullptr);

}  // namespace platform
