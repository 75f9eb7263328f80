#include "app/application.h"

// Placeholder until install lands.
void VazeduRodivUvuzirIvozadavo::browse_apk() {}
void VazeduRodivUvuzirIvozadavo::install_apk_from_entry() {}
