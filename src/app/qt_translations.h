#pragma once

class QCoreApplication;

namespace korvantis {

// Loads Qt's own Chinese translations whatever the system's locale, so the standard buttons of boxes,
// the Qt file choosers and the context menus of entries read Chinese like the rest of the tool
// ("确定", "是(&Y)", "否(&N)", "复制").
void install_qt_translations(QCoreApplication &app);

} // namespace korvantis
