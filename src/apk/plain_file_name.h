#pragma once

#include <QString>

namespace korvantis {

// Whether a name from outside (a package name the screen reported, an entry of an APK set) may become a file name inside the chosen folder, on
// Windows and Linux alike. Rejected: the empty name, "." and "..", path separators ("/", "\"), the
// drive/stream colon, the other characters Windows forbids in names (< > " | ? *), control characters
// U+0000..U+001F, and names whose part before the first "." is a Windows device name (CON, PRN, AUX,
// NUL, COM0-9, LPT0-9, COM/LPT with a superscript 1-3, CONIN$, CONOUT$; any case, trailing blanks
// ignored), since "NUL.apk" or "com1.x.apk" opens a device there, not a file. Trailing dots and blanks,
// which Windows would strip, need no rule: the name is always followed by ".apk".
bool is_plain_file_name(const QString &name);

} // namespace korvantis
