#pragma once
// The program's data folder and its settings file of "key=value" items
// separated by ",", stored in GBK without line breaks.
#include <QString>

namespace corvid {

// "OVPhone", relative to the working directory.
QString appDataFolder();
// "OVPhone/config.conf".
QString settingsPath();
// Keeps only characters of an outside value (a mobile number) that cannot
// change a path: no "/", no NUL, no leading ".".
QString safeFileNamePart(const QString& text);
// True when the path is not empty and names a readable file.
bool fileExists(const QString& path);
// The whole settings text, empty when missing, empty or unreadable.
QString readSettingsText();
// The first item's value for key, "" when absent. "pwd" is opened from its
// sealed form; a value that does not open is returned as it stands.
QString readSetting(const QString& key);
// Replaces the first item with key, or appends one. "pwd" is sealed.
void setSetting(const QString& key, const QString& value);
// Writes text as GBK. append=false replaces the file atomically (temporary
// file in the same folder, flush, rename); append=true appends.
bool writeTextFile(const QString& path, const QString& text, bool append);

} // namespace corvid
