#pragma once

class QCoreApplication;

namespace korvantis {

// Loads Qt's own translations for the system's locale, so the standard buttons of boxes and choosers
// speak the user's language ("确定", "是", "否" on a Chinese system).
void install_qt_translations(QCoreApplication &app);

} // namespace korvantis
