#pragma once
// Per-user protection of small secrets at rest (libsodium secretbox under a
// random key kept in $XDG_DATA_HOME/corvid/key, mode 0600). The sealed form is
// a short marker followed by unpadded base64url, so it holds neither "," nor "=".
#include <QString>
#include <optional>

namespace corvid {

// Seals the text; an empty text stays empty. Returns an empty optional when
// no key can be read or created.
std::optional<QString> protectText(const QString& text);

// Opens a sealed text; an empty optional when the value is not one this
// user sealed (a legacy plain value, another user's key, damage).
std::optional<QString> unprotectText(const QString& sealed);

} // namespace corvid
