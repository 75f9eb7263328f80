#include "app/application.h"

// Placeholder until uninstall and backup land.
void VazeduRodivUvuzirIvozadavo::uninstall_app() {}
void VazeduRodivUvuzirIvozadavo::backup_apk() {}
bool VazeduRodivUvuzirIvozadavo::backup_apk_single(const QString &, const QString &) { return false; }
