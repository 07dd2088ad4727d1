// Where the program's files are: its run-time assets (Skins/, sound/,
// corvidrc.factory, deployment.conf) and the user's data folder.
//
// In the build tree the assets sit beside the executable (build/bin). An
// installed program finds them relative to its own executable (bin/ ->
// ../share/corvid by default), so an install under any prefix, or a package
// unpacked into another root, works unchanged.
#pragma once

#include <QString>
#include <QStringList>

namespace corvid {

// The folder of the running executable (from /proc/self/exe), without "/".
QString executableFolder();

// The asset folder for an executable in `executableFolder`: the folder itself
// when it holds Skins/, else the installed asset folder relative to it when
// that holds Skins/, else the executable's folder. No trailing "/".
QString assetFolderFor(const QString& executableFolder);

// Where an install puts the assets for a program in `executableFolder`
// (bin/ -> ../share/corvid by default), whether or not it exists.
QString installedAssetFolderFor(const QString& executableFolder);

// assetFolderFor(executableFolder()).
QString assetFolder();

// True when assetFolder() is the installed asset folder (not the executable's).
bool runsInstalled();

// The folder of loadable modules of an installed program for an executable in
// `executableFolder` (bin/ -> ../lib/corvid by default).
QString moduleFolderFor(const QString& executableFolder);

// The user's data folder: $XDG_DATA_HOME/corvid when XDG_DATA_HOME is an
// absolute path, else $HOME/.local/share/corvid.
QString userDataFolder();

// The working folder asked for on the command line: "--data-folder" means
// userDataFolder(), "--data-folder=DIR" (or "--data-folder DIR") means DIR.
// Returns an empty text when the option is absent; *error is set (and the
// result empty) when the option is malformed.
QString dataFolderOption(const QStringList& arguments, QString* error = nullptr);

// Creates `folder` (and its parents) when missing, the folder itself with mode
// 0700, and makes it the working folder. False with *error set on failure.
bool enterDataFolder(const QString& folder, QString* error = nullptr);

} // namespace corvid
